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
#include <QTimer>
#include <QWaitCondition>

#include <algorithm>
#include <cmath>
#include <deque>
#include <exception>
#include <map>
#include <thread>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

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
// Traffic log: one ASCII line per connect, disconnect, request and reply. It may grow by at most a cap
// within a day; past it one line says so and nothing more is written for a day, so a chatty or hostile
// client cannot fill the disk.

class TNoeTrafficLog
{
public:
    explicit TNoeTrafficLog(const QString& fileName) : FFile(fileName)
    {
        MakeFolder(QFileInfo(fileName).absolutePath());
        if (!FFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            AddToLog(TLogLevel::Warning, u"TNOESorter.Create"_s,
                     u"traffic log not opened: "_s + fileName + u", "_s + FFile.errorString());
        // What the day's file already holds (an earlier server of the same day) counts against the cap.
        FWindowBytes = FFile.isOpen() ? FFile.size() : 0;
        FWindowStart = TClock::now();
    }

    QString fileName() const { return FFile.fileName(); }

    void setCap(qint64 bytes)
    {
        QMutexLocker lock(&FLock);
        FCap = bytes;
    }

    void write(const QString& peer, const QString& event, const QByteArray& payload = QByteArray(),
               bool withPayload = false)
    {
        const QDateTime now = TClock::now();
        QByteArray line = asciiBytes(TClock::formatStamp(now) + u' ' + peer + u' ' + event);
        if (withPayload) {
            line += ' ' + QByteArray::number(payload.size()) + ": ";
            // Line breaks and other control bytes are shown by number so that one event stays one line.
            for (const char c : payload) {
                const auto b = static_cast<unsigned char>(c);
                if (b < 32 || b >= 127)
                    line += '<' + QByteArray::number(b) + '>';
                else
                    line += c;
            }
        }
        line += '\n';
        QMutexLocker lock(&FLock);
        if (!FFile.isOpen())
            return;
        if (FPausedUntil.isValid()) {
            if (now < FPausedUntil)
                return;
            FPausedUntil = QDateTime();
            FWindowStart = now;
            FWindowBytes = 0;
        } else if (FWindowStart.secsTo(now) >= SecondsPerDay || now < FWindowStart) {
            FWindowStart = now;
            FWindowBytes = 0;
        }
        if (FWindowBytes + line.size() > FCap) {
            FPausedUntil = now.addDays(1);
            const QString notice = u"traffic log over "_s + QString::number(FCap) + u" bytes, paused until "_s +
                                   TClock::formatStamp(FPausedUntil);
            FFile.write(asciiBytes(TClock::formatStamp(now) + u' ' + notice + u'\n'));
            AddToLog(TLogLevel::Warning, u"TZerezServer.TrafficLog"_s, notice + u": "_s + FFile.fileName());
            return;
        }
        FWindowBytes += FFile.write(line);
    }

private:
    static constexpr qint64 SecondsPerDay = 24 * 60 * 60;

    QMutex FLock;
    QFile FFile;
    qint64 FCap = TNOESorter::DefaultTrafficLogCap;
    qint64 FWindowBytes = 0;
    QDateTime FWindowStart;
    QDateTime FPausedUntil;
};

// ---------------------------------------------------------------------------------------------------------
// Which peers are served. Parsed once; read by the network thread only.

class TNoeAllowList
{
public:
    static std::shared_ptr<const TNoeAllowList> parse(const QString& list)
    {
        auto result = std::make_shared<TNoeAllowList>();
        for (const QString& raw : list.split(u',', Qt::SkipEmptyParts)) {
            const QString entry = raw.trimmed();
            if (entry.isEmpty())
                continue;
            QPair<QHostAddress, int> range;
            if (entry.contains(u'/')) {
                range = QHostAddress::parseSubnet(entry);
            } else {
                const QHostAddress address(entry);
                const int bits = address.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128;
                range = {address, bits};
            }
            if (range.first.isNull() || range.second < 0)
                throw ENOEServerError(u"invalid noeallow entry: %1"_s.arg(entry).toStdString());
            result->FRanges.append(range);
        }
        return result;
    }

    bool allows(const QHostAddress& peer) const
    {
        if (FRanges.isEmpty())
            return true;
        return std::any_of(FRanges.begin(), FRanges.end(),
                           [&](const QPair<QHostAddress, int>& range) { return peer.isInSubnet(range); });
    }

private:
    QList<QPair<QHostAddress, int>> FRanges;
};

// ---------------------------------------------------------------------------------------------------------
// Hand-off of event calls to the owner's thread.
//
// A request thread queues a job, posts its execution to the owner's event loop and waits. The owner runs
// jobs in the order they were posted. The hazard is the stop: the owner joins the request threads when it
// stops or destroys the server, and a thread that waits for a job the owner will never run (the owner is
// busy joining) would hang the join. So the queue is cancellable: the stop marks every queued job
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
// Where a request ends. Requests have no framing: a request is what has arrived when a whole JSON object
// or array is there (bracket depth back to 0, strings and escapes respected), or at once when what arrived
// cannot start one. The scan goes on where the previous bytes left it, so a slow request costs linear time.

class TJsonScan
{
public:
    enum class TState { Blank, Open, Complete, NotJsonValue };

    TState feed(const QByteArray& part)
    {
        for (const char c : part) {
            if (!FStarted) {
                if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
                    continue;
                if (c != '{' && c != '[')
                    return TState::NotJsonValue;
                FStarted = true;
                FDepth = 1;
                continue;
            }
            if (FInString) {
                if (FEscape)
                    FEscape = false;
                else if (c == '\\')
                    FEscape = true;
                else if (c == '"')
                    FInString = false;
                continue;
            }
            if (c == '"')
                FInString = true;
            else if (c == '{' || c == '[')
                ++FDepth;
            else if ((c == '}' || c == ']') && --FDepth == 0)
                return TState::Complete;
        }
        return FStarted ? TState::Open : TState::Blank;
    }

private:
    bool FStarted = false;
    bool FInString = false;
    bool FEscape = false;
    qint64 FDepth = 0;
};

struct TNoeRequest
{
    quint64 connection = 0;
    QString text;
};

// ---------------------------------------------------------------------------------------------------------
// The request threads: a fixed few take requests in arrival order, build the reply (waiting on the owner's
// thread for the events) and hand it back to the network thread.

class TNoeIOHandler
{
public:
    using TDeliver = std::function<void(quint64 connection, const QByteArray& reply)>;

    explicit TNoeIOHandler(const TNOESorter& owner) : FOwner(owner) {}
    ~TNoeIOHandler() { stop(); }

    void setDeliver(TDeliver deliver) { FDeliver = std::move(deliver); }

    // Plain threads: joining one waits until it has ended completely, its thread-local clean-up included, so
    // nothing of it runs on once stop() returns and the owner goes.
    void start(int count)
    {
        for (int i = 0; i < count; ++i)
            FThreads.emplace_back([this] { work(); });
    }

    void push(TNoeRequest request)
    {
        QMutexLocker lock(&FLock);
        if (FStop)
            return;
        FQueue.push_back(std::move(request));
        FWake.wakeOne();
    }

    // Requests not yet taken are dropped: their connections are about to close.
    void stop()
    {
        {
            QMutexLocker lock(&FLock);
            FStop = true;
            FQueue.clear();
            FWake.wakeAll();
        }
        for (std::thread& thread : FThreads)
            thread.join();
        FThreads.clear();
    }

private:
    void work()
    {
        for (;;) {
            TNoeRequest request;
            {
                QMutexLocker lock(&FLock);
                while (!FStop && FQueue.empty())
                    FWake.wait(&FLock);
                if (FStop)
                    return;
                request = std::move(FQueue.front());
                FQueue.pop_front();
            }
            const QString reply = FOwner.retrieveData(request.text);
            FDeliver(request.connection, asciiBytes(reply));
        }
    }

    const TNOESorter& FOwner;
    TDeliver FDeliver;
    std::vector<std::thread> FThreads;
    QMutex FLock;
    QWaitCondition FWake;
    std::deque<TNoeRequest> FQueue;
    bool FStop = false;
};

// ---------------------------------------------------------------------------------------------------------
// The network side: lives on the network thread and owns the listening socket and every connection.
// Nothing here ever waits for another thread, so the owner may always stop it with a blocking call.

struct TNoeNetSettings
{
    QHostAddress bind;
    quint16 port = 0;
    int maxClients = TNOESorter::DefaultMaxClients;
    std::shared_ptr<const TNoeAllowList> allow;
};

class TNoeNetwork : public QObject
{
public:
    TNoeNetwork(const TNOESorter& owner, TNoeTrafficLog& log, TNoeNetSettings settings,
                std::function<void(TNoeRequest)> sink, std::atomic<int>& count)
        : FOwner(owner), FLog(log), FSettings(std::move(settings)), FSink(std::move(sink)), FCount(count),
          FTcp(new QTcpServer(this))
    {
        connect(FTcp, &QTcpServer::newConnection, this, [this] { accept(); });
    }

    bool listen(QString& error, quint16& port)
    {
        if (!FTcp->listen(FSettings.bind, FSettings.port)) {
            error = FTcp->errorString();
            return false;
        }
        port = FTcp->serverPort();
        return true;
    }

    void closeAll()
    {
        FTcp->close();
        for (auto& [id, connection] : FConnections) {
            QTcpSocket* socket = connection->socket;
            QObject::disconnect(socket, nullptr, this, nullptr);
            endDropping(*connection);
            FOwner.hndOnDisconnect(connection->host, connection->peer);
            socket->disconnectFromHost();
            if (socket->state() != QAbstractSocket::UnconnectedState)
                socket->abort();
            delete socket;
        }
        FConnections.clear();
        FCount = 0;
    }

    // A reply from a request thread; the connection may be gone by now.
    void deliver(quint64 id, const QByteArray& reply)
    {
        TConnection* connection = find(id);
        if (!connection)
            return;
        connection->inFlight = false;
        if (!reply.isEmpty())
            send(*connection, reply);
        if (connection->closing)
            finishClosing(*connection);
        else if (connection->socket->bytesAvailable() > 0)
            pump(*connection);
    }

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
        bool inFlight = false;
        bool closing = false;
        bool dropping = false;
        qint64 dropped = 0;
    };

    // Bytes that stop short of a whole request are taken after this long without more; a burst over the
    // limit is dropped until the client has been quiet this long.
    static constexpr int QuietMs = 100;
    static constexpr qint64 RefusalLogSeconds = 60 * 60;

    TConnection* find(quint64 id)
    {
        const auto entry = FConnections.find(id);
        return entry == FConnections.end() ? nullptr : entry->second.get();
    }

    void accept()
    {
        while (QTcpSocket* socket = FTcp->nextPendingConnection()) {
            QHostAddress address = socket->peerAddress();
            // A client on IPv4 reaching an IPv6 listener is known by its IPv4 address.
            bool isV4 = false;
            const quint32 v4 = address.toIPv4Address(&isV4);
            if (isV4)
                address = QHostAddress(v4);
            const QString host = address.toString();
            if (!FSettings.allow->allows(address)) {
                refuse(socket, u"allow "_s + host, u"address not allowed, connection refused: %s"_s, {host});
                continue;
            }
            if (static_cast<int>(FConnections.size()) >= FSettings.maxClients) {
                refuse(socket, u"cap "_s + host, u"too many clients (%d), connection refused: %s"_s,
                       {FSettings.maxClients, host});
                continue;
            }
            auto connection = std::make_unique<TConnection>();
            const quint64 id = ++FLastId;
            connection->id = id;
            connection->socket = socket;
            connection->host = host;
            connection->peer = host + u':' + QString::number(socket->peerPort());
            socket->setParent(nullptr);
            socket->setReadBufferSize(TNOESorter::MaxRequestBytes);
            connect(socket, &QTcpSocket::readyRead, this, [this, id] {
                if (TConnection* c = find(id)) {
                    FOwner.DoExternalLog(u"on execute: "_s + c->host);
                    pump(*c);
                }
            });
            connect(socket, &QTcpSocket::disconnected, this, [this, id] {
                if (TConnection* c = find(id))
                    startClosing(*c);
            });
            FConnections.emplace(id, std::move(connection));
            FCount = static_cast<int>(FConnections.size());
            FOwner.hndOnConnect(host, FConnections[id]->peer);
            // Bytes may have come with the connection itself.
            if (socket->bytesAvailable() > 0)
                pump(*FConnections[id]);
        }
    }

    // Once per address and reason an hour in the journal, so a client knocking again and again cannot
    // fill it; the traffic log sees every refusal.
    void refuse(QTcpSocket* socket, const QString& key, const QString& format, const QVariantList& args)
    {
        const QDateTime now = TClock::now();
        if (FRefusals.size() > 4096) {
            for (auto entry = FRefusals.begin(); entry != FRefusals.end();)
                entry = std::abs(entry->second.secsTo(now)) >= RefusalLogSeconds ? FRefusals.erase(entry) : ++entry;
        }
        const auto last = FRefusals.find(key);
        if (last == FRefusals.end() || std::abs(last->second.secsTo(now)) >= RefusalLogSeconds) {
            FRefusals[key] = now;
            AddToLogFmt(TLogLevel::Warning, u"TZerezServer.hndOnConnect"_s, format, args);
        }
        FLog.write(socket->peerAddress().toString() + u':' + QString::number(socket->peerPort()), u"Refused"_s);
        socket->abort();
        socket->deleteLater();
    }

    void restartQuiet(TConnection& connection)
    {
        if (!connection.quiet) {
            connection.quiet = new QTimer(connection.socket);
            connection.quiet->setSingleShot(true);
            const quint64 id = connection.id;
            connect(connection.quiet, &QTimer::timeout, this, [this, id] {
                if (TConnection* c = find(id))
                    quietPassed(*c);
            });
        }
        connection.quiet->start(QuietMs);
    }

    void quietPassed(TConnection& connection)
    {
        if (connection.dropping)
            endDropping(connection);
        else if (!connection.inFlight && !connection.pending.isEmpty())
            take(connection);
    }

    // Reads what has arrived and decides whether a request is complete. Not while a request of the same
    // connection is being answered: replies leave in order, and what comes meanwhile waits in the socket.
    void pump(TConnection& connection)
    {
        if (connection.inFlight)
            return;
        const QByteArray part = connection.socket->readAll();
        if (part.isEmpty())
            return;
        if (connection.dropping) {
            connection.dropped += part.size();
            restartQuiet(connection);
            return;
        }
        connection.pending += part;
        if (connection.pending.size() > TNOESorter::MaxRequestBytes) {
            connection.dropping = true;
            connection.dropped = connection.pending.size();
            connection.pending.clear();
            connection.scan = TJsonScan();
            restartQuiet(connection);
            return;
        }
        switch (connection.scan.feed(part)) {
        case TJsonScan::TState::Complete:
        case TJsonScan::TState::NotJsonValue:
            take(connection);
            break;
        case TJsonScan::TState::Open:
            restartQuiet(connection);
            break;
        case TJsonScan::TState::Blank:
            // Only line breaks or spaces so far: harmless, they lead the next request.
            break;
        }
    }

    void take(TConnection& connection)
    {
        if (connection.quiet)
            connection.quiet->stop();
        const QByteArray bytes = std::exchange(connection.pending, QByteArray());
        connection.scan = TJsonScan();
        connection.inFlight = true;
        FLog.write(connection.peer, u"Recv"_s, bytes, true);
        const QString text = asciiText(bytes);
        FOwner.DoExternalLog(u"data: "_s + text);
        FSink(TNoeRequest{connection.id, text});
    }

    // An oversized burst is logged once, with its size, when it is over.
    void endDropping(TConnection& connection)
    {
        if (!connection.dropping)
            return;
        AddToLogFmt(TLogLevel::Warning, u"TZerezServer.hndOnExecute"_s,
                    u"request too large (over %d bytes) from %s, %d bytes ignored"_s,
                    {qint64(TNOESorter::MaxRequestBytes), connection.host, connection.dropped});
        FLog.write(connection.peer,
                   u"Ignored "_s + QString::number(connection.dropped) + u" bytes (request too large)"_s);
        connection.dropping = false;
        connection.dropped = 0;
    }

    // False when the reply is lost: the client is gone or has left too many replies unread.
    bool send(TConnection& connection, const QByteArray& bytes)
    {
        QTcpSocket* socket = connection.socket;
        if (socket->state() != QAbstractSocket::ConnectedState)
            return false;
        if (socket->bytesToWrite() > TNOESorter::MaxUnsentBytes) {
            AddToLogFmt(TLogLevel::Warning, u"TZerezServer.hndOnExecute"_s,
                        u"client %s does not read its replies, reply dropped"_s, {connection.host});
            return false;
        }
        socket->write(bytes);
        socket->flush();
        FLog.write(connection.peer, u"Sent"_s, bytes, true);
        return true;
    }

    void startClosing(TConnection& connection)
    {
        if (connection.closing)
            return;
        connection.closing = true;
        if (!connection.inFlight)
            finishClosing(connection);
    }

    // What arrived before the client left is still a request (its reply is lost); then the connection ends.
    void finishClosing(TConnection& connection)
    {
        const QByteArray rest = connection.socket->readAll();
        if (connection.dropping) {
            connection.dropped += rest.size();
            endDropping(connection);
        } else {
            connection.pending += rest;
            if (!connection.pending.trimmed().isEmpty()) {
                take(connection);
                return;
            }
        }
        FOwner.hndOnDisconnect(connection.host, connection.peer);
        connection.socket->deleteLater();
        FConnections.erase(connection.id);
        FCount = static_cast<int>(FConnections.size());
    }

    const TNOESorter& FOwner;
    TNoeTrafficLog& FLog;
    const TNoeNetSettings FSettings;
    const std::function<void(TNoeRequest)> FSink;
    std::atomic<int>& FCount;
    QTcpServer* FTcp;
    std::map<quint64, std::unique_ptr<TConnection>> FConnections;
    std::map<QString, QDateTime> FRefusals;
    quint64 FLastId = 0;
};

// ---------------------------------------------------------------------------------------------------------
// The owner's handle on the network thread.

class TNoeListener
{
public:
    TNoeListener(const TNOESorter& owner, TNoeTrafficLog& log, TNoeNetSettings settings,
                 std::function<void(TNoeRequest)> sink)
    {
        FNetwork = new TNoeNetwork(owner, log, std::move(settings), std::move(sink), FCount);
        FThread.setObjectName(u"noe network"_s);
        FNetwork->moveToThread(&FThread);
        FThread.start();
    }

    ~TNoeListener() { stop(); }

    TNoeListener(const TNoeListener&) = delete;
    TNoeListener& operator=(const TNoeListener&) = delete;

    // Listening is set up on the network thread, which never waits for the owner: this blocking call is safe.
    bool listen(QString& error)
    {
        bool ok = false;
        quint16 port = 0;
        QMetaObject::invokeMethod(
            FNetwork, [&] { ok = FNetwork->listen(error, port); }, Qt::BlockingQueuedConnection);
        FPort = port;
        return ok;
    }

    void post(quint64 connection, const QByteArray& reply)
    {
        TNoeNetwork* network = FNetwork;
        QMetaObject::invokeMethod(
            network, [network, connection, reply] { network->deliver(connection, reply); }, Qt::QueuedConnection);
    }

    void stop()
    {
        if (!FNetwork)
            return;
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

    quint16 port() const { return FPort; }
    int count() const { return FCount; }

private:
    QThread FThread;
    TNoeNetwork* FNetwork = nullptr;
    std::atomic<int> FCount{0};
    quint16 FPort = 0;
};

// ---------------------------------------------------------------------------------------------------------

TNOESorter::TNOESorter(quint16 APort, QObject* parent)
    : QObject(parent), FCmdList(std::make_unique<TCommandExec>()), FPort(APort),
      FAllowList(TNoeAllowList::parse(QString())), FHandOff(std::make_shared<TNoeHandOff>())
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
    FLogFile.reset();
    FCmdList.reset();
}

bool TNOESorter::StartServer()
{
    if (Listening())
        return true;
    if (FHandOff->stopping())
        FHandOff = std::make_shared<TNoeHandOff>();
    TNoeNetSettings settings;
    settings.bind = FBindAddress.isEmpty() ? QHostAddress(QHostAddress::AnyIPv4) : QHostAddress(FBindAddress);
    settings.port = FPort;
    settings.maxClients = FMaxClients;
    settings.allow = FAllowList;

    auto requests = std::make_unique<TNoeIOHandler>(*this);
    TNoeIOHandler* queue = requests.get();
    auto listener = std::make_unique<TNoeListener>(*this, *FLogFile, std::move(settings),
                                                   [queue](TNoeRequest request) { queue->push(std::move(request)); });
    TNoeListener* network = listener.get();
    requests->setDeliver([network](quint64 connection, const QByteArray& reply) { network->post(connection, reply); });
    QString error;
    if (!listener->listen(error)) {
        listener.reset();
        const QString message = u"cannot listen on port "_s + QString::number(FPort) + u": "_s + error;
        throw ENOEServerError(message.toStdString());
    }
    FIOHandler = std::move(requests);
    FServer = std::move(listener);
    FIOHandler->start(RequestThreads);
    return true;
}

void TNOESorter::StopServer()
{
    if (FHandOff) {
        const int cancelled = FHandOff->cancelAll();
        if (cancelled > 0)
            AddToLogFmt(TLogLevel::Warning, u"TZerezServer.StopServer"_s,
                        u"server stopping, %d waiting requests cancelled"_s, {cancelled});
    }
    // Request threads first: they post their replies to the network side, which must still be there.
    if (FIOHandler)
        FIOHandler->stop();
    if (FServer)
        FServer->stop();
    FServer.reset();
    FIOHandler.reset();
}

bool TNOESorter::Listening() const
{
    return FServer != nullptr;
}

quint16 TNOESorter::ListeningPort() const
{
    return FServer ? FServer->port() : quint16(0);
}

int TNOESorter::ConnectionCount() const
{
    return FServer ? FServer->count() : 0;
}

QString TNOESorter::TrafficLogFileName() const
{
    return FLogFile->fileName();
}

void TNOESorter::setBindAddress(const QString& address)
{
    const QString text = address.trimmed();
    if (!text.isEmpty() && QHostAddress(text).isNull())
        throw ENOEServerError(u"invalid noebind address: %1"_s.arg(text).toStdString());
    FBindAddress = text;
}

void TNOESorter::setAllowList(const QString& list)
{
    FAllowList = TNoeAllowList::parse(list);
}

void TNOESorter::setMaxClients(int count)
{
    FMaxClients = count < 1 ? DefaultMaxClients : count;
}

void TNOESorter::setTrafficLogCap(qint64 bytes)
{
    FLogFile->setCap(bytes < 1 ? DefaultTrafficLogCap : bytes);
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
            AddToLogFmt(TLogLevel::Warning, where, u"incorrect json object: %s"_s, {NoeLogExcerpt(AText)});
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

void TNOESorter::hndOnConnect(const QString& host, const QString& peer) const
{
    AddToLogFmt(TLogLevel::Information, u"TZerezServer.hndOnConnect"_s, u"new tcp client: %s"_s, {host});
    FLogFile->write(peer, u"Connected"_s);
}

void TNOESorter::hndOnDisconnect(const QString& host, const QString& peer) const
{
    AddToLogFmt(TLogLevel::Information, u"TZerezServer.hndOnDisconnect"_s, u"disconnected: %s"_s, {host});
    FLogFile->write(peer, u"Disconnected"_s);
}
