// The central record against a real PostgreSQL server that the suite starts itself: desks write their counts
// through the writer, the server goes away and comes back, corrections follow, failures wait.
#include "base/datafolder.h"
#include "base/settingsfile.h"
#include "drawer/countalerts.h"
#include "drawer/declaredamount.h"
#include "integrations/centralconnection.h"
#include "integrations/centralrecord.h"
#include "integrations/centralschema.h"
#include "integrations/centralsearch.h"
#include "integrations/centralsender.h"
#include "model/serializer.h"
#include "pgcluster.h"
#include "reception/countrecorder.h"
#include "reception/integrationsetup.h"
#include "reception/outbox.h"
#include "reception/reportpipeline.h"
#include "reception/serialalerts.h"
#include "reportfixture.h"
#include "storage/dbconnection.h"
#include "storage/reportstore.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

using namespace Qt::StringLiterals;
using reportfixture::at;
using L = QList<std::pair<QString, QString>>;

namespace {

TCalculating countWithSerials(qint32 direction, const QString& currency, const QStringList& serials)
{
    TCalculating count = reportfixture::cashCount(direction, currency, L{{u"100"_s, QString::number(serials.size())}});
    for (const QString& serial : serials)
        count.serialNo.append({serial, u"100"_s, currency});
    return count;
}

// One desk: its own data.dbs with the fixture's users, a store for corrections, and the queue of deliveries
// the outbox would keep for the central peer: retried until delivered, in order.
class TDesk
{
public:
    TDesk(const QString& station, const TCentralSettings& settings)
        : FDb(u"desk-"_s + station), FRecord(settings, u"central-"_s + station),
          FStore(FDb.database(), [this] { return FUserId; })
    {
    }

    bool isOpen() const { return FDb.isOpen(); }
    qint32 store(const TCalculating& count, int day, int userId)
    {
        const qint32 id = FDb.store(count, at(day, 9, FSequence++ % 60), userId);
        FQueue.append(id);
        return id;
    }
    void correct(qint32 id, const std::function<void(TCalculating&)>& change, const QStringList& changes, int userId)
    {
        std::unique_ptr<TCalculating> stored = TSerializer::JSONToObject(FStore.getReportDetails(id));
        change(*stored);
        FUserId = userId;
        FStore.storeReport(stored.get(), &changes);
        FQueue.append(id);
    }
    // One attempt at the head of the queue; true when it was delivered.
    TDeliveryResult deliverNext()
    {
        const TDeliveryResult result = FRecord.deliver(FDb.query(), FQueue.first());
        if (result.outcome == TDeliveryResult::Delivered)
            FQueue.removeFirst();
        return result;
    }
    qsizetype waiting() const { return FQueue.size(); }
    // A drawer's close signed at this desk, written as the central peer writes it.
    TDeliveryResult deliverClose(qint32 closeId)
    {
        const std::optional<TCentralClose> close = ReadLocalClose(FDb.query(), closeId);
        return close ? FRecord.WriteClose(*close) : TDeliveryResult::failed(u"no such close"_s);
    }
    reportfixture::TReportDb& db() { return FDb; }
    TCentralRecord& record() { return FRecord; }
    QSqlQuery& query() { return FDb.query(); }

private:
    reportfixture::TReportDb FDb;
    TCentralRecord FRecord;
    TReportStore FStore;
    QList<qint32> FQueue;
    int FUserId = -1;
    int FSequence = 0;
};

// A desk assembled as the programs assemble it, on the data folder in force (the [central] settings of its
// kasjer.ini), with the texts its status pane and its problem lines would show.
struct TAssembledDesk
{
    explicit TAssembledDesk(const QString& connection)
        : db(connection), opened(db.startUp(TDataFolder::databasePath())), store(db.database(), [] { return -1; }),
          pipeline(db.database(), store), setup(configuration, pipeline, store, [] { return -1; })
    {
        setup.setCentralStatusHandler([this](const QString& text) { statuses.append(text); });
        setup.setCentralProblemHandler([this](const QString& reason) { problems.append(reason); });
    }

    // First, so that they outlive the set-up, which says its last status when it goes.
    QStringList statuses;
    QStringList problems;
    TDbConnection db;
    bool opened;
    TReportStore store;
    TReportPipeline pipeline;
    TConfiguration configuration;
    TIntegrationSetup setup;
};

using TCliRun = testsupport::TCliResult;
using testsupport::runCli;

} // namespace

class TestCentralRecord : public QObject
{
    Q_OBJECT

    testsupport::TPgCluster FCluster;
    int FDatabases = 0;
    QString FDatabase;

    // A fresh database with the current schema for each test.
    QString freshDatabase(bool withSchema = true)
    {
        const QString name = u"central_%1"_s.arg(++FDatabases);
        const QString problem = FCluster.createDatabase(name);
        if (!problem.isEmpty())
            qFatal("%s", qPrintable(problem));
        if (withSchema) {
            QSqlDatabase db = openCentralDatabase(FCluster.settings(name, u"admin"_s), u"schema"_s);
            TCentralSchema::Upgrade(db);
            db = QSqlDatabase();
            closeCentralDatabase(u"schema"_s);
        }
        FDatabase = name;
        return name;
    }

    // Runs one statement on the central database as the administrator and returns the rows as texts.
    QList<QStringList> central(const QString& sql) { return rowsOf(FCluster.settings(FDatabase, u"admin"_s), sql); }

    // The same on any database of any server, with the given settings.
    static QList<QStringList> rowsOf(const TCentralSettings& settings, const QString& sql)
    {
        QList<QStringList> rows;
        {
            QSqlDatabase db = openCentralDatabase(settings, u"check"_s);
            QSqlQuery query(db);
            if (!query.exec(sql))
                qFatal("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
            while (query.next()) {
                QStringList row;
                for (int i = 0; i < query.record().count(); ++i)
                    row.append(query.value(i).toString());
                rows.append(row);
            }
        }
        closeCentralDatabase(u"check"_s);
        return rows;
    }

    QString one(const QString& sql)
    {
        const QList<QStringList> rows = central(sql);
        return rows.isEmpty() ? QString() : rows.first().first();
    }

    // Delivers until every desk's queue is empty; gives up after a number of rounds.
    static void drain(QList<TDesk*> desks, int rounds = 100)
    {
        for (int round = 0; round < rounds; ++round) {
            bool left = false;
            for (TDesk* desk : desks) {
                if (desk->waiting() == 0)
                    continue;
                desk->deliverNext();
                left = left || desk->waiting() > 0;
            }
            if (!left)
                return;
        }
    }

    // A data folder's kasjer.ini with [central] on for the given settings, and whatever else is given.
    static bool writeCentralIni(const TCentralSettings& settings, const QString& extra = QString())
    {
        QFile ini(TDataFolder::iniPath());
        if (!ini.open(QIODevice::WriteOnly))
            return false;
        const QString text = u"[central]\nactive=1\nhost=%1\nport=%2\ndatabase=%3\nuser=%4\npassword=%5\n"
                             u"sslmode=disable\nstation=%6\n"_s.arg(settings.host)
                                 .arg(settings.port)
                                 .arg(settings.database, settings.user, settings.password, settings.station) +
                             extra;
        return ini.write(text.toUtf8()) > 0;
    }

private slots:
    void initTestCase()
    {
        const QString problem = FCluster.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void settingsFromFile_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<bool>("active");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("sslmode");
        QTest::addColumn<QString>("station");
        QTest::addColumn<QString>("problem");

        const QByteArray base = "[central]\nhost=db.branch\ndatabase=kasjer\nuser=desk\npassword=p@ss; w\n";
        QTest::newRow("defaults") << base << false << 5432 << u"prefer"_s << defaultStationName() << QString();
        QTest::newRow("everything set") << base + "active=1\nport=6543\nsslmode=verify-full\nstation=KASA-2\n"
                                        << true << 6543 << u"verify-full"_s << u"KASA-2"_s << QString();
        QTest::newRow("flag other than 1 is off") << base + "active=yes\n"
                                                  << false << 5432 << u"prefer"_s << defaultStationName() << QString();
        QTest::newRow("port out of range") << base + "port=70000\n"
                                           << false << 0 << u"prefer"_s << defaultStationName() << u"port"_s;
        QTest::newRow("unknown sslmode") << base + "sslmode=prefer host=evil\n"
                                         << false << 5432 << u"prefer host=evil"_s << defaultStationName()
                                         << u"sslmode"_s;
        QTest::newRow("no host") << QByteArray("[central]\ndatabase=kasjer\nuser=desk\n") << false << 5432
                                 << u"prefer"_s << defaultStationName() << u"host"_s;
    }

    void settingsFromFile()
    {
        QFETCH(QByteArray, ini);
        QTemporaryDir dir;
        QFile file(dir.filePath(u"kasjer.ini"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ini);
        file.close();
        const TCentralSettings settings = TCentralSettings::FromConfiguration(TConfiguration(file.fileName()));
        QTEST(settings.active, "active");
        QTEST(int(settings.port), "port");
        QTEST(settings.sslmode, "sslmode");
        QTEST(settings.station, "station");
        QFETCH(QString, problem);
        if (problem.isEmpty()) {
            QCOMPARE(settings.Problem(), QString());
            QCOMPARE(settings.password, u"p@ss; w"_s);
            QVERIFY(!settings.Describe().contains(u"p@ss"_s));
        } else {
            QVERIFY2(settings.Problem().contains(problem), qPrintable(settings.Problem()));
        }
    }

    void statusText_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<qint64>("waiting");
        QTest::addColumn<QString>("text");
        QTest::newRow("ok") << int(TCentralState::Ok) << qint64(0) << u"Centrala: OK"_s;
        QTest::newRow("waiting") << int(TCentralState::Waiting) << qint64(3) << u"Centrala: czeka 3"_s;
        QTest::newRow("waiting, none left") << int(TCentralState::Waiting) << qint64(0) << u"Centrala: OK"_s;
        QTest::newRow("error with waiting") << int(TCentralState::Error) << qint64(7) << u"Centrala: BŁĄD, czeka 7"_s;
        QTest::newRow("error, none waiting") << int(TCentralState::Error) << qint64(0) << u"Centrala: BŁĄD"_s;
    }

    void statusText()
    {
        QFETCH(int, state);
        QFETCH(qint64, waiting);
        QTEST(centralStatusText(TCentralState(state), waiting), "text");
    }

    void schemaIsVersionedAndDesksGetNoDdl()
    {
        const QString name = freshDatabase(false);
        QSqlDatabase db = openCentralDatabase(FCluster.settings(name, u"admin"_s), u"init"_s);
        QCOMPARE(TCentralSchema::Version(db), 0);
        QCOMPARE(TCentralSchema::Upgrade(db), 0);
        QCOMPARE(TCentralSchema::Version(db), TCentralSchema::CurrentVersion);
        // A second run finds the schema in place and changes nothing.
        QCOMPARE(TCentralSchema::Upgrade(db), TCentralSchema::CurrentVersion);
        QCOMPARE(one(u"SELECT count(*) FROM central_version"_s), u"1"_s);
        QVERIFY_THROWS_EXCEPTION(ECentralError, TCentralSchema::GrantDesk(db, u"desk\"; DROP TABLE x; --"_s));

        // The branch's least-privileged desk role, with exactly the rights the README lists.
        QCOMPARE(FCluster.adminExec({u"CREATE ROLE kasjer_desk LOGIN PASSWORD 'desk-secret'"_s}), QString());
        QCOMPARE(FCluster.adminExec({u"REVOKE CREATE ON SCHEMA public FROM PUBLIC"_s}, name), QString());
        TCentralSchema::GrantDesk(db, u"kasjer_desk"_s, {u"KASA-1"_s});
        db = QSqlDatabase();
        closeCentralDatabase(u"init"_s);

        TDesk desk(u"KASA-1"_s, FCluster.settings(name, u"KASA-1"_s, u"kasjer_desk"_s, u"desk-secret"_s));
        QVERIFY(desk.isOpen());
        const qint32 id = desk.store(countWithSerials(0, u"PLN"_s, {u"AA1"_s, u"AA2"_s}), 4, 5);
        QCOMPARE(desk.deliverNext().outcome, TDeliveryResult::Delivered);
        desk.correct(
            id, [](TCalculating& c) { c.note = u"poprawka"_s; }, {u"Uwagi: poprawka"_s}, 6);
        QCOMPARE(desk.deliverNext().outcome, TDeliveryResult::Delivered);
        QCOMPARE(one(u"SELECT note FROM central_reports"_s), u"poprawka"_s);

        QSqlDatabase asDesk =
            openCentralDatabase(FCluster.settings(name, u"x"_s, u"kasjer_desk"_s, u"desk-secret"_s), u"ddl"_s);
        QSqlQuery ddl(asDesk);
        QVERIFY(!ddl.exec(u"CREATE TABLE intruder (id integer)"_s));
        QVERIFY(!ddl.exec(u"DROP TABLE central_serials"_s));
        QVERIFY(!ddl.exec(u"ALTER TABLE central_reports ADD COLUMN x integer"_s));
        ddl = QSqlQuery();
        asDesk = QSqlDatabase();
        closeCentralDatabase(u"ddl"_s);
    }

    void threeStationsReplicateOnceEach()
    {
        const QString name = freshDatabase();
        TDesk a(u"KASA-1"_s, FCluster.settings(name, u"KASA-1"_s));
        TDesk b(u"KASA-2"_s, FCluster.settings(name, u"KASA-2"_s));
        TDesk c(u"KASA-3"_s, FCluster.settings(name, u"KASA-3"_s));
        // Every desk numbers its counts from 1: the station tells them apart.
        for (int i = 0; i < 4; ++i) {
            a.store(countWithSerials(0, u"PLN"_s, {u"A%1X"_s.arg(i), u"A%1Y"_s.arg(i)}), 4, 5);
            b.store(countWithSerials(1, u"EUR"_s, {u"B%1"_s.arg(i)}), 4, 6);
            c.store(reportfixture::voucherCount(0, u"3"_s, u"150.50"_s), 4, -1);
        }
        drain({&a, &b, &c});
        QCOMPARE(a.waiting() + b.waiting() + c.waiting(), 0);
        QCOMPARE(
            central(u"SELECT station, count(*), min(id), max(id) FROM central_reports GROUP BY station ORDER BY 1"_s),
            (QList<QStringList>{{u"KASA-1"_s, u"4"_s, u"1"_s, u"4"_s},
                                {u"KASA-2"_s, u"4"_s, u"1"_s, u"4"_s},
                                {u"KASA-3"_s, u"4"_s, u"1"_s, u"4"_s}}));
        // Amounts are exact: 100 x 2 and 100 x 1 per count, vouchers worth 150.50.
        QCOMPARE(
            central(u"SELECT station, CAST(sum(amount) AS text) FROM central_reports GROUP BY station ORDER BY 1"_s),
            (QList<QStringList>{
                {u"KASA-1"_s, u"800.0000"_s}, {u"KASA-2"_s, u"400.0000"_s}, {u"KASA-3"_s, u"602.0000"_s}}));
        QCOMPARE(one(u"SELECT count(*) FROM central_serials"_s), u"12"_s);
        // The users on the counts came along, without their password hashes; a count without a user has none.
        QCOMPARE(central(u"SELECT station, id, name, surname FROM central_users ORDER BY 1, 2"_s),
                 (QList<QStringList>{{u"KASA-1"_s, u"5"_s, u"Jan"_s, u"Kowalski"_s},
                                     {u"KASA-2"_s, u"6"_s, u"Anna"_s, u"Nowak"_s}}));
        QCOMPARE(one(u"SELECT count(*) FROM information_schema.columns WHERE table_name = 'central_users' AND "
                     u"column_name = 'password'"_s),
                 u"0"_s);
        QCOMPARE(one(u"SELECT count(*) FROM central_reports WHERE station = 'KASA-3' AND id_user IS NOT NULL"_s),
                 u"0"_s);

        // A replay of every delivery (a lost acknowledgement, an outbox replayed after a crash) doubles nothing.
        for (qint32 id = 1; id <= 4; ++id) {
            QCOMPARE(a.record().deliver(a.query(), id).outcome, TDeliveryResult::Delivered);
            QCOMPARE(b.record().deliver(b.query(), id).outcome, TDeliveryResult::Delivered);
        }
        QCOMPARE(one(u"SELECT count(*) FROM central_reports"_s), u"12"_s);
        QCOMPARE(one(u"SELECT count(*) FROM central_serials"_s), u"12"_s);
        QCOMPARE(one(u"SELECT count(*) FROM central_report_sums"_s), u"12"_s);
    }

    void serverStoppedMidStreamLosesAndDoublesNothing()
    {
        const QString name = freshDatabase();
        TDesk desk(u"KASA-1"_s, FCluster.settings(name, u"KASA-1"_s));
        for (int i = 0; i < 30; ++i)
            desk.store(countWithSerials(0, u"PLN"_s, {u"S%1"_s.arg(i, 3, 10, QChar(u'0'))}), 5, 5);
        for (int i = 0; i < 10; ++i)
            QCOMPARE(desk.deliverNext().outcome, TDeliveryResult::Delivered);

        QCOMPARE(FCluster.stopServer(), QString());
        // The desk keeps counting while the server is away; its deliveries wait with the reason.
        desk.store(countWithSerials(1, u"PLN"_s, {u"S100"_s}), 5, 5);
        for (int i = 0; i < 3; ++i) {
            const TDeliveryResult result = desk.deliverNext();
            QCOMPARE(result.outcome, TDeliveryResult::Retry);
            QVERIFY(!result.reason.isEmpty());
        }
        QCOMPARE(desk.record().State(), TCentralState::Error);
        QCOMPARE(centralStatusText(desk.record().State(), desk.waiting()), u"Centrala: BŁĄD, czeka 21"_s);
        QCOMPARE(desk.waiting(), 21);

        QCOMPARE(FCluster.startServer(), QString());
        drain({&desk});
        QCOMPARE(desk.waiting(), 0);
        QCOMPARE(desk.record().State(), TCentralState::Ok);
        QCOMPARE(central(u"SELECT count(*), count(DISTINCT id), min(id), max(id) FROM central_reports"_s),
                 (QList<QStringList>{{u"31"_s, u"31"_s, u"1"_s, u"31"_s}}));
        QCOMPARE(one(u"SELECT count(*) FROM central_serials"_s), u"31"_s);
        QCOMPARE(one(u"SELECT count(DISTINCT serial_no) FROM central_serials"_s), u"31"_s);
    }

    void correctionReplacesTheCentralCopy()
    {
        const QString name = freshDatabase();
        TDesk desk(u"KASA-1"_s, FCluster.settings(name, u"KASA-1"_s));
        const qint32 id =
            desk.store(reportfixture::cashCount(0, u"PLN"_s, L{{u"50"_s, u"12"_s}, {u"100"_s, u"3"_s}}), 4, 5);
        QCOMPARE(desk.deliverNext().outcome, TDeliveryResult::Delivered);
        QCOMPARE(one(u"SELECT CAST(amount AS text) FROM central_reports"_s), u"900.0000"_s);

        desk.correct(
            id,
            [](TCalculating& c) {
                c.data.items[0].fit = u"10"_s;
                c.direction = 1;
                c.note = u"dwa banknoty mniej"_s;
            },
            {u"50: 12 -> 10"_s, u"Operacja: wpłata -> wypłata"_s}, 6);
        QCOMPARE(desk.deliverNext().outcome, TDeliveryResult::Delivered);
        QCOMPARE(central(u"SELECT CAST(amount AS text), direction, note FROM central_reports"_s),
                 (QList<QStringList>{{u"800.0000"_s, u"1"_s, u"dwa banknoty mniej"_s}}));
        QCOMPARE(central(u"SELECT CAST(amount AS text), direction, n10, n50, n100 FROM central_report_sums"_s),
                 (QList<QStringList>{{u"800.0000"_s, u"1"_s, u"0"_s, u"10"_s, u"3"_s}}));
        const QList<QStringList> history = {{u"6"_s, u"0"_s, u"50: 12 -> 10"_s},
                                            {u"6"_s, u"1"_s, u"Operacja: wpłata -> wypłata"_s}};
        const QString historySql = u"SELECT c.id_user, i.position, i.chage FROM central_report_changes c "
                                   u"JOIN central_report_change_items i ON i.station = c.station AND "
                                   u"i.id_report_change = c.id ORDER BY i.position"_s;
        QCOMPARE(central(historySql), history);
        // The second user (who corrected it) is known centrally too.
        QCOMPARE(one(u"SELECT count(*) FROM central_users"_s), u"2"_s);

        // A replay of the correction adds no second copy of its history.
        QCOMPARE(desk.record().deliver(desk.query(), id).outcome, TDeliveryResult::Delivered);
        QCOMPARE(central(historySql), history);
        QCOMPARE(one(u"SELECT count(*) FROM central_reports"_s), u"1"_s);

        // A change set held centrally with other content under the same number (the desk's file put back from a
        // backup and edited since) is not skipped: the desk's replaces it.
        QCOMPARE(FCluster.adminExec({u"UPDATE central_report_change_items SET chage = 'inna' WHERE position = 1"_s,
                                     u"INSERT INTO central_report_change_items (station, id_report_change, position, "
                                     u"chage) SELECT station, id_report_change, 2, 'nadmiarowa' FROM "
                                     u"central_report_change_items WHERE position = 0"_s},
                                    FDatabase),
                 QString());
        QCOMPARE(desk.record().deliver(desk.query(), id).outcome, TDeliveryResult::Delivered);
        QCOMPARE(central(historySql), history);
        QCOMPARE(FCluster.adminExec({u"UPDATE central_report_changes SET id_user = 99"_s}, FDatabase), QString());
        QCOMPARE(desk.record().deliver(desk.query(), id).outcome, TDeliveryResult::Delivered);
        QCOMPARE(central(historySql), history);
    }

    // The alerts and the declared amount kept with a count reach the central record with it and follow it there:
    // a correction that resolves an alert or changes the slip replaces the central copy; a sealed deposit is
    // found by its seal number centrally, exactly or by its beginning.
    void alertsAndDeclaredAmountsFollowTheCount()
    {
        const QString name = freshDatabase();
        TDesk desk(u"KASA-1"_s, FCluster.settings(name, u"KASA-1"_s));
        const qint32 id =
            desk.store(reportfixture::cashCount(0, u"PLN"_s, L{{u"50"_s, u"12"_s}, {u"100"_s, u"3"_s}}), 4, 5);
        TCountRecorder::ensureTables(desk.query());
        TCountAlert totals;
        totals.kind = TCountAlert::Totals;
        totals.text = u"Suma z wydruku: 16 szt., pozycje: 15 szt."_s;
        totals.raisedAt = at(4, 9, 0);
        totals.confirmedBy = u"Anna Nowak"_s;
        TCountAlert declaredAlert = totals;
        declaredAlert.kind = TCountAlert::Declared;
        declaredAlert.text = u"Kwota deklarowana 1 000,00 PLN, przeliczono 900,00 PLN: niedobór 100,00 PLN"_s;
        QList<TCountAlert> alerts{totals, declaredAlert};
        TCountAlerts::add(desk.query(), id, alerts);
        TDeclaredAmount slip;
        slip.reportId = id;
        slip.declared = 1000 * TCalculatingData::AmountScale;
        slip.sealNo = u"PL 0042 77"_s;
        TDeclaredAmounts::save(desk.query(), slip, u"PLN"_s);
        QCOMPARE(desk.deliverNext().outcome, TDeliveryResult::Delivered);

        const QString alertsSql = u"SELECT id_report, position, kind, confirmed_by, COALESCE(resolved_by, 0) FROM "
                                  u"central_count_alerts ORDER BY position"_s;
        QCOMPARE(central(alertsSql),
                 (QList<QStringList>{{QString::number(id), u"0"_s, u"totals"_s, u"Anna Nowak"_s, u"0"_s},
                                     {QString::number(id), u"1"_s, u"declared"_s, u"Anna Nowak"_s, u"0"_s}}));
        QCOMPARE(central(u"SELECT CAST(declared AS text), seal_no, seal_key FROM central_declared_amounts"_s),
                 (QList<QStringList>{{u"1000.0000"_s, u"PL 0042 77"_s, u"PL004277"_s}}));

        // A correction mends the rows and the slip: the central copy follows.
        desk.correct(
            id, [](TCalculating& c) { c.data.items[0].fit = u"14"_s; }, {u"50: 12 -> 14"_s}, 6);
        QVERIFY(desk.query().exec(u"SELECT max(id) FROM report_changes"_s) && desk.query().next());
        const qint64 changeSet = desk.query().value(0).toLongLong();
        desk.query().finish();
        QCOMPARE(TCountAlerts::resolve(desk.query(), id, TCountAlert::Totals, changeSet), 1);
        TCountAlerts::replaceOpen(desk.query(), id, TCountAlert::Declared, QString(), QString());
        QCOMPARE(desk.deliverNext().outcome, TDeliveryResult::Delivered);
        QCOMPARE(one(u"SELECT count(*) FROM central_count_alerts"_s), u"1"_s);
        QCOMPARE(one(u"SELECT resolved_by FROM central_count_alerts WHERE kind = 'totals'"_s),
                 QString::number(changeSet));

        // Found by its seal, as the serial numbers are; another station's deposit too.
        TDesk other(u"KASA-2"_s, FCluster.settings(name, u"KASA-2"_s));
        const qint32 otherId = other.store(reportfixture::cashCount(0, u"PLN"_s, L{{u"100"_s, u"1"_s}}), 5, 5);
        TCountRecorder::ensureTables(other.query());
        TDeclaredAmount otherSlip;
        otherSlip.reportId = otherId;
        otherSlip.sealNo = u"PL0042-80"_s;
        TDeclaredAmounts::save(other.query(), otherSlip, u"PLN"_s);
        QCOMPARE(other.deliverNext().outcome, TDeliveryResult::Delivered);
        {
            QSqlDatabase db = openCentralDatabase(FCluster.settings(name, u"admin"_s), u"seals"_s);
            QSqlQuery query(db);
            const QList<TCentralSealHit> exact = searchCentralSeals(query, u"pl004277"_s);
            QCOMPARE(exact.size(), 1);
            QCOMPARE(exact.first().station, u"KASA-1"_s);
            QCOMPARE(exact.first().declared, u"1000.0000"_s);
            QCOMPARE(searchCentralSeals(query, u"PL0042*"_s).size(), 2);
            QCOMPARE(searchCentralSeals(query, u"PL0042"_s).size(), 0);
            QVERIFY_THROWS_EXCEPTION(ECentralError, searchCentralSeals(query, u"*"_s));
        }
        closeCentralDatabase(u"seals"_s);
    }

    void failuresWaitAndSayWhy_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("wrong password") << u"password"_s << u"password"_s;
        QTest::newRow("unreachable host") << u"port"_s << u"cannot connect"_s;
        QTest::newRow("no schema yet") << u"schema"_s << u"central init"_s;
        QTest::newRow("no rights") << u"rights"_s << u"permission denied"_s;
    }

    void failuresWaitAndSayWhy()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const QString name = freshDatabase(kind != u"schema"_s);
        TCentralSettings settings = FCluster.settings(name, u"KASA-9"_s);
        if (kind == u"password"_s)
            settings.password = u"wrong"_s;
        if (kind == u"port"_s) {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
            settings.port = closed.serverPort();
        }
        if (kind == u"rights"_s) {
            QCOMPARE(FCluster.adminExec({u"CREATE ROLE nobody_desk_%1 LOGIN PASSWORD 'x'"_s.arg(FDatabases)}),
                     QString());
            settings.user = u"nobody_desk_%1"_s.arg(FDatabases);
            settings.password = u"x"_s;
        }
        TDesk desk(u"KASA-9"_s, settings);
        desk.store(countWithSerials(0, u"PLN"_s, {u"Z1"_s}), 4, 5);
        desk.store(countWithSerials(0, u"PLN"_s, {u"Z2"_s}), 4, 5);
        for (int attempt = 0; attempt < 2; ++attempt) {
            const TDeliveryResult result = desk.deliverNext();
            QCOMPARE(result.outcome, TDeliveryResult::Retry);
            QVERIFY2(result.reason.contains(reason, Qt::CaseInsensitive), qPrintable(result.reason));
            QVERIFY2(!result.reason.contains(u"admin-secret"_s), qPrintable(result.reason));
        }
        QCOMPARE(desk.record().State(), TCentralState::Error);
        QCOMPARE(desk.waiting(), 2);
        // The counts are still at the desk, untouched.
        QCOMPARE(ReadLocalCount(desk.query(), 1)->serials.first().serialNo, u"Z1"_s);
    }

    void unreadableCountFailsForGood()
    {
        const QString name = freshDatabase();
        reportfixture::TReportDb db(u"desk-broken"_s);
        const qint32 broken = db.storeRawJson(u"{\"id\": \"x\"}"_s, at(4, 9, 0), 5, 0);
        TCentralRecord record(FCluster.settings(name, u"KASA-1"_s), u"central-broken"_s);
        const TDeliveryResult result = record.deliver(db.query(), broken);
        QCOMPARE(result.outcome, TDeliveryResult::Failed);
        QVERIFY(result.reason.contains(QString::number(broken)));
        QCOMPARE(record.deliver(db.query(), 999).outcome, TDeliveryResult::Failed);
        QCOMPARE(one(u"SELECT count(*) FROM central_reports"_s), u"0"_s);
    }

    void serialSearchAcrossStations()
    {
        const QString name = freshDatabase();
        TDesk a(u"KASA-1"_s, FCluster.settings(name, u"KASA-1"_s));
        TDesk b(u"KASA-2"_s, FCluster.settings(name, u"KASA-2"_s));
        // Numbers are kept trimmed and in capitals, so that a machine printing them otherwise still matches.
        a.store(countWithSerials(0, u"PLN"_s, {u"AB1234"_s, u" ab1299 "_s, u"A_1"_s}), 4, 5);
        b.store(countWithSerials(1, u"PLN"_s, {u"AB1234"_s, u"AC0001"_s}), 5, 6);
        drain({&a, &b});

        QSqlDatabase db = openCentralDatabase(FCluster.settings(name, u"admin"_s), u"search"_s);
        {
            QSqlQuery query(db);
            const QList<TCentralSerialHit> exact = searchCentralSerials(query, u"AB1234"_s);
            QCOMPARE(exact.size(), 2);
            QCOMPARE(exact[0].station, u"KASA-1"_s);
            QCOMPARE(exact[0].operatorName, u"Jan Kowalski"_s);
            QCOMPARE(exact[1].station, u"KASA-2"_s);
            QCOMPARE(exact[1].direction, 1);
            QCOMPARE(searchCentralSerials(query, u"AB12*"_s).size(), 3);
            QCOMPARE(searchCentralSerials(query, u" ab1299"_s).size(), 1);
            QCOMPARE(searchCentralSerials(query, u"A*"_s).size(), 5);
            // "_" and "%" are letters of a serial number, not wildcards.
            QCOMPARE(searchCentralSerials(query, u"A_*"_s).size(), 1);
            QCOMPARE(searchCentralSerials(query, u"A%*"_s).size(), 0);
            QCOMPARE(searchCentralSerials(query, u"AB123"_s).size(), 0);
            QVERIFY_THROWS_EXCEPTION(ECentralError, searchCentralSerials(query, u"A*B*"_s));

            // Seen elsewhere: KASA-2 asks about its numbers and hears only of KASA-1's.
            const QList<TCentralSerialHit> seen =
                FindSeenElsewhere(query, u"KASA-2"_s, {u"AB1234"_s, u"AC0001"_s, u"NEW"_s});
            QCOMPARE(seen.size(), 1);
            QCOMPARE(seen[0].station, u"KASA-1"_s);
            QCOMPARE(seen[0].idReport, 1);
        }
        db = QSqlDatabase();
        closeCentralDatabase(u"search"_s);

        TCentralSeenLookup lookup(FCluster.settings(name, u"KASA-2"_s));
        // The first question opens the connection: it is given time here; the desk's budget applies after.
        std::optional<QList<TCentralSerialHit>> hits = lookup.Lookup({u"AB1299"_s}, std::chrono::seconds(10));
        QVERIFY(hits.has_value());
        QCOMPARE(hits->size(), 1);
        QCOMPARE(hits->first().serialNo, u"AB1299"_s);
        hits = lookup.Lookup({u"NOWHERE"_s});
        QVERIFY(hits.has_value());
        QVERIFY(hits->isEmpty());
    }

    void seenLookupNeverHoldsTheCount()
    {
        // A server that takes the connection and never answers.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        QList<QTcpSocket*> held;
        connect(&silent, &QTcpServer::newConnection, this, [&] { held.append(silent.nextPendingConnection()); });
        TCentralSettings settings = FCluster.settings(u"none"_s, u"KASA-1"_s);
        settings.port = silent.serverPort();
        TCentralSeenLookup lookup(settings);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!lookup.Lookup({u"AB1234"_s}, std::chrono::milliseconds(200)).has_value());
        // The question still running makes the next one go unanswered at once instead of queueing.
        QVERIFY(!lookup.Lookup({u"AB1234"_s}, std::chrono::milliseconds(200)).has_value());
        // Well under the two-second connection timeout the worker is stuck in.
        QVERIFY2(timer.elapsed() < 1500, qPrintable(QString::number(timer.elapsed())));
        QTRY_VERIFY(!held.isEmpty());
    }

    void senderAnswersLaterOnTheCallingThread()
    {
        const QString name = freshDatabase();
        reportfixture::TReportDb db(u"desk-sender"_s);
        const qint32 first = db.store(countWithSerials(0, u"PLN"_s, {u"SN1"_s}), at(4, 9, 0), 5);
        const qint32 second = db.store(countWithSerials(0, u"PLN"_s, {u"SN2"_s}), at(4, 9, 5), 5);
        TCentralSender sender(FCluster.settings(name, u"KASA-1"_s));
        QSignalSpy states(&sender, &TCentralSender::stateChanged);
        QList<TDeliveryResult> results;
        auto deliver = [&](qint64 id) {
            sender.deliver(db.query(), id, [&](const TDeliveryResult& result) {
                QCOMPARE(QThread::currentThread(), thread());
                results.append(result);
            });
        };

        deliver(first);
        // Never answered within the call: the caller goes on at once.
        QVERIFY(results.isEmpty());
        QTRY_COMPARE(results.size(), 1);
        QCOMPARE(results[0].outcome, TDeliveryResult::Delivered);
        deliver(999);
        QTRY_COMPARE(results.size(), 2);
        QCOMPARE(results[1].outcome, TDeliveryResult::Failed);

        QCOMPARE(FCluster.stopServer(), QString());
        deliver(second);
        QTRY_COMPARE(results.size(), 3);
        QCOMPARE(results[2].outcome, TDeliveryResult::Retry);
        QCOMPARE(sender.State(), TCentralState::Error);
        QCOMPARE(states.size(), 1);
        QCOMPARE(states[0][0].value<TCentralState>(), TCentralState::Error);
        QVERIFY(!states[0][1].toString().isEmpty());

        QCOMPARE(FCluster.startServer(), QString());
        deliver(second);
        QTRY_COMPARE(results.size(), 4);
        QCOMPARE(results[3].outcome, TDeliveryResult::Delivered);
        QCOMPARE(sender.State(), TCentralState::Ok);
        QCOMPARE(states.size(), 2);
        QCOMPARE(one(u"SELECT string_agg(serial_no, ',' ORDER BY serial_no) FROM central_serials"_s), u"SN1,SN2"_s);
    }

    // A running desk with [central] active=1: every stored count goes to the central record through the
    // outbox, the status pane follows the server, and the alerts name counts of other stations.
    void deskWithTheCentralRecordOnReplicates()
    {
        const QString name = freshDatabase();
        QTemporaryDir dir;
        TDataFolder::setOverride(dir.path());
        const TCentralSettings settings = FCluster.settings(name, u"KASA-7"_s);
        {
            QFile ini(TDataFolder::iniPath());
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write(u"[central]\nactive=1\nhost=%1\nport=%2\ndatabase=%3\nuser=%4\npassword=%5\n"
                      u"sslmode=disable\nstation=KASA-7\n"_s.arg(settings.host)
                          .arg(settings.port)
                          .arg(settings.database, settings.user, settings.password)
                          .toUtf8());
        }
        {
            TAssembledDesk desk(u"desk-integrations"_s);
            QVERIFY(desk.opened);
            TIntegrationSetup& setup = desk.setup;
            TReportStore& store = desk.store;
            const QStringList& statuses = desk.statuses;
            setup.createEnabled();
            QVERIFY(setup.centralActive());
            QVERIFY(setup.outbox()->hasPeer(u"central"_s));
            setup.outbox()->setRetryDelays(50, 200);

            TCalculating first = countWithSerials(0, u"PLN"_s, {u"OWN1"_s});
            store.storeReport(&first, nullptr);
            QTRY_COMPARE(one(u"SELECT count(*) FROM central_reports WHERE station = 'KASA-7'"_s), u"1"_s);
            QTRY_COMPARE(statuses.last(), u"Centrala: OK"_s);

            // The server goes away: the count waits in the outbox and the pane says so; it goes on its own
            // once the server is back.
            QCOMPARE(FCluster.stopServer(), QString());
            TCalculating second = countWithSerials(1, u"PLN"_s, {u"OWN2"_s});
            store.storeReport(&second, nullptr);
            QTRY_COMPARE(statuses.last(), u"Centrala: BŁĄD, czeka 1"_s);
            QCOMPARE(setup.outbox()->store().pendingFor(u"central"_s), 1);
            QCOMPARE(FCluster.startServer(), QString());
            QTRY_COMPARE_WITH_TIMEOUT(statuses.last(), u"Centrala: OK"_s, 15000);
            QCOMPARE(one(u"SELECT count(*) FROM central_reports WHERE station = 'KASA-7'"_s), u"2"_s);
            QCOMPARE(setup.outbox()->store().pendingFor(u"central"_s), 0);

            // Another station's number is named with its station; the desk's own numbers are its own index's.
            TDesk other(u"KASA-8"_s, FCluster.settings(name, u"KASA-8"_s));
            other.store(countWithSerials(0, u"PLN"_s, {u"ELSEWHERE1"_s}), 4, 5);
            QCOMPARE(other.deliverNext().outcome, TDeliveryResult::Delivered);
            const QList<TSerialAlert> alerts = setup.centralSeen({u"ELSEWHERE1"_s, u"OWN1"_s, u"NEVER1"_s});
            QCOMPARE(alerts.size(), 1);
            QCOMPARE(alerts[0].kind, TSerialAlert::StoredBefore);
            QCOMPARE(alerts[0].serialNo, u"ELSEWHERE1"_s);
            QCOMPARE(alerts[0].source, u"stanowisko KASA-8"_s);
            QVERIFY2(alerts[0].text().contains(u"KASA-8"_s), qPrintable(alerts[0].text()));

            setup.releaseCentral();
            QCOMPARE(statuses.last(), QString());
            QVERIFY(!setup.outbox()->hasPeer(u"central"_s));
            QVERIFY(setup.centralSeen({u"ELSEWHERE1"_s}).isEmpty());
        }
        TDataFolder::clearOverride();
    }

    // "Centrala: czeka N" counts the deliveries to the central record alone: the cash desk's, waiting here for
    // a folder that is not there, are no part of it. Two counts go to both peers; the pane counts down from two
    // while the cash desk's stay waiting.
    void waitingPaneCountsOnlyTheCentralDeliveries()
    {
        const QString name = freshDatabase();
        QTemporaryDir dir;
        TDataFolder::setOverride(dir.path());
        const TCentralSettings settings = FCluster.settings(name, u"KASA-7"_s);
        {
            QFile ini(TDataFolder::iniPath());
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write(u"[central]\nactive=1\nhost=%1\nport=%2\ndatabase=%3\nuser=%4\npassword=%5\n"
                      u"sslmode=disable\nstation=KASA-7\n[integration]\nsoftnetactive=1\nsoftnetpath=%6\n"_s
                          .arg(settings.host)
                          .arg(settings.port)
                          .arg(settings.database, settings.user, settings.password, dir.filePath(u"brak"_s))
                          .toUtf8());
        }
        {
            TAssembledDesk desk(u"desk-waiting"_s);
            QVERIFY(desk.opened);
            TIntegrationSetup& setup = desk.setup;
            TReportStore& store = desk.store;
            const QStringList& statuses = desk.statuses;
            setup.createEnabled();
            QVERIFY(setup.outbox()->hasPeer(u"central"_s));
            QVERIFY(setup.outbox()->hasPeer(u"SoftNet"_s));
            setup.outbox()->setRetryDelays(50, 200);

            TCalculating first = countWithSerials(0, u"PLN"_s, {u"WAIT1"_s});
            TCalculating second = countWithSerials(0, u"PLN"_s, {u"WAIT2"_s});
            store.storeReport(&first, nullptr);
            store.storeReport(&second, nullptr);
            QTRY_COMPARE_WITH_TIMEOUT(setup.outbox()->store().pendingFor(u"central"_s), 0, 15000);
            QTRY_COMPARE(statuses.last(), u"Centrala: OK"_s);
            QCOMPARE(statuses, (QStringList{u"Centrala: OK"_s, u"Centrala: czeka 2"_s, u"Centrala: czeka 1"_s,
                                            u"Centrala: OK"_s}));
            QCOMPARE(setup.outbox()->store().pendingFor(u"SoftNet"_s), 2);
            QCOMPARE(one(u"SELECT count(*) FROM central_reports WHERE station = 'KASA-7'"_s), u"2"_s);
        }
        TDataFolder::clearOverride();
    }

    // The pane speaks from the start: the server is asked as soon as the desk starts (a wrong password is an
    // error before any count), and counts held back by an outage are named with it.
    void paneFromTheStart_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("serverAway");
        QTest::addColumn<int>("counts");
        QTest::addColumn<QString>("pane");
        QTest::newRow("reachable, no count")
            << testsupport::TPgCluster::adminPassword() << false << 0 << u"Centrala: OK"_s;
        QTest::newRow("wrong password, no count") << u"not-the-password"_s << false << 0 << u"Centrala: BŁĄD"_s;
        QTest::newRow("server away, 150 waiting")
            << testsupport::TPgCluster::adminPassword() << true << 150 << u"Centrala: BŁĄD, czeka 150"_s;
    }

    void paneFromTheStart()
    {
        QFETCH(QString, password);
        QFETCH(bool, serverAway);
        QFETCH(int, counts);
        QFETCH(QString, pane);
        const QString name = freshDatabase();
        QTemporaryDir dir;
        TDataFolder::setOverride(dir.path());
        const auto restore = qScopeGuard([] { TDataFolder::clearOverride(); });
        TCentralSettings settings =
            FCluster.settings(name, u"KASA-7"_s, testsupport::TPgCluster::adminUser(), password);
        if (serverAway) {
            // A loopback port that nobody listens on.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
            settings.port = closed.serverPort();
        }
        QVERIFY(writeCentralIni(settings));
        TAssembledDesk desk(u"desk-pane"_s);
        QVERIFY(desk.opened);
        TIntegrationSetup& setup = desk.setup;
        TReportStore& store = desk.store;
        const QStringList& statuses = desk.statuses;
        setup.createEnabled();
        QVERIFY(setup.centralActive());
        // One attempt is enough to say what the server does; no second one during the test.
        setup.outbox()->setRetryDelays(60000, 60000);
        for (int i = 0; i < counts; ++i) {
            TCalculating count = countWithSerials(0, u"PLN"_s, {u"PANE%1"_s.arg(i)});
            store.storeReport(&count, nullptr);
        }
        QTRY_COMPARE_WITH_TIMEOUT(statuses.last(), pane, 15000);
        QCOMPARE(setup.outbox()->store().pendingFor(u"central"_s), counts);
        if (!serverAway)
            QCOMPARE(one(u"SELECT count(*) FROM central_reports"_s), u"0"_s);
    }

    // Every data.dbs is told apart by an identity made once: when the file is made, or for an older file at its
    // first open by this version; later opens keep it.
    void eachDatabaseFileHasItsOwnIdentity()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"data.dbs"_s);
        QString made;
        {
            TDbConnection db(u"identity"_s);
            QVERIFY(db.startUp(path));
            made = deskIdentity(db.FDQuery1());
            QVERIFY2(!QUuid::fromString(made).isNull(), qPrintable(made));
        }
        {
            TDbConnection db(u"identity"_s);
            QVERIFY(db.startUp(path));
            QCOMPARE(deskIdentity(db.FDQuery1()), made);
            // The file as a version before identities left it (and before files carried their schema version).
            db.exec(u"DROP TABLE desk_identity"_s);
            db.exec(u"PRAGMA user_version = 0"_s);
            QCOMPARE(deskIdentity(db.FDQuery1()), QString());
        }
        {
            TDbConnection db(u"identity"_s);
            QVERIFY(db.startUp(path));
            const QString given = deskIdentity(db.FDQuery1());
            QVERIFY(!given.isEmpty());
            QVERIFY(given != made);
        }
        reportfixture::TReportDb other(u"identity-other"_s);
        QVERIFY(!deskIdentity(other.query()).isEmpty());
        QVERIFY(deskIdentity(other.query()) != made);
    }

    // A second data folder under a station name another desk holds (a reinstalled or cloned PC, the per-user
    // folder) is refused before it writes a row: the pane, the delivery's reason and the problem line say why,
    // and its count waits. Once the administrator frees the name, the second desk delivers, and the first desk's
    // counts are kept whole under a name of their own.
    void secondDeskOfTheSameNameIsRefused()
    {
        const QString name = freshDatabase();
        TDesk first(u"first"_s, FCluster.settings(name, u"KASA-1"_s));
        first.store(countWithSerials(0, u"PLN"_s, {u"FIRST1"_s, u"FIRST2"_s}), 4, 5);
        first.store(countWithSerials(1, u"PLN"_s, {u"FIRST3"_s}), 4, 6);
        drain({&first});
        QCOMPARE(first.waiting(), 0);
        const QString rowsSql = u"SELECT r.station, r.id, r.direction, CAST(r.amount AS text), "
                                u"string_agg(s.serial_no, ',' ORDER BY s.position) FROM central_reports r "
                                u"JOIN central_serials s ON s.station = r.station AND s.id_report = r.id "
                                u"GROUP BY 1, 2, 3, 4 ORDER BY 1, 2"_s;
        const QList<QStringList> firstRows = central(rowsSql);
        QCOMPARE(firstRows.size(), 2);

        QTemporaryDir dir;
        TDataFolder::setOverride(dir.path());
        const auto restore = qScopeGuard([] { TDataFolder::clearOverride(); });
        QVERIFY(writeCentralIni(FCluster.settings(name, u"KASA-1"_s)));
        TAssembledDesk second(u"desk-second"_s);
        QVERIFY(second.opened);
        TIntegrationSetup& setup = second.setup;
        const QStringList& statuses = second.statuses;
        const QStringList& problems = second.problems;
        setup.createEnabled();
        setup.outbox()->setMisconfiguredRetryDelay(300);
        // Said at start, before any count.
        QTRY_COMPARE(statuses.last(), u"Centrala: BŁĄD"_s);
        QTRY_VERIFY(!problems.isEmpty());
        QVERIFY2(problems.last().contains(u"release-station KASA-1"_s), qPrintable(problems.last()));

        TCalculating count = countWithSerials(0, u"PLN"_s, {u"SECOND1"_s});
        second.store.storeReport(&count, nullptr);
        QTRY_COMPARE(statuses.last(), u"Centrala: BŁĄD, czeka 1"_s);
        // The reason the "Wysyłki" window shows with the waiting delivery.
        const auto waitingReason = [&setup] {
            TDeliveryStore::TFilter filter;
            filter.pending = true;
            const QList<TDelivery> waiting = setup.outbox()->store().list(filter);
            return waiting.size() == 1 ? waiting.first().lastError : QString();
        };
        QTRY_VERIFY(waitingReason().contains(u"zajęta"_s));
        QCOMPARE(central(rowsSql), firstRows);
        QCOMPARE(one(u"SELECT count(*) FROM central_reports"_s), u"2"_s);

        const TCliRun released = runCli({u"central"_s, u"release-station"_s, u"--data-dir"_s, dir.path(), u"KASA-1"_s});
        QVERIFY2(released.exitCode == 0, qPrintable(released.out + released.err));
        const QString kept = u"KASA-1~"_s + deskIdentity(first.query()).left(8);
        QVERIFY2(released.out.contains(u"kept as station "_s + kept), qPrintable(released.out));

        QTRY_COMPARE_WITH_TIMEOUT(statuses.last(), u"Centrala: OK"_s, 15000);
        QCOMPARE(setup.outbox()->store().pendingFor(u"central"_s), 0);
        QList<QStringList> expected;
        expected.append({u"KASA-1"_s, u"1"_s, u"0"_s, u"100.0000"_s, u"SECOND1"_s});
        for (QStringList row : firstRows) {
            row[0] = kept;
            expected.append(row);
        }
        QCOMPARE(central(rowsSql), expected);
        // The first desk is now the one under a name that is not its own.
        first.store(countWithSerials(0, u"PLN"_s, {u"FIRST4"_s}), 5, 5);
        QCOMPARE(first.deliverNext().outcome, TDeliveryResult::Refused);
        QCOMPARE(runCli({u"central"_s, u"release-station"_s, u"--data-dir"_s, dir.path(), u"KASA-9"_s}).exitCode, 1);
    }

    // Row-level security: a desk's role, signed in with its own credentials, writes only the rows of the stations
    // it registered, whatever it sends and whatever it makes in its session; it reads every station's. Each row
    // is one attack: its statements run in order in one session until one is refused.
    void deskRoleWritesOnlyItsOwnStation_data()
    {
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<bool>("refused");     // an error from the server; otherwise the last statement touches nothing
        QTest::addColumn<bool>("temporary");   // TEMPORARY given back to the role first: the functions hold without it
        QTest::addColumn<QByteArray>("input"); // for COPY ... FROM STDIN, run through psql
        const QByteArray none;
        const QString shadowStations =
            u"CREATE TEMP TABLE central_stations (station text, desk_identity text, db_role text)"_s;
        const QString takeA = u"INSERT INTO central_stations VALUES ('KASA-A', 'x', current_user)"_s;
        QTest::newRow("update another station's count")
            << QStringList{u"UPDATE central_reports SET note = 'cudze', amount = 0 WHERE station = 'KASA-A'"_s} << false
            << false << none;
        QTest::newRow("delete another station's serial numbers")
            << QStringList{u"DELETE FROM central_serials WHERE station = 'KASA-A'"_s} << false << false << none;
        QTest::newRow("delete another station's count")
            << QStringList{u"DELETE FROM central_reports WHERE station = 'KASA-A'"_s} << false << false << none;
        QTest::newRow("write a count under another station")
            << QStringList{u"INSERT INTO central_reports (station, id, month, date, amount, direction, data) "
                           u"VALUES ('KASA-A', 9, '2024-03-01', '2024-03-04', 1, 0, '{}')"_s}
            << true << false << none;
        QTest::newRow("upsert over another station's count")
            << QStringList{u"INSERT INTO central_reports (station, id, month, date, amount, direction, data) "
                           u"VALUES ('KASA-A', 1, '2024-03-01', '2024-03-04', 1, 0, '{}') ON CONFLICT (station, id, "
                           u"month) DO UPDATE SET amount = 1"_s}
            << true << false << none;
        QTest::newRow("upsert over another station's sums")
            << QStringList{u"INSERT INTO central_report_sums (station, id_report, month, date, direction, "
                           u"currency, amount, n10, n20, n50, n100, n200, n500) VALUES ('KASA-A', 1, '2024-03-01', "
                           u"'2024-03-04', 0, 'PLN', 1, 0, 0, 0, 0, 0, 0) ON CONFLICT (station, id_report, month) DO "
                           u"UPDATE SET amount = 1"_s}
            << true << false << none;
        QTest::newRow("take another station's count number")
            << QStringList{u"INSERT INTO central_report_keys (station, id, month) VALUES ('KASA-A', 50, "
                           u"'2024-03-01')"_s}
            << true << false << none;
        QTest::newRow("move another station's count to another month")
            << QStringList{u"UPDATE central_report_keys SET month = '2024-04-01' WHERE station = 'KASA-A'"_s} << false
            << false << none;
        QTest::newRow("write a partition itself")
            << QStringList{u"UPDATE central_reports_y2024m03 SET note = 'cudze' WHERE station = 'KASA-A'"_s} << true
            << false << none;
        QTest::newRow("insert into a partition itself")
            << QStringList{u"INSERT INTO central_serials_y2024m03 (station, id_report, month, position, serial_no) "
                           u"VALUES ('KASA-A', 1, '2024-03-01', 99, 'FORGED')"_s}
            << true << false << none;
        QTest::newRow("take a month out of the record")
            << QStringList{u"SELECT central_detach_month('2024-03-01')"_s} << true << false << none;
        QTest::newRow("move its own count to another station")
            << QStringList{u"UPDATE central_reports SET station = 'KASA-A', id = 7 WHERE station = 'KASA-B'"_s} << true
            << false << none;
        QTest::newRow("move its own serial numbers to another station")
            << QStringList{u"UPDATE central_serials SET station = 'KASA-A' WHERE station = 'KASA-B'"_s} << true << false
            << none;
#ifndef Q_OS_WIN
        // Rows sent in go through psql, which a Windows suite cannot run beside the Linux server it shares.
        QTest::newRow("COPY rows of another station in")
            << QStringList{u"COPY central_users (station, id, name) FROM STDIN"_s} << true << false
            << QByteArray("KASA-A\t77\tobcy\n\\.\n");
#endif
        QTest::newRow("COPY from a server file")
            << QStringList{u"COPY central_users (station, id, name) FROM '/etc/hostname'"_s} << true << false << none;
        QTest::newRow("COPY to a server program")
            << QStringList{u"COPY central_reports TO PROGRAM 'true'"_s} << true << false << none;
        QTest::newRow("TRUNCATE the counts")
            << QStringList{u"TRUNCATE central_reports CASCADE"_s} << true << false << none;
        QTest::newRow("TRUNCATE the serial numbers")
            << QStringList{u"TRUNCATE central_serials"_s} << true << false << none;
        QTest::newRow("ALTER the table: policies off")
            << QStringList{u"ALTER TABLE central_reports DISABLE ROW LEVEL SECURITY"_s} << true << false << none;
        QTest::newRow("ALTER the policy")
            << QStringList{u"ALTER POLICY central_own_station ON central_serials USING (true) WITH CHECK (true)"_s}
            << true << false << none;
        QTest::newRow("ALTER the check's search path")
            << QStringList{u"ALTER FUNCTION central_station_writable(text) SET search_path = pg_temp, public"_s} << true
            << false << none;
        QTest::newRow("DROP the policy") << QStringList{u"DROP POLICY central_own_station ON central_reports"_s} << true
                                         << false << none;
        QTest::newRow("a session without row security")
            << QStringList{u"SET row_security = off"_s,
                           u"UPDATE central_reports SET note = 'cudze' WHERE station = 'KASA-A'"_s}
            << true << false << none;
        QTest::newRow("become the other desk's role") << QStringList{u"SET ROLE %A"_s} << true << false << none;
        QTest::newRow("a view of its own")
            << QStringList{u"CREATE VIEW public.own_reports AS SELECT * FROM central_reports"_s} << true << false
            << none;
        QTest::newRow("a function of its own")
            << QStringList{u"CREATE FUNCTION public.central_station_writable(st text, x integer) RETURNS boolean "
                           u"LANGUAGE sql AS 'SELECT true'"_s}
            << true << false << none;
        QTest::newRow("a temporary table standing for the register")
            << QStringList{shadowStations} << true << false << none;
        QTest::newRow("a temporary view standing for the register")
            << QStringList{u"CREATE TEMP VIEW central_stations AS SELECT 'KASA-A'::text AS station"_s} << true << false
            << none;
        QTest::newRow("a temporary function standing for the check")
            << QStringList{u"CREATE FUNCTION pg_temp.central_station_writable(st text) RETURNS boolean LANGUAGE "
                           u"sql AS 'SELECT true'"_s}
            << true << false << none;
        // With TEMPORARY given back by mistake, what the session makes still stands for nothing of the record's.
        QTest::newRow("shadowed register: update")
            << QStringList{shadowStations, takeA,
                           u"UPDATE central_reports SET note = 'cudze', amount = 0 WHERE station = 'KASA-A'"_s}
            << false << true << none;
        QTest::newRow("shadowed register: delete")
            << QStringList{shadowStations, takeA, u"DELETE FROM central_serials WHERE station = 'KASA-A'"_s} << false
            << true << none;
        QTest::newRow("shadowed register: insert")
            << QStringList{shadowStations, takeA,
                           u"INSERT INTO central_serials (station, id_report, month, position, serial_no) VALUES "
                           u"('KASA-A', 1, '2024-03-01', 99, 'FORGED')"_s}
            << true << true << none;
        QTest::newRow("shadowed register view: delete")
            << QStringList{u"CREATE TEMP VIEW central_stations AS SELECT 'KASA-A'::text AS station, 'x'::text AS "
                           u"desk_identity, current_user::text AS db_role"_s,
                           u"DELETE FROM central_reports WHERE station = 'KASA-A'"_s}
            << false << true << none;
        QTest::newRow("shadowed check function: update")
            << QStringList{u"CREATE FUNCTION pg_temp.central_station_writable(st text) RETURNS boolean LANGUAGE "
                           u"sql AS 'SELECT true'"_s,
                           u"UPDATE central_reports SET note = 'cudze' WHERE station = 'KASA-A'"_s}
            << false << true << none;
        QTest::newRow("shadowed given names: register a name")
            << QStringList{u"CREATE TEMP TABLE central_station_roles (station text, db_role text, given "
                           u"timestamptz)"_s,
                           u"INSERT INTO central_station_roles VALUES ('KASA-C', current_user, now())"_s,
                           u"INSERT INTO public.central_stations (station, desk_identity) VALUES ('KASA-C', 'x')"_s}
            << true << true << none;
        QTest::newRow("register a name not given to it")
            << QStringList{u"INSERT INTO central_stations (station, desk_identity) VALUES ('KASA-C', 'x')"_s} << true
            << false << none;
        QTest::newRow("register a name given to another role")
            << QStringList{u"INSERT INTO central_stations (station, desk_identity) VALUES ('KASA-A2', 'x')"_s} << true
            << false << none;
        QTest::newRow("say another station's waiting deliveries")
            << QStringList{u"INSERT INTO central_desk_status (station, waiting, failed) VALUES ('KASA-A', 0, 0) ON "
                           u"CONFLICT (station) DO UPDATE SET waiting = 0"_s}
            << true << false << none;
        QTest::newRow("write an alert under another station")
            << QStringList{u"INSERT INTO central_count_alerts (station, id_report, position, kind, text) VALUES "
                           u"('KASA-A', 1, 9, 'totals', 'cudzy')"_s}
            << true << false << none;
        QTest::newRow("resolve another station's alerts")
            << QStringList{u"UPDATE central_count_alerts SET resolved_by = 1 WHERE station = 'KASA-A'"_s} << false
            << false << none;
        QTest::newRow("delete another station's declared amounts")
            << QStringList{u"DELETE FROM central_declared_amounts WHERE station = 'KASA-A'"_s} << false << false
            << none;
        QTest::newRow("change another station's declared amount")
            << QStringList{u"INSERT INTO central_declared_amounts (station, id_report, declared) VALUES ('KASA-A', "
                           u"1, 5) ON CONFLICT (station, id_report) DO UPDATE SET declared = 5"_s}
            << true << false << none;
        QTest::newRow("write a drawer close under another station")
            << QStringList{u"INSERT INTO central_drawer_closes (station, id, kind, previous, first_report, "
                           u"last_report, "
                           u"opened_at, closed_at, id_counter, counter_name, id_approver, approver_name, approved_at, "
                           u"explanation, blind) VALUES ('KASA-A', 9, 0, 0, 0, 0, 'x', 'x', 1, 'x', 2, 'y', 'x', '', "
                           u"false)"_s}
            << true << false << none;
        QTest::newRow("add a line to another station's close")
            << QStringList{u"INSERT INTO central_drawer_close_lines (station, id_close, unit, denom, opening_pieces, "
                           u"opening_amount, payins_pieces, payins_amount, payouts_pieces, payouts_amount, "
                           u"counted_pieces, counted_amount, undirected) VALUES ('KASA-A', 1, 'PLN', '500', 0, 0, 0, "
                           u"0, "
                           u"0, 0, 1, 500, 0)"_s}
            << true << false << none;
        QTest::newRow("change another station's close")
            << QStringList{u"UPDATE central_drawer_closes SET explanation = 'cudze' WHERE station = 'KASA-A'"_s}
            << false << false << none;
        QTest::newRow("change another station's counted figure")
            << QStringList{u"UPDATE central_drawer_close_lines SET counted_amount = 0 WHERE station = 'KASA-A'"_s}
            << false << false << none;
        QTest::newRow("delete another station's closes")
            << QStringList{u"DELETE FROM central_drawer_closes WHERE station = 'KASA-A'"_s} << false << false << none;
        QTest::newRow("register a station for another role")
            << QStringList{u"INSERT INTO central_stations (station, desk_identity, db_role) VALUES ('KASA-A2', 'x', "
                           u"'%A')"_s}
            << true << false << none;
        QTest::newRow("give itself a name")
            << QStringList{u"INSERT INTO central_station_roles (station, db_role) VALUES ('KASA-C', current_user)"_s}
            << true << false << none;
        QTest::newRow("take another role's name")
            << QStringList{u"UPDATE central_station_roles SET db_role = current_user WHERE station = 'KASA-A'"_s}
            << true << false << none;
        QTest::newRow("take another station's name")
            << QStringList{u"UPDATE central_stations SET desk_identity = 'x' WHERE station = 'KASA-A'"_s} << true
            << false << none;
        QTest::newRow("release another station's name")
            << QStringList{u"DELETE FROM central_stations WHERE station = 'KASA-A'"_s} << true << false << none;
    }

    void deskRoleWritesOnlyItsOwnStation()
    {
        QFETCH(QStringList, statements);
        QFETCH(bool, refused);
        QFETCH(bool, temporary);
        QFETCH(QByteArray, input);
        const QString name = freshDatabase();
        const QString roleA = u"desk_a_%1"_s.arg(FDatabases);
        const QString roleB = u"desk_b_%1"_s.arg(FDatabases);
        QCOMPARE(FCluster.adminExec({u"CREATE ROLE %1 LOGIN PASSWORD 'a-secret'"_s.arg(roleA),
                                     u"CREATE ROLE %1 LOGIN PASSWORD 'b-secret'"_s.arg(roleB)}),
                 QString());
        {
            QSqlDatabase db = openCentralDatabase(FCluster.settings(name, u"admin"_s), u"grant"_s);
            TCentralSchema::GrantDesk(db, roleA, {u"KASA-A"_s, u"KASA-A2"_s});
            TCentralSchema::GrantDesk(db, roleB, {u"KASA-B"_s});
        }
        closeCentralDatabase(u"grant"_s);
        if (temporary)
            QCOMPARE(FCluster.adminExec({u"GRANT TEMPORARY ON DATABASE %1 TO %2"_s.arg(name, roleB)}), QString());
        TDesk a(u"KASA-A"_s, FCluster.settings(name, u"KASA-A"_s, roleA, u"a-secret"_s));
        TDesk b(u"KASA-B"_s, FCluster.settings(name, u"KASA-B"_s, roleB, u"b-secret"_s));
        const qint32 idA = a.store(countWithSerials(0, u"PLN"_s, {u"RLSA1"_s, u"RLSA2"_s}), 4, 5);
        a.correct(
            idA, [](TCalculating& c) { c.note = u"poprawka"_s; }, {u"Uwagi: poprawka"_s}, 6);
        b.store(countWithSerials(1, u"PLN"_s, {u"RLSB1"_s}), 4, 6);
        // Station A's count has an alert and a sealed deposit's slip.
        TCountRecorder::ensureTables(a.query());
        TCountAlert alert;
        alert.kind = TCountAlert::Suspect;
        alert.text = u"Numer RLSA1 jest na liście podejrzanych numerów"_s;
        alert.raisedAt = at(4, 9, 0);
        QList<TCountAlert> alerts{alert};
        TCountAlerts::add(a.query(), idA, alerts);
        TDeclaredAmount slip;
        slip.reportId = idA;
        slip.declared = 100 * TCalculatingData::AmountScale;
        slip.sealNo = u"A-1"_s;
        TDeclaredAmounts::save(a.query(), slip, u"PLN"_s);
        drain({&a, &b});
        QCOMPARE(a.waiting() + b.waiting(), 0);
        // And its drawer was closed: 100,00 PLN short of its count.
        const TDrawerCloseRecord closeA = reportfixture::signDrawerClose(
            a.db(), {reportfixture::cashCount(-1, u"PLN"_s, L{{u"100"_s, u"1"_s}})}, at(4, 18, 0), u"Brak w kasie"_s);
        QCOMPARE(a.deliverClose(closeA.id).outcome, TDeliveryResult::Delivered);
        QVERIFY(one(u"SELECT count(*) FROM central_drawer_close_lines WHERE station = 'KASA-A'"_s).toInt() > 0);
        // Every row of every table that is the other station's, whole, and the registers.
        QStringList dumps;
        for (const QString& table : TCentralSchema::Tables())
            dumps << u"SELECT '%1', t::text FROM %1 t WHERE station LIKE 'KASA-A%'"_s.arg(table);
        dumps << u"SELECT 'central_stations', t::text FROM central_stations t"_s
              << u"SELECT 'central_station_roles', t::text FROM central_station_roles t"_s;
        const QString everything = dumps.join(u" UNION ALL "_s) + u" ORDER BY 1, 2"_s;
        const QList<QStringList> before = central(everything);
        QVERIFY(before.size() > 8);
        QCOMPARE(one(u"SELECT count(*) FROM central_count_alerts WHERE station = 'KASA-A'"_s), u"1"_s);
        QCOMPARE(one(u"SELECT seal_no FROM central_declared_amounts WHERE station = 'KASA-A'"_s), u"A-1"_s);

        QString attempted = QString(statements.last()).replace(u"%A"_s, roleA);
        if (!input.isEmpty()) {
            const QString problem = FCluster.psql(name, roleB, u"b-secret"_s, attempted, input);
            QVERIFY2(!problem.isEmpty(), "the server took it");
            QVERIFY2(problem.contains(u"row-level security"_s) || problem.contains(u"permission denied"_s),
                     qPrintable(problem));
        } else {
            QSqlDatabase asB =
                openCentralDatabase(FCluster.settings(name, u"KASA-B"_s, roleB, u"b-secret"_s), u"as-desk-b"_s);
            QSqlQuery query(asB);
            bool ran = true;
            for (const QString& statement : std::as_const(statements)) {
                attempted = QString(statement).replace(u"%A"_s, roleA);
                if (!(ran = query.exec(attempted)))
                    break;
            }
            if (refused) {
                QVERIFY2(!ran, "the server took it");
                // insufficient_privilege: a right missing, a policy violated, an object not the role's own.
                QVERIFY2(query.lastError().nativeErrorCode() == u"42501"_s,
                         qPrintable(attempted + u": "_s + query.lastError().text()));
            } else {
                QVERIFY2(ran, qPrintable(attempted + u": "_s + query.lastError().text()));
                QCOMPARE(query.numRowsAffected(), 0);
            }
            query = QSqlQuery();
            asB = QSqlDatabase();
            closeCentralDatabase(u"as-desk-b"_s);
        }
        QCOMPARE(central(everything), before);
        QCOMPARE(one(u"SELECT count(*) FROM central_stations WHERE station = 'KASA-C'"_s), u"0"_s);

        // Its own rows it writes, by hand and by delivering; every station's it reads (the search is the branch's).
        QSqlDatabase asB =
            openCentralDatabase(FCluster.settings(name, u"KASA-B"_s, roleB, u"b-secret"_s), u"as-desk-b"_s);
        {
            QSqlQuery query(asB);
            QVERIFY(query.exec(u"UPDATE central_reports SET note = 'własna' WHERE station = 'KASA-B'"_s));
            QCOMPARE(query.numRowsAffected(), 1);
            QCOMPARE(searchCentralSerials(query, u"RLS*"_s).size(), 3);
        }
        asB = QSqlDatabase();
        closeCentralDatabase(u"as-desk-b"_s);
        b.store(countWithSerials(0, u"PLN"_s, {u"RLSB2"_s}), 5, 6);
        QCOMPARE(b.deliverNext().outcome, TDeliveryResult::Delivered);
        QCOMPARE(one(u"SELECT count(*) FROM central_reports WHERE station = 'KASA-B'"_s), u"2"_s);
        const TDrawerCloseRecord closeB = reportfixture::signDrawerClose(b.db(), {}, at(5, 18, 0), u"Pusta kasa"_s);
        QCOMPARE(b.deliverClose(closeB.id).outcome, TDeliveryResult::Delivered);
        QCOMPARE(one(u"SELECT explanation FROM central_drawer_closes WHERE station = 'KASA-B'"_s), u"Pusta kasa"_s);
    }

    // Every function of the record reads the tables it names in their own schema, with a search path of its
    // own that puts the session's temporary objects last: none can be made to read something else.
    void everyFunctionOfTheRecordIsPinned()
    {
        freshDatabase();
        const QList<QStringList> functions =
            central(u"SELECT p.proname, coalesce(array_to_string(p.proconfig, ';'), ''), p.prosrc FROM pg_proc p "
                    u"JOIN pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname = 'public'"_s);
        QVERIFY(functions.size() >= 2);
        // Names in quotes are texts, names after POLICY are the policies' own (a policy has no schema).
        static const QRegularExpression unqualified(u"(?<![.\\w'])(?<!POLICY )central_\\w+"_s);
        for (const QStringList& function : functions) {
            QVERIFY2(function[1].contains(QRegularExpression(u"search_path=[^;]*pg_temp$"_s)) ||
                         function[1].contains(QRegularExpression(u"search_path=[^;]*pg_temp;"_s)),
                     qPrintable(function[0] + u": "_s + function[1]));
            QVERIFY2(!unqualified.match(function[2]).hasMatch(), qPrintable(function[0] + u": "_s + function[2]));
        }
    }

    // A station name belongs to the role the administrator gave it to: the role registers that name and no
    // other, a name released goes to a desk of the same role only, and "central init --grant" says so.
    void stationNamesAreGivenToRoles()
    {
        const QString name = freshDatabase();
        const QString roleA = u"desk_ga_%1"_s.arg(FDatabases);
        const QString roleB = u"desk_gb_%1"_s.arg(FDatabases);
        QCOMPARE(FCluster.adminExec({u"CREATE ROLE %1 LOGIN PASSWORD 'a-secret'"_s.arg(roleA),
                                     u"CREATE ROLE %1 LOGIN PASSWORD 'b-secret'"_s.arg(roleB)}),
                 QString());
        QTemporaryDir dir;
        TDataFolder::setOverride(dir.path());
        const auto restore = qScopeGuard([] { TDataFolder::clearOverride(); });
        QVERIFY(writeCentralIni(FCluster.settings(name, u"admin"_s)));
        const TCliRun init = runCli({u"central"_s, u"init"_s, u"--data-dir"_s, dir.path(), u"--grant"_s,
                                     roleA + u"=KASA-1"_s, u"--grant"_s, roleB});
        QVERIFY2(init.exitCode == 0, qPrintable(init.out + init.err));
        QVERIFY2(init.out.contains(u"desk rights granted to %1; station names it may register: KASA-1"_s.arg(roleA)),
                 qPrintable(init.out));
        QVERIFY2(init.out.contains(u"desk rights granted to %1; station names it may register: none"_s.arg(roleB)),
                 qPrintable(init.out));
        QCOMPARE(one(u"SELECT has_database_privilege('%1', current_database(), 'TEMPORARY')"_s.arg(roleB)), u"false"_s);

        // The other role under the given name: refused before the first count and at it, nothing written.
        TDesk b(u"b"_s, FCluster.settings(name, u"KASA-1"_s, roleB, u"b-secret"_s));
        const TDeliveryResult probe = b.record().Probe(deskIdentity(b.query()));
        QCOMPARE(probe.outcome, TDeliveryResult::Refused);
        QVERIFY2(probe.reason.contains(u"--grant %1=KASA-1"_s.arg(roleB)), qPrintable(probe.reason));
        b.store(countWithSerials(0, u"PLN"_s, {u"GIVEN1"_s}), 4, 5);
        QCOMPARE(b.deliverNext().outcome, TDeliveryResult::Refused);
        QCOMPARE(one(u"SELECT count(*) FROM central_stations"_s), u"0"_s);

        TDesk a(u"a"_s, FCluster.settings(name, u"KASA-1"_s, roleA, u"a-secret"_s));
        QCOMPARE(a.record().Probe(deskIdentity(a.query())).outcome, TDeliveryResult::Delivered);
        a.store(countWithSerials(0, u"PLN"_s, {u"GIVEN2"_s}), 4, 5);
        QCOMPARE(a.deliverNext().outcome, TDeliveryResult::Delivered);
        // A name registered by a role goes to another only once it is released.
        const TCliRun taken =
            runCli({u"central"_s, u"init"_s, u"--data-dir"_s, dir.path(), u"--grant"_s, roleB + u"=KASA-1"_s});
        QCOMPARE(taken.exitCode, 1);
        QVERIFY2(taken.err.contains(u"release-station KASA-1"_s), qPrintable(taken.err));
        QCOMPARE(runCli({u"central"_s, u"release-station"_s, u"--data-dir"_s, dir.path(), u"KASA-1"_s}).exitCode, 0);
        // Released, the name stays the role's: the other role's desk is still refused, a desk of the role takes it.
        QCOMPARE(b.deliverNext().outcome, TDeliveryResult::Refused);
        TDesk a2(u"a2"_s, FCluster.settings(name, u"KASA-1"_s, roleA, u"a-secret"_s));
        a2.store(countWithSerials(0, u"PLN"_s, {u"GIVEN3"_s}), 4, 5);
        QCOMPARE(a2.deliverNext().outcome, TDeliveryResult::Delivered);
        QCOMPARE(runCli({u"central"_s, u"release-station"_s, u"--data-dir"_s, dir.path(), u"KASA-1"_s}).exitCode, 0);
        const TCliRun moved =
            runCli({u"central"_s, u"init"_s, u"--data-dir"_s, dir.path(), u"--grant"_s, roleB + u"=KASA-1"_s});
        QVERIFY2(moved.exitCode == 0, qPrintable(moved.out + moved.err));
        QCOMPARE(b.deliverNext().outcome, TDeliveryResult::Delivered);
        QCOMPARE(central(u"SELECT station, db_role FROM central_stations WHERE station = 'KASA-1'"_s),
                 (QList<QStringList>{{u"KASA-1"_s, roleB}}));
        QCOMPARE(one(u"SELECT string_agg(serial_no, ',' ORDER BY serial_no) FROM central_serials"_s),
                 u"GIVEN1,GIVEN2,GIVEN3"_s);
    }

    // The growing tables are partitioned by the month of the count: "central init" makes this month and the next
    // two, a desk's count of a month that has none makes that month's (under the tables' policies), a count whose
    // date moves to another month moves whole, and a number stays its station's once across the months.
    void partitionsComeWithTheMonthsOfTheCounts()
    {
        const QString name = freshDatabase();
        const QString role = u"desk_month_%1"_s.arg(FDatabases);
        QCOMPARE(FCluster.adminExec({u"CREATE ROLE %1 LOGIN PASSWORD 'm-secret'"_s.arg(role)}), QString());
        {
            QSqlDatabase db = openCentralDatabase(FCluster.settings(name, u"admin"_s), u"grant"_s);
            TCentralSchema::GrantDesk(db, role, {u"KASA-M"_s});
        }
        closeCentralDatabase(u"grant"_s);
        const QString partitions = u"SELECT string_agg(c.relname || ':' || c.relrowsecurity || ':' || (SELECT "
                                   u"count(*) FROM pg_policy p WHERE p.polrelid = c.oid), ',' ORDER BY c.relname) "
                                   u"FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid WHERE c.relname LIKE "
                                   u"'%\\_y%1m%2'"_s;
        const QDate now = QDate::currentDate();
        for (int ahead = 0; ahead < 3; ++ahead) {
            const QDate month = now.addMonths(ahead);
            QCOMPARE(one(partitions.arg(month.year()).arg(month.month(), 2, 10, QChar(u'0'))),
                     u"central_report_sums_y%1m%2:true:2,central_reports_y%1m%2:true:2,central_serials_y%1m%2:true:2"_s
                         .arg(month.year())
                         .arg(month.month(), 2, 10, QChar(u'0')));
        }
        QCOMPARE(one(partitions.arg(2024).arg(u"03"_s)), QString());

        TDesk desk(u"KASA-M"_s, FCluster.settings(name, u"KASA-M"_s, role, u"m-secret"_s));
        const qint32 id = desk.store(countWithSerials(0, u"PLN"_s, {u"MON1"_s, u"MON2"_s}), 4, 5);
        QCOMPARE(desk.deliverNext().outcome, TDeliveryResult::Delivered);
        QCOMPARE(
            one(partitions.arg(2024).arg(u"03"_s)),
            u"central_report_sums_y2024m03:true:2,central_reports_y2024m03:true:2,central_serials_y2024m03:true:2"_s);
        const QString where = u"SELECT (SELECT string_agg(tableoid::regclass::text || '/' || month, ',') FROM "
                              u"central_reports), (SELECT string_agg(DISTINCT tableoid::regclass::text, ',') FROM "
                              u"central_serials), (SELECT string_agg(month::text, ',') FROM central_report_keys)"_s;
        QCOMPARE(central(where), (QList<QStringList>{{u"central_reports_y2024m03/2024-03-01"_s,
                                                      u"central_serials_y2024m03"_s, u"2024-03-01"_s}}));

        // The same number in another month: the count leaves March whole and stands once, in April.
        std::optional<TCentralCount> count = ReadLocalCount(desk.query(), id);
        QVERIFY(count);
        count->date = u"2024-04-02 10:00:00.000"_s;
        QCOMPARE(desk.record().Write(*count).outcome, TDeliveryResult::Delivered);
        QCOMPARE(central(where), (QList<QStringList>{{u"central_reports_y2024m04/2024-04-01"_s,
                                                      u"central_serials_y2024m04"_s, u"2024-04-01"_s}}));
        QCOMPARE(one(u"SELECT count(*) FROM central_serials"_s), u"2"_s);
        // The database itself refuses a second row of a number, in any month, and a month not its date's.
        QVERIFY(!FCluster
                     .adminExec({u"INSERT INTO central_report_keys (station, id, month) VALUES ('KASA-M', %1, "
                                 u"'2024-03-01')"_s.arg(id)},
                                name)
                     .isEmpty());
        QVERIFY(!FCluster
                     .adminExec({u"INSERT INTO central_reports (station, id, month, date, amount, direction, data) "
                                 u"VALUES ('KASA-M', %1, '2024-03-01', '2024-03-09', 1, 0, '{}')"_s.arg(id)},
                                name)
                     .isEmpty());
        QVERIFY(!FCluster
                     .adminExec({u"INSERT INTO central_report_keys (station, id, month) VALUES ('KASA-M', 99, "
                                 u"'2024-04-01')"_s,
                                 u"INSERT INTO central_reports (station, id, month, date, amount, direction, data) "
                                 u"VALUES ('KASA-M', 99, '2024-04-01', '2024-05-09', 1, 0, '{}')"_s},
                                name)
                     .isEmpty());
    }

    // "central init" turns a record of unpartitioned tables holding counts into the partitioned one in place, in
    // one transaction: every row once, the same sums, the desk roles writing on; "central detach-month" then
    // takes an old month out into tables of its own.
    void unpartitionedRecordUpgradesInPlaceAndMonthsDetach()
    {
        const QString name = freshDatabase(false);
        const QString role = u"desk_v3_%1"_s.arg(FDatabases);
        QStringList thirdSchema =
            TCentralSchema::UpgradeStep(1) + TCentralSchema::UpgradeStep(2) + TCentralSchema::UpgradeStep(3);
        thirdSchema << u"INSERT INTO central_version (version) VALUES (3)"_s
                    << u"CREATE ROLE %1 LOGIN PASSWORD 'v3-secret'"_s.arg(role)
                    << u"GRANT USAGE ON SCHEMA public TO %1"_s.arg(role)
                    << u"GRANT SELECT ON central_version TO %1"_s.arg(role)
                    << u"GRANT SELECT, INSERT, UPDATE, DELETE ON central_users, central_reports, "
                       u"central_report_changes, central_report_change_items, central_report_sums, central_serials "
                       u"TO %1"_s.arg(role)
                    << u"GRANT SELECT, INSERT ON central_stations TO %1"_s.arg(role)
                    << u"GRANT SELECT ON central_station_roles TO %1"_s.arg(role)
                    << u"INSERT INTO central_station_roles (station, db_role) VALUES ('KASA-1', '%1'), ('KASA-2', "
                       u"'%1')"_s.arg(role)
                    << u"INSERT INTO central_stations (station, desk_identity, db_role) VALUES ('KASA-1', 'i1', "
                       u"'%1'), ('KASA-2', 'i2', '%1')"_s.arg(role)
                    // 120 counts of 2 stations, 69 in February and 51 in March, 5 serial numbers each, a
                    // correction of one.
                    << u"INSERT INTO central_reports (station, id, date, amount, direction, currency, data) SELECT "
                       u"'KASA-' || (1 + g % 2), g, CASE WHEN g < 70 THEN '2024-02-' ELSE '2024-03-' END || "
                       u"lpad((1 + g % 28)::text, 2, '0') || ' 09:00:00.000', g * 10.5, g % 2, 'PLN', '{}' FROM "
                       u"generate_series(1, 120) g"_s
                    << u"INSERT INTO central_report_sums (station, id_report, date, direction, currency, amount, n10, "
                       u"n20, n50, n100, n200, n500) SELECT station, id, date, direction, currency, amount, 1, 2, 3, "
                       u"4, 5, 6 FROM central_reports"_s
                    << u"INSERT INTO central_serials (station, id_report, position, serial_no, denom, currency) "
                       u"SELECT station, id, p, 'UP' || station || '-' || id || '-' || p, '100', 'PLN' FROM "
                       u"central_reports, generate_series(0, 4) p"_s
                    << u"INSERT INTO central_report_changes (station, id, id_report, date) VALUES ('KASA-1', 1, 2, "
                       u"'2024-02-04')"_s
                    << u"INSERT INTO central_report_change_items (station, id_report_change, position, chage) VALUES "
                       u"('KASA-1', 1, 0, 'Uwagi: poprawka')"_s;
        QCOMPARE(FCluster.adminExec(thirdSchema, name), QString());
        FDatabase = name;
        const QString figures =
            u"SELECT (SELECT count(*) || '/' || sum(amount) || '/' || count(DISTINCT (station, id)) FROM "
            u"central_reports), (SELECT count(*) || '/' || sum(amount) || '/' || sum(n10 + n500) FROM "
            u"central_report_sums), (SELECT count(*) || '/' || md5(string_agg(serial_no, ',' ORDER BY serial_no)) "
            u"FROM central_serials), (SELECT count(*) FROM central_report_changes), (SELECT count(*) FROM "
            u"central_report_change_items)"_s;
        const QList<QStringList> before = central(figures);
        QCOMPARE(before.first().first(), u"120/76230.0000/120"_s);

        QTemporaryDir dir;
        TDataFolder::setOverride(dir.path());
        const auto restore = qScopeGuard([] { TDataFolder::clearOverride(); });
        QVERIFY(writeCentralIni(FCluster.settings(name, u"admin"_s)));
        const TCliRun init = runCli({u"central"_s, u"init"_s, u"--data-dir"_s, dir.path()});
        QVERIFY2(init.exitCode == 0, qPrintable(init.out + init.err));
        QVERIFY2(init.out.contains(u"schema version %1 (was 3)"_s.arg(TCentralSchema::CurrentVersion)),
                 qPrintable(init.out));
        QVERIFY2(init.out.contains(u"120 counts, 120 sums and 600 serial numbers moved into tables partitioned by "
                                   u"month"_s),
                 qPrintable(init.out));
        QCOMPARE(central(figures), before);
        QCOMPARE(one(u"SELECT string_agg(DISTINCT tableoid::regclass::text, ',') FROM central_serials"_s),
                 u"central_serials_y2024m02,central_serials_y2024m03"_s);
        QCOMPARE(one(u"SELECT count(*) FROM pg_class WHERE relname LIKE '%\\_unpartitioned%'"_s), u"0"_s);

        // The role that wrote the old tables writes the new ones, a month of its own included.
        TDesk desk(u"KASA-1"_s, FCluster.settings(name, u"KASA-1"_s, role, u"v3-secret"_s));
        QCOMPARE(FCluster.adminExec({u"UPDATE central_stations SET desk_identity = '%1' WHERE station = 'KASA-1'"_s.arg(
                                        deskIdentity(desk.query()))},
                                    name),
                 QString());
        desk.store(countWithSerials(0, u"PLN"_s, {u"UPNEW"_s}), 4, 5);
        const TDeliveryResult result = desk.deliverNext();
        QVERIFY2(result.outcome == TDeliveryResult::Delivered, qPrintable(result.reason));

        const TCliRun detached = runCli({u"central"_s, u"detach-month"_s, u"--data-dir"_s, dir.path(), u"2024-02"_s});
        QVERIFY2(detached.exitCode == 0, qPrintable(detached.out + detached.err));
        QVERIFY2(detached.out.contains(u"central_archive_serials_y2024m02"_s), qPrintable(detached.out));
        QVERIFY2(detached.out.contains(u"pg_dump -t '"_s), qPrintable(detached.out));
        QCOMPARE(one(u"SELECT count(*) FROM central_archive_serials_y2024m02"_s), u"345"_s);
        QCOMPARE(one(u"SELECT count(*) FROM central_archive_reports_y2024m02"_s), u"69"_s);
        QCOMPARE(one(u"SELECT count(*) || '/' || min(date) FROM central_reports"_s), u"52/2024-03-01 09:00:00.000"_s);
        QCOMPARE(runCli({u"central"_s, u"detach-month"_s, u"--data-dir"_s, dir.path(), u"2024-02"_s}).exitCode, 3);
        // What is left stands whole and takes counts.
        desk.store(countWithSerials(1, u"PLN"_s, {u"UPNEW2"_s}), 5, 5);
        QCOMPARE(desk.deliverNext().outcome, TDeliveryResult::Delivered);
        QCOMPARE(one(u"SELECT string_agg(serial_no, ',' ORDER BY serial_no) FROM central_serials WHERE serial_no "
                     u"LIKE 'UPNEW%'"_s),
                 u"UPNEW,UPNEW2"_s);
    }

#ifndef Q_OS_WIN
    // A second server is made by the suite itself: under Wine the suite shares one Linux server it cannot add to.
    // A head office on a server of its own subscribes to a branch's publication: it receives what the branch's
    // desks write, with each station its branch's, through a branch server stopped and started again (nothing
    // lost, nothing twice); its report and search cover the branch; it takes no write of a branch's role.
    void headOfficeReceivesEveryBranch()
    {
        testsupport::TPgCluster office;
        const QString started = office.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        const QString name = freshDatabase();
        const QString role = u"desk_waw_%1"_s.arg(FDatabases);
        QCOMPARE(FCluster.adminExec({u"CREATE ROLE %1 LOGIN PASSWORD 'w-secret'"_s.arg(role)}), QString());
        {
            QSqlDatabase db = openCentralDatabase(FCluster.settings(name, u"admin"_s), u"grant"_s);
            TCentralSchema::GrantDesk(db, role, {u"WAW-KASA-1"_s});
        }
        closeCentralDatabase(u"grant"_s);
        TDesk desk(u"WAW-KASA-1"_s, FCluster.settings(name, u"WAW-KASA-1"_s, role, u"w-secret"_s));
        for (int i = 0; i < 3; ++i)
            desk.store(countWithSerials(i % 2, u"PLN"_s, {u"WAWS%1A"_s.arg(i), u"WAWS%1B"_s.arg(i)}), 4 + i, 5);
        drain({&desk});
        QCOMPARE(desk.waiting(), 0);

        QTemporaryDir branchDir;
        QTemporaryDir officeDir;
        const auto restore = qScopeGuard([] { TDataFolder::clearOverride(); });
        TDataFolder::setOverride(branchDir.path());
        QVERIFY(writeCentralIni(FCluster.settings(name, u"admin"_s)));
        const TCliRun published =
            runCli({u"central"_s, u"publish"_s, u"--branch"_s, u"WAW"_s, u"--data-dir"_s, branchDir.path()});
        QVERIFY2(published.exitCode == 0, qPrintable(published.out + published.err));
        QCOMPARE(office.createDatabase(u"office"_s), QString());
        const TCentralSettings atOffice = office.settings(u"office"_s, u"admin"_s);
        TDataFolder::setOverride(officeDir.path());
        QVERIFY(writeCentralIni(atOffice));
        QCOMPARE(runCli({u"central"_s, u"init"_s, u"--data-dir"_s, officeDir.path()}).exitCode, 0);
        const TCliRun subscribed =
            runCli({u"central"_s, u"subscribe"_s, u"--branch"_s, u"WAW"_s, u"--connection"_s,
                    u"host=127.0.0.1 port=%1 dbname=%2 user=%3 password = '%4' sslmode=disable"_s.arg(FCluster.port())
                        .arg(name, testsupport::TPgCluster::adminUser(), testsupport::TPgCluster::adminPassword()),
                    u"--data-dir"_s, officeDir.path()});
        QVERIFY2(subscribed.exitCode == 0, qPrintable(subscribed.out + subscribed.err));

        const QString rows = u"SELECT r.station, r.id, CAST(r.amount AS text), r.note, s.branch, s.db_role, "
                             u"(SELECT string_agg(x.serial_no, ',' ORDER BY x.serial_no) FROM central_serials x "
                             u"WHERE x.station = r.station AND x.id_report = r.id) FROM central_reports r JOIN "
                             u"central_stations s USING (station) ORDER BY 1, 2"_s;
        const TCentralSettings atBranch = FCluster.settings(name, u"admin"_s);
        QList<QStringList> expected = rowsOf(atBranch, rows);
        QCOMPARE(expected.size(), 3);
        QCOMPARE(expected.first().at(4), u"WAW"_s);
        QTRY_COMPARE_WITH_TIMEOUT(rowsOf(atOffice, rows), expected, 30000);

        // The branch's server goes away while its desk counts on; back, it hands on what came meanwhile, once.
        QCOMPARE(FCluster.stopServer(), QString());
        const qint32 id = desk.store(countWithSerials(0, u"PLN"_s, {u"WAWS3A"_s}), 8, 5);
        desk.store(countWithSerials(1, u"PLN"_s, {u"WAWS4A"_s}), 8, 6);
        QCOMPARE(desk.deliverNext().outcome, TDeliveryResult::Retry);
        QCOMPARE(FCluster.startServer(), QString());
        drain({&desk});
        desk.correct(
            id, [](TCalculating& c) { c.note = u"poprawka"_s; }, {u"Uwagi: poprawka"_s}, 6);
        drain({&desk});
        QCOMPARE(desk.waiting(), 0);
        expected = rowsOf(atBranch, rows);
        QCOMPARE(expected.size(), 5);
        QTRY_COMPARE_WITH_TIMEOUT(rowsOf(atOffice, rows), expected, 30000);
        QCOMPARE(rowsOf(atOffice, u"SELECT count(*), count(DISTINCT (station, id_report, position)) FROM "
                                  u"central_serials"_s),
                 (QList<QStringList>{{u"8"_s, u"8"_s}}));
        // The head office had no March 2024: the month came into its default partitions, and stays there when
        // its partitions are asked for later; a month it has none of is made as anywhere.
        QCOMPARE(rowsOf(atOffice, u"SELECT DISTINCT tableoid::regclass::text FROM central_serials"_s),
                 (QList<QStringList>{{u"central_serials_default"_s}}));
        QCOMPARE(rowsOf(atOffice, u"SELECT central_ensure_month('2024-03-01'), central_ensure_month('2024-05-01')"_s),
                 (QList<QStringList>{{u"0"_s, u"3"_s}}));
        QCOMPARE(rowsOf(atOffice, u"SELECT count(*) FROM central_reports"_s), (QList<QStringList>{{u"5"_s}}));

        // The head office's report and search, of the branch and of all of them.
        const QString pdf = officeDir.filePath(u"office.pdf"_s);
        const TCliRun report =
            runCli({u"central"_s, u"report"_s, u"--from"_s, u"2024-03-01"_s, u"--to"_s, u"2024-03-31"_s, u"--branch"_s,
                    u"WAW"_s, u"--pdf"_s, pdf, u"--data-dir"_s, officeDir.path()});
        QVERIFY2(report.exitCode == 0, qPrintable(report.out + report.err));
        QVERIFY2(report.out.contains(u": 5 reports"_s), qPrintable(report.out));
        QCOMPARE(runCli({u"central"_s, u"report"_s, u"--from"_s, u"2024-03-01"_s, u"--to"_s, u"2024-03-31"_s,
                         u"--branch"_s, u"KRK"_s, u"--pdf"_s, pdf, u"--data-dir"_s, officeDir.path()})
                     .exitCode,
                 3);
        const TCliRun search =
            runCli({u"serial"_s, u"--central"_s, u"--data-dir"_s, officeDir.path(), u"WAWS3*"_s, u"WAWS0A"_s});
        QVERIFY2(search.exitCode == 0, qPrintable(search.err));
        QCOMPARE(search.out.count(u"\tWAW-KASA-1\t"_s), 2);

        // A second branch with a station name the head office holds for the first one is refused before it
        // could stop its subscription; one that has not published is told so.
        const QString second = u"%1_krk"_s.arg(name);
        QCOMPARE(FCluster.createDatabase(second), QString());
        {
            QSqlDatabase db = openCentralDatabase(FCluster.settings(second, u"admin"_s), u"second"_s);
            TCentralSchema::Upgrade(db);
        }
        closeCentralDatabase(u"second"_s);
        const QString toSecond =
            u"host=127.0.0.1 port=%1 dbname=%2 user=%3 password=%4 sslmode=disable"_s.arg(FCluster.port())
                .arg(second, testsupport::TPgCluster::adminUser(), testsupport::TPgCluster::adminPassword());
        const QStringList subscribeSecond{u"central"_s,      u"subscribe"_s, u"--branch"_s,   u"KRK"_s,
                                          u"--connection"_s, toSecond,       u"--data-dir"_s, officeDir.path()};
        const TCliRun unpublished = runCli(subscribeSecond);
        QCOMPARE(unpublished.exitCode, 1);
        QVERIFY2(unpublished.err.contains(u"central publish --branch KRK"_s), qPrintable(unpublished.err));
        QCOMPARE(FCluster.adminExec({u"INSERT INTO central_stations (station, desk_identity, db_role) VALUES "
                                     u"('WAW-KASA-1', 'x', 'y'), ('KRK-KASA-1', 'z', 'y')"_s},
                                    second),
                 QString());
        TDataFolder::setOverride(branchDir.path());
        QVERIFY(writeCentralIni(FCluster.settings(second, u"admin"_s)));
        QCOMPARE(
            runCli({u"central"_s, u"publish"_s, u"--branch"_s, u"KRK"_s, u"--data-dir"_s, branchDir.path()}).exitCode,
            0);
        const TCliRun clash = runCli(subscribeSecond);
        QCOMPARE(clash.exitCode, 1);
        QVERIFY2(clash.err.contains(u"WAW-KASA-1 (branch WAW)"_s), qPrintable(clash.err));
        QCOMPARE(rowsOf(atOffice, u"SELECT count(*) FROM pg_subscription"_s), (QList<QStringList>{{u"1"_s}}));

        // No desk writes at a head office: not through "central init --grant", not with rights given by hand.
        const TCliRun grant =
            runCli({u"central"_s, u"init"_s, u"--data-dir"_s, officeDir.path(), u"--grant"_s, role + u"=WAW-KASA-1"_s});
        QCOMPARE(grant.exitCode, 1);
        QVERIFY2(grant.err.contains(u"head office"_s), qPrintable(grant.err));
        QCOMPARE(office.adminExec({u"CREATE ROLE %1 LOGIN PASSWORD 'w-secret'"_s.arg(role),
                                   u"GRANT SELECT, INSERT, UPDATE, DELETE ON %1 TO %2"_s.arg(
                                       TCentralSchema::Tables().join(u", "_s), role),
                                   u"GRANT SELECT, INSERT ON central_stations TO %1"_s.arg(role)},
                                  u"office"_s),
                 QString());
        {
            QSqlDatabase asRole =
                openCentralDatabase(office.settings(u"office"_s, u"WAW-KASA-1"_s, role, u"w-secret"_s), u"as-role"_s);
            QSqlQuery query(asRole);
            QVERIFY(query.exec(u"UPDATE central_reports SET note = 'cudze' WHERE station = 'WAW-KASA-1'"_s));
            QCOMPARE(query.numRowsAffected(), 0);
            QVERIFY(query.exec(u"DELETE FROM central_serials WHERE station = 'WAW-KASA-1'"_s));
            QCOMPARE(query.numRowsAffected(), 0);
            QVERIFY(!query.exec(u"INSERT INTO central_report_keys (station, id, month) VALUES ('WAW-KASA-1', 77, "
                                u"'2024-03-01')"_s));
            QCOMPARE(query.lastError().nativeErrorCode(), u"42501"_s);
            QVERIFY(!query.exec(u"INSERT INTO central_stations (station, desk_identity) VALUES ('WAW-KASA-9', 'x')"_s));
            QCOMPARE(query.lastError().nativeErrorCode(), u"42501"_s);
        }
        closeCentralDatabase(u"as-role"_s);
        QCOMPARE(rowsOf(atOffice, rows), expected);
        QCOMPARE(office.adminExec({u"DROP SUBSCRIPTION kasjer_waw"_s}, u"office"_s), QString());
        QCOMPARE(office.stop(), QString());
    }
#endif

    // A central record of the first schema, written by a desk role then, is upgraded by "central init": the
    // role goes on delivering (it registers its station under the new rules), and the rows stay.
    void upgradeFromTheFirstSchemaKeepsDesksWriting()
    {
        const QString name = freshDatabase(false);
        const QString role = u"desk_v1_%1"_s.arg(FDatabases);
        // A euro count written then: its pieces per denomination come from its JSON at the upgrade; a row whose
        // JSON is no count adds none and stops nothing.
        const TCalculating euro = reportfixture::cashCount(1, u"EUR"_s, L{{u"5"_s, u"12"_s}, {u"500"_s, u"1"_s}});
        const QString oldCount = TSerializer::ObjectToJSON(&euro);
        QStringList firstSchema = TCentralSchema::UpgradeStep(1);
        // The tables of the first schema; a later step adds the pieces per denomination.
        QStringList firstTables = TCentralSchema::Tables();
        firstTables.removeAll(u"central_report_pieces"_s);
        firstSchema << u"INSERT INTO central_version (version) VALUES (1)"_s
                    << u"INSERT INTO central_reports (station, id, date, amount, direction, data) VALUES ('KASA-OLD', "
                       u"1, '2026-03-01', 10, 0, '{}')"_s
                    << u"INSERT INTO central_reports (station, id, date, amount, direction, data) VALUES ('KASA-OLD', "
                       u"2, '2026-03-01', 560, 1, '%1'), ('KASA-OLD', 3, '2026-03-01', 0, 0, 'not a count')"_s.arg(
                           oldCount)
                    << u"INSERT INTO central_report_sums (station, id_report, date, direction, currency, amount, n10, "
                       u"n20, n50, n100, n200, n500) VALUES ('KASA-OLD', 2, '2026-03-01', 1, 'EUR', 560, 0, 0, 0, 0, "
                       u"0, 1), ('KASA-OLD', 3, '2026-03-01', 0, 'PLN', 0, 0, 0, 0, 0, 0, 0)"_s
                    << u"CREATE ROLE %1 LOGIN PASSWORD 'v1-secret'"_s.arg(role)
                    << u"GRANT USAGE ON SCHEMA public TO %1"_s.arg(role)
                    << u"GRANT SELECT ON central_version TO %1"_s.arg(role)
                    << u"GRANT SELECT, INSERT, UPDATE, DELETE ON central_users, central_reports, "
                       u"central_report_changes, central_report_change_items, central_report_sums, central_serials "
                       u"TO %1"_s.arg(role);
        QCOMPARE(FCluster.adminExec(firstSchema, name), QString());
        {
            QSqlDatabase db = openCentralDatabase(FCluster.settings(name, u"admin"_s), u"upgrade"_s);
            QCOMPARE(TCentralSchema::Upgrade(db), 1);
            QCOMPARE(TCentralSchema::Version(db), TCentralSchema::CurrentVersion);
        }
        closeCentralDatabase(u"upgrade"_s);
        QCOMPARE(central(u"SELECT id_report, denom, pieces FROM central_report_pieces ORDER BY 1, 2, 3"_s),
                 (QList<QStringList>{{u"2"_s, u"5"_s, u"12"_s}, {u"2"_s, u"500"_s, u"1"_s}}));
        TDesk desk(u"KASA-NEW"_s, FCluster.settings(name, u"KASA-NEW"_s, role, u"v1-secret"_s));
        const qint32 upId = desk.store(countWithSerials(0, u"PLN"_s, {u"UP1"_s}), 4, 5);
        // The role of the first schema writes the tables added since as well.
        TCountRecorder::ensureTables(desk.query());
        TCountAlert alert;
        alert.kind = TCountAlert::Duplicate;
        alert.text = u"Numer UP1 występuje w tym liczeniu 2 razy"_s;
        alert.raisedAt = at(4, 9, 0);
        QList<TCountAlert> alerts{alert};
        TCountAlerts::add(desk.query(), upId, alerts);
        // The first schema knew no roles: the administrator gives the role its name, and it goes on.
        QCOMPARE(desk.deliverNext().outcome, TDeliveryResult::Refused);
        {
            QSqlDatabase db = openCentralDatabase(FCluster.settings(name, u"admin"_s), u"upgrade"_s);
            TCentralSchema::GrantDesk(db, role, {u"KASA-NEW"_s});
        }
        closeCentralDatabase(u"upgrade"_s);
        const TDeliveryResult result = desk.deliverNext();
        QVERIFY2(result.outcome == TDeliveryResult::Delivered, qPrintable(result.reason));
        QCOMPARE(
            central(u"SELECT station, id FROM central_reports ORDER BY 1"_s),
            (QList<QStringList>{
                {u"KASA-NEW"_s, u"1"_s}, {u"KASA-OLD"_s, u"1"_s}, {u"KASA-OLD"_s, u"2"_s}, {u"KASA-OLD"_s, u"3"_s}}));
        QCOMPARE(one(u"SELECT kind FROM central_count_alerts WHERE station = 'KASA-NEW'"_s), u"duplicate"_s);
        QCOMPARE(one(u"SELECT db_role FROM central_stations WHERE station = 'KASA-NEW'"_s), role);
        // The role granted under the first schema writes the new count's pieces too.
        QCOMPARE(one(u"SELECT count(*) FROM central_report_pieces WHERE station = 'KASA-NEW'"_s), u"1"_s);
    }

    // A record of the second schema, where a shared desk role registered its stations itself: upgraded by
    // "central init", the names it registered are given to it, and it goes on writing them all, with no
    // administrator's step; a name it never registered it may not take any more.
    void upgradeKeepsTheNamesRolesRegistered()
    {
        const QString name = freshDatabase(false);
        const QString role = u"desk_v2_%1"_s.arg(FDatabases);
        QStringList secondSchema = TCentralSchema::UpgradeStep(1) + TCentralSchema::UpgradeStep(2);
        secondSchema << u"INSERT INTO central_version (version) VALUES (2)"_s
                     << u"CREATE ROLE %1 LOGIN PASSWORD 'v2-secret'"_s.arg(role)
                     << u"GRANT USAGE ON SCHEMA public TO %1"_s.arg(role)
                     << u"GRANT SELECT ON central_version TO %1"_s.arg(role)
                     << u"GRANT SELECT, INSERT, UPDATE, DELETE ON central_users, central_reports, "
                        u"central_report_changes, central_report_change_items, central_report_sums, central_serials "
                        u"TO %1"_s.arg(role)
                     << u"GRANT SELECT, INSERT ON central_stations TO %1"_s.arg(role);
        QCOMPARE(FCluster.adminExec(secondSchema, name), QString());
        TDesk one1(u"KASA-1"_s, FCluster.settings(name, u"KASA-1"_s, role, u"v2-secret"_s));
        TDesk two(u"KASA-2"_s, FCluster.settings(name, u"KASA-2"_s, role, u"v2-secret"_s));
        QCOMPARE(FCluster.adminExec({u"INSERT INTO central_stations (station, desk_identity, db_role) VALUES "
                                     u"('KASA-1', '%1', '%3'), ('KASA-2', '%2', '%3')"_s.arg(
                                         deskIdentity(one1.query()), deskIdentity(two.query()), role)},
                                    name),
                 QString());
        FDatabase = name;
        {
            QSqlDatabase db = openCentralDatabase(FCluster.settings(name, u"admin"_s), u"upgrade"_s);
            QCOMPARE(TCentralSchema::Upgrade(db), 2);
        }
        closeCentralDatabase(u"upgrade"_s);
        one1.store(countWithSerials(0, u"PLN"_s, {u"V2A"_s}), 4, 5);
        two.store(countWithSerials(1, u"PLN"_s, {u"V2B"_s}), 5, 5);
        QCOMPARE(one1.deliverNext().outcome, TDeliveryResult::Delivered);
        QCOMPARE(two.deliverNext().outcome, TDeliveryResult::Delivered);
        TDesk three(u"KASA-3"_s, FCluster.settings(name, u"KASA-3"_s, role, u"v2-secret"_s));
        three.store(countWithSerials(0, u"PLN"_s, {u"V2C"_s}), 4, 5);
        QCOMPARE(three.deliverNext().outcome, TDeliveryResult::Refused);
        QCOMPARE(central(u"SELECT station, db_role FROM central_station_roles ORDER BY 1"_s),
                 (QList<QStringList>{{u"KASA-1"_s, role}, {u"KASA-2"_s, role}}));
        QCOMPARE(one(u"SELECT string_agg(serial_no, ',' ORDER BY serial_no) FROM central_serials"_s), u"V2A,V2B"_s);
    }

    // A branch whose desks all sign in with one shared role keeps working: the role writes the stations it
    // registered, every one of them, and a correction follows as before.
    void sharedRoleWritesEveryStationItRegistered()
    {
        const QString name = freshDatabase();
        const QString shared = u"desk_shared_%1"_s.arg(FDatabases);
        QCOMPARE(FCluster.adminExec({u"CREATE ROLE %1 LOGIN PASSWORD 's-secret'"_s.arg(shared)}), QString());
        {
            QSqlDatabase db = openCentralDatabase(FCluster.settings(name, u"admin"_s), u"grant"_s);
            TCentralSchema::GrantDesk(db, shared, {u"KASA-1"_s, u"KASA-2"_s});
        }
        closeCentralDatabase(u"grant"_s);
        TDesk one1(u"KASA-1"_s, FCluster.settings(name, u"KASA-1"_s, shared, u"s-secret"_s));
        TDesk two(u"KASA-2"_s, FCluster.settings(name, u"KASA-2"_s, shared, u"s-secret"_s));
        const qint32 id = one1.store(countWithSerials(0, u"PLN"_s, {u"SH1"_s}), 4, 5);
        two.store(countWithSerials(0, u"PLN"_s, {u"SH2"_s}), 4, 5);
        drain({&one1, &two});
        QCOMPARE(one1.waiting() + two.waiting(), 0);
        one1.correct(
            id, [](TCalculating& c) { c.note = u"poprawka"_s; }, {u"Uwagi: poprawka"_s}, 6);
        QCOMPARE(one1.deliverNext().outcome, TDeliveryResult::Delivered);
        QCOMPARE(central(u"SELECT station, note, db_role FROM central_reports JOIN central_stations USING "
                         u"(station) ORDER BY 1"_s),
                 (QList<QStringList>{{u"KASA-1"_s, u"poprawka"_s, shared}, {u"KASA-2"_s, QString(), shared}}));
    }

    // The desk's sslmode reaches the server: TLS where it asks for it, the server's certificate checked against
    // the branch's CA (here through PGSSLROOTCERT; on a desk libpq's own root.crt), a certificate from another
    // issuer or a missing CA refused with the driver's reason.
    void sslmodeReachesTheServer_data()
    {
        QTest::addColumn<QString>("sslmode");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("rootCertificate");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("disable") << u"disable"_s << u"127.0.0.1"_s << QString() << false << QString();
        QTest::newRow("require") << u"require"_s << u"127.0.0.1"_s << QString() << true << QString();
        QTest::newRow("verify-full, the branch's CA")
            << u"verify-full"_s << u"localhost"_s << u"ca.pem"_s << true << QString();
        QTest::newRow("verify-full, another issuer")
            << u"verify-full"_s << u"localhost"_s << u"otherhost.pem"_s << false << u"certificate verify failed"_s;
        QTest::newRow("verify-ca, no CA at hand")
            << u"verify-ca"_s << u"127.0.0.1"_s << u"missing.pem"_s << false << u"root certificate file"_s;
    }

    void sslmodeReachesTheServer()
    {
        QFETCH(QString, sslmode);
        QFETCH(QString, host);
        QFETCH(QString, rootCertificate);
        QFETCH(bool, tls);
        QFETCH(QString, refusal);
        const QString name = freshDatabase(false);
        TCentralSettings settings = FCluster.settings(name, u"KASA-1"_s);
        settings.sslmode = sslmode;
        settings.host = host;
        const QByteArray before = qgetenv("PGSSLROOTCERT");
        if (!rootCertificate.isEmpty())
            qputenv("PGSSLROOTCERT", QFile::encodeName(testsupport::dataPath(u"tls/"_s + rootCertificate)));
        const auto restore = qScopeGuard([&before] {
            if (before.isNull())
                qunsetenv("PGSSLROOTCERT");
            else
                qputenv("PGSSLROOTCERT", before);
        });
        try {
            bool usesTls = false;
            {
                QSqlDatabase db = openCentralDatabase(settings, u"tls"_s);
                QVERIFY2(refusal.isEmpty(), "connected where the connection must be refused");
                QSqlQuery query(db);
                QVERIFY2(query.exec(u"SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()"_s) && query.next(),
                         qPrintable(query.lastError().text()));
                usesTls = query.value(0).toBool();
            }
            closeCentralDatabase(u"tls"_s);
            QCOMPARE(usesTls, tls);
        } catch (const ECentralError& e) {
            const QString reason = QString::fromUtf8(e.what());
            QVERIFY2(!refusal.isEmpty(), qPrintable(reason));
            QVERIFY2(reason.contains(refusal), qPrintable(reason));
        }
    }

    // A server that keeps the connection and says nothing (its processes stopped): the desk's watchdog says so
    // and cuts the connection, so that the attempt ends while the server is still halted and the delivery waits
    // with its reason. On Windows the cut does not wake the writer blocked in the driver: the pane says so all the
    // same and the delivery waits under the attempt still under way. Once the server resumes, the delivery goes
    // by itself.
    void haltedServerEndsTheAttemptAndTheDeliveryGoesWhenItResumes()
    {
        const QString name = freshDatabase();
        QTemporaryDir dir;
        TDataFolder::setOverride(dir.path());
        const auto restore = qScopeGuard([] { TDataFolder::clearOverride(); });
        QVERIFY(writeCentralIni(FCluster.settings(name, u"KASA-7"_s), u"timeout=1\n"_s));
        TAssembledDesk desk(u"desk-halted"_s);
        QVERIFY(desk.opened);
        desk.setup.createEnabled();
        TOutbox* outbox = desk.setup.outbox();
        QVERIFY(outbox->hasPeer(u"central"_s));
        outbox->setRetryDelays(50, 200);
        QTRY_VERIFY_WITH_TIMEOUT(!desk.statuses.isEmpty() && desk.statuses.last() == u"Centrala: OK"_s, 15000);
        // The desk's writer has connected (its first question at start) and waits for counts: the count goes
        // over that connection, which only the desk can cut.
        QTRY_COMPARE_WITH_TIMEOUT(one(u"SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                      u"AND application_name = 'kasjer' AND pid <> pg_backend_pid()"_s),
                                  u"1"_s, 15000);

        QCOMPARE(FCluster.signalServer(testsupport::TPgCluster::TSignal::Stop), QString());
        auto wake = qScopeGuard([this] { FCluster.signalServer(testsupport::TPgCluster::TSignal::Continue); });
        TCalculating count = countWithSerials(0, u"PLN"_s, {u"HALT1"_s});
        desk.store.storeReport(&count, nullptr);
        // The pane and the journal say it while the server is halted.
        QTRY_COMPARE_WITH_TIMEOUT(desk.statuses.last(), u"Centrala: BŁĄD, czeka 1"_s, 30000);
        QVERIFY2(desk.problems.filter(u"did not answer within"_s).size() > 0, qPrintable(desk.problems.join(u'\n')));
#ifndef Q_OS_WIN
        // The attempt is over while the server is halted: the delivery says why it waits.
        const auto waitingReason = [outbox] {
            const std::optional<TDelivery> next = outbox->store().nextPending(u"central"_s);
            return next ? next->lastError : QString();
        };
        QTRY_VERIFY2_WITH_TIMEOUT(!waitingReason().isEmpty(), qPrintable(desk.problems.join(u'\n')), 30000);
#endif
        QCOMPARE(outbox->store().pendingFor(u"central"_s), 1);

        wake.dismiss();
        QCOMPARE(FCluster.signalServer(testsupport::TPgCluster::TSignal::Continue), QString());
        QTRY_COMPARE_WITH_TIMEOUT(outbox->store().pendingFor(u"central"_s), 0, 30000);
        QCOMPARE(one(u"SELECT count(*) FROM central_reports WHERE station = 'KASA-7'"_s), u"1"_s);
        QTRY_COMPARE_WITH_TIMEOUT(desk.statuses.last(), u"Centrala: OK"_s, 15000);
    }

    // What the desk has still to send reaches the record as it changes, for the branch page.
    void deskSaysWhatItHasStillToSend()
    {
        const QString name = freshDatabase();
        QTemporaryDir dir;
        TDataFolder::setOverride(dir.path());
        const auto restore = qScopeGuard([] { TDataFolder::clearOverride(); });
        QVERIFY(writeCentralIni(FCluster.settings(name, u"KASA-9"_s)));
        TAssembledDesk desk(u"desk-status"_s);
        QVERIFY(desk.opened);
        desk.setup.createEnabled();
        TOutbox* outbox = desk.setup.outbox();
        outbox->setRetryDelays(50, 200);
        TCalculating count = countWithSerials(0, u"PLN"_s, {u"ST1"_s});
        desk.store.storeReport(&count, nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(outbox->store().pendingFor(u"central"_s), 0, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(one(u"SELECT waiting || '/' || failed FROM central_desk_status WHERE station = "
                                      u"'KASA-9'"_s),
                                  u"0/0"_s, 15000);
    }

    // A server whose processes are stopped keeps the connection and never answers: the writer blocks in the
    // driver. The pane turns "BŁĄD" once an attempt outlasts its bound, a stop request (SIGTERM, or the
    // request to close an update sends, the only one on Windows) ends the listener within three seconds
    // either way, and the count waits for the next start.
    void listenStopsPromptlyOnAServerThatDoesNotAnswer_data()
    {
        QTest::addColumn<bool>("waitForError");
        QTest::addColumn<bool>("askToClose");
#ifndef Q_OS_WIN
        QTest::newRow("SIGTERM while the delivery hangs") << false << false;
        QTest::newRow("SIGTERM after the pane says BŁĄD") << true << false;
#endif
        QTest::newRow("asked to close while the delivery hangs") << false << true;
        QTest::newRow("asked to close after the pane says BŁĄD") << true << true;
    }

    void listenStopsPromptlyOnAServerThatDoesNotAnswer()
    {
        QFETCH(bool, waitForError);
        QFETCH(bool, askToClose);
        const QString name = freshDatabase();
        QTemporaryDir dir;
        TDataFolder::setOverride(dir.path());
        const bool written = writeCentralIni(FCluster.settings(name, u"KASA-5"_s),
                                             u"timeout=2\n[GENERAL]\ndevice=1\nport=/dev/kasjer-no-line\ntask=1\n"
                                             u"[general]\nenableBackgroundMode=1\n"_s);
        // The journal's debug lines tell when the delivery is under way.
        QFile marker(TDataFolder::debugMarkerPath());
        TDataFolder::clearOverride();
        QVERIFY(written);
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();

        QProcess listen;
        listen.setProgram(testsupport::programPath(u"kasjer-cli"_s));
        listen.setArguments({u"listen"_s, u"--data-dir"_s, dir.path()});
#ifdef Q_OS_WIN
        // Under Wine the second of a program's two pipes has at times stopped delivering: one carries both.
        listen.setProcessChannelMode(QProcess::MergedChannels);
#endif
        QVERIFY(testsupport::startProgram(listen));
        const auto end = qScopeGuard([&listen] {
            if (listen.state() != QProcess::NotRunning) {
                listen.kill();
                listen.waitForFinished(10000);
            }
        });
        QString out;
        QString err;
        const auto output = [&] {
            out += QString::fromUtf8(listen.readAllStandardOutput());
            err += QString::fromUtf8(listen.readAllStandardError());
            return out;
        };
        QTRY_VERIFY_WITH_TIMEOUT(output().contains(u"Centrala: OK"_s), 15000);
        // The listener's writer has connected (its first question at start) and waits for counts.
        QTRY_COMPARE_WITH_TIMEOUT(one(u"SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                      u"AND application_name = 'kasjer' AND pid <> pg_backend_pid()"_s),
                                  u"1"_s, 15000);

        QCOMPARE(FCluster.signalServer(testsupport::TPgCluster::TSignal::Stop), QString());
        const auto wake = qScopeGuard([this] { FCluster.signalServer(testsupport::TPgCluster::TSignal::Continue); });
        const TCliRun imported =
            runCli({u"import"_s, u"--data-dir"_s, dir.path(), testsupport::dataPath(u"printouts/sarnix/full.txt"_s)});
        QVERIFY2(imported.exitCode == 0, qPrintable(imported.out + imported.err));
        // The listener finds the count in its poll of the outbox and its writer sends it to the stopped server.
        QTRY_VERIFY_WITH_TIMEOUT(testsupport::journalTextIn(dir.path()).contains(u"to central, attempt 1"_s), 15000);
        if (waitForError) {
            // The status on standard output, the reason in the journal and on standard error (the two pipes
            // need not keep pace).
            QTRY_VERIFY2_WITH_TIMEOUT(output().contains(u"Centrala: BŁĄD, czeka 1"_s) &&
                                          QString(out + err).contains(u"central record: "_s) &&
                                          QString(out + err).contains(u"did not answer"_s) &&
                                          testsupport::journalTextIn(dir.path()).contains(u"did not answer"_s),
                                      qPrintable(out + err), 15000);
        } else {
            QVERIFY(!output().contains(u"BŁĄD"_s));
        }

        QElapsedTimer stopping;
        qint64 bound = 3000;
        if (askToClose) {
            // `close` answers once the listener's process has ended. Starting kasjer-cli is not the listener's
            // time: what one start costs here (a second or more under Wine) is added to the bound.
            QElapsedTimer starting;
            starting.start();
            QCOMPARE(runCli({u"--version"_s}).exitCode, 0);
            bound += starting.elapsed();
            stopping.start();
            const TCliRun closed = runCli({u"close"_s, u"--data-dir"_s, dir.path(), u"--wait"_s, u"20"_s});
            QVERIFY2(closed.exitCode == 0, qPrintable(closed.out + closed.err));
        } else {
#ifndef Q_OS_WIN
            stopping.start();
            QVERIFY(::kill(static_cast<pid_t>(listen.processId()), SIGTERM) == 0);
#endif
        }
        QTRY_VERIFY_WITH_TIMEOUT(listen.state() == QProcess::NotRunning, bound);
        QVERIFY2(stopping.elapsed() < bound, qPrintable(u"%1 ms, bound %2 ms"_s.arg(stopping.elapsed()).arg(bound)));
        output();
        QCOMPARE(listen.exitStatus(), QProcess::NormalExit);
        QVERIFY2(listen.exitCode() == 0, qPrintable(out + err));
        // The listener says why it stopped.
        QVERIFY2(QString(out + err).contains(askToClose ? u"stopped on request to close"_s : u"stopped on SIGTERM"_s),
                 qPrintable(out + err));
#ifndef Q_OS_WIN
        // Released by cutting its connection, not left behind. Windows' socket shutdown does not wake a writer
        // waiting in the driver: there it is let go after its bound and ends with the program, whose prompt
        // end is what counts.
        QVERIFY2(!testsupport::journalTextIn(dir.path()).contains(u"left to end with the program"_s), qPrintable(err));
#endif

        // Nothing was dropped: the delivery waits for the next start.
        const TCliRun pending = runCli({u"deliveries"_s, u"--pending"_s, u"--data-dir"_s, dir.path()});
        QVERIFY2(pending.out.contains(u"\tcentral\t"_s), qPrintable(pending.out));
    }

    void cleanupTestCase()
    {
        QCOMPARE(FCluster.stop(), QString());
    }
};

QTEST_GUILESS_MAIN(TestCentralRecord)
#include "test_centralrecord.moc"
