#include "storage/reportstore.h"

#include "base/clock.h"
#include "base/journal.h"
#include "model/countingresult.h"
#include "model/serializer.h"
#include "storage/dbconnection.h"
#include "storage/serialindex.h"
#include "storage/statements.h"

#include <stdexcept>
#include <utility>

TReportStore::TReportStore(const QSqlDatabase& database, std::function<int()> currentUserId)
    : FDQuery1(database), FStatements(database), FCurrentUserId(std::move(currentUserId))
{
}

void TReportStore::saveReportToDb(TCalculating* report)
{
    if (!report)
        throw std::runtime_error("report object is unassigned");

    const double amount =
        static_cast<double>(report->data.TotalAmmount()) / static_cast<double>(TCalculatingData::AmountScale);

    if (report->id != 0) {
        // An edit keeps who stored the report and when; the currency goes in whole here.
        FStatements.exec(TDaoSqlite::updateReport(), {{QStringLiteral("direction"), report->direction},
                                                      {QStringLiteral("amount"), amount},
                                                      {QStringLiteral("note"), report->note},
                                                      {QStringLiteral("currency"), report->data.currency},
                                                      {QStringLiteral("id_report"), report->id}});
        FStatements.exec(TDaoSqlite::updateReportDetail(), {{QStringLiteral("data"), TSerializer::ObjectToJSON(report)},
                                                            {QStringLiteral("id_report"), report->id}});
        AddToLogFmt(TLogLevel::Debug, QStringLiteral("TfrrMain.saveReportToDb"),
                    QStringLiteral("updated report, id: %d"), {report->id});
        return;
    }

    const int userId = FCurrentUserId ? FCurrentUserId() : -1;
    const bool userIsNull = userId == -1;
    TSqlParams params;
    if (!userIsNull)
        params.append({QStringLiteral("id_user"), userId});
    params.append({{QStringLiteral("dt"), formatDbDateTime(TClock::now())},
                   {QStringLiteral("count_type"), report->data.mode},
                   {QStringLiteral("isSn"), report->serialNo.isEmpty() ? 0 : 1},
                   {QStringLiteral("amount"), amount},
                   {QStringLiteral("direction"), report->direction},
                   {QStringLiteral("note"), report->note},
                   {QStringLiteral("currency"), report->data.currency.left(3)}});
    // The statement's text is put together from its parts: once for the run.
    static const QString addWithUser = TDaoSqlite::addNewReport(false);
    static const QString addWithoutUser = TDaoSqlite::addNewReport(true);
    const QSqlQuery& added = FStatements.exec(userIsNull ? addWithoutUser : addWithUser, params);

    // The stored JSON carries the report's own id, so it is written only once the row exists.
    report->id = static_cast<qint32>(insertedRowId(added));
    FStatements.exec(TDaoSqlite::addNewReportDetail(),
                     {{QStringLiteral("id"), report->id}, {QStringLiteral("data"), TSerializer::ObjectToJSON(report)}});
    FLastAddedReportId = report->id;
    AddToLogFmt(TLogLevel::Debug, QStringLiteral("TfrrMain.saveReportToDb"), QStringLiteral("add new report, id: %d"),
                {report->id});
}

void TReportStore::saveReportChanges(int idReport, const QStringList* changes)
{
    if (!changes)
        throw std::runtime_error("changesList object is unassigned");
    if (changes->isEmpty())
        return;

    const QSqlQuery& added = FStatements.exec(TDaoSqlite::addReportChanges(),
                                              {{QStringLiteral("id_report"), idReport},
                                               {QStringLiteral("id_user"), FCurrentUserId ? FCurrentUserId() : -1},
                                               {QStringLiteral("date"), formatDbDateTime(TClock::now())}});
    const qint64 changeSetId = insertedRowId(added);
    FLastChangeSetId = changeSetId;
    for (const QString& text : *changes) {
        FStatements.exec(TDaoSqlite::addReportChangeItem(),
                         {{QStringLiteral("id_rep_chng"), changeSetId}, {QStringLiteral("text"), text}});
    }
    AddToLogFmt(TLogLevel::Debug, QStringLiteral("TfrrMain.saveReportChanges"),
                QStringLiteral("add to db report history, items: %d"), {static_cast<int>(changes->size())});
}

void TReportStore::beginTransaction()
{
    FStatements.exec(TDaoSqlite::beginTransaction());
}

void TReportStore::commitTransaction()
{
    FStatements.exec(TDaoSqlite::commitTransaction());
}

void TReportStore::rollbackTransaction()
{
    FStatements.exec(TDaoSqlite::rollbackTransaction());
}

TStoreResult TReportStore::storeReport(TCalculating* report, const QStringList* changes, const TStoreRequest& request)
{
    // A store that does not commit leaves no trace: the sorter's last result and the count's id stay as
    // they were.
    const qint32 lastAddedBefore = FLastAddedReportId;
    const qint32 idBefore = report ? report->id : 0;
    const bool inserted = report && report->id == 0;
    TStoreResult result;
    const auto undo = [&] {
        FLastAddedReportId = lastAddedBefore;
        if (report)
            report->id = idBefore;
        FDQuery1.finish();
        try {
            rollbackTransaction();
        } catch (const std::exception& e) {
            // The original failure is what the caller must see; a failed rollback is only recorded. SQLite ends
            // the transaction itself on some failures (a full disk, an I/O error), and then there is nothing to
            // roll back: that is no second fault.
            const QString text = QString::fromUtf8(e.what());
            AddToLog(text.contains(QLatin1String("no transaction is active")) ? TLogLevel::Debug : TLogLevel::Error,
                     QStringLiteral("TfrrMain.rollbackTransaction"), text);
        }
    };
    beginTransaction();
    try {
        saveReportToDb(report);
        // What a new count comes from is written right after its first write, which holds the file's write lock.
        // The database's unique keys refuse a printout, or a printout's text, that is a count already (also one
        // another program has just stored): only then is the earlier count looked up, to be named.
        const bool linkFirst = inserted && !request.printout.isEmpty() && hasTable(PrintoutReports);
        qint32 earlier = 0;
        if (linkFirst &&
            refusedAsStored(TDaoSqlite::addPrintoutReport(),
                            {{QStringLiteral("printout"), request.printout}, {QStringLiteral("id_report"), report->id}},
                            PrintoutReports, TDaoSqlite::getPrintoutReport(), QStringLiteral("printout"),
                            request.printout, &earlier))
            result = {TStoreResult::TWhat::AlreadyStored, earlier};
        if (inserted && result.what == TStoreResult::TWhat::Stored && !request.digest.isEmpty() &&
            hasTable(PrintoutDigests)) {
            const TSqlParams digestParams{{QStringLiteral("digest"), request.digest},
                                          {QStringLiteral("id_report"), report->id}};
            if (request.again)
                FStatements.exec(TDaoSqlite::addPrintoutDigestCopy(), digestParams);
            else if (refusedAsStored(TDaoSqlite::addPrintoutDigest(), digestParams, PrintoutDigests,
                                     TDaoSqlite::getPrintoutDigest(), QStringLiteral("digest"), request.digest,
                                     &earlier))
                result = {TStoreResult::TWhat::Reprint, earlier};
        }
        if (result.what != TStoreResult::TWhat::Stored) {
            undo();
            return result;
        }
        TSerialIndex::reportStored(FDQuery1, *report, inserted);
        FLastChangeSetId = 0;
        if (changes)
            saveReportChanges(report->id, changes);
        // A file without the table of links refuses the link here, and the whole store with it.
        if (inserted && !request.printout.isEmpty() && !linkFirst)
            FStatements.exec(TDaoSqlite::addPrintoutReport(), {{QStringLiteral("printout"), request.printout},
                                                               {QStringLiteral("id_report"), report->id}});
        if (FInTransaction)
            FInTransaction(*report, inserted);
        if (FDrawerInTransaction)
            FDrawerInTransaction(*report, inserted);
        if (FCountRecord)
            FCountRecord(*report, inserted, FLastChangeSetId);
        commitTransaction();
    } catch (...) {
        undo();
        throw;
    }
    if (FOnCommitted) {
        try {
            FOnCommitted(*report, inserted);
        } catch (const std::exception& e) {
            AddToLog(TLogLevel::Error, QStringLiteral("TReportStore.storeReport"), QString::fromUtf8(e.what()));
        }
    }
    return result;
}

bool TReportStore::hasTable(TRecordTable table)
{
    // A table is never dropped: once it is there it is not asked for again. Until then each store asks, as a
    // file no desk has opened since the table was added may get it from a program that upgrades it.
    static const QString names[] = {QStringLiteral("printout_reports"), QStringLiteral("printout_digests")};
    bool& known = FTableThere[table];
    if (!known)
        known = tableExists(FDQuery1, names[table]);
    return known;
}

qint32 TReportStore::storedReportOf(TRecordTable table, const QString& text, const QString& name, const QString& value)
{
    // A file without the table has nothing recorded in it. Any other failure is thrown: "not known" must not
    // read as "not stored".
    if (!hasTable(table))
        return 0;
    QSqlQuery& query = FStatements.exec(text, {{name, value}});
    const qint32 id = query.next() ? query.value(0).toInt() : 0;
    query.finish();
    return id;
}

bool TReportStore::refusedAsStored(const QString& insert, const TSqlParams& params, TRecordTable table,
                                   const QString& lookup, const QString& name, const QString& value, qint32* earlier)
{
    try {
        FStatements.exec(insert, params);
        return false;
    } catch (const EDatabaseError& e) {
        // SQLITE_CONSTRAINT, whichever key it was: the rows of these tables have no other constraint a new
        // count could break. Without an earlier count to name, the refusal is a fault and goes on as one.
        constexpr int sqliteConstraint = 19;
        if ((e.sqliteCode() & 0xFF) != sqliteConstraint)
            throw;
        const qint32 id = storedReportOf(table, lookup, name, value);
        if (id <= 0)
            throw;
        *earlier = id;
        return true;
    }
}

qint32 TReportStore::reportOfPrintout(QSqlQuery& query, const QString& name)
{
    // A file no desk has opened since the record was added has no such table: nothing is recorded there. Any
    // other failure is thrown: "not known" must not read as "not stored".
    if (!tableExists(query, QStringLiteral("printout_reports")))
        return 0;
    execSql(query, TDaoSqlite::getPrintoutReport(), {{QStringLiteral("printout"), name}});
    const qint32 id = query.next() ? query.value(0).toInt() : 0;
    query.finish();
    return id;
}

void TReportStore::linkPrintout(QSqlQuery& query, const QString& name, qint32 reportId)
{
    execSql(query, TDaoSqlite::addPrintoutReport(),
            {{QStringLiteral("printout"), name}, {QStringLiteral("id_report"), reportId}});
    query.finish();
}

qint32 TReportStore::reportOfDigest(QSqlQuery& query, const QString& digest)
{
    if (digest.isEmpty() || !tableExists(query, QStringLiteral("printout_digests")))
        return 0;
    execSql(query, TDaoSqlite::getPrintoutDigest(), {{QStringLiteral("digest"), digest}});
    const qint32 id = query.next() ? query.value(0).toInt() : 0;
    query.finish();
    return id;
}

QString TReportStore::getReportDetails(int idReport)
{
    execSql(FDQuery1, TDaoSqlite::getReportDetails(), {{QStringLiteral("idReport"), idReport}});
    QString data;
    if (FDQuery1.next())
        data = FDQuery1.value(QStringLiteral("data")).toString();
    FDQuery1.finish();
    return data;
}
