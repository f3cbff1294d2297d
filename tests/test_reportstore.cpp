/*
 * Runs TReportStore against a fresh database for each test, then reads the tables back with plain
 * SQL and compares ids, columns, stored JSON, change texts and journal lines. The store asks for
 * the user through a lambda over FUserId, and the clock is answered from FNow, so a test changes
 * those two fields to steer what the next storeReport call writes. Queries made here share the
 * single FDQuery1() object, so a result has to be read and finished before the next statement
 * runs. Data-driven tests take their rows from the slot of the same name ending in _data.
 */
#include "base/clock.h"
#include "base/datafolder.h"
#include "base/journal.h"
#include "model/countingresult.h"
#include "model/serializer.h"
#include "storage/dbconnection.h"
#include "storage/reportreader.h"
#include "storage/reportstore.h"
#include "storage/statements.h"
#include "testsupport.h"

#include <QFile>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// The journal is opened once for the whole run, so a test passes the mark taken in init() to see
// only its own entries. A mark of 0 returns everything.
QStringList journalSince(qsizetype mark)
{
    return testsupport::journalEntries().mid(mark);
}

// Baseline count that the tests alter field by field. Its figures agree with each other: 12 notes
// of 50 make 600. The id is not set here, which makes the first storeReport call insert a new row.
TCalculating cashCount(const QString& currency = QStringLiteral("PLN"))
{
    TCalculating c;
    c.direction = 0;
    c.title.title = QStringLiteral("RAPORT");
    c.header = {QStringLiteral("0001"), QStringLiteral("01"), QStringLiteral("10:15:02"), QStringLiteral("2019-05-30")};
    c.data.mode = QStringLiteral("MANUAL");
    c.data.currency = currency;
    c.data.items = {
        testsupport::denomLine(QStringLiteral("50"), QStringLiteral("12"), QStringLiteral("3"), QStringLiteral("600"))};
    c.summary = {QStringLiteral("12"), QStringLiteral("3"), QStringLiteral("600")};
    c.note = QStringLiteral("kasa 2");
    // This time and the header date lie in 2019 while the test clock stands in 2024, so a date
    // column taken from the count instead of the clock would show up in newReportRow.
    c.time = QStringLiteral("2019-05-30T10:15:09.417Z");
    return c;
}

} // namespace

// Qt Test calls the private slots by itself: initTestCase and cleanupTestCase once around the run,
// init and cleanup around each test function and each of its data rows.
class TestReportStore : public QObject
{
    Q_OBJECT

    QTemporaryDir FLogDir;
    // Declared in order of dependence: members are destroyed in reverse, so the store goes before
    // the connection and the connection before the directory.
    std::unique_ptr<QTemporaryDir> FDir;
    std::unique_ptr<TDbConnection> FDb;
    std::unique_ptr<TReportStore> FStore;
    // The value -1 stands for no one signed in and is expected to reach the database as a NULL
    // id_user.
    int FUserId = -1;
    QDateTime FNow;
    // Journal length at the end of init(); entries from this index on belong to the running test.
    qsizetype FJournalMark = 0;

    // Copies the columns of the first result row and ignores further rows. A query without rows
    // gives an empty list, so callers that index into the result rely on the row being there.
    QVariantList row(const QString& text, const TSqlParams& params = {})
    {
        FDb->exec(text, params);
        QSqlQuery& q = FDb->FDQuery1();
        QVariantList values;
        if (q.next()) {
            for (int i = 0; i < q.record().count(); ++i)
                values.append(q.value(i));
        }
        // Ends the select on the shared query once its values are copied, so it does not stay
        // active while the store writes.
        q.finish();
        return values;
    }

    // Gives an invalid QVariant when there is no row; toInt() then yields 0 and toString() an
    // empty text.
    QVariant scalar(const QString& text, const TSqlParams& params = {})
    {
        const QVariantList values = row(text, params);
        return values.isEmpty() ? QVariant() : values.first();
    }

private slots:
    // Debug entries have to be on, because several tests look for [DEBUG  ] lines written by the
    // store.
    void initTestCase() { QVERIFY(testsupport::openDebugJournal(FLogDir.path())); }

    void cleanupTestCase() { testsupport::closeJournal(); }

    void init()
    {
        QVERIFY(testsupport::openFreshDatabase(FDir, FDb));
        // The user's name and surname matter too: the grid and history queries are expected to
        // show them joined as the operator, "Jan Kowalski".
        FDb->exec(QStringLiteral("INSERT INTO users (id, id_group, name, surname, active) VALUES "
                                 "(5, 2, 'Jan', 'Kowalski', 1)"));
        FUserId = 5;
        // The lambda reads FUserId at each call, so a test can change the user after the store has
        // been built.
        FStore = std::make_unique<TReportStore>(FDb->database(), [this] { return FUserId; });
        // The 42 milliseconds check zero padding: they must appear as .042 in the stored date.
        FNow = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 42));
        TClock::setNowProvider([this] { return FNow; });
        // Taken last, so that entries written while the database was being set up are not counted
        // as the test's.
        FJournalMark = journalSince(0).size();
    }

    // The order matters: the clock provider captures this object and is dropped first, then the
    // store, which works on the connection's database, then the connection, and the directory
    // last.
    void cleanup()
    {
        TClock::reset();
        FStore.reset();
        FDb.reset();
        FDir.reset();
    }

    // Each row describes a second store, made after report 1 was stored with printout 0001.txt and
    // digest d1. The last column lists the expected digest table as digest, copy number and report
    // id.
    void printoutOrDigestStoredAlready_data()
    {
        QTest::addColumn<QString>("printout");
        QTest::addColumn<QString>("digest");
        QTest::addColumn<bool>("again");
        QTest::addColumn<int>("what"); // TStoreResult::TWhat
        QTest::addColumn<QStringList>("digestRows");
        const int stored = static_cast<int>(TStoreResult::TWhat::Stored);
        const int already = static_cast<int>(TStoreResult::TWhat::AlreadyStored);
        const int reprint = static_cast<int>(TStoreResult::TWhat::Reprint);
        const QStringList first{QStringLiteral("d1 0 1")};
        QTest::newRow("new printout, new text")
            << "2024-03-05/0002.txt"
            << "d2" << false << stored << QStringList{QStringLiteral("d1 0 1"), QStringLiteral("d2 0 2")};
        QTest::newRow("printout stored") << "2024-03-05/0001.txt"
                                         << "d2" << false << already << first;
        // A new printout name with a known text counts as a reprint, unless the caller sets the
        // again flag.
        QTest::newRow("text stored") << "2024-03-05/0002.txt"
                                     << "d1" << false << reprint << first;
        // When both are known the printout decides: the result is AlreadyStored, not Reprint.
        QTest::newRow("both stored") << "2024-03-05/0001.txt"
                                     << "d1" << false << already << first;
        // With again set, the same text is accepted under the next copy number: d1 copy 0 belongs
        // to report 1, d1 copy 1 to report 2.
        QTest::newRow("text stored, again: a numbered copy")
            << "2024-03-05/0002.txt"
            << "d1" << true << stored << QStringList{QStringLiteral("d1 0 1"), QStringLiteral("d1 1 2")};
        // The again flag lifts only the refusal for a known text; a known printout name is still
        // refused.
        QTest::newRow("printout stored, again") << "2024-03-05/0001.txt"
                                                << "d1" << true << already << first;
        QTest::newRow("no printout, text stored") << ""
                                                  << "d1" << false << reprint << first;
    }

    // The store's refusal of a printout or a printout text stored already: nothing of the count is written, its
    // hooks are not told, and the earlier count is named.
    void printoutOrDigestStoredAlready()
    {
        QFETCH(QString, printout);
        QFETCH(QString, digest);
        QFETCH(bool, again);
        QFETCH(int, what);
        QFETCH(QStringList, digestRows);
        TCalculating first = cashCount();
        QVERIFY(
            FStore->storeReport(&first, nullptr, {QStringLiteral("2024-03-05/0001.txt"), QStringLiteral("d1")}).what ==
            TStoreResult::TWhat::Stored);
        QCOMPARE(first.id, 1);
        int told = 0;
        int committed = 0;
        // Hooks are set after the first store, so the counters see only the second one.
        FStore->setInTransaction([&told](const TCalculating&, bool) { ++told; });
        FStore->setOnCommitted([&committed](const TCalculating&, bool) { ++committed; });

        TCalculating report = cashCount();
        const QStringList changes{QStringLiteral("Nominał 50: sztuk 12 -> 11")};
        const TStoreResult result = FStore->storeReport(&report, &changes, {printout, digest, again});
        QCOMPARE(static_cast<int>(result.what), what);
        // The remaining expectations follow from this flag. When stored, the new count gets id 2
        // and no earlier id; when refused, its id stays 0, earlierId names report 1 and
        // lastAddedReportId() still gives 1.
        const bool isStored = what == static_cast<int>(TStoreResult::TWhat::Stored);
        QCOMPARE(result.earlierId, isStored ? 0 : 1);
        QCOMPARE(report.id, isStored ? 2 : 0);
        QCOMPARE(FStore->lastAddedReportId(), isStored ? 2 : 1);
        QCOMPARE(told, isStored ? 1 : 0);
        QCOMPARE(committed, isStored ? 1 : 0);
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM reports")).toInt(), isStored ? 2 : 1);
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM report_details")).toInt(), isStored ? 2 : 1);
        // Only the second store passes a change list, with one text, so an accepted count leaves
        // exactly one item even though the report is new.
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM report_change_items")).toInt(), isStored ? 1 : 0);
        // The inner select sorts the rows before group_concat joins them, giving for example
        // "2024-03-05/0001.txt 1, 2024-03-05/0002.txt 2".
        QCOMPARE(scalar(QStringLiteral("SELECT group_concat(printout || ' ' || id_report, ', ') FROM "
                                       "(SELECT * FROM printout_reports ORDER BY id_report)"))
                     .toString(),
                 isStored && !printout.isEmpty() ? u"2024-03-05/0001.txt 1, %1 2"_s.arg(printout)
                                                 : u"2024-03-05/0001.txt 1"_s);
        QCOMPARE(scalar(QStringLiteral("SELECT group_concat(digest || ' ' || copy || ' ' || id_report, ',') FROM "
                                       "(SELECT * FROM printout_digests ORDER BY id_report)"))
                     .toString(),
                 digestRows.join(QLatin1Char(',')));
        // The refusal left no transaction open: the next count is stored.
        TCalculating next = cashCount();
        QVERIFY(
            FStore->storeReport(&next, nullptr, {QStringLiteral("2024-03-05/0009.txt"), QStringLiteral("d9")}).what ==
            TStoreResult::TWhat::Stored);
        // The hooks hold references to the local counters, so they are removed before those go out
        // of scope.
        FStore->setInTransaction(nullptr);
        FStore->setOnCommitted(nullptr);
    }

    void newReportRow_data()
    {
        QTest::addColumn<int>("userId");
        QTest::addColumn<QTime>("timeOfDay");
        QTest::addColumn<QVariantList>(
            "expected"); // id_user, date, count_type, isSN, amount, direction, note, currency
        QTest::newRow("signed in") << 5 << QTime(14, 7, 9, 42)
                                   << QVariantList{5,
                                                   QStringLiteral("2024-03-05 14:07:09.042"),
                                                   QStringLiteral("MANUAL"),
                                                   0,
                                                   600.0,
                                                   0,
                                                   QStringLiteral("kasa 2"),
                                                   QStringLiteral("PLN")};
        // The invalid QVariant in first place is matched against the NULL that user -1 must
        // produce.
        QTest::newRow("no one signed in: NULL user") << -1 << QTime(14, 7, 9, 42)
                                                     << QVariantList{QVariant(),
                                                                     QStringLiteral("2024-03-05 14:07:09.042"),
                                                                     QStringLiteral("MANUAL"),
                                                                     0,
                                                                     600.0,
                                                                     0,
                                                                     QStringLiteral("kasa 2"),
                                                                     QStringLiteral("PLN")};
        // At exactly midnight the expected text is the date alone, without 00:00:00.000.
        QTest::newRow("stored at midnight")
            << 5 << QTime(0, 0) << QVariantList{5, QStringLiteral("2024-03-05"), QStringLiteral("MANUAL"), 0, 600.0,
                                                0, QStringLiteral("kasa 2"),     QStringLiteral("PLN")};
    }

    void newReportRow()
    {
        QFETCH(int, userId);
        QFETCH(QTime, timeOfDay);
        QFETCH(QVariantList, expected);
        FUserId = userId;
        // Replaces only the time of day; the date stays 2024-03-05 from init().
        FNow.setTime(timeOfDay);
        TCalculating report = cashCount();
        FStore->storeReport(&report, nullptr);

        QVERIFY(report.id > 0);
        QCOMPARE(FStore->lastAddedReportId(), report.id);
        const QVariantList actual =
            row(QStringLiteral("SELECT id_user, date, count_type, isSN, amount, direction, note, "
                               "currency FROM reports WHERE id = :id"),
                {{QStringLiteral("id"), report.id}});
        QCOMPARE(actual.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            // NULL is checked separately because it turns into an empty string and would otherwise
            // equal an empty text. Comparing as strings then lets an int match whatever integer
            // type the driver returns.
            QCOMPARE(actual.at(i).isNull(), expected.at(i).isNull());
            QCOMPARE(actual.at(i).toString(), expected.at(i).toString());
        }
        // contains() on a string list matches a whole entry, so the text has to be exact, down to
        // the padding inside the level brackets.
        QVERIFY(journalSince(FJournalMark)
                    .contains(QStringLiteral("[DEBUG  ] TfrrMain.saveReportToDb - add new report, id: ") +
                              QString::number(report.id)));
    }

    void amountsAndSerialFlag_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("denom");
        QTest::addColumn<QString>("fit");
        QTest::addColumn<QString>("amount");
        QTest::addColumn<int>("serials");
        QTest::addColumn<double>("stored");
        QTest::addColumn<int>("isSN");
        // The amount fits denomination times pieces, 200 x 7 = 1400, and the two serial numbers
        // must set isSN to 1.
        QTest::newRow("cash with serial numbers") << "MANUAL"
                                                  << "200"
                                                  << "7"
                                                  << "1400" << 2 << 1400.0 << 1;
        // BON is no number and cannot be multiplied, so the stored 150.5 has to come from the
        // line's own amount, "150.50".
        QTest::newRow("voucher with decimals") << "Sodexo"
                                               << "BON"
                                               << "3"
                                               << "150.50" << 0 << 150.5 << 0;
    }

    void amountsAndSerialFlag()
    {
        QFETCH(QString, mode);
        QFETCH(QString, denom);
        QFETCH(QString, fit);
        QFETCH(QString, amount);
        QFETCH(int, serials);
        QFETCH(double, stored);
        QFETCH(int, isSN);
        TCalculating report = cashCount();
        report.data.mode = mode;
        report.data.items.first().denom = denom;
        report.data.items.first().fit = fit;
        report.data.items.first().amount = amount;
        // Appends AB0, AB1 and so on; with serials at 0 the list stays as it was and isSN must be
        // 0.
        for (int i = 0; i < serials; ++i)
            report.serialNo.append({QStringLiteral("AB%1").arg(i), denom, QStringLiteral("PLN")});
        FStore->storeReport(&report, nullptr);
        const QVariantList values = row(QStringLiteral("SELECT amount, isSN, count_type FROM reports WHERE id = :id"),
                                        {{QStringLiteral("id"), report.id}});
        QCOMPARE(values.at(0).toDouble(), stored);
        QCOMPARE(values.at(1).toInt(), isSN);
        QCOMPARE(values.at(2).toString(), mode);
    }

    // The JSON has to contain the id of the row it belongs to, so the id must be known before the
    // text that is kept gets written. Storing two counts makes sure the expected id is not simply
    // the first one.
    void storedJsonCarriesTheNewId()
    {
        TCalculating first = cashCount();
        FStore->storeReport(&first, nullptr);
        TCalculating report = cashCount();
        FStore->storeReport(&report, nullptr);

        QCOMPARE(report.id, first.id + 1);
        const QString stored = scalar(QStringLiteral("SELECT data FROM report_details WHERE id_report = :id"),
                                      {{QStringLiteral("id"), report.id}})
                                   .toString();
        QCOMPARE(testsupport::parseJson(stored).toObject().value(QStringLiteral("id")).toInt(), report.id);
        // Serializing the caller's object after the store gives the same text, which shows that
        // storeReport put the new id into that object as well.
        QCOMPARE(stored, TSerializer::ObjectToJSON(&report));
        QCOMPARE(FStore->getReportDetails(report.id), stored);

        // Reads the JSON back into an object and compares it with the original by ==, closing the
        // round trip.
        TDBAdapter adapter(FDb->FDQuery1());
        const std::unique_ptr<TCalculating> loaded = adapter.ReportAsObject(report.id);
        QVERIFY(loaded);
        QVERIFY(*loaded == report);
    }

    // A missing id gives an empty text or a null pointer without any journal entry; a stored text
    // that cannot be read also gives null but leaves one error entry.
    void missingOrDamagedReportLoadsAsNone()
    {
        QCOMPARE(FStore->getReportDetails(404), QString());
        TDBAdapter adapter(FDb->FDQuery1());
        QVERIFY(!adapter.ReportAsObject(404));

        // Rows are inserted by hand to get a detail text that the serializer would not write:
        // direction holds a text where a count has a number.
        FDb->exec(QStringLiteral("INSERT INTO reports (id, id_user) VALUES (9, 5)"));
        FDb->exec(QStringLiteral(R"(INSERT INTO report_details (id_report, data) VALUES (9, '{"direction":"x"}'))"));
        QVERIFY(!adapter.ReportAsObject(9));
        const QStringList lines = journalSince(FJournalMark);
        // Exactly one entry is allowed, so the two lookups of id 404 must have logged nothing. On
        // failure the entries are printed.
        QVERIFY2(lines.size() == 1 &&
                     lines.first().startsWith(QStringLiteral("[Error  ] TDBAdapter.ReportAsObject - ")),
                 qPrintable(lines.join(QLatin1Char('\n'))));
    }

    // The first store fills report.id, which turns the second call with the same object into an
    // update of that row.
    void editRewritesButKeepsOrigin()
    {
        // A four-letter currency tells the two paths apart: the new row is expected to hold PLN,
        // the edited row PLNX.
        TCalculating report = cashCount(QStringLiteral("PLNX"));
        FStore->storeReport(&report, nullptr);
        QCOMPARE(scalar(QStringLiteral("SELECT currency FROM reports")).toString(), QStringLiteral("PLN"));
        const QVariantList origin = row(QStringLiteral("SELECT id_user, date, count_type, isSN FROM reports"));

        // The clock, the user, the mode and the serial numbers all change before the edit. If the
        // update touched date, id_user, count_type or isSN, the comparison with origin would fail.
        FNow = FNow.addDays(1);
        FUserId = -1;
        report.direction = 1;
        report.note = QStringLiteral("poprawione");
        report.data.mode = QStringLiteral("MIX");
        // Only the piece count changes, while the line's amount and the summary still say 600. The
        // expected 500 is therefore computed anew as 50 x 10.
        report.data.items.first().fit = QStringLiteral("10");
        report.serialNo.append({QStringLiteral("X1"), QStringLiteral("50"), QStringLiteral("PLN")});
        // An empty list, unlike a null pointer, is a real argument, yet it must not create a
        // report_changes row.
        const QStringList noChanges;
        FStore->storeReport(&report, &noChanges);

        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM reports")).toInt(), 1);
        QCOMPARE(row(QStringLiteral("SELECT id_user, date, count_type, isSN FROM reports")), origin);
        QCOMPARE(row(QStringLiteral("SELECT direction, amount, note, currency FROM reports")),
                 (QVariantList{1, 500.0, QStringLiteral("poprawione"), QStringLiteral("PLNX")}));
        // The JSON follows the edit in full, including the mode and serial numbers that the
        // columns of the reports row keep unchanged.
        QCOMPARE(FStore->getReportDetails(report.id), TSerializer::ObjectToJSON(&report));
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM report_changes")).toInt(), 0);
        QVERIFY(journalSince(FJournalMark)
                    .contains(QStringLiteral("[DEBUG  ] TfrrMain.saveReportToDb - updated report, id: ") +
                              QString::number(report.id)));
    }

    void editWithThreeChanges()
    {
        TCalculating report = cashCount();
        FStore->storeReport(&report, nullptr);
        FNow = QDateTime(QDate(2024, 3, 6), QTime(8, 0, 1, 5));
        // The texts are deliberately out of alphabetical order, so the later comparison proves
        // that they are kept in the order given.
        const QStringList changes{QStringLiteral("zmiana 3"), QStringLiteral("zmiana 1"), QStringLiteral("zmiana 2")};
        FStore->storeReport(&report, &changes);

        // One edit makes one report_changes row, whatever the number of texts, stamped with the
        // current user and the clock at the time of the edit; 5 milliseconds become .005.
        QCOMPARE(row(QStringLiteral("SELECT COUNT(*), id_report, id_user, date FROM report_changes")),
                 (QVariantList{1, report.id, 5, QStringLiteral("2024-03-06 08:00:01.005")}));
        QStringList texts;
        FDb->exec(QStringLiteral("SELECT i.chage FROM report_change_items i JOIN report_changes c "
                                 "ON i.id_report_change = c.id ORDER BY i.rowid"));
        // Several rows are expected, so the query is walked here instead of through row(), which
        // stops at the first.
        while (FDb->FDQuery1().next())
            texts.append(FDb->FDQuery1().value(0).toString());
        FDb->FDQuery1().finish();
        QCOMPARE(texts, changes);
        QVERIFY(
            journalSince(FJournalMark)
                .contains(QStringLiteral("[DEBUG  ] TfrrMain.saveReportChanges - add to db report history, items: 3")));

        // The history grid of the edit dialog shows them with the operator's name.
        FDb->exec(TDaoSqlite::reportChangesHistory(), {{QStringLiteral("id_report"), report.id}});
        QVERIFY(FDb->FDQuery1().next());
        QCOMPARE(FDb->FDQuery1().value(QStringLiteral("Operator")).toString(), QStringLiteral("Jan Kowalski"));
        FDb->FDQuery1().finish();
    }

    void failedChangeTextsRollBackTheStore_data()
    {
        QTest::addColumn<bool>("storedBefore");
        QTest::newRow("edit of a stored report") << true;
        QTest::newRow("new report") << false;
    }

    // Both paths, update and insert, must be all or nothing: when the change texts cannot be
    // written, the report row and its details must also be as they were before.
    void failedChangeTextsRollBackTheStore()
    {
        QFETCH(bool, storedBefore);
        TCalculating report = cashCount();
        if (storedBefore)
            FStore->storeReport(&report, nullptr);
        // Works for an empty table too: the count is then 0 and both maxima are NULL, so the same
        // comparison serves the new report case.
        const QVariantList reportsBefore =
            row(QStringLiteral("SELECT COUNT(*), MAX(direction), MAX(note) FROM reports"));
        const QVariant detailBefore = scalar(QStringLiteral("SELECT group_concat(data) FROM report_details"));
        // In SQLite, RAISE(ABORT) undoes only the failing statement and keeps the transaction
        // open, so removing the earlier writes is left to the store's own rollback.
        FDb->exec(QStringLiteral("CREATE TRIGGER refuse_items BEFORE INSERT ON report_change_items "
                                 "BEGIN SELECT RAISE(ABORT, 'change items refused'); END"));

        report.direction = 1;
        report.note = QStringLiteral("nie zapisze się");
        const QStringList changes{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
        try {
            FStore->storeReport(&report, &changes);
            QFAIL("the store did not fail");
        } catch (const std::exception& e) {
            // The trigger's message has to reach the caller unchanged through what().
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("change items refused"));
        }

        QCOMPARE(row(QStringLiteral("SELECT COUNT(*), MAX(direction), MAX(note) FROM reports")), reportsBefore);
        QCOMPARE(scalar(QStringLiteral("SELECT group_concat(data) FROM report_details")), detailBefore);
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM report_changes")).toInt(), 0);
        // The connection is usable again: no transaction was left open.
        TCalculating next = cashCount();
        // The trigger has to go first, or this store would be refused as well. Exactly 3 items
        // afterwards also shows that none were left from the failed attempt.
        FDb->exec(QStringLiteral("DROP TRIGGER refuse_items"));
        FStore->storeReport(&next, &changes);
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM report_change_items")).toInt(), 3);
    }

    // A null report or change list is answered with std::runtime_error and a fixed message; an
    // exception of another type would escape the handler and fail the test.
    void unassignedArguments()
    {
        try {
            FStore->saveReportToDb(nullptr);
            QFAIL("no error for a missing report");
        } catch (const std::runtime_error& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("report object is unassigned"));
        }
        try {
            FStore->saveReportChanges(1, nullptr);
            QFAIL("no error for a missing list");
        } catch (const std::runtime_error& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("changesList object is unassigned"));
        }
    }

    void reportGridShowsOnlyReportsWithAUser()
    {
        // Covers directions 0, 1 and -1, one count with a serial number, and as second entry a
        // count stored without a user.
        const struct
        {
            int userId;
            int direction;
            int serials;
        } stores[] = {{5, 0, 1}, {-1, 1, 0}, {5, 1, 0}, {5, -1, 0}};
        QList<int> ids;
        for (const auto& s : stores) {
            // Switches the user for the store that follows; the provider lambda picks the new
            // value up.
            FUserId = s.userId;
            TCalculating report = cashCount();
            report.direction = s.direction;
            for (int i = 0; i < s.serials; ++i)
                report.serialNo.append({QStringLiteral("S"), QStringLiteral("50"), QStringLiteral("PLN")});
            FStore->storeReport(&report, nullptr);
            ids.append(report.id);
        }

        FDb->exec(TDaoSqlite::reportGrid());
        // A reference to the shared query, so the same q also reads the second grid after the next
        // exec.
        QSqlQuery& q = FDb->FDQuery1();
        QStringList shown;
        while (q.next()) {
            shown.append(QStringList{
                q.value(QStringLiteral("Numer")).toString(), q.value(QStringLiteral("Operator")).toString(),
                q.value(QStringLiteral("Operacja")).toString(), q.value(QStringLiteral("Nr ser.")).toString()}
                             .join(QLatin1Char('|')));
        }
        q.finish();
        const QString id0 = QString::number(ids.at(0));
        const QString id2 = QString::number(ids.at(2));
        const QString id3 = QString::number(ids.at(3));
        // Newest first, and the second count is missing because it has no user. Direction 0 shows
        // as wpłata, 1 as wypłata and -1 as an empty text; the last column says Tak only for the
        // count with a serial number.
        QCOMPARE(shown, (QStringList{id3 + QStringLiteral("|Jan Kowalski||NIE"),
                                     id2 + QStringLiteral("|Jan Kowalski|wypłata|NIE"),
                                     id0 + QStringLiteral("|Jan Kowalski|wpłata|Tak")}));

        // The window's grid lists every count; one stored without a user is marked.
        FDb->exec(TDaoSqlite::reportGridAllCounts());
        QStringList all;
        while (q.next())
            all.append(QStringList{q.value(QStringLiteral("Numer")).toString(),
                                   q.value(QStringLiteral("Operator")).toString(),
                                   q.value(QStringLiteral("Operacja")).toString()}
                           .join(QLatin1Char('|')));
        q.finish();
        // Same order, but the count without a user now stands in its place, with "(bez operatora)"
        // instead of a name.
        QCOMPARE(all,
                 (QStringList{id3 + QStringLiteral("|Jan Kowalski|"), id2 + QStringLiteral("|Jan Kowalski|wypłata"),
                              QString::number(ids.at(1)) + QStringLiteral("|(bez operatora)|wypłata"),
                              id0 + QStringLiteral("|Jan Kowalski|wpłata")}));
    }
};

// Supplies a main() with a QCoreApplication, so the tests run without a display. The .moc include
// below it is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestReportStore)
#include "test_reportstore.moc"
