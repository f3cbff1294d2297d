#include "storage/reportreader.h"

#include "base/journal.h"
#include "model/serializer.h"
#include "storage/dbconnection.h"
#include "storage/statements.h"

TDBAdapter::TDBAdapter(QSqlQuery& query) : FQuery(query)
{
}

std::unique_ptr<TCalculating> TDBAdapter::ReportAsObject(int idReport)
{
    try {
        execSql(FQuery, TDaoSqlite::getReportDetails(), {{QStringLiteral("idReport"), idReport}});
        QString data;
        if (FQuery.next())
            data = FQuery.value(QStringLiteral("data")).toString();
        FQuery.finish();
        // The reader would turn an empty text into a blank result; a missing report must stay missing.
        if (data.isEmpty())
            return nullptr;
        return TSerializer::JSONToObject(data);
    } catch (const std::exception& e) {
        FQuery.finish();
        AddToLog(TLogLevel::Error, QStringLiteral("TDBAdapter.ReportAsObject"), QString::fromUtf8(e.what()));
        return nullptr;
    }
}
