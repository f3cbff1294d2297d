#pragma once

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QSqlQuery>
#include <QString>

// What the branch page shows, read from the central record with the signed-in reader's own connection, so that
// whatever the role may not read stays unread. Every value is bound; no statement text comes from a request.
// Amounts are formatted the Polish way here, once, for every browser. Throws ECentralError.
class TBranchData
{
public:
    explicit TBranchData(QSqlQuery& query) : FQuery(query) {}

    // The day's picture: each desk (last count, state, the day's pay-ins, pay-outs and balance per currency,
    // counts without a direction), the day's latest counts, and the day's closes and alerts where the central
    // record holds them (the alerts kept with the day's counts). now decides which desks count as working.
    QJsonObject State(const QDate& day, const QDateTime& now);
    // Serial numbers (an exact number, or a prefix followed by "*") with their counts, at most limit of them.
    QJsonObject Search(const QString& pattern, int limit = 200);
    // Sealed deposits by seal or bag number (exact, or a prefix followed by "*"), with declared and counted.
    QJsonObject SearchSeals(const QString& pattern, int limit = 200);

    // A desk whose last count came within this many minutes is shown as working.
    static constexpr int kWorkingMinutes = 15;

private:
    bool hasTable(const QString& name);
    QSqlQuery& FQuery;
};
