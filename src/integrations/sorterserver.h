#pragma once

#include "base/logthrottle.h"
#include "integrations/sortercommand.h"

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

// Raised by StartServer when the port cannot be listened on, by the listening settings when one does not
// parse, and inside a request whose call to the owner's thread was cancelled because the server is stopping.
class ENOEServerError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Device id -> device name. The handler creates it (or leaves the slot empty); the server releases it.
using TNoeDeviceList = QMap<QString, QString>;

using TOnExternalLog = std::function<void(const QString& text)>;
using TOnGetDevices = std::function<void(std::unique_ptr<TNoeDeviceList>& data)>;
using TOnGetStatus = std::function<void(const QString& idDevice, quint8& status, QString& statusMsg)>;
using TOnGetResult = std::function<void(const QString& idDevice, QString& jsonReports, quint8& count)>;
using TOnClearResult = std::function<void()>;

class TNoeListener;
class TNoeIOHandler;
class TNoeTrafficLog;
class TNoeHandOff;
class TNoeAllowList;
class TNoeNetwork;

// The JSON-over-TCP server the sorter-control client asks for the attached device, its readiness and the
// last counting result.
//
// All sockets live on one network thread and are served as their bytes arrive; requests are answered by a
// small fixed pool of request threads, so a slow call never holds up the sockets. A request whose command
// needs one of the events goes on to the owner's thread, where the event runs and the reply is made and
// sent, so the request threads never wait for the owner and the owner serves every request queued for it
// in one turn of its loop. A request is complete
// as soon as a whole JSON value has arrived (or what came cannot be one); bytes that stop halfway are
// taken as they are after a short quiet spell. One request per connection is answered at a time, in order.
//
// The four events are carried out on the thread that created the server (the main thread, whose event
// loop must run); retrieveData called on another thread waits for them. OnExternalLog, in contrast, is
// called on the network thread.
//
// Create, start, stop and destroy the server on its own thread. Set the events, the texts and the
// listening settings before StartServer.
class TNOESorter : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 DefaultPort = 32332;
    static constexpr int DefaultMaxClients = 64;
    // A connection that has not brought a whole request for this long is closed, be it silent or dribbling
    // bytes that never make one: no client can hold a slot by doing nothing.
    static constexpr int DefaultIdleTimeoutSeconds = 60;
    static constexpr qint64 DefaultTrafficLogCap = 50LL * 1024 * 1024;
    // At most this much is taken as one request; a larger burst is dropped until the client pauses.
    static constexpr qsizetype MaxRequestBytes = 64 * 1024;
    // Replies a client leaves unread beyond this are dropped instead of queued.
    static constexpr qsizetype MaxUnsentBytes = 64 * 1024;
    // Threads that answer requests; the sockets have a thread of their own.
    static constexpr int RequestThreads = 2;

    explicit TNOESorter(quint16 APort, QObject* parent = nullptr);
    ~TNOESorter() override;

    TNOESorter(const TNOESorter&) = delete;
    TNOESorter& operator=(const TNOESorter&) = delete;

    // True when listening; a failure to listen (port in use, ...) raises ENOEServerError.
    bool StartServer();
    // Stops listening and closes every connection; a request waiting for the owner's thread is
    // cancelled. Returns when the server's threads have ended.
    void StopServer();

    bool Listening() const;
    // The configured port; the port actually listened on (the system's pick when created with port 0).
    quint16 Port() const { return FPort; }
    quint16 ListeningPort() const;
    int ConnectionCount() const;
    QString TrafficLogFileName() const;

    // Address to listen on; empty means every IPv4 interface, "::" every interface, IPv4 and IPv6. Raises
    // ENOEServerError when it is not an IP address.
    void setBindAddress(const QString& address);
    QString BindAddress() const { return FBindAddress; }
    // Comma-separated addresses and CIDR ranges whose clients are served; empty serves everyone. Raises
    // ENOEServerError naming the first entry that does not parse.
    void setAllowList(const QString& list);
    // Connections served at once; one more is refused. Values below 1 mean the default.
    void setMaxClients(int count);
    int MaxClients() const { return FMaxClients; }
    // Connections one client address may hold at once; one more from it is refused, so that one address
    // cannot take every slot. Values below 1 mean a quarter of the cap (at least 4, or the cap when it is smaller).
    void setMaxClientsPerAddress(int count);
    int MaxClientsPerAddress() const;
    // The [integration] noeidle setting: seconds a connection may go without a whole request; empty means
    // DefaultIdleTimeoutSeconds. Raises ENOEServerError when it is not a whole number from 1 to 86400.
    void setIdleTimeout(const QString& seconds);
    // The same in milliseconds, for tests and benchmarks.
    void setIdleTimeoutMs(int ms);
    int IdleTimeoutMs() const { return FIdleTimeoutMs; }
    // Why the listening settings (noebind, noeallow, noeidle) cannot be used as written; empty when they can.
    static QString ListeningSettingsProblem(const QString& bind, const QString& allow, const QString& idle);
    // Bytes the traffic log may grow by within a day before it pauses for a day.
    void setTrafficLogCap(qint64 bytes);

    // Blocks the calling (owner's) thread, without serving anything, until at least count event calls are
    // queued for it and not yet started, or msecs have passed. Lets a caller stop the server while calls
    // are known to be waiting.
    bool waitForPendingCalls(int count, int msecs) const;

    TOnExternalLog OnExternalLog() const;
    void setOnExternalLog(TOnExternalLog handler);
    QString AppName() const;
    void setAppName(const QString& value);
    QString AppVer() const;
    void setAppVer(const QString& value);
    TOnGetDevices OnGetDevices() const;
    void setOnGetDevices(TOnGetDevices handler);
    TOnGetStatus OnGetStatus() const;
    void setOnGetStatus(TOnGetStatus handler);
    TOnGetResult OnGetResults() const;
    void setOnGetResults(TOnGetResult handler);
    TOnClearResult OnClearResult() const;
    void setOnClearResult(TOnClearResult handler);

    // The reply for one request text ("" = nothing is sent). Called by the request threads; callable on
    // the owner's thread too, where the events then run directly.
    // client is the address the request came from, for the journal.
    QString retrieveData(const QString& AText, const QString& client = QString()) const;
    using TReplySink = std::function<void(const QString& reply)>;
    // The same reply for the request threads, handed to deliver: at once, or, for a command whose event runs
    // on the owner's thread, from there right after the event, while the request thread goes on to the next
    // request. deliver is not called when the request is cancelled because the server stops.
    void answer(const QString& AText, const QString& client, const TReplySink& deliver) const;

    // {"id": id, "status": status}
    static QString MakeStatusReply(const QString& id, int status);

private:
    friend class TNoeNetwork;

    void registerCmdHnd();
    static void logUnparseableLeftOut(const QString& client, qint64 leftOut);
    QString hndCmdGet(const QString& data) const;
    QString hndCmdGetDevices(const QString& data) const;
    QString hndCmdGetStatus(const QString& data) const;
    QString hndCmdClear(const QString& data) const;
    QString hndCmdGetResult(const QString& data) const;
    QString hndCmdTechnicalStatus(const QString& data) const;
    static QString technicalStatusReply(const QString& data);

    // A command whose event runs on the owner's thread, prepared where the request is read: the event call
    // and what the reply is made of once it has run (an empty event when no handler is set). Neither refers
    // to the server, so either may run after it has gone.
    struct TOwnerCall
    {
        std::function<void()> event;
        std::function<QString()> reply;
    };
    using TPrepare = TOwnerCall (TNOESorter::*)(const QString& data) const;
    TOwnerCall prepareGetDevices(const QString& data) const;
    TOwnerCall prepareGetStatus(const QString& data) const;
    TOwnerCall prepareClear(const QString& data) const;
    TOwnerCall prepareGetResult(const QString& data) const;
    // The command's preparation when its event runs on the owner's thread, otherwise null.
    static TPrepare ownerCommand(const QString& cmd);
    QString runOwnerCall(const TOwnerCall& call) const;
    QString hndCmdDisconnected(const QString& data) const;

    // Connection events, on the network thread.
    // hndOnConnect says whether its line was journalled; its disconnect is journalled alike.
    bool hndOnConnect(const QString& host, const QString& peer) const;
    void hndOnDisconnect(const QString& host, const QString& peer, bool journalled) const;
    static void logConnectionsLeftOut(const QString& client, qint64 leftOut);
    void DoExternalLog(const QString& text) const;
    // Whether OnExternalLog is set, read without the lock: the network thread asks at every read and
    // builds the text only when someone takes it.
    bool HasExternalLog() const { return FHasExternalLog; }

    // Runs work on the owner's thread and waits for it; see sorterhandoff.h.
    void callOnOwner(const std::function<void()>& work) const;

    // The network thread with the listening socket and every connection; exists while listening.
    std::unique_ptr<TNoeListener> FServer;
    // The request threads; exist while listening.
    std::unique_ptr<TNoeIOHandler> FIOHandler;
    std::unique_ptr<TNoeTrafficLog> FLogFile;
    TOnExternalLog FOnExternalLog;
    std::atomic<bool> FHasExternalLog{false};
    std::unique_ptr<TCommandExec> FCmdList;
    QString FAppName;
    QString FAppVer;
    TOnGetDevices FOnGetDevices;
    TOnGetStatus FOnGetStatus;
    TOnGetResult FOnGetResults;
    TOnClearResult FOnClearResult;

    quint16 FPort = DefaultPort;
    QString FBindAddress;
    std::shared_ptr<const TNoeAllowList> FAllowList;
    int FMaxClients = DefaultMaxClients;
    int FMaxPerAddress = 0;
    int FIdleTimeoutMs = DefaultIdleTimeoutSeconds * 1000;
    // One queue per listening period: calls queued before a stop can never reach a later start.
    std::shared_ptr<TNoeHandOff> FHandOff;
    // Guards the properties above, which request threads read while the owner may set them.
    mutable QMutex FPropsLock;
    // Requests that are no JSON are journalled the first few times per client, then counted once a minute.
    mutable TLogThrottle FUnparseable;
    // Connects and disconnects are journalled the same way: a flood of connections cannot fill the journal.
    mutable TLogThrottle FConnectionLines;
};
