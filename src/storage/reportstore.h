#pragma once

#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

class TCalculating;

// A store refused because the printout it comes from is stored already (by this program or another one
// working on the same file): the count must not be there twice.
class EAlreadyStored : public std::runtime_error
{
public:
    explicit EAlreadyStored(qint32 reportId);
    qint32 reportId() const { return FReportId; }

private:
    qint32 FReportId;
};

// Writes counting results as reports with their change history, and reads a report's stored JSON back.
// The main window owns one for the run; every statement goes through the shared statement object.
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
    // The whole store in one transaction: the report, then its changes (none when changes is null).
    // Any failure rolls everything back and is thrown on to the caller.
    void storeReport(TCalculating* report, const QStringList* changes);

    // The stored JSON of a report; the empty text when there is no such report.
    QString getReportDetails(int idReport);

    // Told of every store inside its transaction, after the report and its changes are written; inserted is
    // true for a new report. What it throws rolls the whole store back.
    using TInTransaction = std::function<void(const TCalculating& report, bool inserted)>;
    void setInTransaction(TInTransaction hook) { FInTransaction = std::move(hook); }
    // The inbox printout ("YYYY-MM-DD/<file>") the next new count comes from; recorded with it in its transaction
    // and forgotten after that store, stored or not.
    // A second store from the same printout throws EAlreadyStored and leaves nothing behind.
    void setSourcePrintout(const QString& name) { FSourcePrintout = name; }
    // The digest of the next new count's printout text (see printoutDigest), recorded with it the same way.
    void setSourceDigest(const QString& digest) { FSourceDigest = digest; }
    // The report stored from an inbox printout; 0 when none is recorded (or the file predates the record).
    // Throws when the database cannot be asked.
    static qint32 reportOfPrintout(QSqlQuery& query, const QString& name);
    // The first stored report whose printout had that digest; 0 when none. Throws when it cannot be asked.
    static qint32 reportOfDigest(QSqlQuery& query, const QString& digest);

    // The shared statement object the store runs on.
    QSqlQuery& query() const { return FDQuery1; }

    // Id of the last report inserted in this run, 0 = none.
    qint32 lastAddedReportId() const { return FLastAddedReportId; }
    void setLastAddedReportId(qint32 id) { FLastAddedReportId = id; }

private:
    // The store's own statement on the desk's connection.
    mutable QSqlQuery FDQuery1;
    std::function<int()> FCurrentUserId;
    qint32 FLastAddedReportId = 0;
    TInTransaction FInTransaction;
    QString FSourcePrintout;
    QString FSourceDigest;
};
