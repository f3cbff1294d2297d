#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <deque>
#include <functional>
#include <thread>
#include <vector>

class TNOESorter;

struct TNoeRequest
{
    quint64 connection = 0;
    QString text;
    // The client's address, as the journal names it.
    QString client;
};

// The request threads: a fixed few take requests in arrival order and answer them; a reply goes back to the
// network thread from here, or from the owner's thread for a command whose event runs there.
class TNoeIOHandler
{
public:
    using TDeliver = std::function<void(quint64 connection, const QByteArray& reply)>;

    explicit TNoeIOHandler(const TNOESorter& owner) : FOwner(owner) {}
    ~TNoeIOHandler() { stop(); }

    TNoeIOHandler(const TNoeIOHandler&) = delete;
    TNoeIOHandler& operator=(const TNoeIOHandler&) = delete;

    // Set before start.
    void setDeliver(TDeliver deliver) { FDeliver = std::move(deliver); }
    void start(int count);
    void push(TNoeRequest request);
    // Requests not yet taken are dropped: their connections are about to close.
    void stop();

private:
    void work();

    const TNOESorter& FOwner;
    TDeliver FDeliver;
    std::vector<std::thread> FThreads;
    QMutex FLock;
    QWaitCondition FWake;
    std::deque<TNoeRequest> FQueue;
    bool FStop = false;
};
