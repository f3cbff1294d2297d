#pragma once

#include "integrations/sortercommand.h"

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

// Raised by StartServer when the port cannot be listened on, and inside a request whose call to the
// owner's thread was cancelled because the server is stopping.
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
class TNoeClient;

// The JSON-over-TCP server the sorter-control client asks for the attached device, its readiness and the
// last counting result. Every accepted connection is served by its own thread, which polls the socket
// every 100 ms and answers whatever arrived since the last pass.
//
// The four events are carried out on the thread that created the server (the main thread, whose event
// loop must run) while the connection thread waits for their answer. OnExternalLog, in contrast, is
// called on the connection threads themselves.
//
// Create, start, stop and destroy the server on its own thread. Set the events and the texts before
// StartServer.
class TNOESorter : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 DefaultPort = 32332;
    // At most this much is taken as one request; a larger burst is dropped (see hndOnExecute).
    static constexpr qsizetype MaxRequestBytes = 64 * 1024;
    // Replies a client leaves unread beyond this are dropped instead of queued.
    static constexpr qsizetype MaxUnsentBytes = 64 * 1024;

    explicit TNOESorter(quint16 APort, QObject* parent = nullptr);
    ~TNOESorter() override;

    TNOESorter(const TNOESorter&) = delete;
    TNOESorter& operator=(const TNOESorter&) = delete;

    // True when listening; a failure to listen (port in use, ...) raises ENOEServerError.
    bool StartServer();
    // Stops listening and closes every connection; a request waiting for the owner's thread is
    // cancelled. Returns when every connection thread has ended.
    void StopServer();

    bool Listening() const;
    // The configured port; the port actually listened on (the system's pick when created with port 0).
    quint16 Port() const { return FPort; }
    quint16 ListeningPort() const;
    int ConnectionCount() const;
    QString TrafficLogFileName() const;

    // Requests whose event call is queued for the owner's thread and not yet started there.
    int PendingCalls() const;
    // Blocks the calling (owner's) thread, without serving anything, until at least count calls are
    // pending or msecs have passed. Lets a caller stop the server while calls are known to be waiting.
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

    // The reply for one request text ("" = nothing is sent). Called by the connection threads; callable
    // on the owner's thread too, where the events then run directly.
    QString retrieveData(const QString& AText) const;

    // {"id": id, "status": status}
    static QString MakeStatusReply(const QString& id, int status);

private:
    friend class TNoeClient;
    friend class TNoeListener;

    void registerCmdHnd();
    QString hndCmdGet(const QString& data) const;
    QString hndCmdGetDevices(const QString& data) const;
    QString hndCmdGetStatus(const QString& data) const;
    QString hndCmdClear(const QString& data) const;
    QString hndCmdGetResult(const QString& data) const;
    QString hndCmdTechnicalStatus(const QString& data) const;
    QString hndCmdDisconnected(const QString& data) const;

    // Connection callbacks, on the connection's thread. hndOnExecute is one polling pass; false ends the
    // connection.
    void hndOnConnect(TNoeClient& client) const;
    bool hndOnExecute(TNoeClient& client) const;
    void hndOnDisconnect(TNoeClient& client) const;
    void DoExternalLog(const QString& text) const;

    // Runs work on the owner's thread and waits for it; see uzerezserver.cpp.
    void callOnOwner(const std::function<void()>& work) const;
    void acceptConnection(qintptr socketDescriptor);

    std::unique_ptr<TNoeListener> FServer;
    std::unique_ptr<TNoeIOHandler> FIOHandler;
    std::unique_ptr<TNoeTrafficLog> FLogFile;
    TOnExternalLog FOnExternalLog;
    std::unique_ptr<TCommandExec> FCmdList;
    QString FAppName;
    QString FAppVer;
    TOnGetDevices FOnGetDevices;
    TOnGetStatus FOnGetStatus;
    TOnGetResult FOnGetResults;
    TOnClearResult FOnClearResult;

    quint16 FPort = DefaultPort;
    // One queue per listening period: calls queued before a stop can never reach a later start.
    std::shared_ptr<TNoeHandOff> FHandOff;
    // Guards the properties above, which connection threads read while the owner may set them.
    mutable QMutex FPropsLock;
};
