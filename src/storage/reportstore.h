#pragma once

#include "storage/dbconnection.h"

#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

class TCalculating;

// What a new count comes from, for its store: recorded with it in its transaction, where the database is also
// asked whether that printout is a count already.
struct TStoreRequest
{
    // The inbox printout ("YYYY-MM-DD/<file>"); empty when it has none. One printout file is one count at most.
    QString printout;
    // The digest of the printout's text (see TPrintoutInbox::digestOf); empty when there is none.
    QString digest;
    // Store it even when a count with that digest is stored: a reprint confirmed as a new count, or an import
    // --again. It is kept as a numbered copy of the digest.
    bool again = false;
};

// What a store did.
struct TStoreResult
{
    enum class TWhat {
        Stored,
        // The printout file is a stored count already (earlierId): nothing written.
        AlreadyStored,
        // A count with the same printout text is stored (earlierId) and storing again was not asked: nothing written.
        Reprint,
    };
    TWhat what = TWhat::Stored;
    qint32 earlierId = 0;
};

// Writes counting results as reports with their change history, and reads a report's stored JSON back.
// The desk owns one for the run. The statements of a store are prepared once on the desk's connection and run
// again for every count, so a count costs what the same rows written by hand with prepared statements cost.
class TReportStore
{
public:
    // currentUserId gives the signed-in user's id, -1 when no one is signed in.
    TReportStore(const QSqlDatabase& database, std::function<int()> currentUserId);

    // Inserts a new report (id 0) and gives it its id, or updates a stored one. Throws on failure.
    void saveReportToDb(TCalculating* report);
    // Writes one change set with its texts; an empty list writes nothing. Throws on failure.
    void saveReportChanges(int idReport, const QStringList* changes);

    void beginTransaction();
    void commitTransaction();
    void rollbackTransaction();
    // The whole store in one transaction: the report, what a new report comes from, then its changes (none when
    // changes is null). What it comes from is written right after the report, which holds the file's write lock,
    // so two programs storing the same printout cannot both find it free: the database's unique keys refuse the
    // second, and the earlier count is then looked up. A refusal writes nothing and is returned; any failure
    // rolls everything back and is thrown on to the caller.
    TStoreResult storeReport(TCalculating* report, const QStringList* changes, const TStoreRequest& request = {});

    // The stored JSON of a report; the empty text when there is no such report.
    QString getReportDetails(int idReport);

    // Told of every store inside its transaction, after the report and its changes are written; inserted is
    // true for a new report. What it throws rolls the whole store back.
    using TInTransaction = std::function<void(const TCalculating& report, bool inserted)>;
    void setInTransaction(TInTransaction hook) { FInTransaction = std::move(hook); }
    // A second such hook, for the drawer: a count stored while its close is open joins that close.
    void setDrawerInTransaction(TInTransaction hook) { FDrawerInTransaction = std::move(hook); }
    // Told of every store after its commit (never of one rolled back); what it throws does not undo the store.
    void setOnCommitted(TInTransaction hook) { FOnCommitted = std::move(hook); }
    // What is kept beside a count (its alerts, its declared amount), written last inside the store's
    // transaction; changeSetId is the change set just written (0: none). What it throws rolls the store back.
    using TCountRecord = std::function<void(const TCalculating& report, bool inserted, qint64 changeSetId)>;
    void setCountRecord(TCountRecord hook) { FCountRecord = std::move(hook); }
    // The report stored from an inbox printout; 0 when none is recorded (or the file predates the record).
    // Throws when the database cannot be asked.
    static qint32 reportOfPrintout(QSqlQuery& query, const QString& name);
    // Links an inbox printout to the report stored from it, when the printout could only be written after the
    // count's transaction. Throws on failure (a second link of the printout among them).
    static void linkPrintout(QSqlQuery& query, const QString& name, qint32 reportId);
    // The first stored report whose printout had that digest; 0 when none. Throws when it cannot be asked.
    static qint32 reportOfDigest(QSqlQuery& query, const QString& digest);

    // The shared statement object the store runs on.
    QSqlQuery& query() const { return FDQuery1; }

    // Id of the last report inserted in this run, 0 = none.
    qint32 lastAddedReportId() const { return FLastAddedReportId; }
    void setLastAddedReportId(qint32 id) { FLastAddedReportId = id; }

private:
    // The tables that record what a new count comes from.
    enum TRecordTable { PrintoutReports = 0, PrintoutDigests = 1 };
    bool hasTable(TRecordTable table);
    // The report recorded in table for value (name is the statement's one placeholder); 0 when none.
    qint32 storedReportOf(TRecordTable table, const QString& text, const QString& name, const QString& value);
    // Runs insert; true when the database refused it as a second row of its key, with the report recorded
    // for value (see storedReportOf) in *earlier. Any other failure is thrown.
    bool refusedAsStored(const QString& insert, const TSqlParams& params, TRecordTable table, const QString& lookup,
                         const QString& name, const QString& value, qint32* earlier);

    // The store's own statement on the desk's connection.
    mutable QSqlQuery FDQuery1;
    // What a store runs for every count, prepared once for the run.
    TPreparedStatements FStatements;
    bool FTableThere[2] = {false, false};
    std::function<int()> FCurrentUserId;
    qint32 FLastAddedReportId = 0;
    TInTransaction FInTransaction;
    TInTransaction FDrawerInTransaction;
    TInTransaction FOnCommitted;
    TCountRecord FCountRecord;
    qint64 FLastChangeSetId = 0;
};
