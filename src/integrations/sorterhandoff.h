#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QWaitCondition>

#include <deque>
#include <functional>
#include <memory>

// Hand-off of event calls to the owner's thread.
//
// A request thread queues a job, posts its execution to the owner's event loop and waits. The owner runs
// jobs in the order they were posted. The hazard is the stop: the owner joins the request threads when it
// stops or destroys the server, and a thread that waits for a job the owner will never run (the owner is
// busy joining) would hang the join. So the queue is cancellable: the stop marks every queued job
// cancelled and wakes its waiter, which then gives up the request (logged as a failed command) and ends.
// Cancelling rather than serving the queue during the stop is deliberate: the stop comes from sign-out or
// from re-creating the server, when the owner's state the events read is being taken apart.
//
// A job already running on the owner's thread is cancelled too. That happens only when the event itself
// stops or destroys the server (for example through a nested event loop): its waiter is released, and the
// job's results live in shared storage, so the running event may finish after the waiter and even the
// server are gone. The queue itself is shared for the same reason, and posted calls name the queue's own
// context object rather than the server, so no call is ever delivered to a server being destroyed.
//
// A posted call has no waiter: the reply of its request is made and sent from the owner's thread. Requests
// that need the owner then queue up there instead of one per request thread, and the owner serves all of
// them in one turn of its loop.
//
// Make the queue on the owner's thread.
class TNoeHandOff : public std::enable_shared_from_this<TNoeHandOff>
{
public:
    enum class TOutcome { Done, Failed, Cancelled };
    // What follows a posted call: error is the work's message when it failed, the cancellation's when cancelled.
    using TSettle = std::function<void(TOutcome outcome, const QString& error)>;

    // Blocks until the owner has run the work. Raises ENOEServerError when the call is cancelled, and
    // std::runtime_error with the work's message when the work failed.
    void run(std::function<void()> work);
    // Queues the work like run but does not wait: settle follows on the owner's thread right after the work,
    // or, when the call is cancelled, on the thread that cancels it (the caller's, when the queue is stopped
    // already). Neither may refer to the server: a work that stops or destroys it is followed by a
    // cancellation, nothing more.
    void post(std::function<void()> work, TSettle settle);

    // Returns how many calls were given up. Every later run is refused.
    int cancelAll();
    bool stopping() const;

    // Blocks the calling thread, without serving anything, until at least count calls are queued and not
    // yet started, or msecs have passed.
    bool waitForPending(int count, int msecs) const;

private:
    enum class TState { Pending, Running, Done, Cancelled };
    struct TJob
    {
        std::function<void()> work;
        TState state = TState::Pending;
        bool failed = false;
        QString error;
        // Wakes the job's own waiter alone: the others' jobs have not changed.
        QWaitCondition settled;
        // Set for a posted job, which nobody waits for.
        TSettle settle;
    };

    int pendingLocked() const;
    void serve(const std::shared_ptr<TJob>& job);

    // Lives on the owner's thread and as long as any posted call that names it.
    QObject FContext;
    mutable QMutex FLock;
    // Wakes waitForPending when a job is queued, if anyone waits there.
    mutable QWaitCondition FChanged;
    mutable int FWatchers = 0;
    std::deque<std::shared_ptr<TJob>> FJobs;
    bool FStopping = false;
};
