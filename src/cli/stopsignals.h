#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// The operator's stop request (Ctrl+C, SIGTERM; on Windows also closing the console or logging off) turned
// into a call on the main thread's event loop: the handler the system calls may do next to nothing, and the
// shutdown must run on the main thread between two counts. Install it before anything else, so that a stop
// requested during start-up is kept until the loop can act on it.
class TStopSignals
{
public:
    TStopSignals();
    ~TStopSignals();
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

    bool isValid() const;
    // Why isValid() is false.
    QString errorString() const;
    // Calls onStop(name of the request) on context's thread once a stop has been requested.
    void watch(QObject* context, std::function<void(const QString& request)> onStop);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
