/*
 * Copies one count or one drawer close from the desk's database into the shared PostgreSQL record
 * and remembers how the last attempt went. The local rows are first read into a plain structure;
 * writeInTransaction then connects if needed, prepares the month, begins a transaction, claims the
 * station name and runs the write for that structure. FConnected and FMonths describe the present
 * connection and are dropped by Disconnect, while FState and FLastError outlive it and decide what
 * the journal gets. Trouble travels as exceptions: a refused station name becomes Refused, a
 * missing or unreadable count becomes failed, and a desk database that cannot be read for now
 * becomes a retry.
 */
#include "integrations/centralrecord.h"

#include "base/journal.h"
#include "drawer/drawerbook.h"
#include "integrations/centralschema.h"
#include "model/printrows.h"
#include "model/serializer.h"
#include "storage/dbconnection.h"

#include <QScopeGuard>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>

using namespace Qt::StringLiterals;

namespace {

// One journal source for the whole class: status, probe and close entries carry it too, not only
// those of deliver.
const QString kWhere = u"TCentralRecord.deliver"_s;
// Rows per multi-row insert: few round trips for a count of thousands of notes, well under the driver's limits.
constexpr qsizetype kRowsPerInsert = 250;

// A database NULL must stay NULL on its way to the central record: toLongLong() alone would turn
// it into 0, which reads as a real id.
QVariant nullableId(const QVariant& value)
{
    return value.isNull() ? QVariant() : QVariant(value.toLongLong());
}

// Numeric text with four decimals for a numeric(19,4) column: exact, unlike the desk's REAL column.
QString amountText(qint64 scaled)
{
    // The sign is taken off in unsigned arithmetic, because negating the smallest qint64 as a
    // signed number would overflow.
    const quint64 magnitude = scaled < 0 ? 0 - static_cast<quint64>(scaled) : static_cast<quint64>(scaled);
    // Whole part and remainder are split by integer division, so no rounding takes place. With a
    // scale of 10000, 50005 gives 5 and 5, and the padding makes it "5.0005"; without the zeros it
    // would read 5.5. -12345 gives "-1.2345".
    const quint64 scale = static_cast<quint64>(TCalculatingData::AmountScale);
    return (scaled < 0 ? u"-"_s : QString()) + QString::number(magnitude / scale) + u'.' +
           QString::number(magnitude % scale).rightJustified(4, u'0');
}

// Inserts rows in chunks with one multi-row statement each; head ends with "VALUES ", every row has the
// same column names, numbered per row.
void insertRows(QSqlQuery& query, const QString& head, const QStringList& columns, const QList<QVariantList>& rows,
                const QString& tail = QString())
{
    // With 600 rows the chunks are 0-249, 250-499 and 500-599. An empty list runs no statement at
    // all, so callers may pass one without checking, for instance after deleting the old rows.
    for (qsizetype first = 0; first < rows.size(); first += kRowsPerInsert) {
        const qsizetype last = qMin(rows.size(), first + kRowsPerInsert);
        QStringList tuples;
        TSqlParams params;
        for (qsizetype r = first; r < last; ++r) {
            QStringList names;
            for (qsizetype c = 0; c < columns.size(); ++c) {
                // The number counts from the start of the chunk, so each statement begins again
                // with names such as denom_0 and every placeholder is unique within its statement.
                const QString name = u"%1_%2"_s.arg(columns[c]).arg(r - first);
                names.append(u':' + name);
                // Value and column are matched by position alone: each row must list its values in
                // the order of columns and have one for each of them.
                params.append({name, rows[r][c]});
            }
            tuples.append(u'(' + names.join(u", "_s) + u')');
        }
        execSql(query, head + tuples.join(u", "_s) + tail, params);
    }
}

// Builds the exception and leaves the throwing to the caller. Eight characters of each identity
// are enough for a person to tell the two databases apart. The station name is used twice, in the
// sentence and in the command that frees it.
ECentralRefused stationHeld(const QString& station, const QString& holder, const QString& deskIdentity)
{
    return ECentralRefused(
        u"nazwa stanowiska \"%1\" jest w centrali zajęta przez inne stanowisko (baza %2, ta baza %3); nic nie "
        u"zostało wysłane - zmień nazwę ([central] station) albo zwolnij ją: kasjer-cli central release-station %1"_s
            .arg(station, holder.left(8), deskIdentity.left(8))
            .toStdString());
}

// For a name that may be free but is not this role's to take, unlike stationHeld. The command in
// the message comes out as --grant role=station, so %2 and %1 must keep their meaning when the
// text is changed.
ECentralRefused stationNotGiven(const QString& station, const QString& role)
{
    return ECentralRefused(
        u"nazwa stanowiska \"%1\" nie została w centrali nadana roli %2; nic nie zostało "
        u"wysłane - administrator nadaje ją: kasjer-cli central init --grant %2=%1"_s.arg(station, role)
            .toStdString());
}

} // namespace

// Works on the text alone: "2024-05-17 10:20:00" becomes "2024-05-01". The date must begin with
// year and month as yyyy-MM; nothing is checked here, the server's cast to date is the first to
// judge the result.
QString centralMonth(const QString& date)
{
    return date.left(7) + u"-01"_s;
}

// " ab123 " and "AB123" become the same text. A number of blanks only becomes empty, and
// writeCount leaves such an entry out.
QString centralSerialForm(const QString& serialNo)
{
    return serialNo.trimmed().toUpper();
}

// Collects everything writeCount needs, so that no desk query runs while the central transaction
// is open. All statements share the caller's query object, hence each result is read out before
// the next one starts. Content that cannot be understood throws ECentralUnreadable; other
// exceptions mean the database itself gave trouble, and deliver treats the two differently.
std::optional<TCentralCount> ReadLocalCount(QSqlQuery& local, qint64 reportId)
{
    // Covers the early return and every throw below: a SELECT left unfinished could keep its read
    // lock on the desk's database and stand in the way of the next count being stored.
    const auto finish = qScopeGuard([&local] { local.finish(); });
    TCentralCount count;
    execSql(local,
            u"SELECT r.id, r.id_user, r.date, r.count_type, r.isSN, r.direction, r.note, r.currency, rd.data\n"
            u"  FROM reports r JOIN report_details rd ON rd.id_report = r.id\n"
            u" WHERE r.id = :id"_s,
            {{u"id"_s, reportId}});
    // The join is an inner one, so a report without its details row ends here as well, just like a
    // number that does not exist.
    if (!local.next())
        return std::nullopt;
    count.id = local.value(0).toLongLong();
    count.idUser = nullableId(local.value(1));
    count.date = local.value(2).toString();
    count.countType = local.value(3).toString();
    count.isSN = local.value(4).toInt();
    // A missing direction becomes -1, because toInt() would give 0 and make it look like a
    // direction that was recorded.
    count.direction = local.value(5).isNull() ? -1 : local.value(5).toInt();
    count.note = local.value(6).toString();
    count.currency = local.value(7).toString();
    count.data = local.value(8).toString();
    // deskIdentity runs its own statement through the same query, so the values above must be
    // taken out first.
    local.finish();
    // The identity is what claimStation compares with the holder of the station name. Without one
    // the count must not go out, since the desk could not be told from another that uses the same
    // name.
    count.deskIdentity = deskIdentity(local);
    if (count.deskIdentity.isEmpty())
        throw EDatabaseError("the desk's database has no identity yet (it was not opened for writing by this "
                             "version)");

    // The JSON is what the desk prints from; amount, pieces and serial numbers come from it.
    std::unique_ptr<TCalculating> result;
    // Whatever goes wrong while the JSON is read or added up is rethrown below as
    // ECentralUnreadable with the report number, the missing result included. The stored text
    // would fail in the same way next time, so deliver answers it with failed and not with a
    // retry.
    try {
        result = TSerializer::JSONToObject(count.data);
        if (!result)
            throw ECentralUnreadable("no counting result");
        count.amount = result->data.TotalAmmount();
        // The order of kReportDenoms matters beyond this loop: writeCount binds pieces[0] to
        // pieces[5] to the columns n10, n20, n50, n100, n200 and n500 by position.
        for (std::size_t i = 0; i < kReportDenoms.size(); ++i)
            count.pieces[i] = TCalculatingRptList::CountPiecesOfDenom(result->data, QString::number(kReportDenoms[i]));
        // As the desk's report reads a count: the vouchers of a voucher count, the notes of any other.
        const bool vouchers = result->data.IsVoucherCount();
        // Vouchers have no face value to group by, so the "BON" items of a voucher count all add
        // up under key 0. In any other count an item whose denomination is not a positive whole
        // number is passed over, so 0 cannot come from a note.
        for (const TCalculatingDenomItem& item : std::as_const(result->data.items)) {
            int denom = 0;
            if (vouchers) {
                if (item.denom != u"BON"_s)
                    continue;
            } else {
                bool ok = false;
                denom = item.denom.toInt(&ok);
                if (!ok || denom <= 0)
                    continue;
            }
            // Adds instead of assigning, because a denomination may occur in several items: "100"
            // with 3 fit pieces and again with 4 gives 7 under 100.
            count.piecesByDenom[denom] += textToInt32(item.fit);
        }
    } catch (const std::exception& e) {
        throw ECentralUnreadable(u"report %1 holds no readable counting result: %2"_s.arg(reportId)
                                     .arg(QString::fromUtf8(e.what()))
                                     .toStdString());
    }
    count.serials = result->serialNo;

    // A set, so that a cashier who both made the count and corrected it is looked up and sent
    // once.
    QSet<qint64> userIds;
    if (!count.idUser.isNull())
        userIds.insert(count.idUser.toLongLong());
    execSql(local, u"SELECT id, id_user, date FROM report_changes WHERE id_report = :id ORDER BY id"_s,
            {{u"id"_s, reportId}});
    // Maps a change set's id to its place in count.changes. A position stays right while the list
    // grows, whereas a pointer to an element could be left dangling by an append.
    QMap<qint64, qsizetype> changeIndex;
    while (local.next()) {
        TCentralChangeSet change;
        change.id = local.value(0).toLongLong();
        change.idUser = nullableId(local.value(1));
        change.date = local.value(2).toString();
        if (!change.idUser.isNull())
            userIds.insert(change.idUser.toLongLong());
        // The size before the append is the index the new element is about to get, so this line
        // has to stay ahead of the append.
        changeIndex.insert(change.id, count.changes.size());
        count.changes.append(change);
    }
    local.finish();
    // Without change sets there can be no items to attach, and the second query is saved.
    if (!count.changes.isEmpty()) {
        // Items keep the order they were written in: their row order.
        execSql(local,
                u"SELECT rci.id_report_change, rci.chage FROM report_change_items rci\n"
                u"  JOIN report_changes rc ON rc.id = rci.id_report_change\n"
                u" WHERE rc.id_report = :id ORDER BY rci.rowid"_s,
                {{u"id"_s, reportId}});
        while (local.next()) {
            const auto it = changeIndex.constFind(local.value(0).toLongLong());
            // An item whose change set was not in the first result is skipped; that can happen if
            // a correction is stored between the two statements.
            if (it != changeIndex.constEnd())
                count.changes[*it].items.append(local.value(1).toString());
        }
        local.finish();
    }

    // A user who is no longer in the table is simply left out of count.users. The count and its
    // change sets still carry the id, so the delivery goes on without the name.
    for (const qint64 userId : std::as_const(userIds)) {
        execSql(local, u"SELECT id, id_group, name, surname, id_softnet, active FROM users WHERE id = :id"_s,
                {{u"id"_s, userId}});
        if (local.next()) {
            TCentralUser user;
            user.id = local.value(0).toLongLong();
            user.idGroup = nullableId(local.value(1));
            user.name = local.value(2).toString();
            user.surname = local.value(3).toString();
            user.idSoftnet = local.value(4).toString();
            user.active = nullableId(local.value(5));
            count.users.append(user);
        }
        local.finish();
    }
    // A QSet has no dependable order. Sorting by id makes writeCount write the users in the same
    // order whenever the same count is sent.
    std::sort(count.users.begin(), count.users.end(),
              [](const TCentralUser& a, const TCentralUser& b) { return a.id < b.id; });
    // Both lookups reuse the query object and take a 32-bit report number, hence the casts. The
    // guard at the top finishes whatever statement they leave open.
    count.alerts = TCountAlerts::forReport(local, static_cast<qint32>(reportId));
    count.declared = TDeclaredAmounts::find(local, static_cast<qint32>(reportId));
    return count;
}

// Opens nothing: the connection is made by the first call that needs it, so an unreachable server
// does not disturb construction.
TCentralRecord::TCentralRecord(TCentralSettings settings, const QString& connectionName)
    : FSettings(std::move(settings)), FConnectionName(connectionName)
{
}

// Closes the connection, and Qt allows a connection to be used only from the thread that created
// it. The object should therefore be destroyed on the thread that made the deliveries.
TCentralRecord::~TCentralRecord()
{
    Disconnect();
}

// Safe to repeat and to call after a half-finished connect, since closing an unknown name does no
// harm. FState and FLastError are left alone, so an outage is still remembered when the next
// attempt is made.
void TCentralRecord::Disconnect()
{
    // Disarm comes before closing: once the socket is closed the system may give its number to
    // something else, and a late interrupt from another thread would cut that instead.
    if (FInterrupt)
        FInterrupt->disarm();
    closeCentralDatabase(FConnectionName);
    FConnected = false;
    // What was known about prepared months ends with the connection; the next one asks the server
    // again, which also covers a database that was replaced in the meantime.
    FMonths.clear();
}

// Leaves either a connection that is open, limited in time and of a sufficient schema version, or
// none at all and an exception. Every public method that writes goes through it first.
void TCentralRecord::connect()
{
    // The second argument keeps Qt from opening the connection as a side effect of asking.
    // isOpen() may still be true after the server has gone; then the next statement fails and the
    // caller's error path disconnects.
    if (FConnected && QSqlDatabase::database(FConnectionName, false).isOpen())
        return;
    int version = 0;
    // The block also limits the life of db and setup: both are destroyed before either Disconnect
    // below runs, as Qt requires that no database or query object is still in use when a
    // connection is removed.
    try {
        QSqlDatabase db = openCentralDatabase(FSettings, FConnectionName);
        if (FInterrupt)
            FInterrupt->arm(db);
        // A server that is there but slow (a lock held elsewhere) ends the statement itself.
        QSqlQuery setup(db);
        // PostgreSQL takes the value in milliseconds, so 10 seconds become 10000. The lower limit
        // of 1 second matters, because 0 would switch the server's timeout off.
        if (!setup.exec(u"SET statement_timeout = %1"_s.arg(qMax(1, FSettings.timeout) * 1000)))
            throw ECentralError(setup.lastError().text().toStdString());
        setup.finish();
        version = TCentralSchema::Version(db);
    } catch (...) {
        Disconnect();
        throw;
    }
    // Only an older schema is turned away. Version 0 stands for a database without the tables,
    // which gets a message of its own; a version newer than this desk knows is accepted.
    if (version < TCentralSchema::CurrentVersion) {
        Disconnect();
        throw ECentralError((version == 0
                                 ? u"the central record %1 has no tables yet: run \"kasjer-cli central init\""_s.arg(
                                       FSettings.Describe())
                                 : u"the central record %1 has schema version %2, this desk needs %3: run \"kasjer-cli "
                                   u"central init\""_s.arg(FSettings.Describe())
                                       .arg(version)
                                       .arg(TCentralSchema::CurrentVersion))
                                .toStdString());
    }
    // Set last, so that a connection which failed in the setup or the version check is never taken
    // for a usable one by the next call.
    FConnected = true;
}

// The single way into the error state: remembers the reason, logs it when it is news and returns
// it as a result. It does not touch the connection; the caller decides whether that is still good.
TDeliveryResult TCentralRecord::fail(const QString& reason, TDeliveryResult::TOutcome outcome)
{
    // Logged when the reason changes, not at every retry of the same outage.
    if (FState != TCentralState::Error || FLastError != reason)
        AddToLog(TLogLevel::Error, kWhere, reason);
    FState = TCentralState::Error;
    FLastError = reason;
    return {outcome, reason};
}

// Returns quietly when the station belongs to this desk, now or from before, and throws
// ECentralRefused otherwise. It runs inside the delivery's transaction, so a name registered here
// is given up again if the write that follows fails.
void TCentralRecord::claimStation(QSqlQuery& query, const QString& deskIdentity)
{
    // One round trip: the row this desk registers now, or the one already there. A second desk registering
    // the same name at the same moment waits for the first one's transaction and then reads its row.
    try {
        execSql(query,
                u"WITH claimed AS (INSERT INTO central_stations (station, desk_identity) VALUES (:station, :identity)\n"
                u"  ON CONFLICT (station) DO NOTHING RETURNING desk_identity)\n"
                u"SELECT desk_identity FROM claimed UNION ALL\n"
                u"SELECT desk_identity FROM central_stations WHERE station = :station"_s,
                {{u"station"_s, FSettings.station}, {u"identity"_s, deskIdentity}});
    } catch (const EDatabaseError&) {
        // The register refuses a name the administrator did not give to this desk's role.
        if (query.lastError().nativeErrorCode() == u"42501"_s)
            throw stationNotGiven(FSettings.station, FSettings.user);
        // Only the missing privilege (SQLSTATE 42501) is a matter for the administrator. A timeout
        // or a lost connection goes on unchanged and is not reported as a refusal.
        throw;
    }
    const QString holder = query.next() ? query.value(0).toString() : QString();
    query.finish();
    if (holder != deskIdentity)
        throw stationHeld(FSettings.station, holder, deskIdentity);
}

// Asks the server once per month and connection. It must be called before db.transaction(); inside
// the count's transaction the locks taken for a new partition would last until the commit.
void TCentralRecord::ensureMonth(QSqlDatabase& db, const QString& month)
{
    if (FMonths.contains(month))
        return;
    // In a transaction of its own, before the count's: a partition being made holds its table only briefly.
    QSqlQuery query(db);
    execSql(query, u"SELECT central_ensure_month(CAST(:month AS date))"_s, {{u"month"_s, month}});
    query.finish();
    // Noted after the statement has succeeded, so a month that could not be prepared is tried
    // again with the next delivery.
    FMonths.insert(month);
}

// Sorts the trouble of reading by whether waiting can help, then leaves the rest to Write. The
// handler for ECentralUnreadable has to stand before the general one, which would otherwise answer
// with endless retries for a count that cannot be read.
TDeliveryResult TCentralRecord::deliver(QSqlQuery& local, qint64 reportId)
{
    std::optional<TCentralCount> count;
    try {
        count = ReadLocalCount(local, reportId);
    } catch (const ECentralUnreadable& e) {
        const QString reason = QString::fromUtf8(e.what());
        AddToLog(TLogLevel::Error, kWhere, reason);
        return TDeliveryResult::failed(reason);
    } catch (const std::exception& e) {
        // The desk's own file is busy or unreadable for now: that passes.
        const QString reason =
            u"cannot read report %1 at the desk: %2"_s.arg(reportId).arg(QString::fromUtf8(e.what()));
        // Logged directly and not through fail(): trouble with the desk's own file says nothing
        // about the central record, so FState stays as it was.
        AddToLog(TLogLevel::Warning, kWhere, reason);
        return TDeliveryResult::retry(reason);
    }
    if (!count) {
        // Repeating would not help, since there is nothing to send under this number.
        const QString reason = u"report %1 is not in the desk's database"_s.arg(reportId);
        AddToLog(TLogLevel::Error, kWhere, reason);
        return TDeliveryResult::failed(reason);
    }
    return Write(*count);
}

// The counterpart of ReadLocalCount for a drawer close: nullopt when there is no such close, an
// exception when the desk has no identity to claim the station with.
std::optional<TCentralClose> ReadLocalClose(QSqlQuery& local, qint32 closeId)
{
    std::optional<TDrawerCloseRecord> record = TDrawerBook::readClose(local, closeId);
    if (!record)
        return std::nullopt;
    TCentralClose close{std::move(*record), deskIdentity(local)};
    if (close.deskIdentity.isEmpty())
        throw EDatabaseError("the desk's database has no identity yet (it was not opened for writing by this "
                             "version)");
    return close;
}

// A single statement, so it needs no transaction. Repeated reports overwrite the station's one
// row, which holds the latest figures and no history.
TDeliveryResult TCentralRecord::WriteStatus(int waiting, int failed)
{
    try {
        connect();
        QSqlQuery query(QSqlDatabase::database(FConnectionName, false));
        execSql(query,
                u"INSERT INTO central_desk_status (station, waiting, failed) VALUES (:station, :waiting, :failed)\n"
                u"ON CONFLICT (station) DO UPDATE SET waiting = EXCLUDED.waiting, failed = EXCLUDED.failed,\n"
                u"  reported = now()"_s,
                {{u"station"_s, FSettings.station}, {u"waiting"_s, waiting}, {u"failed"_s, failed}});
        query.finish();
    } catch (const std::exception& e) {
        // The branch page shows the figures as they were last said; the counts themselves are not at stake.
        AddToLog(TLogLevel::Debug, kWhere,
                 u"the desk's waiting deliveries not written to the central record: "_s + QString::fromUtf8(e.what()));
        // Does not go through fail(): FState, FLastError and the connection stay as they are, and
        // a missed status figure does not show up as an error of the central record.
        return TDeliveryResult::retry(QString::fromUtf8(e.what()));
    }
    return TDeliveryResult::delivered();
}

// Passes an empty month, which makes writeInTransaction skip ensureMonth: closes are stored under
// station and number, without a month.
TDeliveryResult TCentralRecord::WriteClose(const TCentralClose& close)
{
    return writeInTransaction(close.deskIdentity, QString(), u"drawer close %1"_s.arg(close.record.id),
                              [&](QSqlQuery& query) { writeClose(query, close); });
}

// Writes the close and then its lines, and relies on the surrounding transaction to keep the two
// together. The caller must have claimed the station already.
void TCentralRecord::writeClose(QSqlQuery& query, const TCentralClose& close)
{
    const QString& station = FSettings.station;
    const TDrawerCloseRecord& record = close.record;
    // Signed once and never changed: a close delivered again finds itself there and writes nothing.
    execSql(
        query,
        u"INSERT INTO central_drawer_closes (station, id, kind, previous, corrects, first_report, last_report,\n"
        u"  opened_at, closed_at, id_counter, counter_name, id_approver, approver_name, approved_at, explanation,\n"
        u"  blind)\n"
        u"VALUES (:station, :id, :kind, :previous, :corrects, :first_report, :last_report, :opened_at, :closed_at,\n"
        u"  :id_counter, :counter_name, :id_approver, :approver_name, :approved_at, :explanation, :blind)\n"
        u"ON CONFLICT (station, id) DO NOTHING"_s,
        {{u"station"_s, station},
         {u"id"_s, record.id},
         {u"kind"_s, record.kind},
         {u"previous"_s, record.previous},
         {u"corrects"_s, record.corrects != 0 ? QVariant(record.corrects) : QVariant()},
         {u"first_report"_s, record.firstReport},
         {u"last_report"_s, record.lastReport},
         {u"opened_at"_s, record.openedAt},
         {u"closed_at"_s, record.closedAt},
         {u"id_counter"_s, record.counterId},
         {u"counter_name"_s, record.counterName},
         {u"id_approver"_s, record.approverId},
         {u"approver_name"_s, record.approverName},
         {u"approved_at"_s, record.approvedAt},
         {u"explanation"_s, record.explanation},
         {u"blind"_s, record.blind}});
    // With ON CONFLICT DO NOTHING the server reports 0 rows when the close was already there and 1
    // when it was added now. The figure has to be read before finish().
    const bool written = query.numRowsAffected() == 1;
    query.finish();
    // Stopping here loses nothing: close and lines are committed together, so a close that is
    // already there has its lines too. Going on would insert them a second time.
    if (!written)
        return;
    // As the desk keeps them: the currency's own line (denomination empty), then one per denomination.
    for (auto it = record.units.cbegin(); it != record.units.cend(); ++it)
        for (const TDrawerCloseLine& line : storedLines(it.value()))
            execSql(query,
                    u"INSERT INTO central_drawer_close_lines (station, id_close, unit, denom, opening_pieces,\n"
                    u"  opening_amount, payins_pieces, payins_amount, payouts_pieces, payouts_amount, counted_pieces,\n"
                    u"  counted_amount, undirected)\n"
                    u"VALUES (:station, :id_close, :unit, :denom, :opening_pieces, CAST(:opening_amount AS numeric),\n"
                    u"  :payins_pieces, CAST(:payins_amount AS numeric), :payouts_pieces, CAST(:payouts_amount AS\n"
                    u"  numeric), :counted_pieces, CAST(:counted_amount AS numeric), :undirected)"_s,
                    {{u"station"_s, station},
                     {u"id_close"_s, record.id},
                     {u"unit"_s, it.key()},
                     {u"denom"_s, line.denom},
                     {u"opening_pieces"_s, line.opening.pieces},
                     {u"opening_amount"_s, amountText(line.opening.amount)},
                     {u"payins_pieces"_s, line.payins.pieces},
                     {u"payins_amount"_s, amountText(line.payins.amount)},
                     {u"payouts_pieces"_s, line.payouts.pieces},
                     {u"payouts_amount"_s, amountText(line.payouts.amount)},
                     {u"counted_pieces"_s, line.counted.pieces},
                     {u"counted_amount"_s, amountText(line.counted.amount)},
                     {u"undirected"_s, line.undirected}});
    query.finish();
}

// Tests whether a delivery could succeed without registering the name or writing a row. With an
// empty identity it checks no more than the connection and the schema version.
TDeliveryResult TCentralRecord::Probe(const QString& deskIdentity)
{
    try {
        connect();
        if (!deskIdentity.isEmpty()) {
            QSqlQuery query(QSqlDatabase::database(FConnectionName, false));
            // A free name the role may take: given to it, or a role the policies do not bind.
            execSql(query,
                    u"SELECT (SELECT desk_identity FROM central_stations WHERE station = :station),\n"
                    u"  EXISTS (SELECT 1 FROM central_station_roles WHERE station = :station\n"
                    u"          AND db_role = CAST(current_user AS text))\n"
                    u"  OR (SELECT rolsuper OR rolbypassrls FROM pg_roles WHERE rolname = current_user)\n"
                    u"  OR pg_has_role((SELECT relowner FROM pg_class WHERE oid = to_regclass('central_stations')),\n"
                    u"                 'USAGE')"_s,
                    {{u"station"_s, FSettings.station}});
            // The query is built from subselects and so gives one row even for an unknown station;
            // a NULL in the first column means that nobody has registered the name.
            const bool registered = query.next() && !query.value(0).isNull();
            // A free name is given this desk's own identity, so that the first check lets it pass
            // and the second decides. Held by another desk: stationHeld. Held by this desk:
            // accepted, whatever the grant says. Free but not given to the role: stationNotGiven.
            const QString holder = registered ? query.value(0).toString() : deskIdentity;
            const bool given = query.value(1).toBool();
            query.finish();
            if (holder != deskIdentity)
                throw stationHeld(FSettings.station, holder, deskIdentity);
            if (!registered && !given)
                throw stationNotGiven(FSettings.station, FSettings.user);
        }
    } catch (const ECentralRefused& e) {
        // The server has answered properly, so the connection is kept; after any other error it is
        // dropped and opened anew next time.
        return fail(QString::fromUtf8(e.what()), TDeliveryResult::Refused);
    } catch (const std::exception& e) {
        Disconnect();
        return fail(u"the central record cannot be written by %1: %2"_s.arg(FSettings.station,
                                                                            QString::fromUtf8(e.what()).trimmed()));
    }
    FState = TCentralState::Ok;
    FLastError.clear();
    return TDeliveryResult::delivered();
}

// The month goes along separately because it has to be prepared before the transaction that writes
// the count.
TDeliveryResult TCentralRecord::Write(const TCentralCount& count)
{
    return writeInTransaction(count.deskIdentity, centralMonth(count.date), u"report %1"_s.arg(count.id),
                              [&](QSqlQuery& query) { writeCount(query, count); });
}

// The frame shared by counts and closes. The order is fixed: connect, prepare the month, begin,
// claim the station, write, commit. It throws nothing derived from std::exception: such errors end
// as a result, with what naming the delivery in the message.
TDeliveryResult TCentralRecord::writeInTransaction(const QString& deskIdentity, const QString& month,
                                                   const QString& what, const std::function<void(QSqlQuery&)>& write)
{
    try {
        connect();
        QSqlDatabase db = QSqlDatabase::database(FConnectionName, false);
        if (!month.isEmpty())
            ensureMonth(db, month);
        if (!db.transaction())
            throw ECentralError("cannot begin a transaction: " + db.lastError().text().toStdString());
        // The inner block's one task is to roll back, whatever was thrown; the outer handlers then
        // choose the outcome. Without the rollback a refusal, which keeps the connection, would
        // leave its transaction open for the next delivery.
        try {
            QSqlQuery query(db);
            query.setForwardOnly(true);
            // Comes before the write, so a desk that does not hold the name puts nothing under it.
            claimStation(query, deskIdentity);
            write(query);
            query.finish();
            if (!db.commit())
                throw ECentralError("cannot commit: " + db.lastError().text().toStdString());
        } catch (...) {
            // On a broken connection this fails too; its result is ignored so that the original
            // error is the one reported.
            db.rollback();
            throw;
        }
    } catch (const ECentralRefused& e) {
        return fail(QString::fromUtf8(e.what()), TDeliveryResult::Refused);
    } catch (const std::exception& e) {
        // A broken connection is opened anew at the next attempt.
        Disconnect();
        return fail(u"%1 of %2 not written to the central record: %3"_s.arg(what, FSettings.station,
                                                                            QString::fromUtf8(e.what()).trimmed()));
    }
    // Tested before FState is reset below, so the recovery is logged once after an outage and not
    // for each delivery.
    if (FState == TCentralState::Error)
        AddToLog(TLogLevel::Information, kWhere,
                 u"the central record %1 takes deliveries again"_s.arg(FSettings.Describe()));
    FState = TCentralState::Ok;
    FLastError.clear();
    return TDeliveryResult::delivered();
}

// Brings all central rows of one count in line with the desk. It can be run again for the same
// count: single rows are inserted or updated, lists are deleted and written anew. It must run
// inside a transaction, or readers could see a count between its delete and its insert.
void TCentralRecord::writeCount(QSqlQuery& query, const TCentralCount& count)
{
    const QString& station = FSettings.station;
    const QString month = centralMonth(count.date);
    // The count's number is its station's once, whatever its month: a count whose date moved to another month
    // (a corrected date) leaves its old month whole, and is written anew in the new one.
    execSql(query,
            u"WITH k AS (INSERT INTO central_report_keys (station, id, month) VALUES (:station, :id, CAST(:month AS "
            u"date))\n"
            u"  ON CONFLICT (station, id) DO NOTHING RETURNING month)\n"
            u"SELECT CAST(month AS text) FROM k UNION ALL\n"
            u"SELECT CAST(month AS text) FROM central_report_keys WHERE station = :station AND id = :id"_s,
            {{u"station"_s, station}, {u"id"_s, count.id}, {u"month"_s, month}});
    // The server gives the date as text such as "2024-05-01", the form centralMonth makes, so the
    // two can be compared as strings.
    const QString heldMonth = query.next() ? query.value(0).toString() : month;
    query.finish();
    // Example: a count held under 2024-04-01 whose date is now in May gets its key deleted and
    // inserted again with 2024-05-01. The reports, sums and serials further down are addressed by
    // the new month alone, so removing the key is the only step here that concerns the old one.
    if (heldMonth != month) {
        AddToLog(
            TLogLevel::Information, kWhere,
            u"report %1 of %2 moves in the central record from the month %3 to %4 (its date changed)"_s.arg(count.id)
                .arg(station, heldMonth.left(7), month.left(7)));
        const TSqlParams keyParams{{u"station"_s, station}, {u"id"_s, count.id}};
        execSql(query, u"DELETE FROM central_report_keys WHERE station = :station AND id = :id"_s, keyParams);
        execSql(query,
                u"INSERT INTO central_report_keys (station, id, month) VALUES (:station, :id, CAST(:month AS date))"_s,
                {{u"station"_s, station}, {u"id"_s, count.id}, {u"month"_s, month}});
    }

    // The names go with every count, so the central list takes over a changed name or group with
    // the next count that mentions the user.
    for (const TCentralUser& user : count.users) {
        execSql(query,
                u"INSERT INTO central_users (station, id, id_group, name, surname, id_softnet, active)\n"
                u"VALUES (:station, :id, :id_group, :name, :surname, :id_softnet, :active)\n"
                u"ON CONFLICT (station, id) DO UPDATE SET id_group = EXCLUDED.id_group, name = EXCLUDED.name,\n"
                u"  surname = EXCLUDED.surname, id_softnet = EXCLUDED.id_softnet, active = EXCLUDED.active"_s,
                {{u"station"_s, station},
                 {u"id"_s, user.id},
                 {u"id_group"_s, user.idGroup},
                 {u"name"_s, user.name},
                 {u"surname"_s, user.surname},
                 {u"id_softnet"_s, user.idSoftnet},
                 {u"active"_s, user.active}});
    }

    // The amount travels as text and is cast on the server, so it never passes through a
    // floating-point number. The month is part of the conflict key, which is why the key's month
    // had to be settled first.
    execSql(query,
            u"INSERT INTO central_reports (station, id, month, id_user, date, count_type, is_sn, amount, direction,\n"
            u"  note, currency, data)\n"
            u"VALUES (:station, :id, CAST(:month AS date), :id_user, :date, :count_type, :is_sn,\n"
            u"  CAST(:amount AS numeric), :direction, :note, :currency, :data)\n"
            u"ON CONFLICT (station, id, month) DO UPDATE SET id_user = EXCLUDED.id_user, date = EXCLUDED.date,\n"
            u"  count_type = EXCLUDED.count_type, is_sn = EXCLUDED.is_sn, amount = EXCLUDED.amount,\n"
            u"  direction = EXCLUDED.direction, note = EXCLUDED.note, currency = EXCLUDED.currency,\n"
            u"  data = EXCLUDED.data, updated = now()"_s,
            {{u"station"_s, station},
             {u"id"_s, count.id},
             {u"month"_s, month},
             {u"id_user"_s, count.idUser},
             {u"date"_s, count.date},
             {u"count_type"_s, count.countType},
             {u"is_sn"_s, count.isSN},
             {u"amount"_s, amountText(count.amount)},
             {u"direction"_s, count.direction},
             {u"note"_s, count.note},
             {u"currency"_s, count.currency},
             {u"data"_s, count.data}});

    // A change set never changes at the desk, so a replay finds it as it is. One that differs under the same number
    // (the desk's file put back from a backup and edited since) is replaced by the desk's, as the count is, and
    // the journal says so: the central copy follows the desk that owns the station, and nothing goes unsaid.
    for (const TCentralChangeSet& change : count.changes) {
        // RETURNING tells three cases apart. A new set gives a row with xmax 0, an updated one a
        // row with xmax other than 0, and an identical one no row, because the WHERE stops the
        // update. IS DISTINCT FROM also compares a NULL user correctly, where <> would give NULL.
        execSql(
            query,
            u"INSERT INTO central_report_changes (station, id, id_report, id_user, date)\n"
            u"VALUES (:station, :id, :id_report, :id_user, :date)\n"
            u"ON CONFLICT (station, id) DO UPDATE SET id_report = EXCLUDED.id_report, id_user = EXCLUDED.id_user,\n"
            u"  date = EXCLUDED.date\n"
            u"  WHERE (central_report_changes.id_report, central_report_changes.id_user, central_report_changes.date)\n"
            u"    IS DISTINCT FROM (EXCLUDED.id_report, EXCLUDED.id_user, EXCLUDED.date)\n"
            u"RETURNING xmax <> 0"_s,
            {{u"station"_s, station},
             {u"id"_s, change.id},
             {u"id_report"_s, count.id},
             {u"id_user"_s, change.idUser},
             {u"date"_s, change.date}});
        // False means that the set's own row was the same already; its items may still differ and
        // are compared next.
        const bool written = query.next();
        const bool replaced = written && query.value(0).toBool();
        query.finish();
        QStringList held;
        if (!written) {
            execSql(
                query,
                u"SELECT chage FROM central_report_change_items WHERE station = :station AND id_report_change = :id "
                u"ORDER BY position"_s,
                {{u"station"_s, station}, {u"id"_s, change.id}});
            while (query.next())
                held.append(query.value(0).toString());
            query.finish();
            // Same items in the same order: nothing is written and nothing logged, the usual case
            // when a count is sent again.
            if (held == change.items)
                continue;
        }
        // When written is false here, the items must have differed, or the loop would have moved
        // on. A new set reaches neither condition and stays out of the journal.
        if (replaced || !written)
            AddToLog(TLogLevel::Warning, kWhere,
                     u"change set %1 of %2 in the central record differed from the desk's and was replaced by it "
                     u"(report %3)"_s.arg(change.id)
                         .arg(station)
                         .arg(count.id));
        execSql(query, u"DELETE FROM central_report_change_items WHERE station = :station AND id_report_change = :id"_s,
                {{u"station"_s, station}, {u"id"_s, change.id}});
        QList<QVariantList> rows;
        // The position keeps the desk's order of items, and the comparison above reads them back
        // by it.
        for (qsizetype i = 0; i < change.items.size(); ++i)
            rows.append({station, change.id, static_cast<qint64>(i), change.items[i]});
        insertRows(query,
                   u"INSERT INTO central_report_change_items (station, id_report_change, position, chage) VALUES "_s,
                   {u"station"_s, u"id_report_change"_s, u"position"_s, u"chage"_s}, rows);
    }

    // Sums and serial numbers follow the count as it stands now.
    const TSqlParams key{{u"station"_s, station}, {u"id_report"_s, count.id}, {u"month"_s, month}};
    // The pieces are bound by index, so this list and kReportDenoms have to be changed together.
    execSql(query,
            u"INSERT INTO central_report_sums (station, id_report, month, id_user, date, direction, currency,\n"
            u"  amount, n10, n20, n50, n100, n200, n500)\n"
            u"VALUES (:station, :id_report, CAST(:month AS date), :id_user, :date, :direction, :currency,\n"
            u"  CAST(:amount AS numeric), :n10, :n20, :n50, :n100, :n200, :n500)\n"
            u"ON CONFLICT (station, id_report, month) DO UPDATE SET id_user = EXCLUDED.id_user, date = EXCLUDED.date,\n"
            u"  direction = EXCLUDED.direction,\n"
            u"  currency = EXCLUDED.currency, amount = EXCLUDED.amount, n10 = EXCLUDED.n10, n20 = EXCLUDED.n20,\n"
            u"  n50 = EXCLUDED.n50, n100 = EXCLUDED.n100, n200 = EXCLUDED.n200, n500 = EXCLUDED.n500"_s,
            {{u"station"_s, station},
             {u"id_report"_s, count.id},
             {u"month"_s, month},
             {u"id_user"_s, count.idUser},
             {u"date"_s, count.date},
             {u"direction"_s, count.direction},
             {u"currency"_s, count.currency},
             {u"amount"_s, amountText(count.amount)},
             {u"n10"_s, count.pieces[0]},
             {u"n20"_s, count.pieces[1]},
             {u"n50"_s, count.pieces[2]},
             {u"n100"_s, count.pieces[3]},
             {u"n200"_s, count.pieces[4]},
             {u"n500"_s, count.pieces[5]}});

    // An upsert would leave behind denominations that are no longer in the count: if 100 and 50
    // were sent before and now only 100 remains, the row for 50 has to go.
    execSql(query, u"DELETE FROM central_report_pieces WHERE station = :station AND id_report = :id_report"_s,
            {{u"station"_s, station}, {u"id_report"_s, count.id}});
    QList<QVariantList> pieceRows;
    // A voucher count yields a single row here with denomination 0; a count without usable items
    // yields none, and the delete above is then all that happens.
    for (auto it = count.piecesByDenom.cbegin(); it != count.piecesByDenom.cend(); ++it)
        pieceRows.append({station, count.id, it.key(), it.value()});
    insertRows(query, u"INSERT INTO central_report_pieces (station, id_report, denom, pieces) VALUES "_s,
               {u"station"_s, u"id_report"_s, u"denom"_s, u"pieces"_s}, pieceRows);

    // Alerts and the declared amount follow the count as they stand now, like its serial numbers.
    execSql(query, u"DELETE FROM central_count_alerts WHERE station = :station AND id_report = :id_report"_s,
            {{u"station"_s, station}, {u"id_report"_s, count.id}});
    QList<QVariantList> alertRows;
    for (qsizetype i = 0; i < count.alerts.size(); ++i) {
        const TCountAlert& a = count.alerts[i];
        // Empty texts and invalid times are sent as NULL, so that "not confirmed" or "not
        // resolved" is distinct from an empty value. The position in the list is part of the row
        // and keeps the alerts in order.
        alertRows.append({station, count.id, static_cast<qint64>(i), a.kind, a.text,
                          a.raisedAt.isValid() ? QVariant(formatDbDateTime(a.raisedAt)) : QVariant(),
                          a.confirmedBy.isEmpty() ? QVariant() : QVariant(a.confirmedBy),
                          a.resolved() ? QVariant(a.resolvedBy) : QVariant(),
                          a.resolvedAt.isValid() ? QVariant(formatDbDateTime(a.resolvedAt)) : QVariant()});
    }
    insertRows(query,
               u"INSERT INTO central_count_alerts (station, id_report, position, kind, text, raised_at, confirmed_by, "
               u"resolved_by, resolved_at) VALUES "_s,
               {u"station"_s, u"id_report"_s, u"position"_s, u"kind"_s, u"text"_s, u"raised_at"_s, u"confirmed_by"_s,
                u"resolved_by"_s, u"resolved_at"_s},
               alertRows);
    execSql(query, u"DELETE FROM central_declared_amounts WHERE station = :station AND id_report = :id_report"_s,
            {{u"station"_s, station}, {u"id_report"_s, count.id}});
    // When the declaration was taken back or is empty, the delete above has already removed the
    // old row and none takes its place.
    if (count.declared && !count.declared->isEmpty()) {
        // The seal is stored twice: as it was entered, and as seal_key in its normalized form.
        // Both are NULL without a seal number.
        const TDeclaredAmount& d = *count.declared;
        execSql(query,
                u"INSERT INTO central_declared_amounts (station, id_report, declared, currency, seal_no, seal_key, "
                u"second_person) VALUES (:station, :id_report, CAST(:declared AS numeric), :currency, :seal_no, "
                u":seal_key, :second_person)"_s,
                {{u"station"_s, station},
                 {u"id_report"_s, count.id},
                 {u"declared"_s, d.declared ? QVariant(amountText(*d.declared)) : QVariant()},
                 {u"currency"_s, count.currency},
                 {u"seal_no"_s, d.sealNo.isEmpty() ? QVariant() : QVariant(d.sealNo)},
                 {u"seal_key"_s, d.sealNo.isEmpty() ? QVariant() : QVariant(TDeclaredAmount::normalizeSeal(d.sealNo))},
                 {u"second_person"_s, d.secondPerson.isEmpty() ? QVariant() : QVariant(d.secondPerson)}});
    }

    execSql(query,
            u"DELETE FROM central_serials WHERE station = :station AND id_report = :id_report\n"
            u"  AND month = CAST(:month AS date)"_s,
            key);
    QList<QVariantList> serialRows;
    // The position is the index in the desk's full list, blanks included: "AB1", "" and "CD2" are
    // stored at 0 and 2. The gap is intended, as the number still points to the same entry at the
    // desk.
    for (qsizetype i = 0; i < count.serials.size(); ++i) {
        const TCalculatingSerialNo& serial = count.serials[i];
        const QString number = centralSerialForm(serial.serialNo);
        if (!number.isEmpty())
            serialRows.append(
                {station, count.id, month, static_cast<qint64>(i), number, serial.denom, serial.currency});
    }
    // A long list goes out in several statements; if a later one fails, the transaction takes back
    // the earlier ones and the delete, so the previous serial numbers stay in place.
    insertRows(query,
               u"INSERT INTO central_serials (station, id_report, month, position, serial_no, denom, currency) "
               u"VALUES "_s,
               {u"station"_s, u"id_report"_s, u"month"_s, u"position"_s, u"serial_no"_s, u"denom"_s, u"currency"_s},
               serialRows);
}
