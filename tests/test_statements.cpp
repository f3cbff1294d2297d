/*
 * Runs the storage layer against real SQLite files and compares what SQLite itself reports with
 * written-out expectations. Before each test a fresh temporary folder is made and the journal is
 * marked, so a test starts without a database and looks at journal lines of its own run. Tests
 * then let TDbConnection create, upgrade, read or refuse a file, and read the result back through
 * the small query helpers at the top. Files that the program would not produce itself are built by
 * raw Qt connections, by test-support calls or by undoing parts of a new schema. Connections that
 * must be gone before the next step live in inner blocks, and limits shared by the whole process
 * are put back by scope guards.
 */
#include "base/datafolder.h"
#include "base/journal.h"
#include "storage/dbconnection.h"
#include "storage/statements.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

#include "testsupport.h"

using namespace Qt::StringLiterals;

namespace {

// A file that cannot be opened gives the same empty array as a file of 0 bytes, so a
// before-and-after comparison proves something when the first reading had content.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Splits at single spaces and keeps repeats: "id id descr" gives three entries, which the "bound
// twice" case depends on.
QStringList names(QStringView spaced)
{
    return spaced.toString().split(QLatin1Char(' '));
}

// The value is copied out before finish() ends the read, so no open SELECT lingers on the
// connection's shared query. Without a row the result is an invalid QVariant, whose toInt() is 0,
// the same as a real count of 0.
QVariant scalar(TDbConnection& db, const QString& text)
{
    db.exec(text);
    QSqlQuery& q = db.FDQuery1();
    const QVariant v = q.next() ? q.value(0) : QVariant();
    q.finish();
    return v;
}

// Lists the tables through the program's own statement, so a check made with it also exercises
// existingTables().
QStringList tableNames(TDbConnection& db)
{
    db.exec(TDaoSqlite::existingTables());
    QStringList names;
    while (db.FDQuery1().next())
        names.append(db.FDQuery1().value(0).toString());
    db.FDQuery1().finish();
    return names;
}

// The tables of a new file and their columns as PRAGMA table_info reports them:
// "<name> <type>[ not null][ default <value>][ key]".
const QList<std::pair<QString, QStringList>>& newFileTables()
{
    // Built once and shared by the table check and the column check. Column order counts, because
    // the columns are compared in the order SQLite numbers them; table order does not, because
    // both lists of names are sorted first. A default stands as it is written in the schema, so a
    // text default keeps its quotes: 'pending'.
    static const QList<std::pair<QString, QStringList>> tables{
        {QStringLiteral("rt_groups"), {QStringLiteral("id INTEGER not null key"), QStringLiteral("descr TEXT")}},
        {QStringLiteral("users"),
         {QStringLiteral("id INTEGER not null key"), QStringLiteral("id_group INTEGER"), QStringLiteral("name TEXT"),
          QStringLiteral("surname TEXT"), QStringLiteral("password TEXT"), QStringLiteral("dt_add DATETIME"),
          QStringLiteral("dt_last_login DATETIME default 0"), QStringLiteral("active INTEGER default 1"),
          QStringLiteral("id_softnet TEXT (8)"), QStringLiteral("SID TEXT")}},
        {QStringLiteral("reports"),
         {QStringLiteral("id INTEGER not null key"), QStringLiteral("id_user INTEGER"), QStringLiteral("date DATETIME"),
          QStringLiteral("count_type TEXT"), QStringLiteral("isSN INTEGER"), QStringLiteral("amount REAL"),
          QStringLiteral("direction INTEGER"), QStringLiteral("note TEXT"), QStringLiteral("currency TEXT (3)")}},
        {QStringLiteral("report_details"), {QStringLiteral("id_report INTEGER"), QStringLiteral("data TEXT")}},
        {QStringLiteral("report_changes"),
         {QStringLiteral("id INTEGER not null key"), QStringLiteral("id_report INTEGER"),
          QStringLiteral("id_user INTEGER"), QStringLiteral("date DATETIME")}},
        {QStringLiteral("report_change_items"),
         {QStringLiteral("id_report_change INTEGER"), QStringLiteral("chage TEXT")}},
        {QStringLiteral("deliveries"),
         {QStringLiteral("id INTEGER not null key"), QStringLiteral("id_report INTEGER not null"),
          QStringLiteral("peer TEXT not null"), QStringLiteral("event TEXT not null"),
          QStringLiteral("destination TEXT"), QStringLiteral("state TEXT not null default 'pending'"),
          QStringLiteral("attempts INTEGER not null default 0"), QStringLiteral("last_error TEXT"),
          QStringLiteral("created DATETIME"), QStringLiteral("updated DATETIME"), QStringLiteral("request_id TEXT")}},
        {QStringLiteral("deliveries_recorded"),
         {QStringLiteral("id INTEGER not null key"), QStringLiteral("id_report INTEGER not null"),
          QStringLiteral("event TEXT not null"), QStringLiteral("peers TEXT not null")}},
        {QStringLiteral("serial_numbers"),
         {QStringLiteral("id_report INTEGER not null"), QStringLiteral("currency TEXT not null default ''"),
          QStringLiteral("denom TEXT not null default ''"), QStringLiteral("serial_no TEXT not null"),
          QStringLiteral("merged INTEGER not null default 0")}},
        {QStringLiteral("serial_index_fill"),
         {QStringLiteral("id INTEGER key"), QStringLiteral("fill_upto INTEGER not null"),
          QStringLiteral("filled INTEGER not null"), QStringLiteral("indexed INTEGER not null default 0")}},
        {QStringLiteral("suspect_serial_numbers"),
         {QStringLiteral("id INTEGER key"), QStringLiteral("serial_no TEXT not null"),
          QStringLiteral("currency TEXT not null default ''"), QStringLiteral("denom TEXT not null default ''"),
          QStringLiteral("note TEXT not null default ''"), QStringLiteral("dt_add DATETIME")}},
        {QStringLiteral("printout_reports"),
         {QStringLiteral("printout TEXT not null key"), QStringLiteral("id_report INTEGER not null")}},
        {QStringLiteral("printout_digests"),
         {QStringLiteral("digest TEXT not null"), QStringLiteral("id_report INTEGER not null"),
          QStringLiteral("copy INTEGER not null default 0")}},
        {QStringLiteral("sign_in_failures"),
         {QStringLiteral("id_user INTEGER not null key"), QStringLiteral("failures INTEGER not null default 0"),
          QStringLiteral("last_failure INTEGER not null default 0")}},
        {QStringLiteral("desk_identity"),
         {QStringLiteral("id INTEGER not null key"), QStringLiteral("identity TEXT not null"),
          QStringLiteral("created DATETIME")}},
        {QStringLiteral("printout_digests_filled"), {QStringLiteral("filled_at DATETIME not null")}},
    };
    return tables;
}

// Turns each row into one string, its fields joined by a space. NULL and the empty text both come
// out as nothing between the separators, so a test that must tell them apart has to do so in its
// SQL, with quote() or IFNULL.
QStringList rowsOf(TDbConnection& db, const QString& text, const TSqlParams& params = {})
{
    db.exec(text, params);
    QSqlQuery& q = db.FDQuery1();
    QStringList rows;
    while (q.next()) {
        QStringList fields;
        for (int i = 0; i < q.record().count(); ++i)
            fields.append(q.value(i).toString());
        rows.append(fields.join(QLatin1Char(' ')));
    }
    q.finish();
    return rows;
}

} // namespace

// Qt Test calls the private slots by name: a slot ending in _data fills the table for the slot
// without that ending, which then runs once per row. init() runs before each of those rows too, so
// no row sees a database left by another.
class TestDaoSqlite : public QObject
{
    Q_OBJECT

    QTemporaryDir FLogDir;
    // Held by pointer so that init() can replace it; QTemporaryDir deletes its folder when
    // destroyed, which clears away the files of the test before. The connections of a test are
    // locals and are gone by then.
    std::unique_ptr<QTemporaryDir> FDir;
    testsupport::TJournalReader FJournal;

    // Names the file without creating it. A test that wants an existing file has to make one
    // first, otherwise startUp() meets a path with nothing there.
    QString dbPath() const { return FDir->filePath(QStringLiteral("data.dbs")); }

private slots:
    // The journal lives in a folder of its own, so the tests that list the database folder can
    // demand that data.dbs is the one file in it.
    void initTestCase() { QVERIFY(testsupport::openDebugJournal(FLogDir.path())); }

    void cleanupTestCase() { testsupport::closeJournal(); }

    void init()
    {
        FDir = std::make_unique<QTemporaryDir>();
        QVERIFY(FDir->isValid());
        // The journal is opened once for the whole run, so without a new mark a test could find
        // lines that an earlier one wrote.
        FJournal.mark();
    }

    void newFileHasSchemaGroupsAndSid()
    {
        TDbConnection db;
        QVERIFY(db.startUp(dbPath()));

        QVERIFY(FJournal.contains(QStringLiteral("[DEBUG  ] TfrrMain.prepareConnection - connection: DriverID=SQLite "
                                                 "Database=") +
                                  dbPath() + QStringLiteral(" QSQLITE_BUSY_TIMEOUT=5000")));
        // The text is compared letter by letter, spelling included. The tests of refused files
        // search for the same word to prove that no schema was created; if the message changes,
        // those searches must change with it or they pass without checking anything.
        QVERIFY(
            FJournal.contains(QStringLiteral("[Info   ] TfrrMain.createNewSqlite - creted new database structure")));
        QVERIFY(
            FJournal.contains(QStringLiteral("[Info   ] TfrrMain.openDatabase - connection to database was opened")));
        QVERIFY(!FJournal.since().join(QLatin1Char('\n')).contains(QStringLiteral("Error")));

        // Every table of the program and nothing else (SQLite's own counter table aside).
        QStringList expected;
        for (const auto& [table, columns] : newFileTables())
            expected.append(table);
        QStringList actual = rowsOf(db, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND "
                                                       "name <> 'sqlite_sequence'"));
        // sqlite_master lists tables in its own order, so both sides are sorted before the
        // comparison. Equal lists mean that neither a missing nor an extra table goes unnoticed.
        actual.sort();
        expected.sort();
        QCOMPARE(actual, expected);

        // The groups are compared unsorted, so the order in which getGroups() returns them is part
        // of the expectation, as are the ids 1 to 3.
        db.exec(TDaoSqlite::getGroups());
        QStringList groups;
        while (db.FDQuery1().next())
            groups.append(db.FDQuery1().value(0).toString() + QLatin1Char('=') + db.FDQuery1().value(1).toString());
        db.FDQuery1().finish();
        QCOMPARE(groups, (QStringList{QStringLiteral("1=Administrator"), QStringLiteral("2=Skarbnik"),
                                      QStringLiteral("3=Rozado")}));
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM users")).toInt(), 0);
        // columnExists() answers with a count: 1 when the column is there, 0 when it is not.
        QCOMPARE(scalar(db, TDaoSqlite::columnExists(QStringLiteral("users"), QStringLiteral("SID"))).toInt(), 1);
    }

    // One row per table, so a wrong column is reported under the name of its table and the other
    // tables are still checked.
    void newFileColumns_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QStringList>("columns");
        for (const auto& [table, columns] : newFileTables())
            QTest::newRow(qPrintable(table)) << table << columns;
    }

    // Each table of a new file with its columns, types, NOT NULL, defaults and keys in order, as SQLite reports
    // them: users with the SID column the upgrade adds, the outbox, the serial-number index, the printout record.
    void newFileColumns()
    {
        QFETCH(QString, table);
        QFETCH(QStringList, columns);
        TDbConnection db;
        QVERIFY(db.startUp(dbPath()));
        // Builds the notation of newFileTables() inside SQLite. For the state column of deliveries
        // the parts are "state", " ", "TEXT", " not null", " default 'pending'" and an empty key
        // part. Without a default, ' default ' || NULL is NULL and IFNULL turns it into nothing;
        // without it the whole row would become NULL. pk is the position within the key, hence the
        // test for greater than 0.
        QCOMPARE(rowsOf(db,
                        QStringLiteral("SELECT name || ' ' || type || CASE WHEN \"notnull\" THEN ' not null' ELSE '' "
                                       "END || IFNULL(' default ' || dflt_value, '') || CASE WHEN pk > 0 THEN ' key' "
                                       "ELSE '' END FROM pragma_table_info(:table) ORDER BY cid"),
                        {{QStringLiteral("table"), table}}),
                 columns);
    }

    void newFileIndexes_data()
    {
        // "<table>: <columns>", and whether the index covers only part of the rows.
        QTest::addColumn<QString>("index");
        // The order of the columns after the colon matters, since an index serves a search by its
        // leading columns. Whether an index is unique is not part of this table;
        // secondInsertIsRefused() shows that by inserting.
        QTest::addColumn<QString>("covers");
        QTest::addColumn<bool>("partial");
        QTest::newRow("report details by report") << "idx_report_details_id_report"
                                                  << "report_details: id_report" << false;
        QTest::newRow("waiting deliveries of a peer") << "deliveries_state_peer"
                                                      << "deliveries: state peer id" << false;
        QTest::newRow("merged serial numbers") << "idx_serial_numbers_serial_no"
                                               << "serial_numbers: serial_no id_report" << true;
        QTest::newRow("recent serial numbers") << "idx_serial_numbers_recent"
                                               << "serial_numbers: serial_no id_report" << true;
        QTest::newRow("serial numbers of the one-time fill") << "idx_serial_numbers_filled"
                                                             << "serial_numbers: serial_no id_report" << true;
        QTest::newRow("serial numbers by report") << "idx_serial_numbers_id_report"
                                                  << "serial_numbers: id_report" << false;
        QTest::newRow("suspect numbers") << "idx_suspect_serial_numbers_serial_no"
                                         << "suspect_serial_numbers: serial_no" << false;
        QTest::newRow("one count per printout") << "idx_printout_digests_copy"
                                                << "printout_digests: digest copy" << false;
        // Partial because the rule is for count deliveries: the "two corrections" row below stores
        // two rows with the same report and peer and expects both to be kept.
        QTest::newRow("one count delivery per peer") << "deliveries_one_per_count"
                                                     << "deliveries: id_report peer" << true;
    }

    // What must never exist twice is refused by the database itself, whatever the code above it does: a second
    // count of a printout's digest, a second delivery of a count to a peer. A deliberate copy and a second
    // correction are rows of their own.
    void secondInsertIsRefused_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("refused");
        // Leaves out the copy column, so the row gets its default 0. The same insert run twice
        // therefore gives the pair ('d1', 0) twice, which the unique index on digest and copy
        // refuses.
        const QString digest = u"INSERT INTO printout_digests (digest, id_report) VALUES ('d1', 1)"_s;
        // The program's statement has named placeholders, while this test runs plain text without
        // parameters, so the values are written into it. It must pick a copy number other than 0
        // for the digest 'd1', or the insert would collide with the first row.
        const QString copy =
            TDaoSqlite::addPrintoutDigestCopy().replace(u":digest"_s, u"'d1'"_s).replace(u":id_report"_s, u"2"_s);
        const QString delivery =
            u"INSERT INTO deliveries (id_report, peer, event, state) VALUES (1, 'softnet', '%1', 'pending')"_s;
        QTest::newRow("digest twice") << digest << digest << true;
        QTest::newRow("digest stored again as a copy") << digest << copy << false;
        QTest::newRow("count delivery twice") << delivery.arg(u"count"_s) << delivery.arg(u"count"_s) << true;
        // replace() changes the string it is called on, so the constant template is copied before
        // the peer in it is exchanged.
        QTest::newRow("count delivery to another peer")
            << delivery.arg(u"count"_s) << QString(delivery).replace(u"softnet"_s, u"defbank"_s).arg(u"count"_s)
            << false;
        QTest::newRow("two corrections") << delivery.arg(u"correction"_s) << delivery.arg(u"correction"_s) << false;
    }

    void secondInsertIsRefused()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, refused);
        TDbConnection db;
        QVERIFY(db.startUp(dbPath()));
        db.exec(first);
        // The outcome goes into a flag because some rows expect success and others a refusal. In
        // the catch branch the message must name UNIQUE, so an insert that fails for another
        // reason, such as a mistyped column, does not pass as a refusal.
        bool threw = false;
        try {
            db.exec(second);
        } catch (const std::exception& e) {
            threw = true;
            QVERIFY2(QString::fromUtf8(e.what()).contains(u"UNIQUE"_s), e.what());
        }
        QCOMPARE(threw, refused);
    }

    // A file of the version before: copies of a digest stored twice are numbered, a count delivered twice to a peer
    // keeps the row that went out, and from then on the database refuses a second one.
    void olderFileGetsTheKeys()
    {
        {
            // The block ends this connection before the file is opened again below, so the upgrade
            // runs in a fresh start-up as it would for a user.
            TDbConnection db;
            QVERIFY(db.startUp(dbPath()));
            // A current file is taken back to the older form. The index goes before the column,
            // because SQLite refuses to drop a column that an index uses, and the lower
            // user_version makes the next start treat the file as one to upgrade.
            db.exec(u"DROP INDEX idx_printout_digests_copy"_s);
            db.exec(u"DROP INDEX deliveries_one_per_count"_s);
            db.exec(u"ALTER TABLE printout_digests DROP COLUMN copy"_s);
            db.exec(u"PRAGMA user_version = 9"_s);
            for (int id : {1, 2, 3})
                db.exec(u"INSERT INTO printout_digests (digest, id_report) VALUES ('d1', %1)"_s.arg(id));
            // The pending row gets id 1 and the delivered one id 2. With the delivered row stored
            // second, an upgrade that simply kept the first row would be caught.
            db.exec(
                u"INSERT INTO deliveries (id_report, peer, event, state) VALUES (1, 'softnet', 'count', 'pending')"_s);
            db.exec(
                u"INSERT INTO deliveries (id_report, peer, event, state) VALUES (1, 'softnet', 'count', 'delivered')"_s);
        }
        TDbConnection db;
        QVERIFY(db.startUp(dbPath()));
        QCOMPARE(db.fileSchemaVersion(), TDbConnection::SchemaVersion);
        // The three rows with digest 'd1' are numbered from 0 in the order of their reports: 1
        // becomes copy 0, 2 becomes copy 1 and 3 becomes copy 2.
        QCOMPARE(rowsOf(db, u"SELECT id_report || ':' || copy FROM printout_digests ORDER BY id_report"_s),
                 (QStringList{u"1:0"_s, u"2:1"_s, u"3:2"_s}));
        QCOMPARE(rowsOf(db, u"SELECT id || ':' || state FROM deliveries"_s), QStringList{u"2:delivered"_s});
        // The new row takes copy 0 by default, which report 1 already holds for this digest, so
        // the index restored by the upgrade must refuse it.
        QVERIFY_THROWS_EXCEPTION(std::exception,
                                 db.exec(u"INSERT INTO printout_digests (digest, id_report) VALUES ('d1', 4)"_s));
    }

    // Starts from the index name alone and asks SQLite for its table, its columns and its partial
    // flag, so an index of the right name on the wrong table or with columns in another order
    // fails.
    void newFileIndexes()
    {
        QFETCH(QString, index);
        QFETCH(QString, covers);
        QFETCH(bool, partial);
        TDbConnection db;
        QVERIFY(db.startUp(dbPath()));
        const QStringList table = rowsOf(db,
                                         QStringLiteral("SELECT tbl_name FROM sqlite_master WHERE type = 'index' "
                                                        "AND name = :name"),
                                         {{QStringLiteral("name"), index}});
        // A failed QCOMPARE returns from the test, so the calls of first() below do not run on an
        // empty list when the index does not exist.
        QCOMPARE(table.size(), 1);
        const QStringList columns =
            rowsOf(db, QStringLiteral("SELECT name FROM pragma_index_info(:name) ORDER BY seqno"),
                   {{QStringLiteral("name"), index}});
        QCOMPARE(table.first() + QStringLiteral(": ") + columns.join(QLatin1Char(' ')), covers);
        QCOMPARE(rowsOf(db, QStringLiteral("SELECT partial FROM pragma_index_list(:table) WHERE name = :name"),
                        {{QStringLiteral("table"), table.first()}, {QStringLiteral("name"), index}}),
                 QStringList{partial ? QStringLiteral("1") : QStringLiteral("0")});
    }

    // The expected values are written as SQLite answers them, for example 2 for synchronous FULL
    // and 1 for foreign keys switched on.
    void connectionSettingsInForce_data()
    {
        QTest::addColumn<QString>("pragma");
        QTest::addColumn<QString>("value");
        QTest::newRow("cache size") << "cache_size"
                                    << "10000";
        QTest::newRow("normal locking") << "locking_mode"
                                        << "normal";
        QTest::newRow("synchronous FULL") << "synchronous"
                                          << "2";
        QTest::newRow("write-ahead log") << "journal_mode"
                                         << "wal";
        QTest::newRow("foreign keys") << "foreign_keys"
                                      << "1";
    }

    void connectionSettingsInForce()
    {
        QFETCH(QString, pragma);
        QFETCH(QString, value);
        TDbConnection db;
        QVERIFY(db.startUp(dbPath()));
        QCOMPARE(scalar(db, QStringLiteral("PRAGMA ") + pragma).toString(), value);
        // The busy timeout is handed to the Qt driver as a connect option, so it is looked up
        // there.
        QVERIFY(db.database().connectOptions().contains(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000")));
    }

    void oldFileGainsSidOnce()
    {
        TDbConnection db;
        // The steps are taken one at a time because startUp() would also upgrade the file and
        // leave nothing to test.
        db.prepareConnection(dbPath());
        db.createNewSqlite(); // the creation statements alone: a file as older versions left it
        QVERIFY(db.openDatabase());
        // The user is stored before the upgrade, so the last query can show that existing rows
        // survive it and have NULL in the new column.
        db.exec(QStringLiteral("INSERT INTO users (id_group, name) VALUES (1, 'Ala')"));
        QCOMPARE(scalar(db, TDaoSqlite::columnExists(QStringLiteral("users"), QStringLiteral("SID"))).toInt(), 0);

        QVERIFY(db.checkDatabaseStructure());
        QCOMPARE(db.fileSchemaVersion(), TDbConnection::SchemaVersion);
        // The second call meets a file that is already current. It must succeed and change
        // nothing, because adding a column that exists is an error in SQLite; the count of 1 for
        // the index is taken after both calls.
        QVERIFY(db.checkDatabaseStructure());
        QCOMPARE(scalar(db, TDaoSqlite::columnExists(QStringLiteral("users"), QStringLiteral("SID"))).toInt(), 1);
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND "
                                           "name = 'idx_report_details_id_report'"))
                     .toInt(),
                 1);
        // IFNULL is needed because joining a text with NULL gives NULL, and then the name would be
        // lost from the result as well.
        QCOMPARE(scalar(db, QStringLiteral("SELECT name || ':' || IFNULL(SID, 'null') FROM users")).toString(),
                 QStringLiteral("Ala:null"));
        QVERIFY(!FJournal.since().join(QLatin1Char('\n')).contains(QStringLiteral("Step=")));
    }

    void reportGridReadsNewestFirstWithoutSorting_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::newRow("counts with a user") << TDaoSqlite::reportGrid();
        QTest::newRow("every count") << TDaoSqlite::reportGridAllCounts();
    }

    void reportGridReadsNewestFirstWithoutSorting()
    {
        QFETCH(QString, statement);
        TDbConnection db;
        QVERIFY(db.startUp(dbPath()));
        // SQLite describes how it would run the statement without running it, so the empty tables
        // of a new file are enough. The fourth column, index 3, holds the readable description of
        // each step.
        db.exec(QStringLiteral("EXPLAIN QUERY PLAN ") + statement);
        QStringList plan;
        while (db.FDQuery1().next())
            plan.append(db.FDQuery1().value(3).toString());
        db.FDQuery1().finish();
        const QString text = plan.join(QLatin1Char('\n'));
        // SQLite reports a separate sort as "USE TEMP B-TREE". Its absence shows that the rows
        // come in order from the table or an index, and the index name shows that details are
        // looked up by report instead of by a scan. A failure prints the whole plan.
        QVERIFY2(!text.contains(QStringLiteral("TEMP B-TREE")) &&
                     text.contains(QStringLiteral("idx_report_details_id_report")),
                 qPrintable(text));
    }

    void cascadeAndRestrict()
    {
        TDbConnection db;
        QVERIFY(db.startUp(dbPath()));
        // One user owns reports 1 and 2, each with one row of details, so a delete that reaches
        // too far or not far enough shows in what remains.
        db.exec(QStringLiteral("INSERT INTO users (id, id_group, name) VALUES (7, 1, 'Ala')"));
        for (int id : {1, 2}) {
            db.exec(QStringLiteral("INSERT INTO reports (id, id_user) VALUES (:id, 7)"), {{QStringLiteral("id"), id}});
            db.exec(QStringLiteral("INSERT INTO report_details (id_report, data) VALUES (:id, '{}')"),
                    {{QStringLiteral("id"), id}});
        }

        // The details of report 1 must go with it while those of report 2 stay, so the list of
        // remaining reports is exactly "2".
        db.exec(QStringLiteral("DELETE FROM reports WHERE id = 1"));
        QCOMPARE(scalar(db, QStringLiteral("SELECT group_concat(id_report) FROM report_details")).toString(),
                 QStringLiteral("2"));

        // QFAIL is reached when the delete goes through and ends the test there. The catch branch
        // compares the full text, which also shows that the exception carries SQLite's message
        // without additions.
        try {
            db.exec(QStringLiteral("DELETE FROM users WHERE id = 7"));
            QFAIL("deleting a user who owns reports was allowed");
        } catch (const EDatabaseError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("FOREIGN KEY constraint failed"));
        }
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM users")).toInt(), 1);
    }

    void bindingChecksEveryPlaceholder_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("error");
        // Names with an empty error must bind and store the row; the other rows give the exact
        // text of the exception.
        const QString insert = QStringLiteral("INSERT INTO rt_groups (id, descr) VALUES (:id, :descr)");
        QTest::newRow("all bound") << insert << names(u"id descr") << QString();
        QTest::newRow("one missing") << insert << names(u"id") << "parameter :descr is not bound";
        QTest::newRow("not in the text") << insert << names(u"id descr x")
                                         << "parameter :x does not occur in the statement";
        QTest::newRow("bound twice") << insert << names(u"id id descr") << "parameter :id is bound twice";
        // The ':x' stands between quotes and is data, so binding id alone is complete and must not
        // be reported as a missing parameter.
        QTest::newRow("colon inside a literal")
            << QStringLiteral("INSERT INTO rt_groups (id, descr) VALUES (:id, ':x')") << names(u"id") << QString();
    }

    void bindingChecksEveryPlaceholder()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, names);
        QFETCH(QString, error);
        TDbConnection db;
        QVERIFY(db.startUp(dbPath()));
        TSqlParams params;
        // The id is bound as 9 and any other name as the text "d". New files hold groups 1 to 3,
        // so a row with id 9 can come from this insert alone.
        for (const QString& name : names)
            params.append({name, name == QStringLiteral("id") ? QVariant(9) : QVariant(QStringLiteral("d"))});
        QString raised;
        try {
            db.exec(text, params);
        } catch (const EDatabaseError& e) {
            raised = QString::fromUtf8(e.what());
        }
        QCOMPARE(raised, error);
        // Besides the message, the table is checked: a refused set of values must not have stored
        // a row, so the count is 1 without an error and 0 with one.
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM rt_groups WHERE id = 9")).toInt(),
                 error.isEmpty() ? 1 : 0);

        // A statement prepared once checks its values on every run, not only on the run that prepared it.
        db.exec(QStringLiteral("DELETE FROM rt_groups WHERE id IN (8, 9)"));
        TPreparedStatements statements(db.database());
        // A complete set of values taken from the placeholders found in the text, so the first run
        // succeeds for each case and leaves the statement prepared. It uses id 8 to stay clear of
        // the 9 that the second run stores.
        TSqlParams every;
        for (const QString& name : sqlPlaceholderNames(text))
            every.append({name, name == QStringLiteral("id") ? QVariant(8) : QVariant(QStringLiteral("d"))});
        statements.exec(text, every);
        raised.clear();
        try {
            // The same text with the values of this case now meets the statement that is already
            // prepared. "one missing" has to fail here too, instead of running with the descr left
            // over from the run before.
            statements.exec(text, params);
        } catch (const EDatabaseError& e) {
            raised = QString::fromUtf8(e.what());
        }
        QCOMPARE(raised, error);
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM rt_groups WHERE id = 9")).toInt(),
                 error.isEmpty() ? 1 : 0);
    }

    void preparedStatementsRunAgain()
    {
        TDbConnection db;
        QVERIFY(db.startUp(dbPath()));
        TPreparedStatements statements(db.database());
        const QString insert = QStringLiteral("INSERT INTO rt_groups (descr) VALUES (:descr)");
        const QString count = QStringLiteral("SELECT COUNT(*), MAX(id) FROM rt_groups WHERE descr = :descr");
        // Gives "<count>/<highest id>" for a description. COUNT always returns a row, while MAX
        // over no rows is NULL and becomes empty text, so an unknown description reads "0/". The
        // text is built before finish(), which ends the read but keeps the statement for the next
        // run.
        const auto countOf = [&](const QString& descr) {
            QSqlQuery& q = statements.exec(count, {{QStringLiteral("descr"), descr}});
            const QString seen =
                q.next() ? q.value(0).toString() + QLatin1Char('/') + q.value(1).toString() : QString();
            q.finish();
            return seen;
        };
        const qint64 first = insertedRowId(statements.exec(insert, {{QStringLiteral("descr"), QStringLiteral("x")}}));
        QCOMPARE(countOf(QStringLiteral("x")), u"1/%1"_s.arg(first));
        // Each run reads the file as it is now, with the values of this run.
        const qint64 second = insertedRowId(statements.exec(insert, {{QStringLiteral("descr"), QStringLiteral("x")}}));
        QCOMPARE(second, first + 1);
        QCOMPARE(countOf(QStringLiteral("x")), u"2/%1"_s.arg(second));
        QCOMPARE(countOf(QStringLiteral("y")), u"0/"_s);
        // A null text is the empty text, as execSql binds it.
        statements.exec(insert, {{QStringLiteral("descr"), QString()}});
        // quote() writes the empty text as '' and a missing value as NULL, which toString() alone
        // would not tell apart. The highest id is the row just inserted.
        QCOMPARE(scalar(db, QStringLiteral("SELECT quote(descr) FROM rt_groups ORDER BY id DESC LIMIT 1")).toString(),
                 QStringLiteral("''"));

        // Closing the connection ends every statement prepared on it: after it is opened again, the same
        // statements are prepared anew and run on the file.
        db.close();
        QVERIFY_THROWS_EXCEPTION(EDatabaseError,
                                 statements.exec(insert, {{QStringLiteral("descr"), QStringLiteral("x")}}));
        QVERIFY(db.startUp(dbPath()));
        // The count reaches 3: two rows from before the close and this one. The insert tried while
        // the connection was closed stored nothing, and the row with the empty description does
        // not match.
        const qint64 third = insertedRowId(statements.exec(insert, {{QStringLiteral("descr"), QStringLiteral("x")}}));
        QCOMPARE(countOf(QStringLiteral("x")), u"3/%1"_s.arg(third));

        // A finished read keeps no lock: another connection may write and checkpoint the whole log.
        countOf(QStringLiteral("x"));
        // Qt keeps connections by name, and adding one under a name in use replaces it, so a
        // second connection beside the first needs its own name.
        TDbConnection other(QStringLiteral("other"));
        QVERIFY(other.startUp(dbPath()));
        other.exec(QStringLiteral("INSERT INTO rt_groups (descr) VALUES ('z')"));
        other.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        // The first column of the checkpoint's answer is 0 when it was not blocked. TRUNCATE has
        // to wait for readers of the log, so a read left open by countOf() would show here as 1;
        // -1 stands for no answer at all.
        QCOMPARE(other.FDQuery1().next() ? other.FDQuery1().value(0).toInt() : -1, 0);
        other.FDQuery1().finish();
        // Cuts the text at the slash and keeps the count, as the id does not matter here. The
        // statement prepared on the first connection must see the row written by the other one.
        QCOMPARE(countOf(QStringLiteral("z")).section(QLatin1Char('/'), 0, 0), u"1"_s);
    }

    void positionalBindingAndDriverMessage()
    {
        TDbConnection db;
        QVERIFY(db.startUp(dbPath()));
        // Values are matched to the placeholders by position, so their order has to follow the
        // statement. Reading back 'Nowak' as the surname shows that the third value reached the
        // right column, and the last value is a null QString for id_softnet.
        db.execPositional(TDaoSqlite::addNewUser(),
                          {2, QStringLiteral("Jan"), QStringLiteral("Nowak"), QStringLiteral("H"),
                           QStringLiteral("2024-01-02"), QStringLiteral("1899-12-30"), 1, QString()});
        // A null text is the empty text in the file, never NULL.
        QCOMPARE(scalar(db, QStringLiteral("SELECT quote(id_softnet) || surname FROM users")).toString(),
                 QStringLiteral("''Nowak"));
        // One value is fewer than the statement takes, which must raise an error instead of
        // running with a value left open.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, db.execPositional(TDaoSqlite::changeUserPassword(), {1}));
        try {
            db.exec(QStringLiteral("SELECT x FROM nowhere"));
            QFAIL("no error raised");
        } catch (const EDatabaseError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("no such table: nowhere"));
        }
    }

    // Fixes the filter as the whole difference between the two statements, including the space in
    // front of it that keeps the joined text valid SQL.
    void getUsersSuffix()
    {
        QCOMPARE(TDaoSqlite::getUsers(true), TDaoSqlite::getUsers(false) + QStringLiteral(" where active = 1"));
    }

    // The program keeps its file open all day; a command that only reads works beside it, sees what was
    // committed, never what is still in a transaction, and cannot write.
    void readerBesideTheProgram()
    {
        TDbConnection program(QStringLiteral("program"));
        QVERIFY(program.startUp(dbPath()));
        program.exec(QStringLiteral("INSERT INTO users (id_group, name) VALUES (1, 'Ala')"));
        // The transaction stays open while the reader connects, so 'Ola' is written but not yet
        // committed at the reader's first query.
        program.exec(TDaoSqlite::beginTransaction());
        program.exec(QStringLiteral("INSERT INTO users (id_group, name) VALUES (1, 'Ola')"));

        TDbConnection reader(QStringLiteral("reader"));
        QVERIFY(reader.openReadOnly(dbPath()));
        QVERIFY(!reader.lastFailure().failed());
        QCOMPARE(scalar(reader, QStringLiteral("SELECT group_concat(name) FROM users")).toString(),
                 QStringLiteral("Ala"));
        // The refusal has to come from SQLite itself, as its text shows, and not from a check in
        // the code above it.
        try {
            reader.exec(QStringLiteral("DELETE FROM users"));
            QFAIL("a reading connection wrote");
        } catch (const EDatabaseError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("attempt to write a readonly database"));
        }

        // The reader sees the new row on the same connection because scalar() finished its earlier
        // read. A read still open would hold the state from before the commit.
        program.exec(TDaoSqlite::commitTransaction());
        QCOMPARE(scalar(reader, QStringLiteral("SELECT group_concat(name) FROM users")).toString(),
                 QStringLiteral("Ala,Ola"));
        reader.close();
        QCOMPARE(scalar(program, QStringLiteral("SELECT COUNT(*) FROM users")).toInt(), 2);
    }

    // A file as an older version left it (rollback journal, no SID column, no index): reading it changes not
    // one byte and upgrades nothing.
    void readingLeavesAnOldFileAsItIs()
    {
        {
            // A raw Qt connection builds the file, because startUp() would switch it to the
            // write-ahead log and upgrade it, and there would be no old file left to read.
            QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
            raw.setDatabaseName(dbPath());
            QVERIFY(raw.open());
            QSqlQuery q(raw);
            QVERIFY(q.exec(QStringLiteral("PRAGMA journal_mode = DELETE")));
            for (const QString& statement : TDaoSqlite::newStructure())
                QVERIFY2(q.exec(statement), qPrintable(q.lastError().text()));
            QVERIFY(q.exec(QStringLiteral("INSERT INTO users (id_group, name) VALUES (1, 'Ala')")));
            q.finish();
            raw.close();
        }
        // removeDatabase() must not find the connection in use. The block above ends the query and
        // the handle first, which is why the name is removed out here.
        QSqlDatabase::removeDatabase(QStringLiteral("old"));
        const QByteArray before = fileBytes(dbPath());

        TDbConnection reader;
        QVERIFY(reader.openReadOnly(dbPath()));
        QCOMPARE(scalar(reader, QStringLiteral("SELECT name FROM users")).toString(), QStringLiteral("Ala"));
        QCOMPARE(scalar(reader, TDaoSqlite::columnExists(QStringLiteral("users"), QStringLiteral("SID"))).toInt(), 0);
        QCOMPARE(scalar(reader, QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("delete"));
        // Closed before the bytes are compared, so that anything written on closing would be
        // noticed as well.
        reader.close();
        QCOMPARE(fileBytes(dbPath()), before);
        // No journal, write-ahead log or shared-memory file may be left beside the database by a
        // command that merely reads.
        QCOMPARE(QDir(FDir->path()).entryList(QDir::Files), QStringList{QStringLiteral("data.dbs")});
    }

    void readingNeedsACompleteFile()
    {
        TDbConnection reader(QStringLiteral("reader"));
        QVERIFY(!reader.openReadOnly(dbPath()));
        QCOMPARE(reader.lastFailure().kind, TDbFailureKind::Missing);
        // SQLite creates a missing file when it is opened for writing, so this shows that opening
        // for reading does not.
        QVERIFY(!QFile::exists(dbPath()));

        {
            TDbConnection program(QStringLiteral("program"));
            QVERIFY(program.startUp(dbPath()));
            // Two tables are taken out of an otherwise complete file. The message must name both,
            // with report_changes first although it was dropped second.
            program.exec(QStringLiteral("DROP TABLE report_change_items"));
            program.exec(QStringLiteral("DROP TABLE report_changes"));
        }
        QVERIFY(!reader.openReadOnly(dbPath()));
        QCOMPARE(reader.lastFailure().kind, TDbFailureKind::Incomplete);
        QCOMPARE(reader.lastFailure().describe(dbPath()),
                 QStringLiteral("the database %1 is incomplete (missing tables: report_changes, report_change_items)")
                     .arg(dbPath()));
        QVERIFY(!reader.isOpen());
    }

    void badFileIsReportedAndKept_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        QTest::newRow("text file") << QByteArray("these are not the counts you are looking for\n").repeated(200)
                                   << "file is not a database";
        QTest::newRow("zeros") << QByteArray(8192, '\0') << "file is not a database";
        // SQLite's header text is 16 bytes long and ends with a zero byte. Building the array from
        // a C string stops before that zero, so it is appended; with 4080 bytes of filler the file
        // is 4096 bytes long and looks genuine up to its first 16 bytes.
        QByteArray header("SQLite format 3");
        header.append('\0');
        QTest::newRow("header then garbage") << header + QByteArray(4080, '\x5a') << "file is not a database";
    }

    void badFileIsReportedAndKept()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        {
            // The block closes the file, which writes out buffered content, before SQLite opens
            // it.
            QFile f(dbPath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        TDbConnection db;
        QVERIFY(!db.startUp(dbPath()));
        const QStringList lines = FJournal.since();
        // The list is searched for an entry equal to the whole line, so the message must stand
        // there with nothing after it.
        QVERIFY2(lines.contains(QStringLiteral("[Error  ] TfrrMain.openDatabase - ") + message),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        QCOMPARE(db.lastFailure().kind, TDbFailureKind::Damaged);
        QCOMPARE(
            db.lastFailure().describe(dbPath()),
            QStringLiteral("the file %1 is not a database of this program or is damaged (%2)").arg(dbPath(), message));
        // Nothing goes on with a file that did not open: no upgrade, no creation, no open connection.
        QVERIFY(!lines.join(QLatin1Char('\n')).contains(QStringLiteral("Step=")));
        QVERIFY(!lines.join(QLatin1Char('\n')).contains(QStringLiteral("creted")));
        QVERIFY(!db.isOpen());
        QCOMPARE(fileBytes(dbPath()), content);
    }

    // A first start stopped before its schema was committed leaves a file without tables (nothing at all, or
    // SQLite's header with the journal mode): the next start gives it the schema instead of refusing it.
    // A file cut to 0 bytes, though, was most likely a database: the start goes on, and says so loudly (the
    // caller tells the operator through foundEmptyFile).
    void fileWithoutSchemaIsGivenIt_data()
    {
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<bool>("empty");
        // The flag tells the two cases apart: a file of 0 bytes is reported as emptied, while one
        // that holds a header without tables is taken for an interrupted first start.
        QTest::newRow("empty file") << QStringList{} << true;
        QTest::newRow("header only") << QStringList{QStringLiteral("PRAGMA journal_mode = WAL")} << false;
    }

    void fileWithoutSchemaIsGivenIt()
    {
        QFETCH(QStringList, statements);
        QFETCH(bool, empty);
        {
            // Opening for writing is enough to create the file with 0 bytes; the statements of the
            // row, if there are any, then run on it.
            QFile f(dbPath());
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // runStatements() returns the text of an error, so an empty string means that the
        // preparation worked.
        QCOMPARE(testsupport::runStatements(dbPath(), statements), QString());
        TDbConnection db;
        QVERIFY(db.startUp(dbPath()));
        for (const QString& table : TDaoSqlite::requiredTables())
            QVERIFY2(tableNames(db).contains(table), qPrintable(table));
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM rt_groups")).toInt(), 3);
        QVERIFY(
            FJournal.contains(QStringLiteral("[Info   ] TfrrMain.createNewSqlite - creted new database structure")));
        QCOMPARE(db.foundEmptyFile(), empty);
        const QString said =
            QStringLiteral("[Error  ] TfrrMain.openDatabase - the database file %1 was empty (0 bytes); "
                           "it is given a new, empty schema - if it held counts, restore it from a "
                           "backup")
                .arg(dbPath());
        // Checks both directions: the warning must be there for the empty file and must be absent
        // for the file with a header.
        QCOMPARE(FJournal.contains(said), empty);
        // Said once: the next start finds a database.
        db.close();
        QVERIFY(db.startUp(dbPath()));
        // Start-up runs again on the same object, so the flag has to be set anew by each start and
        // not stay true from the first.
        QVERIFY(!db.foundEmptyFile());
    }

    // Damage inside the file (a page of a table) is found when the file is opened, by the program and by a
    // reading command alike: refused as damaged, journalled, and the file left exactly as it was.
    void damageIsFoundAtOpen_data()
    {
        QTest::addColumn<bool>("reading");
        QTest::newRow("program") << false;
        QTest::newRow("reading command") << true;
    }

    void damageIsFoundAtOpen()
    {
        QFETCH(bool, reading);
        {
            TDbConnection program(QStringLiteral("program"));
            QVERIFY(program.startUp(dbPath()));
        }
        // The program's connection is closed by now, so the damage is done to a file at rest. An
        // empty result means that the page was damaged as planned.
        QCOMPARE(testsupport::damageLastPage(dbPath()), QString());
        const QByteArray before = fileBytes(dbPath());
        TDbConnection db;
        // Both ways of opening are held to the same result, and just the place named in the
        // journal differs between them further down.
        QVERIFY(!(reading ? db.openReadOnly(dbPath()) : db.startUp(dbPath())));
        QCOMPARE(db.lastFailure().kind, TDbFailureKind::Damaged);
        // The beginning of the text is compared and the rest is left open, since it is SQLite's
        // own description of the damage.
        QVERIFY2(db.lastFailure().detail.startsWith(QStringLiteral("quick check: ")),
                 qPrintable(db.lastFailure().detail));
        QVERIFY(db.lastFailure().describe(dbPath()).startsWith(
            QStringLiteral("the file %1 is not a database of this program or is damaged (quick check: ")
                .arg(dbPath())));
        const QString where =
            reading ? QStringLiteral("TDbConnection.openReadOnly") : QStringLiteral("TfrrMain.openDatabase");
        const QString journal = FJournal.since().join(QLatin1Char('\n'));
        QVERIFY2(journal.contains(QStringLiteral("[Error  ] ") + where + QStringLiteral(" - quick check: ")),
                 qPrintable(journal));
        QVERIFY(!db.isOpen());
        QCOMPARE(fileBytes(dbPath()), before);
        QCOMPARE(QDir(FDir->path()).entryList(QDir::Files), QStringList{QStringLiteral("data.dbs")});
    }

    // A file over the limit starts unchecked, and the journal says so.
    void largeFileStartsUnchecked()
    {
        {
            TDbConnection program(QStringLiteral("program"));
            QVERIFY(program.startUp(dbPath()));
        }
        QCOMPARE(testsupport::damageLastPage(dbPath()), QString());
        const qint64 savedLimit = TDbConnection::quickCheckLimit();
        // The limit is shared by all connections of the process. The guard puts it back even when
        // a failed check returns early; otherwise later tests would open their files unchecked.
        const auto restore = qScopeGuard([savedLimit] { TDbConnection::setQuickCheckLimit(savedLimit); });
        // Any database with this schema is larger than 4096 bytes, so the check is skipped. The
        // message counts in whole megabytes, which is why it reads 0 MB for the file as well as
        // for the limit.
        TDbConnection::setQuickCheckLimit(4096);
        TDbConnection db;
        // The file is damaged in the same way as in damageIsFoundAtOpen(), where opening fails.
        // That it opens here proves that the check did not run.
        QVERIFY(db.openReadOnly(dbPath()));
        QVERIFY2(FJournal.contains(QStringLiteral("[Info   ] TDbConnection.quickCheck - %1 not checked at start: 0 MB, "
                                                  "more than the 0 MB that are checked within a second")
                                       .arg(dbPath())),
                 qPrintable(FJournal.since().join(QLatin1Char('\n'))));
    }

    // A file an older version left half made (each creation statement committed alone): refused with the names
    // of the missing tables, and left exactly as it was.
    void incompleteFileIsRefusedAndKept()
    {
        // The first five creation statements stop short of the table reports, so it and the three
        // tables that follow it are the ones to be named as missing.
        QCOMPARE(testsupport::runStatements(dbPath(), TDaoSqlite::newStructure().mid(0, 5)), QString());
        const QByteArray before = fileBytes(dbPath());
        TDbConnection db;
        QVERIFY(!db.startUp(dbPath()));
        QCOMPARE(db.lastFailure().kind, TDbFailureKind::Incomplete);
        QCOMPARE(db.lastFailure().detail,
                 QStringLiteral("missing tables: reports, report_details, report_changes, report_change_items"));
        QVERIFY(!db.isOpen());
        const QString journal = FJournal.since().join(QLatin1Char('\n'));
        QVERIFY(journal.contains(QStringLiteral("[Error  ] TfrrMain.openDatabase - missing tables: reports, ")));
        QVERIFY(!journal.contains(QStringLiteral("Step=")));
        QVERIFY(!journal.contains(QStringLiteral("creted")));
        QCOMPARE(fileBytes(dbPath()), before);
    }

    // Another program holding the file (an older version keeps it locked all the time): start-up waits the busy
    // timeout, then says so; once the other lets go, the file opens.
    void fileLockedByAnotherProgram()
    {
        {
            // Creates a complete file and lets go of it, so that the lock taken below is the one
            // obstacle left for the second start.
            TDbConnection first(QStringLiteral("first"));
            QVERIFY(first.startUp(dbPath()));
        }
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        other.setDatabaseName(dbPath());
        QVERIFY(other.open());
        {
            QSqlQuery q(other);
            // With this locking mode SQLite keeps its locks after a transaction ends, until the
            // connection is closed. The exclusive transaction then takes the lock at once.
            QVERIFY(q.exec(QStringLiteral("PRAGMA locking_mode = EXCLUSIVE")));
            QVERIFY(q.exec(QStringLiteral("BEGIN EXCLUSIVE TRANSACTION")));
        }
        const int savedTimeout = TDbConnection::busyTimeout();
        // Shortens the wait for the lock to 200 milliseconds. The setting is shared by the process
        // and has to be in place before startUp(), which passes it to the driver; the guard
        // restores it for later tests.
        TDbConnection::setBusyTimeout(200);
        const auto restore = qScopeGuard([savedTimeout] { TDbConnection::setBusyTimeout(savedTimeout); });

        TDbConnection db(QStringLiteral("second"));
        QVERIFY(!db.startUp(dbPath()));
        QCOMPARE(db.lastFailure().kind, TDbFailureKind::Locked);
        QCOMPARE(db.lastFailure().describe(dbPath()),
                 QStringLiteral("the database %1 is locked by another program (database is locked)").arg(dbPath()));
        QVERIFY(!db.isOpen());

        {
            QSqlQuery q(other);
            QVERIFY(q.exec(QStringLiteral("ROLLBACK")));
        }
        // Rolling back is not enough in exclusive locking mode; closing the connection is what
        // frees the file.
        other.close();
        // Assigning an empty handle gives up the last reference to the connection, so
        // removeDatabase() finds it unused.
        other = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
        // The same object that was refused a moment ago must be able to start, so a failed start
        // may not leave it half open.
        QVERIFY(db.startUp(dbPath()));
    }

    // A file that cannot be written is refused by the program (its counts could not be stored), while a
    // command that only reads still reads it.
    void readOnlyFile()
    {
        {
            // The row is stored while the file can still be written, and the block closes the
            // connection so that the file is complete before it is locked against writing.
            TDbConnection first(QStringLiteral("first"));
            QVERIFY(first.startUp(dbPath()));
            first.exec(QStringLiteral("INSERT INTO users (id_group, name) VALUES (1, 'Ala')"));
        }
        // Keeps the file unwritable for as long as the object lives, so it has to outlast both
        // attempts to open. If the protection could not be set up, the next line fails with the
        // reason instead of testing a writable file.
        testsupport::TUnwritable locked(dbPath());
        QVERIFY2(locked.isActive(), qPrintable(locked.why()));
        TDbConnection db(QStringLiteral("second"));
        QVERIFY(!db.startUp(dbPath()));
        QCOMPARE(db.lastFailure().kind, TDbFailureKind::ReadOnly);
        QCOMPARE(db.lastFailure().detail, QStringLiteral("attempt to write a readonly database"));
        QVERIFY(!db.isOpen());

        TDbConnection reader(QStringLiteral("reader"));
        QVERIFY(reader.openReadOnly(dbPath()));
        QCOMPARE(scalar(reader, QStringLiteral("SELECT name FROM users")).toString(), QStringLiteral("Ala"));
    }

    void fileThatCannotBeCreated()
    {
        // A folder that cannot be written: the would-be folder is a plain file, which stops root as well.
        const QString blocker = FDir->filePath(QStringLiteral("blocker"));
        {
            QFile f(blocker);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const QString path = blocker + QStringLiteral("/data.dbs");
        TDbConnection db;
        // Called one by one, the steps pass the error on as an exception. startUp() below meets
        // the same error but returns false and keeps it in lastFailure().
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, {
            db.prepareConnection(path);
            db.createNewSqlite();
        });
        // The attempt above may have written journal lines of its own, so the mark is moved to
        // look at those of startUp() alone.
        FJournal.mark();
        QVERIFY(!db.startUp(path));
        const QStringList lines = FJournal.since();
        // The first line is left out of the comparison. After it there must be exactly one line,
        // the error, so nothing else was tried once the creation failed.
        QCOMPARE(lines.mid(1),
                 (QStringList{QStringLiteral("[Error  ] TfrrMain.createNewSqlite - unable to open database file")}));
        QCOMPARE(db.lastFailure().kind, TDbFailureKind::CannotOpen);
        QVERIFY(!db.isOpen());
    }

    void datesAsText_data()
    {
        QTest::addColumn<QDateTime>("value");
        QTest::addColumn<QString>("text");
        // Milliseconds are padded to three digits: 42 becomes .042 and not .42, which would be ten
        // times as long.
        QTest::newRow("with time") << QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 42)) << "2024-03-05 14:07:09.042";
        // The smallest step after midnight must bring the time part back; the time is left out for
        // exactly 00:00:00.000 and not for all times within that second.
        QTest::newRow("one millisecond past midnight")
            << QDateTime(QDate(2024, 3, 5), QTime(0, 0, 0, 1)) << "2024-03-05 00:00:00.001";
        QTest::newRow("midnight is the date alone") << QDateTime(QDate(2024, 3, 5), QTime(0, 0)) << "2024-03-05";
        // The zero date-time lies at midnight, so it falls under the same rule and is written as a
        // date alone, the form the positional insert above uses for a value of its own.
        QTest::newRow("zero date-time") << dbZeroDateTime() << "1899-12-30";
    }

    void datesAsText()
    {
        QFETCH(QDateTime, value);
        QFETCH(QString, text);
        QCOMPARE(formatDbDateTime(value), text);
    }
};

// Provides main() with a QCoreApplication and no GUI, so the tests run without a display. The
// include after it brings in the meta-object code that a Q_OBJECT class defined in a .cpp file
// needs.
QTEST_GUILESS_MAIN(TestDaoSqlite)
#include "test_statements.moc"
