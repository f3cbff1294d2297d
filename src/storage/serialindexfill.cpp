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
        if (!state.tablesExist || state.done())
            return false;
        AddToLogFmt(TLogLevel::Information, QStringLiteral("TSerialIndexFiller.start"),
                    QStringLiteral("filling the serial number index: reports %d to %d"),
                    {state.filled + 1, state.fillUpTo});
        emit progress(state.filled, state.fillUpTo);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TSerialIndexFiller.start"), QString::fromUtf8(e.what()));
        return false;
    }
    FTimer.setInterval(0);
    FTimer.start();
    return true;
}

void TSerialIndexFiller::stop()
{
    FTimer.stop();
}

void TSerialIndexFiller::step()
{
    try {
        TSerialIndex::fillStep(FQuery, FBatch);
        const TSerialFillState state = TSerialIndex::fillState(FQuery);
        FTimer.setInterval(0);
        emit progress(state.filled, state.fillUpTo);
        if (state.done()) {
            FTimer.stop();
            AddToLog(TLogLevel::Information, QStringLiteral("TSerialIndexFiller.step"),
                     QStringLiteral("serial number index filled"));
            emit finished();
        }
    } catch (const std::exception& e) {
        const QString message = QString::fromUtf8(e.what());
        AddToLog(TLogLevel::Error, QStringLiteral("TSerialIndexFiller.step"), message);
        // A busy file or a full disk may pass; the committed part stays and the fill goes on from there.
        FTimer.setInterval(FRetryMs);
        emit failed(message);
    }
}
