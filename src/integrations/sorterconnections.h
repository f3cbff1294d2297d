#pragma once

#include "integrations/sorterrequestscanner.h"
#include "integrations/sorterrequestthreads.h"
#include "integrations/sorterserver.h"

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <atomic>
#include <functional>
#include <map>
#include <memory>

class QTcpServer;
class QTcpSocket;
class QTimer;
class TNoeAllowList;
class TNoeTrafficLog;

// What the network side is started with; fixed while it listens.
struct TNoeNetSettings
{
    QHostAddress bind;
    quint16 port = 0;
    int maxClients = TNOESorter::DefaultMaxClients;
    int maxPerAddress = TNOESorter::DefaultMaxClients;
    int idleTimeoutMs = TNOESorter::DefaultIdleTimeoutSeconds * 1000;
    std::shared_ptr<const TNoeAllowList> allow;
};

// The network side: lives on the network thread and owns the listening socket and every connection.
// Nothing here ever waits for another thread, so the owner may always stop it with a blocking call.
class TNoeNetwork : public QObject
{
public:
    // Complete requests go to sink; count follows the number of connections being served.
    TNoeNetwork(const TNOESorter& owner, TNoeTrafficLog& log, TNoeNetSettings settings,
                std::function<void(TNoeRequest)> sink, std::atomic<int>& count);

    bool listen(QString& error, quint16& port);
    void closeAll();
    // A reply from a request thread; the connection may be gone by now.
    void deliver(quint64 id, const QByteArray& reply);

private:
    struct TConnection
    {
        quint64 id = 0;
        QTcpSocket* socket = nullptr;
        QString host;
        QString peer;
        QByteArray pending;
        TJsonScan scan;
        QTimer* quiet = nullptr;
        // Runs from the connect and from each whole request; when it runs out the connection is closed.
        QTimer* idle = nullptr;
        bool journalled = false;
        bool inFlight = false;
        bool closing = false;
        bool dropping = false;
        qint64 dropped = 0;
    };

    // Bytes that stop short of a whole request are taken after this long without more; a burst over the
    // limit is dropped until the client has been quiet this long.
    static constexpr int QuietMs = 100;
    static constexpr qint64 RefusalLogSeconds = 60 * 60;

    TConnection* find(quint64 id);
    void accept();
    void refuse(QTcpSocket* socket, const QString& key, const QString& format, const QVariantList& args);
    void restartQuiet(TConnection& connection);
    void quietPassed(TConnection& connection);
    void pump(TConnection& connection);
    // whole: the request is a complete JSON value (it keeps the connection from being closed as idle).
    void take(TConnection& connection, bool whole);
    void idlePassed(TConnection& connection);
    // Journals a problem of an address once an hour.
    bool firstThisHour(const QString& key);
    // The connection's last trace: the disconnect told, its slot given back.
    void forget(TConnection& connection);
    void endDropping(TConnection& connection);
    bool send(TConnection& connection, const QByteArray& bytes);
    void startClosing(TConnection& connection);
    void finishClosing(TConnection& connection);

    const TNOESorter& FOwner;
    TNoeTrafficLog& FLog;
    const TNoeNetSettings FSettings;
    const std::function<void(TNoeRequest)> FSink;
    std::atomic<int>& FCount;
    QTcpServer* FTcp;
    std::map<quint64, std::unique_ptr<TConnection>> FConnections;
    std::map<QString, QDateTime> FRefusals;
    // Connections per client address.
    std::map<QString, int> FPerAddress;
    quint64 FLastId = 0;
};
