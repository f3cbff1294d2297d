/*
 * Keeps track, in the SQLite file, of which reports must go to which peers and how each delivery
 * went. Work enters through record(), which writes one row per call to deliveries_recorded;
 * settleRecorded() later spreads it into one row per peer in deliveries, and backfill() adds
 * missing counts there directly. A sender takes nextPending() and reports the outcome through the
 * mark methods. nextPending() reads deliveries alone, so recorded work is sent only after it is
 * settled, while counts(), pendingFor() and list() add it as pending. settleRecorded() and
 * backfill() begin their own transaction and cannot run inside another on the same connection.
 */
#include "storage/deliverystore.h"

#include "base/journal.h"
#include "storage/dbconnection.h"
#include "storage/statements.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>
#include <QVariant>

#include <algorithm>

namespace {

// These texts are stored in the file. 'pending' and 'delivered' are also spelled out inside some
// SQL texts here, so a changed word has to change there too, and rows already stored would still
// hold the old one.
const QString cPending = QStringLiteral("pending");
const QString cDelivered = QStringLiteral("delivered");
const QString cFailed = QStringLiteral("failed");

// fromRow() reads these columns by position, so the order here, in cSendColumns and in
// cRecordedColumns must stay the same. A column that only some of them have can only go at the
// end.
const QString cColumns = QStringLiteral(
    R"(SELECT "id", "id_report", "peer", "event", "destination", "state", "attempts", "last_error", "created", "updated" FROM "main"."deliveries")");

// What a sender reads: the listing's columns and the request id. Only the program that sends needs the id, and it
// opens the file for writing, so the column is there; a read-only listing of an older file goes without it.
const QString cSendColumns = QStringLiteral(
    R"(SELECT "id", "id_report", "peer", "event", "destination", "state", "attempts", "last_error", "created", "updated", "request_id" FROM "main"."deliveries")");

// Recorded with a count and not yet settled, in the columns of cColumns: pending, not tried, no id and no time
// yet (both are given when it is settled).
const QString cRecordedColumns = QStringLiteral(
    R"(SELECT 0, "r"."id_report", json_extract("j"."value", '$.peer'), "r"."event", json_extract("j"."value", '$.destination'), 'pending', 0, NULL, NULL, NULL FROM "main"."deliveries_recorded" AS "r", json_each("r"."peers") AS "j")");

// A JSON string: the text between quotes, with what JSON does not allow there escaped.
void appendJsonString(QString& out, const QString& text)
{
    out += QLatin1Char('"');
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
            out += QLatin1Char('\\');
            out += c;
        } else if (c.unicode() < 0x20) {
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    out += QLatin1Char('"');
}

// A text that is none of the known states reads as Pending.
TDeliveryState stateFromText(const QString& text)
{
    if (text == cDelivered)
        return TDeliveryState::Delivered;
    if (text == cFailed)
        return TDeliveryState::Failed;
    return TDeliveryState::Pending;
}

[[noreturn]] void raise(const QSqlError& error)
{
    // The driver's own text comes first, as EDatabaseError promises; Qt's combined text serves
    // only when the driver gave none.
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    throw EDatabaseError(text.toStdString());
}

} // namespace

// "retrying" exists for display only and is never stored: a row with state 'pending' and 2
// attempts shows as "retrying", with 0 attempts as "pending". A failed delivery that was requeued
// keeps its attempts and so shows as "retrying" too.
QString TDelivery::stateText() const
{
    if (state == TDeliveryState::Pending && attempts > 0)
        return QStringLiteral("retrying");
    return TDeliveryStore::stateText(state);
}

// A QSqlQuery does not give out its connection, only its driver, so the registered connections are
// searched for the one with the same driver object. The result is an invalid QSqlDatabase when
// none matches.
QSqlDatabase databaseOfQuery(const QSqlQuery& query)
{
    const QSqlDriver* driver = query.driver();
    for (const QString& name : QSqlDatabase::connectionNames()) {
        // The false keeps the search from opening connections that are closed.
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (db.driver() == driver)
            return db;
    }
    return {};
}

TDeliveryStore::TDeliveryStore(const QSqlDatabase& database) : FDatabase(database)
{
}

// Each statement has IF NOT EXISTS and can run again on a file that has the tables. The request_id
// column and the unique index on counts are not made here but by addMissingColumns() and
// addOneDeliveryPerCount().
QStringList TDeliveryStore::createStatements()
{
    // AUTOINCREMENT starts at 1 and does not give out an id again after its row is deleted, which
    // leaves 0 free to mean "not yet settled" in listings. deliveries_recorded goes without it, so
    // its ids may start over once the table has been emptied.
    return {
        QStringLiteral(
            R"(CREATE TABLE IF NOT EXISTS "main"."deliveries" ("id" INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "id_report" INTEGER NOT NULL, "peer" TEXT NOT NULL, "event" TEXT NOT NULL, "destination" TEXT, "state" TEXT NOT NULL DEFAULT 'pending', "attempts" INTEGER NOT NULL DEFAULT 0, "last_error" TEXT, "created" DATETIME, "updated" DATETIME))"),
        // The sender asks for the oldest waiting delivery of one peer, the status bar for the waiting and failed.
        QStringLiteral(
            R"(CREATE INDEX IF NOT EXISTS "main"."deliveries_state_peer" ON "deliveries" ("state", "peer", "id"))"),
        // Deliveries recorded with a count and not yet settled: "peers" is a JSON array of {"peer", "destination"}.
        QStringLiteral(
            R"(CREATE TABLE IF NOT EXISTS "main"."deliveries_recorded" ("id" INTEGER PRIMARY KEY NOT NULL, "id_report" INTEGER NOT NULL, "event" TEXT NOT NULL, "peers" TEXT NOT NULL))"),
    };
}

void TDeliveryStore::addMissingColumns(QSqlQuery& query)
{
    // SQLite has no IF NOT EXISTS for ADD COLUMN, and adding a column twice is an error, so the
    // table is asked first. That makes a second run harmless.
    execSql(query, TDaoSqlite::columnExists(QStringLiteral("deliveries"), QStringLiteral("request_id")));
    const bool hasRequestId = query.next() && query.value(0).toInt() != 0;
    query.finish();
    if (!hasRequestId)
        execSql(query, QStringLiteral(R"(ALTER TABLE "main"."deliveries" ADD COLUMN "request_id" TEXT NULL)"));
}

// Second count deliveries must go before the index is made, as a unique index cannot be built over
// duplicates. For each report and peer one row stays: a delivered one if there is any, otherwise
// the one with the lowest id. Of 4 pending, 7 delivered and 9 delivered, row 7 stays. The index
// covers counts only, so corrections and closes of a report may repeat.
void TDeliveryStore::addOneDeliveryPerCount(QSqlQuery& query)
{
    execSql(
        query,
        QStringLiteral(
            R"(DELETE FROM "main"."deliveries" WHERE "event" = 'count' AND "id" NOT IN (SELECT (SELECT "d"."id" )"
            R"(FROM "main"."deliveries" AS "d" WHERE "d"."id_report" = "g"."id_report" AND "d"."peer" = "g"."peer" )"
            R"(AND "d"."event" = 'count' ORDER BY "d"."state" = 'delivered' DESC, "d"."id" LIMIT 1) FROM )"
            R"((SELECT DISTINCT "id_report", "peer" FROM "main"."deliveries" WHERE "event" = 'count') AS "g"))"));
    // Read before the next statement runs on the same query and replaces the number.
    const int removed = query.numRowsAffected();
    if (removed > 0)
        AddToLog(
            TLogLevel::Warning, QStringLiteral("TDeliveryStore.addOneDeliveryPerCount"),
            QStringLiteral("%1 second deliveries of a count to the same peer removed; each count goes to a peer once")
                .arg(removed));
    execSql(query,
            QStringLiteral(R"(CREATE UNIQUE INDEX IF NOT EXISTS "main"."deliveries_one_per_count" ON "deliveries" )"
                           R"(("id_report", "peer") WHERE "event" = 'count')"));
}

// The texts are stored and read back by fromRow(); 'count' is also written out in the unique index
// and in backfill(), so it cannot be changed here alone.
QString TDeliveryStore::eventText(TDeliveryEvent event)
{
    switch (event) {
    case TDeliveryEvent::Count:
        return QStringLiteral("count");
    case TDeliveryEvent::Correction:
        return QStringLiteral("correction");
    case TDeliveryEvent::Close:
        return QStringLiteral("close");
    }
    return QStringLiteral("count");
}

QString TDeliveryStore::stateText(TDeliveryState state)
{
    switch (state) {
    case TDeliveryState::Delivered:
        return cDelivered;
    case TDeliveryState::Failed:
        return cFailed;
    case TDeliveryState::Pending:
        break;
    }
    return cPending;
}

bool TDeliveryStore::hasTable()
{
    QSqlQuery query(FDatabase);
    return tableExists(query, QStringLiteral("deliveries"));
}

// However many peers there are, this inserts a single row. It begins no transaction, so inside one
// opened by the caller the row is committed or rolled back together with the caller's work. An
// empty list records nothing.
void TDeliveryStore::record(qint32 idReport, TDeliveryEvent event, const QList<TNewDelivery>& deliveries)
{
    if (deliveries.isEmpty())
        return;
    // Prepared once and bound by position, so the store pays for little more than the one row.
    if (!FInsertPrepared) {
        FInsert = QSqlQuery(FDatabase);
        if (!FInsert.prepare(QStringLiteral(
                R"(INSERT INTO "main"."deliveries_recorded" ("id_report", "event", "peers") VALUES (?, ?, ?))"))) {
            // The error is copied first, since replacing FInsert discards it.
            const QSqlError failed = FInsert.lastError();
            FInsert = QSqlQuery();
            raise(failed);
        }
        FInsertPrepared = true;
    }
    // The peers and their destinations change only with the settings: the text of the last set is kept.
    if (deliveries != FLastPeers) {
        // Two peers A and B give [{"peer":"A","destination":"x"},{"peer":"B","destination":"y"}].
        // The key names are the ones the json_extract calls look for, in settling as well as in
        // listing and counting.
        QString peers = QStringLiteral("[");
        for (const TNewDelivery& delivery : deliveries) {
            // A size above 1 means that something already follows the opening bracket, so a comma
            // is due.
            if (peers.size() > 1)
                peers += QLatin1Char(',');
            peers += QStringLiteral("{\"peer\":");
            appendJsonString(peers, delivery.peer);
            peers += QStringLiteral(",\"destination\":");
            appendJsonString(peers, delivery.destination);
            peers += QLatin1Char('}');
        }
        peers += QLatin1Char(']');
        // List and text are replaced together; if they got out of step, later records would go to
        // the wrong peers.
        FLastPeers = deliveries;
        FLastPeersJson = peers;
    }
    FInsert.bindValue(0, idReport);
    FInsert.bindValue(1, eventText(event));
    FInsert.bindValue(2, FLastPeersJson);
    if (!FInsert.exec()) {
        const QSqlError failed = FInsert.lastError();
        // A statement prepared on a connection that was closed since cannot run again; prepare anew next time.
        FInsert = QSqlQuery();
        FInsertPrepared = false;
        raise(failed);
    }
    // Resets the statement so that it is no longer active, but keeps it prepared for the next
    // call.
    FInsert.finish();
}

// Returns the number of deliveries made, not of recorded rows: one row with three peers counts as
// 3. Needs the deliveries_recorded table to exist, as this is not checked here.
int TDeliveryStore::settleRecorded(const QString& now)
{
    QSqlQuery query(FDatabase);
    query.setForwardOnly(true);
    // Asked at every turn of the senders: almost always there is nothing to settle.
    execSql(query, QStringLiteral(R"(SELECT MAX("id") FROM "main"."deliveries_recorded")"));
    // MAX over an empty table still gives one row, holding NULL, so the null check below covers
    // that case and the method ends without having asked for a write lock.
    const QVariant last = query.next() ? query.value(0) : QVariant();
    query.finish();
    if (last.isNull())
        return 0;
    // IMMEDIATE: the write lock first, so that a second program settling at the same moment waits and then
    // finds nothing left, instead of both reading the same rows.
    execSql(query, QStringLiteral("BEGIN IMMEDIATE TRANSACTION"));
    // BEGIN stands outside the try: when it fails, this method has started no transaction, and a
    // rollback could undo one that belongs to the caller.
    try {
        // Insert and delete share the bound :last, so exactly the rows copied are removed; a row
        // recorded later with a higher id waits for the next turn. The ORDER BY hands out ids in
        // the order of recording and then of the peers in the array, and nextPending() sends in
        // that order.
        execSql(
            query,
            QStringLiteral(
                R"(INSERT INTO "main"."deliveries" ("id_report", "peer", "event", "destination", "state", "attempts", "created", "updated") SELECT "r"."id_report", json_extract("j"."value", '$.peer'), "r"."event", json_extract("j"."value", '$.destination'), 'pending', 0, :now, :now FROM "main"."deliveries_recorded" AS "r", json_each("r"."peers") AS "j" WHERE "r"."id" <= :last ORDER BY "r"."id", "j"."key")"),
            {{QStringLiteral("now"), now}, {QStringLiteral("last"), last}});
        // Taken before the DELETE, which would replace it with the number of recorded rows
        // removed.
        const int made = query.numRowsAffected();
        execSql(query, QStringLiteral(R"(DELETE FROM "main"."deliveries_recorded" WHERE "id" <= :last)"),
                {{QStringLiteral("last"), last}});
        execSql(query, QStringLiteral("COMMIT TRANSACTION"));
        return made;
    } catch (...) {
        // The result of the rollback is ignored so that the caller gets the first error and not
        // one from the rollback.
        QSqlQuery rollback(FDatabase);
        rollback.exec(QStringLiteral("ROLLBACK TRANSACTION"));
        throw;
    }
}

// Adds a pending count delivery for each listed report that has none for this peer, whatever the
// state of an existing one. Running it again with the same list, or naming a report twice, adds
// nothing more. All rows are added, or none if one fails.
int TDeliveryStore::backfill(const QString& peer, const QList<QPair<qint32, QString>>& reportsAndDestinations,
                             const QString& now)
{
    QSqlQuery query(FDatabase);
    query.setForwardOnly(true);
    execSql(query, QStringLiteral("BEGIN IMMEDIATE TRANSACTION"));
    try {
        const bool recordedTable = hasRecordedTable();
        QSqlQuery insert(FDatabase);
        // A count may be recorded but not yet settled. Without this condition it would get one
        // delivery here and a second when settled. It is left out when the table is missing,
        // because the statement could not be prepared then.
        const QString recordedToo =
            recordedTable
                ? QStringLiteral(
                      R"( AND NOT EXISTS (SELECT 1 FROM "main"."deliveries_recorded" AS "r", json_each("r"."peers") AS "j" WHERE "r"."id_report" = :id AND "r"."event" = 'count' AND json_extract("j"."value", '$.peer') = :peer))")
                : QString();
        if (!insert.prepare(
                QStringLiteral(
                    R"(INSERT INTO "main"."deliveries" ("id_report", "peer", "event", "destination", "state", "attempts", "created", "updated") SELECT :id, :peer, 'count', :destination, 'pending', 0, :now, :now WHERE NOT EXISTS (SELECT 1 FROM "main"."deliveries" WHERE "id_report" = :id AND "peer" = :peer AND "event" = 'count'))") +
                recordedToo))
            raise(insert.lastError());
        int made = 0;
        for (const auto& [idReport, destination] : reportsAndDestinations) {
            // Binding directly on QSqlQuery takes the name with its colon, unlike TSqlParam. One
            // bind fills each place where the name occurs in the statement.
            insert.bindValue(QStringLiteral(":id"), idReport);
            insert.bindValue(QStringLiteral(":peer"), peer);
            insert.bindValue(QStringLiteral(":destination"), destination);
            insert.bindValue(QStringLiteral(":now"), now);
            if (!insert.exec())
                raise(insert.lastError());
            // Adds 1 for a new row and 0 where the condition found an existing delivery: three
            // reports of which one is already there give 2.
            made += insert.numRowsAffected();
        }
        execSql(query, QStringLiteral("COMMIT TRANSACTION"));
        return made;
    } catch (...) {
        QSqlQuery rollback(FDatabase);
        rollback.exec(QStringLiteral("ROLLBACK TRANSACTION"));
        throw;
    }
}

// The answer is kept once found, also a "no": a table created afterwards goes unnoticed by this
// object. If the lookup throws, nothing is kept and the next call asks again.
bool TDeliveryStore::hasRecordedTable()
{
    if (!FHasRecordedTable) {
        QSqlQuery query(FDatabase);
        FHasRecordedTable = tableExists(query, QString::fromLatin1(RecordedTable));
    }
    return *FHasRecordedTable;
}

// Turns the current row of a query into a delivery; the caller must have stepped onto a row with
// next(). NULL columns, such as the last error of an untried delivery, become empty strings, and
// an unknown event text reads as Count.
TDelivery TDeliveryStore::fromRow(const QSqlQuery& query)
{
    TDelivery d;
    d.id = query.value(0).toLongLong();
    d.idReport = query.value(1).toInt();
    d.peer = query.value(2).toString();
    const QString event = query.value(3).toString();
    d.event = event == QLatin1String("correction") ? TDeliveryEvent::Correction
              : event == QLatin1String("close")    ? TDeliveryEvent::Close
                                                   : TDeliveryEvent::Count;
    d.destination = query.value(4).toString();
    d.state = stateFromText(query.value(5).toString());
    d.attempts = query.value(6).toInt();
    d.lastError = query.value(7).toString();
    d.created = query.value(8).toString();
    d.updated = query.value(9).toString();
    // cColumns and cRecordedColumns give 10 columns, cSendColumns gives 11; only then is there a
    // request id at position 10.
    if (query.record().count() > 10)
        d.requestId = query.value(10).toString();
    return d;
}

// The lowest id goes first, and the row is not marked as taken. A delivery whose attempt failed
// but stays pending is therefore returned again and holds back the later ones of the same peer
// until it is delivered or failed for good.
std::optional<TDelivery> TDeliveryStore::nextPending(const QString& peer)
{
    QSqlQuery query(FDatabase);
    query.setForwardOnly(true);
    execSql(query, cSendColumns + QStringLiteral(R"( WHERE "state" = :state AND "peer" = :peer ORDER BY "id" LIMIT 1)"),
            {{QStringLiteral("state"), cPending}, {QStringLiteral("peer"), peer}});
    if (!query.next())
        return std::nullopt;
    return fromRow(query);
}

// Finds a delivery in any state. Unsettled ones, listed with id 0, cannot be found this way.
std::optional<TDelivery> TDeliveryStore::find(qint64 id)
{
    QSqlQuery query(FDatabase);
    query.setForwardOnly(true);
    execSql(query, cSendColumns + QStringLiteral(R"( WHERE "id" = :id)"), {{QStringLiteral("id"), id}});
    if (!query.next())
        return std::nullopt;
    return fromRow(query);
}

// The first id given stays: the IS NULL condition makes a later call change nothing and return
// false. False also means that there is no such delivery.
bool TDeliveryStore::setRequestId(qint64 id, const QString& requestId)
{
    QSqlQuery query(FDatabase);
    execSql(
        query,
        QStringLiteral(
            R"(UPDATE "main"."deliveries" SET "request_id" = :requestId WHERE "id" = :id AND "request_id" IS NULL)"),
        {{QStringLiteral("requestId"), requestId}, {QStringLiteral("id"), id}});
    return query.numRowsAffected() == 1;
}

// The successful attempt is counted as well: two failures and then a success leave "attempts" at
// 3. The error of the earlier tries is cleared.
void TDeliveryStore::markDelivered(qint64 id, const QString& now)
{
    QSqlQuery query(FDatabase);
    execSql(
        query,
        QStringLiteral(
            R"(UPDATE "main"."deliveries" SET "state" = :state, "attempts" = "attempts" + 1, "last_error" = NULL, "updated" = :now WHERE "id" = :id)"),
        {{QStringLiteral("state"), cDelivered}, {QStringLiteral("now"), now}, {QStringLiteral("id"), id}});
}

// With forGood the row becomes 'failed' and nextPending() passes over it until requeue();
// otherwise it stays 'pending' and is tried again.
void TDeliveryStore::markAttemptFailed(qint64 id, bool forGood, const QString& reason, const QString& now)
{
    QSqlQuery query(FDatabase);
    execSql(
        query,
        QStringLiteral(
            R"(UPDATE "main"."deliveries" SET "state" = :state, "attempts" = "attempts" + 1, "last_error" = :reason, "updated" = :now WHERE "id" = :id)"),
        {{QStringLiteral("state"), forGood ? cFailed : cPending},
         {QStringLiteral("reason"), reason},
         {QStringLiteral("now"), now},
         {QStringLiteral("id"), id}});
}

// Notes a reason without counting an attempt. The condition on the state keeps it from writing an
// error onto a row that has been delivered or has failed in the meantime.
void TDeliveryStore::markWaiting(qint64 id, const QString& reason, const QString& now)
{
    QSqlQuery query(FDatabase);
    execSql(
        query,
        QStringLiteral(
            R"(UPDATE "main"."deliveries" SET "last_error" = :reason, "updated" = :now WHERE "id" = :id AND "state" = :pending)"),
        {{QStringLiteral("reason"), reason},
         {QStringLiteral("now"), now},
         {QStringLiteral("id"), id},
         {QStringLiteral("pending"), cPending}});
}

// Only a failed delivery goes back to pending, so a delivered one is not sent again and a second
// call returns false. Attempts, last error and request id stay as they were.
bool TDeliveryStore::requeue(qint64 id, const QString& now)
{
    QSqlQuery query(FDatabase);
    execSql(
        query,
        QStringLiteral(
            R"(UPDATE "main"."deliveries" SET "state" = :pending, "updated" = :now WHERE "id" = :id AND "state" = :failed)"),
        {{QStringLiteral("pending"), cPending},
         {QStringLiteral("now"), now},
         {QStringLiteral("id"), id},
         {QStringLiteral("failed"), cFailed}});
    return query.numRowsAffected() == 1;
}

TDeliveryCounts TDeliveryStore::counts()
{
    QSqlQuery query(FDatabase);
    query.setForwardOnly(true);
    execSql(
        query,
        QStringLiteral(
            R"(SELECT "state", COUNT(*) FROM "main"."deliveries" WHERE "state" IN (:pending, :failed) GROUP BY "state")"),
        {{QStringLiteral("pending"), cPending}, {QStringLiteral("failed"), cFailed}});
    TDeliveryCounts result;
    // GROUP BY gives no row for a state that has no deliveries; that count then keeps its initial
    // value.
    while (query.next()) {
        if (query.value(0).toString() == cFailed)
            result.failed = query.value(1).toInt();
        else
            result.pending = query.value(1).toInt();
    }
    query.finish();
    if (hasRecordedTable()) {
        // Each recorded row counts once per peer in its array: 2 settled pending ones and two
        // recorded rows with 3 and 1 peers make 6. TOTAL gives 0 for an empty table, where SUM
        // would give NULL.
        execSql(query, QStringLiteral(R"(SELECT TOTAL(json_array_length("peers")) FROM "main"."deliveries_recorded")"));
        if (query.next())
            result.pending += query.value(0).toInt();
    }
    return result;
}

int TDeliveryStore::pendingFor(const QString& peer)
{
    QSqlQuery query(FDatabase);
    query.setForwardOnly(true);
    execSql(query,
            QStringLiteral(R"(SELECT COUNT(*) FROM "main"."deliveries" WHERE "peer" = :peer AND "state" = :pending)"),
            {{QStringLiteral("peer"), peer}, {QStringLiteral("pending"), cPending}});
    int pending = query.next() ? query.value(0).toInt() : 0;
    query.finish();
    if (hasRecordedTable()) {
        // json_each makes one row per peer of each recorded row, so only the entries of this peer
        // are counted, not the recorded rows as such.
        execSql(
            query,
            QStringLiteral(
                R"(SELECT COUNT(*) FROM "main"."deliveries_recorded" AS "r", json_each("r"."peers") AS "j" WHERE json_extract("j"."value", '$.peer') = :peer)"),
            {{QStringLiteral("peer"), peer}});
        if (query.next())
            pending += query.value(0).toInt();
    }
    return pending;
}

// With neither pending nor failed set, the filter means everything: both open states and the
// delivered ones. A deliveredLimit of 0 leaves the delivered ones out, a positive one takes that
// many of the newest, a negative one takes all.
QList<TDelivery> TDeliveryStore::list(const TFilter& filter)
{
    QList<TDelivery> result;
    QSqlQuery query(FDatabase);
    query.setForwardOnly(true);
    const bool onlyOpen = filter.pending || filter.failed;
    QStringList states;
    if (filter.pending || !onlyOpen)
        states << cPending;
    if (filter.failed || !onlyOpen)
        states << cFailed;
    // At most two states, bound one by one.
    TSqlParams params;
    QStringList placeholders;
    // Both states give the text ":s0, :s1" with s0 and s1 as parameters. The names are made in the
    // same loop because execSql wants exactly one value for each placeholder.
    for (qsizetype i = 0; i < states.size(); ++i) {
        const QString name = QStringLiteral("s%1").arg(i);
        placeholders << QLatin1Char(':') + name;
        params.append({name, states.at(i)});
    }
    execSql(query,
            cColumns + QStringLiteral(R"( WHERE "state" IN (%1) ORDER BY "id_report", "peer", "id")")
                           .arg(placeholders.join(QStringLiteral(", "))),
            params);
    while (query.next())
        result.append(fromRow(query));
    query.finish();
    // Recorded deliveries count as pending, so a listing of failed ones alone leaves them out. An
    // older file opened for reading may lack the table.
    const bool recorded = states.contains(cPending) && hasRecordedTable();
    if (recorded) {
        execSql(query, cRecordedColumns);
        while (query.next())
            result.append(fromRow(query));
        query.finish();
    }

    const bool delivered = !onlyOpen && filter.deliveredLimit != 0;
    if (delivered) {
        // Newest first, so that LIMIT cuts off the oldest; the sort below then puts the rows in
        // listing order.
        QString text = cColumns + QStringLiteral(R"( WHERE "state" = :delivered ORDER BY "id" DESC)");
        TSqlParams deliveredParams{{QStringLiteral("delivered"), cDelivered}};
        if (filter.deliveredLimit > 0) {
            text += QStringLiteral(" LIMIT :limit");
            deliveredParams.append({QStringLiteral("limit"), filter.deliveredLimit});
        }
        execSql(query, text, deliveredParams);
        while (query.next())
            result.append(fromRow(query));
    }
    // The first query alone is already ordered by report, peer and id; sorting is needed only when
    // rows from another query were appended.
    if (recorded || delivered) {
        // Not yet settled ones (id 0) after the settled ones of their report and peer.
        std::stable_sort(result.begin(), result.end(), [](const TDelivery& a, const TDelivery& b) {
            if (a.idReport != b.idReport)
                return a.idReport < b.idReport;
            if (a.peer != b.peer)
                return a.peer < b.peer;
            // When just one of the two has id 0, it goes last: ids 12, 0 and 7 of one report and
            // peer come out as 7, 12, 0. Two with id 0 compare equal, and the stable sort leaves
            // them in the order read.
            if ((a.id == 0) != (b.id == 0))
                return b.id == 0;
            return a.id < b.id;
        });
    }
    return result;
}
