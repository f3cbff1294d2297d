#pragma once

#include "integrations/deliverypeer.h"
#include "storage/deliverystore.h"

#include <QHash>
#include <QObject>
#include <QSqlDatabase>
#include <QTimer>

#include <memory>

// Deliveries of stored counts to the peers (bank, cash desk, ...). One delivery per peer that accepts a count is
// recorded in the same transaction as the count; a sender per peer then works that peer's deliveries one at a
// time in the order of the counts, from the event loop, so the window never waits for a peer. An attempt that may
// go later is tried again after 5 s, doubling, yet a failing peer is always tried again within 10 s (its probe
// interval): however many attempts failed while it was away, a peer that answers again has what waits within
// seconds. A new count or a retry asked for by hand (here or through kasjer-cli) makes the waiting ones go at once. A
// delivery that cannot go by trying again is marked failed and needs a person. A peer that is not ready for the next
// one yet (the cash desk still has the previous file) holds it back: it waits with the reason, counts no attempt, and
// is offered again when the peer says. Deliveries live in the database, so they outlast an exit, a crash or a sign-in:
// waiting ones go on when their peer is registered again. Main thread only.
class TOutbox : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultFirstRetryMs = 5000;
    static constexpr int DefaultLongestRetryMs = 5 * 60 * 1000;
    // The longest a failing peer waits for its next try, whatever the back-off has reached.
    static constexpr int DefaultProbeMs = 10 * 1000;
    // A peer whose settings are wrong is tried again this seldom, in case they were put right meanwhile.
    static constexpr int DefaultMisconfiguredRetryMs = 10 * 60 * 1000;
    // How often the table is looked at for changes made by another process (kasjer-cli deliveries --retry).
    static constexpr int DefaultPollMs = 3000;

    explicit TOutbox(const QSqlDatabase& database, QObject* parent = nullptr);
    ~TOutbox() override;

    // Registers a peer, replacing one of the same name (an attempt under way for the old one is dropped and
    // its delivery tried again). Its waiting deliveries start from the event loop.
    void addPeer(std::shared_ptr<TDeliveryPeer> peer);
    void removePeer(const QString& name);
    bool hasPeer(const QString& name) const { return FPeers.contains(name); }

    // Called while a report is being stored, inside its transaction: one delivery per registered peer that
    // accepts the event. A failure throws, so the store is rolled back with it.
    void recordStored(const TCalculating& report, bool inserted);
    // Called while a close of the drawer is being signed, inside its transaction: one delivery of the close per
    // registered peer that takes closes (the central record; the bank and the cash desk take none). A failure
    // throws, so the signature is rolled back with it.
    void recordClose(qint32 closeId);

    // Records deliveries and never sends one: a second program on the same database (kasjer-cli import) leaves
    // the sending to the program that runs the outbox, or to its next start, so that no count goes twice.
    void setRecordOnly(bool recordOnly);
    bool recordOnly() const { return FRecordOnly; }

    // Makes the deliveries recorded with counts into rows of the outbox (TDeliveryStore::settleRecorded), as
    // the senders do before each turn. False when the database refused; the reason is in the journal.
    bool settleRecorded();

    // Every peer that waits for its next try goes now; the table is read again.
    void wake();
    // Puts a failed delivery back in the queue and tries it at once. False when there is no failed delivery
    // with that id.
    bool retry(qint64 id);

    TDeliveryCounts counts() const { return FCounts; }
    TDeliveryStore& store() { return FStore; }

    // The back-off after n failed attempts in a row (n >= 1).
    int retryDelayMs(int failuresInRow) const;
    // The wait before the next try after n failed attempts in a row: the back-off, bounded by the probe interval.
    int nextTryMs(int failuresInRow) const;
    void setRetryDelays(int firstMs, int longestMs);
    void setProbeInterval(int ms) { FProbeMs = ms; }
    void setMisconfiguredRetryDelay(int ms) { FMisconfiguredRetryMs = ms; }
    void setPollInterval(int ms);

signals:
    void countsChanged(int pending, int failed);
    // A delivery was tried and its state changed (delivered, waiting again, failed).
    void deliveryChanged(qint64 id);
    // A delivery failed for good and needs a person.
    void deliveryFailed(qint32 idReport, const QString& peer, const QString& reason);
    // A peer cannot be reached as it is set up (a certificate never accepted); its deliveries wait and are tried
    // again seldom. Once per spell, and again when the reason changes.
    void peerMisconfigured(const QString& peer, const QString& reason);
    // An attempt at a peer failed (it waits, its settings need a person, or the delivery failed for good). Once
    // per reason: again only when the reason changes or after the peer has taken a delivery.
    void peerProblem(const QString& peer, const QString& reason);
    // The deliveries recorded with counts cannot be made rows of the outbox (the database refuses): they stay
    // recorded and counted as waiting, but none of them goes until it works again. Once per spell.
    void settlingFailed(const QString& reason);

private:
    struct TPeerState
    {
        std::shared_ptr<TDeliveryPeer> peer;
        bool busy = false;
        quint64 generation = 0;
        int failuresInRow = 0;
        QTimer* retryTimer = nullptr;
        // The delivery the peer asked to hold back (TDeliveryOutcome::Later), offered again and again until it
        // goes; its turns are not journalled one by one.
        qint64 heldId = 0;
        QString misconfiguration;
        QString problem;
    };

    void record(TDeliveryEvent event, qint32 id, const TCalculating& report);
    void schedulePump(const QString& name);
    void pump(const QString& name);
    void onOutcome(const QString& name, quint64 generation, const TDelivery& delivery, const TDeliveryOutcome& outcome);
    void refreshCounts();
    bool databaseOpen() const;
    static QString now();

    QSqlDatabase FDatabase;
    TDeliveryStore FStore;
    QHash<QString, TPeerState> FPeers;
    quint64 FGenerations = 0;
    TDeliveryCounts FCounts;
    bool FCountsKnown = false;
    bool FWakePending = false;
    bool FRecordOnly = false;
    bool FSettleFailing = false;
    int FFirstRetryMs = DefaultFirstRetryMs;
    int FLongestRetryMs = DefaultLongestRetryMs;
    int FProbeMs = DefaultProbeMs;
    int FMisconfiguredRetryMs = DefaultMisconfiguredRetryMs;
    QTimer FPoll;
};
