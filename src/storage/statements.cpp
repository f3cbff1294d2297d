/*
 * Builds the SQL texts for the main SQLite file and runs none of them: callers prepare a text,
 * bind its named parameters and execute it on their own connection. A file starts with
 * newStructure, and the add... schema statements then bring in later columns, tables and indexes
 * that other texts here rely on. Where a method returns a list, its entries are meant to run in
 * the order given. Storing a count spans several statements tied together by the id from
 * lastInsertRowId, so they belong on one connection and inside one transaction.
 */
#include "storage/statements.h"

// Works on an empty file only: the CREATE statements have no IF NOT EXISTS, so a second run stops
// at the first one. The column "chage" is spelled the same way in addReportChangeItem and
// reportChangesHistory; a rename has to cover all three and existing files.
QStringList TDaoSqlite::newStructure()
{
    return {
        QStringLiteral(
            R"(CREATE TABLE "main"."rt_groups" ("id"  INTEGER NOT NULL, "descr"  TEXT, PRIMARY KEY ("id")))"),
        QStringLiteral(R"(INSERT INTO "main"."rt_groups" ("id", "descr") VALUES (1, 'Administrator'))"),
        QStringLiteral(R"(INSERT INTO "main"."rt_groups" ("id", "descr") VALUES (2, 'Skarbnik'))"),
        QStringLiteral(R"(INSERT INTO "main"."rt_groups" ("id", "descr") VALUES (3, 'Rozado'))"),
        QStringLiteral(
            R"(CREATE TABLE "main"."users" ("id"  INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "id_group"  INTEGER,"name"  TEXT,"surname"  TEXT,"password"  TEXT,"dt_add"  DATETIME, "dt_last_login" DATETIME DEFAULT 0, "active" INTEGER DEFAULT 1, id_softnet TEXT (8) ))"),
        QStringLiteral(
            R"(CREATE TABLE "main"."reports" ( "id"  INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "id_user"  INTEGER, "date"  DATETIME, "count_type"  TEXT, "isSN"  INTEGER, "amount" REAL, "direction" INTEGER, "note" TEXT, currency   TEXT (3),CONSTRAINT "fk_report_id_user" FOREIGN KEY ("id_user") REFERENCES "users" ("id") ON DELETE RESTRICT ON UPDATE RESTRICT);)"),
        QStringLiteral(
            R"(CREATE TABLE "main"."report_details" ( "id_report"  INTEGER, "data"  TEXT, CONSTRAINT "fk_report_detail_id_report" FOREIGN KEY ("id_report") REFERENCES "reports" ("id") ON DELETE CASCADE ON UPDATE CASCADE);)"),
        QStringLiteral(
            R"(CREATE TABLE report_changes (id INTEGER  PRIMARY KEY NOT NULL, id_report INTEGER  REFERENCES reports (id), id_user INTEGER  REFERENCES users (id), date DATETIME);)"),
        QStringLiteral(
            R"(CREATE TABLE report_change_items (id_report_change INTEGER REFERENCES report_changes (id), chage TEXT);)"),
    };
}

QString TDaoSqlite::columnExists(const QString& tableName, const QString& columnName)
{
    return QStringLiteral(R"(SELECT COUNT(*) FROM pragma_table_info(")") + tableName +
           QStringLiteral(R"(") WHERE name = ")") + columnName + QLatin1Char('"');
}

// SQLite has no IF NOT EXISTS for ADD COLUMN, so this fails when run twice; columnExists tells
// whether it is still needed. Existing users get NULL, which no SID = :SID comparison matches.
QString TDaoSqlite::addColumnSID()
{
    return QStringLiteral(R"(ALTER TABLE "users" ADD COLUMN "SID" TEXT NULL;)");
}

// SQLite builds no index for a foreign key by itself. Without this one, each lookup by id_report
// and each cascading delete from reports would scan the whole table.
QString TDaoSqlite::addReportDetailsIndex()
{
    return QStringLiteral(
        R"(CREATE INDEX IF NOT EXISTS "idx_report_details_id_report" ON "report_details" ("id_report");)");
}

QString TDaoSqlite::addPrintoutReportsTable()
{
    return QStringLiteral(
        R"(CREATE TABLE IF NOT EXISTS "main"."printout_reports" ("printout" TEXT PRIMARY KEY NOT NULL, "id_report" INTEGER NOT NULL))");
}

// A plain INSERT on a primary key: a printout already recorded makes it fail instead of being
// pointed at another report.
QString TDaoSqlite::addPrintoutReport()
{
    return QStringLiteral(
        R"(INSERT INTO "main"."printout_reports" ("printout", "id_report") VALUES (:printout, :id_report))");
}

QString TDaoSqlite::getPrintoutReport()
{
    return QStringLiteral(R"(SELECT "id_report" FROM "main"."printout_reports" WHERE "printout" = :printout)");
}

// Repeatable, as each statement checks for existence. The digest index is not unique, so one
// digest may have several rows. The last table is only a marker: it stays empty until
// addPrintoutDigestsFilled writes to it.
QStringList TDaoSqlite::addPrintoutDigestsTable()
{
    return {
        QStringLiteral(
            R"(CREATE TABLE IF NOT EXISTS "main"."printout_digests" ("digest" TEXT NOT NULL, "id_report" INTEGER NOT NULL))"),
        QStringLiteral(R"(CREATE INDEX IF NOT EXISTS "idx_printout_digests_digest" ON "printout_digests" ("digest"))"),
        QStringLiteral(
            R"(CREATE TABLE IF NOT EXISTS "main"."printout_digests_filled" ("filled_at" DATETIME NOT NULL))"),
    };
}

QString TDaoSqlite::getPrintoutDigestsFilled()
{
    return QStringLiteral(R"(SELECT COUNT(*) FROM "main"."printout_digests_filled")");
}

// The marker belongs after the last digest of the fill, in the same transaction or later; written
// earlier, an interrupted fill would count as complete.
QString TDaoSqlite::addPrintoutDigestsFilled()
{
    return QStringLiteral(R"(INSERT INTO "main"."printout_digests_filled" ("filled_at") VALUES (:filled_at))");
}

QString TDaoSqlite::getDigestedReports()
{
    return QStringLiteral(R"(SELECT DISTINCT "id_report" FROM "main"."printout_digests")");
}

// Names no "copy", so once addPrintoutDigestCopies has run the row gets copy 0. A second row with
// the same digest then breaks the unique index and is refused; addPrintoutDigestCopy is the way to
// add a further one.
QString TDaoSqlite::addPrintoutDigest()
{
    return QStringLiteral(
        R"(INSERT INTO "main"."printout_digests" ("digest", "id_report") VALUES (:digest, :id_report))");
}

// The order matters: the numbering needs the column, and the unique index could not be built while
// repeated digests all still hold copy 0. Each row counts the rows of its digest with a smaller
// rowid, so rowids 3, 7 and 9 sharing a digest become copies 0, 1 and 2. ADD COLUMN makes the list
// fail on a second run.
QStringList TDaoSqlite::addPrintoutDigestCopies()
{
    return {
        QStringLiteral(R"(ALTER TABLE "main"."printout_digests" ADD COLUMN "copy" INTEGER NOT NULL DEFAULT 0)"),
        // Copies stored before the constraint (a reprint stored again, two programs at once) are numbered in the
        // order they were stored.
        QStringLiteral(
            R"(UPDATE "main"."printout_digests" SET "copy" = (SELECT COUNT(*) FROM "main"."printout_digests" AS "e" )"
            R"(WHERE "e"."digest" = "printout_digests"."digest" AND "e"."rowid" < "printout_digests"."rowid"))"),
        QStringLiteral(
            R"(CREATE UNIQUE INDEX IF NOT EXISTS "main"."idx_printout_digests_copy" ON "printout_digests" ("digest", "copy"))"),
    };
}

// Takes the next free copy number within a single statement, so no other writer can get in between
// reading and inserting. With copies 0 and 1 present it inserts 2. For a new digest MAX gives
// NULL, NULL + 1 stays NULL and COALESCE turns it into 0; the aggregate returns a row even then,
// so the insert still happens.
QString TDaoSqlite::addPrintoutDigestCopy()
{
    return QStringLiteral(
        R"(INSERT INTO "main"."printout_digests" ("digest", "id_report", "copy") SELECT :digest, :id_report, )"
        R"(COALESCE(MAX("copy") + 1, 0) FROM "main"."printout_digests" WHERE "digest" = :digest)");
}

QString TDaoSqlite::getReportDate()
{
    return QStringLiteral(R"(SELECT "date" FROM "main"."reports" WHERE "id" = :id)");
}

// The CHECK on the primary key limits the table to a single row.
QString TDaoSqlite::addDeskIdentityTable()
{
    return QStringLiteral(
        R"(CREATE TABLE IF NOT EXISTS "main"."desk_identity" ("id" INTEGER PRIMARY KEY NOT NULL CHECK ("id" = 1), )"
        R"("identity" TEXT NOT NULL, "created" DATETIME))");
}

// The first identity stored wins: with row 1 present the insert is dropped without an error. A
// caller must therefore read the identity back with getDeskIdentity and not assume its own was
// kept.
QString TDaoSqlite::addDeskIdentity()
{
    return QStringLiteral(
        R"(INSERT OR IGNORE INTO "main"."desk_identity" ("id", "identity", "created") VALUES (1, :identity, :created))");
}

QString TDaoSqlite::getDeskIdentity()
{
    return QStringLiteral(R"(SELECT "identity" FROM "main"."desk_identity" WHERE "id" = 1)");
}

// The digest table has no foreign key to reports, so the join is what leaves out digests whose
// count is gone. Among copies the lowest report id is taken: for counts 12 and 40 the answer is
// 12, or 40 once 12 is deleted.
QString TDaoSqlite::getPrintoutDigest()
{
    return QStringLiteral(
        R"(SELECT d."id_report" FROM "main"."printout_digests" d JOIN "main"."reports" r ON r."id" = d."id_report" )"
        R"(WHERE d."digest" = :digest ORDER BY d."id_report" LIMIT 1)");
}

// To be run outside a transaction: SQLite ignores a change of foreign_keys inside one and cannot
// switch to WAL there. WAL is remembered in the file, while the other settings last only as long
// as the connection, so each new writing connection needs them again.
QStringList TDaoSqlite::connectionSettings()
{
    return {
        QStringLiteral("PRAGMA cache_size = 10000"),
        // Normal locking with a write-ahead log: kasjer-cli may read (and import) while the program keeps the
        // file open all day. One program per data folder is kept by the single-instance lock, not by SQLite.
        QStringLiteral("PRAGMA locking_mode = NORMAL"),
        // Deliberate durability choice: the file is the cash record, and a count the operator has seen confirmed must
        // survive a power cut, so writes are synced (FULL) rather than left to the operating system (OFF).
        QStringLiteral("PRAGMA synchronous = FULL"),
        QStringLiteral("PRAGMA journal_mode = WAL"),
        QStringLiteral("PRAGMA foreign_keys = ON"),
    };
}

// Sets no journal mode, since switching it would itself write to the file.
QStringList TDaoSqlite::readingConnectionSettings()
{
    return {
        QStringLiteral("PRAGMA cache_size = 10000"),
        // A reading command must not change the file even by mistake.
        QStringLiteral("PRAGMA query_only = ON"),
    };
}

// Both statements run on one connection and must be followed by a rollback, also after success. A
// commit would leave the probe table in the file, and the next probe would fail on it.
QStringList TDaoSqlite::writeProbe()
{
    // Taking the write lock alone is not enough: with a write-ahead log a read-only file grants it, and only
    // a write to a page fails.
    return {beginImmediateTransaction(), QStringLiteral("CREATE TABLE kasjer_write_probe (x)")};
}

// Just the tables newStructure creates. Tables added later are left out on purpose of the check: a
// file that lacks them can still be upgraded.
QStringList TDaoSqlite::requiredTables()
{
    return {QStringLiteral("rt_groups"),      QStringLiteral("users"),          QStringLiteral("reports"),
            QStringLiteral("report_details"), QStringLiteral("report_changes"), QStringLiteral("report_change_items")};
}

// The result includes SQLite's own sqlite_sequence, which AUTOINCREMENT brings in, so test that
// the required names are contained, not that the lists are equal.
QString TDaoSqlite::existingTables()
{
    return QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'");
}

QString TDaoSqlite::schemaObjectCount()
{
    return QStringLiteral("SELECT COUNT(*) FROM sqlite_master");
}

QString TDaoSqlite::openUsersTable()
{
    return QStringLiteral("SELECT * FROM users");
}

QString TDaoSqlite::schemaVersion()
{
    return QStringLiteral("PRAGMA user_version");
}

QString TDaoSqlite::setSchemaVersion(int version)
{
    return QStringLiteral("PRAGMA user_version = ") + QString::number(version);
}

// Takes the write lock at once, so a busy database shows up here and not halfway through the work.
QString TDaoSqlite::beginImmediateTransaction()
{
    return QStringLiteral("BEGIN IMMEDIATE TRANSACTION");
}

// Takes no lock until the first statement needs one. A transaction that reads first and writes
// later can still be refused as busy at that write.
QString TDaoSqlite::beginTransaction()
{
    return QStringLiteral("BEGIN TRANSACTION");
}

QString TDaoSqlite::commitTransaction()
{
    return QStringLiteral("COMMIT TRANSACTION");
}

QString TDaoSqlite::rollbackTransaction()
{
    return QStringLiteral("ROLLBACK TRANSACTION");
}

// Holds for the current connection and changes with its next insert. Read the id of a new count
// before addNewReportDetail, which replaces it with the rowid of the detail row.
QString TDaoSqlite::lastInsertRowId()
{
    return QStringLiteral("SELECT last_insert_rowid()");
}

// With userIsNull the text has no :id_user placeholder, so there is none to bind. A NULL user
// passes the foreign key; reportGridAllCounts lists such a count, reportGrid does not.
QString TDaoSqlite::addNewReport(bool userIsNull)
{
    return QStringLiteral(
               R"(INSERT INTO "main"."reports" ("id_user", "date", "count_type", "isSN", "amount", "direction", "note", "currency") VALUES ()") +
           (userIsNull ? QStringLiteral("NULL") : QStringLiteral(":id_user")) +
           QStringLiteral(", :dt, :count_type, :isSn, :amount, :direction, :note, :currency)");
}

// The reports row must exist first, or the foreign key refuses this one. Nothing keeps id_report
// unique here, and a second detail row would show the count twice in the grids.
QString TDaoSqlite::addNewReportDetail()
{
    return QStringLiteral(R"(INSERT INTO "main"."report_details" ("id_report", "data") VALUES (:id, :data))");
}

// Only direction, amount, note and currency change; date, user and count type stay as they were
// stored.
QString TDaoSqlite::updateReport()
{
    return QStringLiteral(
        R"(UPDATE "main"."reports" SET "direction"= :direction, "amount" = :amount, "note" = :note, "currency" = :currency WHERE id = :id_report)");
}

QString TDaoSqlite::updateReportDetail()
{
    return QStringLiteral(R"(UPDATE "main"."report_details" SET "data"=:data WHERE id_report = :id_report)");
}

QString TDaoSqlite::getReportDetails()
{
    return QStringLiteral("select data from report_details where id_report = (:idReport)");
}

// Head row of one edit. Its id, read through lastInsertRowId, is what addReportChangeItem needs as
// :id_rep_chng for each changed item.
QString TDaoSqlite::addReportChanges()
{
    return QStringLiteral("insert into report_changes (id_report, id_user, date) VALUES (:id_report, :id_user, :date)");
}

QString TDaoSqlite::addReportChangeItem()
{
    return QStringLiteral("insert into report_change_items (id_report_change, chage) VALUES (:id_rep_chng, :text)");
}

QString TDaoSqlite::getCurrencues()
{
    return QStringLiteral("select distinct currency from reports where currency is not null order by currency");
}

QString TDaoSqlite::addNewUser()
{
    return QStringLiteral("insert into users (id_group, name, surname, password, dt_add, dt_last_login, active, "
                          "id_softnet) values (:id_group, :name, :surname, :password, :dt_add, :dt_last_login, "
                          ":active, :id_softnet)");
}

QString TDaoSqlite::changeUserPassword()
{
    return QStringLiteral("update users set password = :password where id = :id");
}

QString TDaoSqlite::getUsers(bool activeOnly)
{
    const QString base = QStringLiteral(R"(SELECT id, id_group, name, surname, password, id_softnet FROM "users")");
    // The explicit QString gives both branches one type even when string concatenation is set to
    // yield a builder object.
    return activeOnly ? QString(base + QStringLiteral(" where active = 1")) : base;
}

QString TDaoSqlite::addSignInFailuresTable()
{
    return QStringLiteral(
        R"(CREATE TABLE IF NOT EXISTS "main"."sign_in_failures" ("id_user" INTEGER PRIMARY KEY NOT NULL, "failures" INTEGER NOT NULL DEFAULT 0, "last_failure" INTEGER NOT NULL DEFAULT 0))");
}

QString TDaoSqlite::getSignInFailures()
{
    return QStringLiteral("SELECT failures, last_failure FROM sign_in_failures WHERE id_user = :id_user");
}

// Relies on id_user being the primary key: the first failure inserts a row with 1, the following
// ones hit the conflict and make it 2, 3 and so on, each moving last_failure to :at.
QString TDaoSqlite::addSignInFailure()
{
    return QStringLiteral("INSERT INTO sign_in_failures (id_user, failures, last_failure) VALUES (:id_user, 1, :at) "
                          "ON CONFLICT (id_user) DO UPDATE SET failures = failures + 1, last_failure = :at");
}

// Removes the row instead of zeroing it, so a missing row means no failures and the next one
// starts again at 1.
QString TDaoSqlite::clearSignInFailures()
{
    return QStringLiteral("DELETE FROM sign_in_failures WHERE id_user = :id_user");
}

// SQLite sorts numbers below text, so a stored 0 never passes the comparison. Equal dates are
// settled by the lowest id, and there is no row when no active user has signed in.
QString TDaoSqlite::lastSignedInUser()
{
    // Rows never signed in hold the zero date (or 0). The literal is no number, so the comparison stays one of text.
    return QStringLiteral("SELECT id FROM users WHERE active = 1 AND dt_last_login >= '1900-01-01' "
                          "ORDER BY dt_last_login DESC, id LIMIT 1");
}

QString TDaoSqlite::updateLoginDate()
{
    return QStringLiteral("UPDATE users set dt_last_login = (:dt) where id = (:id)");
}

QString TDaoSqlite::getGroups()
{
    return QStringLiteral(R"(SELECT id, descr FROM "rt_groups";)");
}

QString TDaoSqlite::deactivateUser()
{
    return QStringLiteral("update users set active = 0 where id = (:id)");
}

QString TDaoSqlite::activateUser()
{
    return QStringLiteral("update users set active = 1 where id = (:id)");
}

// :id is a user, and the count covers that user's whole group, the user included if active. The
// active test stands in the join condition: in WHERE it would drop a group with no active account,
// which now gives 0. With users 1 and 4 active and 6 inactive in one group, asking for 6 gives 2.
QString TDaoSqlite::activeAccountsForGroup()
{
    return QStringLiteral("select g.id, count(u.id) as actives from rt_groups g left join users u on g.id = "
                          "u.id_group and u.active = 1 where g.id = (select id_group from users where id = (:id))");
}

QString TDaoSqlite::findUserIdBySID()
{
    return QStringLiteral("SELECT id FROM users WHERE ACTIVE=1 AND SID=:SID");
}

QString TDaoSqlite::userLinkedToSID()
{
    return QStringLiteral("SELECT id FROM users WHERE id=:id_user AND SID=:SID");
}

// Affects each account holding this SID, inactive ones too. The column is not unique, so run this
// before setUserSID to keep a SID on one account.
QString TDaoSqlite::clearSID()
{
    return QStringLiteral(R"(UPDATE users SET SID="" WHERE SID=:SID)");
}

QString TDaoSqlite::setUserSID()
{
    return QStringLiteral("UPDATE users SET SID=:SID WHERE id=:id_user");
}

QString TDaoSqlite::reportGrid()
{
    // The parts are joined with line breaks, which also keep the words of neighbouring parts
    // apart. date, count_type and isSN carry no table prefix, so a column of the same name added
    // to a joined table would make them ambiguous.
    return QStringList{
        QStringLiteral(R"(select r.id as "Numer",)"),
        QStringLiteral(R"(r.amount as "Kwota",)"),
        QStringLiteral(R"(r.currency as "Waluta",)"),
        QStringLiteral(R"(date as "Data i godzina",)"),
        QStringLiteral(R"(printf('%s %s', u.name, u.surname) as "Operator",)"),
        QStringLiteral(R"(CASE r.direction WHEN 0 THEN "wpłata" WHEN 1 THEN "wypłata" END as "Operacja",)"),
        QStringLiteral(R"(count_type as "Tryb liczenia",)"),
        QStringLiteral(R"(CASE isSN WHEN 1 THEN "Tak" ELSE "NIE" END as "Nr ser.",)"),
        QStringLiteral(R"(r.note as "Uwagi")"),
        QStringLiteral("from reports r"),
        QStringLiteral("join report_details rd on r.id = rd.id_report"),
        QStringLiteral("join users u on r.id_user = u.id"),
        QStringLiteral("ORDER BY r.id DESC"),
    }
        .join(QLatin1Char('\n'));
}

// Keeps the columns and their order equal to reportGrid, so that a reader going by position works
// with both. The test on u.id is needed because printf would turn missing names into a lone space.
QString TDaoSqlite::reportGridAllCounts()
{
    // The grid above joins users, which drops every count stored while nobody was signed in.
    return QStringList{
        QStringLiteral(R"(select r.id as "Numer",)"),
        QStringLiteral(R"(r.amount as "Kwota",)"),
        QStringLiteral(R"(r.currency as "Waluta",)"),
        QStringLiteral(R"(date as "Data i godzina",)"),
        QStringLiteral(R"(CASE WHEN u.id IS NULL THEN '(bez operatora)' ELSE printf('%s %s', u.name, u.surname) END)"
                       R"( as "Operator",)"),
        QStringLiteral(R"(CASE r.direction WHEN 0 THEN 'wpłata' WHEN 1 THEN 'wypłata' END as "Operacja",)"),
        QStringLiteral(R"(count_type as "Tryb liczenia",)"),
        QStringLiteral(R"(CASE isSN WHEN 1 THEN 'Tak' ELSE 'NIE' END as "Nr ser.",)"),
        QStringLiteral(R"(r.note as "Uwagi")"),
        QStringLiteral("from reports r"),
        QStringLiteral("join report_details rd on r.id = rd.id_report"),
        QStringLiteral("left join users u on r.id_user = u.id"),
        QStringLiteral("ORDER BY r.id DESC"),
    }
        .join(QLatin1Char('\n'));
}

namespace {
// Users without a matching group are dropped by the inner join. The edits below go by position, so
// adding or moving a column means adjusting 6 and 7.
QStringList userGridLines(bool withFailures)
{
    QStringList lines{
        QStringLiteral(R"(select u.id as "Numer",)"),
        QStringLiteral(R"(g.descr as "Grupa",)"),
        QStringLiteral(R"(name as "Imię",)"),
        QStringLiteral(R"(surname as "Nazwisko",)"),
        QStringLiteral(R"(id_softnet as "SoftNet ID",)"),
        QStringLiteral(R"(dt_add as "Dodany",)"),
        QStringLiteral(R"(CASE active WHEN 1 THEN "Tak" ELSE "Nie" END as "Aktywny")"),
        QStringLiteral("from users u"),
        QStringLiteral("join rt_groups g on u.id_group = g.id"),
    };
    if (withFailures) {
        // Entry 6 is the last column and has no comma; it needs one before another column can
        // follow.
        lines[6] += QLatin1Char(',');
        // Inserted at 7, the new column pushes the "from" line to 8. Users with no failure row
        // show 0.
        lines.insert(7, QStringLiteral(R"(coalesce(f.failures, 0) as "Błędne hasła")"));
        // A left join, as an inner one would hide the users who have no recorded failures.
        lines.append(QStringLiteral("left join sign_in_failures f on f.id_user = u.id"));
    }
    return lines;
}
} // namespace

QString TDaoSqlite::userGrid()
{
    return userGridLines(false).join(QLatin1Char('\n'));
}

// Needs the table from addSignInFailuresTable; on a file without it the statement fails, while
// userGrid still works.
QString TDaoSqlite::userGridWithSignInFailures()
{
    return userGridLines(true).join(QLatin1Char('\n'));
}

// One row per changed item, newest edit first. Items of one edit share its date, so their order
// among themselves is not fixed.
QString TDaoSqlite::reportChangesHistory()
{
    return QStringList{
        QStringLiteral("SELECT rc.date AS Data,"),
        QStringLiteral("       printf('%s %s', u.name, u.surname) AS Operator,"),
        QStringLiteral("       rci.chage AS Zmiana"),
        QStringLiteral("  FROM report_change_items rci"),
        QStringLiteral("       JOIN"),
        QStringLiteral("       report_changes rc ON rci.id_report_change = rc.id"),
        QStringLiteral("       JOIN"),
        QStringLiteral("       users u ON rc.id_user = u.id"),
        QStringLiteral(" WHERE rc.id_report = :id_report"),
        QStringLiteral(" ORDER BY rc.date DESC;"),
    }
        .join(QLatin1Char('\n'));
}
