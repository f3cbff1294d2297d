#include "storage/serialindexfill.h"

#include "base/journal.h"
#include "storage/dbconnection.h"
#include "storage/serialindex.h"

TSerialIndexFiller::TSerialIndexFiller(const QSqlDatabase& database, QObject* parent)
    : QObject(parent), FQuery(database)
{
    FTimer.setSingleShot(false);
    FTimer.setInterval(0);
    connect(&FTimer, &QTimer::timeout, this, [this] { step(); });
}

bool TSerialIndexFiller::start()
{
    try {
        const TSerialFillState state = TSerialIndex::fillState(FQuery);
        if (!state.tablesExist)
            return false;
        FFilling = !state.done();
        if (FFilling) {
            AddToLogFmt(TLogLevel::Information, QStringLiteral("TSerialIndexFiller.start"),
                        QStringLiteral("filling the serial number index: reports %d to %d"),
                        {state.filled + 1, state.fillUpTo});
            emit progress(state.filled, state.fillUpTo);
        }
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TSerialIndexFiller.start"), QString::fromUtf8(e.what()));
        return false;
    }
    FTimer.setInterval(FFilling ? 0 : FMergeIdleMs);
    FTimer.start();
    return FFilling;
}

void TSerialIndexFiller::stop()
{
    FTimer.stop();
}

namespace {

int currentBusyTimeout(QSqlQuery& query)
{
    execSql(query, QStringLiteral("PRAGMA busy_timeout"));
    const int ms = query.next() ? query.value(0).toInt() : TDbConnection::busyTimeout();
    query.finish();
    return ms;
}

void setBusyTimeout(QSqlQuery& query, int ms)
{
    execSql(query, QStringLiteral("PRAGMA busy_timeout = ") + QString::number(ms));
    query.finish();
}

} // namespace

bool TSerialIndexFiller::step()
{
    // Turns run on the main thread and share its connection: a lock another program holds must not freeze the
    // window for the connection's busy timeout. The turn waits briefly and is otherwise put off; a count being
    // stored keeps the full timeout, which is restored at once.
    int saved = 0;
    try {
        saved = currentBusyTimeout(FQuery);
        setBusyTimeout(FQuery, StepBusyTimeoutMs);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TSerialIndexFiller.step"), QString::fromUtf8(e.what()));
        FTimer.setInterval(FRetryMs);
        return false;
    }
    const bool done = stepUnderShortTimeout();
    try {
        setBusyTimeout(FQuery, saved);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TSerialIndexFiller.step"),
                 QStringLiteral("the busy timeout of %1 ms cannot be restored: %2")
                     .arg(saved)
                     .arg(QString::fromUtf8(e.what())));
    }
    return done;
}

bool TSerialIndexFiller::stepUnderShortTimeout()
{
    try {
        // Counts stored since the last step go into the index first; until then they are read from their JSON.
        TSerialIndex::indexNew(FQuery);
        if (!FFilling) {
            // A batch at a time, a second apart while there is more: each batch is a short pause of its own.
            const int merged = TSerialIndex::mergeRecent(FQuery, FMergeBatch);
            FTimer.setInterval(merged >= FMergeBatch ? FMergeBusyMs : FMergeIdleMs);
            return true;
        }
        TSerialIndex::fillStep(FQuery, FBatch);
        const TSerialFillState state = TSerialIndex::fillState(FQuery);
        FTimer.setInterval(0);
        emit progress(state.filled, state.fillUpTo);
        if (state.done()) {
            FFilling = false;
            FTimer.setInterval(FMergeIdleMs);
            AddToLog(TLogLevel::Information, QStringLiteral("TSerialIndexFiller.step"),
                     QStringLiteral("serial number index filled"));
            emit finished();
        }
        return true;
    } catch (const std::exception& e) {
        const QString message = QString::fromUtf8(e.what());
        if (isBusyError(e)) {
            // Another program is writing (import, a count of the listener): not a failure, the next turn goes on.
            AddToLog(TLogLevel::Debug, QStringLiteral("TSerialIndexFiller.step"),
                     QStringLiteral("put off, the database is busy: ") + message);
            FTimer.setInterval(FFilling ? FBusyRetryMs : FMergeIdleMs);
            return false;
        }
        AddToLog(TLogLevel::Error, QStringLiteral("TSerialIndexFiller.step"), message);
        // A full disk may pass; the committed part stays and the work goes on from there.
        FTimer.setInterval(FRetryMs);
        emit failed(message);
        return false;
    }
}
