#pragma once

#include "drawer/countalerts.h"
#include "drawer/declaredamount.h"
#include "reception/serialalerts.h"

#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <functional>
#include <optional>

class TCalculating;
class TReportPipeline;
class TReportStore;

// Keeps with each count what was said about it: the alerts raised when it arrived (and a reprint stored as new,
// and a declared difference) and the customer's declared amount and seal number, all written in the count's own
// transaction. After a correction the printed totals are checked again: an alert of disagreeing totals that the
// corrected rows no longer bear out is marked resolved by that correction. Main thread only.
class TCountRecorder
{
public:
    // Writes through a statement of its own on database, the store's connection (its transaction is the count's).
    // confirmedBy names the operator who confirms a count in the dialog (empty: nobody).
    TCountRecorder(const QSqlDatabase& database, TReportStore& store, TReportPipeline& pipeline,
                   std::function<QString()> confirmedBy);
    ~TCountRecorder();
    TCountRecorder(const TCountRecorder&) = delete;
    TCountRecorder& operator=(const TCountRecorder&) = delete;

    // The tables, created when missing, in a transaction of their own. Throws EDatabaseError.
    static void ensureTables(QSqlQuery& query);
    // The same for this desk's file; false (and the journal says why) when the file would not take them now:
    // they are then created inside the first count's own transaction, so that no count waits on them.
    bool prepareTables();

    // The alerts of a count that has just arrived (the same object is then stored); background: nobody will
    // confirm it. Replaces what an earlier arrival left.
    void arrived(const TCalculating& report, const QList<TSerialAlert>& alerts, bool background);
    // The declared amount and seal number the dialog gave the count about to be stored (reportId is taken from
    // the count). Forgotten after that store, stored or not.
    void setDeclared(const TCalculating& report, const TDeclaredAmount& declared);

    // The next new count is a printout of stored count reportId stored once more on the operator's explicit word
    // (kasjer-cli import --again); 0 when it is not. Forgotten after that store.
    void expectStoredAgain(qint32 reportId) { FStoredAgainOf = reportId; }

    // The stored alert kind of an arrival alert.
    static QString kindOf(const TSerialAlert& alert);
    // The declared-difference alert's text, empty when counted agrees with declared (or nothing was declared).
    static QString declaredAlertText(const TDeclaredAmount& declared, const TCalculating& report);

private:
    void record(const TCalculating& report, bool inserted, qint64 changeSetId);

    QSqlQuery FQuery;
    TReportStore& FStore;
    TReportPipeline& FPipeline;
    std::function<QString()> FConfirmedBy;
    const TCalculating* FArrivedReport = nullptr;
    QList<TSerialAlert> FArrivedAlerts;
    bool FArrivedInBackground = false;
    const TCalculating* FDeclaredFor = nullptr;
    TDeclaredAmount FDeclared;
    bool FTablesReady = false;
    qint32 FStoredAgainOf = 0;
};
