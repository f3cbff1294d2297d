/*
 * Supplies the SQLite texts for closing a drawer; the methods only return text, and the caller
 * binds and runs it. A close is prepared in a session row: openSession() starts it,
 * joinOpenSession() ties new counts to it and setEntry() holds amounts typed in. It ends either in
 * cancelSession() or, once addClose() and addCloseLine() have written the signed result, in
 * finishSession(). A session is open while both "id_close" and "cancelled_at" are NULL, and
 * several statements rely on that same test.
 */
#include "drawer/drawerstatements.h"

// Run the list in order: the indexes and triggers need their table to exist. It can be run again
// on a file that has the tables, but a column added to a text here does not reach a table already
// created.
QStringList TDaoDrawer::newStructure()
{
    // The two partial indexes on closes work together. With close 5 made on "previous" 4, a second
    // ordinary close on 4 is refused, while a correction on 4 with "corrects" 5 is accepted, once;
    // a further correction must name that correction instead. The session index is on the constant
    // 1, so all open rows share one key and a second cannot be inserted. The triggers refuse
    // updates and deletes, so a mistake in a close is mended by a new row. With "id_report" as the
    // key, a count belongs to one session at most.
    return {
        // Amounts are whole ten-thousandths, as the program computes them.
        QStringLiteral(
            R"(CREATE TABLE IF NOT EXISTS "main"."drawer_closes" ("id" INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, )"
            R"("kind" INTEGER NOT NULL DEFAULT 0, "previous" INTEGER NOT NULL DEFAULT 0, )"
            R"("corrects" INTEGER NULL REFERENCES "drawer_closes" ("id"), )"
            R"("first_report" INTEGER NOT NULL, "last_report" INTEGER NOT NULL, "opened_at" DATETIME NOT NULL, )"
            R"("closed_at" DATETIME NOT NULL, "id_counter" INTEGER NOT NULL REFERENCES "users" ("id"), )"
            R"("id_approver" INTEGER NOT NULL REFERENCES "users" ("id"), "approved_at" DATETIME NOT NULL, )"
            R"("explanation" TEXT NOT NULL DEFAULT '', "blind" INTEGER NOT NULL DEFAULT 0, )"
            R"(CHECK ("id_counter" <> "id_approver")))"),
        // A period is closed once; a correction replaces a close once.
        QStringLiteral(R"(CREATE UNIQUE INDEX IF NOT EXISTS "idx_drawer_closes_period" ON "drawer_closes" )"
                       R"(("previous") WHERE "corrects" IS NULL)"),
        QStringLiteral(R"(CREATE UNIQUE INDEX IF NOT EXISTS "idx_drawer_closes_corrects" ON "drawer_closes" )"
                       R"(("corrects") WHERE "corrects" IS NOT NULL)"),
        // denom '' is the unit's whole line.
        QStringLiteral(R"(CREATE TABLE IF NOT EXISTS "main"."drawer_close_lines" ("id_close" INTEGER NOT NULL )"
                       R"(REFERENCES "drawer_closes" ("id"), "unit" TEXT NOT NULL, "denom" TEXT NOT NULL, )"
                       R"("opening_pieces" INTEGER NOT NULL, "opening_amount" INTEGER NOT NULL, )"
                       R"("payins_pieces" INTEGER NOT NULL, "payins_amount" INTEGER NOT NULL, )"
                       R"("payouts_pieces" INTEGER NOT NULL, "payouts_amount" INTEGER NOT NULL, )"
                       R"("counted_pieces" INTEGER NOT NULL, "counted_amount" INTEGER NOT NULL, )"
                       R"("undirected" INTEGER NOT NULL DEFAULT 0, PRIMARY KEY ("id_close", "unit", "denom")))"),
        QStringLiteral(R"(CREATE TRIGGER IF NOT EXISTS "drawer_closes_kept_update" BEFORE UPDATE ON "drawer_closes" )"
                       R"(BEGIN SELECT RAISE(ABORT, 'a signed drawer close is never changed'); END)"),
        QStringLiteral(R"(CREATE TRIGGER IF NOT EXISTS "drawer_closes_kept_delete" BEFORE DELETE ON "drawer_closes" )"
                       R"(BEGIN SELECT RAISE(ABORT, 'a signed drawer close is never changed'); END)"),
        QStringLiteral(
            R"(CREATE TRIGGER IF NOT EXISTS "drawer_close_lines_kept_update" BEFORE UPDATE ON "drawer_close_lines" )"
            R"(BEGIN SELECT RAISE(ABORT, 'a signed drawer close is never changed'); END)"),
        QStringLiteral(
            R"(CREATE TRIGGER IF NOT EXISTS "drawer_close_lines_kept_delete" BEFORE DELETE ON "drawer_close_lines" )"
            R"(BEGIN SELECT RAISE(ABORT, 'a signed drawer close is never changed'); END)"),
        QStringLiteral(
            R"(CREATE TABLE IF NOT EXISTS "main"."drawer_close_sessions" ("id" INTEGER PRIMARY KEY AUTOINCREMENT )"
            R"(NOT NULL, "kind" INTEGER NOT NULL DEFAULT 0, "corrects" INTEGER NULL, "opened_at" DATETIME NOT NULL, )"
            R"("id_counter" INTEGER NOT NULL, "blind" INTEGER NOT NULL DEFAULT 0, "id_close" INTEGER NULL, )"
            R"("cancelled_at" DATETIME NULL))"),
        // At most one close is open at a time.
        QStringLiteral(R"(CREATE UNIQUE INDEX IF NOT EXISTS "idx_drawer_close_sessions_open" ON )"
                       R"("drawer_close_sessions" ((1)) WHERE "id_close" IS NULL AND "cancelled_at" IS NULL)"),
        QStringLiteral(R"(CREATE TABLE IF NOT EXISTS "main"."drawer_close_counts" ("id_report" INTEGER PRIMARY KEY )"
                       R"(NOT NULL REFERENCES "reports" ("id"), "id_session" INTEGER NOT NULL))"),
        // Amounts entered by hand for the close being made (coins, an opening without a count): one per unit.
        QStringLiteral(R"(CREATE TABLE IF NOT EXISTS "main"."drawer_close_entries" ("id_session" INTEGER NOT NULL, )"
                       R"("unit" TEXT NOT NULL, "amount" INTEGER NOT NULL, PRIMARY KEY ("id_session", "unit")))"),
    };
}

// Fails on the unique index while another session is open. An ordinary close must bind :corrects
// as NULL, not 0, because joinOpenSession() tests for NULL.
QString TDaoDrawer::openSession()
{
    return QStringLiteral(R"(INSERT INTO "main"."drawer_close_sessions" ("kind", "corrects", "opened_at", )"
                          R"("id_counter", "blind") VALUES (:kind, :corrects, :opened_at, :id_counter, :blind))");
}

QString TDaoDrawer::openSessionRow()
{
    return QStringLiteral(R"(SELECT "id", "kind", "corrects", "opened_at", "id_counter", "blind" FROM )"
                          R"("main"."drawer_close_sessions" WHERE "id_close" IS NULL AND "cancelled_at" IS NULL)");
}

// Gives the same four columns in the same order as periodCounts() and allCounts(); keep the three
// alike, so that their rows can be read the same way.
QString TDaoDrawer::sessionCounts()
{
    return QStringLiteral(R"(SELECT r."id", r."date", r."direction", d."data" FROM "main"."drawer_close_counts" c )"
                          R"(JOIN "main"."reports" r ON r."id" = c."id_report" JOIN "main"."report_details" d ON )"
                          R"(d."id_report" = r."id" WHERE c."id_session" = :id_session ORDER BY r."id")");
}

// A second entry for a unit replaces the first and does not add to it: 100 and then 150 leaves
// 150. The conflict clause depends on the table's key of session and unit.
QString TDaoDrawer::setEntry()
{
    return QStringLiteral(R"(INSERT INTO "main"."drawer_close_entries" ("id_session", "unit", "amount") VALUES )"
                          R"((:id_session, :unit, :amount) ON CONFLICT ("id_session", "unit") DO UPDATE SET )"
                          R"("amount" = :amount)");
}

QString TDaoDrawer::sessionEntries()
{
    return QStringLiteral(
        R"(SELECT "unit", "amount" FROM "main"."drawer_close_entries" WHERE "id_session" = :id_session)");
}

// A session already finished or cancelled matches no row, which is no SQL error; only the number
// of rows changed tells. Its counts stay tied to it until releaseSessionCounts() runs.
QString TDaoDrawer::cancelSession()
{
    return QStringLiteral(R"(UPDATE "main"."drawer_close_sessions" SET "cancelled_at" = :at WHERE "id" = :id )"
                          R"(AND "id_close" IS NULL AND "cancelled_at" IS NULL)");
}

// Removes only the ties, not the reports. From then on periodCounts() finds these counts again as
// part of the period.
QString TDaoDrawer::releaseSessionCounts()
{
    return QStringLiteral(R"(DELETE FROM "main"."drawer_close_counts" WHERE "id_session" = :id_session)");
}

// Tests the same two columns as cancelSession(), so whichever runs first shuts out the other. The
// ties of its counts stay, which keeps them out of later periods.
QString TDaoDrawer::finishSession()
{
    return QStringLiteral(R"(UPDATE "main"."drawer_close_sessions" SET "id_close" = :id_close WHERE "id" = :id )"
                          R"(AND "id_close" IS NULL AND "cancelled_at" IS NULL)");
}

// The SELECT yields no row when no session is open, so nothing is inserted and the caller need not
// ask first. A session that corrects an earlier close takes no new counts.
QString TDaoDrawer::joinOpenSession()
{
    return QStringLiteral(R"(INSERT INTO "main"."drawer_close_counts" ("id_report", "id_session") SELECT :id_report, )"
                          R"("id" FROM "main"."drawer_close_sessions" WHERE "id_close" IS NULL AND "cancelled_at" )"
                          R"(IS NULL AND "corrects" IS NULL)");
}

// The values must be final, since the triggers refuse a later change. Bind :corrects as NULL for
// an ordinary close: a 0 would put it under the index for corrections and outside the one that
// guards the period.
QString TDaoDrawer::addClose()
{
    return QStringLiteral(
        R"(INSERT INTO "main"."drawer_closes" ("kind", "previous", "corrects", "first_report", "last_report", )"
        R"("opened_at", "closed_at", "id_counter", "id_approver", "approved_at", "explanation", "blind") VALUES )"
        R"((:kind, :previous, :corrects, :first_report, :last_report, :opened_at, :closed_at, :id_counter, )"
        R"(:id_approver, :approved_at, :explanation, :blind))");
}

// The expected figure and the difference are not stored; they follow from opening plus pay-ins
// less pay-outs, against what was counted.
QString TDaoDrawer::addCloseLine()
{
    return QStringLiteral(
        R"(INSERT INTO "main"."drawer_close_lines" ("id_close", "unit", "denom", "opening_pieces", "opening_amount", )"
        R"("payins_pieces", "payins_amount", "payouts_pieces", "payouts_amount", "counted_pieces", )"
        R"("counted_amount", "undirected") VALUES (:id_close, :unit, :denom, :opening_pieces, :opening_amount, )"
        R"(:payins_pieces, :payins_amount, :payouts_pieces, :payouts_amount, :counted_pieces, :counted_amount, )"
        R"(:undirected))");
}

namespace {
// Shared start of closes() and close(); the trailing space lets them append their clause.
// "first_report" lies outside the period: with 10 and 14 the counts are 11 to 14. When there is no
// close before and no such count, min() gives NULL and the start falls back to "opened_at".
QString closeColumns()
{
    return QStringLiteral(
        R"(SELECT c."id", c."kind", c."previous", coalesce(c."corrects", 0), c."first_report", c."last_report", )"
        R"(c."opened_at", c."closed_at", c."id_counter", c."id_approver", c."approved_at", c."explanation", )"
        R"(c."blind", coalesce((SELECT n."id" FROM "main"."drawer_closes" n WHERE n."corrects" = c."id"), 0), )"
        // Where the period begins: the close before it, or else its first count.
        R"(coalesce((SELECT p."closed_at" FROM "main"."drawer_closes" p WHERE p."id" = c."previous"), )"
        R"((SELECT min(r."date") FROM "main"."reports" r WHERE r."id" > c."first_report" AND r."id" <= )"
        R"(c."last_report"), c."opened_at") )"
        R"(FROM "main"."drawer_closes" c )");
}
} // namespace

QString TDaoDrawer::closes()
{
    return closeColumns() + QStringLiteral(R"(ORDER BY c."id" DESC)");
}

QString TDaoDrawer::close()
{
    return closeColumns() + QStringLiteral(R"(WHERE c."id" = :id)");
}

QString TDaoDrawer::closeLines()
{
    return QStringLiteral(
        R"(SELECT "unit", "denom", "opening_pieces", "opening_amount", "payins_pieces", "payins_amount", )"
        R"("payouts_pieces", "payouts_amount", "counted_pieces", "counted_amount", "undirected" FROM )"
        R"("main"."drawer_close_lines" WHERE "id_close" = :id_close)");
}

QString TDaoDrawer::correctedBy()
{
    return QStringLiteral(R"(SELECT "id" FROM "main"."drawer_closes" WHERE "corrects" = :id)");
}

// Dropping each close that has a correction leaves one per chain, and the highest "last_report"
// then picks the period. If close 3 corrects close 1, closes 2 and 3 remain; with last reports 40
// and 20, close 2 wins although its id is lower.
QString TDaoDrawer::lastClose()
{
    // The newest period's close, followed along its corrections to the one that stands.
    return QStringLiteral(
        R"(SELECT c."id" FROM "main"."drawer_closes" c WHERE NOT EXISTS (SELECT 1 FROM "main"."drawer_closes" n )"
        R"(WHERE n."corrects" = c."id") ORDER BY c."last_report" DESC, c."id" DESC LIMIT 1)");
}

// An empty table gives 0 rather than NULL, and 0 also works as :after, where it lets in ids from 1
// up.
QString TDaoDrawer::lastReport()
{
    return QStringLiteral(R"(SELECT coalesce(max("id"), 0) FROM "main"."reports")");
}

// The lower bound is left out and the upper one included: after 10 up to 14 means 11 to 14, as in
// closeColumns(). Unbounded, the text has no :upto, so none may be bound.
QString TDaoDrawer::periodCounts(bool bounded)
{
    return QStringLiteral(R"(SELECT r."id", r."date", r."direction", d."data" FROM "main"."reports" r JOIN )"
                          R"("main"."report_details" d ON d."id_report" = r."id" WHERE r."id" > :after )") +
           (bounded ? QStringLiteral(R"(AND r."id" <= :upto )") : QString()) +
           QStringLiteral(R"(AND NOT EXISTS (SELECT 1 FROM "main"."drawer_close_counts" k WHERE k."id_report" = )"
                          R"(r."id") ORDER BY r."id")");
}

// Names no drawer table, because SQLite refuses to prepare a statement on a table that does not
// exist.
QString TDaoDrawer::allCounts()
{
    return QStringLiteral(
        R"(SELECT r."id", r."date", r."direction", d."data" FROM "main"."reports" r JOIN )"
        R"("main"."report_details" d ON d."id_report" = r."id" WHERE r."id" > :after ORDER BY r."id")");
}

// In printf() a NULL name or surname becomes empty text, where joining with || would make the
// whole result NULL.
QString TDaoDrawer::userName()
{
    return QStringLiteral(R"(SELECT printf('%s %s', "name", "surname") FROM "main"."users" WHERE "id" = :id)");
}
