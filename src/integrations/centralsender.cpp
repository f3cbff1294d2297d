#include "integrations/centralsender.h"

#include "base/journal.h"

#include <QThread>

using namespace Qt::StringLiterals;

// Owns the writer, which is made on this thread so that its connection belongs to it.
class TCentralSender::TWorker : public QThread
{
public:
    explicit TWorker(TCentralSettings settings) : FSettings(std::move(settings))
    {
        FContext = new QObject;
        FContext->moveToThread(this);
        start();
    }

    ~TWorker() override
    {
        quit();
        wait();
    }

    void post(std::function<void(TCentralRecord&)> job)
    {
        QMetaObject::invokeMethod(FContext, [this, job = std::move(job)] {
            if (!FRecord)
                FRecord = std::make_unique<TCentralRecord>(
                    FSettings, u"kasjer-central-%1"_s.arg(reinterpret_cast<quintptr>(this), 0, 16));
            job(*FRecord);
        });
    }

protected:
    void run() override
    {
        exec();
        FRecord.reset();
        delete FContext;
    }

private:
    TCentralSettings FSettings;
    QObject* FContext = nullptr;
    std::unique_ptr<TCentralRecord> FRecord;
};

TCentralSender::TCentralSender(TCentralSettings settings, QObject* parent)
    : QObject(parent), FSettings(settings), FWorker(std::make_unique<TWorker>(std::move(settings)))
{
}

TCentralSender::~TCentralSender()
{
    // Answers still on their way are dropped with this object; their deliveries are still waiting.
    FWorker.reset();
}

void TCentralSender::deliver(QSqlQuery& local, qint64 reportId, TDone done)
{
    std::optional<TCentralCount> count;
    TDeliveryResult refused;
    try {
        count = ReadLocalCount(local, reportId);
        if (!count)
            refused = TDeliveryResult::failed(u"report %1 is not in the desk's database"_s.arg(reportId));
    } catch (const ECentralUnreadable& e) {
        refused = TDeliveryResult::failed(QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        refused = TDeliveryResult::retry(
            u"cannot read report %1 at the desk: %2"_s.arg(reportId).arg(QString::fromUtf8(e.what())));
    }
    if (!count) {
        AddToLog(refused.outcome == TDeliveryResult::Failed ? TLogLevel::Error : TLogLevel::Warning,
                 u"TCentralSender.deliver"_s, refused.reason);
        // Answered from the event loop, as a write would be.
        QMetaObject::invokeMethod(
            this, [refused, done = std::move(done)] { done(refused); }, Qt::QueuedConnection);
        return;
    }
    write(std::move(*count), std::move(done));
}

void TCentralSender::write(TCentralCount count, TDone done)
{
    FWorker->post([this, count = std::move(count), done = std::move(done)](TCentralRecord& record) mutable {
        const TDeliveryResult result = record.Write(count);
        QMetaObject::invokeMethod(this, [this, result, done = std::move(done)] { finished(result, done); });
    });
}

void TCentralSender::probe()
{
    FWorker->post([this](TCentralRecord& record) {
        const TDeliveryResult result = record.Probe();
        QMetaObject::invokeMethod(this, [this, result] { finished(result, TDone()); });
    });
}

void TCentralSender::finished(const TDeliveryResult& result, const TDone& done)
{
    const TCentralState state = result.outcome == TDeliveryResult::Retry ? TCentralState::Error : TCentralState::Ok;
    if (state != FState || (state == TCentralState::Error && result.reason != FLastError)) {
        FState = state;
        FLastError = state == TCentralState::Error ? result.reason : QString();
        emit stateChanged(FState, FLastError);
    }
    if (done)
        done(result);
}
