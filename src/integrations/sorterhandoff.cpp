/*
 * Passes work from other threads to the thread of FContext, either waiting for it in run() or
 * reporting through a callback in post(). Both queue a job, and serve() carries it out over there.
 * Job states, FJobs and FStopping change only under FLock, while work and callbacks run outside
 * it. cancelAll() settles what is still queued or running and makes later calls fail.
 */
#include "integrations/sorterhandoff.h"

#include "integrations/sorterserver.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <exception>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

const QString CancelledText = u"request cancelled, the server is stopping"_s;

} // namespace

// Must not be called on FContext's own thread, which would wait here for a call only it can serve.
// A failure in the work arrives as std::runtime_error carrying just the text.
void TNoeHandOff::run(std::function<void()> work)
{
    auto job = std::make_shared<TJob>();
    job->work = std::move(work);
    QMutexLocker lock(&FLock);
    if (FStopping)
        throw ENOEServerError(CancelledText.toStdString());
    FJobs.push_back(job);
    if (FWatchers > 0)
        FChanged.wakeAll();
    // Queued under the lock, so calls arrive in the order of FJobs. The captured pointer keeps
    // this object alive until the call has run.
    QMetaObject::invokeMethod(
        &FContext, [self = shared_from_this(), job] { self->serve(job); }, Qt::QueuedConnection);
    // wait() releases FLock meanwhile; the loop covers wake-ups without a change of state.
    while (job->state == TState::Pending || job->state == TState::Running)
        job->settled.wait(&FLock);
    if (job->state == TState::Cancelled)
        throw ENOEServerError(CancelledText.toStdString());
    if (job->failed)
        throw std::runtime_error(job->error.toStdString());
}

void TNoeHandOff::post(std::function<void()> work, TSettle settle)
{
    auto job = std::make_shared<TJob>();
    job->work = std::move(work);
    job->settle = std::move(settle);
    {
        QMutexLocker lock(&FLock);
        if (!FStopping) {
            FJobs.push_back(job);
            if (FWatchers > 0)
                FChanged.wakeAll();
            QMetaObject::invokeMethod(
                &FContext, [self = shared_from_this(), job] { self->serve(job); }, Qt::QueuedConnection);
            return;
        }
    }
    // Reached only when stopping: the callback then runs on the caller's thread, before post()
    // returns.
    job->settle(TOutcome::Cancelled, CancelledText);
}

int TNoeHandOff::cancelAll()
{
    std::deque<std::shared_ptr<TJob>> cancelled;
    {
        QMutexLocker lock(&FLock);
        FStopping = true;
        // Running jobs are included. Their work is not interrupted, but its result is discarded,
        // and the returned number counts them too.
        for (const auto& job : FJobs) {
            job->state = TState::Cancelled;
            job->settled.wakeAll();
        }
        cancelled.swap(FJobs);
        FChanged.wakeAll();
    }
    // Outside the lock: a settle may journal, and the journal may take its time.
    for (const auto& job : cancelled) {
        if (job->settle)
            job->settle(TOutcome::Cancelled, CancelledText);
    }
    return static_cast<int>(cancelled.size());
}

bool TNoeHandOff::stopping() const
{
    QMutexLocker lock(&FLock);
    return FStopping;
}

bool TNoeHandOff::waitForPending(int count, int msecs) const
{
    const QDeadlineTimer deadline(msecs);
    QMutexLocker lock(&FLock);
    ++FWatchers;
    bool reached = true;
    while (pendingLocked() < count) {
        if (!FChanged.wait(&FLock, deadline)) {
            // Counted once more, as a job may have been queued just as the time ran out.
            reached = pendingLocked() >= count;
            break;
        }
    }
    --FWatchers;
    return reached;
}

// The caller must hold FLock.
int TNoeHandOff::pendingLocked() const
{
    return static_cast<int>(
        std::count_if(FJobs.begin(), FJobs.end(), [](const auto& job) { return job->state == TState::Pending; }));
}

void TNoeHandOff::serve(const std::shared_ptr<TJob>& job)
{
    {
        QMutexLocker lock(&FLock);
        // Cancelled while it waited in the event queue; its caller has been told already.
        if (job->state != TState::Pending)
            return;
        job->state = TState::Running;
    }
    bool failed = false;
    QString error;
    try {
        job->work();
    } catch (const std::exception& e) {
        failed = true;
        error = QString::fromUtf8(e.what());
    } catch (...) {
        failed = true;
        error = u"unknown exception"_s;
    }
    bool settle = false;
    {
        QMutexLocker lock(&FLock);
        // cancelAll() may have settled the job while its work ran, and then it must not be settled
        // a second time.
        if (job->state == TState::Running) {
            job->state = TState::Done;
            job->failed = failed;
            job->error = error;
            settle = job->settle != nullptr;
        }
        // Jobs are served in the order they were queued: this one is at the front, or near it.
        if (const auto entry = std::find(FJobs.begin(), FJobs.end(), job); entry != FJobs.end())
            FJobs.erase(entry);
        job->settled.wakeAll();
    }
    if (settle)
        job->settle(failed ? TOutcome::Failed : TOutcome::Done, error);
}
