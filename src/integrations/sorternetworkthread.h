#pragma once

#include "integrations/sorterconnections.h"

#include <QThread>

#include <atomic>

// The owner's handle on the network thread, which runs the listening socket and every connection.
class TNoeListener
{
public:
    TNoeListener(const TNOESorter& owner, TNoeTrafficLog& log, TNoeNetSettings settings,
                 std::function<void(TNoeRequest)> sink);
    ~TNoeListener() { stop(); }

    TNoeListener(const TNoeListener&) = delete;
    TNoeListener& operator=(const TNoeListener&) = delete;

    bool listen(QString& error);
    // Callable from any thread.
    void post(quint64 connection, const QByteArray& reply);
    // Closes every connection and ends the thread.
    void stop();

    quint16 port() const { return FPort; }
    int count() const { return FCount; }

private:
    QThread FThread;
    TNoeNetwork* FNetwork = nullptr;
    std::atomic<int> FCount{0};
    quint16 FPort = 0;
};
