#include "storage/serialindexfill.h"

#include "base/journal.h"
#include "storage/serialindex.h"

TSerialIndexFiller::TSerialIndexFiller(QSqlQuery& query, QObject* parent) : QObject(parent), FQuery(query)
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

void TSerialIndexFiller::step()
{
    try {
        // Counts stored since the last step go into the index first; until then they are read from their JSON.
        TSerialIndex::indexNew(FQuery);
        if (!FFilling) {
            // A batch at a time, a second apart while there is more: each batch is a short pause of its own.
            const int merged = TSerialIndex::mergeRecent(FQuery, FMergeBatch);
            FTimer.setInterval(merged >= FMergeBatch ? FMergeBusyMs : FMergeIdleMs);
            return;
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
    } catch (const std::exception& e) {
        const QString message = QString::fromUtf8(e.what());
        AddToLog(TLogLevel::Error, QStringLiteral("TSerialIndexFiller.step"), message);
        // A busy file or a full disk may pass; the committed part stays and the work goes on from there.
        FTimer.setInterval(FRetryMs);
        emit failed(message);
    }
}
