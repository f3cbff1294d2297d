/*
 * Runs a TNOESorter inside the test process and talks to it over real TCP connections on the
 * loopback addresses. Each case gets a new server from init(); bindScript() connects its events to
 * the answers held in FScript, and the cases check replies, the journal, the external log and the
 * traffic log file. Clients and events both live on the main thread, so they move only while its
 * event loop runs or a blocking wait drives a socket. exchange() is the usual path: it sends a
 * request, then a probe, and takes what came before the probe's reply as the answer. Settings are
 * changed through restart(), with the server stopped, and the replaceable clock is put back only
 * after the server is gone.
 */
#include "base/clock.h"
#include "base/datafolder.h"
#include "base/journal.h"
#include "base/logthrottle.h"
#include "integrations/sortercommand.h"
#include "integrations/sorterserver.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#if defined(Q_OS_LINUX) && !defined(Q_MOC_RUN)
#include <sys/resource.h>
#endif

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Upper bound for a single wait; a wait ends as soon as its condition holds.
constexpr int WaitMs = 10000;

// What the server passes to OnExternalLog, from its connection threads.
class TExternalLog
{
public:
    // The function returned keeps a pointer to this object, so the object has to outlive the
    // server that it is given to.
    TOnExternalLog sink()
    {
        return [this](const QString& text) {
            QMutexLocker lock(&FLock);
            if (text.startsWith(u"data: "_s))
                FData.append(text.mid(6));
            else if (text.startsWith(u"on execute: "_s)) {
                // The prefix "on execute: " is 12 characters long, "data: " is 6; what follows is
                // the host or the request text. Texts with any other start are dropped.
                FHosts.insert(text.mid(12));
                ++FExecutes;
            }
        };
    }
    // How often exactly this text was taken in one pass.
    qsizetype dataCount(const QString& text) const
    {
        QMutexLocker lock(&FLock);
        return FData.count(text);
    }
    // An empty string means that nothing has been taken yet since the last clear().
    QString lastData() const
    {
        QMutexLocker lock(&FLock);
        return FData.isEmpty() ? QString() : FData.last();
    }
    // How often the server has read bytes from any client.
    int executes() const
    {
        QMutexLocker lock(&FLock);
        return FExecutes;
    }
    bool sawHost(const QString& host) const
    {
        QMutexLocker lock(&FLock);
        return FHosts.contains(host);
    }
    void clear()
    {
        QMutexLocker lock(&FLock);
        FData.clear();
        FHosts.clear();
        FExecutes = 0;
    }

private:
    // Mutable so that the const readers can lock it as well. The fields below are touched under
    // this lock.
    mutable QMutex FLock;
    QStringList FData;
    QSet<QString> FHosts;
    int FExecutes = 0;
};

// A sorter-control client on the test's (main) thread; bytes arrive while the event loop runs.
struct TClient
{
    QTcpSocket socket;
    // Grows until a case clears it. Replies follow each other without a separator, so an exact
    // comparison needs it empty beforehand.
    QByteArray received;
    QByteArray sent; // the last request

    TClient()
    {
        // The handler holds a pointer to this client, so the object has to stay where it is; the
        // cases that need a list keep clients behind unique_ptr.
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] { received += socket.readAll(); });
    }
    bool open(quint16 port, const QHostAddress& to = QHostAddress(QHostAddress::LocalHost),
              const QHostAddress& from = QHostAddress())
    {
        if (!from.isNull() && !socket.bind(from))
            return false;
        socket.connectToHost(to, port);
        // True means that the system has completed the connection, not that the server has
        // accepted the client: one that is refused also opens first and is closed afterwards.
        return socket.waitForConnected(WaitMs);
    }
    void send(const QByteArray& bytes)
    {
        sent = bytes;
        socket.write(bytes);
        // Pushes the bytes out at once instead of on the next turn of the event loop. The cases
        // that send from inside an event depend on it, because the loop stands still then.
        socket.flush();
    }
};

// The answers the main window would give, scripted. Device modes: -3 every event fails, -2 no device list
// at all, -1 no device, 0 device with its port closed, 1 port open.
struct TScript
{
    int deviceMode = -1;
    QList<QJsonObject> lastReport; // the denomination lines of the last stored report
    int statusCalls = 0;
    int clearCalls = 0;
    // Counted here and checked in cleanup(), so an event on the wrong thread fails the case
    // without a check being needed inside the event.
    int wrongThread = 0;
    // Used once: the status event takes it out before running it.
    std::function<void()> duringStatus; // runs inside the status event, on the main thread

    void checkThread()
    {
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            ++wrongThread;
    }
};

// A request answered without calling any of the scripted events, so it leaves their counters alone
// and works in each device mode. Its reply is fixed, which lets exchange() recognise it at the end
// of what has arrived.
const QByteArray Probe = R"({"cmd":"status","status":20,"id":"probe"})";
const QByteArray ProbeReply = R"({"id":"probe","status":15})";

#ifdef Q_OS_LINUX
int threadCount()
{
    // Linux keeps one folder per thread there, so the number of entries is the number of threads.
    return static_cast<int>(QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}
#endif

bool isIPv6(const QString& address)
{
    return QHostAddress(address).protocol() == QAbstractSocket::IPv6Protocol;
}

// The IPv6 rows need the loopback address ::1; a machine without it fails them with that reason.
bool hasIPv6Loopback()
{
    QTcpServer probe;
    // Port 0 is used, so this fails only for want of the address and not because of a port taken.
    // The probe stops listening when the function returns.
    return probe.listen(QHostAddress(QHostAddress::LocalHostIPv6));
}

QJsonObject denomLine(int denom, int fit, int unfit)
{
    return QJsonObject{{u"curr"_s, u"PLN"_s}, {u"denom"_s, denom}, {u"fit"_s, fit}, {u"unfit"_s, unfit}};
}

} // namespace

class TestNoeSorter : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;
    testsupport::TJournalReader FJournal;
    TExternalLog FExternal;
    TScript FScript;
    // Declared last and so destroyed first: its callbacks use the script, the external log and
    // this object.
    std::unique_ptr<TNOESorter> FServer;

    void bindScript(TNOESorter& server)
    {
        server.setAppName(u"Norvex kasjer"_s);
        server.setAppVer(u"0.1"_s);
        server.setOnExternalLog(FExternal.sink());
        server.setOnGetDevices([this](std::unique_ptr<TNoeDeviceList>& data) {
            FScript.checkThread();
            if (FScript.deviceMode == -3)
                throw std::runtime_error("device list locked");
            // Leaves data null, which is not the same as the empty list of mode -1: the server
            // answers that with an empty array and this with nothing.
            if (FScript.deviceMode == -2)
                return;
            data = std::make_unique<TNoeDeviceList>();
            if (FScript.deviceMode >= 0)
                data->insert(u"COM3"_s, u"Sarnix"_s);
        });
        server.setOnGetStatus([this](const QString& /*idDevice*/, quint8& status, QString& statusMsg) {
            FScript.checkThread();
            ++FScript.statusCalls;
            // The function is taken out before it runs. A further status event that arrives while
            // it is running therefore finds none and does not start it again.
            if (const auto during = std::exchange(FScript.duringStatus, nullptr))
                during();
            if (FScript.deviceMode == -3)
                throw std::runtime_error("device list locked");
            statusMsg.clear();
            // Modes below 0 give status 3, mode 1 (port open) gives 0 and mode 0 (port closed)
            // gives 1.
            status = FScript.deviceMode < 0 ? 3 : (FScript.deviceMode == 1 ? 0 : 1);
        });
        server.setOnGetResults([this](const QString& idDevice, QString& jsonReports, quint8& count) {
            FScript.checkThread();
            QJsonArray lines;
            for (const QJsonObject& line : std::as_const(FScript.lastReport))
                lines.append(line);
            jsonReports = QString::fromUtf8(
                QJsonDocument(QJsonObject{{u"id"_s, idDevice}, {u"result"_s, lines}}).toJson(QJsonDocument::Compact));
            // The number of lines is handed over beside the JSON. With no lines stored it is 0,
            // and the client gets status 12 instead of a list. One byte holds it, so a script must
            // stay below 256 lines.
            count = static_cast<quint8>(lines.size());
        });
        server.setOnClearResult([this] {
            FScript.checkThread();
            ++FScript.clearCalls;
            // Empties the stored report, so that the next getresult finds nothing again.
            FScript.lastReport.clear();
        });
    }

    // The listening settings are taken when the server starts.
    // A server of its own, not started yet, on the time now (which the case moves on). The guard it gives ends
    // the server before the time it reads: a client closed at the end must not find it gone.
    [[nodiscard]] auto freshServerAt(QDateTime& now)
    {
        // The provider refers to the caller's variable, so moving that variable moves the server's
        // time. It must be declared before the guard so that it is still there when the guard ends
        // the server.
        TClock::setNowProvider([&now] { return now; });
        auto stopFirst = qScopeGuard([this] {
            FServer.reset();
            TClock::reset();
        });
        FServer.reset();
        // Made after the clock is set, because the traffic log takes its day when the server is
        // constructed.
        FServer = std::make_unique<TNOESorter>(0);
        bindScript(*FServer);
        // The caller has to keep the guard: dropping it would end the server at once. The caller
        // also starts the server, after setting what it needs.
        return stopFirst;
    }

    void restart(const std::function<void(TNOESorter&)>& configure)
    {
        // Stop, configure, start: a setting changed on a running server would not take effect in
        // this round. The port may differ afterwards, so clients ask ListeningPort() again.
        FServer->StopServer();
        configure(*FServer);
        // A failed check here leaves only this function, not the case that called it; the case
        // then fails on its next step.
        QVERIFY(FServer->StartServer());
        // Journal checks made after this see the entries from the restart on and not those of the
        // first start.
        FJournal.mark();
    }

    std::unique_ptr<TClient> connectClient(const TNOESorter& server)
    {
        auto client = std::make_unique<TClient>();
        // Gives null when the connection fails, so callers check the pointer before using it.
        if (!client->open(server.ListeningPort()))
            return nullptr;
        return client;
    }

    // Sends one request and, once the server has taken it in a pass of its own, a probe: whatever
    // arrives before the probe's reply is the request's reply, so "no reply" is seen without waiting blind.
    bool exchange(TClient& client, const QByteArray& request, QByteArray& reply)
    {
        const QString text = QString::fromLatin1(request);
        // The same text may have been sent before, so the wait is for the count to rise and not
        // merely for the text to be there.
        const qsizetype before = FExternal.dataCount(text);
        client.send(request);
        // Without this wait the request and the probe could reach the server in one read. Of two
        // objects in one pass only the first is answered, so the probe's reply would never come.
        if (!QTest::qWaitFor([&] { return FExternal.dataCount(text) > before; }, WaitMs))
            return false;
        client.send(Probe);
        if (!QTest::qWaitFor([&] { return client.received.endsWith(ProbeReply); }, WaitMs))
            return false;
        // If "{A}" is the answer, received holds "{A}" plus the probe's reply; cutting that length
        // leaves "{A}". A request without an answer leaves an empty reply. received has to be
        // empty at the call and is emptied again here.
        reply = client.received.chopped(ProbeReply.size());
        client.received.clear();
        return true;
    }

    static QString replyDifference(const QByteArray& actual, const QByteArray& expected)
    {
        // An empty result means no difference. An empty expectation stands for "no reply", so
        // anything received is then reported in full.
        if (expected.isEmpty())
            return actual.isEmpty() ? QString() : u"unexpected reply "_s + QString::fromLatin1(actual);
        // Compact: no spaces, no line breaks, no terminator.
        bool inString = false;
        for (qsizetype i = 0; i < actual.size(); ++i) {
            const char c = actual.at(i);
            // Tracks whether the position is inside a string, since the blank in "Norvex kasjer"
            // is allowed and one between two tokens is not. A quote after a backslash does not end
            // the string.
            if (c == '"' && (i == 0 || actual.at(i - 1) != '\\'))
                inString = !inString;
            else if (!inString && QChar::isSpace(uchar(c)))
                return u"reply not compact: "_s + QString::fromLatin1(actual);
        }
        // A reply that is no JSON raises an exception while it is parsed; it is turned into a
        // message here so that the row fails with the text received.
        try {
            return testsupport::jsonDifference(testsupport::parseJson(QString::fromLatin1(actual)),
                                               testsupport::parseJson(QString::fromLatin1(expected)));
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what()) + u": "_s + QString::fromLatin1(actual);
        }
    }

private slots:
    void initTestCase()
    {
        // Opened before any server exists, because the cases look for the server's entries there.
        QVERIFY(testsupport::openDebugJournal(FDir.path()));
#ifdef Q_OS_LINUX
        // Hundreds of clients and their server ends in one process: more descriptors than the usual 1024.
        rlimit files{};
        if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 4096) {
            // Raises the soft limit to 4096 or to the hard limit, whichever is lower; a process
            // may do that without special rights. A failure is not reported here and would show
            // later as connections that cannot be opened.
            files.rlim_cur = std::min<rlim_t>(4096, files.rlim_max);
            setrlimit(RLIMIT_NOFILE, &files);
        }
#endif
    }

    void cleanupTestCase()
    {
        // Closed while the temporary folder still exists; the folder goes with the test object.
        testsupport::closeJournal();
    }

    void init()
    {
        // The script and the log are emptied before the server exists, so nothing from the
        // previous case is counted in this one.
        FScript = TScript();
        FExternal.clear();
        // Port 0 lets the system choose a free port; ListeningPort() tells which.
        FServer = std::make_unique<TNOESorter>(0);
        bindScript(*FServer);
        QVERIFY(FServer->StartServer());
        QVERIFY(FServer->ListeningPort() != 0);
        FJournal.mark();
    }

    void cleanup()
    {
        // The server ends first: its threads may read the clock until then, and after it no event
        // can add to wrongThread, which is checked last.
        FServer.reset();
        TClock::reset();
        QCOMPARE(FScript.wrongThread, 0);
    }

    void commandRegistry()
    {
        // The registry works on its own, so this case needs no client and no server.
        TCommandExec registry;
        registry.RegisterCommand(u"echo"_s, [](const QString& data) -> QString { return u"first "_s + data; });
        // Registering a name again replaces the earlier command, as "second x" shows below.
        registry.RegisterCommand(u"echo"_s, [](const QString& data) -> QString { return u"second "_s + data; });
        registry.RegisterCommand(u"fail"_s, [](const QString&) -> QString { throw std::runtime_error("no paper"); });

        // The old text shows whether Execute clears the result when it fails. It is set anew
        // before each of the three calls.
        QString res = u"stale"_s;
        QVERIFY(registry.Execute(u"echo"_s, u"x"_s, res));
        QCOMPARE(res, u"second x"_s);

        res = u"stale"_s;
        // Command names are compared with regard to case, so ECHO does not find echo.
        QVERIFY(!registry.Execute(u"ECHO"_s, u"x"_s, res));
        QCOMPARE(res, QString());
        QVERIFY(FJournal.contains(u"[Warning] TCommandExec.Execute - method not registered: ECHO"_s));

        res = u"stale"_s;
        // An exception from a command does not leave Execute: it ends as false, an empty result
        // and an error line with the exception's text.
        QVERIFY(!registry.Execute(u"fail"_s, u"x"_s, res));
        QCOMPARE(res, QString());
        QVERIFY(FJournal.contains(
            u"[Error  ] TCommandExec.Execute - error during execute command: fail, error: no paper"_s));
    }

    void requests_data()
    {
        // An empty reply means that the client must get nothing, while an empty logged text means
        // that the journal is not looked at in that row.
        QTest::addColumn<int>("deviceMode");
        QTest::addColumn<bool>("withEvents");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("logged");

        const QString exec = u"[DEBUG  ] TZerezServer.retrieveData - exec successfully: "_s;
        const QString notJson = u"[Warning] TZerezServer.retrieveData - incorrect json object: "_s;

        QTest::newRow("get") << -1 << true << QByteArray(R"({"cmd":"get"})")
                             << QByteArray(R"({"pro":"Norvex kasjer","ver":"0.1"})") << exec + u"get"_s;
        QTest::newRow("GET in capitals is not registered")
            << -1 << true << QByteArray(R"({"cmd":"GET"})") << QByteArray()
            << u"[Warning] TCommandExec.Execute - method not registered: GET"_s;
        QTest::newRow("getstatus COM3 without device")
            << -1 << true << QByteArray(R"({"cmd":"getstatus","id":"COM3"})")
            << QByteArray(R"({"device_id":"COM3","status":3})") << exec + u"getstatus"_s;
        QTest::newRow("getstatus numeric id, port open") << 1 << true << QByteArray(R"({"cmd":"getstatus","id":4})")
                                                         << QByteArray(R"({"device_id":"4","status":0})") << QString();
        QTest::newRow("getstatus, port closed") << 0 << true << QByteArray(R"({"cmd":"getstatus","id":"COM3"})")
                                                << QByteArray(R"({"device_id":"COM3","status":1})") << QString();
        QTest::newRow("getdevices without device")
            << -1 << true << QByteArray(R"({"cmd":"getdevices"})") << QByteArray(R"({"devices":[]})") << QString();
        QTest::newRow("getdevices with device")
            << 1 << true << QByteArray(R"({"cmd":"getdevices"})")
            << QByteArray(R"({"devices":[{"id":"COM3","name":"Sarnix"}]})") << QString();
        QTest::newRow("getdevices without a list")
            << -2 << true << QByteArray(R"({"cmd":"getdevices"})") << QByteArray() << exec + u"getdevices"_s;
        QTest::newRow("getresult before any report") << -1 << true << QByteArray(R"({"cmd":"getresult","id":"S1"})")
                                                     << QByteArray(R"({"id":"S1","status":12})") << QString();
        QTest::newRow("status 20, numeric id") << -1 << true << QByteArray(R"({"cmd":"status","status":20,"id":7})")
                                               << QByteArray(R"({"id":"7","status":15})") << exec + u"status"_s;
        QTest::newRow("status 19") << -1 << true << QByteArray(R"({"cmd":"status","status":19,"id":7})") << QByteArray()
                                   << exec + u"status"_s;
        // Only the low byte of the number counts: 276 - 256 = 20, so this is answered like status
        // 20.
        QTest::newRow("status 276, low byte 20") << -1 << true << QByteArray(R"({"cmd":"status","status":276,"id":7})")
                                                 << QByteArray(R"({"id":"7","status":15})") << QString();
        // Without cmd the status field alone decides: 20 is answered, 0 in the next row is not.
        QTest::newRow("status 20 without cmd") << -1 << true << QByteArray(R"({"status":20,"id":"A"})")
                                               << QByteArray(R"({"id":"A","status":15})") << QString();
        QTest::newRow("status 0 without cmd")
            << -1 << true << QByteArray(R"({"status":0,"id":"A"})") << QByteArray() << QString();
        QTest::newRow("unknown cmd falls back to status")
            << -1 << true << QByteArray(R"({"cmd":"reboot","status":20,"id":"B"})")
            << QByteArray(R"({"id":"B","status":15})")
            << u"[Warning] TCommandExec.Execute - method not registered: reboot"_s;
        QTest::newRow("failing event") << -3 << true << QByteArray(R"({"cmd":"getstatus","id":"COM3"})") << QByteArray()
                                       << u"[Error  ] TCommandExec.Execute - error during execute command: getstatus, "
                                          u"error: device list locked"_s;
        // The event fails and gives no answer of its own, and the request then falls back on its
        // status field, as an unknown command does.
        QTest::newRow("failing event, its technical status answered")
            << -3 << true << QByteArray(R"({"cmd":"getstatus","status":20,"id":"C"})")
            << QByteArray(R"({"id":"C","status":15})")
            << u"[Error  ] TCommandExec.Execute - error during execute command: getstatus, error: device list locked"_s;
        QTest::newRow("JSON array") << -1 << true << QByteArray(R"([{"cmd":"get"}])") << QByteArray()
                                    << notJson + QString::fromLatin1(R"([{"cmd":"get"}])");
        QTest::newRow("plain text") << -1 << true << QByteArray("hello sorter") << QByteArray()
                                    << notJson + u"hello sorter"_s;
        // Only the first object of a pass is used; the "get" behind it is neither answered nor
        // kept for later.
        QTest::newRow("two objects in one pass")
            << -1 << true << QByteArray(R"({"cmd":"getstatus","id":"X"}{"cmd":"get"})")
            << QByteArray(R"({"device_id":"X","status":3})") << QString();
        QTest::newRow("CR LF after the request") << -1 << true << QByteArray("{\"cmd\":\"getstatus\",\"id\":\"Y\"}\r\n")
                                                 << QByteArray(R"({"device_id":"Y","status":3})") << QString();
        QTest::newRow("leading whitespace") << -1 << true << QByteArray(" \r\n\t{\"cmd\":\"getstatus\",\"id\":\"Z\"}")
                                            << QByteArray(R"({"device_id":"Z","status":3})") << QString();
        QTest::newRow("disconnected") << -1 << true << QByteArray(R"({"cmd":"disconnected"})") << QByteArray()
                                      << exec + u"disconnected"_s;
        // In these last rows the server has no events set: the request is taken and nothing is
        // sent back.
        QTest::newRow("getstatus without event")
            << -1 << false << QByteArray(R"({"cmd":"getstatus","id":"COM3"})") << QByteArray() << QString();
        QTest::newRow("getdevices without event")
            << -1 << false << QByteArray(R"({"cmd":"getdevices"})") << QByteArray() << QString();
        QTest::newRow("getresult without event")
            << -1 << false << QByteArray(R"({"cmd":"getresult","id":"S1"})") << QByteArray() << QString();
    }

    void requests()
    {
        QFETCH(int, deviceMode);
        QFETCH(bool, withEvents);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reply);
        QFETCH(QString, logged);

        FScript.deviceMode = deviceMode;
        if (!withEvents) {
            // The events are removed before a client connects, so no request can arrive between
            // the four calls.
            FServer->setOnGetDevices(nullptr);
            FServer->setOnGetStatus(nullptr);
            FServer->setOnGetResults(nullptr);
            FServer->setOnClearResult(nullptr);
        }
        const auto client = connectClient(*FServer);
        QVERIFY(client);
        QByteArray actual;
        // Success also shows that the server still answers this client after the request, because
        // the probe's reply had to come back.
        QVERIFY(exchange(*client, request, actual));
        // Compares the description of the difference with an empty string, so that a failure
        // prints what differs.
        QCOMPARE(replyDifference(actual, reply), QString());
        if (!logged.isEmpty())
            QVERIFY2(FJournal.contains(logged), qPrintable(FJournal.since().join(u'\n')));
        // The connection survives whatever it sent.
        QCOMPARE(client->socket.state(), QAbstractSocket::ConnectedState);
        QVERIFY(FExternal.sawHost(u"127.0.0.1"_s));
    }

    void resultFollowsStoredReportAndClear()
    {
        const auto client = connectClient(*FServer);
        QVERIFY(client);
        const QByteArray getResult = R"({"cmd":"getresult","id":"S1"})";
        QByteArray reply;

        // No report stored yet: status 12. The same request gives the lines once a report is there
        // and status 12 again after the clear.
        QVERIFY(exchange(*client, getResult, reply));
        QCOMPARE(replyDifference(reply, R"({"id":"S1","status":12})"), QString());

        // The line with denomination -1 has to arrive like the others, neither dropped nor
        // changed.
        FScript.lastReport = {denomLine(100, 12, 1), denomLine(-1, 3, 0)};
        QVERIFY(exchange(*client, getResult, reply));
        QCOMPARE(replyDifference(reply, R"({"id":"S1","result":[{"curr":"PLN","denom":100,"fit":12,"unfit":1},)"
                                        R"({"curr":"PLN","denom":-1,"fit":3,"unfit":0}]})"),
                 QString());

        // The clear is answered like a status request, here with 3 because the script has no
        // device, and calls the clear event exactly once.
        QVERIFY(exchange(*client, R"({"cmd":"clear","id":"COM3"})", reply));
        QCOMPARE(replyDifference(reply, R"({"device_id":"COM3","status":3})"), QString());
        QCOMPARE(FScript.clearCalls, 1);

        QVERIFY(exchange(*client, getResult, reply));
        QCOMPARE(replyDifference(reply, R"({"id":"S1","status":12})"), QString());
    }

    void onlyAsciiOnTheWire()
    {
        FServer->setAppName(u"Norvex kasjer – Łódź"_s);
        const auto client = connectClient(*FServer);
        QVERIFY(client);

        client->send(R"({"cmd":"get"})");
        const QByteArray get = R"({"pro":"Norvex kasjer ? ??d?","ver":"0.1"})";
        QTRY_COMPARE_WITH_TIMEOUT(client->received, get, WaitMs);
        client->received.clear();

        // "ł" in UTF-8 is two bytes: each one becomes "?".
        client->send("{\"cmd\":\"getstatus\",\"id\":\"K\xC5\x82\"}");
        const QByteArray status = R"({"device_id":"K??","status":3})";
        QTRY_COMPARE_WITH_TIMEOUT(client->received, status, WaitMs);
        // The external log gets the text after the replacement too. exchange() could therefore not
        // find such a request by its original bytes.
        QCOMPARE(FExternal.lastData(), QString::fromLatin1(R"({"cmd":"getstatus","id":"K??"})"));
    }

    void trafficLog()
    {
        // The day is the one the server was made on, even when it serves past midnight.
        FServer.reset();
        TClock::setNowProvider([] { return QDateTime(QDate(2031, 5, 6), QTime(23, 59, 59, 500)); });
        FServer = std::make_unique<TNOESorter>(0);
        bindScript(*FServer);
        QVERIFY(FServer->StartServer());
        // The server exists already, so the change of day moves the time stamps but not the name
        // of the file.
        TClock::setNowProvider([] { return QDateTime(QDate(2031, 5, 7), QTime(0, 0, 1, 250)); });
        const QString expectedFile = QDir(TDataFolder::logFolder()).filePath(u"zerezTcp_2031-05-06.log"_s);
        QCOMPARE(FServer->TrafficLogFileName(), expectedFile);

        {
            // The client lives in a block of its own, so it is certainly gone before the file is
            // read.
            const auto client = connectClient(*FServer);
            QVERIFY(client);
            QByteArray reply;
            QVERIFY(exchange(*client, "{\"cmd\":\"getstatus\",\"id\":\"COM3\"}\r\n", reply));
            client->socket.disconnectFromHost();
        }
        // A count of 0 shows that the server has noticed the client's leaving; the "Disconnected"
        // line is expected in the file after that.
        QTRY_COMPARE_WITH_TIMEOUT(FServer->ConnectionCount(), 0, WaitMs);

        QFile file(expectedFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromLatin1(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        const QString stamp = u"2031-05-07T00:00:01.250Z 127.0.0.1:"_s;
        // The lengths count bytes on the wire: the request is 31 bytes and CR LF makes it 33, with
        // the two control characters written as <13><10>. The two lines after the first answer
        // come from the probe that exchange() sends.
        const QStringList expectedTails = {
            u"Connected"_s,
            QString::fromLatin1(R"(Recv 33: {"cmd":"getstatus","id":"COM3"}<13><10>)"),
            QString::fromLatin1(R"(Sent 31: {"device_id":"COM3","status":3})"),
            QString::fromLatin1(R"(Recv 41: {"cmd":"status","status":20,"id":"probe"})"),
            QString::fromLatin1(R"(Sent 26: {"id":"probe","status":15})"),
            u"Disconnected"_s,
        };
        QCOMPARE(lines.size(), expectedTails.size());
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QVERIFY2(lines.at(i).startsWith(stamp), qPrintable(lines.at(i)));
            // Between the stamp and the tail stands the client's port, which differs from run to
            // run and is not compared. The blank in front makes sure that the tail begins at a
            // word.
            QVERIFY2(lines.at(i).endsWith(QString(u" "_s + expectedTails.at(i))), qPrintable(lines.at(i)));
        }
        QVERIFY(!QFile::exists(QDir(TDataFolder::logFolder()).filePath(u"zerezTcp_2031-05-07.log"_s)));
        QVERIFY(FJournal.contains(u"[Info   ] TZerezServer.hndOnConnect - new tcp client: 127.0.0.1"_s));
        QVERIFY(FJournal.contains(u"[Info   ] TZerezServer.hndOnDisconnect - disconnected: 127.0.0.1"_s));
    }

    // A client that sends garbage without end costs the journal a few lines and then one a minute, per client.
    void garbageIsJournalledAFewTimesPerClient()
    {
        // retrieveData is called directly with made-up addresses, which lets the case choose the
        // client without opening a connection.
        const QString notJson = u"[Warning] TZerezServer.retrieveData - incorrect json object: "_s;
        for (int i = 0; i < 12; ++i)
            QCOMPARE(FServer->retrieveData(u"noise %1"_s.arg(i), u"10.0.0.5"_s), QString());
        QCOMPARE(FServer->retrieveData(u"other"_s, u"10.0.0.6"_s), QString());
        const QStringList written = FJournal.since().filter(notJson);
        // Of the 12 texts from one address the first 5 are written, 0 to 4. The other address has
        // a count of its own, so its first text is written although the former is already being
        // held back.
        QCOMPARE(written, (QStringList{notJson + u"noise 0"_s, notJson + u"noise 1"_s, notJson + u"noise 2"_s,
                                       notJson + u"noise 3"_s, notJson + u"noise 4"_s, notJson + u"other"_s}));
        // What was left out is told when the server stops.
        FServer->StopServer();
        QVERIFY(FJournal.contains(u"[Warning] TZerezServer.retrieveData - 7 more requests from 10.0.0.5 were no json "
                                  u"object and were not journalled one by one"_s));
        // 12 - 5 = 7 were left out for the first address. The second had nothing left out and so
        // gets no summary line.
        QCOMPARE(FJournal.since().filter(u"more requests from"_s).size(), 1);
    }

    void badClientsDoNotDisturbOthers()
    {
        const auto good = connectClient(*FServer);
        const auto silent = connectClient(*FServer);
        const auto half = connectClient(*FServer);
        const auto noise = connectClient(*FServer);
        const auto big = connectClient(*FServer);
        QVERIFY(good && silent && half && noise && big);
        QTRY_COMPARE_WITH_TIMEOUT(FServer->ConnectionCount(), 5, WaitMs);

        // Half a request, then the client leaves.
        half->send("{\"cmd\":\"getst");
        // The text is cut off before its closing brace, so it can never become a request. It is
        // journalled as incorrect JSON, which is waited for below.
        half->socket.disconnectFromHost();

        // Printable noise with the high bit set here and there (no line breaks, so it stays one journal line).
        QByteArray bytes(4096, '\0');
        // A fixed seed gives the same 4096 bytes in each run, so a failure can be repeated.
        QRandomGenerator random(42);
        for (char& byte : bytes) {
            // The range is 0x20 to 0xFF. 0x7F is replaced because a control character would be
            // written in its escaped form, and the expected text below does not account for that.
            byte = static_cast<char>(random.bounded(0x20, 0x100));
            if (byte == 0x7F)
                byte = 'x';
        }
        noise->send(bytes);
        QString noiseText;
        // Builds the text as the server sees it: bytes below 0x80 as they are, others as "?".
        for (const char byte : std::as_const(bytes))
            noiseText += static_cast<unsigned char>(byte) < 0x80 ? QChar(char16_t(byte)) : QChar(u'?');

        // A well-formed "get" of 1 MiB is over the limit: dropped, not answered.
        QByteArray huge = "{\"cmd\":\"get\",\"pad\":\"";
        // The opening part has 20 bytes and the end has 2, so 1048576 - 22 = 1048554 fill
        // characters bring the whole to exactly 1 MiB.
        huge += QByteArray(1024 * 1024 - huge.size() - 2, 'x');
        huge += "\"}";
        QCOMPARE(huge.size(), 1024 * 1024);
        big->send(huge);

        QByteArray reply;
        // Asked while the others' noise is still being worked on: the good client must get its
        // answer regardless.
        QVERIFY(exchange(*good, R"({"cmd":"getstatus","id":"G"})", reply));
        QCOMPARE(replyDifference(reply, R"({"device_id":"G","status":3})"), QString());

        const QString notJson = u"[Warning] TZerezServer.retrieveData - incorrect json object: "_s;
        const QString halfLogged = notJson + QString::fromLatin1(half->sent);
        QTRY_VERIFY_WITH_TIMEOUT(FJournal.contains(halfLogged), WaitMs);
        // Only the start of it reaches the journal.
        QTRY_VERIFY_WITH_TIMEOUT(FJournal.contains(notJson + noiseText.left(200) + u"... (4096 characters)"_s), WaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(
            FJournal.contains(u"[Info   ] TZerezServer.hndOnDisconnect - disconnected: 127.0.0.1"_s), WaitMs);
        // A pattern rather than fixed text, because the number of ignored bytes is not fixed
        // beforehand. The anchors make it cover the whole entry.
        const QRegularExpression dropped(QString::fromLatin1(
            R"(^\[Warning\] TZerezServer\.hndOnExecute - request too large \(over 65536 bytes\) from 127\.0\.0\.1, \d+ bytes ignored$)"));
        QTRY_VERIFY_WITH_TIMEOUT(FJournal.since().indexOf(dropped) >= 0, WaitMs);
        QCOMPARE(big->received, QByteArray());

        // Once the flood is over, the same connection is served again.
        QVERIFY(exchange(*big, R"({"cmd":"getstatus","id":"B"})", reply));
        QCOMPARE(replyDifference(reply, R"({"device_id":"B","status":3})"), QString());
        QVERIFY(exchange(*good, R"({"cmd":"getstatus","id":"G"})", reply));
        QCOMPARE(replyDifference(reply, R"({"device_id":"G","status":3})"), QString());

        // Five clients less the one that left. Neither the noise nor the oversized request costs a
        // client its connection.
        QTRY_COMPARE_WITH_TIMEOUT(FServer->ConnectionCount(), 4, WaitMs);
        QCOMPARE(silent->socket.state(), QAbstractSocket::ConnectedState);
        QCOMPARE(silent->received, QByteArray());
        QCOMPARE(noise->received, QByteArray());
    }

    void manyClientsAtOnce()
    {
        constexpr int Clients = 50;
        constexpr int Requests = 20;
        restart([](TNOESorter& server) { server.setMaxClientsPerAddress(Clients); });
        // The counters are declared before the clients and so outlive them, because the handlers
        // refer to them.
        std::vector<int> answered(Clients, 0);
        int wrongAnswers = 0;
        int finished = 0;

        const auto request = [](int client, int n) {
            return QJsonDocument(QJsonObject{{u"cmd"_s, u"getstatus"_s}, {u"id"_s, u"c%1-%2"_s.arg(client).arg(n)}})
                .toJson(QJsonDocument::Compact);
        };
        std::vector<std::unique_ptr<TClient>> clients;
        for (int i = 0; i < Clients; ++i) {
            auto client = connectClient(*FServer);
            QVERIFY(client);
            TClient* raw = client.get();
            // Each client asks again as soon as its previous answer is complete.
            QObject::connect(&raw->socket, &QTcpSocket::readyRead, &raw->socket, [&, raw, i] {
                // TClient's own handler was connected first, so received already holds the new
                // bytes here. A reply cut in two does not parse yet and is left for the next call.
                QJsonParseError error{};
                const QJsonDocument doc = QJsonDocument::fromJson(raw->received, &error);
                if (error.error != QJsonParseError::NoError)
                    return; // not complete yet
                raw->received.clear();
                // The id names the client and the number of the question, such as "c3-7", so an
                // answer given to the wrong client or out of turn is counted as wrong.
                const QString expected = u"c%1-%2"_s.arg(i).arg(answered[i]);
                if (doc.object().value(u"device_id"_s).toString() != expected ||
                    doc.object().value(u"status"_s).toInt(-1) != 3)
                    ++wrongAnswers;
                // A wrong answer still counts as answered, so the client goes on to its last
                // question and the case ends with a number instead of a timeout.
                if (++answered[i] < Requests)
                    raw->send(request(i, answered[i]));
                else
                    ++finished;
            });
            clients.push_back(std::move(client));
        }
        QTRY_COMPARE_WITH_TIMEOUT(FServer->ConnectionCount(), Clients, WaitMs);
        // The first questions go out only when all clients are connected, so that the server has
        // to deal with all of them together.
        for (int i = 0; i < Clients; ++i)
            clients[i]->send(request(i, 0));

        QTRY_COMPARE_WITH_TIMEOUT(finished, Clients, 120000);
        QCOMPARE(wrongAnswers, 0);
        // 50 clients with 20 requests each make 1000 status events: none lost, none run twice.
        QCOMPARE(FScript.statusCalls, Clients * Requests);
    }

    void stopWithRequestWaiting_data()
    {
        // Four rows: the server is stopped or destroyed, each time either from outside or by the
        // very event it is waiting for.
        QTest::addColumn<bool>("destroy");
        QTest::addColumn<bool>("fromInsideEvent");
        QTest::newRow("stop") << false << false;
        QTest::newRow("destroy") << true << false;
        QTest::newRow("stop from inside an event") << false << true;
        QTest::newRow("destroy from inside an event") << true << true;
    }

    void stopWithRequestWaiting()
    {
        QFETCH(bool, destroy);
        QFETCH(bool, fromInsideEvent);
        constexpr int Clients = 20;
        restart([](TNOESorter& server) { server.setMaxClientsPerAddress(Clients); });
        std::vector<std::unique_ptr<TClient>> clients;
        for (int i = 0; i < Clients; ++i) {
            clients.push_back(connectClient(*FServer));
            QVERIFY(clients.back());
        }
        QTRY_COMPARE_WITH_TIMEOUT(FServer->ConnectionCount(), Clients, WaitMs);

        const QByteArray request = R"({"cmd":"getstatus","id":"COM3"})";
        const auto stop = [&] {
            if (destroy)
                FServer.reset();
            else
                FServer->StopServer();
        };
        bool waitingSeen = false;
        bool stopped = false;
        if (fromInsideEvent) {
            // Client 0's event runs on the main thread; meanwhile client 1's request queues up behind it, and
            // the event itself stops the server (as a sign-out from a nested event loop would).
            FScript.duringStatus = [&] {
                // The main thread is inside an event here, so client 1's request can only queue
                // up; send() flushes, which gets it out without the event loop.
                clients[1]->send(request);
                // Makes sure that the call is really waiting before the server is stopped;
                // otherwise the case could pass without having tested anything.
                waitingSeen = FServer->waitForPendingCalls(1, WaitMs);
                stop();
                stopped = true;
            };
            clients[0]->send(request);
            QTRY_VERIFY_WITH_TIMEOUT(stopped, WaitMs);
            // Only client 0's event has run. The call from client 1 was cancelled while it waited.
            QCOMPARE(FScript.statusCalls, 1);
        } else {
            // send() flushes the request, and the wait after it blocks the main thread without
            // running events, so the status event cannot start before the stop.
            clients[0]->send(request);
            // The main thread does not serve while it waits here, so the call stays queued.
            waitingSeen = FServer->waitForPendingCalls(1, WaitMs);
            stop();
            QCOMPARE(FScript.statusCalls, 0);
        }
        QVERIFY(waitingSeen);
        if (!destroy) {
            // Can be asked only when the server was stopped; in the destroy rows FServer is null
            // by now.
            QCOMPARE(FServer->ConnectionCount(), 0);
            QVERIFY(!FServer->Listening());
        }

        // Every client is closed; the cancelled calls, still posted, do nothing when the loop runs them.
        for (const auto& client : clients)
            QTRY_COMPARE_WITH_TIMEOUT(client->socket.state(), QAbstractSocket::UnconnectedState, WaitMs);
        // Gives any call still posted the chance to run; a count that rises after this would mean
        // that a cancelled call reached the script.
        QCoreApplication::processEvents();
        QCOMPARE(FScript.statusCalls, fromInsideEvent ? 1 : 0);
        // Nobody gets an answer, not even client 0, whose event ran to its end after the stop.
        for (const auto& client : clients)
            QCOMPARE(client->received, QByteArray());

        const QString cancelled = u"[Error  ] TCommandExec.Execute - error during execute command: getstatus, error: "
                                  u"request cancelled, the server is stopping"_s;
        // From inside an event two requests are cancelled, the one being handled and the one
        // behind it; otherwise there is just the one that waits.
        QCOMPARE(FJournal.count(cancelled), fromInsideEvent ? 2 : 1);
        // As their connects were: the first few one by one.
        QCOMPARE(FJournal.count(u"[Info   ] TZerezServer.hndOnDisconnect - disconnected: 127.0.0.1"_s),
                 std::min(Clients, TLogThrottle::DefaultFirstFew));

        // After a stop the same object must serve again. No restart() is used, since that would
        // stop it a second time.
        if (!destroy) {
            // A stopped server can listen again.
            QVERIFY(FServer->StartServer());
            const auto client = connectClient(*FServer);
            QVERIFY(client);
            QByteArray reply;
            QVERIFY(exchange(*client, request, reply));
            QCOMPARE(replyDifference(reply, R"({"device_id":"COM3","status":3})"), QString());
        }
    }

    void unparseableRequestsLoggedCut_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("logged");

        const QString notJson = u"[Warning] TZerezServer.retrieveData - incorrect json object: "_s;
        const QString x200(200, u'x');
        // Control characters are written as their decimal code in brackets: 0x1F becomes [31].
        QTest::newRow("control characters escaped")
            << QByteArray("ab\x01\x1f\x7f cd") << notJson + u"ab[1][31][127] cd"_s;
        // The limit is 200 characters: exactly 200 are written whole, 201 are cut and followed by
        // the full length.
        QTest::newRow("exactly 200 characters") << QByteArray(200, 'x') << notJson + x200;
        QTest::newRow("201 characters") << QByteArray(201, 'x') << notJson + x200 + u"... (201 characters)"_s;
        // 199 characters plus the escape "[1]" would be 202. The escape is left out as a whole, so
        // 199 remain, while the length named is that of the request, 200.
        QTest::newRow("an escape is not split")
            << QByteArray(199, 'x') + '\x01' << notJson + x200.left(199) + u"... (200 characters)"_s;

        // 60 kB that opens an object and never closes it: taken whole after the client falls quiet.
        QByteArray garbage = "{";
        // The pieces are separate literals because a hex escape takes in all hex digits after it:
        // "\x01ab" would be a single character.
        for (int i = 0; i < 7680; ++i)
            garbage += "\x01"
                       "ab\x02"
                       "cd\r\n";
        QString head = u"{"_s;
        // Written out, each group takes 18 characters, so the brace and 11 groups make 199. The
        // next "[1]" would go past 200, and the text stops before it.
        for (int i = 0; i < 11; ++i)
            head += u"[1]ab[2]cd[13][10]"_s;
        QTest::newRow("60 kB of garbage") << garbage << notJson + head + u"... (61441 characters)"_s;

        // This one is valid JSON, so another message is written, and its command name is cut by
        // the same rule.
        QTest::newRow("long unregistered command")
            << QByteArray(R"({"cmd":")") + QByteArray(300, 'A') + QByteArray(R"("})")
            << u"[Warning] TCommandExec.Execute - method not registered: "_s + QString(200, u'A') +
                   u"... (300 characters)"_s;
    }

    void unparseableRequestsLoggedCut()
    {
        QFETCH(QByteArray, request);
        QFETCH(QString, logged);

        const auto client = connectClient(*FServer);
        QVERIFY(client);
        QByteArray reply;
        QVERIFY(exchange(*client, request, reply));
        QCOMPARE(reply, QByteArray());
        // Found once as a whole: even the 60 kB request was put together before it was judged, not
        // taken in pieces.
        QCOMPARE(FExternal.dataCount(QString::fromLatin1(request)), 1);

        const QStringList entries = FJournal.since();
        QVERIFY2(entries.contains(logged), qPrintable(entries.join(u'\n')));
        // The part before " - " names the level and the place. Exactly one entry may start that
        // way, so a request that is journalled twice fails here.
        const QString where = logged.left(logged.indexOf(u" - "_s));
        QCOMPARE(entries.filter(where).size(), 1);
        // One journal line, whatever the size of the request.
        QVERIFY(entries.join(u'\n').size() < 1500);
        QCOMPARE(client->socket.state(), QAbstractSocket::ConnectedState);
    }

    // A request that comes in two writes is one request and gets one answer, at once.
    void requestInPieces()
    {
        const auto client = connectClient(*FServer);
        QVERIFY(client);
        // The first piece is sent only after this count is noted, and the second only once the
        // server has read the first. TCP could otherwise join the two, and nothing would be
        // tested.
        const int reads = FExternal.executes();
        client->send(R"({"cmd":"getstatus",)");
        QTRY_VERIFY_WITH_TIMEOUT(FExternal.executes() > reads, WaitMs);
        client->send(R"( "id":"P"})");
        QTRY_COMPARE_WITH_TIMEOUT(client->received, QByteArray(R"({"device_id":"P","status":3})"), WaitMs);
        // The text taken is both pieces joined, with the blank that the second one starts with.
        QCOMPARE(FExternal.dataCount(QString::fromLatin1(R"({"cmd":"getstatus", "id":"P"})")), 1);
        QVERIFY(FJournal.since().filter(u"incorrect json object"_s).isEmpty());
    }

    // A request that needs no event must not overtake the client's earlier one that does.
    void repliesOfOneClientInOrder()
    {
        const auto client = connectClient(*FServer);
        QVERIFY(client);
        TClient* raw = client.get();
        // While the first request is inside its event the same client sends a "get". That one
        // needs no event and could be answered at once, which would put the replies in the wrong
        // order.
        FScript.duringStatus = [raw] { raw->send(R"({"cmd":"get"})"); };
        client->send(R"({"cmd":"getstatus","id":"first"})");
        // Both replies follow each other without a separator, so a single comparison checks
        // content and order.
        const QByteArray expected = R"({"device_id":"first","status":3}{"pro":"Norvex kasjer","ver":"0.1"})";
        QTRY_COMPARE_WITH_TIMEOUT(client->received, expected, WaitMs);
    }

    // Requests that wait for the owner's thread hold no request thread: while the owner is inside an event,
    // more of them than there are request threads queue up for it, and a request that needs no event is
    // answered meanwhile. Each waiting one is answered once the owner is free again.
    void waitingForTheOwnerHoldsNoRequestThread()
    {
        // Two more than there are request threads. If each waiting request held a thread, none
        // would be left for the "get" below.
        constexpr int Waiting = TNOESorter::RequestThreads + 2;
        // One more than Waiting, for the extra client; all of them come from the same address.
        restart([](TNOESorter& server) { server.setMaxClientsPerAddress(Waiting + 1); });
        std::vector<std::unique_ptr<TClient>> clients;
        for (int i = 0; i < Waiting; ++i) {
            clients.push_back(connectClient(*FServer));
            QVERIFY(clients.back());
        }
        const auto probe = connectClient(*FServer);
        QVERIFY(probe);
        QTRY_COMPARE_WITH_TIMEOUT(FServer->ConnectionCount(), Waiting + 1, WaitMs);

        const auto request = [](int i) -> QByteArray {
            return "{\"cmd\":\"getstatus\",\"id\":\"w" + QByteArray::number(i) + "\"}";
        };
        bool queued = false;
        bool answered = false;
        FScript.duringStatus = [&] {
            for (int i = 1; i < Waiting; ++i)
                clients[std::size_t(i)]->send(request(i));
            // Client 0's request is the one being run, so Waiting - 1 others can be queued.
            queued = FServer->waitForPendingCalls(Waiting - 1, WaitMs);
            probe->send(R"({"cmd":"get"})");
            // The event loop stands still inside this event, so waitForReadyRead() drives the
            // socket. It also sets off the handler that adds to received, which is why the loop
            // body is empty.
            while (!probe->received.endsWith('}') && probe->socket.waitForReadyRead(WaitMs)) {
            }
            answered = probe->received == R"({"pro":"Norvex kasjer","ver":"0.1"})";
        };
        // This request starts the event in which all of the above takes place.
        clients[0]->send(request(0));
        for (int i = 0; i < Waiting; ++i) {
            const QByteArray expected = "{\"device_id\":\"w" + QByteArray::number(i) + "\",\"status\":3}";
            QTRY_COMPARE_WITH_TIMEOUT(clients[std::size_t(i)]->received, expected, WaitMs);
        }
        QVERIFY(queued);
        QVERIFY(answered);
        // Each waiting request reached the owner once: none was dropped and none was run again.
        QCOMPARE(FScript.statusCalls, Waiting);
    }

    void fiveHundredClients()
    {
        constexpr int Clients = 500;
        restart([](TNOESorter& server) {
            // Both limits have to be above 500, since all clients share one address.
            server.setMaxClients(600);
            server.setMaxClientsPerAddress(600);
        });
#ifdef Q_OS_LINUX
        // Taken after the restart and before the first client, so the server's own threads are
        // already in the number.
        const int threadsWithoutClients = threadCount();
#endif
        std::vector<std::unique_ptr<TClient>> clients;
        for (int i = 0; i < Clients; ++i) {
            clients.push_back(connectClient(*FServer));
            QVERIFY2(clients.back(), qPrintable(QString::number(i)));
        }
        QTRY_COMPARE_WITH_TIMEOUT(FServer->ConnectionCount(), Clients, WaitMs);
#ifdef Q_OS_LINUX
        // Connections cost no threads.
        QVERIFY(threadCount() <= threadsWithoutClients);
#endif
        const auto expected = [](int i) -> QByteArray {
            return QByteArray("{\"device_id\":\"c") + QByteArray::number(i) + "\",\"status\":3}";
        };
        for (int i = 0; i < Clients; ++i)
            clients[i]->send("{\"cmd\":\"getstatus\",\"id\":\"c" + QByteArray::number(i) + "\"}");
        // First waits for all clients together, with three times the usual limit; the exact texts
        // are compared after that.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(clients.begin(), clients.end(), [](const auto& c) { return !c->received.isEmpty(); }),
            WaitMs * 3);
        for (int i = 0; i < Clients; ++i)
            QTRY_COMPARE_WITH_TIMEOUT(clients[i]->received, expected(i), WaitMs);
        QCOMPARE(FScript.statusCalls, Clients);
        // With room for 600 nobody may have been turned away.
        QCOMPARE(FJournal.since().filter(u"connection refused"_s).size(), 0);
    }

    void connectionCap()
    {
        restart([](TNOESorter& server) { server.setMaxClients(3); });
        std::vector<std::unique_ptr<TClient>> clients;
        for (int i = 0; i < 3; ++i) {
            clients.push_back(connectClient(*FServer));
            QVERIFY(clients.back());
        }
        QTRY_COMPARE_WITH_TIMEOUT(FServer->ConnectionCount(), 3, WaitMs);

        const QString refused = u"[Warning] TZerezServer.hndOnConnect - too many clients (3), connection refused: "
                                u"127.0.0.1"_s;
        // Each extra client can open its connection, as the system accepts it first; the server
        // then closes it without sending a byte.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto extra = connectClient(*FServer);
            QVERIFY(extra);
            QTRY_COMPARE_WITH_TIMEOUT(extra->socket.state(), QAbstractSocket::UnconnectedState, WaitMs);
            QCOMPARE(extra->received, QByteArray());
        }
        // Said once, not once per knock.
        QCOMPARE(FJournal.count(refused), 1);
        // A refused client is not announced as a new one, so just the three accepted ones are
        // listed.
        QCOMPARE(FJournal.count(u"[Info   ] TZerezServer.hndOnConnect - new tcp client: 127.0.0.1"_s), 3);

        QByteArray reply;
        // A client that was already connected is still served after others have been refused.
        QVERIFY(exchange(*clients[0], R"({"cmd":"getstatus","id":"A"})", reply));
        QCOMPARE(replyDifference(reply, R"({"device_id":"A","status":3})"), QString());

        // A place that frees up is taken by the next client.
        clients[2]->socket.disconnectFromHost();
        // The count has to drop first, or the next client could arrive while the place is still
        // taken and be refused.
        QTRY_COMPARE_WITH_TIMEOUT(FServer->ConnectionCount(), 2, WaitMs);
        const auto next = connectClient(*FServer);
        QVERIFY(next);
        QVERIFY(exchange(*next, R"({"cmd":"getstatus","id":"N"})", reply));
        QCOMPARE(replyDifference(reply, R"({"device_id":"N","status":3})"), QString());
    }

    // 64 connections from one address, some silent and some dribbling blanks that never make a request, take
    // at most a quarter of the cap (64); a client from another address is served at once, and the held ones are
    // closed once the idle timeout has passed without a whole request, said once for the address.
    void heldConnectionsDoNotShutOthersOut()
    {
        restart([](TNOESorter& server) { server.setIdleTimeoutMs(1500); });
        // The defaults this case relies on: 64 / 4 = 16 connections for a single address.
        QCOMPARE(FServer->MaxClients(), 64);
        QCOMPARE(FServer->MaxClientsPerAddress(), 16);
        const QHostAddress holder(u"127.0.0.2"_s);
        std::vector<std::unique_ptr<TClient>> held;
        for (int i = 0; i < 64; ++i) {
            held.push_back(std::make_unique<TClient>());
            QVERIFY(held.back()->open(FServer->ListeningPort(), QHostAddress(QHostAddress::LocalHost), holder));
        }
        // 64 attempts less the 16 places of the address leave 48 that must be closed.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::count_if(held.begin(), held.end(),
                          [](const auto& c) { return c->socket.state() == QAbstractSocket::UnconnectedState; }) == 48,
            WaitMs);
        QCOMPARE(FServer->ConnectionCount(), 16);
        QCOMPARE(FJournal.count(u"[Warning] TZerezServer.hndOnConnect - too many clients from one address (16), "
                                u"connection refused: 127.0.0.2"_s),
                 1);
        // Half of those still open keep sending blanks: traffic, yet never a request.
        QTimer dribble;
        // Every second connection is tried and the closed ones are skipped. The blanks must not
        // count as a request, or those connections would be kept open for good.
        QObject::connect(&dribble, &QTimer::timeout, &dribble, [&held] {
            for (std::size_t i = 0; i < held.size(); i += 2)
                if (held[i]->socket.state() == QAbstractSocket::ConnectedState)
                    held[i]->send(" ");
        });
        dribble.start(100);

        const auto fresh = connectClient(*FServer);
        QVERIFY(fresh);
        QByteArray reply;
        QVERIFY(exchange(*fresh, R"({"cmd":"getstatus","id":"A"})", reply));
        QCOMPARE(replyDifference(reply, R"({"device_id":"A","status":3})"), QString());

        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(held.begin(), held.end(),
                        [](const auto& c) { return c->socket.state() == QAbstractSocket::UnconnectedState; }),
            WaitMs);
        dribble.stop();
        // The timeout of 1500 ms appears as 2 s in the message. One line stands for all 16 closed
        // connections.
        QCOMPARE(FJournal.count(u"[Warning] TZerezServer.hndOnExecute - no whole request from 127.0.0.2 within 2 s, "
                                u"connection closed"_s),
                 1);
        // Closed, their places are free again: the address may connect anew.
        QTRY_VERIFY_WITH_TIMEOUT(FServer->ConnectionCount() <= 1, WaitMs);
        // Up to one connection may remain before this, because the client from the other address
        // can still be open or already have timed out itself.
        TClient again;
        QVERIFY(again.open(FServer->ListeningPort(), QHostAddress(QHostAddress::LocalHost), holder));
        QVERIFY(exchange(again, R"({"cmd":"getstatus","id":"B"})", reply));
        QCOMPARE(replyDifference(reply, R"({"device_id":"B","status":3})"), QString());
    }

    // A client that asks now and then is not closed as idle: each whole request starts the timeout again.
    void requestsKeepAConnectionOpen()
    {
        // The timeout is shortened so that the case can outlast it more than twice: 4000 ms
        // against 1500 ms.
        restart([](TNOESorter& server) { server.setIdleTimeoutMs(1500); });
        const auto client = connectClient(*FServer);
        QVERIFY(client);
        QElapsedTimer open;
        open.start();
        QByteArray reply;
        int asked = 0;
        while (open.elapsed() < 4000) {
            QVERIFY(exchange(*client, R"({"cmd":"getstatus","id":"C"})", reply));
            ++asked;
            // Less than the timeout between two requests: the connection stays.
            QVERIFY(!QTest::qWaitFor([&] { return client->socket.state() != QAbstractSocket::ConnectedState; }, 400));
        }
        // Guards against a machine so slow that the loop made only a turn or two and showed
        // nothing.
        QVERIFY(asked >= 3);
        QCOMPARE(client->socket.state(), QAbstractSocket::ConnectedState);
        // With no more requests the same timeout closes the connection, so it was the asking that
        // had kept it open.
        QTRY_COMPARE_WITH_TIMEOUT(client->socket.state(), QAbstractSocket::UnconnectedState, WaitMs);
    }

    // Thousands of connections in a row cost the journal a few lines, and in a journal near its cap they
    // never crowd out a warning written afterwards.
    void connectionFloodLeavesTheJournalItsWarnings()
    {
        // Room for 128 KiB of Information and Debug lines more today (the requests' debug lines among them),
        // and a quarter of the cap beyond for warnings.
        const qint64 used = QFileInfo(TJournal::fileName()).size();
        // Three quarters of the cap are for Information and Debug lines, so the room wanted is
        // multiplied by 4/3. With used = 0, 131072 * 4 / 3 is 174762, and the 4 added makes up for
        // the fraction cut off by the division.
        TJournal::setDailyCap((used + 128 * 1024) * 4 / 3 + 4);
        // The cap applies to the journal as a whole, so it is put back even when a check ends this
        // case early.
        const auto restoreCap = qScopeGuard([] { TJournal::setDailyCap(TJournal::DefaultDailyCap); });
        // Each one asks once, so that the server has surely taken it before the next comes.
        for (int i = 0; i < 300; ++i) {
            TClient knock;
            QVERIFY(knock.open(FServer->ListeningPort()));
            knock.send(Probe);
            QTRY_COMPARE_WITH_TIMEOUT(knock.received, ProbeReply, WaitMs);
            knock.socket.disconnectFromHost();
            // Waiting for 0 keeps the knocks strictly one after another, so no limit on
            // connections comes into play and each leaving has been noticed.
            QTRY_COMPARE_WITH_TIMEOUT(FServer->ConnectionCount(), 0, WaitMs);
        }
        // Written after the flood: it must still get into the journal although 300 connections
        // have passed through it.
        AddToLog(TLogLevel::Warning, u"TdmUsers.hndOnPswdVerify"_s, u"wrong password for user Jan Kowalski"_s);
        QVERIFY(FJournal.contains(u"[Warning] TdmUsers.hndOnPswdVerify - wrong password for user Jan Kowalski"_s));
        QCOMPARE(FJournal.count(u"[Info   ] TZerezServer.hndOnConnect - new tcp client: 127.0.0.1"_s),
                 TLogThrottle::DefaultFirstFew);
        QCOMPARE(FJournal.count(u"[Info   ] TZerezServer.hndOnDisconnect - disconnected: 127.0.0.1"_s),
                 TLogThrottle::DefaultFirstFew);
        // The rest is told in one line when the server stops.
        FServer->StopServer();
        // All 300 connections less those written one by one at the start are told as one number.
        QCOMPARE(FJournal.count(u"[Info   ] TZerezServer.hndOnConnect - %1 more connections from 127.0.0.1 were not "
                                u"journalled one by one"_s.arg(300 - TLogThrottle::DefaultFirstFew)),
                 1);
    }

    // One chatty address uses up its half of the traffic log's day; what other clients do is still logged.
    void trafficLogShareOfOneAddress()
    {
        // Declared before the guard, which is declared before the clients: these go first, then
        // the server, and the time last.
        QDateTime now(QDate(2031, 6, 6), QTime(10, 0));
        const auto stopFirst = freshServerAt(now);
        // Half of 4000 is the share of one address, the 2000 bytes named in the notice.
        FServer->setTrafficLogCap(4000);
        QVERIFY(FServer->StartServer());
        FJournal.mark();
        QFile file(FServer->TrafficLogFileName());
        // Reopens the file for each look, so that what the server has added since then is read
        // too.
        const auto content = [&file] {
            file.close();
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        TClient chatty;
        QVERIFY(
            chatty.open(FServer->ListeningPort(), QHostAddress(QHostAddress::LocalHost), QHostAddress(u"127.0.0.2"_s)));
        const QByteArray request = R"({"cmd":"getstatus","id":"COM3"})";
        QByteArray reply;
        // Runs until the notice appears, at most 40 times; if it never does, the check below
        // fails.
        for (int i = 0; i < 40 && !content().contains("over its share"); ++i)
            QVERIFY(exchange(chatty, request, reply));
        const QByteArray notice = "2031-06-06T10:00:00.000Z traffic log: 127.0.0.2 over its share of 2000 bytes, its "
                                  "lines left out until 2031-06-07T10:00:00.000Z\n";
        QByteArray logged = content();
        QVERIFY2(logged.endsWith(notice), logged.right(300).constData());
        // The notice itself may go beyond the share; the lines before it may not.
        QVERIFY(logged.size() - notice.size() <= 2000);
        // The address is still served when its share is used up; its lines are merely no longer
        // written, so the file stays the same.
        QVERIFY(exchange(chatty, request, reply));
        QCOMPARE(content(), logged);

        const auto other = connectClient(*FServer);
        QVERIFY(other);
        QVERIFY(exchange(*other, request, reply));
        // Only what was added after the notice: the other client's lines are there and none of the
        // first one's.
        const QByteArray later = content().mid(logged.size());
        QVERIFY2(later.startsWith("2031-06-06T10:00:00.000Z 127.0.0.1:"), later.constData());
        QVERIFY(later.contains(request));
        QVERIFY(!later.contains(" 127.0.0.2:"));
        QCOMPARE(FJournal.since()
                     .filter(u"[Warning] TZerezServer.TrafficLog - traffic log: 127.0.0.2 over its share"_s)
                     .size(),
                 1);
    }

    void allowList_data()
    {
        QTest::addColumn<QString>("bind");
        QTest::addColumn<QString>("allow");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("served");

        const QString everyIPv4;
        const QString local = u"127.0.0.1"_s;
        QTest::newRow("the address itself") << everyIPv4 << u"127.0.0.1"_s << u"127.0.0.1"_s << local << true;
        QTest::newRow("another address") << everyIPv4 << u"127.0.0.1"_s << u"127.0.0.2"_s << local << false;
        QTest::newRow("inside a range") << everyIPv4 << u"127.0.0.0/31"_s << u"127.0.0.1"_s << local << true;
        QTest::newRow("outside the range") << everyIPv4 << u"127.0.0.0/31"_s << u"127.0.0.2"_s << local << false;
        // Blanks around the entries are accepted, and a match with any entry is enough.
        QTest::newRow("second of a list")
            << everyIPv4 << u" 10.0.0.1 , 127.0.0.2 "_s << u"127.0.0.2"_s << local << true;
        QTest::newRow("empty allows all") << everyIPv4 << QString() << u"127.0.0.2"_s << local << true;
        QTest::newRow("IPv6 entry only") << everyIPv4 << u"::1"_s << u"127.0.0.1"_s << local << false;

        // Listening on "::" serves IPv4 clients too, whose address then arrives as ::ffff:127.0.0.1; the
        // allow list and the journal know them by their IPv4 address all the same.
        const QString dual = u"::"_s;
        QTest::newRow("dual stack, IPv4 client, its address")
            << dual << u"127.0.0.1"_s << u"127.0.0.1"_s << local << true;
        QTest::newRow("dual stack, IPv4 client in a range")
            << dual << u"10.1.0.0/16, 127.0.0.0/30"_s << u"127.0.0.2"_s << local << true;
        QTest::newRow("dual stack, IPv4 client outside the list")
            << dual << u"127.0.0.1, 10.1.0.0/16"_s << u"127.0.0.2"_s << local << false;
        QTest::newRow("dual stack, everyone allowed") << dual << QString() << u"127.0.0.2"_s << local << true;
        QTest::newRow("dual stack, IPv6 client") << dual << u"::1, 127.0.0.1"_s << u"::1"_s << u"::1"_s << true;
        QTest::newRow("dual stack, IPv6 client, IPv4 entry only")
            << dual << u"127.0.0.1"_s << u"::1"_s << u"::1"_s << false;
    }

    void allowList()
    {
        QFETCH(QString, bind);
        QFETCH(QString, allow);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, served);

        // Says in the failure message what the machine lacks, instead of leaving a connection
        // error to be puzzled over.
        if (isIPv6(to))
            QVERIFY2(hasIPv6Loopback(), "the IPv6 rows need the IPv6 loopback address ::1 on this machine");
        restart([&](TNOESorter& server) {
            server.setBindAddress(bind);
            server.setAllowList(allow);
        });
        TClient client;
        // Opening succeeds in the refused rows as well: the server looks at the address after the
        // system has made the connection.
        QVERIFY(client.open(FServer->ListeningPort(), QHostAddress(to), QHostAddress(from)));
        const QString refused =
            u"[Warning] TZerezServer.hndOnConnect - address not allowed, connection refused: "_s + from;
        if (served) {
            QByteArray reply;
            QVERIFY(exchange(client, R"({"cmd":"getstatus","id":"S"})", reply));
            QCOMPARE(replyDifference(reply, R"({"device_id":"S","status":3})"), QString());
            // The address is compared in the form the client used, so an IPv4 client of a
            // dual-stack server must not appear in its ::ffff: form.
            QVERIFY2(FJournal.contains(u"[Info   ] TZerezServer.hndOnConnect - new tcp client: "_s + from),
                     qPrintable(FJournal.since().join(u'\n')));
            QVERIFY(FExternal.sawHost(from));
            QCOMPARE(FJournal.count(refused), 0);
        } else {
            // A refused client sees its connection closed and gets no explanation over the line.
            QTRY_COMPARE_WITH_TIMEOUT(client.socket.state(), QAbstractSocket::UnconnectedState, WaitMs);
            QCOMPARE(client.received, QByteArray());
            QVERIFY2(FJournal.contains(refused), qPrintable(FJournal.since().join(u'\n')));
            QVERIFY(!FJournal.contains(u"[Info   ] TZerezServer.hndOnConnect - new tcp client: "_s + from));
        }
    }

    void refusedPeerLoggedOncePerHour()
    {
        QDateTime now(QDate(2031, 5, 6), QTime(10, 0));
        TClock::setNowProvider([&now] { return now; });
        restart([](TNOESorter& server) { server.setAllowList(u"127.0.0.1"_s); });
        const QString refused =
            u"[Warning] TZerezServer.hndOnConnect - address not allowed, connection refused: 127.0.0.2"_s;
        const auto knock = [&] {
            TClient client;
            QVERIFY(client.open(FServer->ListeningPort(), QHostAddress(QHostAddress::LocalHost),
                                QHostAddress(u"127.0.0.2"_s)));
            QTRY_COMPARE_WITH_TIMEOUT(client.socket.state(), QAbstractSocket::UnconnectedState, WaitMs);
        };
        knock();
        knock();
        // 10:59, still within the hour of the first entry: the third knock adds nothing, so the
        // count stays at 1.
        now = now.addSecs(59 * 60);
        knock();
        QCOMPARE(FJournal.count(refused), 1);
        // 11:01, more than an hour after the entry made at 10:00, so the next refusal is written
        // again.
        now = now.addSecs(2 * 60);
        knock();
        QCOMPARE(FJournal.count(refused), 2);
    }

    void bindAddress()
    {
        // Bad settings are refused when they are set, not when the server starts: a host name is
        // no address, and an IPv4 prefix cannot be longer than 32 bits.
        QVERIFY_THROWS_EXCEPTION(ENOEServerError, FServer->setBindAddress(u"localhost"_s));
        QVERIFY_THROWS_EXCEPTION(ENOEServerError, FServer->setAllowList(u"127.0.0.1,1.2.3.4/40"_s));
        restart([](TNOESorter& server) { server.setBindAddress(u"127.0.0.2"_s); });
        const quint16 port = FServer->ListeningPort();

        TClient elsewhere;
        QVERIFY(!elsewhere.open(port, QHostAddress(QHostAddress::LocalHost)));

        TClient client;
        QVERIFY(client.open(port, QHostAddress(u"127.0.0.2"_s)));
        QByteArray reply;
        QVERIFY(exchange(client, R"({"cmd":"get"})", reply));
        QCOMPARE(replyDifference(reply, R"({"pro":"Norvex kasjer","ver":"0.1"})"), QString());
    }

    // Which clients reach the server, by the address it listens on.
    void listeningFamilies_data()
    {
        QTest::addColumn<QString>("bind");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("reached");

        // With no address set the server listens for IPv4 clients only; "::" serves both families.
        QTest::newRow("default, IPv4 client") << QString() << u"127.0.0.1"_s << true;
        QTest::newRow("default, IPv6 client") << QString() << u"::1"_s << false;
        QTest::newRow("0.0.0.0, IPv4 client") << u"0.0.0.0"_s << u"127.0.0.1"_s << true;
        QTest::newRow("0.0.0.0, IPv6 client") << u"0.0.0.0"_s << u"::1"_s << false;
        QTest::newRow("::, IPv4 client") << u"::"_s << u"127.0.0.1"_s << true;
        QTest::newRow("::, IPv6 client") << u"::"_s << u"::1"_s << true;
        // The address is understood and not compared as text, so the long form of "::" behaves in
        // the same way.
        QTest::newRow(":: written out, IPv4 client") << u"0:0:0:0:0:0:0:0"_s << u"127.0.0.1"_s << true;
        QTest::newRow("::1, IPv4 client") << u"::1"_s << u"127.0.0.1"_s << false;
        QTest::newRow("::1, IPv6 client") << u"::1"_s << u"::1"_s << true;
    }

    void listeningFamilies()
    {
        QFETCH(QString, bind);
        QFETCH(QString, to);
        QFETCH(bool, reached);

        // Either side may need the loopback address: the client to connect to it, or the server to
        // listen on it.
        if (isIPv6(to) || isIPv6(bind))
            QVERIFY2(hasIPv6Loopback(), "the IPv6 rows need the IPv6 loopback address ::1 on this machine");
        restart([&](TNOESorter& server) { server.setBindAddress(bind); });
        TClient client;
        // A closed port refuses at once: no waiting for something not to happen.
        QCOMPARE(client.open(FServer->ListeningPort(), QHostAddress(to)), reached);
        if (reached) {
            QByteArray reply;
            QVERIFY(exchange(client, R"({"cmd":"get"})", reply));
            QCOMPARE(replyDifference(reply, R"({"pro":"Norvex kasjer","ver":"0.1"})"), QString());
        }
    }

    void trafficLogPausesPastItsCap()
    {
        QDateTime now(QDate(2031, 5, 6), QTime(10, 0));
        const auto stopFirst = freshServerAt(now);
        // Half of this, 750 bytes, is the share of one address, which is why a single client could
        // not reach the cap.
        constexpr qint64 Cap = 1500;
        FServer->setTrafficLogCap(Cap);
        QVERIFY(FServer->StartServer());
        FJournal.mark();
        QFile file(FServer->TrafficLogFileName());
        const auto content = [&file] {
            file.close();
            if (!file.open(QIODevice::ReadOnly))
                return QByteArray();
            return file.readAll();
        };

        // Five client addresses, each well within its share: together they reach the cap.
        std::vector<std::unique_ptr<TClient>> clients;
        for (int i = 1; i <= 5; ++i) {
            clients.push_back(std::make_unique<TClient>());
            QVERIFY(clients.back()->open(FServer->ListeningPort(), QHostAddress(QHostAddress::LocalHost),
                                         QHostAddress(u"127.0.0.%1"_s.arg(i))));
        }
        TClient* client = clients.front().get();
        const QByteArray request = R"({"cmd":"getstatus","id":"COM3"})";
        const QByteArray notice = "2031-05-06T10:00:00.000Z traffic log over 1500 bytes, paused until "
                                  "2031-05-07T10:00:00.000Z\n";
        QByteArray reply;
        // The clients take turns, 0 to 4 and again from 0, so their traffic grows evenly.
        for (int i = 0; i < 40 && !content().contains("paused until"); ++i)
            QVERIFY(exchange(*clients[std::size_t(i) % clients.size()], request, reply));
        // Shows that the pause came from the cap of the whole file and not from one address going
        // over its share.
        QVERIFY(!content().contains("over its share"));
        QByteArray logged = content();
        QVERIFY2(logged.endsWith(notice), logged.right(300).constData());
        // The notice may go beyond the cap, the traffic lines may not.
        QVERIFY(logged.size() - notice.size() <= Cap);
        QCOMPARE(logged.count("paused until"), 1);

        // It stays as it is for the rest of the day, and the client is served all the same.
        now = now.addSecs(23 * 3600);
        QVERIFY(exchange(*client, request, reply));
        QCOMPARE(replyDifference(reply, R"({"device_id":"COM3","status":3})"), QString());
        QCOMPARE(content(), logged);
        // The journal is told once, together with the name of the file concerned.
        QCOMPARE(FJournal.count(u"[Warning] TZerezServer.TrafficLog - traffic log over 1500 bytes, paused until "
                                u"2031-05-07T10:00:00.000Z: "_s +
                                FServer->TrafficLogFileName()),
                 1);

        // A day later it grows again.
        now = now.addSecs(3600);
        QVERIFY(exchange(*client, request, reply));
        const QByteArray later = content().mid(logged.size());
        QVERIFY2(later.startsWith("2031-05-07T10:00:00.000Z 127.0.0.1:"), later.constData());
        QVERIFY(later.contains(request));
    }

    void portInUse()
    {
        const quint16 port = FServer->ListeningPort();
        // Made with the port that the first server holds; constructing it does no harm, only
        // starting it fails.
        TNOESorter second(port);
        QString message;
        try {
            second.StartServer();
        } catch (const ENOEServerError& e) {
            message = QString::fromUtf8(e.what());
        }
        // Only the start of the message is compared, because the reason after it comes from the
        // system and its wording can differ.
        QVERIFY2(message.startsWith(QString(u"cannot listen on port "_s + QString::number(port) + u": "_s)),
                 qPrintable(message));
        // After the failed start the object has to be left in a stopped state.
        QVERIFY(!second.Listening());

        // The first server is untouched.
        const auto client = connectClient(*FServer);
        QVERIFY(client);
        QByteArray reply;
        QVERIFY(exchange(*client, R"({"cmd":"getstatus","id":"P"})", reply));
        QCOMPARE(replyDifference(reply, R"({"device_id":"P","status":3})"), QString());
    }
};

QTEST_GUILESS_MAIN(TestNoeSorter)
#include "test_sorterserver.moc"
