/*
 * Writes a count's alerts and declared amount from a hook that the report store calls while it
 * stores the count. Callers first leave what they know through arrived, setDeclared or
 * expectStoredAgain, and record picks it up when the hook fires. Arrivals and declarations are
 * matched by the address of the report object, so the object announced must be the very one
 * stored. A new count gets fresh alerts; a correction renews the declared-difference alert and may
 * resolve the one about totals. Errors in record are not caught here and go up into the store.
 */
#include "reception/countrecorder.h"

#include "base/clock.h"
#include "base/journal.h"
#include "model/amountformat.h"
#include "model/countingresult.h"
#include "model/printedtotals.h"
#include "reception/reportpipeline.h"
#include "storage/dbconnection.h"
#include "storage/reportstore.h"
#include "storage/statements.h"

#include <utility>

using namespace Qt::StringLiterals;

TCountRecorder::TCountRecorder(const QSqlDatabase& database, TReportStore& store, TReportPipeline& pipeline,
                               std::function<QString()> confirmedBy)
    : FQuery(database), FStore(store), FPipeline(pipeline), FConfirmedBy(std::move(confirmedBy))
{
    FStore.setCountRecord([this](const TCalculating& report, bool inserted, qint64 changeSetId) {
        record(report, inserted, changeSetId);
    });
}

TCountRecorder::~TCountRecorder()
{
    // The hook captures this, so it has to be gone before the recorder is. The store must
    // therefore outlive the recorder.
    FStore.setCountRecord(nullptr);
}

void TCountRecorder::ensureTables(QSqlQuery& query)
{
    // SQLite refuses a BEGIN inside an open transaction, so this must not be called while a count
    // is being stored; record runs the create statements directly for that reason.
    execSql(query, TDaoSqlite::beginTransaction());
    try {
        for (const QString& statement : TCountAlerts::createStatements() + TDeclaredAmounts::createStatements())
            execSql(query, statement);
        execSql(query, TDaoSqlite::commitTransaction());
    } catch (...) {
        // Ends the failed statement before the same query object is used for the rollback.
        query.finish();
        try {
            execSql(query, TDaoSqlite::rollbackTransaction());
        } catch (const std::exception&) {
            // The failure that led here is the one to report.
        }
        // Rethrows the creation error: a failed rollback has already been dealt with by its own
        // handler.
        throw;
    }
}

bool TCountRecorder::prepareTables()
{
    try {
        ensureTables(FQuery);
        // Reached only when ensureTables did not throw; otherwise the flag stays false and record
        // creates the tables itself.
        FTablesReady = true;
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, u"TCountRecorder.prepareTables"_s,
                 u"tables of alerts and declared amounts not created: "_s + QString::fromUtf8(e.what()));
    }
    return FTablesReady;
}

void TCountRecorder::arrived(const TCalculating& report, const QList<TSerialAlert>& alerts, bool background)
{
    // The address serves for comparison in record and is never dereferenced; the alerts are
    // copied, so the caller's list may go.
    FArrivedReport = &report;
    FArrivedAlerts = alerts;
    FArrivedInBackground = background;
}

void TCountRecorder::setDeclared(const TCalculating& report, const TDeclaredAmount& declared)
{
    // A second call before the store replaces the first, along with the object it belongs to.
    FDeclaredFor = &report;
    FDeclared = declared;
}

QString TCountRecorder::kindOf(const TSerialAlert& alert)
{
    switch (alert.kind) {
    case TSerialAlert::Suspect:
        return TCountAlert::Suspect;
    case TSerialAlert::StoredBefore:
        // Seen elsewhere than in this desk's own file: the central record names the station.
        return alert.source.isEmpty() ? TCountAlert::StoredBefore : TCountAlert::OtherDesk;
    case TSerialAlert::DuplicateInCount:
        return TCountAlert::Duplicate;
    case TSerialAlert::TotalsMismatch:
        return TCountAlert::Totals;
    }
    return TCountAlert::Duplicate;
}

QString TCountRecorder::declaredAlertText(const TDeclaredAmount& declared, const TCalculating& report)
{
    const QString unit = AmountUnit(report.data);
    const QString difference = declared.differenceText(report.data.TotalAmmount(), unit);
    // No alert for an agreeing amount. The dereference below relies on differenceText giving an
    // empty text when no amount was declared.
    if (difference.isEmpty() || difference == u"zgodna"_s)
        return QString();
    return u"Kwota deklarowana %1, przeliczono %2: %3"_s.arg(FormatMoney(*declared.declared, unit),
                                                             FormatMoney(report.data.TotalAmmount(), unit), difference);
}

void TCountRecorder::record(const TCalculating& report, bool inserted, qint64 changeSetId)
{
    // Whatever happens, what was kept for this store is not kept for the next one.
    const bool arrivedHere = inserted && FArrivedReport == &report;
    // A count stored without a matching arrived call, or a correction, starts with an empty list
    // instead of another count's alerts.
    const QList<TSerialAlert> arrivedAlerts = arrivedHere ? FArrivedAlerts : QList<TSerialAlert>();
    const bool background = arrivedHere && FArrivedInBackground;
    // Unlike arrival alerts, a declaration also counts for a correction.
    const bool declaredGiven = FDeclaredFor == &report;
    TDeclaredAmount declared = FDeclared;
    // Read and cleared in one step, but only by a new count; a correction in between leaves the
    // mark for the next insert.
    const qint32 storedAgainOf = inserted ? std::exchange(FStoredAgainOf, 0) : 0;
    // If count A has arrived and stored count B is corrected without a declaration, A's alerts
    // stay for A. If a new count C is inserted instead, they are dropped unused.
    if (inserted || declaredGiven) {
        FArrivedReport = nullptr;
        FArrivedAlerts.clear();
        FDeclaredFor = nullptr;
        FDeclared = {};
    }
    if (!FTablesReady) {
        // Created with the count, or not at all: a rollback takes them back with it, and the next store tries again.
        for (const QString& statement : TCountAlerts::createStatements() + TDeclaredAmounts::createStatements())
            execSql(FQuery, statement);
    }
    // A background count has no confirming operator even when a name is available, so the name is
    // not asked for.
    const QString confirmedBy = background ? QString() : (FConfirmedBy ? FConfirmedBy() : QString());
    const bool totalsAgree = CheckPrintedTotals(report).isEmpty();

    if (inserted) {
        const QDateTime now = TClock::now();
        QList<TCountAlert> alerts;
        for (const TSerialAlert& a : arrivedAlerts) {
            TCountAlert stored;
            stored.kind = kindOf(a);
            stored.text = a.text();
            stored.raisedAt = now;
            stored.confirmedBy = confirmedBy;
            alerts.append(stored);
        }
        // At most one reprint alert is added: a repeat found by the pipeline takes precedence over
        // one announced by expectStoredAgain.
        if (const qint32 repeated = FPipeline.reprint().reportId; repeated > 0) {
            TCountAlert stored;
            stored.kind = TCountAlert::Reprint;
            stored.text = u"Wydruk powtarza raport nr %1; zapisany jako nowe liczenie po potwierdzeniu"_s.arg(repeated);
            stored.raisedAt = now;
            stored.confirmedBy = confirmedBy;
            alerts.append(stored);
        } else if (storedAgainOf > 0) {
            TCountAlert stored;
            stored.kind = TCountAlert::Reprint;
            stored.text = u"Wydruk powtarza raport nr %1; zapisany jako nowe liczenie poleceniem kasjer-cli import "
                          u"--again"_s.arg(storedAgainOf);
            // confirmedBy stays unset here, because the command line and not an operator in the
            // dialog ordered the store.
            stored.raisedAt = now;
            alerts.append(stored);
        }
        if (declaredGiven) {
            if (const QString text = declaredAlertText(declared, report); !text.isEmpty()) {
                TCountAlert stored;
                stored.kind = TCountAlert::Declared;
                stored.text = text;
                stored.raisedAt = now;
                stored.confirmedBy = confirmedBy;
                alerts.append(stored);
            }
        }
        // Must come before the resolve below, which needs the totals alert of this same count to
        // be in the table already.
        TCountAlerts::add(FQuery, report.id, alerts);
        // Corrected before its first store: the change set written with it is what mended the rows.
        if (totalsAgree && changeSetId > 0)
            TCountAlerts::resolve(FQuery, report.id, TCountAlert::Totals, changeSetId);
        // An empty declaration leaves no row for a new count.
        if (declaredGiven && !declared.isEmpty()) {
            declared.reportId = report.id;
            TDeclaredAmounts::save(FQuery, declared, AmountUnit(report.data));
        }
    } else {
        if (declaredGiven) {
            // Here an empty declaration is saved too, so that an amount taken back in a correction
            // reaches the table code.
            declared.reportId = report.id;
            TDeclaredAmounts::save(FQuery, declared, AmountUnit(report.data));
        }
        // The difference follows the count: a new declared amount, or corrected rows, change it.
        const std::optional<TDeclaredAmount> now =
            declaredGiven ? std::optional<TDeclaredAmount>(declared) : TDeclaredAmounts::find(FQuery, report.id);
        // With neither a new nor a stored declaration there is nothing to compare. Otherwise the
        // text is worked out from the corrected rows and is empty when the amounts now agree.
        if (now)
            TCountAlerts::replaceOpen(FQuery, report.id, TCountAlert::Declared, declaredAlertText(*now, report),
                                      confirmedBy);
        // Without a change set there is no correction to name as the one that settled the alert.
        if (totalsAgree && changeSetId > 0)
            TCountAlerts::resolve(FQuery, report.id, TCountAlert::Totals, changeSetId);
    }
}
