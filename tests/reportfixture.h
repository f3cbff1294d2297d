#pragma once

// A small report database for the print suites, built through the real store in a temporary data folder.

#include "base/clock.h"
#include "drawer/drawerbook.h"
#include "drawer/dualcontrol.h"
#include "model/countingresult.h"
#include "storage/dbconnection.h"
#include "storage/reportstore.h"
#include "users/userstore.h"

#include <QDateTime>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <initializer_list>
#include <memory>
#include <utility>

namespace reportfixture {

inline TCalculating cashCount(qint32 direction, const QString& currency,
                              const QList<std::pair<QString, QString>>& denomFits)
{
    TCalculating c;
    c.direction = direction;
    c.title.title = QStringLiteral("RAPORT");
    c.header = {QStringLiteral("0001"), QStringLiteral("01"), QStringLiteral("10:15:02"), QStringLiteral("2024-03-05")};
    c.data.mode = QStringLiteral("MIX");
    c.data.currency = currency;
    for (const auto& [denom, fit] : denomFits) {
        TCalculatingDenomItem line;
        line.denom = denom;
        line.fit = fit;
        line.unfit = QStringLiteral("0");
        line.amount = QString::number(denom.toLongLong() * fit.toLongLong());
        c.data.items.append(line);
    }
    return c;
}

// One denomination line as printed: denomination, fit, unfit, amount.
struct TLine
{
    const char* denom;
    const char* fit;
    const char* unfit;
    const char* amount;
};

// A count of the given mode and currency made of the lines as printed.
inline TCalculating countOf(const QString& currency, std::initializer_list<TLine> lines, const QString& mode)
{
    TCalculating count;
    count.data.mode = mode;
    count.data.currency = currency;
    for (const TLine& line : lines) {
        TCalculatingDenomItem item;
        item.denom = QString::fromUtf8(line.denom);
        item.fit = QString::fromUtf8(line.fit);
        item.unfit = QString::fromUtf8(line.unfit);
        item.amount = QString::fromUtf8(line.amount);
        count.data.items.append(item);
    }
    return count;
}

inline TCalculating voucherCount(qint32 direction, const QString& pieces, const QString& amount)
{
    TCalculating c;
    c.direction = direction;
    c.data.mode = QStringLiteral("Sodexo");
    TCalculatingDenomItem line;
    line.denom = QStringLiteral("BON");
    line.fit = pieces;
    line.amount = amount;
    c.data.items.append(line);
    return c;
}

// users 5 "Jan Kowalski" and 6 "Anna Nowak"
class TReportDb
{
public:
    explicit TReportDb(const QString& connectionName = QStringLiteral("reportfixture"))
    {
        FDb = std::make_unique<TDbConnection>(connectionName);
        FOpen = FDir.isValid() && FDb->startUp(FDir.filePath(QStringLiteral("data.dbs")));
        if (FOpen)
            FDb->exec(QStringLiteral("INSERT INTO users (id, id_group, name, surname, active) VALUES "
                                     "(5, 2, 'Jan', 'Kowalski', 1), (6, 2, 'Anna', 'Nowak', 1)"));
        FStore = std::make_unique<TReportStore>(FDb->database(), [this] { return FUserId; });
    }
    ~TReportDb() { TClock::reset(); }

    bool isOpen() const { return FOpen; }
    QString folder() const { return FDir.path(); }
    QSqlQuery& query() { return FDb->FDQuery1(); }
    QSqlDatabase database() const { return FDb->database(); }
    TDbConnection& connection() { return *FDb; }
    // Lets another process open the file: the connection holds it exclusively.
    void close() { FDb->close(); }

    // Stores as the given user (-1: no one signed in) at the given local time; returns the report number.
    qint32 store(TCalculating count, const QDateTime& at, int userId)
    {
        FUserId = userId;
        TClock::setNowProvider([at] { return at; });
        FStore->storeReport(&count, nullptr);
        TClock::reset();
        return count.id;
    }

    // A report row whose stored JSON is given as it is, for texts the store would never write.
    qint32 storeRawJson(const QString& json, const QDateTime& at, int userId, qint32 direction)
    {
        FDb->exec(QStringLiteral("INSERT INTO reports (id_user, date, count_type, isSN, amount, direction, note, "
                                 "currency) VALUES (:id_user, :date, 'MIX', 0, 0, :direction, '', 'PLN')"),
                  {{QStringLiteral("id_user"), userId},
                   {QStringLiteral("date"), formatDbDateTime(at)},
                   {QStringLiteral("direction"), direction}});
        const qint32 id = static_cast<qint32>(LastInsertRowId(FDb->FDQuery1()));
        FDb->exec(QStringLiteral("INSERT INTO report_details (id_report, data) VALUES (:id, :data)"),
                  {{QStringLiteral("id"), id}, {QStringLiteral("data"), json}});
        FDb->FDQuery1().finish();
        return id;
    }

private:
    QTemporaryDir FDir;
    std::unique_ptr<TDbConnection> FDb;
    std::unique_ptr<TReportStore> FStore;
    bool FOpen = false;
    int FUserId = -1;
};

inline QDateTime at(int day, int hour, int minute, int second = 0, int msec = 0)
{
    return QDateTime(QDate(2024, 3, day), QTime(hour, minute, second, msec));
}

// The reports both print suites read; the range 2024-03-04 to 2024-03-06 holds the first five.
struct TStandardReports
{
    qint32 payIn = 0;      // Jan Kowalski, PLN, 50 x 12 + 100 x 3, 03-04 09:00
    qint32 payOut = 0;     // Anna Nowak, PLN, 20 x 10 + 200 x 2, 03-05 10:15
    qint32 background = 0; // no user, direction -1, PLN, 10 x 5, 03-05 11:00
    qint32 voucher = 0;    // Jan Kowalski, 3 vouchers worth 150.50, 03-05 12:30
    qint32 euro = 0;       // Anna Nowak, EUR, 500 x 1, 03-06 08:00
    qint32 dayBefore = 0;  // Jan Kowalski, pay-in, PLN, 10 x 1, 03-03 23:59:59.500
    qint32 dayAfter = 0;   // Jan Kowalski, pay-out, PLN, 100 x 2, 03-07 00:00:00.000 (stored as the date alone)
};

inline TStandardReports storeStandardReports(TReportDb& db)
{
    using L = QList<std::pair<QString, QString>>;
    const QString pln = QStringLiteral("PLN");
    TStandardReports ids;
    ids.payIn = db.store(
        cashCount(0, pln,
                  L{{QStringLiteral("50"), QStringLiteral("12")}, {QStringLiteral("100"), QStringLiteral("3")}}),
        at(4, 9, 0), 5);
    ids.payOut = db.store(
        cashCount(1, pln,
                  L{{QStringLiteral("20"), QStringLiteral("10")}, {QStringLiteral("200"), QStringLiteral("2")}}),
        at(5, 10, 15), 6);
    ids.background = db.store(cashCount(-1, pln, L{{QStringLiteral("10"), QStringLiteral("5")}}), at(5, 11, 0), -1);
    ids.voucher = db.store(voucherCount(0, QStringLiteral("3"), QStringLiteral("150.50")), at(5, 12, 30), 5);
    ids.euro =
        db.store(cashCount(0, QStringLiteral("EUR"), L{{QStringLiteral("500"), QStringLiteral("1")}}), at(6, 8, 0), 6);
    ids.dayBefore =
        db.store(cashCount(0, pln, L{{QStringLiteral("10"), QStringLiteral("1")}}), at(3, 23, 59, 59, 500), 5);
    ids.dayAfter = db.store(cashCount(1, pln, L{{QStringLiteral("100"), QStringLiteral("2")}}), at(7, 0, 0, 0, 0), 5);
    return ids;
}

// A close of the file's drawer signed as at the desk, at the given local time: user 5 opens it, the counts given
// are stored while it is open (the counted figure), and a treasurer of the file ("Ewa Skarbnik", made with a
// password the first time) approves. Throws EDrawerRefused as the desk would refuse it (a difference without an
// explanation).
inline TDrawerCloseRecord signDrawerClose(TReportDb& db, const QList<TCalculating>& counted, const QDateTime& at,
                                          const QString& explanation = QString())
{
    const QString password = QStringLiteral("Haslo123");
    TClock::setNowProvider([at] { return at; });
    const auto resetClock = qScopeGuard([] { TClock::reset(); });
    TDrawerBook::createTables(db.query());
    TDrawerBook book(db.database());
    book.reload();
    TReportStore store(db.database(), [] { return 5; });
    store.setDrawerInTransaction([&book](const TCalculating& r, bool inserted) { book.inTransaction(r, inserted); });
    store.setOnCommitted([&book](const TCalculating& r, bool inserted) { book.committed(r, inserted); });
    book.openSession(5, false);
    for (TCalculating count : counted)
        store.storeReport(&count, nullptr);
    TdmUsers users(db.query());
    users.Init();
    const auto treasurer = [&users] {
        for (const auto& [id, user] : users.UsersList())
            if (user->name == QStringLiteral("Ewa"))
                return static_cast<qint32>(id);
        return qint32(0);
    };
    if (treasurer() == 0)
        users.AddNewUser(QStringLiteral("Ewa"), QStringLiteral("Skarbnik"), password, QString(), 2);
    TDualControl control(users);
    TDualControl::TOutcome outcome;
    const std::optional<TDualApproval> approval = control.approve(treasurer(), password, 5, outcome);
    if (!approval)
        throw EDrawerRefused(outcome.message);
    return book.sign(*approval, book.position().expected(), explanation);
}

} // namespace reportfixture
