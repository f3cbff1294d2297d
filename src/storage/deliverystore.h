#pragma once

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <optional>

// What a delivery hands on: a count as first stored, a later correction of it, or a signed close of the drawer
// (its id_report is then the close's number).
enum class TDeliveryEvent {
    Count,
    Correction,
    Close,
};

// Stored states. "pending" covers both a delivery not tried yet and one waiting to be tried again (attempts > 0).
enum class TDeliveryState {
    Pending,
    Delivered,
    Failed,
};

// One row of the outbox: one stored count (or correction) for one peer.
struct TDelivery
{
    qint64 id = 0;
    qint32 idReport = 0;
    QString peer;
    TDeliveryEvent event = TDeliveryEvent::Count;
    // Fixed when the delivery was recorded (the cashier id of the cash desk, the bank's counter id), so that a
    // later sign-in does not change where a count goes.
    QString destination;
    TDeliveryState state = TDeliveryState::Pending;
    int attempts = 0;
    QString lastError;
    QString created;
    QString updated;
    // Made once, before the first attempt, and sent with every attempt, so that the peer can tell a count sent
    // again from a new one. Empty for a peer that has no such id, and in a plain listing.
    QString requestId;

    // "pending", "retrying" (pending after a failed attempt), "delivered", "failed".
    QString stateText() const;
};

struct TDeliveryCounts
{
    int pending = 0;
    int failed = 0;
};

// The outbox table in data.dbs and every statement on it. All values are bound; the table is created by the
// schema check on start-up when it is missing. The statements run on whatever connection the store is given,
// so a delivery recorded while a report is being stored is part of the same transaction.
class TDeliveryStore
{
public:
    explicit TDeliveryStore(const QSqlDatabase& database);

    // Creation statements, each safe to run on a file that already has them.
    static QStringList createStatements();
    // Columns added to the outbox table after it was first made, each only when missing. Throws on failure.
    static void addMissingColumns(QSqlQuery& query);
    // A count goes to each peer once: the database refuses a second count delivery of a report to a peer. Two
    // rows made before (a backfill beside an import) are made one, the row that went out kept.
    static void addOneDeliveryPerCount(QSqlQuery& query);
    static QString eventText(TDeliveryEvent event);
    static QString stateText(TDeliveryState state);

    // Whether the file has the outbox table at all (a file no program has opened since it was added).
    bool hasTable();

    struct TNewDelivery
    {
        QString peer;
        QString destination;
        bool operator==(const TNewDelivery&) const = default;
    };
    // One pending delivery per entry, all for the same report and event. Throws on failure.
    // Called inside the store of every count, so it writes as little as it can: one row of a small table of its
    // own (no secondary index), which settleRecorded() turns into the deliveries themselves once the count's
    // transaction is over. Until then every reading statement below counts and lists them as pending.
    void record(qint32 idReport, TDeliveryEvent event, const QList<TNewDelivery>& deliveries);
    // Turns what record() wrote into pending deliveries created now, in the order it was recorded, in one
    // transaction of its own (safe beside another program doing the same). Returns how many deliveries it made.
    // Throws on failure.
    int settleRecorded(const QString& now);

    // Records a pending count delivery to peer for each given report that has none for that peer yet (waiting,
    // delivered, failed or only recorded with its count alike), in one transaction that holds the write lock, so
    // that doing it twice, or beside a running program, never makes a second one. Returns how many it made. Throws
    // on failure.
    int backfill(const QString& peer, const QList<QPair<qint32, QString>>& reportsAndDestinations, const QString& now);

    // The oldest pending delivery of a peer: deliveries to one peer go in the order of the counts.
    std::optional<TDelivery> nextPending(const QString& peer);
    std::optional<TDelivery> find(qint64 id);
    // Keeps the request id of a delivery that has none yet; false when it already had one (kept as it was).
    bool setRequestId(qint64 id, const QString& requestId);
    void markDelivered(qint64 id, const QString& now);
    void markAttemptFailed(qint64 id, bool forGood, const QString& reason, const QString& now);
    // A pending delivery that was not tried waits with a reason; its attempts stay as they are.
    void markWaiting(qint64 id, const QString& reason, const QString& now);
    // A failed delivery goes back to the queue; false when there is no failed delivery with that id.
    bool requeue(qint64 id, const QString& now);

    TDeliveryCounts counts();
    // Deliveries of one peer that wait to go.
    int pendingFor(const QString& peer);

    struct TFilter
    {
        bool pending = false;
        bool failed = false;
        // Delivered rows shown at most, newest first; -1 for all.
        int deliveredLimit = -1;
    };
    // Ordered by report, then peer.
    QList<TDelivery> list(const TFilter& filter);

    static constexpr const char* RecordedTable = "deliveries_recorded";

private:
    static TDelivery fromRow(const QSqlQuery& query);
    // A file no writing program has opened since the table was added lacks it (read-only listing).
    bool hasRecordedTable();

    QSqlDatabase FDatabase;
    QSqlQuery FInsert;
    bool FInsertPrepared = false;
    QList<TNewDelivery> FLastPeers;
    QString FLastPeersJson;
    std::optional<bool> FHasRecordedTable;
};

// The connection a statement object runs on.
QSqlDatabase databaseOfQuery(const QSqlQuery& query);
