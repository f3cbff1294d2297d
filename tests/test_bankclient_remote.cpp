// The bank client against an HTTPS server that is a process of its own (tests/httpsserver.sh, started by the
// CTest fixture): the same exchange on every system, including the Windows build under Wine, where the TLS
// backend is the system's own (schannel) and a server inside the test process cannot serve.
#include "base/datafolder.h"
#include "base/journal.h"
#include "integrations/bankclient.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

TCalculating payOut()
{
    TCalculating count;
    count.direction = 1;
    count.time = u"2024-03-04T22:05:09.417Z"_s;
    count.data.mode = u"Mix"_s;
    count.data.currency = u"PLN"_s;
    TCalculatingDenomItem item;
    item.denom = u"100"_s;
    item.fit = u"3"_s;
    item.unfit = u"0"_s;
    item.amount = u"300"_s;
    count.data.items.append(item);
    return count;
}

} // namespace

class TestBankClientRemote : public QObject
{
    Q_OBJECT

    QTemporaryDir dataDir;
    QDir serverDir;
    QList<QSslCertificate> testCa;

    quint16 port(const QString& certificate) const
    {
        QFile file(serverDir.filePath(certificate + u".port"_s));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return quint16(file.readAll().trimmed().toUInt());
    }

    QStringList requests(const QString& certificate) const
    {
        return serverDir.entryList({u"request-"_s + certificate + u"-*"_s}, QDir::Files, QDir::Name);
    }

private slots:
    void initTestCase()
    {
        const QString dir = qEnvironmentVariable("KASJER_HTTPS_SERVER_DIR");
        QVERIFY2(!dir.isEmpty(), "KASJER_HTTPS_SERVER_DIR is not set: run this suite through ctest, whose "
                                 "fixture starts the server");
        serverDir.setPath(dir);
        QVERIFY2(port(u"server"_s) != 0 && port(u"otherhost"_s) != 0, qPrintable(dir));
        QVERIFY(dataDir.isValid());
        TDataFolder::setOverride(dataDir.path());
        QVERIFY(TJournal::open(dataDir.path(), u"kasjer"_s, u"kasjer"_s, u"1"_s));
        testCa = QSslCertificate::fromData(testsupport::readFixture(u"tls/ca.pem"_s), QSsl::Pem);
        QCOMPARE(testCa.size(), 1);
    }

    void cleanupTestCase()
    {
        TJournal::close();
        TDataFolder::clearOverride();
    }

    void countArrivesOverTls12()
    {
        const QStringList before = requests(u"server"_s);
        TDefBankRestClient client(u"kasjer"_s, u"tajne-haslo"_s, u"https://127.0.0.1:%1"_s.arg(port(u"server"_s)));
        client.setExtraCaCertificates(testCa);

        QVERIFY(client.SendCalculation(u"KAS-01"_s, payOut()));

        QStringList added = requests(u"server"_s);
        for (const QString& name : before)
            added.removeAll(name);
        QCOMPARE(added.size(), 1);
        QFile file(serverDir.filePath(added.first()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray request = file.readAll();
        QVERIFY2(request.startsWith("POST /api/cash-box/money-counters/KAS-01/nominals HTTP/1.1\r\n"),
                 request.constData());
        QVERIFY2(request.contains("\r\nAuthorization: Basic a2FzamVyOnRham5lLWhhc2xv\r\n"), request.constData());
        const QByteArray body = request.mid(request.indexOf("\r\n\r\n") + 4);
        const QString difference = testsupport::jsonDifference(
            testsupport::parseJson(QString::fromUtf8(body)),
            testsupport::parseJson(uR"({"moneyCountedDateTime":"2024-03-04T22:05:09.417Z",
                "moneyCountedValue":{"currency":"PLN","amount":300},"operationType":"IN",
                "nominals":[{"symbol":"100","volume":3}]})"_s));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        // The server admits TLS 1.2 only; its log names what was negotiated.
        QFile log(serverDir.filePath(u"server.log"_s));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("SSL proto version used: TLSv1.2"));
    }

    void peerNotTrustedIsRefused_data()
    {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<bool>("trustTestCa");
        QTest::newRow("certificate for another host") << u"otherhost"_s << true;
        QTest::newRow("issuer not trusted") << u"server"_s << false;
    }

    void peerNotTrustedIsRefused()
    {
        QFETCH(QString, certificate);
        QFETCH(bool, trustTestCa);
        const QStringList before = requests(certificate);
        const qsizetype mark = testsupport::journalEntries().size();
        TDefBankRestClient client(u"kasjer"_s, u"tajne-haslo"_s, u"https://127.0.0.1:%1"_s.arg(port(certificate)));
        if (trustTestCa)
            client.setExtraCaCertificates(testCa);

        QVERIFY(!client.SendCalculation(u"7"_s, payOut()));

        QCOMPARE(requests(certificate), before);
        const QStringList entries = testsupport::journalEntries().mid(mark);
        QCOMPARE(entries.filter(u"[Error  ] TDefBankRestClient.SendCalculation - "_s).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestBankClientRemote)
#include "test_bankclient_remote.moc"
