// Creating the integrations from the settings, without a window.
#include "base/datafolder.h"
#include "base/journal.h"
#include "base/settingsfile.h"
#include "integrations/bankclient.h"
#include "integrations/cashdeskexport.h"
#include "integrations/sorterserver.h"
#include "reception/integrationsetup.h"
#include "reception/outbox.h"
#include "reception/reportpipeline.h"
#include "storage/dbconnection.h"
#include "storage/reportstore.h"

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include "reportfixture.h"
#include "testsupport.h"

using namespace Qt::StringLiterals;

class TestIntegrationSetup : public QObject, testsupport::TStoreFixture
{
    Q_OBJECT

    std::unique_ptr<TConfiguration> config;
    std::unique_ptr<TIntegrationSetup> setup;
    QString noeStatus;
    QString bankStatus;
    // A member like the others: the set-up tells its handlers once more as it goes, after the case has ended.
    QString centralStatus;

    QString journal() const { return testsupport::journalText(); }

    void configure(const QByteArray& ini, int userId = 7)
    {
        QFile f(TDataFolder::iniPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(ini);
        f.close();
        setup.reset();
        config = std::make_unique<TConfiguration>();
        setup = std::make_unique<TIntegrationSetup>(*config, *pipeline, *store, [userId] { return userId; });
        setup->setNoeStatusHandler([this](const QString& t) { noeStatus = t; });
        setup->setDefBankStatusHandler([this](const QString& t) { bankStatus = t; });
        setup->setCentralStatusHandler([this](const QString& t) { centralStatus = t; });
        noeStatus.clear();
        bankStatus.clear();
        centralStatus.clear();
    }

private slots:
    void init()
    {
        QVERIFY(openFolder(true));
        QVERIFY(openStore(QStringLiteral("integrations"), [] { return -1; }));
    }

    void cleanup()
    {
        setup.reset();
        config.reset();
        closeStore();
        closeFolder();
    }

    void defBankBaseAddress_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("why");
        QTest::newRow("scheme, host, port")
            << u"https://bank.local:8443"_s << u"https://bank.local:8443"_s << QString();
        QTest::newRow("five-digit port") << u"https://localhost:18443"_s << u"https://localhost:18443"_s << QString();
        QTest::newRow("highest port") << u"https://bank.local:65535"_s << u"https://bank.local:65535"_s << QString();
        QTest::newRow("hyphenated name") << u"https://def-bank.local:9443"_s << u"https://def-bank.local:9443"_s
                                         << QString();
        QTest::newRow("trailing slash") << u"https://bank.local/"_s << u"https://bank.local"_s << QString();
        QTest::newRow("IPv4, no port") << u"https://10.1.2.3"_s << u"https://10.1.2.3"_s << QString();
        QTest::newRow("bracketed IPv6 with port")
            << u"https://[fd00::1]:8443/"_s << u"https://[fd00::1]:8443"_s << QString();
        QTest::newRow("IPv6 loopback") << u"https://[::1]"_s << u"https://[::1]"_s << QString();
        QTest::newRow("plain http refused") << u"http://10.1.2.3"_s << QString() << u"clear text"_s;
        QTest::newRow("no scheme") << u"bank.local:8443"_s << QString() << u"https://"_s;
        QTest::newRow("path") << u"https://bank.local/api"_s << QString() << u"https://"_s;
        QTest::newRow("port 0") << u"https://bank.local:0"_s << QString() << u"between 1 and 65535"_s;
        QTest::newRow("port above 65535") << u"https://bank.local:65536"_s << QString() << u"between 1 and 65535"_s;
        QTest::newRow("trailing dot") << u"https://bank."_s << QString() << u"no host name"_s;
        QTest::newRow("name starting with a hyphen") << u"https://-bank.local"_s << QString() << u"no host name"_s;
        QTest::newRow("IPv4 part above 255") << u"https://10.1.2.300"_s << QString() << u"no host name"_s;
        QTest::newRow("IPv6 without brackets") << u"https://fd00::1"_s << QString() << u"https://"_s;
        QTest::newRow("not IPv6 in brackets") << u"https://[bank.local]"_s << QString() << u"not an IPv6"_s;
        QTest::newRow("user in the address") << u"https://kasa@bank.local"_s << QString() << u"no host name"_s;

        // The edges of an IPv4 address and of a name.
        QTest::newRow("IPv4, every number 255")
            << u"https://255.255.255.255"_s << u"https://255.255.255.255"_s << QString();
        QTest::newRow("IPv4 number 256") << u"https://10.1.2.256"_s << QString() << u"no host name"_s;
        QTest::newRow("IPv4 with three parts") << u"https://10.1.2"_s << QString() << u"no host name"_s;
        QTest::newRow("IPv4 with five parts") << u"https://10.1.2.3.4"_s << QString() << u"no host name"_s;
        const QString label63(63, u'k');
        const QString longest = label63 + u'.' + label63 + u'.' + label63 + u'.' + QString(61, u'b');
        QCOMPARE(longest.size(), 253);
        QTest::newRow("name of 253 characters") << u"https://"_s + longest << u"https://"_s + longest << QString();
        QTest::newRow("name of 254 characters") << u"https://"_s + longest + u'b' << QString() << u"no host name"_s;
        QTest::newRow("label of 63 characters")
            << u"https://"_s + label63 + u".local:8443"_s << u"https://"_s + label63 + u".local:8443"_s << QString();
        QTest::newRow("label of 64 characters")
            << u"https://"_s + label63 + u"k.local"_s << QString() << u"no host name"_s;
        QTest::newRow("underscore in a name") << u"https://def_bank.local"_s << QString() << u"no host name"_s;
    }

    void defBankBaseAddress()
    {
        QFETCH(QString, host);
        QFETCH(QString, base);
        QFETCH(QString, why);
        QString reason;
        QCOMPARE(TIntegrationSetup::DefBankBaseAddress(host, &reason), base);
        if (base.isEmpty())
            QVERIFY2(reason.contains(why), qPrintable(reason));
    }

    void plainHttpIsRefusedWithAReason()
    {
        configure("[defBankOptions]\nactive=1\nhost=http://bank.local:8080\nuser=kasa\npassword=Sekret#1\n");
        setup->createEnabled();
        QVERIFY(setup->defbankController() == nullptr);
        QCOMPARE(bankStatus, u"defBank: BŁĄD"_s);
        const QString line =
            u"[Error  ] TfrrMain.createDefbankIntegration - defBank host http://bank.local:8080 refused: plain http://"_s;
        QVERIFY2(journal().contains(line), qPrintable(journal()));
        QVERIFY(!journal().contains(u"Sekret"_s));

        // A password written into the address itself stays out of the journal as well.
        configure("[defBankOptions]\nactive=1\nhost=https://kasa:Tajne#2@bank.local\nuser=kasa\npassword=Sekret#1\n");
        setup->createEnabled();
        QVERIFY(setup->defbankController() == nullptr);
        QVERIFY(journal().contains(u"defBank host https://***@bank.local refused"_s));
        QVERIFY(!journal().contains(u"Tajne"_s));
    }

    void defBankStatusFollowsTheHostSetting()
    {
        configure("[defBankOptions]\nactive=1\nhost=https://bank.local:8443\nuser=kasa\npassword=Sekret#1\n"
                  "moneyCounterId=17\n");
        setup->createEnabled();
        QVERIFY(setup->defbankController() != nullptr);
        QCOMPARE(setup->defbankCounterId(), QStringLiteral("17"));
        QCOMPARE(bankStatus, QStringLiteral("defBank: WŁ"));

        configure("[defBankOptions]\nactive=1\nhost=bank.local\nuser=kasa\npassword=Sekret#1\n");
        setup->createEnabled();
        QVERIFY(setup->defbankController() == nullptr);
        QCOMPARE(bankStatus, QStringLiteral("defBank: BŁĄD"));
        QVERIFY(journal().contains(QStringLiteral("can't parse defBank configuration")));
        QVERIFY(!journal().contains(QStringLiteral("Sekret")));
    }

    void softNetCashierFallsBackToThePaddedUserId_data()
    {
        QTest::addColumn<QByteArray>("lastUserId");
        QTest::addColumn<int>("userId");
        QTest::addColumn<QString>("cashier");
        QTest::newRow("set") << QByteArray(" 0042 ") << 7 << QStringLiteral("0042");
        QTest::newRow("blanks") << QByteArray("   ") << 7 << QStringLiteral("007");
        QTest::newRow("missing") << QByteArray() << 7 << QStringLiteral("007");
        QTest::newRow("nobody signed in, set") << QByteArray("0042") << -1 << QStringLiteral("0042");
        QTest::newRow("nobody signed in, missing") << QByteArray() << -1 << QStringLiteral("000");
    }

    void softNetCashierFallsBackToThePaddedUserId()
    {
        QFETCH(QByteArray, lastUserId);
        QFETCH(int, userId);
        QFETCH(QString, cashier);
        QByteArray ini = "[integration]\nsoftnetactive=1\nsoftnetpath=" + dir->path().toUtf8() + "\n";
        if (!lastUserId.isNull())
            ini += "[sofnetOptions]\nlastUserId=" + lastUserId + "\n";
        configure(ini, userId);
        setup->createEnabled();
        QVERIFY(setup->softNetController() != nullptr);
        QCOMPARE(setup->softNetController()->GetCashierName(), cashier);
    }

    void sorterServerStartsAndRecreationClearsTheLastReport()
    {
        configure("[integration]\nnoeactive=1\nnoeport=0\n");
        store->setLastAddedReportId(12);
        setup->createEnabled();
        QVERIFY(setup->zerezServer() != nullptr);
        QCOMPARE(noeStatus, QStringLiteral("NOEServer: OK"));
        QCOMPARE(store->lastAddedReportId(), 0);
        store->setLastAddedReportId(13);
        setup->creareZerezServer(0);
        QCOMPARE(store->lastAddedReportId(), 0);
        QVERIFY(journal().contains(QStringLiteral("destroyed object due to create new")));
    }

    void sorterPortInUseLeavesNoServer()
    {
        QTcpServer occupant;
        QVERIFY(occupant.listen(QHostAddress::Any));
        configure("[integration]\nnoeactive=1\nnoeport=" + QByteArray::number(occupant.serverPort()) + "\n");
        setup->createEnabled();
        QVERIFY(setup->zerezServer() == nullptr);
        QCOMPARE(noeStatus, QStringLiteral("NOEServer: --"));
        QVERIFY(journal().contains(QStringLiteral("[Error  ] TfrrMain.creareZerezServer - ")));
    }

    void sorterListeningSettings_data()
    {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<bool>("started");
        QTest::addColumn<QString>("bind");
        QTest::addColumn<int>("maxClients");
        QTest::addColumn<QString>("error");

        QTest::newRow("defaults") << QByteArray() << true << QString() << 64 << QString();
        QTest::newRow("loopback, ten clients") << QByteArray("noebind=127.0.0.1\nnoemaxclients=10\n") << true
                                               << QStringLiteral("127.0.0.1") << 10 << QString();
        QTest::newRow("cap not a number") << QByteArray("noemaxclients=abc\n") << false << QString() << 0
                                          << QStringLiteral("invalid sorter settings: noemaxclients=abc is not a "
                                                            "whole number of at least 1");
        QTest::newRow("cap zero")
            << QByteArray("noemaxclients=0\n") << false << QString() << 0
            << QStringLiteral("invalid sorter settings: noemaxclients=0 is not a whole number of at least 1");
        QTest::newRow("port past 65535") << QByteArray("noeport=112756\n") << false << QString() << 0
                                         << QStringLiteral("invalid sorter settings: noeport=112756 is not a port "
                                                           "number from 0 to 65535");
        QTest::newRow("port negative")
            << QByteArray("noeport=-1\n") << false << QString() << 0
            << QStringLiteral("invalid sorter settings: noeport=-1 is not a port number from 0 to 65535");
        QTest::newRow("port not a number")
            << QByteArray("noeport=abc\n") << false << QString() << 0
            << QStringLiteral("invalid sorter settings: noeport=abc is not a port number from 0 to 65535");
        QTest::newRow("allow list") << QByteArray("noeallow=127.0.0.1, 10.1.0.0/16\n") << true << QString() << 64
                                    << QString();
        QTest::newRow("bind to a name") << QByteArray("noebind=localhost\n") << false << QString() << 0
                                        << QStringLiteral("invalid noebind address: localhost");
        QTest::newRow("bad allow entry") << QByteArray("noeallow=127.0.0.1,10.0.0.300\n") << false << QString() << 0
                                         << QStringLiteral("invalid noeallow entry: 10.0.0.300");
        QTest::newRow("bad prefix") << QByteArray("noeallow=10.0.0.0/33\n") << false << QString() << 0
                                    << QStringLiteral("invalid noeallow entry: 10.0.0.0/33");
    }

    // A listening setting that does not parse leaves no server rather than one open to everybody.
    void sorterListeningSettings()
    {
        QFETCH(QByteArray, keys);
        QFETCH(bool, started);
        QFETCH(QString, bind);
        QFETCH(int, maxClients);
        QFETCH(QString, error);

        configure("[integration]\nnoeactive=1\n" + (keys.contains("noeport=") ? QByteArray() : "noeport=0\n") + keys);
        setup->createEnabled();
        TNOESorter* server = setup->zerezServer();
        QCOMPARE(server != nullptr, started);
        if (started) {
            QCOMPARE(noeStatus, QStringLiteral("NOEServer: OK"));
            QCOMPARE(server->BindAddress(), bind);
            QCOMPARE(server->MaxClients(), maxClients);
        } else {
            QCOMPARE(noeStatus, QStringLiteral("NOEServer: --"));
            QVERIFY2(journal().contains(QStringLiteral("[Error  ] TfrrMain.creareZerezServer - ") + error),
                     qPrintable(journal()));
        }
    }

    // A peer switched on with settings that cannot work still gets its counts: they wait with the reason in
    // "Wysyłki" and go once the settings are put right, instead of never being recorded for it.
    void countsWaitForAPeerWhoseSettingsCannotWork_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("reason");
        QTest::newRow("bank host refused")
            << QByteArray("[defBankOptions]\nactive=1\nhost=http://bank.local\nuser=kasa\npassword=x\n"
                          "moneyCounterId=17\n")
            << u"defBank"_s << u"adres banku w ustawieniach jest odrzucony (plain http://"_s;
        QTest::newRow("central settings incomplete") << QByteArray("[central]\nactive=1\nstation=KASA-2\n")
                                                     << u"central"_s << u"ustawienia centrali nie działają ("_s;
    }

    void countsWaitForAPeerWhoseSettingsCannotWork()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, peer);
        QFETCH(QString, reason);
        configure(ini);
        setup->createEnabled();
        QVERIFY(setup->outbox()->hasPeer(peer));

        TCalculating count = reportfixture::cashCount(1, u"PLN"_s, {{u"100"_s, u"3"_s}});
        store->storeReport(&count, nullptr);
        QVERIFY(count.id > 0);
        QTRY_VERIFY(!setup->outbox()->store().list({}).isEmpty() &&
                    setup->outbox()->store().list({}).first().attempts > 0);
        const TDelivery delivery = setup->outbox()->store().list({}).first();
        QCOMPARE(delivery.idReport, count.id);
        QCOMPARE(delivery.peer, peer);
        QCOMPARE(delivery.state, TDeliveryState::Pending);
        QVERIFY2(delivery.lastError.startsWith(reason), qPrintable(delivery.lastError));
        QVERIFY(delivery.lastError.endsWith(u"popraw konfigurację"_s));
        if (peer == u"central"_s)
            QTRY_COMPARE(centralStatus, u"Centrala: BŁĄD, czeka 1"_s);
        else
            QCOMPARE(bankStatus, u"defBank: BŁĄD"_s);
    }

    void disabledIntegrationsAreNotCreated()
    {
        configure("[integration]\nnoeactive=0\nsoftnetactive=2\n[defBankOptions]\nactive=yes\n");
        setup->createEnabled();
        QVERIFY(setup->zerezServer() == nullptr);
        QVERIFY(setup->softNetController() == nullptr);
        QVERIFY(setup->defbankController() == nullptr);
        QVERIFY(noeStatus.isEmpty());
        QVERIFY(bankStatus.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestIntegrationSetup)
#include "test_integrationsetup.moc"
