/*
 * Hands SIGINT and SIGTERM over to the Qt event loop, because very little may be done inside a
 * signal handler. The constructor opens the socket pair and installs the handler, which writes the
 * signal number to one end; the notifier made by watch() reads it from the other end and calls
 * onStop there. The write end lives in a variable shared by the whole process, so only one object
 * can be in use at a time. The destructor puts the earlier signal actions back before it closes
 * the pair.
 */
#include "cli/stopsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// The write end of the socket pair, for the signal handler.
volatile sig_atomic_t writeEnd = -1;

void onSignal(int signal)
{
    // write() may change errno while the interrupted code is about to read it, so the old value is
    // kept and put back.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    if (writeEnd != -1) {
        [[maybe_unused]] const ssize_t written = ::write(writeEnd, &byte, 1);
    }
    errno = saved;
}
} // namespace

// SIGINT and SIGTERM become a byte on a socket pair, which the event loop watches.
struct TStopSignals::Private
{
    int pair[2] = {-1, -1};
    bool installed = false;
    int error = 0;
    struct sigaction oldInt = {};
    struct sigaction oldTerm = {};
    struct sigaction oldPipe = {};
};

TStopSignals::TStopSignals() : d(std::make_unique<Private>())
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, d->pair) != 0) {
        d->error = errno;
        d->pair[0] = d->pair[1] = -1;
        return;
    }
    // Set before the handlers are installed, so that the first signal already finds a descriptor
    // to write to.
    writeEnd = d->pair[0];
    struct sigaction action = {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &d->oldInt);
    ::sigaction(SIGTERM, &action, &d->oldTerm);
    // A reader of our output that goes away must not end the process in the middle of a store.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &d->oldPipe);
    d->installed = true;
}

TStopSignals::~TStopSignals()
{
    if (d->installed) {
        ::sigaction(SIGINT, &d->oldInt, nullptr);
        ::sigaction(SIGTERM, &d->oldTerm, nullptr);
        ::sigaction(SIGPIPE, &d->oldPipe, nullptr);
    }
    writeEnd = -1;
    for (int fd : d->pair) {
        if (fd != -1)
            ::close(fd);
    }
}

bool TStopSignals::isValid() const
{
    return d->installed;
}

QString TStopSignals::errorString() const
{
    return QStringLiteral("cannot watch for SIGINT and SIGTERM: ") + qt_error_string(d->error);
}

void TStopSignals::watch(QObject* context, std::function<void(const QString& request)> onStop)
{
    // Needs isValid() to be true: after a failed constructor pair[1] is -1.
    auto* notifier = new QSocketNotifier(d->pair[1], QSocketNotifier::Read, context);
    const int readEnd = d->pair[1];
    QObject::connect(notifier, &QSocketNotifier::activated, context, [readEnd, onStop] {
        unsigned char bytes[16];
        int last = 0;
        ssize_t got = 0;
        // The socket is non-blocking, so the loop empties it and then ends on -1 instead of
        // waiting. Of several waiting signals the last one is reported: SIGINT followed by SIGTERM
        // gives "SIGTERM".
        while ((got = ::read(readEnd, bytes, sizeof bytes)) > 0)
            last = bytes[got - 1];
        onStop(last == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM"));
    });
}
