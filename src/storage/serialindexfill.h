#pragma once

#include <QObject>
#include <QSqlQuery>
#include <QTimer>

// Runs the one-time fill of the serial-number index on the main thread, a few counts per turn of the event
// loop, so that the window stays responsive and counts keep being received. Each turn is one transaction:
// stopping the program at any moment loses at most the turn in progress, and the next start goes on from
// where the last committed turn ended. Every turn first puts the numbers of counts stored since the last one
// into the index (a store leaves that to it); after the fill (or without one) it moves them under the big index
// now and then.
class TSerialIndexFiller : public QObject
{
    Q_OBJECT
public:
    explicit TSerialIndexFiller(const QSqlDatabase& database, QObject* parent = nullptr);

    // Starts the fill when it is not done (returns true) or only the merging of new counts' numbers (false).
    bool start();
    void stop();
    bool filling() const { return FFilling; }

    // Counts per turn.
    void setBatchSize(int reports) { FBatch = reports; }
    // One turn now, as the timer runs it. False when it did nothing: another connection held the write lock
    // (the turn is put off, not failed) or the turn failed.
    bool step();
    // How long a turn waits for another connection's lock before it is put off.
    static constexpr int StepBusyTimeoutMs = 50;

signals:
    // Progress in report numbers: everything up to done of total is in the index.
    void progress(int done, int total);
    void finished();
    // A turn failed; the fill tries again a little later.
    void failed(const QString& message);

private:
    bool stepUnderShortTimeout();

    mutable QSqlQuery FQuery;
    QTimer FTimer;
    bool FFilling = false;
    int FBatch = 50;
    int FRetryMs = 10000;
    int FBusyRetryMs = 1000;
    int FMergeBatch = 200;
    int FMergeBusyMs = 1000;
    int FMergeIdleMs = 2000;
};
