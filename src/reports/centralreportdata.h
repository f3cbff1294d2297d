#pragma once

#include "reports/reportdata.h"

#include <QList>
#include <QMap>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

// The branch report: the cash-operation report over the counts of several desks held in the central record,
// with the station of each count as a column and totals per currency and per station. It reads the central
// tables through a query on the central connection.

struct TCentralReportFilter
{
    // Stations to list; empty lists every station.
    QStringList stations;
    QDate dateFrom;
    QDate dateTo;
    bool payIn = true;
    bool payOut = true;
    // Currency code; empty lists every currency.
    QString currency;
};

// Sums of one currency at one station, or of one currency over all listed stations (station empty).
// Pay-outs count negative, as in the rows.
struct TCentralTotals
{
    QString station;
    QString currency;
    // Counts stored in background mode, neither pay-ins nor pay-outs: summed apart, as on the desk's report.
    bool undirected = false;
    qint64 counts = 0;
    qint64 amount = 0; // scaled by TCalculatingData::AmountScale
    // Accepted pieces per denomination, for every denomination the counts hold (0: vouchers); none left out
    // whose sum is 0.
    QMap<int, qint64> pieces;

    bool operator==(const TCentralTotals&) const = default;
};

// The condition on "central_reports r" with every value bound.
TWhereClause buildCentralWhereClause(const TCentralReportFilter& filter);

// Fills rows (emptied first) and the station of each row; returns their number. Newest first. Throws
// EDatabaseError, or EConvertError for stored JSON with a non-integer number member.
int loadCentralReportRows(QSqlQuery& query, const TCentralReportFilter& filter, TCalculatingRptList& rows,
                          QStringList& rowStations);

// Totals computed by the central server, without reading any JSON: first one entry per currency over all
// listed stations, then one per station and currency; each group ordered by currency ("" for vouchers last),
// stations by name. Throws EDatabaseError.
QList<TCentralTotals> loadCentralTotals(QSqlQuery& query, const TCentralReportFilter& filter);

// The pages' texts: the rows of the report with their stations, and one total line per entry of totals.
TReportContent prepareCentralReportContent(TCalculatingRptList& rows, const QStringList& rowStations,
                                           const QList<TCentralTotals>& totals, const TCentralReportFilter& filter);

// The last signed close of one station's drawer in one currency ("BON": vouchers), as the central record holds it.
struct TCentralCloseLine
{
    QString station;
    qint32 id = 0;
    QString closedAt;
    QString unit;
    qint64 expected = 0; // scaled by TCalculatingData::AmountScale
    qint64 counted = 0;
    int kind = 0; // TDrawerCloseRecord::TKind
    qint32 corrects = 0;
    QString counterName;
    QString approverName;

    qint64 difference() const { return counted - expected; }
    bool operator==(const TCentralCloseLine&) const = default;
};

// Each listed station's last signed close per currency up to the filter's last day (openings aside), ordered by
// station and currency. Throws EDatabaseError.
QList<TCentralCloseLine> loadCentralLastCloses(QSqlQuery& query, const TCentralReportFilter& filter);
// Every signed close of one day (openings and corrections included) of the listed stations, per currency, in the
// order they were signed. Throws EDatabaseError.
QList<TCentralCloseLine> loadCentralDayCloses(QSqlQuery& query, const QDate& day, const QStringList& stations = {});
// The closes after the report's totals: "KASA-1 PLN: nr 3, 2027-01-04 18:00:00, oczekiwano 1 000,00 PLN,
// policzono 950,00 PLN – niedobór 50,00 PLN".
QStringList centralCloseTexts(const QList<TCentralCloseLine>& closes);
// Caption of that list.
QString centralClosesCaption();

// Label of a total line: "ŁĄCZNIE PLN:", "ŁĄCZNIE bony:", "KASA-1 PLN:".
QString centralTotalLabel(const TCentralTotals& totals);
