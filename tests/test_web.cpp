// The branch page against real parts: the suite's own PostgreSQL with two desks' counts, kasjer-cli web with
// the test certificate, and headless Chromium driven through its WebDriver (chromedriver). A reader signs in
// with a database role of their own, sees both desks, sees a new count within seconds without a reload, finds
// it by serial number and signs out; what a browser or a script sends wrong gets a clear answer.
#include "drawer/countalerts.h"
#include "drawer/declaredamount.h"
#include "integrations/centralpeer.h"
#include "integrations/centralrecord.h"
#include "pgcluster.h"
#include "reception/countrecorder.h"
#include "reportfixture.h"
#include "testsupport.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <unistd.h>

using namespace Qt::StringLiterals;
using L = QList<std::pair<QString, QString>>;

namespace {

// Has to stay a plain PostgreSQL role name: initTestCase() pastes it into CREATE ROLE and GRANT
// unquoted.
const QString kReader = u"kierownik"_s;
const QString kReaderPassword = u"kier-haslo-7"_s;
// The key under which WebDriver wraps an element's id in its answers; elements() reads the ids
// through it.
const QString kElementKey = u"element-6066-11e4-a52e-4f735466cecf"_s;

// The outcome of one request. Status 0 means that no HTTP answer came at all, and then error tells
// why; a 401 or 503 is an ordinary answer with error left empty.
struct THttpAnswer
{
    int status = 0;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;
    QString error;

    // A body that is not a JSON object gives an empty object, so a chain of lookups ends in empty
    // values and not in a crash.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    // Header names are compared without regard to case, as HTTP demands. The first match wins, and
    // a missing header gives an empty array.
    QByteArray header(const QByteArray& name) const
    {
        for (const auto& [key, value] : headers)
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        return QByteArray();
    }
};

// One request, waited for on a loop of its own; the answer whatever its status.
THttpAnswer send(QNetworkAccessManager& manager, const QString& method, const QUrl& url,
                 const QByteArray& body = QByteArray(), const QByteArray& type = "application/json")
{
    QNetworkRequest request(url);
    // Ends a stalled transfer after 30 s. The finished signal then still comes, so the loop below
    // cannot wait for ever.
    request.setTransferTimeout(30000);
    // A POST gets its content type even with an empty body.
    if (!body.isEmpty() || method == u"POST"_s)
        request.setHeader(QNetworkRequest::ContentTypeHeader, type);
    QNetworkReply* reply = manager.sendCustomRequest(request, method.toLatin1(), body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Only this loop delivers the reply's signals, so finished cannot slip by before the
    // connection above is made.
    loop.exec();
    THttpAnswer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    answer.headers = reply->rawHeaderPairs();
    // Qt reports an error for 4xx and 5xx answers as well. Only an error without a status is a
    // failure of the connection.
    if (reply->error() != QNetworkReply::NoError && answer.status == 0)
        answer.error = reply->errorString();
    // The reply belongs to the manager and may still be finishing its own work, so it is deleted
    // later from the event loop.
    reply->deleteLater();
    return answer;
}

// Headless Chromium through chromedriver's W3C WebDriver endpoints.
class TBrowser
{
public:
    // Checks that fail return from the test at once; the destructor still ends the browser and its
    // driver then.
    ~TBrowser() { quit(); }

    // Starts the driver, waits until it is ready and opens one browser session. Returns an empty
    // string on success, otherwise the reason for the test to show.
    QString start(const QString& profile)
    {
        const QString driver = QStandardPaths::findExecutable(u"chromedriver"_s);
        const QString chromium = QStandardPaths::findExecutable(u"chromium"_s);
        if (driver.isEmpty() || chromium.isEmpty())
            return u"chromedriver or chromium not on PATH (Debian: chromium-driver, chromium)"_s;
        // The port is chosen before the driver starts, because it has to be given on the command
        // line and each later call needs it.
        FPort = testsupport::freeTcpPort();
        FDriver.setProgram(driver);
        FDriver.setArguments({u"--port=%1"_s.arg(FPort)});
        FDriver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        FDriver.start();
        if (!FDriver.waitForStarted(30000))
            return u"chromedriver does not start"_s;
        // Up to 300 tries 100 ms apart, about 30 s. Until the driver listens, call() gives an
        // empty answer, which reads as not ready. If it does not get ready, the session request
        // below fails and its text is returned.
        for (int i = 0; i < 300; ++i) {
            if (call(u"GET"_s, u"/status"_s).json()[u"value"_s][u"ready"_s].toBool())
                break;
            QTest::qWait(100);
        }
        QJsonArray args{u"--headless=new"_s,
                        u"--disable-gpu"_s,
                        u"--disable-quic"_s,
                        u"--no-first-run"_s,
                        u"--disable-background-networking"_s,
                        u"--disable-component-update"_s,
                        u"--disable-sync"_s,
                        u"--disable-dev-shm-usage"_s,
                        u"--window-size=1024,900"_s,
                        QString(u"--user-data-dir="_s + profile)};
        // Chromium refuses to start as root with its sandbox; the suite's users are not root.
        if (::geteuid() == 0)
            args.append(u"--no-sandbox"_s);
        // The page's certificate comes from the test authority, which the browser does not know,
        // so it has to accept it unchecked. The C++ clients from newClient() do check it.
        const QJsonObject capabilities{
            {u"capabilities"_s,
             QJsonObject{{u"alwaysMatch"_s, QJsonObject{{u"browserName"_s, u"chrome"_s},
                                                        {u"acceptInsecureCerts"_s, true},
                                                        {u"goog:chromeOptions"_s,
                                                         QJsonObject{{u"binary"_s, chromium}, {u"args"_s, args}}}}}}}};
        const THttpAnswer answer = call(u"POST"_s, u"/session"_s, capabilities);
        FSession = answer.json()[u"value"_s][u"sessionId"_s].toString();
        // The driver explains a refused session in the body, so that goes into the message.
        return FSession.isEmpty() ? u"no browser session: "_s + QString::fromUtf8(answer.body) : QString();
    }

    // Closes the session first, so that Chromium ends, and the driver after it. Both steps are
    // skipped if there is nothing to end, so a second call does no harm.
    void quit()
    {
        if (!FSession.isEmpty())
            call(u"DELETE"_s, u"/session/"_s + FSession);
        FSession.clear();
        if (FDriver.state() != QProcess::NotRunning) {
            FDriver.terminate();
            // Ten seconds to end on its own, then it is killed. The wait after that collects the
            // process, so that QProcess is not destroyed while it runs.
            if (!FDriver.waitForFinished(10000))
                FDriver.kill();
            FDriver.waitForFinished(5000);
        }
    }

    void go(const QString& url) { session(u"POST"_s, u"/url"_s, QJsonObject{{u"url"_s, url}}); }
    // Ids of the elements that match now, in page order. An error answer gives an empty list, the
    // same as no match.
    QStringList elements(const QString& css)
    {
        QStringList ids;
        const QJsonArray found =
            session(u"POST"_s, u"/elements"_s, QJsonObject{{u"using"_s, u"css selector"_s}, {u"value"_s, css}})
                .json()[u"value"_s]
                .toArray();
        for (const QJsonValue& element : found)
            ids.append(element[kElementKey].toString());
        return ids;
    }
    QString element(const QString& css)
    {
        const QStringList found = elements(css);
        return found.isEmpty() ? QString() : found.first();
    }
    // Sends keys to the field, which adds to what is already there; call clear() first to replace
    // it. If nothing matches, the command fails without a report, and the caller notices by the
    // missing effect.
    void type(const QString& css, const QString& text)
    {
        session(u"POST"_s, u"/element/%1/value"_s.arg(element(css)), QJsonObject{{u"text"_s, text}});
    }
    void clear(const QString& css) { session(u"POST"_s, u"/element/%1/clear"_s.arg(element(css)), QJsonObject{}); }
    void click(const QString& css) { session(u"POST"_s, u"/element/%1/click"_s.arg(element(css)), QJsonObject{}); }
    // The text as the page shows it, empty if nothing matches. The element is looked up afresh
    // each time, so polling keeps working when the page redraws its tables.
    QString text(const QString& css)
    {
        const QString id = element(css);
        return id.isEmpty() ? QString()
                            : session(u"GET"_s, u"/element/%1/text"_s.arg(id)).json()[u"value"_s].toString();
    }
    // False both for a hidden element and for one that is not there.
    bool displayed(const QString& css)
    {
        const QString id = element(css);
        return !id.isEmpty() && session(u"GET"_s, u"/element/%1/displayed"_s.arg(id)).json()[u"value"_s].toBool();
    }
    QByteArray screenshot()
    {
        return QByteArray::fromBase64(session(u"GET"_s, u"/screenshot"_s).json()[u"value"_s].toString().toLatin1());
    }

private:
    // Puts the session's path in front; it can be used only after start() has succeeded.
    THttpAnswer session(const QString& method, const QString& path, const QJsonObject& body = QJsonObject())
    {
        return call(method, u"/session/"_s + FSession + path, body);
    }
    // One command to the driver. WebDriver wants a JSON object with each POST, so an empty body
    // goes out as {}; the other methods carry none.
    THttpAnswer call(const QString& method, const QString& path, const QJsonObject& body = QJsonObject())
    {
        const QByteArray payload =
            method == u"POST"_s ? QJsonDocument(body).toJson(QJsonDocument::Compact) : QByteArray();
        return send(FManager, method, QUrl(u"http://127.0.0.1:%1%2"_s.arg(FPort).arg(path)), payload);
    }

    QProcess FDriver;
    QNetworkAccessManager FManager;
    quint16 FPort = 0;
    // Empty as long as no session is open; quit() goes by that.
    QString FSession;
};

} // namespace

// All tests share one database cluster and one running web server, set up in initTestCase(). What
// one test leaves, such as log lines or failed sign-ins, is there for the next, so each has to
// leave the server usable.
class TestWeb : public QObject
{
    Q_OBJECT

    testsupport::TPgCluster FCluster;
    QTemporaryDir FDataDir;
    QTemporaryDir FProfile;
    QProcess FWeb;
    // Ends with a slash, so paths are appended without one.
    QString FBase;
    // Reading the process's output takes it away, so webErrors() gathers it here and a later check
    // still sees the earlier lines.
    QByteArray FWebErr;
    const QString FDatabase = u"branch"_s;
    // The second desk and its link to the central record outlive initTestCase(), because
    // browserVisit sends another count through them.
    std::unique_ptr<reportfixture::TReportDb> FDeskTwo;
    std::unique_ptr<TCentralRecord> FRecordTwo;

    // A client with a cookie jar of its own, and so with a session of its own; two clients act as
    // two visitors. It belongs to parent.
    QNetworkAccessManager* newClient(QObject* parent)
    {
        auto* manager = new QNetworkAccessManager(parent);
        manager->setCookieJar(new QNetworkCookieJar(manager));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(QSslCertificate::fromPath(testsupport::dataPath(u"tls/ca.pem"_s)));
        // Sets the default for the whole process, so later requests check the server's certificate
        // against the test authority.
        QSslConfiguration::setDefaultConfiguration(tls);
        return manager;
    }

    // The session cookie from a successful answer stays in the client's jar and goes along with
    // its next requests.
    THttpAnswer signIn(QNetworkAccessManager& client, const QString& role, const QString& password)
    {
        return send(client, u"POST"_s, QUrl(FBase + u"api/login"_s),
                    QJsonDocument(QJsonObject{{u"role"_s, role}, {u"password"_s, password}}).toJson());
    }

    // What the page's server wrote on standard error so far.
    QString webErrors()
    {
        FWebErr += FWeb.readAllStandardError();
        return QString::fromUtf8(FWebErr);
    }

    // A raw TLS connection to the page, for what a browser would never send.
    static QByteArray rawTls(quint16 port, const QByteArray& bytes)
    {
        QSslSocket socket;
        // The certificate is beside the point here, only the server's answer counts; other tests
        // do check it.
        socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket.connectToHostEncrypted(u"127.0.0.1"_s, port);
        // Returned as text and not raised: it matches no expected status line, so the failed check
        // prints it.
        if (!socket.waitForEncrypted(10000))
            return "no TLS: " + socket.errorString().toUtf8();
        socket.write(bytes);
        QByteArray answer;
        // Reads until the server hangs up or stays silent for 5 s. Requests that ask for
        // Connection: close avoid that pause.
        while (socket.waitForReadyRead(5000))
            answer += socket.readAll();
        return answer + socket.readAll();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(FDataDir.isValid() && FProfile.isValid());
        const QString problem = FCluster.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(FCluster.createDatabase(FDatabase), QString());
        // The reader role of a branch manager: it reads every table and writes none.
        QFile ini(FDataDir.filePath(u"kasjer.ini"_s));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // The server gets short limits so that they can be tested: 2 s of idle time and six
        // connections for one address, which idleClientsCannotHoldThePage counts on.
        ini.write(u"[central]\nactive=1\nhost=127.0.0.1\nport=%1\ndatabase=%2\nuser=%3\npassword=%4\n"
                  u"sslmode=disable\n[web]\ncertificate=%5\nkey=%6\nidletimeout=2\nmaxclientsperaddress=6\n"_s
                      .arg(FCluster.port())
                      .arg(FDatabase, testsupport::TPgCluster::adminUser(), testsupport::TPgCluster::adminPassword(),
                           testsupport::dataPath(u"tls/server.pem"_s), testsupport::dataPath(u"tls/server.key"_s))
                      .toUtf8());
        // Closing writes out the buffer; the programs started below read this file.
        ini.close();

        QProcess init;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // In a build with AddressSanitizer a leak report would change the exit code, and the exit
        // codes are checked here and in cleanupTestCase().
        env.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
        init.setProcessEnvironment(env);
        // Has to come before the grants below: GRANT on all tables covers only tables that exist
        // at that moment.
        init.start(testsupport::programPath(u"kasjer-cli"_s),
                   {u"central"_s, u"init"_s, u"--data-dir"_s, FDataDir.path()});
        QVERIFY(init.waitForFinished(60000));
        QVERIFY2(init.exitCode() == 0, init.readAllStandardError().constData());
        QCOMPARE(FCluster.adminExec({u"CREATE ROLE %1 LOGIN PASSWORD '%2'"_s.arg(kReader, kReaderPassword),
                                     u"GRANT USAGE ON SCHEMA public TO %1"_s.arg(kReader),
                                     u"GRANT SELECT ON ALL TABLES IN SCHEMA public TO %1"_s.arg(kReader)},
                                    FDatabase),
                 QString());

        // Two desks, each with a count of today.
        reportfixture::TReportDb one(u"web-kasa-1"_s);
        FDeskTwo = std::make_unique<reportfixture::TReportDb>(u"web-kasa-2"_s);
        QVERIFY(one.isOpen() && FDeskTwo->isOpen());
        const QDateTime now = QDateTime::currentDateTime();
        // The first argument is the direction: 0 pays in, 1 pays out. So KASA-1 takes in 7 * 100 =
        // 700 PLN, and KASA-2 pays out 3 * 50 = 150 EUR.
        const qint32 first = one.store(reportfixture::cashCount(0, u"PLN"_s, L{{u"100"_s, u"7"_s}}), now, 5);
        const qint32 second = FDeskTwo->store(reportfixture::cashCount(1, u"EUR"_s, L{{u"50"_s, u"3"_s}}), now, 6);
        TCentralRecord recordOne(FCluster.settings(FDatabase, u"KASA-1"_s), u"web-c1"_s);
        FRecordTwo = std::make_unique<TCentralRecord>(FCluster.settings(FDatabase, u"KASA-2"_s), u"web-c2"_s);
        QCOMPARE(recordOne.deliver(one.query(), first).outcome, TDeliveryResult::Delivered);
        QCOMPARE(FRecordTwo->deliver(FDeskTwo->query(), second).outcome, TDeliveryResult::Delivered);
        // KASA-2 says it has three deliveries to send, one of them failed for good.
        QCOMPARE(FRecordTwo->WriteStatus(3, 1).outcome, TDeliveryResult::Delivered);
        // KASA-1 closes its drawer 50,00 PLN short: 650,00 counted of the 700,00 paid in.
        const TDrawerCloseRecord close = reportfixture::signDrawerClose(
            one, {reportfixture::cashCount(-1, u"PLN"_s, L{{u"100"_s, u"6"_s}, {u"50"_s, u"1"_s}})},
            QDateTime::currentDateTime(), u"Brak 50 zł"_s);
        // Signing the close stored reports of its own, recognised by ids above the first count's.
        // They are delivered too, ahead of the close itself.
        execSql(one.query(), u"SELECT id FROM reports WHERE id > :first ORDER BY id"_s, {{u"first"_s, first}});
        // The ids are gathered first because deliver() works on the same query and would replace
        // the result while it is being read.
        QList<qint32> counted;
        while (one.query().next())
            counted.append(one.query().value(0).toInt());
        one.query().finish();
        for (const qint32 id : std::as_const(counted))
            QCOMPARE(recordOne.deliver(one.query(), id).outcome, TDeliveryResult::Delivered);
        TCentralPeer peer(FCluster.settings(FDatabase, u"KASA-1"_s), one.database());
        // Empty means delivered; otherwise it is the reason.
        const QString notDelivered = testsupport::deliverClose(peer, close.id);
        QVERIFY2(notDelivered.isEmpty(), qPrintable(notDelivered));

        FWeb.setProcessEnvironment(env);
        // Port 0 lets the system choose a free one. The address is then read from the line the
        // program prints.
        FWeb.start(testsupport::programPath(u"kasjer-cli"_s),
                   {u"web"_s, u"--listen"_s, u"127.0.0.1:0"_s, u"--data-dir"_s, FDataDir.path()});
        QVERIFY(FWeb.waitForStarted(30000));
        QByteArray out;
        static const QRegularExpression serving(u"serving (https://127\\.0\\.0\\.1:\\d+/)"_s);
        // The comma expression adds new output on each poll and then searches all of it, since the
        // line may arrive in pieces. On a timeout both outputs are shown.
        QTRY_VERIFY2_WITH_TIMEOUT(
            (out += FWeb.readAllStandardOutput(), serving.match(QString::fromUtf8(out)).hasMatch()),
            qPrintable(QString::fromUtf8(out) + webErrors()), 30000);
        FBase = serving.match(QString::fromUtf8(out)).captured(1);
    }

    void cleanupTestCase()
    {
        if (FWeb.state() != QProcess::NotRunning) {
            // Asked to end, the server has to finish by itself with code 0; being ended by the
            // signal would fail the check.
            FWeb.terminate();
            QVERIFY(FWeb.waitForFinished(30000));
            QCOMPARE(FWeb.exitCode(), 0);
        }
        // The desk's connection is closed before the cluster it leads to is stopped.
        FRecordTwo.reset();
        FDeskTwo.reset();
        QCOMPARE(FCluster.stop(), QString());
    }

    // The whole visit in a real browser: sign-in, both desks, a new count within 5 s, a search, sign-out.
    void browserVisit()
    {
        TBrowser browser;
        const QString problem = browser.start(FProfile.path());
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        browser.go(FBase);
        // Waits until the form is shown, since the page's own script may still be running when
        // go() returns.
        QTRY_VERIFY_WITH_TIMEOUT(browser.displayed(u"#login"_s), 15000);
        browser.type(u"#roleName"_s, kReader);
        browser.type(u"#password"_s, kReaderPassword);
        browser.click(u"#signin"_s);
        // One row for each desk. The limit covers both the sign-in and the first load of data.
        QTRY_COMPARE_WITH_TIMEOUT(browser.elements(u"#desks tr.desk"_s).size(), 2, 15000);
        QVERIFY(browser.text(u"#desks"_s).contains(u"KASA-1"_s));
        QVERIFY(browser.text(u"#desks"_s).contains(u"700,00 PLN"_s));
        QVERIFY2(browser.text(u"#desks"_s).contains(u"wypłaty 150,00 EUR"_s), qPrintable(browser.text(u"#desks"_s)));
        QVERIFY2(browser.text(u"#desks"_s).contains(u"do wysłania: 3, nieudane: 1"_s),
                 qPrintable(browser.text(u"#desks"_s)));
        // KASA-1's drawer: what its close counted, and that close with its difference.
        QVERIFY2(browser.text(u"#desks"_s).contains(u"PLN: 650,00 PLN"_s), qPrintable(browser.text(u"#desks"_s)));
        QCOMPARE(browser.elements(u"#closes tr.close"_s).size(), 1);
        QVERIFY2(browser.text(u"#closes"_s).contains(u"niedobór 50,00 PLN"_s), qPrintable(browser.text(u"#closes"_s)));

        // A count stored and delivered at KASA-2 now shows without a reload.
        TCalculating withSerials = reportfixture::cashCount(0, u"PLN"_s, L{{u"200"_s, u"61"_s}});
        // Only two of the 61 notes carry a serial number, each with its value and currency; the
        // search below must find exactly these two.
        withSerials.serialNo = {{u"WB0000017"_s, u"200"_s, u"PLN"_s}, {u"WB0000018"_s, u"200"_s, u"PLN"_s}};
        const qint32 id = FDeskTwo->store(withSerials, QDateTime::currentDateTime(), 6);
        // It came as a sealed deposit and raised an alert the cashier confirmed.
        TCountRecorder::ensureTables(FDeskTwo->query());
        TCountAlert alert;
        alert.kind = TCountAlert::Suspect;
        alert.text = u"Numer WB0000017 jest na liście podejrzanych numerów"_s;
        alert.raisedAt = QDateTime::currentDateTime();
        QList<TCountAlert> alerts{alert};
        // Alert and slip are saved before deliver(), because the single delivery below has to
        // carry both with the count.
        TCountAlerts::add(FDeskTwo->query(), id, alerts);
        TDeclaredAmount slip;
        slip.reportId = id;
        // The slip declares 12 250, which is 50 more than was counted, so the page must show two
        // different amounts. The scale turns whole units into the stored form.
        slip.declared = 12250 * TCalculatingData::AmountScale;
        slip.sealNo = u"PB-4471"_s;
        TDeclaredAmounts::save(FDeskTwo->query(), slip, u"PLN"_s);
        QCOMPARE(FRecordTwo->deliver(FDeskTwo->query(), id).outcome, TDeliveryResult::Delivered);
        // Nothing reloads the page here, so the amount can only appear if the page fetches new
        // data by itself within 5 s.
        QTRY_VERIFY_WITH_TIMEOUT(browser.text(u"#counts"_s).contains(u"12 200,00 PLN"_s), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(browser.elements(u"#alerts tr.alert"_s).size(), 1, 5000);
        QVERIFY2(browser.text(u"#alerts"_s).contains(u"numer z listy podejrzanych"_s),
                 qPrintable(browser.text(u"#alerts"_s)));
        QVERIFY(browser.text(u"#alerts"_s).contains(u"KASA-2"_s));

        // Typed in small letters with a star at the end: the search ignores letter case and takes
        // the star as any ending.
        browser.type(u"#serial"_s, u"wb00*"_s);
        browser.click(u"#search"_s);
        QTRY_COMPARE_WITH_TIMEOUT(browser.elements(u"#hits tr.hit"_s).size(), 2, 10000);
        QVERIFY(browser.text(u"#hits"_s).contains(u"WB0000018"_s));
        QVERIFY(browser.text(u"#hits"_s).contains(u"KASA-2"_s));
        // The deposit found by the beginning of its seal number, declared beside counted.
        browser.click(u"#sealSearch"_s);
        // Needed because type() adds to the field, which still holds the last search.
        browser.clear(u"#serial"_s);
        browser.type(u"#serial"_s, u"pb-44*"_s);
        browser.click(u"#search"_s);
        QTRY_COMPARE_WITH_TIMEOUT(browser.elements(u"#seals tr.seal"_s).size(), 1, 10000);
        QVERIFY2(browser.text(u"#seals"_s).contains(u"12 250,00 PLN"_s), qPrintable(browser.text(u"#seals"_s)));
        QVERIFY(browser.text(u"#seals"_s).contains(u"12 200,00 PLN"_s));

        const QByteArray png = browser.screenshot();
        QVERIFY(png.startsWith("\x89PNG"));
        // The picture is left beside the test program for a person to look at; the test itself
        // checks only that it is a PNG.
        QFile shot(QDir(QCoreApplication::applicationDirPath()).filePath(u"test_web_branch.png"_s));
        QVERIFY(shot.open(QIODevice::WriteOnly));
        shot.write(png);
        shot.close();

        browser.click(u"#signout"_s);
        QTRY_VERIFY_WITH_TIMEOUT(browser.displayed(u"#login"_s), 10000);
        QVERIFY(!browser.displayed(u"#branch"_s));
    }

    // Sign-in: a session cookie a script cannot read, data only with it, wrong passwords slowed as at the desk,
    // signing out ends the session on the server.
    void signInRules()
    {
        // Owns the clients made below, so they go away however the test ends.
        QObject owner;
        QNetworkAccessManager& client = *newClient(&owner);
        QCOMPARE(send(client, u"GET"_s, QUrl(FBase + u"api/state"_s)).status, 401);

        THttpAnswer answer = signIn(client, kReader, kReaderPassword);
        QCOMPARE(answer.status, 200);
        const QByteArray cookie = answer.header("Set-Cookie");
        QVERIFY2(cookie.contains("Secure") && cookie.contains("HttpOnly") && cookie.contains("SameSite=Strict"),
                 cookie.constData());
        // 64 hex digits are 32 bytes. The fixed length also rules out a shortened or empty session
        // value.
        QVERIFY(QRegularExpression(u"kasjer_session=[0-9a-f]{64};"_s).match(QString::fromLatin1(cookie)).hasMatch());
        answer = send(client, u"GET"_s, QUrl(FBase + u"api/state"_s));
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.json()[u"desks"_s].toArray().size(), 2);
        QCOMPARE(answer.header("Cache-Control"), QByteArray("no-store"));
        QVERIFY(answer.header("Content-Security-Policy").contains("default-src 'none'"));
        QVERIFY(answer.header("Content-Security-Policy").contains("script-src 'self'"));

        QCOMPARE(send(client, u"POST"_s, QUrl(FBase + u"api/logout"_s)).status, 200);
        // The same client asks again and gets nothing, as signing out demands.
        QCOMPARE(send(client, u"GET"_s, QUrl(FBase + u"api/state"_s)).status, 401);

        // Wrong passwords: three are answered, the next waits as the desk's sign-in does.
        QNetworkAccessManager& other = *newClient(&owner);
        for (int i = 0; i < 3; ++i) {
            answer = signIn(other, kReader, u"wrong"_s);
            QCOMPARE(answer.status, 401);
            QCOMPARE(answer.json()[u"error"_s].toString(), u"Nieprawidłowa nazwa użytkownika lub hasło."_s);
        }
        // The right password, yet 429: while the wait runs it is not even judged, and Retry-After
        // tells the client that it may come back.
        answer = signIn(other, kReader, kReaderPassword);
        QCOMPARE(answer.status, 429);
        QVERIFY(answer.json()[u"error"_s].toString().startsWith(u"Zbyt wiele błędnych haseł."_s));
        QVERIFY(!answer.header("Retry-After").isEmpty());
        // Polls with the right password until the wait is over. Refused tries must not lengthen
        // it, or 200 would not come in time. The success also lets later tests sign in with the
        // same role.
        QTRY_COMPARE_WITH_TIMEOUT(signIn(other, kReader, kReaderPassword).status, 200, 10000);

        // A form posted from elsewhere is no sign-in.
        QCOMPARE(send(other, u"POST"_s, QUrl(FBase + u"api/login"_s), "role=kierownik&password=x",
                      "application/x-www-form-urlencoded")
                     .status,
                 400);
    }

    void answersToWhatIsWrong_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("status");
        QTest::newRow("unknown path") << QByteArray(
                                             "GET /nothing-here HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
                                      << QByteArray("HTTP/1.1 404");
        // The malformed requests must get a proper 400 line; a connection dropped without a word
        // would fail the check.
        QTest::newRow("garbage line") << QByteArray("HELLO THERE\r\n\r\n") << QByteArray("HTTP/1.1 400");
        QTest::newRow("bad length") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\nContent-Length: many\r\n\r\n")
                                    << QByteArray("HTTP/1.1 400");
        QTest::newRow("header without colon")
            << QByteArray("GET / HTTP/1.1\r\nHost a\r\n\r\n") << QByteArray("HTTP/1.1 400");
        // A sound request sent the same way, which shows that the refusals above are due to what
        // was sent and not to rawTls().
        QTest::newRow("page") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
                              << QByteArray("HTTP/1.1 200");
    }
    void answersToWhatIsWrong()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, status);
        const quint16 port = QUrl(FBase).port();
        const QByteArray answer = rawTls(port, request);
        QVERIFY2(answer.startsWith(status), answer.left(200).constData());
    }

    // Plain HTTP never gets an answer with data: the connection ends in the TLS handshake.
    void plainHttpRefused()
    {
        QTcpSocket socket;
        socket.connectToHost(u"127.0.0.1"_s, QUrl(FBase).port());
        QVERIFY(socket.waitForConnected(10000));
        socket.write("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QByteArray answer;
        // Goes on while the server keeps the connection and sends something; a TLS alert may come
        // back, so bytes alone are no failure.
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
            answer += socket.readAll();
        answer += socket.readAll();
        QVERIFY2(!answer.contains("HTTP/1.1 200") && !answer.contains("desks"), answer.constData());
        // The server has to hang up by itself, since the test does not close the socket.
        QTRY_VERIFY_WITH_TIMEOUT(socket.state() == QAbstractSocket::UnconnectedState, 10000);
    }

    // Connections that send nothing are closed after the idle time; one address holds only its share; a client
    // from elsewhere is served at once all the while.
    void idleClientsCannotHoldThePage()
    {
        QList<QTcpSocket*> idle;
        QObject owner;
        // Eight connections where six are allowed, so numbers 6 and 7, counted from 0, are one and
        // two too many.
        for (int i = 0; i < 8; ++i) {
            auto* socket = new QTcpSocket(&owner);
            QVERIFY(socket->bind(QHostAddress(u"127.0.0.2"_s)));
            socket->connectToHost(u"127.0.0.1"_s, QUrl(FBase).port());
            QVERIFY(socket->waitForConnected(10000));
            idle.append(socket);
        }
        QNetworkAccessManager& client = *newClient(&owner);
        QCOMPARE(send(client, u"GET"_s, QUrl(FBase)).status, 200);
        // Past the address's share of six, the server hangs up at once.
        QTRY_VERIFY_WITH_TIMEOUT(idle[6]->state() == QAbstractSocket::UnconnectedState &&
                                     idle[7]->state() == QAbstractSocket::UnconnectedState,
                                 5000);
        // The idle time is 2 s in this suite's settings.
        for (QTcpSocket* socket : idle)
            QTRY_VERIFY_WITH_TIMEOUT(socket->state() == QAbstractSocket::UnconnectedState, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(webErrors().contains(u"127.0.0.2 closed"_s), 5000);
        QVERIFY(webErrors().contains(u"127.0.0.2 refused"_s));
        // Six idle connections ended but only one line was written, so many of them cannot flood
        // the log.
        QCOMPARE(webErrors().count(u"127.0.0.2 closed"_s), 1);
    }

    // The central record gone: a Polish message for the page, one line on standard error, the page still served,
    // and the data back as soon as the server is.
    void lostCentralRecord()
    {
        QObject owner;
        QNetworkAccessManager& client = *newClient(&owner);
        // Signs in while the database still runs, since the role and password are checked there.
        // The session made here is used through the whole outage.
        QCOMPARE(signIn(client, kReader, kReaderPassword).status, 200);
        QCOMPARE(FCluster.stopServer(), QString());
        // A state read within the last second is answered from memory; then the loss shows.
        THttpAnswer answer;
        // The assignment keeps the last answer, so the next line can read the message of the very
        // request that gave 503.
        QTRY_COMPARE_WITH_TIMEOUT((answer = send(client, u"GET"_s, QUrl(FBase + u"api/state"_s))).status, 503, 5000);
        QVERIFY(answer.json()[u"error"_s].toString().startsWith(u"Brak połączenia z centralą"_s));
        QCOMPARE(send(client, u"GET"_s, QUrl(FBase + u"api/state"_s)).status, 503);
        // The page itself needs no database, so it still loads and can show the message.
        QCOMPARE(send(client, u"GET"_s, QUrl(FBase)).status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(webErrors().contains(u"kasjer-cli web: central record: "_s), 5000);
        // Several requests have failed by now, yet the loss is logged once and not for each of
        // them.
        QCOMPARE(webErrors().count(u"kasjer-cli web: central record: "_s), 1);
        QCOMPARE(FCluster.startServer(), QString());
        // There is no new sign-in here: the session outlived the outage, and the server connects
        // to the database again by itself.
        QTRY_COMPARE_WITH_TIMEOUT(send(client, u"GET"_s, QUrl(FBase + u"api/state"_s)).status, 200, 15000);
    }
};

QTEST_GUILESS_MAIN(TestWeb)
#include "test_web.moc"
