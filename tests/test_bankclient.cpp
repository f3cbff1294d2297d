#include "base/clock.h"
#include "base/datafolder.h"
#include "base/journal.h"
#include "integrations/bankclient.h"
#include "integrations/deliverypeers.h"
#include "reportfixture.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QPointer>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(TCalculating)

namespace {

using reportfixture::TLine;

TCalculating makeCount(qint32 direction, std::initializer_list<TLine> lines,
                       const QString& mode = QStringLiteral("Mix"))
{
    TCalculating count = reportfixture::countOf(QStringLiteral("PLN"), lines, mode);
    count.direction = direction;
    count.time = QStringLiteral("2024-03-04T22:05:09.417Z");
    return count;
}

TCalculating standardCount(qint32 direction = 1)
{
    return makeCount(direction, {{"100", "3", "0", "300"}, {"50", "2", "0", "100"}});
}

QByteArray httpAnswer(int status, const QByteArray& reason, const QByteArray& body, const QByteArray& extra = {})
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
           "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

struct TReceivedRequest
{
    QByteArray requestLine;
    QList<QByteArray> headerLines;
    QByteArray body;
    int answeredBefore = 0; // answers already sent when this request was complete

    QList<QByteArray> headers(const QByteArray& name) const
    {
        QList<QByteArray> values;
        for (const QByteArray& line : headerLines) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
                values.append(line.mid(colon + 1).trimmed());
        }
        return values;
    }
    QByteArray header(const QByteArray& name) const
    {
        const QList<QByteArray> values = headers(name);
        return values.size() == 1 ? values.first() : QByteArray("<not exactly one>");
    }
};

struct TServerSetup
{
    bool silent = false; // accepts and never answers, not even the TLS handshake
    QSsl::SslProtocol protocol = QSsl::TlsV1_2;
    QString certificate = QStringLiteral("server");
    QByteArray answer; // sent once a request is complete; empty: never answers
    bool holdAnswers = false;
    // Once a request is complete: 1 resets the connection, 2 closes it, both without a word.
    int dropAfterRequest = 0;
};

// A small HTTPS server, one request per connection, with everything it received kept for the test.
class TTestServer : public QTcpServer
{
public:
    TTestServer(const TServerSetup& setup, const QSslCertificate& certificate, const QSslKey& key)
        : FSetup(setup), FCertificate(certificate), FKey(key)
    {
    }

    QList<TReceivedRequest> requests() const
    {
        QMutexLocker lock(&FLock);
        return FRequests;
    }

    void releaseOne()
    {
        if (!FHeld.isEmpty())
            answer(FHeld.takeFirst());
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        if (FSetup.silent) {
            auto* socket = new QTcpSocket(this);
            socket->setSocketDescriptor(descriptor);
            return;
        }
        QSslSocket* socket = testsupport::tlsSocket(this, descriptor, FCertificate, FKey, FSetup.protocol);
        if (!socket)
            return;
        connect(socket, &QSslSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        socket->startServerEncryption();
    }

private:
    void onReadyRead(QSslSocket* socket)
    {
        QByteArray& buffer = FBuffers[socket];
        buffer += socket->readAll();
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        TReceivedRequest request;
        QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        for (QByteArray& line : lines)
            if (line.endsWith('\r'))
                line.chop(1);
        request.requestLine = lines.takeFirst();
        request.headerLines = lines;
        const qsizetype length = request.header("Content-Length").toLongLong();
        if (buffer.size() < headEnd + 4 + length)
            return;
        request.body = buffer.mid(headEnd + 4, length);
        FBuffers.remove(socket);
        {
            QMutexLocker lock(&FLock);
            request.answeredBefore = FAnswered;
            FRequests.append(request);
        }
        if (FSetup.dropAfterRequest == 1) {
            socket->abort();
            return;
        }
        if (FSetup.dropAfterRequest == 2) {
            socket->disconnectFromHost();
            return;
        }
        if (FSetup.holdAnswers)
            FHeld.append(socket);
        else
            answer(socket);
    }

    void answer(const QPointer<QSslSocket>& socket)
    {
        if (!socket || FSetup.answer.isEmpty())
            return;
        {
            QMutexLocker lock(&FLock);
            ++FAnswered;
        }
        socket->write(FSetup.answer);
        socket->disconnectFromHost();
    }

    const TServerSetup FSetup;
    const QSslCertificate FCertificate;
    const QSslKey FKey;
    QHash<QSslSocket*, QByteArray> FBuffers;
    QList<QPointer<QSslSocket>> FHeld;
    mutable QMutex FLock;
    QList<TReceivedRequest> FRequests;
    int FAnswered = 0;
};

// Runs the server on a thread of its own, so that the test may block on a synchronous send.
class TServerRunner
{
public:
    explicit TServerRunner(const TServerSetup& setup)
    {
        const QString base = QStringLiteral("tls/") + setup.certificate;
        const QSslCertificate certificate(testsupport::readFixture(base + QStringLiteral(".pem")), QSsl::Pem);
        const QSslKey key(testsupport::readFixture(base + QStringLiteral(".key")), QSsl::Rsa, QSsl::Pem);
        FServer = new TTestServer(setup, certificate, key);
        FThread = std::make_unique<testsupport::TServerThread>(FServer);
        FKeyValid = !key.isNull() && !certificate.isNull();
    }

    bool isReady() const { return FThread->isListening() && FKeyValid; }
    QString url() const { return QStringLiteral("https://127.0.0.1:%1").arg(FThread->port()); }
    QList<TReceivedRequest> requests() const { return FServer->requests(); }
    void releaseOne()
    {
        QMetaObject::invokeMethod(
            FServer, [s = FServer] { s->releaseOne(); }, Qt::BlockingQueuedConnection);
    }

private:
    TTestServer* FServer = nullptr;
    std::unique_ptr<testsupport::TServerThread> FThread;
    bool FKeyValid = false;
};

// A bank that gives every request the same answer.
TServerSetup answering(const QByteArray& answer)
{
    TServerSetup setup;
    setup.answer = answer;
    return setup;
}

// A bank that takes every count (201), over TLS with the given server certificate and protocol.
TServerSetup acceptingOver(const QString& certificate, int protocol)
{
    TServerSetup setup;
    setup.certificate = certificate;
    setup.protocol = QSsl::SslProtocol(protocol);
    setup.answer = httpAnswer(201, "Created", "{}");
    return setup;
}

// The standard count handed to money counter 17 through the bank's peer, as the outbox hands a delivery over;
// what came of it (nothing when no answer came within 10 s).
std::optional<TDeliveryOutcome> deliverStandardCount(TDefBankRestClient& client)
{
    TDefBankPeer peer(client, u"17"_s);
    TDelivery delivery;
    delivery.destination = u"17"_s;
    std::optional<TDeliveryOutcome> outcome;
    peer.deliver(delivery, standardCount(), [&outcome](const TDeliveryOutcome& o) { outcome = o; });
    if (!QTest::qWaitFor([&outcome] { return outcome.has_value(); }, 10000))
        return std::nullopt;
    return outcome;
}

const QString cErrorPrefix = u"[Error  ] TDefBankRestClient.SendCalculation - "_s;
const QString cStamp = u"20240304220509417-"_s;

} // namespace

class TestDefBank : public QObject
{
    Q_OBJECT

    QTemporaryDir dataDir;
    QList<QSslCertificate> testCa;

    std::unique_ptr<TDefBankRestClient> makeClient(const QString& host, bool trustTestCa = true,
                                                   const QString& user = u"kasjer"_s,
                                                   const QString& password = u"tajne-haslo"_s)
    {
        auto client = std::make_unique<TDefBankRestClient>(user, password, host);
        if (trustTestCa)
            client->setExtraCaCertificates(testCa);
        return client;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(testsupport::openDebugJournal(dataDir.path()));
        testCa = QSslCertificate::fromData(testsupport::readFixture(u"tls/ca.pem"_s), QSsl::Pem);
        QCOMPARE(testCa.size(), 1);
        TClock::setNowProvider([] { return QDateTime(QDate(2024, 3, 4), QTime(22, 5, 9, 417)); });
    }

    void cleanupTestCase()
    {
        TClock::reset();
        testsupport::closeJournal();
    }

    void requestAsReceived_data()
    {
        QTest::addColumn<TCalculating>("count");
        QTest::addColumn<QString>("expectedBody");
        QTest::newRow("pay-out sent as IN")
            << standardCount(1)
            << uR"({"moneyCountedDateTime":"2024-03-04T22:05:09.417Z","moneyCountedValue":{"currency":"PLN","amount":400},
                   "operationType":"IN","nominals":[{"symbol":"100","volume":3},{"symbol":"50","volume":2}]})"_s;
        QTest::newRow("pay-in sent as OUT, fit 0 line absent")
            << makeCount(0, {{"100", "3", "0", "300"}, {"20", "0", "5", "0"}, {"50", "2", "0", "100"}})
            << uR"({"moneyCountedDateTime":"2024-03-04T22:05:09.417Z","moneyCountedValue":{"currency":"PLN","amount":400},
                   "operationType":"OUT","nominals":[{"symbol":"100","volume":3},{"symbol":"50","volume":2}]})"_s;
        QTest::newRow("direction not chosen: no operationType")
            << standardCount(-1)
            << uR"({"moneyCountedDateTime":"2024-03-04T22:05:09.417Z","moneyCountedValue":{"currency":"PLN","amount":400},
                   "nominals":[{"symbol":"100","volume":3},{"symbol":"50","volume":2}]})"_s;
    }

    void requestAsReceived()
    {
        QFETCH(TCalculating, count);
        QFETCH(QString, expectedBody);
        TServerSetup setup;
        setup.answer = httpAnswer(201, "Created", "{}");
        TServerRunner server(setup);
        QVERIFY(server.isReady());
        auto client = makeClient(server.url());

        QVERIFY(client->SendCalculation(u"KAS-01"_s, count));

        const QList<TReceivedRequest> received = server.requests();
        QCOMPARE(received.size(), 1);
        const TReceivedRequest& request = received.first();
        QCOMPARE(request.requestLine, "POST /api/cash-box/money-counters/KAS-01/nominals HTTP/1.1"_ba);
        QCOMPARE(request.header("Authorization"), "Basic a2FzamVyOnRham5lLWhhc2xv"_ba);
        QCOMPARE(request.header("Content-Type"), "application/json; charset=utf-8"_ba);
        const QString requestId = QString::fromLatin1(request.header("X-Request-ID"));
        QVERIFY2(QRegularExpression(u"^20240304220509417-KAS-01[0-9a-f]{7}$"_s).match(requestId).hasMatch(),
                 qPrintable(requestId));
        QVERIFY2(request.body.startsWith('{') && !request.body.contains('\n'), request.body.constData());
        const QString difference = testsupport::jsonDifference(testsupport::parseJson(QString::fromUtf8(request.body)),
                                                               testsupport::parseJson(expectedBody));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    void bodyRules_data()
    {
        QTest::addColumn<TCalculating>("count");
        QTest::addColumn<QString>("expectedBody");
        QTest::newRow("voucher count: whole part of the printed amount")
            << makeCount(1, {{"BON", "3", "0", "75.50"}}, u"Sodexo"_s)
            << uR"({"moneyCountedDateTime":"2024-03-04T22:05:09.417Z","moneyCountedValue":{"currency":"PLN","amount":75},
                   "operationType":"IN","nominals":[{"symbol":"BON","volume":3}]})"_s;
        QTest::newRow("unknown direction: no operationType")
            << makeCount(2, {{"10", "1", "0", "10"}})
            << uR"({"moneyCountedDateTime":"2024-03-04T22:05:09.417Z","moneyCountedValue":{"currency":"PLN","amount":10},
                   "nominals":[{"symbol":"10","volume":1}]})"_s;
        QTest::newRow("no lines") << makeCount(0, {}) << uR"({"moneyCountedDateTime":"2024-03-04T22:05:09.417Z",
                   "moneyCountedValue":{"currency":"PLN","amount":0},"operationType":"OUT","nominals":[]})"_s;
        QTest::newRow("fit text with leading zeros sent as a number")
            << makeCount(0, {{"200", "007", "0", "1400"}})
            << uR"({"moneyCountedDateTime":"2024-03-04T22:05:09.417Z","moneyCountedValue":{"currency":"PLN","amount":1400},
                   "operationType":"OUT","nominals":[{"symbol":"200","volume":7}]})"_s;
    }

    void bodyRules()
    {
        QFETCH(TCalculating, count);
        QFETCH(QString, expectedBody);
        const QByteArray body = TDefBankRestClient::MakeNominalsBody(count);
        const QString difference = testsupport::jsonDifference(testsupport::parseJson(QString::fromUtf8(body)),
                                                               testsupport::parseJson(expectedBody));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    void countThatCannotBeSentRaises()
    {
        const TCalculating count = makeCount(1, {{"100", "3", "0", "300"}, {"50", "2.5", "0", "125"}});
        QVERIFY_THROWS_EXCEPTION(std::exception, TDefBankRestClient::MakeNominalsBody(count));
        auto client = makeClient(u"https://127.0.0.1:9"_s);
        QVERIFY_THROWS_EXCEPTION(std::exception, client->SendCalculationAsync(u"1"_s, count));
    }

    void requestId_data()
    {
        QTest::addColumn<QString>("counterId");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<int>("randomDigits");
        QTest::newRow("13 characters fill it exactly") << u"ABCDEFGHIJKLM"_s << u"ABCDEFGHIJKLM"_s << 0;
        QTest::newRow("14 characters left out") << u"ABCDEFGHIJKLMN"_s << QString() << 13;
        QTest::newRow("short id followed by random digits") << u"KAS-01"_s << u"KAS-01"_s << 7;
        QTest::newRow("no id") << QString() << QString() << 13;
    }

    void requestId()
    {
        QFETCH(QString, counterId);
        QFETCH(QString, kept);
        QFETCH(int, randomDigits);
        const QString first = TDefBankRestClient::MakeRequestId(counterId);
        QCOMPARE(first.size(), 31);
        QCOMPARE(first.left(18 + kept.size()), cStamp + kept);
        const QRegularExpression hex(QStringLiteral("^[0-9a-f]{%1}$").arg(randomDigits));
        QVERIFY2(hex.match(first.mid(18 + kept.size())).hasMatch(), qPrintable(first));
        if (randomDigits >= 7)
            QVERIFY(TDefBankRestClient::MakeRequestId(counterId) != first);
    }

    void answerStatus_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QString>("responseLine");
        QTest::addColumn<bool>("errorLogged");
        QTest::newRow("201 accepted") << httpAnswer(201, "Created", R"({"status":"ok"})") << true
                                      << uR"(Response 201/Created ({"status":"ok"}))"_s << false;
        QTest::newRow("200 is not enough")
            << httpAnswer(200, "OK", "{}") << false << u"Response 200/OK ({})"_s << false;
        QTest::newRow("401 refused") << httpAnswer(401, "Unauthorized", "{}", "WWW-Authenticate: Basic realm=\"x\"\r\n")
                                     << false << u"Response 401/Unauthorized ({})"_s << true;
        QTest::newRow("500 server error") << httpAnswer(500, "Internal Server Error", "oops") << false
                                          << u"Response 500/Internal Server Error (oops)"_s << true;
        // Not followed, since it would carry the credentials elsewhere; like any answer outside 2xx, an error.
        QTest::newRow("redirect not followed") << httpAnswer(307, "Temporary Redirect", "", "Location: /elsewhere\r\n")
                                               << false << u"Response 307/Temporary Redirect ()"_s << true;
    }

    void answerStatus()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, expected);
        QFETCH(QString, responseLine);
        QFETCH(bool, errorLogged);
        TServerRunner server(answering(answer));
        QVERIFY(server.isReady());
        auto client = makeClient(server.url());
        const qsizetype mark = testsupport::journalLines().size();

        QCOMPARE(client->SendCalculation(u"7"_s, standardCount()), expected);

        QCOMPARE(server.requests().size(), 1);
        const QStringList lines = testsupport::journalLines().mid(mark);
        const QString request = u"[Info   ] TDefBankRestClient.SendCalculation - Request: "_s + server.url() +
                                u"/api/cash-box/money-counters/7/nominals"_s;
        QCOMPARE(lines.filter(request).size(), 1);
        const QStringList responses = lines.filter(u"[Info   ] TDefBankRestClient.SendCalculation - "_s + responseLine);
        QCOMPARE(responses.size(), 1);
        QVERIFY2(responses.first().endsWith(responseLine), qPrintable(responses.first()));
        QCOMPARE(lines.filter(cErrorPrefix).size(), errorLogged ? 1 : 0);
    }

    void connectionRefused_data()
    {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<int>("protocol");
        QTest::addColumn<bool>("trustTestCa");
        QTest::newRow("server speaks TLS 1.3 only") << u"server"_s << int(QSsl::TlsV1_3) << true;
        QTest::newRow("certificate for another host") << u"otherhost"_s << int(QSsl::TlsV1_2) << true;
        QTest::newRow("issuer not trusted") << u"server"_s << int(QSsl::TlsV1_2) << false;
    }

    void connectionRefused()
    {
        QFETCH(QString, certificate);
        QFETCH(int, protocol);
        QFETCH(bool, trustTestCa);
        TServerRunner server(acceptingOver(certificate, protocol));
        QVERIFY(server.isReady());
        auto client = makeClient(server.url(), trustTestCa);
        const qsizetype mark = testsupport::journalLines().size();

        QVERIFY(!client->SendCalculation(u"7"_s, standardCount()));

        QVERIFY(server.requests().isEmpty());
        const QStringList lines = testsupport::journalLines().mid(mark);
        QCOMPARE(lines.filter(u"SendCalculation - Response 0/ ()"_s).size(), 1);
        QCOMPARE(lines.filter(cErrorPrefix).size(), 1);
    }

    // A certificate the client never accepts is the settings' fault, said as such, not a peer that is away.
    void certificateNeverAcceptedIsConfigurationFault_data()
    {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<int>("protocol");
        QTest::addColumn<bool>("trustTestCa");
        QTest::addColumn<QString>("detail");
        QTest::newRow("certificate for another host")
            << u"otherhost"_s << int(QSsl::TlsV1_2) << true << u"host name did not match"_s;
        QTest::newRow("issuer not trusted") << u"server"_s << int(QSsl::TlsV1_2) << false << u"issuer"_s;
        QTest::newRow("server speaks TLS 1.3 only") << u"server"_s << int(QSsl::TlsV1_3) << true << QString();
    }

    void certificateNeverAcceptedIsConfigurationFault()
    {
        QFETCH(QString, certificate);
        QFETCH(int, protocol);
        QFETCH(bool, trustTestCa);
        QFETCH(QString, detail);
        TServerRunner server(acceptingOver(certificate, protocol));
        QVERIFY(server.isReady());
        auto client = makeClient(server.url(), trustTestCa);
        const std::optional<TDeliveryOutcome> outcome = deliverStandardCount(*client);
        QVERIFY(outcome.has_value());
        QCOMPARE(int(outcome->kind), int(TDeliveryOutcome::Misconfigured));
        QVERIFY2(outcome->reason.startsWith(u"certyfikat banku nie jest akceptowany ("_s), qPrintable(outcome->reason));
        QVERIFY2(outcome->reason.endsWith(u") – popraw konfigurację"_s), qPrintable(outcome->reason));
        QVERIFY2(outcome->reason.contains(detail, Qt::CaseInsensitive), qPrintable(outcome->reason));
        QVERIFY(server.requests().isEmpty());
    }

    void silentPeerTimesOut_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::newRow("handshake never answered") << true;
        QTest::newRow("request never answered") << false;
    }

    void silentPeerTimesOut()
    {
        QFETCH(bool, silent);
        TServerSetup setup;
        setup.silent = silent;
        TServerRunner server(setup);
        QVERIFY(server.isReady());
        auto client = makeClient(server.url());
        QCOMPARE(client->timeout(), 5000);
        client->setTimeout(300);
        const qsizetype mark = testsupport::journalLines().size();

        const QFuture<bool> sent = client->SendCalculationAsync(u"7"_s, standardCount());
        // Well below the 5 s default: only the configured limit can end the wait in time.
        QTRY_VERIFY_WITH_TIMEOUT(sent.isFinished(), 4000);
        QVERIFY(!sent.result());

        QCOMPARE(server.requests().size(), silent ? 0 : 1);
        const QStringList errors = testsupport::journalLines().mid(mark).filter(cErrorPrefix);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains(u"no answer within 300 ms"_s), qPrintable(errors.first()));
    }

    // The connection breaks after the whole request went out: one send is one request on the wire, never more
    // (a resend of Qt's own would come before the send's result). Whether it goes again is the outbox's
    // decision, and then it keeps its X-Request-ID.
    void brokenConnectionIsNotSentAgain_data()
    {
        QTest::addColumn<int>("drop");
        QTest::newRow("reset") << 1;
        QTest::newRow("closed") << 2;
    }

    void brokenConnectionIsNotSentAgain()
    {
        QFETCH(int, drop);
        TServerSetup setup;
        setup.dropAfterRequest = drop;
        TServerRunner server(setup);
        QVERIFY(server.isReady());
        auto client = makeClient(server.url());

        const TDefBankResult first = client->SendCalculationResult(u"7"_s, standardCount(), u"id-1"_s).result();
        QVERIFY(!first.delivered());
        QVERIFY(first.transportFailure);
        QCOMPARE(server.requests().size(), 1);
        const TDefBankResult again = client->SendCalculationResult(u"7"_s, standardCount(), u"id-1"_s).result();
        QVERIFY(!again.delivered());
        QCOMPARE(server.requests().size(), 2);
        for (const TReceivedRequest& request : server.requests())
            QCOMPARE(request.header("X-Request-ID"), QByteArray("id-1"));
    }

    void badAnswer_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("message");
        QTest::newRow("huge body") << httpAnswer(201, "Created", QByteArray(1024 * 1024, 'x'))
                                   << u"response body exceeds 65536 bytes"_s;
        QTest::newRow("not HTTP at all") << "garbage\r\n\r\n"_ba << QString();
        QTest::newRow("body cut short") << "HTTP/1.1 201 Created\r\nContent-Length: 100\r\n\r\n{\"id\":"_ba
                                        << QString();
    }

    void badAnswer()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, message);
        TServerRunner server(answering(answer));
        QVERIFY(server.isReady());
        auto client = makeClient(server.url());
        const qsizetype mark = testsupport::journalLines().size();

        QVERIFY(!client->SendCalculation(u"7"_s, standardCount()));

        const QStringList lines = testsupport::journalLines().mid(mark);
        QCOMPARE(lines.filter(u"SendCalculation - Response "_s).size(), 1);
        const QStringList errors = lines.filter(cErrorPrefix);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains(message), qPrintable(errors.first()));
    }

    void credentialsStayOutOfJournal()
    {
        const QString user = u"operator.zmiany.porannej@oddzial-centralny"_s;
        const QString password = u"Zażółć-gęślą-jaźń-2024!"_s;
        const QByteArray encoded =
            "b3BlcmF0b3Iuem1pYW55LnBvcmFubmVqQG9kZHppYWwtY2VudHJhbG55OlphxbzDs8WCxIctZ8SZxZtsxIUtamHFusWELTIwMjQh";
        TServerSetup setup;
        setup.answer = httpAnswer(401, "Unauthorized", "{}", "WWW-Authenticate: Basic realm=\"x\"\r\n");
        TServerRunner server(setup);
        QVERIFY(server.isReady());
        auto client = makeClient(server.url(), true, user, password);
        const qsizetype mark = testsupport::journalLines().size();

        QVERIFY(!client->SendCalculation(u"KAS-01"_s, standardCount()));

        // Longer than 57 bytes together, so a line-wrapping encoder would have split the value.
        QCOMPARE(server.requests().size(), 1);
        const TReceivedRequest request = server.requests().first();
        QCOMPARE(request.header("Authorization"), "Basic " + encoded);
        const QStringList lines = testsupport::journalLines().mid(mark);
        const QStringList debug = lines.filter(u"[DEBUG  ] TDefBankRestClient.SendCalculation - "_s);
        QCOMPARE(debug.size(), 1);
        QVERIFY2(debug.first().contains(QString::fromLatin1(request.header("X-Request-ID"))),
                 qPrintable(debug.first()));
        QVERIFY2(debug.first().contains(QString::fromUtf8(request.body)), qPrintable(debug.first()));
        for (const QString& line : lines) {
            QVERIFY2(!line.contains(password), qPrintable(line));
            QVERIFY2(!line.contains(QString::fromLatin1(encoded.left(40))), qPrintable(line));
            QVERIFY2(!line.contains(u"Basic"_s), qPrintable(line));
        }
    }

    void sendsQueuedOneAtATime()
    {
        TServerSetup setup;
        setup.answer = httpAnswer(201, "Created", "{}");
        setup.holdAnswers = true;
        TServerRunner server(setup);
        QVERIFY(server.isReady());
        auto client = makeClient(server.url());

        QList<QFuture<bool>> futures;
        for (const QString& counter : {u"A1"_s, u"A2"_s, u"A3"_s})
            futures.append(client->SendCalculationAsync(counter, standardCount()));
        // The server holds its answers, so returning at all shows the caller was not kept waiting.
        QVERIFY(!futures.first().isFinished());

        for (int k = 1; k <= 3; ++k) {
            QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), k, 10000);
            server.releaseOne();
        }
        for (const QFuture<bool>& future : futures) {
            QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 10000);
            QVERIFY(future.result());
        }
        const QList<TReceivedRequest> received = server.requests();
        QCOMPARE(received.size(), 3);
        for (int k = 0; k < 3; ++k) {
            QCOMPARE(received.at(k).header("X-Request-ID").mid(18, 2), QStringLiteral("A%1").arg(k + 1).toLatin1());
            QCOMPARE(received.at(k).answeredBefore, k);
        }
    }

    // What the outbox makes of each answer: delivered, worth another try, or a person's matter.
    void peerOutcome_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("reason");
        const int delivered = TDeliveryOutcome::Delivered;
        const int retry = TDeliveryOutcome::Retry;
        const int failed = TDeliveryOutcome::Failed;
        QTest::newRow("201") << httpAnswer(201, "Created", "{}") << false << delivered << QString();
        QTest::newRow("408") << httpAnswer(408, "Request Timeout", "") << false << retry << u"HTTP 408"_s;
        QTest::newRow("429") << httpAnswer(429, "Too Many Requests", "") << false << retry << u"HTTP 429"_s;
        QTest::newRow("500") << httpAnswer(500, "Internal Server Error", "") << false << retry << u"HTTP 500"_s;
        QTest::newRow("503") << httpAnswer(503, "Service Unavailable", "") << false << retry << u"HTTP 503"_s;
        QTest::newRow("no answer in time") << QByteArray() << true << retry << u"no answer within"_s;
        QTest::newRow("body cut short") << "HTTP/1.1 201 Created\r\nContent-Length: 100\r\n\r\n{\"id\":"_ba << false
                                        << retry << QString();
        QTest::newRow("400") << httpAnswer(400, "Bad Request", "{}") << false << failed << u"HTTP 400 Bad Request"_s;
        QTest::newRow("401") << httpAnswer(401, "Unauthorized", "{}") << false << failed << u"HTTP 401"_s;
        QTest::newRow("200 is no delivery") << httpAnswer(200, "OK", "{}") << false << failed << u"expected 201"_s;
        QTest::newRow("redirect") << httpAnswer(302, "Found", "", "Location: /x\r\n") << false << failed
                                  << u"HTTP 302"_s;
    }

    void peerOutcome()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, silent);
        QFETCH(int, kind);
        QFETCH(QString, reason);
        TServerSetup setup;
        setup.answer = answer;
        setup.silent = silent;
        TServerRunner server(setup);
        QVERIFY(server.isReady());
        auto client = makeClient(server.url());
        client->setTimeout(300);
        const std::optional<TDeliveryOutcome> outcome = deliverStandardCount(*client);
        QVERIFY(outcome.has_value());
        QCOMPARE(int(outcome->kind), kind);
        QVERIFY2(outcome->reason.contains(reason), qPrintable(outcome->reason));
        if (!silent)
            QCOMPARE(server.requests().first().requestLine,
                     "POST /api/cash-box/money-counters/17/nominals HTTP/1.1"_ba);
    }

    // What the back office wrote with a refusal reaches the delivery's reason and the journal: on one line, cut
    // short, and never with the credentials in it.
    void refusalBodyInReason_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("reason");
        QTest::newRow("plain text") << httpAnswer(400, "Bad Request", "bad nominals")
                                    << u"HTTP 400 Bad Request: bad nominals"_s;
        QTest::newRow("JSON over lines") << httpAnswer(400, "Bad Request", "{\n  \"error\":\r\n\t\"bad nominals\"\n}\n")
                                         << u"HTTP 400 Bad Request: { \"error\": \"bad nominals\" }"_s;
        QTest::newRow("no body") << httpAnswer(404, "Not Found", "") << u"HTTP 404 Not Found"_s;
        QTest::newRow("long body cut short")
            << httpAnswer(422, "Unprocessable Entity", QByteArray(5000, 'x'))
            << u"HTTP 422 Unprocessable Entity: "_s + QString(300, u'x') + QChar(0x2026);
        QTest::newRow("credentials echoed")
            << httpAnswer(401, "Unauthorized",
                          "no user kasjer with password tajne-haslo (Basic a2FzamVyOnRham5lLWhhc2xv)")
            << u"HTTP 401 Unauthorized: no user kasjer with password *** (Basic ***)"_s;
        QTest::newRow("server error body kept too")
            << httpAnswer(503, "Service Unavailable", "maintenance") << u"HTTP 503 Service Unavailable: maintenance"_s;
    }

    void refusalBodyInReason()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, reason);
        TServerRunner server(answering(answer));
        QVERIFY(server.isReady());
        auto client = makeClient(server.url());
        const qsizetype mark = testsupport::journalLines().size();
        const std::optional<TDeliveryOutcome> outcome = deliverStandardCount(*client);
        QVERIFY(outcome.has_value());
        QCOMPARE(outcome->reason, reason);
        const QString body = reason.mid(reason.indexOf(u": "_s) + 2);
        const QStringList lines = testsupport::journalLines().mid(mark);
        const QStringList errors = lines.filter(cErrorPrefix);
        QCOMPARE(errors.size(), 1);
        if (reason.contains(u": "_s)) {
            QVERIFY2(errors.first().endsWith(body), qPrintable(errors.first()));
            QCOMPARE(lines.filter(u"(%1)"_s.arg(body)).size(), 1);
        }
        for (const QString& line : lines)
            QVERIFY2(!line.contains(u"tajne-haslo"_s) && !line.contains(u"a2FzamVy"_s), qPrintable(line));
    }

    void peerTakesCashCountsOnly()
    {
        auto client = makeClient(u"https://127.0.0.1:9"_s);
        TDefBankPeer peer(*client, u"17"_s);
        QVERIFY(peer.accepts(TDeliveryEvent::Count, standardCount()));
        QVERIFY(!peer.accepts(TDeliveryEvent::Count, makeCount(1, {{"BON", "3", "0", "75"}}, u"Sodexo"_s)));
        QVERIFY(!peer.accepts(TDeliveryEvent::Correction, standardCount()));
        QCOMPARE(peer.destination(), u"17"_s);
    }

    void peerLeavesOutEmptyCounts_data()
    {
        QTest::addColumn<TCalculating>("count");
        QTest::addColumn<bool>("accepted");
        TCalculating empty = makeCount(1, {});
        empty.data.currency.clear();
        empty.id = 41;
        QTest::newRow("no lines, no currency") << empty << false;
        TCalculating blankCurrency = empty;
        blankCurrency.data.currency = u"  "_s;
        QTest::newRow("currency only blanks") << blankCurrency << false;
        QTest::newRow("no lines in a currency") << makeCount(1, {}) << true;
        TCalculating noCurrency = standardCount();
        noCurrency.data.currency.clear();
        QTest::newRow("lines without a currency") << noCurrency << true;
    }

    void peerLeavesOutEmptyCounts()
    {
        QFETCH(TCalculating, count);
        QFETCH(bool, accepted);
        auto client = makeClient(u"https://127.0.0.1:9"_s);
        TDefBankPeer peer(*client, u"17"_s);
        const qsizetype mark = testsupport::journalLines().size();
        QCOMPARE(peer.accepts(TDeliveryEvent::Count, count), accepted);
        const QStringList said = testsupport::journalLines().mid(mark).filter(
            u"empty count is not sent to the bank, report: %1"_s.arg(count.id));
        QCOMPARE(said.size(), accepted ? 0 : 1);
    }

    void releaseEndsPendingSends()
    {
        TServerSetup setup;
        setup.silent = true;
        TServerRunner server(setup);
        QVERIFY(server.isReady());
        auto client = makeClient(server.url());
        const QFuture<bool> first = client->SendCalculationAsync(u"1"_s, standardCount());
        const QFuture<bool> second = client->SendCalculationAsync(u"2"_s, standardCount());

        client.reset();

        for (const QFuture<bool>& future : {first, second}) {
            QVERIFY(future.isFinished());
            QCOMPARE(future.resultCount(), 1);
            QVERIFY(!future.result());
        }
    }
};

QTEST_GUILESS_MAIN(TestDefBank)
#include "test_bankclient.moc"
