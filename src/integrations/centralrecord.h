#pragma once

#include "drawer/countalerts.h"
#include "drawer/declaredamount.h"
#include "drawer/drawerclose.h"
#include "integrations/centralconnection.h"
#include "model/countingresult.h"
#include "model/printrows.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <functional>
#include <optional>

// One saved correction of a count: the change set and its texts in their order.
struct TCentralChangeSet
{
    qint64 id = 0;
    QVariant idUser; // NULL when unknown
    QString date;
    QStringList items;
};

// A user who appears on a count (who stored it or corrected it). Password hashes stay at the desk.
struct TCentralUser
{
    qint64 id = 0;
    QVariant idGroup;
    QString name;
    QString surname;
    QString idSoftnet;
    QVariant active;
};

// Everything the central record keeps of one count, read from the desk's database as it stands now.
struct TCentralCount
{
    qint64 id = 0;
    QVariant idUser; // NULL for a count stored with no one signed in
    QString date;
    QString countType;
    int isSN = 0;
    qint64 amount = 0; // TotalAmmount, scaled by TCalculatingData::AmountScale
    int direction = -1;
    QString note;
    QString currency;
    QString data;         // the stored counting-result JSON
    QString deskIdentity; // of the database file the count was read from
    QList<TCentralChangeSet> changes;
    QList<TCentralUser> users;
    QList<TCalculatingSerialNo> serials;
    // Accepted pieces of the report's banknote columns (10, 20, 50, 100, 200, 500); vouchers have none.
    std::array<qint64, kReportDenoms.size()> pieces{};
    // Accepted pieces of every denomination the count holds; 0 stands for the vouchers of a voucher count.
    QMap<int, qint64> piecesByDenom;
    // Kept beside the count at the desk: its alerts, and a sealed deposit's declared amount and seal.
    QList<TCountAlert> alerts;
    std::optional<TDeclaredAmount> declared;
};

// A count the desk's database holds but that cannot be sent: its stored JSON yields no counting result.
class ECentralUnreadable : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The month a count belongs to in the central record's partitions ("yyyy-MM-01"), from its date text.
QString centralMonth(const QString& date);

// The form a serial number is kept and compared in: trimmed and in capitals, as the desk's own index keeps it.
QString centralSerialForm(const QString& serialNo);

// Reads a stored count with its change history and users through a query on the desk's database; none when
// there is no such report. Throws EDatabaseError when the file cannot be read, ECentralUnreadable for a count
// whose JSON cannot be read.
std::optional<TCentralCount> ReadLocalCount(QSqlQuery& local, qint64 reportId);

// A signed close of the desk's drawer, as the central record keeps it beside the desk's counts.
struct TCentralClose
{
    TDrawerCloseRecord record;
    QString deskIdentity; // of the database file the close was read from
};

// Reads a signed close through a query on the desk's database; none when there is no such close. Throws
// EDatabaseError when the file cannot be read.
std::optional<TCentralClose> ReadLocalClose(QSqlQuery& local, qint32 closeId);

// What became of one delivery: delivered, worth another try later, refused until a person sets something
// right (the station name is another desk's), or failed for good (a person must look at the count).
struct TDeliveryResult
{
    enum TOutcome { Delivered, Retry, Failed, Refused };
    TOutcome outcome = Retry;
    QString reason;

    static TDeliveryResult delivered() { return {Delivered, QString()}; }
    static TDeliveryResult retry(const QString& why) { return {Retry, why}; }
    static TDeliveryResult failed(const QString& why) { return {Failed, why}; }
    static TDeliveryResult refused(const QString& why) { return {Refused, why}; }
};

// The central record will not take this desk's counts as it is set up (its station name is held by another
// desk); the message is in Polish, for the operator.
class ECentralRefused : public ECentralError
{
public:
    using ECentralError::ECentralError;
};

// The central record as a peer of the desk's deliveries: writes a count, its change history, its serial
// numbers and its users into the central PostgreSQL database in one transaction. The write is an upsert keyed
// by the station and the desk's report number, so a retry or a replay never doubles a count and a correction
// replaces the central copy. The station name belongs to the desk (the identity of its database file) that
// registered it first: another desk of the same name is refused and writes nothing. A server that is down, a
// wrong password or missing rights are worth a retry: the delivery waits; only a count that cannot be read at
// the desk fails for good.
// One thread uses an object (the PostgreSQL connection belongs to the thread that opened it).
class TCentralRecord
{
public:
    explicit TCentralRecord(TCentralSettings settings,
                            const QString& connectionName = QStringLiteral("kasjer-central"));
    ~TCentralRecord();
    TCentralRecord(const TCentralRecord&) = delete;
    TCentralRecord& operator=(const TCentralRecord&) = delete;

    // The peer's name in the deliveries.
    static QString PeerName() { return QStringLiteral("central"); }

    // Reads the count from the desk's database and writes it. Throws nothing.
    TDeliveryResult deliver(QSqlQuery& local, qint64 reportId);
    // Writes a count read earlier (for a sender that reads on the database thread and writes on its own).
    TDeliveryResult Write(const TCentralCount& count);
    // Writes a signed close read earlier, with its lines, under the desk's station; a close written before is
    // left as it is (a close is never changed: a correction is a close of its own).
    TDeliveryResult WriteClose(const TCentralClose& close);
    // Says what the desk has still to send (waiting) and how many of those failed for good, under its station.
    // Nothing is retried: the next change of the figures says it again.
    TDeliveryResult WriteStatus(int waiting, int failed);

    // Connects and checks the schema and, given the desk's identity, that no other desk holds the station name,
    // without writing: Delivered when the desk could write now, Retry or Refused with the reason when not (a
    // wrong password says so before the first count). Throws nothing.
    TDeliveryResult Probe(const QString& deskIdentity = QString());

    // Where the connection's socket is kept for a thread that may have to cut it; none by default.
    void setInterrupt(TCentralInterrupt* interrupt) { FInterrupt = interrupt; }

    const TCentralSettings& Settings() const { return FSettings; }
    // Ok after a delivery arrived, Error after one could not be written; the reason of the last failure.
    TCentralState State() const { return FState; }
    QString LastError() const { return FLastError; }
    // Closes the connection; the next delivery opens it again.
    void Disconnect();

private:
    void connect();
    void writeCount(QSqlQuery& query, const TCentralCount& count);
    void writeClose(QSqlQuery& query, const TCentralClose& close);
    // Connects, makes the month's partitions (none for an empty month), and runs write in one transaction after
    // the desk's claim of its station name; what ("report 3") names it in the reason of a failure.
    TDeliveryResult writeInTransaction(const QString& deskIdentity, const QString& month, const QString& what,
                                       const std::function<void(QSqlQuery&)>& write);
    // Registers the station for the desk, or throws ECentralRefused when another desk holds it.
    void claimStation(QSqlQuery& query, const QString& deskIdentity);
    TDeliveryResult fail(const QString& reason, TDeliveryResult::TOutcome outcome = TDeliveryResult::Retry);
    // Makes the partitions of the count's month where it has none (once per month and connection).
    void ensureMonth(QSqlDatabase& db, const QString& month);

    TCentralSettings FSettings;
    QString FConnectionName;
    bool FConnected = false;
    TCentralState FState = TCentralState::Ok;
    QString FLastError;
    TCentralInterrupt* FInterrupt = nullptr;
    QSet<QString> FMonths;
};
