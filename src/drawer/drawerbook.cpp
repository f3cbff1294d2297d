/*
 * Keeps the cash drawer's periods: what it opened with, what the counts moved, what was counted at
 * the close and who signed it. A close starts with openSession, gathers counts through
 * inTransaction and amounts through setEntry, and ends in sign or cancelSession. The file is the
 * authority: FSession, FLastClose, FLedger and FCorrectedPeriod are copies refreshed by reload and
 * reloadSession, with signals sent afterwards. The helpers share one query object, so a result
 * must be read to its end or finished before the next helper is called.
 */
#include "drawer/drawerbook.h"

#include "base/clock.h"
#include "base/journal.h"
#include "drawer/drawerstatements.h"
#include "drawer/dualcontrol.h"
#include "model/countingresult.h"
#include "model/serializer.h"
#include "storage/dbconnection.h"
#include "storage/statements.h"

#include <QRegularExpression>
#include <QScopeGuard>

using namespace Qt::StringLiterals;

namespace {

// Runs work in one transaction on the query's connection; rolls back and rethrows on any failure.
template <typename Work> void inOneTransaction(QSqlQuery& query, Work&& work)
{
    // Starts outside the try block, since a failed start leaves nothing to roll back. SQLite does
    // not nest transactions, so work must not begin one on this connection.
    execSql(query, TDaoSqlite::beginImmediateTransaction());
    try {
        work();
        execSql(query, TDaoSqlite::commitTransaction());
    } catch (...) {
        // A statement still being read could stand in the way of the rollback. A failing rollback
        // is only logged, so that the caller gets the error that caused it.
        query.finish();
        try {
            execSql(query, TDaoSqlite::rollbackTransaction());
        } catch (const std::exception& e) {
            AddToLog(TLogLevel::Debug, u"TDrawerBook.rollback"_s, QString::fromUtf8(e.what()));
        }
        throw;
    }
}

// The counts a query of TDaoDrawer::periodCounts or sessionCounts returns.
QList<TDrawerCount> readCounts(QSqlQuery& query)
{
    // Expects id, time, direction and JSON in columns 0 to 3, so the queries used with it have to
    // keep that order. One unreadable count fails the complete read: leaving it out would give a
    // drawer figure that looks right and is not.
    QList<TDrawerCount> counts;
    while (query.next()) {
        const qint32 id = query.value(0).toInt();
        const std::unique_ptr<TCalculating> report = TSerializer::JSONToObject(query.value(3).toString());
        if (!report)
            throw std::runtime_error(u"count %1 cannot be read"_s.arg(id).toStdString());
        // The row's direction is the one a correction writes; the stored JSON carries the same.
        report->id = id;
        report->direction = query.value(2).toInt();
        counts.append(TDrawerCount::fromReport(*report, query.value(1).toString()));
    }
    query.finish();
    return counts;
}

QString userName(QSqlQuery& query, qint32 id)
{
    // Uses the query it is given, which ends any result still open on it.
    execSql(query, TDaoDrawer::userName(), {{u"id"_s, id}});
    const QString name = query.next() ? query.value(0).toString() : u"(nieznany)"_s;
    query.finish();
    return name;
}

TDrawerFigures countedOf(const QList<TDrawerCount>& counts)
{
    TDrawerFigures counted;
    for (const TDrawerCount& count : counts)
        counted[count.unit].apply(count, 1);
    return counted;
}

// The period of a close as its counts give it now.
TDrawerPosition positionNow(QSqlQuery& query, const TDrawerCloseRecord& record)
{
    // The opening is taken from the signed record, the movements from the counts as they stand
    // now. The record's units must therefore have been loaded by readLines first.
    TDrawerFigures opening;
    for (auto it = record.units.cbegin(); it != record.units.cend(); ++it)
        if (!it.value().position.opening.isZero())
            opening.insert(it.key(), it.value().position.opening);
    execSql(query, TDaoDrawer::periodCounts(true), {{u"after"_s, record.firstReport}, {u"upto"_s, record.lastReport}});
    return TDrawerPosition::compute(opening, readCounts(query));
}

void readLines(QSqlQuery& query, TDrawerCloseRecord& record)
{
    execSql(query, TDaoDrawer::closeLines(), {{u"id_close"_s, record.id}});
    while (query.next()) {
        const QString unit = query.value(0).toString();
        const QString denom = query.value(1).toString();
        // The columns from 2 on are pairs of pieces and amount: 2 and 3 opening, 4 and 5 pay-ins,
        // 6 and 7 pay-outs, 8 and 9 counted. Column 10 is the number of undirected counts.
        const auto pieces = [&query](int column) {
            return TDrawerPieces{query.value(column).toLongLong(), query.value(column + 1).toLongLong()};
        };
        TDrawerCloseUnit& line = record.units[unit];
        line.position.unit = unit;
        // A row with an empty denomination holds the totals of its unit, of which only the amounts
        // are used; the other rows hold one denomination each. The rows may come in any order, as
        // each fills its own part of the same unit.
        if (denom.isEmpty()) {
            line.position.opening.amount = pieces(2).amount;
            line.position.payins.amount = pieces(4).amount;
            line.position.payouts.amount = pieces(6).amount;
            line.counted.amount = pieces(8).amount;
            line.position.undirected = query.value(10).toInt();
        } else {
            // Zero pairs are left out, so a denomination that had no part in a figure gets no
            // entry there.
            const auto put = [&denom](TDrawerFigure& figure, const TDrawerPieces& value) {
                if (value != TDrawerPieces{})
                    figure.denominations.insert(denom, value);
            };
            put(line.position.opening, pieces(2));
            put(line.position.payins, pieces(4));
            put(line.position.payouts, pieces(6));
            put(line.counted, pieces(8));
        }
    }
    query.finish();
}

std::optional<TDrawerCloseRecord> readCloseRow(QSqlQuery& query)
{
    // Takes one row per call and gives nothing at the end, which lets readCloses loop on it.
    // Finishing the query is left to the caller. NULL in a number column becomes 0, which the rest
    // of the class reads as none.
    if (!query.next())
        return std::nullopt;
    TDrawerCloseRecord record;
    record.id = query.value(0).toInt();
    record.kind = query.value(1).toInt();
    record.previous = query.value(2).toInt();
    record.corrects = query.value(3).toInt();
    record.firstReport = query.value(4).toInt();
    record.lastReport = query.value(5).toInt();
    record.openedAt = query.value(6).toString();
    record.closedAt = query.value(7).toString();
    record.counterId = query.value(8).toInt();
    record.approverId = query.value(9).toInt();
    record.approvedAt = query.value(10).toString();
    record.explanation = query.value(11).toString();
    record.blind = query.value(12).toInt() != 0;
    record.correctedBy = query.value(13).toInt();
    record.periodFrom = query.value(14).toString();
    return record;
}

void completeRecord(QSqlQuery& query, TDrawerCloseRecord& record, bool withNow)
{
    readLines(query, record);
    record.counterName = userName(query, record.counterId);
    record.approverName = userName(query, record.approverId);
    // An opening has no period of counts behind it, so there is nothing to compute again. Without
    // withNow, expectedNow and changedAfterClose keep their defaults and say nothing about later
    // changes.
    if (!withNow || record.kind == TDrawerCloseRecord::Opening)
        return;
    const TDrawerPosition now = positionNow(query, record);
    record.expectedNow = now.expected();
    // Both key lists are needed: a correction may bring in a unit the close did not have, or empty
    // one it had. A unit missing on one side and zero on the other does not count as a change.
    for (const QString& unit : record.units.keys() + now.lines().keys()) {
        const TDrawerFigure signedFigure = record.units.value(unit).expected();
        const TDrawerFigure nowFigure = now.line(unit).expected();
        if (!(signedFigure == nowFigure) && !(signedFigure.isZero() && nowFigure.isZero()))
            record.changedAfterClose = true;
    }
}

} // namespace

// Reads nothing from the file. Until reload has run, the ledger is empty and FLastClose is unset,
// which openSession would take as a drawer without a close.
TDrawerBook::TDrawerBook(const QSqlDatabase& database, QObject* parent) : QObject(parent), FQuery(database)
{
}

void TDrawerBook::createTables(QSqlQuery& query)
{
    // SQLite rolls back table creation too, so a failing statement leaves none of the new tables
    // behind. The caller must not have a transaction open.
    inOneTransaction(query, [&query] {
        for (const QString& text : TDaoDrawer::newStructure())
            execSql(query, text);
    });
}

bool TDrawerBook::hasTables(QSqlQuery& query)
{
    // These two tables stand for the structure as a whole; the table of hand entries is checked on
    // its own in readSession.
    return tableExists(query, u"drawer_closes"_s) && tableExists(query, u"drawer_close_counts"_s);
}

void TDrawerBook::readPeriod(QSqlQuery& query, std::optional<TDrawerCloseRecord>& lastClose, TDrawerFigures& opening,
                             QList<TDrawerCount>& counts)
{
    lastClose.reset();
    opening.clear();
    qint32 after = 0;
    if (hasTables(query)) {
        execSql(query, TDaoDrawer::lastClose());
        const qint32 id = query.next() ? query.value(0).toInt() : 0;
        query.finish();
        if (id != 0) {
            execSql(query, TDaoDrawer::close(), {{u"id"_s, id}});
            lastClose = readCloseRow(query);
            query.finish();
            if (lastClose)
                completeRecord(query, *lastClose, false);
        }
        if (lastClose) {
            after = lastClose->lastReport;
            // The next period opens with what was counted, not with what was expected. If 1000 was
            // expected and 990 counted, it opens with 990, and the missing 10 stays with the
            // signed close.
            for (auto it = lastClose->units.cbegin(); it != lastClose->units.cend(); ++it)
                if (!it.value().counted.isZero())
                    opening.insert(it.key(), it.value().counted);
        }
        execSql(query, TDaoDrawer::periodCounts(false), {{u"after"_s, after}});
    } else {
        // A file no writing program of this version has opened: no close, every count in the first period.
        execSql(query, TDaoDrawer::allCounts(), {{u"after"_s, after}});
    }
    counts = readCounts(query);
}

void TDrawerBook::reload()
{
    TDrawerFigures opening;
    QList<TDrawerCount> counts;
    // The ledger is rebuilt from this one read, and the signals wait until the session is reloaded
    // too, so that a receiver sees ledger and session from the same reload.
    readPeriod(FQuery, FLastClose, opening, counts);
    FLedger.reset(opening, counts);
    reloadSession();
    emit positionChanged();
    emit sessionChanged();
}

std::optional<TDrawerSession> TDrawerBook::readSession(QSqlQuery& query)
{
    if (!hasTables(query))
        return std::nullopt;
    execSql(query, TDaoDrawer::openSessionRow());
    if (!query.next()) {
        query.finish();
        return std::nullopt;
    }
    TDrawerSession session;
    session.id = query.value(0).toInt();
    session.kind = query.value(1).toInt();
    session.corrects = query.value(2).toInt();
    session.openedAt = query.value(3).toString();
    session.counterId = query.value(4).toInt();
    session.blind = query.value(5).toInt() != 0;
    query.finish();
    // The counts of the session are kept by id as well as in sum: committed uses the ids to
    // recognise a corrected count as part of the session.
    execSql(query, TDaoDrawer::sessionCounts(), {{u"id_session"_s, session.id}});
    const QList<TDrawerCount> counts = readCounts(query);
    for (const TDrawerCount& count : counts)
        session.counts.append(count.id);
    session.counted = countedOf(counts);
    if (tableExists(query, u"drawer_close_entries"_s)) {
        execSql(query, TDaoDrawer::sessionEntries(), {{u"id_session"_s, session.id}});
        while (query.next()) {
            const qint64 amount = query.value(1).toLongLong();
            // The entered map keeps the amount typed by hand for itself, while counted gets it on
            // top of the counts: 500 from counts and 200 by hand make 700. Hand entries have no
            // pieces or denominations.
            session.entered.insert(query.value(0).toString(), amount);
            session.counted[query.value(0).toString()].amount += amount;
        }
        query.finish();
    }
    // The figures of the old close are added to those of this session, not replaced by them: with
    // 990 counted then, a hand entry of 10 now gives 1000.
    if (session.corrects != 0) {
        // A correction stands on the drawer as it was counted then: the cash of that moment is gone.
        if (const std::optional<TDrawerCloseRecord> old = readClose(query, session.corrects))
            for (auto it = old->units.cbegin(); it != old->units.cend(); ++it)
                if (!it.value().counted.isZero())
                    session.counted[it.key()] += it.value().counted;
    }
    return session;
}

void TDrawerBook::reloadSession()
{
    FSession = readSession(FQuery);
    // Cleared first, so that the period of an earlier correction does not linger when the session
    // is gone or is an ordinary close.
    FCorrectedPeriod = TDrawerPosition();
    if (FSession && FSession->corrects != 0) {
        execSql(FQuery, TDaoDrawer::close(), {{u"id"_s, FSession->corrects}});
        std::optional<TDrawerCloseRecord> old = readCloseRow(FQuery);
        FQuery.finish();
        if (old) {
            // Must come before positionNow, which takes the opening from the units loaded here.
            completeRecord(FQuery, *old, false);
            FCorrectedPeriod = positionNow(FQuery, *old);
        }
    }
}

void TDrawerBook::inTransaction(const TCalculating& report, bool inserted)
{
    // Asked of the file, not of this object: a close opened by the desktop program takes the counts another
    // program stores meanwhile too.
    FJoinedSession = false;
    // Only a new count can join a session; a corrected one stays where it was stored.
    // FJoinedSession carries the answer to committed, so the two belong together for the same
    // count.
    if (!inserted || !hasTables(FQuery))
        return;
    execSql(FQuery, TDaoDrawer::joinOpenSession(), {{u"id_report"_s, report.id}});
    // No affected row means that no session took the count, and it is then an ordinary count of
    // the period.
    FJoinedSession = FQuery.numRowsAffected() > 0;
    FQuery.finish();
}

void TDrawerBook::committed(const TCalculating& report, bool inserted)
{
    // Cleared before anything can fail, so the answer for this count cannot leak into the next
    // one.
    const bool joined = std::exchange(FJoinedSession, false);
    try {
        // A count of the session changes what was counted, not what is expected, so the ledger is
        // left alone.
        if (joined || (FSession && FSession->counts.contains(report.id))) {
            reloadSession();
            emit sessionChanged();
            return;
        }
        // Without a close the period starts at 0, which puts every stored count in it. Otherwise
        // the counts after the last one covered by the close belong to the current period.
        const qint32 periodStart = FLastClose ? FLastClose->lastReport : 0;
        if (report.id > periodStart) {
            // A correction keeps the time the count was stored at; a new count was stored just now.
            const QString time = inserted ? formatDbDateTime(TClock::now()) : FLedger.timeOf(report.id);
            FLedger.put(TDrawerCount::fromReport(report, time));
            emit positionChanged();
            // An ordinary session is compared with the current position, so its differences move
            // with the ledger even though its own counts did not change.
            if (FSession)
                emit sessionChanged();
            return;
        }
        // A count of a closed period: the close keeps what was signed and shows the change.
        if (!inserted) {
            // The lower limit is outside the period and the upper one inside: a close with first
            // 10 and last 25 covers counts 11 to 25. A correction takes over the limits of the
            // close it corrects, so the corrected one is skipped here and the change is reported
            // for the one that replaced it.
            for (const TDrawerCloseRecord& record : readCloses(FQuery))
                if (record.firstReport < report.id && report.id <= record.lastReport && record.correctedBy == 0) {
                    emit closedPeriodChanged(record.id);
                    emit closesChanged();
                }
        }
    } catch (const std::exception& e) {
        // The count is stored; only the figures on screen may lag. Read again from the file.
        AddToLog(TLogLevel::Error, u"TDrawerBook.committed"_s, QString::fromUtf8(e.what()));
        try {
            reload();
        } catch (const std::exception& again) {
            AddToLog(TLogLevel::Error, u"TDrawerBook.reload"_s, QString::fromUtf8(again.what()));
        }
    }
}

const TDrawerSession& TDrawerBook::openSession(qint32 counterId, bool blind, int kind, qint32 corrects)
{
    // Asks the file first, since another program may have opened a session. The test for an
    // earlier close relies on FLastClose instead, which is as old as the last reload.
    reloadSession();
    if (FSession)
        throw EDrawerRefused(u"Zamknięcie kasy jest już otwarte."_s);
    if (kind == TDrawerCloseRecord::Opening && FLastClose)
        throw EDrawerRefused(u"Kasa ma już zamknięcie: następny okres otwiera się z niego."_s);
    inOneTransaction(FQuery, [&] {
        execSql(FQuery, TDaoDrawer::openSession(),
                {{u"kind"_s, kind},
                 {u"corrects"_s, corrects != 0 ? QVariant(corrects) : QVariant()},
                 {u"opened_at"_s, formatDbDateTime(TClock::now())},
                 {u"id_counter"_s, counterId},
                 {u"blind"_s, blind ? 1 : 0}});
        FQuery.finish();
    });
    // Brings in the id given by the file and, for a correction, the figures of the old close. The
    // returned reference points into FSession and is valid only until the next reload.
    reloadSession();
    emit sessionChanged();
    return *FSession;
}

void TDrawerBook::setEntry(const QString& unit, qint64 amount)
{
    reloadSession();
    if (!FSession)
        throw EDrawerRefused(u"Żadne zamknięcie kasy nie jest otwarte."_s);
    // The expression is anchored at both ends: PLN and BON pass, "pln" and "PLNX" do not. The
    // amount is scaled like the others, and zero is accepted.
    static const QRegularExpression code(u"^([A-Z]{3}|BON)$"_s);
    if (!code.match(unit).hasMatch())
        throw EDrawerRefused(u"Podaj kod waluty (trzy wielkie litery) albo BON."_s);
    if (amount < 0)
        throw EDrawerRefused(u"Wpisana kwota nie może być ujemna."_s);
    // Copied because reloadSession replaces FSession further down.
    const qint32 id = FSession->id;
    inOneTransaction(FQuery, [&] {
        execSql(FQuery, TDaoDrawer::setEntry(), {{u"id_session"_s, id}, {u"unit"_s, unit}, {u"amount"_s, amount}});
        FQuery.finish();
    });
    AddToLog(TLogLevel::Action, u"TDrawerBook.setEntry"_s,
             u"drawer close %1: %2 entered by hand"_s.arg(QString::number(id),
                                                          TCalculatingData::AmountToText(amount) + u' ' + unit));
    reloadSession();
    emit sessionChanged();
}

void TDrawerBook::cancelSession()
{
    if (!FSession)
        return;
    const qint32 id = FSession->id;
    // Both steps go together; otherwise counts could stay attached to a session that no longer
    // exists and be missing from the period.
    inOneTransaction(FQuery, [&] {
        execSql(FQuery, TDaoDrawer::cancelSession(), {{u"at"_s, formatDbDateTime(TClock::now())}, {u"id"_s, id}});
        execSql(FQuery, TDaoDrawer::releaseSessionCounts(), {{u"id_session"_s, id}});
        FQuery.finish();
    });
    AddToLogFmt(TLogLevel::Action, u"TDrawerBook.cancelSession"_s, u"drawer close %d given up"_s, {id});
    // Its counts are ordinary counts of the period again.
    reload();
}

TDrawerCloseUnits TDrawerBook::sessionUnits() const
{
    if (!FSession)
        return {};
    // Works on the loaded copies without touching the file, so it is as fresh as the last reload.
    if (FSession->kind == TDrawerCloseRecord::Opening) {
        // An opening has nothing to be compared with: what is counted is what the drawer holds.
        TDrawerPosition counted = TDrawerPosition::compute(FSession->counted, {});
        return closeUnits(counted, FSession->counted);
    }
    // A correction is measured against the period of the close it corrects, computed from the
    // counts as they are now; an ordinary close is measured against the running period.
    return closeUnits(FSession->corrects != 0 ? FCorrectedPeriod : position(), FSession->counted);
}

TDrawerCloseRecord TDrawerBook::sign(const TDualApproval& approval, const TDrawerFigures& shownExpected,
                                     const QString& explanation)
{
    // Signs the open session in one transaction: works out the period, checks it against what the
    // signer saw, stores the close with its lines and ends the session. Any refusal inside the
    // transaction undoes all of it. The result is the close as read back from the file.
    reloadSession();
    if (!FSession)
        throw EDrawerRefused(u"Żadne zamknięcie kasy nie jest otwarte."_s);
    const TDrawerSession session = *FSession;
    // The approval must name the session's counter as the one who acts and somebody else as the
    // approver, so one person cannot do both.
    if (approval.actorId() != session.counterId || approval.approverId() == session.counterId)
        throw EDrawerRefused(u"Zatwierdzić musi druga osoba, nie ta, która liczyła."_s);

    TDrawerCloseRecord record;
    record.kind = session.kind;
    record.corrects = session.corrects;
    record.openedAt = session.openedAt;
    record.counterId = session.counterId;
    record.approverId = approval.approverId();
    record.explanation = explanation.trimmed();
    record.blind = session.blind;

    inOneTransaction(FQuery, [&] {
        // Read inside the write lock: what is signed is what the file holds at this moment.
        TDrawerPosition periodPosition;
        if (session.corrects != 0) {
            const std::optional<TDrawerCloseRecord> old = readClose(FQuery, session.corrects);
            if (!old)
                throw EDrawerRefused(u"Poprawiane zamknięcie nie istnieje."_s);
            if (old->correctedBy != 0)
                throw EDrawerRefused(u"To zamknięcie zostało już poprawione."_s);
            // A correction takes the place of the old close in the chain: same predecessor, same
            // limits, linked by its corrects field. The counts stored since then stay in the
            // running period.
            record.previous = old->previous;
            record.firstReport = old->firstReport;
            record.lastReport = old->lastReport;
            periodPosition = positionNow(FQuery, *old);
        } else {
            // Read into local variables, not into FLastClose and FLedger, so that a refused
            // signature leaves the loaded state as it was.
            std::optional<TDrawerCloseRecord> last;
            TDrawerFigures opening;
            QList<TDrawerCount> counts;
            readPeriod(FQuery, last, opening, counts);
            record.previous = last ? last->id : 0;
            record.firstReport = last ? last->lastReport : 0;
            // The highest count the close covers, or 0 when there is none. The next period starts
            // right behind it, so a count is not taken into two periods.
            execSql(FQuery, TDaoDrawer::lastReport());
            record.lastReport = FQuery.next() ? FQuery.value(0).toInt() : 0;
            FQuery.finish();
            periodPosition = TDrawerPosition::compute(opening, counts);
            if (session.kind == TDrawerCloseRecord::Opening) {
                // The counts before an opening belong to no period; the opening is its own figure.
                periodPosition = TDrawerPosition::compute(session.counted, {});
            }
        }
        const TDrawerFigures expectedNow = periodPosition.expected();
        // Guards against signing figures nobody looked at: if 1000 was shown and a pay-in of 50
        // was stored meanwhile, 1050 differs from 1000 and the signer has to look again. Units of
        // both sides are checked, and a missing unit equals zero. An opening has no expected
        // figures to show.
        if (session.kind != TDrawerCloseRecord::Opening) {
            for (const QString& unit : expectedNow.keys() + shownExpected.keys()) {
                const TDrawerFigure now = expectedNow.value(unit);
                const TDrawerFigure shown = shownExpected.value(unit);
                if (!(now == shown) && !(now.isZero() && shown.isZero()))
                    throw EDrawerRefused(u"Stan kasy zmienił się od wyświetlenia: sprawdź liczby i zatwierdź "
                                         u"ponownie."_s);
            }
        }
        record.units = closeUnits(periodPosition, session.counted);
        // The explanation was trimmed above, so blanks alone do not count as one.
        if (hasDifference(record.units) && record.explanation.isEmpty())
            throw EDrawerRefused(u"Różnica wymaga pisemnego wyjaśnienia."_s);

        const QString now = formatDbDateTime(TClock::now());
        record.closedAt = now;
        record.approvedAt = now;
        execSql(FQuery, TDaoDrawer::addClose(),
                {{u"kind"_s, record.kind},
                 {u"previous"_s, record.previous},
                 {u"corrects"_s, record.corrects != 0 ? QVariant(record.corrects) : QVariant()},
                 {u"first_report"_s, record.firstReport},
                 {u"last_report"_s, record.lastReport},
                 {u"opened_at"_s, record.openedAt},
                 {u"closed_at"_s, record.closedAt},
                 {u"id_counter"_s, record.counterId},
                 {u"id_approver"_s, record.approverId},
                 {u"approved_at"_s, record.approvedAt},
                 {u"explanation"_s, record.explanation},
                 {u"blind"_s, record.blind ? 1 : 0}});
        // Has to be taken before the lines are added, because their inserts may change the last
        // row id.
        record.id = static_cast<qint32>(LastInsertRowId(FQuery));
        // The lines must have the form that readLines takes apart again, with the totals of a unit
        // under an empty denomination.
        for (auto it = record.units.cbegin(); it != record.units.cend(); ++it)
            for (const TDrawerCloseLine& line : storedLines(it.value()))
                execSql(FQuery, TDaoDrawer::addCloseLine(),
                        {{u"id_close"_s, record.id},
                         {u"unit"_s, it.key()},
                         {u"denom"_s, line.denom},
                         {u"opening_pieces"_s, line.opening.pieces},
                         {u"opening_amount"_s, line.opening.amount},
                         {u"payins_pieces"_s, line.payins.pieces},
                         {u"payins_amount"_s, line.payins.amount},
                         {u"payouts_pieces"_s, line.payouts.pieces},
                         {u"payouts_amount"_s, line.payouts.amount},
                         {u"counted_pieces"_s, line.counted.pieces},
                         {u"counted_amount"_s, line.counted.amount},
                         {u"undirected"_s, line.undirected}});
        execSql(FQuery, TDaoDrawer::finishSession(), {{u"id_close"_s, record.id}, {u"id"_s, session.id}});
        // Exactly one session row must have been ended. None means it was signed or given up
        // elsewhere since it was read, and the exception removes the close and the lines just
        // written.
        if (FQuery.numRowsAffected() != 1)
            throw EDrawerRefused(u"Zamknięcie kasy zostało już zakończone w innym miejscu."_s);
        FQuery.finish();
        // Runs before the commit, so the caller can store something that stands or falls with the
        // signature: an exception from it undoes the close. It must not start a transaction of its
        // own on this connection.
        if (FSignedInTransaction)
            FSignedInTransaction(record.id);
    });
    AddToLogFmt(TLogLevel::Action, u"TDrawerBook.sign"_s, u"drawer close %d signed (counter %d, approver %d)"_s,
                {record.id, record.counterId, record.approverId});
    // The new close is now the last one, so the ledger starts again from its counted figures.
    reload();
    emit closesChanged();
    // The stored close is preferred because it has the names of both persons, which the record
    // built here lacks.
    if (const std::optional<TDrawerCloseRecord> stored = close(record.id))
        return *stored;
    return record;
}

QList<TDrawerCloseRecord> TDrawerBook::readCloses(QSqlQuery& query)
{
    QList<TDrawerCloseRecord> records;
    if (!hasTables(query))
        return records;
    execSql(query, TDaoDrawer::closes());
    while (std::optional<TDrawerCloseRecord> record = readCloseRow(query))
        records.append(*record);
    query.finish();
    // Waits until all rows are collected, because completeRecord runs its own statements on the
    // same query and would cut the list short. Changes made after a close are not worked out here,
    // as that would mean reading the counts of each period.
    for (TDrawerCloseRecord& record : records)
        completeRecord(query, record, false);
    return records;
}

std::optional<TDrawerCloseRecord> TDrawerBook::readClose(QSqlQuery& query, qint32 id)
{
    if (!hasTables(query))
        return std::nullopt;
    execSql(query, TDaoDrawer::close(), {{u"id"_s, id}});
    std::optional<TDrawerCloseRecord> record = readCloseRow(query);
    query.finish();
    // Unlike the list, a single close is also compared with its counts as they are now, so an
    // unreadable count in its period makes this throw.
    if (record)
        completeRecord(query, *record, true);
    return record;
}

QList<TDrawerCloseRecord> TDrawerBook::closes()
{
    return readCloses(FQuery);
}

std::optional<TDrawerCloseRecord> TDrawerBook::close(qint32 id)
{
    return readClose(FQuery, id);
}
