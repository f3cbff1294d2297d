#include "integrations/sorterserver.h"

#include "base/clock.h"
#include "base/datafolder.h"
#include "base/journal.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QWaitCondition>

#include <algorithm>
#include <cmath>
#include <deque>
#include <exception>
#include <map>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

constexpr int PassIntervalMs = 100;
// A client that keeps the line full is read in bounded slices, so one pass always ends.
constexpr int MaxReadsPerPass = 64;

const QString CancelledText = u"request cancelled, the server is stopping"_s;

// The wire is 7-bit ASCII both ways: every other byte, or character, becomes "?".
QString asciiText(const QByteArray& bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        *out++ = QChar(b < 0x80 ? char16_t(b) : u'?');
    }
    return text;
}

QByteArray asciiBytes(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        bytes.append(c.unicode() < 0x80 ? static_cast<char>(c.unicode()) : '?');
    }
    return bytes;
}

QString compactJson(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The first complete JSON value of the text; whatever follows it is ignored.
bool firstJsonObject(const QString& text, QJsonObject& object)
{
    const QByteArray bytes = text.toUtf8();
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::GarbageAtEnd)
        document = QJsonDocument::fromJson(bytes.left(error.offset), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    object = document.object();
    return true;
}

// A member read as text: numbers as their digits, so "id": 7 and "id": "7" mean the same device.
QString jsonText(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double d = value.toDouble();
        if (std::trunc(d) == d && std::fabs(d) < 9.0e15)
            return QString::number(static_cast<qint64>(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Bool:
        return value.toBool() ? u"true"_s : u"false"_s;
    case QJsonValue::Object:
        return compactJson(value.toObject());
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    default:
        return QString();
    }
}

// Only the low byte of "status" counts (276 reads as 20); anything that is not an integer reads as 0.
int lowByte(const QJsonValue& value)
{
    qint64 number = 0;
    if (value.isDouble()) {
        const double d = value.toDouble();
        if (std::trunc(d) != d || std::fabs(d) >= 9.0e15)
            return 0;
        number = static_cast<qint64>(d);
    } else if (value.isString()) {
        bool ok = false;
        number = value.toString().trimmed().toLongLong(&ok);
        if (!ok)
            return 0;
    }
    return static_cast<int>(number & 0xFF);
}

QJsonObject requestObject(const QString& data)
{
    QJsonObject object;
    firstJsonObject(data, object);
    return object;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Traffic log: one ASCII line per connect, disconnect, request and reply, appended from every connection.

class TNoeTrafficLog
{
public:
    explicit TNoeTrafficLog(const QString& fileName) : FFile(fileName)
    {
        QDir().mkpath(QFileInfo(fileName).absolutePath());
        if (!FFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            AddToLog(TLogLevel::Warning, u"TNOESorter.Create"_s,
                     u"traffic log not opened: "_s + fileName + u", "_s + FFile.errorString());
    }

    QString fileName() const { return FFile.fileName(); }

    void write(const QString& peer, const QString& event, const QByteArray& payload = QByteArray(),
               bool withPayload = false)
    {
        QByteArray line = asciiBytes(TClock::formatStamp(TClock::now()) + u' ' + peer + u' ' + event);
        if (withPayload) {
            line += ' ' + QByteArray::number(payload.size()) + ": ";
            // Line breaks and other control bytes are shown by number so that one event stays one line.
            for (const char byte : payload) {
                const auto b = static_cast<unsigned char>(byte);
                if (b < 32 || b >= 127)
                    line += '<' + QByteArray::number(b) + '>';
                else
                    line += byte;
            }
        }
        line += '\n';
        QMutexLocker lock(&FLock);
        if (FFile.isOpen())
            FFile.write(line);
    }

private:
    QMutex FLock;
    QFile FFile;
};

// ---------------------------------------------------------------------------------------------------------
// Hand-off of event calls to the owner's thread.
//
// A connection thread queues a job, posts its execution to the owner's event loop and waits. The owner
// runs jobs in the order they were posted. The hazard is the stop: the owner joins the connection threads
// when it stops or destroys the server, and a thread that waits for a job the owner will never run (the
// owner is busy joining) would hang the join. So the queue is cancellable: the stop marks every queued job
// cancelled and wakes its waiter, which then gives up the request (logged as a failed command) and ends.
// Cancelling rather than serving the queue during the stop is deliberate: the stop comes from sign-out or
// from re-creating the server, when the owner's state the events read is being taken apart.
//
// A job already running on the owner's thread is cancelled too. That happens only when the event itself
// stops or destroys the server (for example through a nested event loop): its waiter is released, and the
// job's results live in shared storage, so the running event may finish after the waiter and even the
// server are gone. The queue itself is shared for the same reason, and posted calls name the queue's own
// context object rather than the server, so no call is ever delivered to a server being destroyed.
class TNoeHandOff : public std::enable_shared_from_this<TNoeHandOff>
{
public:
    void run(std::function<void()> work)
    {
        auto job = std::make_shared<TJob>();
        job->work = std::move(work);
        QMutexLocker lock(&FLock);
        if (FStopping)
            throw ENOEServerError(CancelledText.toStdString());
        FJobs.push_back(job);
        FChanged.wakeAll();
        QMetaObject::invokeMethod(
            &FContext, [self = shared_from_this(), job] { self->serve(job); }, Qt::QueuedConnection);
        while (job->state == TState::Pending || job->state == TState::Running)
            FChanged.wait(&FLock);
        if (job->state == TState::Cancelled)
            throw ENOEServerError(CancelledText.toStdString());
        if (job->failed)
            throw std::runtime_error(job->error.toStdString());
    }

    // Returns how many calls were given up.
    int cancelAll()
    {
        QMutexLocker lock(&FLock);
        FStopping = true;
        const int count = static_cast<int>(FJobs.size());
        for (const auto& job : FJobs)
            job->state = TState::Cancelled;
        FJobs.clear();
        FChanged.wakeAll();
        return count;
    }

    bool stopping() const
    {
        QMutexLocker lock(&FLock);
        return FStopping;
    }

    int pending() const
    {
        QMutexLocker lock(&FLock);
        return pendingLocked();
    }

    bool waitForPending(int count, int msecs) const
    {
        const QDeadlineTimer deadline(msecs);
        QMutexLocker lock(&FLock);
        while (pendingLocked() < count) {
            if (!FChanged.wait(&FLock, deadline))
                return pendingLocked() >= count;
        }
        return true;
    }

private:
    enum class TState { Pending, Running, Done, Cancelled };
    struct TJob
    {
        std::function<void()> work;
        TState state = TState::Pending;
        bool failed = false;
        QString error;
    };

    int pendingLocked() const
    {
        return static_cast<int>(
            std::count_if(FJobs.begin(), FJobs.end(), [](const auto& job) { return job->state == TState::Pending; }));
    }

    void serve(const std::shared_ptr<TJob>& job)
    {
        {
            QMutexLocker lock(&FLock);
            if (job->state != TState::Pending)
                return;
            job->state = TState::Running;
            FChanged.wakeAll();
        }
        bool failed = false;
        QString error;
        try {
            job->work();
        } catch (const std::exception& e) {
            failed = true;
            error = QString::fromUtf8(e.what());
        } catch (...) {
            failed = true;
            error = u"unknown exception"_s;
        }
        QMutexLocker lock(&FLock);
        if (job->state == TState::Running) {
            job->state = TState::Done;
            job->failed = failed;
            job->error = error;
        }
        FJobs.erase(std::remove(FJobs.begin(), FJobs.end(), job), FJobs.end());
        FChanged.wakeAll();
    }

    // Lives on the owner's thread (the queue is made there) and as long as any posted call that names it.
    QObject FContext;
    mutable QMutex FLock;
    mutable QWaitCondition FChanged;
    std::deque<std::shared_ptr<TJob>> FJobs;
    bool FStopping = false;
};

// ---------------------------------------------------------------------------------------------------------
// One connection and its thread. The socket is made and used on this thread only, without an event loop:
// every pass polls it without blocking.
//
// Memory per client is bounded by MaxRequestBytes: the socket buffers at most that much, a pass collects at
// most that much, and a client that sends more in one go (or keeps sending) has its bytes dropped until it
// pauses for a full pass. Unsent replies are bounded by MaxUnsentBytes. So a client costs at most a few
// hundred KiB whatever it sends.

class TNoeClient : public QThread
{
public:
    TNoeClient(const TNOESorter& owner, qintptr descriptor) : FOwner(owner), FDescriptor(descriptor)
    {
        setObjectName(u"noe connection"_s);
    }

    void requestStop()
    {
        QMutexLocker lock(&FStopLock);
        FStop = true;
        FWake.wakeAll();
    }

    const QString& Host() const { return FHost; }
    const QString& Peer() const { return FPeer; }
    bool connected() const { return FSocket && FSocket->state() == QAbstractSocket::ConnectedState; }

    // Everything received since the last pass, or nothing while an oversized burst is being dropped.
    QByteArray takeReceived()
    {
        FSocket->flush();
        QByteArray data;
        qint64 droppedNow = 0;
        bool startedDropping = false;
        for (int read = 0; read < MaxReadsPerPass; ++read) {
            FSocket->waitForReadyRead(0);
            const QByteArray part = FSocket->readAll();
            if (part.isEmpty())
                break;
            if (!FDropping && data.size() + part.size() <= TNOESorter::MaxRequestBytes) {
                data += part;
                continue;
            }
            if (!FDropping) {
                FDropping = true;
                startedDropping = true;
                droppedNow += data.size();
                data.clear();
            }
            droppedNow += part.size();
        }
        if (FDropping) {
            FDropped += droppedNow;
            if (droppedNow == 0 && !startedDropping)
                endDropping();
        }
        return data;
    }

    // Ends an oversized burst: it is logged once, with its size, when it is over.
    void endDropping()
    {
        if (!FDropping)
            return;
        AddToLogFmt(TLogLevel::Warning, u"TZerezServer.hndOnExecute"_s,
                    u"request too large (over %d bytes) from %s, %d bytes ignored"_s,
                    {qint64(TNOESorter::MaxRequestBytes), FHost, FDropped});
        if (FOwner.FLogFile)
            FOwner.FLogFile->write(FPeer, u"Ignored "_s + QString::number(FDropped) + u" bytes (request too large)"_s);
        FDropping = false;
        FDropped = 0;
    }

    // False when the reply is lost: the client is gone or has left too many replies unread.
    bool send(const QByteArray& bytes)
    {
        if (!connected())
            return false;
        if (FSocket->bytesToWrite() > TNOESorter::MaxUnsentBytes) {
            AddToLogFmt(TLogLevel::Warning, u"TZerezServer.hndOnExecute"_s,
                        u"client %s does not read its replies, reply dropped"_s, {FHost});
            return false;
        }
        FSocket->write(bytes);
        FSocket->flush();
        return true;
    }

protected:
    void run() override
    {
        QTcpSocket socket;
        if (!socket.setSocketDescriptor(FDescriptor)) {
            AddToLog(TLogLevel::Error, u"TZerezServer.hndOnConnect"_s,
                     u"connection not taken: "_s + socket.errorString());
#ifdef Q_OS_WIN
            ::closesocket(static_cast<SOCKET>(FDescriptor));
#else
            ::close(static_cast<int>(FDescriptor));
#endif
            return;
        }
        socket.setReadBufferSize(TNOESorter::MaxRequestBytes);
        FSocket = &socket;
        FHost = socket.peerAddress().toString();
        FPeer = FHost + u':' + QString::number(socket.peerPort());

        FOwner.hndOnConnect(*this);
        while (waitPass() && FOwner.hndOnExecute(*this)) {
        }
        endDropping();
        FOwner.hndOnDisconnect(*this);

        socket.disconnectFromHost();
        if (socket.state() != QAbstractSocket::UnconnectedState)
            socket.abort();
        FSocket = nullptr;
    }

private:
    // The fixed wait between passes; a stop cuts it short. False when the connection is to end.
    bool waitPass()
    {
        const QDeadlineTimer deadline(PassIntervalMs);
        QMutexLocker lock(&FStopLock);
        while (!FStop && !deadline.hasExpired())
            FWake.wait(&FStopLock, deadline);
        return !FStop;
    }

    const TNOESorter& FOwner;
    const qintptr FDescriptor;
    QTcpSocket* FSocket = nullptr;
    QString FHost;
    QString FPeer;
    bool FDropping = false;
    qint64 FDropped = 0;

    QMutex FStopLock;
    QWaitCondition FWake;
    bool FStop = false;
};

// ---------------------------------------------------------------------------------------------------------
// The connection threads. A thread that ends by itself (the client left) is reaped on the owner's thread;
// a stop ends and joins all of them.

class TNoeIOHandler
{
public:
    ~TNoeIOHandler() { stopAll(); }

    void add(const TNOESorter& owner, qintptr descriptor)
    {
        const quint64 id = ++FLastId;
        auto* client = new TNoeClient(owner, descriptor);
        FClients.emplace(id, client);
        // By id, not by pointer: a reaped client's address may already belong to a newer one.
        QObject::connect(
            client, &QThread::finished, &FContext, [this, id] { reap(id); }, Qt::QueuedConnection);
        client->start();
    }

    void stopAll()
    {
        for (auto& [id, client] : FClients)
            client->requestStop();
        for (auto& [id, client] : FClients) {
            client->wait();
            delete client;
        }
        FClients.clear();
    }

    int count() const
    {
        return static_cast<int>(std::count_if(FClients.begin(), FClients.end(),
                                              [](const auto& entry) { return !entry.second->isFinished(); }));
    }

private:
    void reap(quint64 id)
    {
        const auto entry = FClients.find(id);
        if (entry == FClients.end())
            return;
        entry->second->wait();
        delete entry->second;
        FClients.erase(entry);
    }

    QObject FContext;
    std::map<quint64, TNoeClient*> FClients;
    quint64 FLastId = 0;
};

// ---------------------------------------------------------------------------------------------------------
// Accepting runs on the owner's event loop; each accepted descriptor is handed to a new connection thread.

class TNoeListener : public QTcpServer
{
public:
    explicit TNoeListener(TNOESorter& owner) : FOwner(owner) {}

protected:
    void incomingConnection(qintptr socketDescriptor) override { FOwner.acceptConnection(socketDescriptor); }

private:
    TNOESorter& FOwner;
};

// ---------------------------------------------------------------------------------------------------------

TNOESorter::TNOESorter(quint16 APort, QObject* parent)
    : QObject(parent), FServer(std::make_unique<TNoeListener>(*this)), FIOHandler(std::make_unique<TNoeIOHandler>()),
      FCmdList(std::make_unique<TCommandExec>()), FPort(APort), FHandOff(std::make_shared<TNoeHandOff>())
{
    // The day in the name is fixed now: a server running past midnight keeps its first file.
    const QString day = TClock::now().toString(u"yyyy-MM-dd"_s);
    FLogFile =
        std::make_unique<TNoeTrafficLog>(QDir(TDataFolder::logFolder()).filePath(u"zerezTcp_"_s + day + u".log"_s));
    registerCmdHnd();
}

TNOESorter::~TNOESorter()
{
    StopServer();
    FIOHandler.reset();
    FLogFile.reset();
    FServer.reset();
    FCmdList.reset();
}

bool TNOESorter::StartServer()
{
    if (FServer->isListening())
        return true;
    if (FHandOff->stopping())
        FHandOff = std::make_shared<TNoeHandOff>();
    if (!FServer->listen(QHostAddress::AnyIPv4, FPort)) {
        const QString message = u"cannot listen on port "_s + QString::number(FPort) + u": "_s + FServer->errorString();
        throw ENOEServerError(message.toStdString());
    }
    return FServer->isListening();
}

void TNOESorter::StopServer()
{
    if (FServer && FServer->isListening())
        FServer->close();
    if (FHandOff) {
        const int cancelled = FHandOff->cancelAll();
        if (cancelled > 0)
            AddToLogFmt(TLogLevel::Warning, u"TZerezServer.StopServer"_s,
                        u"server stopping, %d waiting requests cancelled"_s, {cancelled});
    }
    if (FIOHandler)
        FIOHandler->stopAll();
}

bool TNOESorter::Listening() const
{
    return FServer->isListening();
}

quint16 TNOESorter::ListeningPort() const
{
    return FServer->isListening() ? FServer->serverPort() : quint16(0);
}

int TNOESorter::ConnectionCount() const
{
    return FIOHandler->count();
}

QString TNOESorter::TrafficLogFileName() const
{
    return FLogFile->fileName();
}

int TNOESorter::PendingCalls() const
{
    return FHandOff->pending();
}

bool TNOESorter::waitForPendingCalls(int count, int msecs) const
{
    return FHandOff->waitForPending(count, msecs);
}

TOnExternalLog TNOESorter::OnExternalLog() const
{
    QMutexLocker lock(&FPropsLock);
    return FOnExternalLog;
}

void TNOESorter::setOnExternalLog(TOnExternalLog handler)
{
    QMutexLocker lock(&FPropsLock);
    FOnExternalLog = std::move(handler);
}

QString TNOESorter::AppName() const
{
    QMutexLocker lock(&FPropsLock);
    return FAppName;
}

void TNOESorter::setAppName(const QString& value)
{
    QMutexLocker lock(&FPropsLock);
    FAppName = value;
}

QString TNOESorter::AppVer() const
{
    QMutexLocker lock(&FPropsLock);
    return FAppVer;
}

void TNOESorter::setAppVer(const QString& value)
{
    QMutexLocker lock(&FPropsLock);
    FAppVer = value;
}

TOnGetDevices TNOESorter::OnGetDevices() const
{
    QMutexLocker lock(&FPropsLock);
    return FOnGetDevices;
}

void TNOESorter::setOnGetDevices(TOnGetDevices handler)
{
    QMutexLocker lock(&FPropsLock);
    FOnGetDevices = std::move(handler);
}

TOnGetStatus TNOESorter::OnGetStatus() const
{
    QMutexLocker lock(&FPropsLock);
    return FOnGetStatus;
}

void TNOESorter::setOnGetStatus(TOnGetStatus handler)
{
    QMutexLocker lock(&FPropsLock);
    FOnGetStatus = std::move(handler);
}

TOnGetResult TNOESorter::OnGetResults() const
{
    QMutexLocker lock(&FPropsLock);
    return FOnGetResults;
}

void TNOESorter::setOnGetResults(TOnGetResult handler)
{
    QMutexLocker lock(&FPropsLock);
    FOnGetResults = std::move(handler);
}

TOnClearResult TNOESorter::OnClearResult() const
{
    QMutexLocker lock(&FPropsLock);
    return FOnClearResult;
}

void TNOESorter::setOnClearResult(TOnClearResult handler)
{
    QMutexLocker lock(&FPropsLock);
    FOnClearResult = std::move(handler);
}

QString TNOESorter::MakeStatusReply(const QString& id, int status)
{
    return compactJson(QJsonObject{{u"id"_s, id}, {u"status"_s, status}});
}

void TNOESorter::registerCmdHnd()
{
    const auto bind = [this](QString (TNOESorter::*method)(const QString&) const) {
        return [this, method](const QString& data) { return (this->*method)(data); };
    };
    FCmdList->RegisterCommand(u"get"_s, bind(&TNOESorter::hndCmdGet));
    FCmdList->RegisterCommand(u"getdevices"_s, bind(&TNOESorter::hndCmdGetDevices));
    FCmdList->RegisterCommand(u"getstatus"_s, bind(&TNOESorter::hndCmdGetStatus));
    FCmdList->RegisterCommand(u"clear"_s, bind(&TNOESorter::hndCmdClear));
    FCmdList->RegisterCommand(u"getresult"_s, bind(&TNOESorter::hndCmdGetResult));
    FCmdList->RegisterCommand(u"status"_s, bind(&TNOESorter::hndCmdTechnicalStatus));
    FCmdList->RegisterCommand(u"disconnected"_s, bind(&TNOESorter::hndCmdDisconnected));
}

QString TNOESorter::retrieveData(const QString& AText) const
{
    const QString where = u"TZerezServer.retrieveData"_s;
    try {
        QJsonObject request;
        if (!firstJsonObject(AText, request)) {
            AddToLogFmt(TLogLevel::Warning, where, u"incorrect json object: %s"_s, {AText});
            return QString();
        }
        const QString cmd = jsonText(request.value(u"cmd"_s));
        const QString data = compactJson(request);
        QString res;
        if (!cmd.isEmpty() && FCmdList->Execute(cmd, data, res)) {
            AddToLogFmt(TLogLevel::Debug, where, u"exec successfully: %s"_s, {cmd});
            return res;
        }
        // A sorter that only reports its technical status sends no "cmd" at all.
        if (lowByte(request.value(u"status"_s)) != 0) {
            FCmdList->Execute(u"status"_s, data, res);
            return res;
        }
        return QString();
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, where, QString::fromUtf8(e.what()));
    } catch (...) {
        AddToLog(TLogLevel::Error, where, u"unknown exception"_s);
    }
    return QString();
}

void TNOESorter::callOnOwner(const std::function<void()>& work) const
{
    if (QThread::currentThread() == thread()) {
        work();
        return;
    }
    FHandOff->run(work);
}

QString TNOESorter::hndCmdGet(const QString& /*data*/) const
{
    return compactJson(QJsonObject{{u"pro"_s, AppName()}, {u"ver"_s, AppVer()}});
}

QString TNOESorter::hndCmdGetDevices(const QString& /*data*/) const
{
    const TOnGetDevices handler = OnGetDevices();
    if (!handler)
        return QString();
    // Shared with the call on the owner's thread, which may outlive this request when the server stops.
    const auto slot = std::make_shared<std::unique_ptr<TNoeDeviceList>>();
    callOnOwner([handler, slot] { handler(*slot); });
    const std::unique_ptr<TNoeDeviceList> devices = std::move(*slot);
    if (!devices)
        return QString();
    QJsonArray list;
    for (auto entry = devices->cbegin(); entry != devices->cend(); ++entry)
        list.append(QJsonObject{{u"id"_s, entry.key()}, {u"name"_s, entry.value()}});
    return compactJson(QJsonObject{{u"devices"_s, list}});
}

QString TNOESorter::hndCmdGetStatus(const QString& data) const
{
    const QString id = jsonText(requestObject(data).value(u"id"_s));
    const TOnGetStatus handler = OnGetStatus();
    if (!handler)
        return QString();
    struct TAnswer
    {
        quint8 status = 0;
        QString statusMsg;
    };
    const auto answer = std::make_shared<TAnswer>();
    callOnOwner([handler, id, answer] { handler(id, answer->status, answer->statusMsg); });
    return compactJson(QJsonObject{{u"device_id"_s, id}, {u"status"_s, int(answer->status)}});
}

QString TNOESorter::hndCmdClear(const QString& data) const
{
    if (const TOnClearResult handler = OnClearResult())
        callOnOwner(handler);
    return hndCmdGetStatus(data);
}

QString TNOESorter::hndCmdGetResult(const QString& data) const
{
    const TOnGetResult handler = OnGetResults();
    if (!handler)
        return QString();
    const QString id = jsonText(requestObject(data).value(u"id"_s));
    struct TAnswer
    {
        QString jsonReports;
        quint8 count = 0;
    };
    const auto answer = std::make_shared<TAnswer>();
    callOnOwner([handler, id, answer] { handler(id, answer->jsonReports, answer->count); });
    if (answer->count == 0)
        return MakeStatusReply(id, 12);
    return answer->jsonReports;
}

QString TNOESorter::hndCmdTechnicalStatus(const QString& data) const
{
    try {
        const QJsonObject request = requestObject(data);
        if (lowByte(request.value(u"status"_s)) != 20)
            return QString();
        return MakeStatusReply(jsonText(request.value(u"id"_s)), 15);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, u"TNOESorter.hndCmdTechnicalStatus"_s, QString::fromUtf8(e.what()));
    }
    return QString();
}

QString TNOESorter::hndCmdDisconnected(const QString& /*data*/) const
{
    return QString();
}

void TNOESorter::DoExternalLog(const QString& text) const
{
    if (const TOnExternalLog sink = OnExternalLog())
        sink(text);
}

void TNOESorter::acceptConnection(qintptr socketDescriptor)
{
    FIOHandler->add(*this, socketDescriptor);
}

void TNOESorter::hndOnConnect(TNoeClient& client) const
{
    AddToLogFmt(TLogLevel::Information, u"TZerezServer.hndOnConnect"_s, u"new tcp client: %s"_s, {client.Host()});
    FLogFile->write(client.Peer(), u"Connected"_s);
}

bool TNOESorter::hndOnExecute(TNoeClient& client) const
{
    DoExternalLog(u"on execute: "_s + client.Host());
    const QByteArray bytes = client.takeReceived();
    if (bytes.isEmpty())
        return client.connected();
    const QString text = asciiText(bytes);
    FLogFile->write(client.Peer(), u"Recv"_s, bytes, true);
    DoExternalLog(u"data: "_s + text);
    const QString reply = retrieveData(text);
    if (!reply.isEmpty()) {
        const QByteArray out = asciiBytes(reply);
        if (client.send(out))
            FLogFile->write(client.Peer(), u"Sent"_s, out, true);
    }
    return client.connected();
}

void TNOESorter::hndOnDisconnect(TNoeClient& client) const
{
    AddToLogFmt(TLogLevel::Information, u"TZerezServer.hndOnDisconnect"_s, u"disconnected: %s"_s, {client.Host()});
    FLogFile->write(client.Peer(), u"Disconnected"_s);
}
