// Data folders written by every earlier form of the program open in this one: each form of data.dbs is made
// here from the statements that version ran, with a user and a stored count in it, then opened, upgraded in one
// transaction and used. A file from a newer version is refused and left byte for byte as it was.
#include "base/clock.h"
#include "base/datafolder.h"
#include "base/journal.h"
#include "model/serializer.h"
#include "reportfixture.h"
#include "reports/reportdata.h"
#include "storage/deliverystore.h"
#include "storage/serialindex.h"
#include "storage/statements.h"
#include "testsupport.h"
#include "users/userstore.h"

#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// What one version of the program added to the file, and what it had written there by the time the copy was
// taken. Forms build on each other in the order below, which is the order they came in.
struct TForm
{
    QString name;
    QStringList schema;
    QStringList data;
};

const QString OldSerial = u"AB1234567"_s;
const QString NewSerial = u"CD7654321"_s;
const QString OldPrintout = u"2026-12-16/0001.txt"_s;
const QString Password = u"tajne"_s;

// The count an older version stored as report 1, as its JSON.
QString oldCountJson()
{
    TCalculating count = reportfixture::cashCount(0, u"PLN"_s, {{u"100"_s, u"6"_s}});
    count.id = 1;
    count.serialNo = {{OldSerial, u"100"_s, u"PLN"_s}};
    return TSerializer::ObjectToJSON(&count);
}

QString quoted(const QString& text)
{
    return u"'"_s + QString(text).replace(u"'"_s, u"''"_s) + u"'"_s;
}

const QList<TForm>& forms()
{
    static const QList<TForm> list{
        // The creation statements have never changed; report 1 was stored the way the first version stored it.
        {u"first schema"_s,
         TDaoSqlite::newStructure(),
         {u"INSERT INTO users (id_group, name, surname, password, dt_add, dt_last_login, active, id_softnet) VALUES "
          "(1, 'Jan', 'Kowalski', '%1', '2026-12-01 08:00:00.000', '1899-12-30', 1, '07')"_s.arg(
              TdmUsers::Sha512Hex(Password)),
          u"INSERT INTO reports (id_user, date, count_type, isSN, amount, direction, note, currency) VALUES "
          "(1, '2026-12-17 09:30:00.000', 'MIX', 1, 600, 0, 'stara', 'PLN')"_s,
          u"INSERT INTO report_details (id_report, data) VALUES (1, %1)"_s.arg(quoted(oldCountJson()))}},
        {u"users.SID"_s, {uR"(ALTER TABLE "users" ADD COLUMN "SID" TEXT NULL;)"_s}, {}},
        {u"report details index"_s,
         {uR"(CREATE INDEX IF NOT EXISTS "idx_report_details_id_report" ON "report_details" ("id_report");)"_s},
         {}},
        // From here on the file kept a write-ahead log.
        {u"deliveries outbox"_s,
         {u"PRAGMA journal_mode = WAL"_s,
          uR"(CREATE TABLE IF NOT EXISTS "main"."deliveries" ("id" INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "id_report" INTEGER NOT NULL, "peer" TEXT NOT NULL, "event" TEXT NOT NULL, "destination" TEXT, "state" TEXT NOT NULL DEFAULT 'pending', "attempts" INTEGER NOT NULL DEFAULT 0, "last_error" TEXT, "created" DATETIME, "updated" DATETIME))"_s,
          uR"(CREATE INDEX IF NOT EXISTS "main"."deliveries_state_peer" ON "deliveries" ("state", "peer", "id"))"_s},
         {u"INSERT INTO deliveries (id_report, peer, event, destination, state, attempts, created, updated) VALUES "
          "(1, 'softnet', 'count', '07', 'delivered', 1, '2026-12-17 09:30:01.000', '2026-12-17 09:30:02.000')"_s}},
        // The one-time fill had put report 1 straight under the big index.
        {u"serial-number index"_s,
         {u"CREATE TABLE IF NOT EXISTS serial_numbers (id_report INTEGER NOT NULL REFERENCES reports (id) ON DELETE "
          "CASCADE, currency TEXT NOT NULL DEFAULT '', denom TEXT NOT NULL DEFAULT '', serial_no TEXT NOT NULL, "
          "merged INTEGER NOT NULL DEFAULT 0)"_s,
          u"CREATE INDEX IF NOT EXISTS idx_serial_numbers_serial_no ON serial_numbers (serial_no, id_report DESC) "
          "WHERE merged = 1"_s,
          u"CREATE INDEX IF NOT EXISTS idx_serial_numbers_recent ON serial_numbers (serial_no, id_report DESC) "
          "WHERE merged = 0"_s,
          u"CREATE INDEX IF NOT EXISTS idx_serial_numbers_id_report ON serial_numbers (id_report)"_s,
          u"CREATE TABLE IF NOT EXISTS serial_index_fill (id INTEGER PRIMARY KEY CHECK (id = 1), fill_upto INTEGER "
          "NOT NULL, filled INTEGER NOT NULL)"_s,
          u"CREATE TABLE IF NOT EXISTS suspect_serial_numbers (id INTEGER PRIMARY KEY, serial_no TEXT NOT NULL, "
          "currency TEXT NOT NULL DEFAULT '', denom TEXT NOT NULL DEFAULT '', note TEXT NOT NULL DEFAULT '', dt_add "
          "DATETIME)"_s,
          u"CREATE INDEX IF NOT EXISTS idx_suspect_serial_numbers_serial_no ON suspect_serial_numbers (serial_no)"_s},
         {u"INSERT INTO serial_index_fill (id, fill_upto, filled) VALUES (1, 1, 1)"_s,
          u"INSERT INTO serial_numbers (id_report, currency, denom, serial_no, merged) VALUES (1, 'PLN', '100', "
          "'%1', 1)"_s.arg(OldSerial)}},
        {u"printout links"_s,
         {uR"(CREATE TABLE IF NOT EXISTS "main"."printout_reports" ("printout" TEXT PRIMARY KEY NOT NULL, "id_report" INTEGER NOT NULL))"_s},
         {u"INSERT INTO printout_reports (printout, id_report) VALUES ('%1', 1)"_s.arg(OldPrintout)}},
        // New counts' numbers indexed between counts; the fill's own rows under an index of their own.
        {u"serial index beside the store"_s,
         {u"ALTER TABLE serial_index_fill ADD COLUMN indexed INTEGER NOT NULL DEFAULT 0"_s,
          u"CREATE INDEX IF NOT EXISTS idx_serial_numbers_filled ON serial_numbers (serial_no, id_report DESC) "
          "WHERE merged = 2"_s},
         {u"UPDATE serial_index_fill SET indexed = 1"_s}},
        {u"recorded deliveries"_s,
         {uR"(CREATE TABLE IF NOT EXISTS "main"."deliveries_recorded" ("id" INTEGER PRIMARY KEY NOT NULL, "id_report" INTEGER NOT NULL, "event" TEXT NOT NULL, "peers" TEXT NOT NULL))"_s},
         {}},
        {u"printout digests"_s,
         {uR"(CREATE TABLE IF NOT EXISTS "main"."printout_digests" ("digest" TEXT NOT NULL, "id_report" INTEGER NOT NULL))"_s,
          uR"(CREATE INDEX IF NOT EXISTS "idx_printout_digests_digest" ON "printout_digests" ("digest"))"_s},
         {u"INSERT INTO printout_digests (digest, id_report) VALUES ('digest-0001', 1)"_s}},
        {u"delivery request ids"_s,
         {uR"(ALTER TABLE "main"."deliveries" ADD COLUMN "request_id" TEXT NULL)"_s},
         {u"UPDATE deliveries SET request_id = 'req-0001'"_s}},
        {u"sign-in failures"_s,
         {uR"(CREATE TABLE IF NOT EXISTS "main"."sign_in_failures" ("id_user" INTEGER PRIMARY KEY NOT NULL, "failures" INTEGER NOT NULL DEFAULT 0, "last_failure" INTEGER NOT NULL DEFAULT 0))"_s},
         {}},
        {u"digests filled once"_s,
         {uR"(CREATE TABLE IF NOT EXISTS "main"."printout_digests_filled" ("filled_at" DATETIME NOT NULL))"_s},
         {u"INSERT INTO printout_digests_filled (filled_at) VALUES ('2026-12-16 10:00:00')"_s}},
        // The last form before the file carried its schema version.
        {u"desk identity"_s,
         {uR"(CREATE TABLE IF NOT EXISTS "main"."desk_identity" ("id" INTEGER PRIMARY KEY NOT NULL CHECK ("id" = 1), "identity" TEXT NOT NULL, "created" DATETIME))"_s},
         {u"INSERT INTO desk_identity (id, identity, created) VALUES (1, '6f1c2a8e-0000-4000-8000-000000000001', "
          "'2026-12-16 10:00:00')"_s}},
    };
    return list;
}

int formIndex(const QString& name)
{
    for (qsizetype i = 0; i < forms().size(); ++i) {
        if (forms().at(i).name == name)
            return int(i);
    }
    return -1;
}

// The file as the version that added form `last` left it: the schema of every form up to it, then their data.
QString makeForm(const QString& path, int last)
{
    QStringList statements;
    for (int i = 0; i <= last; ++i)
        statements += forms().at(i).schema;
    for (int i = 0; i <= last; ++i)
        statements += forms().at(i).data;
    return testsupport::runStatements(path, statements);
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every schema object by type and name, and each table's columns in order: what the program relies on, whatever
// the statements that made them looked like.
QStringList schemaOf(TDbConnection& db)
{
    QSqlQuery& q = db.FDQuery1();
    QStringList objects;
    db.exec(u"SELECT type, name, tbl_name FROM sqlite_master ORDER BY type, name"_s);
    while (q.next())
        objects << q.value(0).toString() + u' ' + q.value(1).toString() + u" on "_s + q.value(2).toString();
    q.finish();
    QStringList tables;
    db.exec(u"SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"_s);
    while (q.next())
        tables << q.value(0).toString();
    q.finish();
    for (const QString& table : tables) {
        db.exec(u"SELECT name FROM pragma_table_info(:t) ORDER BY cid"_s, {{u"t"_s, table}});
        QStringList columns;
        while (q.next())
            columns << q.value(0).toString();
        q.finish();
        objects << table + u": "_s + columns.join(u' ');
    }
    return objects;
}

QList<qint32> hitReports(TDbConnection& db, const QString& serial)
{
    QList<qint32> ids;
    for (const TSerialHit& hit : TSerialIndex::search(db.FDQuery1(), *TSerialPattern::parse(serial)))
        ids << hit.reportId;
    return ids;
}

} // namespace

class TestOlderDataFolders : public QObject
{
    Q_OBJECT

    QTemporaryDir FLogDir;
    std::unique_ptr<QTemporaryDir> FDir;
    QStringList FCurrentSchema;

    QString dbPath() const { return FDir->filePath(u"data.dbs"_s); }

    QStringList journalSince(qsizetype mark) const { return testsupport::journalEntries().mid(mark); }

    // Sign-in, a new count with its deliveries and printout links, the day's report, a serial search and the
    // deliveries listing, on a file of the given form.
    void useForADay(TDbConnection& db)
    {
        QFETCH(int, form);
        const auto had = [form](const QString& name) { return form >= formIndex(name); };
        QSqlQuery& q = db.FDQuery1();

        // Sign-in of the user the older version kept, by password and through the account link.
        TdmUsers users(q);
        users.Init();
        QCOMPARE(users.UserCount(), 1);
        QVERIFY(!users.hndOnPswdVerify(1, Password.toUpper()));
        QVERIFY(users.hndOnPswdVerify(1, Password));
        QCOMPARE(users.CurrentUserId(), 1);
        users.setSIDProvider([] { return u"S-1-22-1-1000"_s; });
        QCOMPARE(users.SaveWindowsSIDForCurrentUser(true), quint8(0));
        QVERIFY(users.TryWindowsIntegratedLogin());

        // A new count, stored as the desk stores it: its deliveries recorded and its serial numbers handed on in
        // its transaction, its printout and digest linked.
        TDeliveryStore deliveries(db.database());
        TReportStore store(db.database(), [&users] { return users.CurrentUserId(); });
        store.setInTransaction([&](const TCalculating& report, bool inserted) {
            TSerialIndex::reportStored(q, report, inserted);
            deliveries.record(report.id, TDeliveryEvent::Count, {{u"softnet"_s, u"07"_s}});
        });
        TCalculating count = reportfixture::cashCount(0, u"PLN"_s, {{u"200"_s, u"2"_s}});
        count.serialNo = {{NewSerial, u"200"_s, u"PLN"_s}};
        QVERIFY(store.storeReport(&count, nullptr, {u"2026-12-17/0002.txt"_s, u"digest-0002"_s}).what ==
                TStoreResult::TWhat::Stored);
        QCOMPARE(count.id, 2);
        QCOMPARE(TReportStore::reportOfPrintout(q, u"2026-12-17/0002.txt"_s), 2);
        QCOMPARE(TReportStore::reportOfDigest(q, u"digest-0002"_s), 2);
        QCOMPARE(TReportStore::reportOfPrintout(q, OldPrintout), had(u"printout links"_s) ? 1 : 0);
        QCOMPARE(TReportStore::reportOfDigest(q, u"digest-0001"_s), had(u"printout digests"_s) ? 1 : 0);

        // The day's report holds the old count and the new one.
        TReportFilter day;
        day.dateFrom = day.dateTo = QDate(2026, 12, 17);
        TCalculatingRptList rows;
        QCOMPARE(loadReportRows(q, day, rows), 2);
        QStringList listed;
        for (qsizetype i = 0; i < rows.Count(); ++i, rows.Next())
            listed << u"%1 %2"_s.arg(rows.CurrentItem().Calculating->id).arg(rows.CurrentItem().OperatorName);
        listed.sort();
        QCOMPARE(listed, (QStringList{u"1 Jan Kowalski"_s, u"2 Jan Kowalski"_s}));

        // The old count's serial number is found at once, once, before any index turn; both after the turns.
        QCOMPARE(hitReports(db, OldSerial), QList<qint32>{1});
        while (TSerialIndex::fillStep(q, 100) > 0) {
        }
        QCOMPARE(TSerialIndex::indexNew(q), 1);
        QCOMPARE(hitReports(db, OldSerial), QList<qint32>{1});
        QCOMPARE(hitReports(db, NewSerial), QList<qint32>{2});

        // The deliveries listing: the older version's delivered count, and the new one waiting with its
        // request id.
        QCOMPARE(deliveries.settleRecorded(u"2026-12-17 11:00:00.000"_s), 1);
        QStringList outbox;
        for (const TDelivery& d : deliveries.list({}))
            outbox << u"%1 %2 %3"_s.arg(d.idReport).arg(d.peer, d.stateText());
        QStringList expected{u"2 softnet pending"_s};
        if (had(u"deliveries outbox"_s))
            expected.prepend(u"1 softnet delivered"_s);
        QCOMPARE(outbox, expected);
        const std::optional<TDelivery> waiting = deliveries.nextPending(u"softnet"_s);
        QVERIFY(waiting);
        QVERIFY(deliveries.setRequestId(waiting->id, u"req-0002"_s));
        QCOMPARE(deliveries.find(waiting->id)->requestId, u"req-0002"_s);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(testsupport::openJournal(FLogDir.path()));
        TClock::setNowProvider([] { return QDateTime(QDate(2026, 12, 17), QTime(11, 0)); });
        // The schema of a file this version makes new, with its one-time fill done.
        QTemporaryDir dir;
        TDbConnection db(u"new file"_s);
        QVERIFY(db.startUp(dir.filePath(u"data.dbs"_s)));
        FCurrentSchema = schemaOf(db);
        QVERIFY(FCurrentSchema.contains(u"index idx_serial_numbers_filled on serial_numbers"_s));
    }

    void cleanupTestCase()
    {
        TClock::reset();
        testsupport::closeJournal();
    }

    void init()
    {
        FDir = std::make_unique<QTemporaryDir>();
        QVERIFY(FDir->isValid());
    }

    void cleanup() { FDir.reset(); }

    void everyEarlierFormOpensAndWorks_data()
    {
        QTest::addColumn<int>("form");
        for (qsizetype i = 0; i < forms().size(); ++i)
            QTest::newRow(qPrintable(forms().at(i).name)) << int(i);
    }

    // Opened as the desk opens it, upgraded to this version's schema and stamp, then used the way a working day
    // uses it: sign-in, a new count with its deliveries and printout links, the day's report, a serial search
    // and the deliveries listing.
    void everyEarlierFormOpensAndWorks()
    {
        QFETCH(int, form);
        QCOMPARE(makeForm(dbPath(), form), QString());
        const qsizetype mark = testsupport::journalEntries().size();

        TDbConnection db;
        QVERIFY2(db.startUp(dbPath()), qPrintable(db.lastFailure().describe(dbPath())));
        QCOMPARE(db.fileSchemaVersion(), TDbConnection::SchemaVersion);
        const QStringList said = journalSince(mark);
        QVERIFY2(said.contains(u"[Info   ] TfrrMain.checkDatabaseStructure - database brought from schema version 0 "
                               "to %1"_s.arg(TDbConnection::SchemaVersion)),
                 qPrintable(said.join(u'\n')));
        QVERIFY(!said.join(u'\n').contains(u"Step="_s));
        // A statement the file cannot take fails its row with the driver's words.
        try {
            useForADay(db);
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(schemaOf(db), FCurrentSchema);
    }

    void newerFileIsRefusedUntouched_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("opened to work in it") << false;
        QTest::newRow("opened to read") << true;
    }

    // A file a newer version stamped is neither upgraded backwards nor read: refused before anything touches it.
    void newerFileIsRefusedUntouched()
    {
        QFETCH(bool, readOnly);
        QCOMPARE(makeForm(dbPath(), int(forms().size()) - 1), QString());
        {
            TDbConnection current(u"current"_s);
            QVERIFY(current.startUp(dbPath()));
            current.exec(TDaoSqlite::setSchemaVersion(TDbConnection::SchemaVersion + 1));
        }
        // Kept by a newer version without a write-ahead log: this version's connection settings would change
        // that in the file itself, so only a refusal before them leaves it as it was.
        QCOMPARE(testsupport::runStatements(dbPath(), {u"PRAGMA journal_mode = DELETE"_s}), QString());
        const QByteArray before = fileBytes(dbPath());
        QVERIFY(!before.isEmpty());
        QCOMPARE(int(before.at(18)), 1); // the header's write version: 1 rollback journal, 2 write-ahead log

        TDbConnection db;
        QVERIFY(!(readOnly ? db.openReadOnly(dbPath()) : db.startUp(dbPath())));
        QCOMPARE(db.lastFailure().kind, TDbFailureKind::TooNew);
        QCOMPARE(db.lastFailure().describe(dbPath()),
                 u"the database %1 was written by a newer version of the program and is left as it is; use that "
                 "version or a later one (schema version %2; this version knows up to %3)"_s.arg(dbPath())
                     .arg(TDbConnection::SchemaVersion + 1)
                     .arg(TDbConnection::SchemaVersion));
        QVERIFY(!db.isOpen());
        QCOMPARE(fileBytes(dbPath()), before);
    }

    // A step that cannot be made undoes the steps before it: the file keeps its old form and no stamp, and the
    // start ends with the step named.
    void failedUpgradeLeavesTheFileAsItWas()
    {
        QCOMPARE(makeForm(dbPath(), formIndex(u"deliveries outbox"_s)), QString());
        // Something in the way of the last step: a view where the digests table goes cannot be indexed.
        QCOMPARE(testsupport::runStatements(dbPath(), {u"CREATE VIEW printout_digests AS SELECT 1 AS digest"_s}),
                 QString());
        QStringList schemaBefore;
        {
            TDbConnection reader(u"reader"_s);
            QVERIFY(reader.openReadOnly(dbPath()));
            schemaBefore = schemaOf(reader);
        }
        const QByteArray before = fileBytes(dbPath());
        const qsizetype mark = testsupport::journalEntries().size();

        TDbConnection db;
        QVERIFY(!db.startUp(dbPath()));
        QVERIFY(!db.isOpen());
        const QString digestsStep = u"6"_s;
        QCOMPARE(db.lastFailure().detail,
                 u"the upgrade from schema version 0 to %1 stopped at step %2 (printout digests) and was undone, the "
                 "file is as it was: views may not be indexed"_s.arg(TDbConnection::SchemaVersion)
                     .arg(digestsStep));
        QVERIFY(journalSince(mark).contains(u"[Error  ] TfrrMain.checkDatabaseStructure - Step="_s + digestsStep));
        QCOMPARE(fileBytes(dbPath()), before);
        TDbConnection reader(u"reader"_s);
        QVERIFY(reader.openReadOnly(dbPath()));
        QCOMPARE(reader.fileSchemaVersion(), 0);
        QCOMPARE(schemaOf(reader), schemaBefore);
    }
};

QTEST_GUILESS_MAIN(TestOlderDataFolders)
#include "test_olderdatafolders.moc"
