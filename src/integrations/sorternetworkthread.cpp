/*
 * Runs a TNoeNetwork on a thread of its own and, once that thread has started, reaches it through
 * calls queued to the thread's event loop. The calls from listen and stop block until they have
 * run, while post returns at once.
 */
#include "integrations/sorternetworkthread.h"

#include "integrations/sorterdispatcher.h"

#include <QAbstractEventDispatcher>

#include <utility>

using namespace Qt::StringLiterals;

TNoeListener::TNoeListener(const TNOESorter& owner, TNoeTrafficLog& log, TNoeNetSettings settings,
                           std::function<void(TNoeRequest)> sink)
{
    FNetwork = new TNoeNetwork(owner, log, std::move(settings), std::move(sink), FCount);
    FThread.setObjectName(u"noe network"_s);
    if (QAbstractEventDispatcher* dispatcher = noeNetworkDispatcher())
        FThread.setEventDispatcher(dispatcher);
    FNetwork->moveToThread(&FThread);
    FThread.start();
}

// Listening is set up on the network thread, which never waits for the owner: this blocking call is safe.
bool TNoeListener::listen(QString& error)
{
    bool ok = false;
    quint16 port = 0;
    QMetaObject::invokeMethod(
        FNetwork, [&] { ok = FNetwork->listen(error, port); }, Qt::BlockingQueuedConnection);
    FPort = port;
    return ok;
}

void TNoeListener::post(quint64 connection, const QByteArray& reply)
{
    TNoeNetwork* network = FNetwork;
    QMetaObject::invokeMethod(
        network, [network, connection, reply] { network->deliver(connection, reply); }, Qt::QueuedConnection);
}

void TNoeListener::stop()
{
    if (!FNetwork)
        return;
    // FNetwork is cleared first, so a second stop, such as the destructor's, returns at once. The
    // object is deleted on its own thread, after its connections are closed and before the event
    // loop ends.
    TNoeNetwork* network = std::exchange(FNetwork, nullptr);
    QMetaObject::invokeMethod(
        network,
        [network] {
            network->closeAll();
            delete network;
        },
        Qt::BlockingQueuedConnection);
    FThread.quit();
    FThread.wait();
    FPort = 0;
}
