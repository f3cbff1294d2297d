/*
 * Answers JSON requests from network clients with what the owner's event handlers supply.
 * StartServer joins a listener to a queue of request threads, and these call answer. A command
 * that needs an event is split in two: the event runs on the owner's thread, and the reply is then
 * built from storage both share. Other requests go through retrieveData and the command table on
 * the calling thread. Handlers and names are guarded by FPropsLock, because request threads read
 * them while they may be set elsewhere. StopServer takes things down in a fixed order: hand-off,
 * request threads, listener.
 */
#include "integrations/sorterserver.h"

#include "base/clock.h"
#include "base/datafolder.h"
#include "base/journal.h"
#include "integrations/sorterallowlist.h"
#include "integrations/sorterhandoff.h"
#include "integrations/sorternetworkthread.h"
#include "integrations/sorterrequestthreads.h"
#include "integrations/sortertrafficlog.h"

#include <QDir>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QThread>

#include <cmath>
#include <exception>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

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
    // Qt refuses text after the value but reports where it starts, so the part before it is parsed
    // again: of {"a":1}xyz the second parse sees {"a":1}.
    if (error.error == QJsonParseError::GarbageAtEnd)
        document = QJsonDocument::fromJson(bytes.left(error.offset), &error);
    // A top-level array parses without error but is refused too. On a false return the caller's
    // object is unchanged.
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
        // Below 9.0e15 a double holds each whole number exactly, so 7.0 gives "7". Fractions and
        // larger values take the shortest text that reads back as the same double: 1.5 gives
        // "1.5".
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
    // Null and missing members both end here, so a request without "id" is treated like one with
    // an empty id.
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
    // The mask folds negative numbers as well: -1 gives 255. 256 gives 0, which retrieveData and
    // answer take as no status at all.
    return static_cast<int>(number & 0xFF);
}

// Commands receive the request as text and parse it again here. Text that is no object gives an
// empty one, whose members then read as missing.
QJsonObject requestObject(const QString& data)
{
    QJsonObject object;
    firstJsonObject(data, object);
    return object;
}

// Qt takes "::" for IPv6 alone, yet whoever writes it means every interface: IPv4 clients are served as well
// (and arrive as ::ffff:a.b.c.d). The comparison is strict because a tolerant one takes 0.0.0.0 for "::".
QHostAddress listenAddress(const QString& setting)
{
    if (setting.isEmpty())
        return QHostAddress(QHostAddress::AnyIPv4);
    const QHostAddress address(setting);
    if (address.isEqual(QHostAddress(QHostAddress::AnyIPv6), QHostAddress::StrictConversion))
        return QHostAddress(QHostAddress::Any);
    return address;
}

// Turns the setting into milliseconds; blank text selects the default. The upper limit of one day
// also keeps the product within an int: 86400 seconds are 86,400,000 ms.
int idleTimeoutMs(const QString& seconds)
{
    const QString text = seconds.trimmed();
    if (text.isEmpty())
        return TNOESorter::DefaultIdleTimeoutSeconds * 1000;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < 1 || value > 24 * 60 * 60)
        throw ENOEServerError(
            u"invalid noeidle value: %1 (seconds, a whole number from 1 to 86400)"_s.arg(text).toStdString());
    return static_cast<int>(value * 1000);
}

// Empty text passes, because listenAddress has a default for it.
void checkBindAddress(const QString& text)
{
    if (!text.isEmpty() && QHostAddress(text).isNull())
        throw ENOEServerError(u"invalid noebind address: %1"_s.arg(text).toStdString());
}

} // namespace

TNOESorter::TNOESorter(quint16 APort, QObject* parent)
    : QObject(parent), FCmdList(std::make_unique<TCommandExec>()), FPort(APort),
      FAllowList(TNoeAllowList::parse(QString())), FHandOff(std::make_shared<TNoeHandOff>())
{
    // The day in the name is fixed now: a server running past midnight keeps its first file.
    const QString day = TClock::now().toString(u"yyyy-MM-dd"_s);
    FLogFile =
        std::make_unique<TNoeTrafficLog>(QDir(TDataFolder::logFolder()).filePath(u"zerezTcp_"_s + day + u".log"_s));
    // Commands are registered before the first request thread can start; StartServer does not
    // register them again after a stop.
    registerCmdHnd();
}

TNOESorter::~TNOESorter()
{
    // Request threads use FCmdList, and the listener was given a reference to FLogFile, so both
    // must outlive the stop.
    StopServer();
    FLogFile.reset();
    FCmdList.reset();
}

bool TNOESorter::StartServer()
{
    // A call while listening changes nothing: a new address, port or limit takes effect after a
    // stop and another start, since the settings are copied below.
    if (Listening())
        return true;
    // Cancellation is permanent, so a server that was stopped needs a new hand-off before it can
    // take owner calls again.
    if (FHandOff->stopping())
        FHandOff = std::make_shared<TNoeHandOff>();
    TNoeNetSettings settings;
    settings.bind = listenAddress(FBindAddress);
    settings.port = FPort;
    settings.maxClients = FMaxClients;
    settings.maxPerAddress = MaxClientsPerAddress();
    settings.idleTimeoutMs = FIdleTimeoutMs;
    settings.allow = FAllowList;

    // The two sides reach each other through plain pointers: the listener's sink holds the request
    // queue, and the deliver function holds the listener. StopServer therefore ends the threads of
    // both before it destroys either.
    auto requests = std::make_unique<TNoeIOHandler>(*this);
    TNoeIOHandler* queue = requests.get();
    auto listener = std::make_unique<TNoeListener>(*this, *FLogFile, std::move(settings),
                                                   [queue](TNoeRequest request) { queue->push(std::move(request)); });
    TNoeListener* network = listener.get();
    requests->setDeliver([network](quint64 connection, const QByteArray& reply) { network->post(connection, reply); });
    QString error;
    // The members are not set yet, so after a failure Listening stays false and StartServer can be
    // called again.
    if (!listener->listen(error)) {
        listener.reset();
        const QString message = u"cannot listen on port "_s + QString::number(FPort) + u": "_s + error;
        throw ENOEServerError(message.toStdString());
    }
    FIOHandler = std::move(requests);
    FServer = std::move(listener);
    // The threads start last: requests that arrive after listen wait in the queue until then, and
    // a failed listen leaves no request threads to join.
    FIOHandler->start(RequestThreads);
    return true;
}

void TNOESorter::logUnparseableLeftOut(const QString& client, qint64 leftOut)
{
    AddToLogFmt(TLogLevel::Warning, u"TZerezServer.retrieveData"_s,
                u"%d more requests from %s were no json object and were not journalled one by one"_s,
                {leftOut, client.isEmpty() ? u"?"_s : client});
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
    // Taken after the join, so no request thread can add to the counts any more.
    for (const auto& [client, leftOut] : FUnparseable.takeLeftOut())
        logUnparseableLeftOut(client, leftOut);
    if (FServer)
        FServer->stop();
    // Left until the listener's thread has ended, as connections may be counted up to then.
    for (const auto& [client, leftOut] : FConnectionLines.takeLeftOut())
        logConnectionsLeftOut(client, leftOut);
    FServer.reset();
    FIOHandler.reset();
}

bool TNOESorter::Listening() const
{
    // The pointer itself is the state: StartServer sets it once listen has succeeded, and
    // StopServer resets it at its end.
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
    // An invalid address throws before the assignment, so the former setting stays in force.
    checkBindAddress(text);
    FBindAddress = text;
}

void TNOESorter::setAllowList(const QString& list)
{
    FAllowList = TNoeAllowList::parse(list);
}

void TNOESorter::setMaxClientsPerAddress(int count)
{
    // 0 stands for "not set" and makes MaxClientsPerAddress derive the limit from FMaxClients.
    FMaxPerAddress = count < 1 ? 0 : count;
}

int TNOESorter::MaxClientsPerAddress() const
{
    // Without a set limit an address may hold a quarter of all connections, but at least 4, or the
    // whole total if that is below 4: a total of 100 gives 25, 10 gives 4 and 2 gives 2. It is
    // worked out on each call, so the order of the two setters does not matter.
    return FMaxPerAddress > 0 ? FMaxPerAddress : std::max(FMaxClients / 4, std::min(FMaxClients, 4));
}

void TNOESorter::setIdleTimeout(const QString& seconds)
{
    FIdleTimeoutMs = idleTimeoutMs(seconds);
}

// Skips the range check of setIdleTimeout, so times under a second or over a day are possible;
// values below 1 select the default.
void TNOESorter::setIdleTimeoutMs(int ms)
{
    FIdleTimeoutMs = ms < 1 ? DefaultIdleTimeoutSeconds * 1000 : ms;
}

// Puts the three texts through the same parsing as the setters but stores nothing. Each check
// catches its own exception, so one bad setting does not hide the next. An empty result means that
// all three were accepted.
QString TNOESorter::ListeningSettingsProblem(const QString& bind, const QString& allow, const QString& idle)
{
    QStringList problems;
    const auto check = [&problems](const std::function<void()>& parse) {
        try {
            parse();
        } catch (const std::exception& e) {
            problems.append(QString::fromUtf8(e.what()));
        }
    };
    check([&] { checkBindAddress(bind.trimmed()); });
    check([&] { TNoeAllowList::parse(allow); });
    check([&] { idleTimeoutMs(idle); });
    return problems.join(u"; "_s);
}

void TNOESorter::setMaxClients(int count)
{
    FMaxClients = count < 1 ? DefaultMaxClients : count;
}

void TNOESorter::setTrafficLogCap(qint64 bytes)
{
    // Goes straight to the log object, so unlike the connection limits it does not wait for the
    // next start.
    FLogFile->setCap(bytes < 1 ? DefaultTrafficLogCap : bytes);
}

bool TNOESorter::waitForPendingCalls(int count, int msecs) const
{
    return FHandOff->waitForPending(count, msecs);
}

// Returns a copy made under the lock. The caller runs it after the lock is released, so a slow
// handler does not hold up the other properties, and setting a new one meanwhile does not destroy
// the one that is running. The other handler getters work the same way.
TOnExternalLog TNOESorter::OnExternalLog() const
{
    QMutexLocker lock(&FPropsLock);
    return FOnExternalLog;
}

void TNOESorter::setOnExternalLog(TOnExternalLog handler)
{
    QMutexLocker lock(&FPropsLock);
    // Must come before the move, which leaves handler in an unspecified state. Both members change
    // under one lock and so stay in step.
    FHasExternalLog = handler != nullptr;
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
    // Turns a const member function into a callable for the command table. The result holds this,
    // so the table must not be used after the server is gone.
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

// Answers a request completely on the calling thread, waiting for the owner where a command needs
// it. Exceptions are logged here and become an empty reply.
QString TNOESorter::retrieveData(const QString& AText, const QString& client) const
{
    const QString where = u"TZerezServer.retrieveData"_s;
    try {
        QJsonObject request;
        if (!firstJsonObject(AText, request)) {
            const TLogThrottle::TVerdict verdict = FUnparseable.admit(client);
            // The count of omitted requests is written first, so that it stands before the line
            // with which logging resumes.
            if (verdict.leftOut > 0)
                logUnparseableLeftOut(client, verdict.leftOut);
            if (verdict.write)
                AddToLogFmt(TLogLevel::Warning, where, u"incorrect json object: %s"_s, {noeLogExcerpt(AText)});
            return QString();
        }
        const QString cmd = jsonText(request.value(u"cmd"_s));
        // Commands get the parsed object written out again rather than AText, so bytes after the
        // object do not reach them.
        const QString data = compactJson(request);
        QString res;
        // If Execute returns false, control goes on to the status check, so a request with both
        // "cmd" and "status" can still be answered.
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

// Called by the request threads. A command with an event is posted, which frees the thread for the
// next request; anything else is answered before this returns. A request without a result still
// has an empty reply delivered, while a cancelled call delivers nothing.
void TNOESorter::answer(const QString& AText, const QString& client, const TReplySink& deliver) const
{
    const QString where = u"TZerezServer.retrieveData"_s;
    try {
        QJsonObject request;
        const TPrepare prepare =
            firstJsonObject(AText, request) ? ownerCommand(jsonText(request.value(u"cmd"_s))) : nullptr;
        // No prepare function means text that is no object or a command without an event;
        // retrieveData parses it again and does the logging. On the owner's thread it also serves
        // event commands, since they can run there directly.
        if (!prepare || QThread::currentThread() == thread()) {
            deliver(retrieveData(AText, client));
            return;
        }
        const QString cmd = jsonText(request.value(u"cmd"_s));
        const QString data = compactJson(request);
        TOwnerCall call = (this->*prepare)(data);
        // Without a handler the prepare functions return an empty call. That counts as success
        // with an empty reply, and nothing is posted.
        if (!call.event) {
            AddToLogFmt(TLogLevel::Debug, where, u"exec successfully: %s"_s, {cmd});
            deliver(call.reply ? call.reply() : QString());
            return;
        }
        // As retrieveData after a failed command: a technical status in the same request is still answered.
        const bool technical = lowByte(request.value(u"status"_s)) != 0;
        // this is not captured, because a handler may destroy the server while its call is
        // running. deliver does lead to the listener, which is one more reason not to use it after
        // a cancellation.
        FHandOff->post(std::move(call.event), [reply = std::move(call.reply), deliver, cmd, data, technical,
                                               where](TNoeHandOff::TOutcome outcome, const QString& error) {
            QString failure = error;
            if (outcome == TNoeHandOff::TOutcome::Done) {
                // An exception while the reply is built turns a finished call into a failed one:
                // its message is logged below and the technical status, if there is one, is
                // answered instead.
                try {
                    const QString text = reply ? reply() : QString();
                    AddToLogFmt(TLogLevel::Debug, where, u"exec successfully: %s"_s, {cmd});
                    deliver(text);
                    return;
                } catch (const std::exception& e) {
                    failure = QString::fromUtf8(e.what());
                }
            }
            TCommandExec::logFailure(cmd, failure);
            // A cancelled request's connection is closing: nothing goes back.
            if (outcome != TNoeHandOff::TOutcome::Cancelled)
                deliver(technical ? technicalStatusReply(data) : QString());
        });
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, where, QString::fromUtf8(e.what()));
        deliver(QString());
    } catch (...) {
        AddToLog(TLogLevel::Error, where, u"unknown exception"_s);
        deliver(QString());
    }
}

// Returns when the work is done. The owner must not wait on the hand-off itself: it is the thread
// that serves the queue, so it would wait forever. Hence the direct call.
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

// Returns two functions that share slot: the event lets the handler fill it, and the reply, which
// must run afterwards, turns it into JSON. Nothing is asked of the handler yet.
TNOESorter::TOwnerCall TNOESorter::prepareGetDevices(const QString& /*data*/) const
{
    const TOnGetDevices handler = OnGetDevices();
    if (!handler)
        return {};
    // Shared with the call on the owner's thread, which may outlive this request when the server stops.
    const auto slot = std::make_shared<std::unique_ptr<TNoeDeviceList>>();
    return {[handler, slot] { handler(*slot); },
            [slot] {
                // The list is moved out and freed when the reply is built, so the reply function
                // is good for one call; a second would find slot empty.
                const std::unique_ptr<TNoeDeviceList> devices = std::move(*slot);
                // A handler that supplies no list gives an empty reply, whereas a list without
                // entries gives {"devices":[]}.
                if (!devices)
                    return QString();
                QJsonArray list;
                for (auto entry = devices->cbegin(); entry != devices->cend(); ++entry)
                    list.append(QJsonObject{{u"id"_s, entry.key()}, {u"name"_s, entry.value()}});
                return compactJson(QJsonObject{{u"devices"_s, list}});
            }};
}

TNOESorter::TOwnerCall TNOESorter::prepareGetStatus(const QString& data) const
{
    const QString id = jsonText(requestObject(data).value(u"id"_s));
    const TOnGetStatus handler = OnGetStatus();
    if (!handler)
        return {};
    struct TAnswer
    {
        // A handler that leaves this alone makes the reply report status 0.
        quint8 status = 0;
        QString statusMsg;
    };
    const auto answer = std::make_shared<TAnswer>();
    return {[handler, id, answer] { handler(id, answer->status, answer->statusMsg); },
            [id, answer] {
                // The id goes out as "device_id" here, while MakeStatusReply writes it as "id".
                return compactJson(QJsonObject{{u"device_id"_s, id}, {u"status"_s, int(answer->status)}});
            }};
}

// The result is cleared first, then the status read, both in one call on the owner's thread.
TNOESorter::TOwnerCall TNOESorter::prepareClear(const QString& data) const
{
    const TOnClearResult clear = OnClearResult();
    TOwnerCall status = prepareGetStatus(data);
    // Either handler may be missing. Without this one the request acts as a plain getstatus;
    // without the status handler the result is cleared and the reply is empty.
    if (!clear)
        return status;
    return {[clear, event = std::move(status.event)] {
                // An exception here skips the status read, and the whole command counts as failed.
                clear();
                if (event)
                    event();
            },
            std::move(status.reply)};
}

TNOESorter::TOwnerCall TNOESorter::prepareGetResult(const QString& data) const
{
    const TOnGetResult handler = OnGetResults();
    if (!handler)
        return {};
    const QString id = jsonText(requestObject(data).value(u"id"_s));
    struct TAnswer
    {
        QString jsonReports;
        quint8 count = 0;
    };
    const auto answer = std::make_shared<TAnswer>();
    // The count decides, not the text: at 0 the reports are dropped and device 7 gets
    // {"id":"7","status":12}. Otherwise the text goes out as the handler wrote it, so its form is
    // up to the handler.
    return {[handler, id, answer] { handler(id, answer->jsonReports, answer->count); },
            [id, answer] { return answer->count == 0 ? MakeStatusReply(id, 12) : answer->jsonReports; }};
}

// The waiting counterpart of the posted path in answer: the event finishes on the owner's thread,
// then the reply is built on the calling one. If the event fails, the exception leaves here and no
// reply is built.
QString TNOESorter::runOwnerCall(const TOwnerCall& call) const
{
    if (call.event)
        callOnOwner(call.event);
    return call.reply ? call.reply() : QString();
}

// Lists the commands that answer may post. A command registered with an event but not named here
// still works through retrieveData, but holds its request thread until the owner has run it. The
// comparison is case-sensitive.
TNOESorter::TPrepare TNOESorter::ownerCommand(const QString& cmd)
{
    if (cmd == QLatin1String("getstatus"))
        return &TNOESorter::prepareGetStatus;
    if (cmd == QLatin1String("getdevices"))
        return &TNOESorter::prepareGetDevices;
    if (cmd == QLatin1String("getresult"))
        return &TNOESorter::prepareGetResult;
    if (cmd == QLatin1String("clear"))
        return &TNOESorter::prepareClear;
    return nullptr;
}

QString TNOESorter::hndCmdGetDevices(const QString& data) const
{
    return runOwnerCall(prepareGetDevices(data));
}

QString TNOESorter::hndCmdGetStatus(const QString& data) const
{
    return runOwnerCall(prepareGetStatus(data));
}

QString TNOESorter::hndCmdClear(const QString& data) const
{
    return runOwnerCall(prepareClear(data));
}

QString TNOESorter::hndCmdGetResult(const QString& data) const
{
    return runOwnerCall(prepareGetResult(data));
}

QString TNOESorter::hndCmdTechnicalStatus(const QString& data) const
{
    return technicalStatusReply(data);
}

// Needs no server object, so the function posted by answer can call it without holding one.
QString TNOESorter::technicalStatusReply(const QString& data)
{
    try {
        const QJsonObject request = requestObject(data);
        // Just a low byte of 20 is answered: {"id":7,"status":276} gives {"id":"7","status":15},
        // because 276 & 0xFF is 20, while 21 gives an empty reply.
        if (lowByte(request.value(u"status"_s)) != 20)
            return QString();
        return MakeStatusReply(jsonText(request.value(u"id"_s)), 15);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, u"TNOESorter.hndCmdTechnicalStatus"_s, QString::fromUtf8(e.what()));
    }
    return QString();
}

// Accepts the command without acting on it: the data is ignored and the reply is empty.
QString TNOESorter::hndCmdDisconnected(const QString& /*data*/) const
{
    return QString();
}

void TNOESorter::DoExternalLog(const QString& text) const
{
    // Works on a copy taken under FPropsLock and calls it with the lock released, so the sink may
    // itself read or set the properties.
    if (const TOnExternalLog sink = OnExternalLog())
        sink(text);
}

// The first few connections of an address one by one, then one line a minute while they go on; the traffic
// log has each of them.
bool TNOESorter::hndOnConnect(const QString& host, const QString& peer) const
{
    // The throttle counts by host, so several connections from one address share a limit; peer
    // labels the lines in the traffic log.
    const TLogThrottle::TVerdict verdict = FConnectionLines.admit(host);
    if (verdict.leftOut > 0)
        logConnectionsLeftOut(host, verdict.leftOut);
    if (verdict.write)
        AddToLogFmt(TLogLevel::Information, u"TZerezServer.hndOnConnect"_s, u"new tcp client: %s"_s, {host});
    FLogFile->write(peer, u"Connected"_s);
    // Meant to be passed to hndOnDisconnect as journalled when the same connection ends.
    return verdict.write;
}

// A disconnect is journalled when its connect was.
void TNOESorter::hndOnDisconnect(const QString& host, const QString& peer, bool journalled) const
{
    if (journalled)
        AddToLogFmt(TLogLevel::Information, u"TZerezServer.hndOnDisconnect"_s, u"disconnected: %s"_s, {host});
    FLogFile->write(peer, u"Disconnected"_s);
}

// Written when the throttle hands out a count at a later connection, or from StopServer for counts
// still open then.
void TNOESorter::logConnectionsLeftOut(const QString& client, qint64 leftOut)
{
    AddToLogFmt(TLogLevel::Information, u"TZerezServer.hndOnConnect"_s,
                u"%d more connections from %s were not journalled one by one"_s, {leftOut, client});
}
