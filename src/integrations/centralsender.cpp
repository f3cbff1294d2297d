#include "integrations/centralsender.h"

#include "base/journal.h"

#include <QMutex>
#include <QThread>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// How long stopping the program (or a sign-in that makes the sender anew) waits for the writer.
constexpr std::chrono::milliseconds kStopBound{2000};

} // namespace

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

    ~TWorker() override { wait(); }

    void post(std::function<void(TCentralRecord&)> job)
    {
        QMetaObject::invokeMethod(FContext, [this, job = std::move(job)] {
            if (!FRecord) {
                FRecord = std::make_unique<TCentralRecord>(
                    FSettings, u"kasjer-central-%1"_s.arg(reinterpret_cast<quintptr>(this), 0, 16));
                FRecord->setInterrupt(&FInterrupt);
            }
            job(*FRecord);
        });
    }

    TCentralInterrupt& interrupt() { return FInterrupt; }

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
    TCentralInterrupt FInterrupt;
    std::unique_ptr<TCentralRecord> FRecord;
};

// The way back from the writer to the sender. A writer left behind at a stop (see the destructor) may still
// finish its attempt after the sender is gone: it then finds the link closed and hands nothing back.
struct TCentralSender::TLink
{
    QMutex lock;
    TCentralSender* sender = nullptr;

    void post(std::function<void(TCentralSender&)> call)
    {
        QMutexLocker locker(&lock);
        if (sender)
            QMetaObject::invokeMethod(sender, [s = sender, call = std::move(call)] { call(*s); });
    }
};

TCentralSender::TCentralSender(TCentralSettings settings, QObject* parent)
    : QObject(parent), FSettings(settings), FWorker(std::make_unique<TWorker>(std::move(settings))),
      FLink(std::make_shared<TLink>())
{
    FLink->sender = this;
    FWatchdog = new QTimer(this);
    FWatchdog->setSingleShot(true);
    connect(FWatchdog, &QTimer::timeout, this, &TCentralSender::attemptOverdue);
}

TCentralSender::~TCentralSender()
{
    {
        QMutexLocker locker(&FLink->lock);
        FLink->sender = nullptr;
    }
    // Answers still on their way are dropped with this object; their deliveries are still waiting. A writer
    // blocked on a server that does not answer has its connection cut, so that the program never waits long.
    if (!stopCentralThread(*FWorker, FWorker->interrupt(), kStopBound)) {
        AddToLog(TLogLevel::Warning, u"TCentralSender.stop"_s,
                 u"the central record did not answer within %1 ms; its writer is left to end with the program"_s.arg(
                     kStopBound.count()));
        // Still running: destroying it would end the program. It finds the link closed if it ever wakes.
        abandonCentralThread(FWorker.release());
    }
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
        answerUnsent(refused, std::move(done));
        return;
    }
    write(std::move(*count), std::move(done));
}

void TCentralSender::answerUnsent(const TDeliveryResult& refused, TDone done)
{
    AddToLog(refused.outcome == TDeliveryResult::Failed ? TLogLevel::Error : TLogLevel::Warning,
             u"TCentralSender.deliver"_s, refused.reason);
    // Answered from the event loop, as a write would be.
    QMetaObject::invokeMethod(
        this, [refused, done = std::move(done)] { done(refused); }, Qt::QueuedConnection);
}

void TCentralSender::write(TCentralCount count, TDone done)
{
    startAttempt();
    FWorker->post([link = FLink, count = std::move(count), done = std::move(done)](TCentralRecord& record) mutable {
        const TDeliveryResult result = record.Write(count);
        link->post([result, done = std::move(done)](TCentralSender& sender) { sender.finished(result, done); });
    });
}

void TCentralSender::deliverClose(QSqlQuery& local, qint32 closeId, TDone done)
{
    std::optional<TCentralClose> close;
    TDeliveryResult refused;
    try {
        close = ReadLocalClose(local, closeId);
        if (!close)
            refused = TDeliveryResult::failed(u"drawer close %1 is not in the desk's database"_s.arg(closeId));
    } catch (const std::exception& e) {
        refused = TDeliveryResult::retry(
            u"cannot read drawer close %1 at the desk: %2"_s.arg(closeId).arg(QString::fromUtf8(e.what())));
    }
    if (!close) {
        answerUnsent(refused, std::move(done));
        return;
    }
    startAttempt();
    FWorker->post([link = FLink, close = std::move(*close), done = std::move(done)](TCentralRecord& record) mutable {
        const TDeliveryResult result = record.WriteClose(close);
        link->post([result, done = std::move(done)](TCentralSender& sender) { sender.finished(result, done); });
    });
}

void TCentralSender::reportStatus(int waiting, int failed)
{
    FWorker->post([waiting, failed](TCentralRecord& record) { record.WriteStatus(waiting, failed); });
}

void TCentralSender::probe(const QString& deskIdentity)
{
    startAttempt();
    FWorker->post([link = FLink, deskIdentity](TCentralRecord& record) {
        const TDeliveryResult result = record.Probe(deskIdentity);
        link->post([result](TCentralSender& sender) { sender.finished(result, TDone()); });
    });
}

void TCentralSender::startAttempt()
{
    ++FAttempts;
    if (!FWatchdog->isActive())
        FWatchdog->start(FSettings.AttemptBoundMs());
}

void TCentralSender::attemptOverdue()
{
    // The server took the connection and says nothing (stopped, or a network that drops without a word): the
    // pane says so now, and the connection is cut so that the attempt ends and its delivery waits.
    setState(TCentralState::Error, u"the central record %1 did not answer within %2 s"_s.arg(FSettings.Describe())
                                       .arg(FSettings.AttemptBoundMs() / 1000));
    AddToLog(TLogLevel::Error, u"TCentralSender.deliver"_s, FLastError);
    FWorker->interrupt().interrupt();
}

void TCentralSender::finished(const TDeliveryResult& result, const TDone& done)
{
    FAttempts = qMax(0, FAttempts - 1);
    if (FAttempts == 0)
        FWatchdog->stop();
    else
        FWatchdog->start(FSettings.AttemptBoundMs());
    const bool failing = result.outcome == TDeliveryResult::Retry || result.outcome == TDeliveryResult::Refused;
    setState(failing ? TCentralState::Error : TCentralState::Ok, failing ? result.reason : QString());
    if (done)
        done(result);
}

void TCentralSender::setState(TCentralState state, const QString& reason)
{
    if (state == FState && reason == FLastError)
        return;
    FState = state;
    FLastError = reason;
    emit stateChanged(FState, FLastError);
}
