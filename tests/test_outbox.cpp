// Deliveries of stored counts to the bank and the cash desk: recorded with the count, sent in order, tried again,
// kept across a restart, failed ones queued again by hand or from kasjer-cli.
#include "base/clock.h"
#include "base/datafolder.h"
#include "base/journal.h"
#include "base/settingsfile.h"
#include "integrations/bankclient.h"
#include "integrations/deliverypeers.h"
#include "model/serializer.h"
#include "reception/integrationsetup.h"
#include "reception/outbox.h"
#include "reception/reportpipeline.h"
#include "storage/dbconnection.h"
#include "storage/deliverystore.h"
#include "storage/reportstore.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// A back office on 127.0.0.1 that speaks TLS 1.2 with the test certificate and answers each request (one per
// connection) by a script: a status code, 0 to close the connection without a word, -1 to never answer. Past the
// script it answers `otherwise`.
class TScriptedBank : public QTcpServer
{
public:
    TScriptedBank(const QList<int>& script, int otherwise)
        : FScript(script), FOtherwise(otherwise),
          FCertificate(testsupport::readFixture(u"tls/server.pem"_s), QSsl::Pem),
          FKey(testsupport::readFixture(u"tls/server.key"_s), QSsl::Rsa, QSsl::Pem)
    {
    }

    struct TRequest
    {
        int amount = -1;
        int answer = 0;
        QByteArray requestId;
    };

    QList<TRequest> requests() const
    {
        QMutexLocker lock(&FLock);
        return FRequests;
    }
    // The amounts of the counts the back office took (answered 201), in the order it took them.
    QList<int> accepted() const
    {
        QList<int> amounts;
        for (const TRequest& r : requests())
            if (r.answer == 201)
                amounts.append(r.amount);
        return amounts;
    }
    void setOtherwise(int status)
    {
        QMutexLocker lock(&FLock);
        FOtherwise = status;
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        QSslSocket* socket = testsupport::tlsSocket(this, descriptor, FCertificate, FKey, QSsl::TlsV1_2);
        if (!socket)
            return;
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QSslSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            const qsizetype lengthAt = buffer->toLower().indexOf("content-length:");
            const qsizetype length =
                lengthAt < 0
                    ? 0
                    : buffer->mid(lengthAt + 15, buffer->indexOf('\r', lengthAt) - lengthAt - 15).trimmed().toInt();
            if (buffer->size() < headEnd + 4 + length)
                return;
            const QJsonObject body = QJsonDocument::fromJson(buffer->mid(headEnd + 4, length)).object();
            QByteArray requestId;
            for (const QByteArray& line : buffer->left(headEnd).split('\n'))
                if (line.toLower().startsWith("x-request-id:"))
                    requestId = line.mid(13).trimmed();
            answer(socket, body.value(u"moneyCountedValue"_s).toObject().value(u"amount"_s).toInt(-1), requestId);
        });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        socket->startServerEncryption();
    }

private:
    void answer(QSslSocket* socket, int amount, const QByteArray& requestId)
    {
        int status = 0;
        {
            QMutexLocker lock(&FLock);
            status = FRequests.size() < FScript.size() ? FScript.at(FRequests.size()) : FOtherwise;
            FRequests.append({amount, status, requestId});
        }
        if (status == 0) {
            socket->abort();
            return;
        }
        if (status < 0)
            return; // holds the request and never answers
        const QByteArray body = "{}";
        socket->write("HTTP/1.1 " + QByteArray::number(status) +
                      " Status\r\nContent-Type: application/json\r\n"
                      "Content-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    const QList<int> FScript;
    int FOtherwise;
    const QSslCertificate FCertificate;
    const QSslKey FKey;
    mutable QMutex FLock;
    QList<TRequest> FRequests;
};

// Runs the back office on a thread of its own.
class TBankRunner
{
public:
    TBankRunner(const QList<int>& script, int otherwise)
    {
        FServer = new TScriptedBank(script, otherwise);
        FThread = std::make_unique<testsupport::TServerThread>(FServer);
    }
    QString url() const { return u"https://127.0.0.1:%1"_s.arg(FThread->port()); }
    TScriptedBank& server() { return *FServer; }

private:
    TScriptedBank* FServer = nullptr;
    std::unique_ptr<testsupport::TServerThread> FThread;
};

// A peer of our own: takes corrections too, answers as told.
class TRecordingPeer : public TDeliveryPeer
{
public:
    QString name() const override { return u"central"_s; }
    bool accepts(TDeliveryEvent, const TCalculating&) const override { return true; }
    QString destination() const override
    {
        if (throwOnRecord)
            throw std::runtime_error("peer cannot take it");
        return where;
    }
    void deliver(const TDelivery& delivery, const TCalculating& report, TDone done) override
    {
        seen.append({delivery.idReport, TDeliveryStore::eventText(delivery.event), delivery.destination, report.note});
        done(next);
    }

    struct TSeen
    {
        qint32 idReport;
        QString event;
        QString destination;
        QString note;
    };
    QList<TSeen> seen;
    TDeliveryOutcome next = TDeliveryOutcome::delivered();
    bool throwOnRecord = false;
    QString where = u"station-1"_s;
};

TCalculating cashCount(int hundreds, const QString& currency = u"PLN"_s, const QString& mode = u"Mix"_s)
{
    TCalculating count;
    count.time = u"2026-12-16T10:15:02.000Z"_s;
    count.data.mode = mode;
    count.data.currency = currency;
    count.data.items.append(testsupport::denomLine(mode == u"Sodexo"_s ? u"BON"_s : u"100"_s, QString::number(hundreds),
                                                   u"0"_s, QString::number(hundreds * 100)));
    return count;
}

// The cash-desk program as seen from its folder: looks at one file name every few milliseconds and notes each new
// file (content, time written, how many deliveries were marked by then). With takeAfterMs >= 0 it reads the file
// that long after it appeared and takes it away, as a program that books each file does; otherwise it leaves it.
class TCashDeskReader : public QObject
{
public:
    struct TSeenFile
    {
        QByteArray content;
        QDateTime written;
        int deliveredThen = 0;
        QByteArray taken;
        bool replacedWhileThere = false;
    };

    TCashDeskReader(const QString& path, int takeAfterMs, std::function<int()> delivered)
        : FPath(path), FTakeAfterMs(takeAfterMs), FDelivered(std::move(delivered))
    {
        connect(&FLook, &QTimer::timeout, this, [this] { look(); });
        FLook.start(5);
    }

    QList<TSeenFile> files;
    int takenCount = 0;
    // Called after the k-th file (from 1) was taken away.
    std::function<void(int)> onTaken;

private:
    void look()
    {
        QFile file(FPath);
        if (!file.open(QIODevice::ReadOnly))
            return;
        const QByteArray content = file.readAll();
        file.close();
        if (FTaking) {
            if (content != files.last().content)
                files.last().replacedWhileThere = true;
            return;
        }
        if (!files.isEmpty() && FTakeAfterMs < 0 && content == files.last().content)
            return;
        files.append({content, QFileInfo(FPath).lastModified(), FDelivered(), {}, false});
        if (FTakeAfterMs >= 0) {
            FTaking = true;
            QTimer::singleShot(FTakeAfterMs, this, [this] { take(); });
        }
    }

    void take()
    {
        QFile file(FPath);
        if (file.open(QIODevice::ReadOnly))
            files.last().taken = file.readAll();
        file.close();
        QFile::remove(FPath);
        FTaking = false;
        ++takenCount;
        if (onTaken)
            onTaken(takenCount);
    }

    QString FPath;
    int FTakeAfterMs;
    std::function<int()> FDelivered;
    QTimer FLook;
    bool FTaking = false;
};

} // namespace

class TestOutbox : public QObject, testsupport::TStoreFixture
{
    Q_OBJECT

    std::unique_ptr<TConfiguration> config;
    std::unique_ptr<TIntegrationSetup> setup;
    QList<QSslCertificate> testCa;

    void writeIni(const QByteArray& ini)
    {
        QFile f(TDataFolder::iniPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(ini);
    }

    static QByteArray bankIni(const QString& url)
    {
        return "[defBankOptions]\nactive=1\nhost=" + url.toUtf8() +
               "\nuser=kasa\npassword=Sekret#1\nmoneyCounterId=17\n";
    }

    // Starts the program's side on the data folder as the desktop program and kasjer-cli listen do.
    void start(int userId = -1)
    {
        QVERIFY(openStore(u"outbox"_s, [userId] { return userId; }));
        config = std::make_unique<TConfiguration>();
        setup = std::make_unique<TIntegrationSetup>(*config, *pipeline, *store, [userId] { return userId; });
        setup->setExtraCaCertificates(testCa);
        setup->outbox()->setRetryDelays(50, 400);
        setup->outbox()->setPollInterval(100);
        setup->createEnabled();
        if (setup->defbankController())
            setup->defbankController()->setTimeout(2000);
    }

    void stop()
    {
        setup.reset();
        config.reset();
        closeStore();
    }

    qint32 storeCount(TCalculating count)
    {
        store->storeReport(&count, nullptr);
        return count.id;
    }

    QList<TDelivery> deliveries()
    {
        TDeliveryStore deliveryStore(db->database());
        return deliveryStore.list({});
    }

    TDelivery deliveryOf(qint32 idReport, const QString& peer)
    {
        for (const TDelivery& d : deliveries())
            if (d.idReport == idReport && d.peer == peer)
                return d;
        return {};
    }

    bool allSettled()
    {
        const TDeliveryCounts c = setup->outbox()->store().counts();
        return c.pending == 0;
    }

    struct TCliRun
    {
        int exitCode = -1;
        QStringList out;
        QString err;
    };

    TCliRun cli(const QStringList& args)
    {
        const testsupport::TCliResult r = testsupport::runCli(args + QStringList{u"--data-dir"_s, dir->path()},
                                                              testsupport::TCliOptions().withoutLeakCheck());
        return {r.exitCode, r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts), r.err};
    }

    // The retry delays journalled for one count, in the order its attempts failed ("next try in N s").
    QStringList retryWaitsOf(qint32 idReport)
    {
        const QString start = u"report %1 not delivered to "_s.arg(idReport);
        QStringList waits;
        for (const QString& entry : testsupport::journalEntries()) {
            const qsizetype at = entry.indexOf(start);
            if (at < 0)
                continue;
            const qsizetype from = entry.indexOf(u"next try in "_s, at);
            if (from >= 0)
                waits.append(entry.mid(from + 12, entry.indexOf(u" s "_s, from) - from - 12));
        }
        return waits;
    }

private slots:
    void initTestCase()
    {
        testCa = QSslCertificate::fromData(testsupport::readFixture(u"tls/ca.pem"_s), QSsl::Pem);
        QCOMPARE(testCa.size(), 1);
    }

    void init() { QVERIFY(openFolder(false)); }

    void cleanup()
    {
        stop();
        closeFolder();
    }

    void retryDelaysDouble_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("delayMs");
        QTest::newRow("first") << 1 << 5000;
        QTest::newRow("second") << 2 << 10000;
        QTest::newRow("sixth") << 6 << 160000;
        QTest::newRow("capped at five minutes") << 7 << 300000;
        QTest::newRow("far past the cap") << 40 << 300000;
    }

    // However far the back-off has gone, a failing peer is tried again within the probe interval.
    void nextTryBoundedByTheProbe_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("waitMs");
        QTest::newRow("first") << 1 << 5000;
        QTest::newRow("second") << 2 << 10000;
        QTest::newRow("sixth") << 6 << 10000;
        QTest::newRow("far past the cap") << 40 << 10000;
    }

    void nextTryBoundedByTheProbe()
    {
        QFETCH(int, failures);
        QFETCH(int, waitMs);
        db = std::make_unique<TDbConnection>(u"outbox"_s);
        QVERIFY(db->startUp(TDataFolder::databasePath()));
        TOutbox outbox(db->database());
        QCOMPARE(outbox.nextTryMs(failures), waitMs);
    }

    // The back office is away while ten counts are stored, each making an attempt that fails (503) and so
    // doubling the back-off; once it answers again, all ten arrive within seconds, once each, in order.
    void peerBackAfterAnOutageGetsWhatWaits()
    {
        TBankRunner bank({}, 503);
        writeIni(bankIni(bank.url()));
        start();
        setup->outbox()->setRetryDelays(TOutbox::DefaultFirstRetryMs, TOutbox::DefaultLongestRetryMs);
        setup->outbox()->setProbeInterval(TOutbox::DefaultProbeMs);
        QList<qint32> ids;
        for (int i = 1; i <= 10; ++i) {
            ids.append(storeCount(cashCount(i)));
            QTRY_VERIFY_WITH_TIMEOUT(bank.server().requests().size() >= i, 10000);
        }
        QCOMPARE(deliveryOf(ids.last(), u"defBank"_s).state, TDeliveryState::Pending);
        bank.server().setOtherwise(201);
        QElapsedTimer back;
        back.start();
        QTRY_VERIFY_WITH_TIMEOUT(allSettled(), 15000);
        QVERIFY2(back.elapsed() <= 15000, qPrintable(QString::number(back.elapsed())));
        QCOMPARE(bank.server().accepted(), (QList<int>{100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}));
        for (const qint32 id : std::as_const(ids))
            QCOMPARE(deliveryOf(id, u"defBank"_s).state, TDeliveryState::Delivered);
    }

    void retryDelaysDouble()
    {
        QFETCH(int, failures);
        QFETCH(int, delayMs);
        db = std::make_unique<TDbConnection>(u"outbox"_s);
        QVERIFY(db->startUp(TDataFolder::databasePath()));
        TOutbox outbox(db->database());
        QCOMPARE(outbox.retryDelayMs(failures), delayMs);
    }

    // The back office drops the first connection and answers 503 twice before it takes anything.
    void bankGetsEveryCountOnceInOrder()
    {
        TBankRunner bank({0, 503, 503}, 201);
        writeIni(bankIni(bank.url()));
        start();
        const qint32 first = storeCount(cashCount(1));
        const qint32 second = storeCount(cashCount(2));
        const qint32 third = storeCount(cashCount(3));

        QTRY_VERIFY_WITH_TIMEOUT(allSettled(), 15000);
        QCOMPARE(bank.server().accepted(), (QList<int>{100, 200, 300}));
        // Nothing of a later count went before the first one was taken. (The network layer may itself send a
        // request again once on a connection that was closed on it, so the first count was tried at least 4 times.)
        QList<int> tried;
        for (const auto& r : bank.server().requests())
            tried.append(r.amount);
        QVERIFY(tried.size() >= 6);
        QCOMPARE(tried.mid(tried.size() - 3), (QList<int>{100, 200, 300}));
        QCOMPARE(tried.count(100), tried.size() - 2);
        const TDelivery firstDelivery = deliveryOf(first, u"defBank"_s);
        QCOMPARE(firstDelivery.state, TDeliveryState::Delivered);
        QVERIFY2(firstDelivery.attempts >= 3 && firstDelivery.attempts <= tried.count(100),
                 qPrintable(QString::number(firstDelivery.attempts)));
        QCOMPARE(deliveryOf(second, u"defBank"_s).attempts, 1);
        QCOMPARE(deliveryOf(third, u"defBank"_s).state, TDeliveryState::Delivered);
        const QString journal = testsupport::journalText();
        QVERIFY(journal.contains(u"[Warning] TOutbox.deliver - report %1 not delivered to defBank"_s.arg(first)));
        QVERIFY(journal.contains(u"HTTP 503"_s));
        QVERIFY(!journal.contains(u"Sekret"_s));
    }

    // The program ends while the bank is away; the next start delivers what waited, each count once.
    void deliveriesOutlastARestart()
    {
        TBankRunner bank({}, 503);
        writeIni(bankIni(bank.url()));
        start();
        const qint32 first = storeCount(cashCount(4));
        const qint32 second = storeCount(cashCount(5));
        QTRY_VERIFY_WITH_TIMEOUT(deliveryOf(first, u"defBank"_s).attempts >= 1, 10000);
        stop();
        QVERIFY(testsupport::journalText().contains(u"deliveries still waiting: 2, they go at the next start"_s));
        QVERIFY(bank.server().accepted().isEmpty());

        bank.server().setOtherwise(201);
        start();
        QVERIFY(testsupport::journalText().contains(u"deliveries from an earlier run, waiting: 2, failed: 0"_s));
        QTRY_VERIFY_WITH_TIMEOUT(allSettled(), 10000);
        QCOMPARE(bank.server().accepted(), (QList<int>{400, 500}));
        QCOMPARE(deliveryOf(second, u"defBank"_s).state, TDeliveryState::Delivered);
    }

    // The answer to the first try never comes, and the program ends before the next: the count that goes again
    // after the restart carries the id of its first try, so the back office can tell it is the same one.
    void retriedCountKeepsItsRequestId()
    {
        TBankRunner bank({-1}, 201);
        writeIni(bankIni(bank.url()));
        start();
        setup->defbankController()->setTimeout(300);
        const qint32 id = storeCount(cashCount(9));
        QTRY_VERIFY_WITH_TIMEOUT(deliveryOf(id, u"defBank"_s).attempts >= 1, 10000);
        stop();
        start();
        QTRY_VERIFY_WITH_TIMEOUT(allSettled(), 10000);

        const QList<TScriptedBank::TRequest> requests = bank.server().requests();
        QVERIFY(requests.size() >= 2);
        QCOMPARE(bank.server().accepted(), QList<int>{900});
        const QByteArray first = requests.first().requestId;
        QVERIFY2(QRegularExpression(u"^\\d{17}-17[0-9a-f]{11}$"_s).match(QString::fromLatin1(first)).hasMatch(),
                 first.constData());
        for (const TScriptedBank::TRequest& r : requests)
            QCOMPARE(r.requestId, first);
        TDeliveryStore deliveryStore(db->database());
        QCOMPARE(deliveryStore.find(deliveryOf(id, u"defBank"_s).id)->requestId, QString::fromLatin1(first));
    }

    // An issuer the program does not trust: the delivery waits with a reason that says what to put right, the
    // journal has it as an error, and the next try is far off.
    void untrustedCertificateIsAConfigurationFault()
    {
        TBankRunner bank({}, 201);
        writeIni(bankIni(bank.url()));
        testCa.clear();
        start();
        testCa = QSslCertificate::fromData(testsupport::readFixture(u"tls/ca.pem"_s), QSsl::Pem);
        QSignalSpy misconfigured(setup->outbox(), &TOutbox::peerMisconfigured);
        QSignalSpy failed(setup->outbox(), &TOutbox::deliveryFailed);
        const qint32 id = storeCount(cashCount(3));
        QTRY_COMPARE_WITH_TIMEOUT(misconfigured.size(), 1, 10000);
        QCOMPARE(misconfigured.first().at(0).toString(), u"defBank"_s);
        const TDelivery waiting = deliveryOf(id, u"defBank"_s);
        QCOMPARE(waiting.stateText(), u"retrying"_s);
        QVERIFY2(waiting.lastError.startsWith(u"certyfikat banku nie jest akceptowany ("_s),
                 qPrintable(waiting.lastError));
        QCOMPARE(misconfigured.first().at(1).toString(), waiting.lastError);
        QVERIFY(failed.isEmpty());
        QVERIFY(bank.server().requests().isEmpty());
        const QString journal = testsupport::journalText();
        QVERIFY2(journal.contains(u"[Error  ] TOutbox.deliver - report %1 not delivered to defBank, its settings need "
                                  "a person, next try in 600 s"_s.arg(id)),
                 qPrintable(journal));
    }

    // 400 needs a person: the delivery fails, the next count is not held up by it, and kasjer-cli puts it back
    // while the program runs.
    void badRequestFailsAndIsQueuedAgainFromTheCommandLine()
    {
        TBankRunner bank({400}, 201);
        writeIni(bankIni(bank.url()));
        start();
        QSignalSpy failed(setup->outbox(), &TOutbox::deliveryFailed);
        const qint32 first = storeCount(cashCount(6));
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
        QCOMPARE(failed.first().at(0).toInt(), first);
        QVERIFY2(failed.first().at(2).toString().startsWith(u"HTTP 400"_s),
                 qPrintable(failed.first().at(2).toString()));
        const qint32 second = storeCount(cashCount(7));
        QTRY_COMPARE_WITH_TIMEOUT(deliveryOf(second, u"defBank"_s).state, TDeliveryState::Delivered, 10000);
        const TDelivery stuck = deliveryOf(first, u"defBank"_s);
        QCOMPARE(stuck.state, TDeliveryState::Failed);
        QCOMPARE(setup->outbox()->counts().failed, 1);
        QVERIFY(testsupport::journalText().contains(
            u"[Error  ] TOutbox.deliver - report %1 could not be delivered to defBank"_s.arg(first)));

        // kasjer-cli works on the database while the program keeps it open.

        const TCliRun listed = cli({u"deliveries"_s, u"--failed"_s});
        QCOMPARE(listed.exitCode, 0);
        QCOMPARE(listed.out.size(), 1);
        const QStringList fields = listed.out.first().split(QLatin1Char('\t'));
        QCOMPARE(fields.mid(0, 5),
                 (QStringList{QString::number(stuck.id), QString::number(first), u"defBank"_s, u"failed"_s, u"1"_s}));
        QVERIFY2(fields.value(5).startsWith(u"HTTP 400"_s), qPrintable(listed.out.first()));

        const TCliRun all = cli({u"deliveries"_s});
        QCOMPARE(all.out.size(), 2);
        QVERIFY2(all.out.at(1).contains(u"\tdelivered\t"_s), qPrintable(all.out.at(1)));

        const TCliRun notFailed = cli({u"deliveries"_s, u"--retry"_s, QString::number(stuck.id + 1)});
        QCOMPARE(notFailed.exitCode, 1);
        QVERIFY2(notFailed.err.contains(u"no failed delivery"_s), qPrintable(notFailed.err));

        const TCliRun retried = cli({u"deliveries"_s, u"--retry"_s, QString::number(stuck.id)});
        QCOMPARE(retried.exitCode, 0);
        QCOMPARE(retried.out,
                 QStringList{u"delivery %1 of report %2 to defBank queued again"_s.arg(stuck.id).arg(first)});

        // The running program notices by itself and sends it.
        QTRY_COMPARE_WITH_TIMEOUT(deliveryOf(first, u"defBank"_s).state, TDeliveryState::Delivered, 10000);
        QTRY_COMPARE(setup->outbox()->counts().failed, 0);
        QCOMPARE(bank.server().accepted(), (QList<int>{700, 600}));
    }

    // Counts stored before the bank was switched on get their deliveries by hand, once however often it is asked,
    // and the program sends them.
    void backfillRecordsEachCountOnce()
    {
        writeIni("");
        start();
        const qint32 first = storeCount(cashCount(2));
        const qint32 voucher = storeCount(cashCount(3, u"PLN"_s, u"Sodexo"_s));
        const qint32 second = storeCount(cashCount(4));
        QVERIFY(deliveries().isEmpty());
        stop();

        const QString today = TClock::now().date().toString(Qt::ISODate);
        const TCliRun off = cli({u"deliveries"_s, u"--backfill"_s, u"defBank"_s, u"--from"_s, today});
        QCOMPARE(off.exitCode, 1);
        QVERIFY2(off.err.contains(u"defBank is switched off in kasjer.ini"_s), qPrintable(off.err));
        const TCliRun noPeer = cli({u"deliveries"_s, u"--backfill"_s, u"bank"_s, u"--from"_s, today});
        QCOMPARE(noPeer.exitCode, 1);
        QVERIFY2(noPeer.err.contains(u"bank is no peer"_s), qPrintable(noPeer.err));

        TBankRunner bank({}, 201);
        writeIni(bankIni(bank.url()));
        const TCliRun earlier = cli(
            {u"deliveries"_s, u"--backfill"_s, u"defBank"_s, u"--from"_s, u"2020-01-01"_s, u"--to"_s, u"2020-12-31"_s});
        QCOMPARE(earlier.exitCode, 0);
        QVERIFY2(earlier.out.value(0).startsWith(u"0 deliveries to defBank recorded: 0 counts"_s),
                 qPrintable(earlier.out.join(u'\n')));
        for (int run = 0; run < 2; ++run) {
            const TCliRun made = cli({u"deliveries"_s, u"--backfill"_s, u"defBank"_s, u"--from"_s, today});
            QCOMPARE(made.exitCode, 0);
            QCOMPARE(made.out.value(0), u"%1 deliveries to defBank recorded: 3 counts stored from %2 to %2, 2 of "
                                        u"them for defBank, %3 already had one"_s.arg(run == 0 ? 2 : 0)
                                            .arg(today)
                                            .arg(run == 0 ? 0 : 2));
        }

        start();
        QTRY_VERIFY_WITH_TIMEOUT(allSettled(), 10000);
        QCOMPARE(deliveryOf(first, u"defBank"_s).state, TDeliveryState::Delivered);
        QCOMPARE(deliveryOf(second, u"defBank"_s).state, TDeliveryState::Delivered);
        QCOMPARE(deliveryOf(first, u"defBank"_s).destination, u"17"_s);
        QCOMPARE(deliveryOf(voucher, u"defBank"_s).id, 0);
        QCOMPARE(bank.server().accepted(), (QList<int>{200, 400}));
        // Nor once they are delivered.
        const TCliRun again = cli({u"deliveries"_s, u"--backfill"_s, u"defBank"_s, u"--from"_s, today});
        QVERIFY2(again.out.value(0).startsWith(u"0 deliveries"_s), qPrintable(again.out.join(u'\n')));
        QCOMPARE(deliveries().size(), 2);
    }

    void refusedCountRetriedKeepsItsRequestId_data()
    {
        QTest::addColumn<bool>("fromCommandLine");
        QTest::newRow("Ponów") << false;
        QTest::newRow("kasjer-cli deliveries --retry") << true;
    }

    // A count the bank refused and a person put back goes again under the X-Request-ID of its first try: the
    // back office must be able to tell it is the same count and not book it twice.
    void refusedCountRetriedKeepsItsRequestId()
    {
        QFETCH(bool, fromCommandLine);
        TBankRunner bank({400}, 201);
        writeIni(bankIni(bank.url()));
        start();
        QSignalSpy failed(setup->outbox(), &TOutbox::deliveryFailed);
        const qint32 id = storeCount(cashCount(6));
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
        const qint64 delivery = deliveryOf(id, u"defBank"_s).id;
        if (fromCommandLine)
            QCOMPARE(cli({u"deliveries"_s, u"--retry"_s, QString::number(delivery)}).exitCode, 0);
        else
            QVERIFY(setup->outbox()->retry(delivery));
        QTRY_COMPARE_WITH_TIMEOUT(deliveryOf(id, u"defBank"_s).state, TDeliveryState::Delivered, 10000);

        const QList<TScriptedBank::TRequest> requests = bank.server().requests();
        QCOMPARE(requests.size(), 2);
        QVERIFY(!requests.first().requestId.isEmpty());
        QCOMPARE(requests.at(1).requestId, requests.first().requestId);
        TDeliveryStore deliveryStore(db->database());
        QCOMPARE(deliveryStore.find(delivery)->requestId, QString::fromLatin1(requests.first().requestId));
    }

    // A count kasjer-cli import stored has its delivery recorded with it; the import could not settle it (the
    // outbox table refused), so it waits for a program to do so. A backfill then finds it has one already and
    // records none: it goes once.
    void backfillSkipsACountImportedButNotSettled()
    {
        const QString cashDesk = dir->filePath(u"kasa"_s);
        QVERIFY(QDir().mkpath(cashDesk));
        writeIni("[integration]\nsoftnetactive=1\nsoftnetpath=" + cashDesk.toUtf8() + "/\n");
        {
            TDbConnection made(u"outbox-made"_s);
            QVERIFY(made.startUp(TDataFolder::databasePath()));
        }
        QCOMPARE(testsupport::runStatements(TDataFolder::databasePath(),
                                            {u"CREATE TRIGGER refuse_deliveries BEFORE INSERT ON deliveries BEGIN "
                                             u"SELECT RAISE(ABORT, 'outbox refuses'); END"_s}),
                 QString());
        const TCliRun imported =
            cli({u"import"_s, u"--device"_s, u"sarnix"_s, testsupport::dataPath(u"printouts/sarnix/full.txt"_s)});
        QVERIFY2(imported.exitCode == 0, qPrintable(imported.out.join(u'\n') + imported.err));
        {
            TDbConnection look(u"outbox-recorded"_s);
            QVERIFY(look.startUp(TDataFolder::databasePath()));
            QSqlQuery q(look.database());
            QVERIFY(q.exec(u"SELECT COUNT(*) FROM deliveries_recorded"_s) && q.next());
            QCOMPARE(q.value(0).toInt(), 1);
            QVERIFY(q.exec(u"SELECT COUNT(*) FROM deliveries"_s) && q.next());
            QCOMPARE(q.value(0).toInt(), 0);
            QVERIFY(q.exec(u"DROP TRIGGER refuse_deliveries"_s));
        }

        const QString today = TClock::now().date().toString(Qt::ISODate);
        const TCliRun made = cli({u"deliveries"_s, u"--backfill"_s, u"SoftNet"_s, u"--from"_s, today});
        QCOMPARE(made.exitCode, 0);
        QCOMPARE(made.out.value(0), u"0 deliveries to SoftNet recorded: 1 counts stored from %1 to %1, 1 of them for "
                                    u"SoftNet, 1 already had one"_s.arg(today));

        start();
        QTRY_VERIFY_WITH_TIMEOUT(allSettled(), 10000);
        QCOMPARE(deliveries().size(), 1);
        QCOMPARE(deliveryOf(1, u"SoftNet"_s).state, TDeliveryState::Delivered);
        QCOMPARE(deliveryOf(1, u"SoftNet"_s).attempts, 1);
    }

    // A count recorded with its deliveries wakes the outbox as soon as its store is over: the deliveries do not
    // wait for the next look at the table (which here would be a minute away).
    void recordedCountWakesTheOutbox()
    {
        start();
        setup->outbox()->setPollInterval(60 * 1000);
        auto peer = std::make_shared<TRecordingPeer>();
        setup->outbox()->addPeer(peer);
        QTRY_VERIFY(allSettled());
        const qint32 first = storeCount(cashCount(1));
        const qint32 second = storeCount(cashCount(2));
        QTRY_COMPARE_WITH_TIMEOUT(peer->seen.size(), 2, 2000);
        QCOMPARE(peer->seen.at(0).idReport, first);
        QCOMPARE(peer->seen.at(1).idReport, second);
    }

    // A sign-in sets the integrations up again while a count is on its way: it still arrives.
    void signInWhileSending()
    {
        TBankRunner bank({-1}, 201);
        writeIni(bankIni(bank.url()));
        start();
        const qint32 id = storeCount(cashCount(8));
        QTRY_COMPARE_WITH_TIMEOUT(bank.server().requests().size(), 1, 10000);

        setup->createEnabled();
        setup->defbankController()->setTimeout(2000);

        QTRY_COMPARE_WITH_TIMEOUT(deliveryOf(id, u"defBank"_s).state, TDeliveryState::Delivered, 10000);
        QCOMPARE(bank.server().accepted(), QList<int>{800});
    }

    // The cash desk's folder is missing at first; the write is tried again and goes once the folder is there.
    void cashDeskWriteIsTriedAgain()
    {
        const QString folder = QDir(dir->path()).filePath(u"kasa"_s);
        writeIni("[integration]\nsoftnetactive=1\nsoftnetpath=" + folder.toUtf8() + "\n");
        start();
        const qint32 id = storeCount(cashCount(2));
        QTRY_VERIFY_WITH_TIMEOUT(deliveryOf(id, u"SoftNet"_s).attempts >= 1, 5000);
        const TDelivery waiting = deliveryOf(id, u"SoftNet"_s);
        QCOMPARE(waiting.state, TDeliveryState::Pending);
        QCOMPARE(waiting.stateText(), u"retrying"_s);
        QVERIFY2(waiting.lastError.contains(u"NOM000.PLN"_s), qPrintable(waiting.lastError));

        QVERIFY(QDir().mkpath(folder));
        QTRY_COMPARE_WITH_TIMEOUT(deliveryOf(id, u"SoftNet"_s).state, TDeliveryState::Delivered, 5000);
        QFile file(QDir(folder).filePath(u"NOM000.PLN"_s));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), "CASH\r\n200.00 100x2\r\n"_ba);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{u"NOM000.PLN"_s});
    }

    // A backlog for the cash desk (its folder missing for a while) goes one file at a time: each count is written
    // once the program has taken the previous file away, or, when it leaves its files, a pace after it. Nothing
    // is marked delivered before its own file is written, and the held ones say why.
    void cashDeskTakesOneFileAtATime_data()
    {
        QTest::addColumn<int>("paceSeconds");
        QTest::addColumn<int>("takeAfterMs");
        QTest::addColumn<QString>("note");
        // A pace far longer than the test: only the files taken away let the next ones go.
        QTest::newRow("program takes files away") << 60 << 200 << u"takes its files away from"_s;
        QTest::newRow("program leaves files in place") << 1 << -1 << u"leaves its files in place in"_s;
    }

    void cashDeskTakesOneFileAtATime()
    {
        QFETCH(int, paceSeconds);
        QFETCH(int, takeAfterMs);
        QFETCH(QString, note);
        const QString folder = QDir(dir->path()).filePath(u"kasa"_s);
        writeIni("[integration]\nsoftnetactive=1\nsoftnetpace=" + QByteArray::number(paceSeconds) +
                 "\nsoftnetpath=" + folder.toUtf8() + "\n");
        start();
        QList<qint32> ids;
        QList<QByteArray> expected;
        for (int hundreds = 1; hundreds <= 5; ++hundreds) {
            ids.append(storeCount(cashCount(hundreds)));
            expected.append("CASH\r\n" + QByteArray::number(hundreds * 100) + ".00 100x" +
                            QByteArray::number(hundreds) + "\r\n");
        }
        QTRY_VERIFY_WITH_TIMEOUT(deliveryOf(ids.first(), u"SoftNet"_s).attempts >= 1, 5000);

        const auto deliveredCount = [this] {
            int n = 0;
            for (const TDelivery& d : deliveries())
                n += d.peer == u"SoftNet"_s && d.state == TDeliveryState::Delivered;
            return n;
        };
        TCashDeskReader reader(QDir(folder).filePath(u"NOM000.PLN"_s), takeAfterMs, deliveredCount);
        QStringList heldReasons;
        reader.onTaken = [&](int k) {
            if (k < ids.size()) {
                const TDelivery next = deliveryOf(ids.at(k), u"SoftNet"_s);
                heldReasons.append(next.state == TDeliveryState::Pending ? next.lastError : next.stateText());
            }
        };
        QVERIFY(QDir().mkpath(folder));
        QTRY_VERIFY_WITH_TIMEOUT(
            reader.files.size() == 5 && allSettled() && (takeAfterMs < 0 || reader.takenCount == 5), 30000);

        for (int i = 0; i < 5; ++i) {
            const TCashDeskReader::TSeenFile& seen = reader.files.at(i);
            QCOMPARE(seen.content, expected.at(i));
            // Marked delivered once its own file was written, not before, and the ones behind it not yet.
            QCOMPARE(seen.deliveredThen, i + 1);
            const TDelivery d = deliveryOf(ids.at(i), u"SoftNet"_s);
            QCOMPARE(d.state, TDeliveryState::Delivered);
            // Holding back is no attempt: the first one failed while the folder was missing, the rest went at once.
            if (i == 0)
                QVERIFY(d.attempts >= 2);
            else
                QCOMPARE(d.attempts, 1);
            if (takeAfterMs >= 0) {
                QCOMPARE(seen.taken, expected.at(i));
                QVERIFY(!seen.replacedWhileThere);
            } else if (i > 0) {
                // File times come from a coarse clock that may lag a tick behind the program's.
                const qint64 apart = reader.files.at(i - 1).written.msecsTo(seen.written);
                QVERIFY2(apart >= paceSeconds * 1000 - 10, qPrintable(u"written %1 ms apart"_s.arg(apart)));
            }
        }
        if (takeAfterMs >= 0)
            QCOMPARE(heldReasons, QStringList(4, u"czeka, aż program kasowy odbierze poprzedni plik NOM000.PLN"_s));

        const QStringList journal = testsupport::journalEntries();
        const auto linesWith = [&journal](const QString& text) {
            return std::count_if(journal.cbegin(), journal.cend(),
                                 [&text](const QString& e) { return e.contains(text); });
        };
        // Each held delivery says why once, not at every look at the folder.
        QCOMPARE(linesWith(u"waits to go to SoftNet"_s), 4);
        QCOMPARE(linesWith(u"odbierze poprzedni plik NOM000.PLN"_s), 4);
        QCOMPARE(linesWith(note), 1);
        QCOMPARE(linesWith(u"the cash desk program"_s), 1);
    }

    // What the cash desk cannot take waits for a person, with the reason; vouchers go to neither peer.
    void whatPeersDoNotTake()
    {
        TBankRunner bank({}, 201);
        const QString folder = dir->path();
        writeIni(bankIni(bank.url()) + "[integration]\nsoftnetactive=1\nsoftnetpath=" + folder.toUtf8() + "\n");
        start();
        const qint32 voucher = storeCount(cashCount(3, u"PLN"_s, u"Sodexo"_s));
        const qint32 oddCurrency = storeCount(cashCount(1, u"P1N"_s));
        QTRY_VERIFY_WITH_TIMEOUT(allSettled(), 10000);

        for (const TDelivery& d : deliveries())
            QVERIFY2(d.idReport != voucher, qPrintable(d.peer));
        QVERIFY(testsupport::journalText().contains(
            u"voucher count is not written for the cash desk, report: %1"_s.arg(voucher)));
        const TDelivery refused = deliveryOf(oddCurrency, u"SoftNet"_s);
        QCOMPARE(refused.state, TDeliveryState::Failed);
        QVERIFY2(refused.lastError.contains(u"three letters"_s), qPrintable(refused.lastError));
        QVERIFY(QDir(folder).entryList({u"NOM*"_s}, QDir::Files).isEmpty());
        // The bank checks no currency of its own: it got the cash count.
        QCOMPARE(bank.server().accepted(), QList<int>{100});
    }

    // A peer of any kind plugs in: it gets corrections and closes as well, with the destination fixed when
    // recorded.
    void correctionsReachPeersThatTakeThem()
    {
        writeIni("[integration]\nsoftnetactive=1\nsoftnetpath=" + dir->path().toUtf8() + "\n");
        start(1);
        // A correction is stored with its change set, which names the user who made it.
        QSqlQuery user(db->database());
        QVERIFY(user.exec(u"INSERT INTO users (id, id_group, name, surname, password, active) "
                          u"VALUES (1, 1, 'Anna', 'Nowak', 'x', 1)"_s));
        auto peer = std::make_shared<TRecordingPeer>();
        setup->outbox()->addPeer(peer);
        TCalculating count = cashCount(2);
        store->storeReport(&count, nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(allSettled(), 5000);
        count.note = u"poprawka"_s;
        QStringList changes{u"zmiana"_s};
        store->storeReport(&count, &changes);
        QTRY_VERIFY_WITH_TIMEOUT(allSettled(), 5000);

        QCOMPARE(peer->seen.size(), 2);
        QCOMPARE(peer->seen.at(0).event, u"count"_s);
        QCOMPARE(peer->seen.at(1).event, u"correction"_s);
        QCOMPARE(peer->seen.at(1).note, u"poprawka"_s);
        QCOMPARE(peer->seen.at(1).destination, u"station-1"_s);
        // A drawer's signed close goes by its own number, with no count behind it; the cash desk takes none.
        setup->outbox()->recordClose(77);
        QTRY_VERIFY_WITH_TIMEOUT(allSettled(), 5000);
        QCOMPARE(peer->seen.size(), 3);
        QCOMPARE(peer->seen.at(2).idReport, 77);
        QCOMPARE(peer->seen.at(2).event, u"close"_s);
        int cashDesk = 0;
        for (const TDelivery& d : deliveries())
            cashDesk += d.peer == u"SoftNet"_s ? 1 : 0;
        QCOMPARE(cashDesk, 1);
    }

    // The delivery is part of the store: when it cannot be recorded, the count is not stored either.
    void deliveryAndCountCommitTogether()
    {
        start();
        auto peer = std::make_shared<TRecordingPeer>();
        peer->throwOnRecord = true;
        setup->outbox()->addPeer(peer);
        TCalculating count = cashCount(2);
        QVERIFY_THROWS_EXCEPTION(std::exception, store->storeReport(&count, nullptr));
        QSqlQuery q(db->database());
        QVERIFY(q.exec(u"SELECT COUNT(*) FROM reports"_s));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 0);
        QVERIFY(deliveries().isEmpty());

        peer->throwOnRecord = false;
        TCalculating again = cashCount(3);
        store->storeReport(&again, nullptr);
        QCOMPARE(deliveries().size(), 1);
    }

    // A count's deliveries are one row written with the count, made into the outbox's own rows once the store is
    // over. Until then they are listed and counted as waiting; a stop before that loses none of them, and they
    // go in the order of the counts.
    void deliveriesRecordedWithTheCountOutlastAStop()
    {
        start();
        auto peer = std::make_shared<TRecordingPeer>();
        setup->outbox()->addPeer(peer);
        const QList<qint32> ids{storeCount(cashCount(1)), storeCount(cashCount(2)), storeCount(cashCount(3))};
        const QList<TDelivery> waiting = deliveries();
        QCOMPARE(waiting.size(), 3);
        for (qsizetype i = 0; i < waiting.size(); ++i) {
            QCOMPARE(waiting.at(i).idReport, ids.at(i));
            QCOMPARE(waiting.at(i).id, 0);
            QCOMPARE(waiting.at(i).peer, u"central"_s);
            QCOMPARE(waiting.at(i).destination, u"station-1"_s);
            QCOMPARE(waiting.at(i).stateText(), u"pending"_s);
        }
        QCOMPARE(setup->outbox()->store().counts().pending, 3);
        QCOMPARE(setup->outbox()->store().pendingFor(u"central"_s), 3);
        QCOMPARE(setup->outbox()->store().pendingFor(u"defBank"_s), 0);
        QVERIFY(peer->seen.isEmpty());
        stop();

        start();
        auto again = std::make_shared<TRecordingPeer>();
        setup->outbox()->addPeer(again);
        QTRY_VERIFY_WITH_TIMEOUT(allSettled(), 5000);
        QCOMPARE(again->seen.size(), 3);
        for (qsizetype i = 0; i < ids.size(); ++i)
            QCOMPARE(again->seen.at(i).idReport, ids.at(i));
        for (const TDelivery& d : deliveries()) {
            QVERIFY(d.id > 0);
            QCOMPARE(d.state, TDeliveryState::Delivered);
        }
        QSqlQuery left(db->database());
        QVERIFY(left.exec(u"SELECT COUNT(*) FROM deliveries_recorded"_s));
        QVERIFY(left.next());
        QCOMPARE(left.value(0).toInt(), 0);
    }

    // Deliveries that cannot be settled (the outbox table refuses) stay recorded and waiting; the failure is said
    // once, not at every turn, and they go as soon as the table takes them again.
    void settlingThatFailsLosesNothing()
    {
        // The turns after the first say it in the debug journal only, which shows that they ran.
        QFile marker(TDataFolder::debugMarkerPath());
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        const auto quietTurns = [] { return testsupport::journalText().count(u"[DEBUG  ] TOutbox.settle - "_s); };
        start();
        auto peer = std::make_shared<TRecordingPeer>();
        setup->outbox()->addPeer(peer);
        QSqlQuery q(db->database());
        QVERIFY(q.exec(u"ALTER TABLE deliveries RENAME TO deliveries_away"_s));
        QSignalSpy said(setup->outbox(), &TOutbox::settlingFailed);
        const qint32 id = storeCount(cashCount(1));
        // A wake is one turn of the sender, run before it returns.
        for (int i = 0; i < 3; ++i)
            setup->outbox()->wake();
        QCOMPARE(quietTurns(), 2);
        // And the turns the event loop brings (the wake the store queued, the table's poll) as well.
        QTRY_VERIFY_WITH_TIMEOUT(quietTurns() >= 4, 5000);
        QVERIFY(peer->seen.isEmpty());
        QCOMPARE(testsupport::journalText().count(u"[Error  ] TOutbox.settle - "_s), 1);
        QCOMPARE(said.count(), 1);

        QVERIFY(q.exec(u"ALTER TABLE deliveries_away RENAME TO deliveries"_s));
        setup->outbox()->wake();
        QTRY_COMPARE_WITH_TIMEOUT(peer->seen.size(), 1, 5000);
        QCOMPARE(peer->seen.at(0).idReport, id);
        QVERIFY(testsupport::journalText().contains(
            u"[Info   ] TOutbox.settle - deliveries recorded with counts are taken up again"_s));
    }

    void destinationsArriveAsGiven_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::newRow("plain") << u"017"_s;
        QTest::newRow("empty") << QString();
        QTest::newRow("quotes and backslashes") << u"kasa \"2\" \\ zaplecze"_s;
        QTest::newRow("control characters") << u"a\tb\nc\u0001"_s;
        QTest::newRow("Polish letters") << u"Łódź-Śródmieście"_s;
    }

    // Where a count goes is fixed when it is recorded, whatever the text.
    void destinationsArriveAsGiven()
    {
        QFETCH(QString, destination);
        start();
        auto peer = std::make_shared<TRecordingPeer>();
        peer->where = destination;
        setup->outbox()->addPeer(peer);
        const qint32 id = storeCount(cashCount(1));
        QCOMPARE(deliveries().value(0).destination, destination);
        QTRY_VERIFY_WITH_TIMEOUT(allSettled(), 5000);
        QCOMPARE(peer->seen.size(), 1);
        QCOMPARE(peer->seen.at(0).destination, destination);
        QCOMPARE(deliveryOf(id, u"central"_s).destination, destination);
    }

    // kasjer-cli import records the deliveries of what it stores and sends none of them: the program that runs
    // the outbox sends them, at its next start or, running, at its next look at the table.
    void importedCountsAreSentByTheProgram()
    {
        const QString cashDesk = dir->filePath(u"kasa"_s);
        QVERIFY(QDir().mkpath(cashDesk));
        writeIni("[integration]\nsoftnetactive=1\nsoftnetpath=" + cashDesk.toUtf8() + "/\n");
        const QString printout = testsupport::dataPath(u"printouts/sarnix/full.txt"_s);
        const QString cashDeskFile = cashDesk + u"/NOM000.PLN"_s;

        TCliRun imported = cli({u"import"_s, u"--device"_s, u"sarnix"_s, printout});
        QVERIFY2(imported.exitCode == 0, qPrintable(imported.out.join(u'\n') + imported.err));
        QVERIFY2(imported.out.value(0).contains(u": stored id=1"_s), qPrintable(imported.out.join(u'\n')));
        db = std::make_unique<TDbConnection>(u"outbox-look"_s);
        QVERIFY(db->startUp(TDataFolder::databasePath()));
        const TDelivery waiting = deliveryOf(1, u"SoftNet"_s);
        QCOMPARE(waiting.state, TDeliveryState::Pending);
        QCOMPARE(waiting.attempts, 0);
        QCOMPARE(waiting.destination, u"000"_s);
        QVERIFY(!QFile::exists(cashDeskFile));
        db.reset();

        start();
        QTRY_COMPARE_WITH_TIMEOUT(deliveryOf(1, u"SoftNet"_s).state, TDeliveryState::Delivered, 5000);
        QVERIFY(QFile::exists(cashDeskFile));

        QVERIFY(QFile::remove(cashDeskFile));
        imported = cli({u"import"_s, u"--device"_s, u"sarnix"_s, u"--again"_s, printout});
        QVERIFY2(imported.out.value(0).contains(u": stored id=2"_s),
                 qPrintable(imported.out.join(u'\n') + imported.err));
        QTRY_COMPARE_WITH_TIMEOUT(deliveryOf(2, u"SoftNet"_s).state, TDeliveryState::Delivered, 5000);
        QVERIFY(QFile::exists(cashDeskFile));
        QCOMPARE(deliveryOf(2, u"SoftNet"_s).attempts, 1);
    }

    // A failed delivery put back by hand goes at once, and the counts follow.
    void retryByHand()
    {
        start();
        auto peer = std::make_shared<TRecordingPeer>();
        peer->next = TDeliveryOutcome::failed(u"odrzucone"_s);
        setup->outbox()->addPeer(peer);
        QSignalSpy counts(setup->outbox(), &TOutbox::countsChanged);
        const qint32 id = storeCount(cashCount(1));
        QTRY_COMPARE_WITH_TIMEOUT(setup->outbox()->counts().failed, 1, 5000);
        const TDelivery failed = deliveryOf(id, u"central"_s);
        QCOMPARE(failed.lastError, u"odrzucone"_s);
        QVERIFY(!setup->outbox()->retry(failed.id + 100));

        peer->next = TDeliveryOutcome::delivered();
        QVERIFY(setup->outbox()->retry(failed.id));
        QTRY_COMPARE_WITH_TIMEOUT(deliveryOf(id, u"central"_s).state, TDeliveryState::Delivered, 5000);
        QTRY_COMPARE(setup->outbox()->counts().failed, 0);
        QCOMPARE(deliveryOf(id, u"central"_s).attempts, 2);
        QVERIFY(!counts.isEmpty());
        QCOMPARE(counts.last().at(0).toInt(), 0);
        QCOMPARE(counts.last().at(1).toInt(), 0);
    }

    void waitingPeerGoesAtOnceWhenAsked_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::newRow("a new count") << u"count"_s;
        QTest::newRow("retry by hand") << u"retry"_s;
        QTest::newRow("retry from kasjer-cli") << u"command line"_s;
    }

    // A peer waiting out a long back-off is not left waiting when there is a reason to try now: a new count, a
    // failed delivery put back by hand ("Ponów") or from kasjer-cli. The back-off here is far longer than any
    // wait below, so only the cause can make the deliveries go.
    void waitingPeerGoesAtOnceWhenAsked()
    {
        QFETCH(QString, cause);
        start();
        setup->outbox()->setRetryDelays(10 * 60 * 1000, 10 * 60 * 1000);
        setup->outbox()->setProbeInterval(10 * 60 * 1000);
        auto peer = std::make_shared<TRecordingPeer>();
        peer->next = TDeliveryOutcome::failed(u"odrzucone"_s);
        setup->outbox()->addPeer(peer);
        const qint32 refused = storeCount(cashCount(1));
        QTRY_COMPARE_WITH_TIMEOUT(deliveryOf(refused, u"central"_s).state, TDeliveryState::Failed, 5000);

        peer->next = TDeliveryOutcome::retry(u"centrala nie odpowiada"_s);
        const qint32 waiting = storeCount(cashCount(2));
        QTRY_COMPARE_WITH_TIMEOUT(deliveryOf(waiting, u"central"_s).attempts, 1, 5000);
        QCOMPARE(deliveryOf(waiting, u"central"_s).state, TDeliveryState::Pending);

        peer->next = TDeliveryOutcome::delivered();
        QList<qint32> expected{refused, waiting};
        if (cause == u"count"_s) {
            expected = {waiting, storeCount(cashCount(3))};
        } else if (cause == u"retry"_s) {
            QVERIFY(setup->outbox()->retry(deliveryOf(refused, u"central"_s).id));
        } else {
            const TCliRun retried =
                cli({u"deliveries"_s, u"--retry"_s, QString::number(deliveryOf(refused, u"central"_s).id)});
            QCOMPARE(retried.exitCode, 0);
        }
        for (const qint32 id : std::as_const(expected))
            QTRY_COMPARE_WITH_TIMEOUT(deliveryOf(id, u"central"_s).state, TDeliveryState::Delivered, 10000);
        QCOMPARE(deliveryOf(waiting, u"central"_s).attempts, 2);
        if (cause == u"count"_s)
            QCOMPARE(deliveryOf(refused, u"central"_s).state, TDeliveryState::Failed);
    }

    // kasjer-cli import stores a count while the cash desk's folder has been away and its write waits out a
    // long back-off: the folder is back, and the new count makes both go at once, in order.
    void importDuringABackOffGoesAtOnce()
    {
        const QString folder = QDir(dir->path()).filePath(u"kasa"_s);
        writeIni("[integration]\nsoftnetactive=1\nsoftnetpath=" + folder.toUtf8() + "/\n");
        start();
        setup->outbox()->setRetryDelays(10 * 60 * 1000, 10 * 60 * 1000);
        setup->outbox()->setProbeInterval(10 * 60 * 1000);
        const qint32 first = storeCount(cashCount(2));
        QTRY_COMPARE_WITH_TIMEOUT(deliveryOf(first, u"SoftNet"_s).attempts, 1, 5000);
        QVERIFY(QDir().mkpath(folder));

        const TCliRun imported =
            cli({u"import"_s, u"--device"_s, u"sarnix"_s, testsupport::dataPath(u"printouts/sarnix/full.txt"_s)});
        QVERIFY2(imported.exitCode == 0, qPrintable(imported.out.join(u'\n') + imported.err));
        const qint32 second = first + 1;
        QTRY_COMPARE_WITH_TIMEOUT(deliveryOf(second, u"SoftNet"_s).state, TDeliveryState::Delivered, 10000);
        QCOMPARE(deliveryOf(first, u"SoftNet"_s).state, TDeliveryState::Delivered);
        QCOMPARE(deliveryOf(first, u"SoftNet"_s).attempts, 2);
        QCOMPARE(deliveryOf(second, u"SoftNet"_s).attempts, 1);
    }

    // After a delivery goes through, the next failure waits the first interval again, not the doubled one
    // the failures before the success had reached. The journal says how long each wait is.
    void backOffStartsAgainAfterASuccess()
    {
        start();
        setup->outbox()->setRetryDelays(TOutbox::DefaultFirstRetryMs, TOutbox::DefaultLongestRetryMs);
        auto peer = std::make_shared<TRecordingPeer>();
        peer->next = TDeliveryOutcome::retry(u"centrala nie odpowiada"_s);
        setup->outbox()->addPeer(peer);
        const qint32 first = storeCount(cashCount(1));
        QTRY_COMPARE_WITH_TIMEOUT(deliveryOf(first, u"central"_s).attempts, 1, 5000);
        // The peer is tried again at once instead of after the delay; each failure in a row doubles it.
        setup->outbox()->wake();
        QCOMPARE(deliveryOf(first, u"central"_s).attempts, 2);
        QCOMPARE(retryWaitsOf(first), (QStringList{u"5"_s, u"10"_s}));

        peer->next = TDeliveryOutcome::delivered();
        setup->outbox()->wake();
        QCOMPARE(deliveryOf(first, u"central"_s).state, TDeliveryState::Delivered);

        peer->next = TDeliveryOutcome::retry(u"centrala nie odpowiada"_s);
        const qint32 second = storeCount(cashCount(2));
        QTRY_COMPARE_WITH_TIMEOUT(deliveryOf(second, u"central"_s).attempts, 1, 5000);
        QCOMPARE(retryWaitsOf(second), QStringList{u"5"_s});
    }

    void retryTouchesOnlyFailedDeliveries_data()
    {
        QTest::addColumn<bool>("deliveredFirst");
        QTest::newRow("delivered") << true;
        QTest::newRow("waiting for its next try") << false;
    }

    // "Ponów" and kasjer-cli --retry are for failed deliveries: one that arrived is not sent to the peer again,
    // and one waiting for its next try keeps its turn.
    void retryTouchesOnlyFailedDeliveries()
    {
        QFETCH(bool, deliveredFirst);
        start();
        setup->outbox()->setRetryDelays(10 * 60 * 1000, 10 * 60 * 1000);
        setup->outbox()->setProbeInterval(10 * 60 * 1000);
        auto peer = std::make_shared<TRecordingPeer>();
        if (!deliveredFirst)
            peer->next = TDeliveryOutcome::retry(u"centrala nie odpowiada"_s);
        setup->outbox()->addPeer(peer);
        const qint32 id = storeCount(cashCount(1));
        QTRY_COMPARE_WITH_TIMEOUT(deliveryOf(id, u"central"_s).attempts, 1, 5000);
        const TDelivery before = deliveryOf(id, u"central"_s);
        QCOMPARE(before.state, deliveredFirst ? TDeliveryState::Delivered : TDeliveryState::Pending);
        QCOMPARE(peer->seen.size(), 1);

        QVERIFY(!setup->outbox()->retry(before.id));
        // The peer answers at once, so a delivery sent again would already show.
        QCOMPARE(peer->seen.size(), 1);
        const TDelivery after = deliveryOf(id, u"central"_s);
        QCOMPARE(after.state, before.state);
        QCOMPARE(after.attempts, 1);
        QCOMPARE(after.updated, before.updated);
    }
};

QTEST_GUILESS_MAIN(TestOutbox)
#include "test_outbox.moc"
