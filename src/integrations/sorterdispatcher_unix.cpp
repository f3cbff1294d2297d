/*
 * Runs an event loop on epoll for sockets, an eventfd for wake-ups and an ordered set for timers.
 * A turn in processEvents() sends posted events, waits, serves ready sockets and then fires due
 * timers. Handlers may register or remove notifiers and timers, or run a nested turn, so entries
 * are looked up again around each event. FWatches mirrors what epoll holds for each descriptor,
 * and FTimers and FDue must change together. Only wakeUp() and interrupt() are made for other
 * threads; the remaining state has no lock.
 */
#include "integrations/sorterdispatcher.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr qint64 NsPerMs = 1000 * 1000;

// Due times in nanoseconds, so that a timer never fires before its interval has passed in full.
qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Milliseconds until due, rounded up.
int msUntil(qint64 due, qint64 now)
{
    // 1.2 ms ahead gives 2 and a time already past gives 0. Rounding down would give 0 for the
    // last part of a millisecond, and the loop would spin until the timer was due.
    return static_cast<int>(std::clamp<qint64>((due - now + NsPerMs - 1) / NsPerMs, 0, INT_MAX));
}

// Sockets and timers as Qt's own dispatcher serves them (level-triggered readiness, timers fired when due
// and rescheduled before their event, never one timer inside its own event), with the sockets kept in an
// epoll set and the timers in order of their due time.
class TNoeEpollDispatcher final : public QAbstractEventDispatcher
{
public:
    // The eventfd sits in the epoll set like a socket, so a wake-up ends the same wait. It is
    // non-blocking because processEvents() reads it until nothing is left.
    TNoeEpollDispatcher() : FEpoll(::epoll_create1(EPOLL_CLOEXEC)), FWake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = FWake;
        ::epoll_ctl(FEpoll, EPOLL_CTL_ADD, FWake, &event);
    }

    ~TNoeEpollDispatcher() override
    {
        ::close(FWake);
        ::close(FEpoll);
    }

    TNoeEpollDispatcher(const TNoeEpollDispatcher&) = delete;
    TNoeEpollDispatcher& operator=(const TNoeEpollDispatcher&) = delete;

    // True when a wake-up, notifier or timer was handled; posted events do not count.
    bool processEvents(QEventLoop::ProcessEventsFlags flags) override
    {
        // Reset before posted events are sent, so that an interrupt() raised by one of them is
        // still seen below and keeps this turn from waiting.
        FInterrupted.store(false);
        emit awake();
        QCoreApplication::sendPostedEvents();

        const bool withSockets = !flags.testFlag(QEventLoop::ExcludeSocketNotifiers);
        const bool withTimers = !flags.testFlag(QEventLoop::X11ExcludeTimers);
        // 0 only looks, -1 waits without limit, and otherwise the wait ends when the earliest
        // timer is due.
        int timeout = 0;
        if (flags.testFlag(QEventLoop::WaitForMoreEvents) && !FInterrupted.load()) {
            timeout = -1;
            if (withTimers && !FDue.empty())
                timeout = msUntil(FDue.begin()->first, steadyNs());
            if (timeout != 0)
                emit aboutToBlock();
        }

        // If more than 256 descriptors are ready, the rest are reported on a later turn, since
        // readiness is level-triggered.
        std::array<epoll_event, 256> events{};
        int ready = 0;
        if (withSockets) {
            ready = ::epoll_wait(FEpoll, events.data(), static_cast<int>(events.size()), timeout);
        } else {
            // With sockets excluded only the eventfd is watched. Waiting on the epoll set would
            // return at once for any ready socket that this turn must not serve.
            pollfd wake{FWake, POLLIN, 0};
            ready = ::poll(&wake, 1, timeout);
            if (ready > 0) {
                // Filled in as epoll would do it, so the loop below serves both cases.
                events[0].events = EPOLLIN;
                events[0].data.fd = FWake;
            }
        }
        if (ready < 0)
            ready = 0; // EINTR: a turn with nothing ready

        int handled = 0;
        for (int i = 0; i < ready; ++i) {
            const int fd = events[static_cast<std::size_t>(i)].data.fd;
            const std::uint32_t what = events[static_cast<std::size_t>(i)].events;
            if (fd == FWake) {
                std::uint64_t count = 0;
                // A read returns the eventfd's count and sets it to zero; the next one fails and
                // ends the loop.
                while (::read(FWake, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
                }
                // Must follow the drain. Cleared before it, a wakeUp() in between would set the
                // flag again and have its count swallowed, and later calls would then skip their
                // write and leave the loop asleep.
                FWakePending.store(false);
                ++handled;
                continue;
            }
            // A hang-up or error goes to both the read and the write notifier, as epoll reports
            // these whatever was asked for. activate() ignores a kind that has no notifier.
            if (what & (EPOLLIN | EPOLLHUP | EPOLLERR))
                handled += activate(fd, QSocketNotifier::Read);
            if (what & (EPOLLOUT | EPOLLHUP | EPOLLERR))
                handled += activate(fd, QSocketNotifier::Write);
            if (what & EPOLLPRI)
                handled += activate(fd, QSocketNotifier::Exception);
        }
        if (withTimers)
            handled += fireDueTimers();
        return handled > 0;
    }

    void registerSocketNotifier(QSocketNotifier* notifier) override
    {
        const int fd = static_cast<int>(notifier->socket());
        if (fd < 0)
            return;
        // epoll takes a descriptor once, so its notifiers share one entry, and added tells whether
        // the set has to learn the descriptor or only a new mask.
        const auto [entry, added] = FWatches.try_emplace(fd);
        entry->second.at(static_cast<std::size_t>(notifier->type())) = notifier;
        watch(fd, entry->second, added);
    }

    void unregisterSocketNotifier(QSocketNotifier* notifier) override
    {
        const int fd = static_cast<int>(notifier->socket());
        const auto entry = FWatches.find(fd);
        if (entry == FWatches.end())
            return;
        QSocketNotifier*& slot = entry->second.at(static_cast<std::size_t>(notifier->type()));
        // Another notifier has taken this place since, and it must stay registered.
        if (slot != notifier)
            return;
        slot = nullptr;
        if (mask(entry->second) == 0) {
            // The socket may be closed by now, which has taken it out of the set already.
            ::epoll_ctl(FEpoll, EPOLL_CTL_DEL, fd, nullptr);
            FWatches.erase(entry);
            return;
        }
        watch(fd, entry->second, false);
    }

    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object) override
    {
        // An id registered again must not leave its old due time behind in FDue.
        unregisterTimer(timerId);
        const qint64 due = steadyNs() + interval * NsPerMs;
        FTimers.emplace(timerId, TTimer{interval, timerType, object, due, ++FLastSerial, false});
        FDue.emplace(due, timerId);
    }

    bool unregisterTimer(int timerId) override
    {
        const auto timer = FTimers.find(timerId);
        if (timer == FTimers.end())
            return false;
        // The key is built from the stored due time, so due may change only together with its
        // entry in FDue.
        FDue.erase({timer->second.due, timerId});
        FTimers.erase(timer);
        return true;
    }

    bool unregisterTimers(QObject* object) override
    {
        bool any = false;
        for (auto timer = FTimers.begin(); timer != FTimers.end();) {
            if (timer->second.object != object) {
                ++timer;
                continue;
            }
            FDue.erase({timer->second.due, timer->first});
            timer = FTimers.erase(timer);
            any = true;
        }
        return any;
    }

    QList<TimerInfo> registeredTimers(QObject* object) const override
    {
        QList<TimerInfo> list;
        for (const auto& [id, timer] : FTimers) {
            if (timer.object == object)
                list.append(TimerInfo(id, static_cast<int>(timer.interval), timer.type));
        }
        return list;
    }

    int remainingTime(int timerId) override
    {
        const auto timer = FTimers.find(timerId);
        if (timer == FTimers.end())
            return -1;
        return msUntil(timer->second.due, steadyNs());
    }

    // Calls made before the loop drains the eventfd collapse into one write.
    void wakeUp() override
    {
        if (FWakePending.exchange(true))
            return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(FWake, &one, sizeof one);
    }

    void interrupt() override
    {
        // Set before the wake-up, so that the flag is there once the loop runs.
        FInterrupted.store(true);
        wakeUp();
    }

private:
    // Read, write and exception notifiers of one socket, by QSocketNotifier::Type.
    using TWatch = std::array<QSocketNotifier*, 3>;

    struct TTimer
    {
        qint64 interval = 0;
        // Kept only to be reported by registeredTimers(); all types fire with the same precision.
        Qt::TimerType type = Qt::CoarseTimer;
        QObject* object = nullptr;
        qint64 due = 0;
        // Tells a registration from a later one that reuses its id.
        quint64 serial = 0;
        // Set while the timer's event runs, so a nested turn does not send it again.
        bool firing = false;
    };

    static std::uint32_t mask(const TWatch& watch)
    {
        std::uint32_t events = 0;
        if (watch[QSocketNotifier::Read])
            events |= EPOLLIN;
        if (watch[QSocketNotifier::Write])
            events |= EPOLLOUT;
        if (watch[QSocketNotifier::Exception])
            events |= EPOLLPRI;
        return events;
    }

    // added is what FWatches believes about the epoll set. Where the set disagrees, the error code
    // tells which of the two calls fits.
    void watch(int fd, const TWatch& notifiers, bool added)
    {
        epoll_event event{};
        event.events = mask(notifiers);
        event.data.fd = fd;
        if (::epoll_ctl(FEpoll, added ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &event) == 0)
            return;
        // A socket closed and its number given to a new one meanwhile: the set no longer holds it, or does.
        if (errno == ENOENT)
            ::epoll_ctl(FEpoll, EPOLL_CTL_ADD, fd, &event);
        else if (errno == EEXIST)
            ::epoll_ctl(FEpoll, EPOLL_CTL_MOD, fd, &event);
    }

    // The notifier is looked up at the moment of its event: an earlier event of this turn may have removed it.
    int activate(int fd, QSocketNotifier::Type type)
    {
        const auto entry = FWatches.find(fd);
        if (entry == FWatches.end())
            return 0;
        QSocketNotifier* notifier = entry->second.at(static_cast<std::size_t>(type));
        if (!notifier)
            return 0;
        QEvent event(QEvent::SockAct);
        QCoreApplication::sendEvent(notifier, &event);
        return 1;
    }

    int fireDueTimers()
    {
        const qint64 now = steadyNs();
        // The due timers are listed before any is fired. Each one fires at most once per call,
        // even with an interval of 0, and timers started by a handler wait for a later turn.
        std::vector<std::pair<int, quint64>> due;
        for (auto next = FDue.begin(); next != FDue.end() && next->first <= now; ++next)
            due.emplace_back(next->second, FTimers.at(next->second).serial);
        int fired = 0;
        for (const auto& [id, serial] : due) {
            auto timer = FTimers.find(id);
            // An earlier event may have removed the timer or given its id to another, and a nested
            // turn may be inside its event or have fired and rescheduled it already.
            if (timer == FTimers.end() || timer->second.serial != serial || timer->second.firing ||
                timer->second.due > now)
                continue;
            TTimer& t = timer->second;
            FDue.erase({t.due, id});
            // Counting from the due time keeps the rhythm: due at 100 ms with an interval of 50
            // and served at 110, it is next due at 150. Served at 170 instead, 150 is past too, so
            // it becomes 220 and the missed turns are skipped.
            t.due += t.interval * NsPerMs;
            if (t.due <= now)
                t.due = now + t.interval * NsPerMs;
            FDue.emplace(t.due, id);
            t.firing = true;
            QObject* object = t.object;
            QTimerEvent event(id);
            // The handler may erase the timer, so t must not be used after this call.
            QCoreApplication::sendEvent(object, &event);
            ++fired;
            // The event may have stopped the timer, or started another under the same id.
            timer = FTimers.find(id);
            if (timer != FTimers.end() && timer->second.serial == serial)
                timer->second.firing = false;
        }
        return fired;
    }

    const int FEpoll;
    const int FWake;
    std::atomic<bool> FWakePending{false};
    std::atomic<bool> FInterrupted{false};
    std::unordered_map<int, TWatch> FWatches;
    std::unordered_map<int, TTimer> FTimers;
    // Pairs of due time and timer id: the first is the next to fire, and the id keeps timers with
    // equal times apart.
    std::set<std::pair<qint64, int>> FDue;
    quint64 FLastSerial = 0;
};

} // namespace

QAbstractEventDispatcher* noeNetworkDispatcher()
{
    return new TNoeEpollDispatcher;
}
