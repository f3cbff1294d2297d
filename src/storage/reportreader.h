#pragma once

#include "model/countingresult.h"

#include <QSqlQuery>

#include <memory>

// Reads stored reports back as counting results.
class TDBAdapter
{
public:
    explicit TDBAdapter(QSqlQuery& query);

    // The stored report as a new object owned by the caller; none when it is missing or unreadable
    // (the failure is logged, never thrown).
    std::unique_ptr<TCalculating> ReportAsObject(int idReport);

private:
    QSqlQuery& FQuery;
};
