#include "cli/stopsignals.h"

#include <QWinEventNotifier>

#include <atomic>

#include <windows.h>

namespace {
// Set by the console handler (which Windows calls on a thread of its own), waited on by the event loop.
HANDLE stopEvent = nullptr;
std::atomic<DWORD> lastRequest{CTRL_C_EVENT};

BOOL WINAPI onConsoleEvent(DWORD type)
{
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        lastRequest = type;
        if (stopEvent != nullptr)
            ::SetEvent(stopEvent);
        // Closing the console or logging off ends the process when this returns: the main thread gets a
        // moment to finish the count it is storing.
        if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
            ::Sleep(4000);
        return TRUE;
    default:
        return FALSE;
    }
}

QString requestName(DWORD type)
{
    switch (type) {
    case CTRL_C_EVENT:
        return QStringLiteral("Ctrl+C");
    case CTRL_BREAK_EVENT:
        return QStringLiteral("Ctrl+Break");
    case CTRL_CLOSE_EVENT:
        return QStringLiteral("console closed");
    case CTRL_LOGOFF_EVENT:
        return QStringLiteral("logoff");
    default:
        return QStringLiteral("shutdown");
    }
}
} // namespace

struct TStopSignals::Private
{
    bool installed = false;
    DWORD error = 0;
};

TStopSignals::TStopSignals() : d(std::make_unique<Private>())
{
    stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stopEvent == nullptr || !::SetConsoleCtrlHandler(&onConsoleEvent, TRUE)) {
        d->error = ::GetLastError();
        return;
    }
    d->installed = true;
}

TStopSignals::~TStopSignals()
{
    if (d->installed)
        ::SetConsoleCtrlHandler(&onConsoleEvent, FALSE);
    if (stopEvent != nullptr) {
        ::CloseHandle(stopEvent);
        stopEvent = nullptr;
    }
}

bool TStopSignals::isValid() const
{
    return d->installed;
}

QString TStopSignals::errorString() const
{
    return QStringLiteral("cannot watch for Ctrl+C and the console closing: ") +
           qt_error_string(static_cast<int>(d->error));
}

void TStopSignals::watch(QObject* context, std::function<void(const QString& request)> onStop)
{
    auto* notifier = new QWinEventNotifier(stopEvent, context);
    QObject::connect(notifier, &QWinEventNotifier::activated, context, [notifier, onStop] {
        notifier->setEnabled(false);
        onStop(requestName(lastRequest));
    });
}
