// The bank client against an HTTPS server that is a process of its own (tests/httpsserver.sh, started by the
// CTest fixture): the same exchange on every system, including the Windows build under Wine, where the TLS
// backend is the system's own (schannel) and a server inside the test process cannot serve.
#include "base/datafolder.h"
#include "base/journal.h"
#include "integrations/bankclient.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
// After windows.h, which defines the types it uses.
#include <wincrypt.h>
#endif

using namespace Qt::StringLiterals;

namespace {

TCalculating payOut()
{
    TCalculating count;
    count.direction = 1;
    count.time = u"2024-03-04T22:05:09.417Z"_s;
    count.data.mode = u"Mix"_s;
    count.data.currency = u"PLN"_s;
    count.data.items.append(testsupport::denomLine(u"100"_s, u"3"_s, u"0"_s, u"300"_s));
    return count;
}

} // namespace

#ifdef Q_OS_WIN
// Wine's chain engine does not look at the CA certificates a client adds ("The issuer certificate could not be
// found"): under Wine, the suite's private prefix trusts the test CA through the user's root store for as long
// as this lives (and Wine's process keeps trusting it after). Never done on Windows itself.
class TWineTrust
{
public:
    explicit TWineTrust(const QSslCertificate& ca)
    {
        if (testsupport::wineUnixPath(QDir::tempPath()).isEmpty())
            return;
        const QByteArray der = ca.toDer();
        FAdded = ::CertAddEncodedCertificateToSystemStoreW(L"Root", reinterpret_cast<const BYTE*>(der.constData()),
                                                           DWORD(der.size()));
        FKey = u"Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\"_s +
               QString::fromLatin1(ca.digest(QCryptographicHash::Sha1).toHex().toUpper());
    }
    ~TWineTrust()
    {
        if (FAdded)
            ::RegDeleteKeyW(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(FKey.utf16()));
    }
    TWineTrust(const TWineTrust&) = delete;
    TWineTrust& operator=(const TWineTrust&) = delete;

private:
    bool FAdded = false;
    QString FKey;
};
#endif

class TestBankClientRemote : public QObject
{
    Q_OBJECT

    QTemporaryDir dataDir;
    QDir serverDir;
    QList<QSslCertificate> testCa;
#ifdef Q_OS_WIN
    std::unique_ptr<TWineTrust> wineTrust;
#endif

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
        QVERIFY(testsupport::openJournal(dataDir.path()));
        testCa = QSslCertificate::fromData(testsupport::readFixture(u"tls/ca.pem"_s), QSsl::Pem);
        QCOMPARE(testCa.size(), 1);
#ifdef Q_OS_WIN
        wineTrust = std::make_unique<TWineTrust>(testCa.first());
#endif
    }

    void cleanupTestCase()
    {
        testsupport::closeJournal();
    }

    void peerNotTrustedIsRefused_data()
    {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<bool>("trustTestCa");
        QTest::newRow("certificate for another host") << u"otherhost"_s << true;
        // Under Wine the test CA is trusted by the whole process (see TWineTrust).
#ifndef Q_OS_WIN
        QTest::newRow("issuer not trusted") << u"server"_s << false;
#endif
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

    void countArrivesOverTls12()
    {
        const QStringList before = requests(u"server"_s);
        TDefBankRestClient client(u"kasjer"_s, u"tajne-haslo"_s, u"https://127.0.0.1:%1"_s.arg(port(u"server"_s)));
        client.setExtraCaCertificates(testCa);

        QVERIFY2(client.SendCalculation(u"KAS-01"_s, payOut()), qPrintable(testsupport::journalText()));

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
        const QString difference =
            testsupport::jsonDifference(testsupport::parseJson(QString::fromUtf8(body)),
                                        testsupport::parseJson(uR"({"moneyCountedDateTime":"2024-03-04T22:05:09.417Z",
                "moneyCountedValue":{"currency":"PLN","amount":300},"operationType":"IN",
                "nominals":[{"symbol":"100","volume":3}]})"_s));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        // The server admits TLS 1.2 only; its log names what was negotiated.
        QFile log(serverDir.filePath(u"server.log"_s));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("SSL proto version used: TLSv1.2"));
    }
};

QTEST_GUILESS_MAIN(TestBankClientRemote)
#include "test_bankclient_remote.moc"
