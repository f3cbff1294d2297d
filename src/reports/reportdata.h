#pragma once

#include "model/printrows.h"
#include "storage/dbconnection.h"

#include <QDate>
#include <QList>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>

// The data side of the printed cash-operation report: which stored reports it lists, the values of its rows
// and the texts of its pages. Nothing here draws; the renderer and the print dialog build on it, and so does
// kasjer-cli, which prints without a window.

// The choices of the print dialog.
struct TReportFilter
{
    // Report number in single-report mode; -1 selects the range below.
    qint32 FrepId = -1;
    QDate dateFrom;
    QDate dateTo;
    bool payIn = true;  // "Wpłata"
    bool payOut = true; // "Wypłata"
    // User number of the chosen operator; 0 stands for "Wszyscy".
    qint32 userId = 0;
    // Currency code; empty stands for "Wszystkie".
    QString currency;
};

struct TWhereClause
{
    QString text;
    TSqlParams params;
};

// The row filter as a condition on "reports r" with every value bound.
TWhereClause BuildWhereClause(const TReportFilter& filter);
// Operator name and surname, stored JSON, date and number of every report passing the condition, newest first.
QString reportRowsStatement(const QString& whereText);

// A stored date: "yyyy-MM-dd hh:mm:ss.zzz", the same without milliseconds or seconds, or the date alone for
// midnight, in local time; invalid for any other text.
QDateTime storedDateTime(const QString& text);

// Fills rows (emptied first) and returns their number. Throws EDatabaseError, or EConvertError for stored
// JSON with a non-integer number member. A JSON text that yields no counting result becomes a row without
// one, and the journal says so.
int loadReportRows(QSqlQuery& query, const TReportFilter& filter, TCalculatingRptList& rows);
// The same, for the dialog: a failure is logged and counts as no rows.
int loadDataFromDB(QSqlQuery& query, const TReportFilter& filter, TCalculatingRptList& rows);

// Distinct non-empty currency codes of the stored reports, ascending. Throws EDatabaseError.
QStringList storedCurrencies(QSqlQuery& query);

// "WYPŁATA", "BILANS" or "WPŁATA" after the two direction check boxes.
QString reportSubHeader(bool payIn, bool payOut);

// The field names of the report's banknote columns (kReportDenoms).
QString denomFieldName(int denom);

// The report's row data source over a row list: the engine walks it with First/Next until Eof and asks for
// field values of the current row.
class TReportDataSet
{
public:
    explicit TReportDataSet(TCalculatingRptList& rows) : FRows(rows) {}

    void First();
    void Next();
    bool Eof() const;

    // "cashier", "date" and "currency" (the code, "BON" for vouchers) give texts; "vouchers" the number of vouchers
    // of a voucher count as a qint64 (null for a cash count); "amount" the row's value as a qint64
    // scaled by TCalculatingData::AmountScale; "n<denom>" the accepted pieces of that denomination as a qint64, or the
    // text "NaN" when the rest of the name is not an integer. Pay-outs give negative amounts and pieces.
    // A row without a counting result gives amount 0 and null piece counts; an unknown field gives null.
    // Throws what TotalAmmount and CountPiecesOfDenom throw on unreadable numbers.
    QVariant GetValue(const QString& fieldName);

private:
    TCalculatingRptList& FRows;
    qsizetype FRecNo = 0;
};

// One piece column of the report: the accepted notes of one denomination, or the number of vouchers.
struct TPieceColumn
{
    int denom = 0; // 0: the vouchers of voucher counts
    bool vouchers() const { return denom == 0; }
    // "10", "500", ...; "BON" for the vouchers.
    QString caption() const;
    bool operator==(const TPieceColumn&) const = default;
};

// The cashier column of a count: the user's name, "(bez operatora)" for a count stored with no one signed in
// (no user row).
QString reportOperatorText(const QVariant& name, const QVariant& surname);

// The denominations a currency's rows are given columns for: PLN 10 to 500, EUR 5 to 500, any other currency the
// ones its counts hold.
QList<int> reportDenomsOf(const QString& currency);

// One printed line: the data band of a row, or the sums of one currency in a footer (date and cashier empty).
struct TReportRecord
{
    QString date;
    QString cashier;
    // Currency code of the count, "BON" for vouchers.
    QString currency;
    // The desk that stored the count, in a report gathered from several desks.
    QString station;
    QString amount;
    // One text per piece column of the report; empty where the column is not one of the row's currency.
    QList<QString> pieces;
    // The stored count the row is (0 for a footer or a row without a counting result).
    qint32 reportId = 0;
    // Alerts are kept with the count: the row is marked beside it.
    bool alerted = false;
};

// The sums of one currency: amounts of different currencies, and vouchers, are never added together.
struct TReportTotal
{
    QString label; // "ŁĄCZNIE:" when the report holds one currency, else "ŁĄCZNIE PLN:", "ŁĄCZNIE BON:", ...
    TReportRecord sums;
};

// Rows printed under one caption with their own totals.
struct TReportGroup
{
    QString caption; // empty for the pay-ins and pay-outs
    QList<TReportRecord> records;
    QList<TReportTotal> totals;
};

// Everything the pages show, already as text.
struct TReportContent
{
    QString lbHeader;
    QString lbSubHeader;
    QString lbDateTime;
    QString lbCounter;
    QString lbCurrency;
    QString lbCompany;
    QString companyLine;
    // Page footer "wygenerowano ..." text.
    QString generated;
    // Rows carry a currency column when the report holds more than one currency (vouchers count as one).
    bool showCurrency = false;
    // A report gathered from several desks: a station column under this title.
    QString stationTitle;
    // The piece columns under "Nominały": the denominations of every currency listed, ascending, then the vouchers.
    // A report of PLN alone has the columns 10, 20, 50, 100, 200 and 500.
    QList<TPieceColumn> pieceColumns;
    // The pay-ins and pay-outs first; counts stored without a direction follow as a group of their own.
    QList<TReportGroup> groups;
    // After the totals: the marked counts and their alerts, one line each (none: no such list).
    QStringList alertLines;
    // After them: other lines under a caption of their own (the branch report's last closes of the drawers).
    QString closeCaption;
    QStringList closeLines;
};

// Heading of the list of marked counts after the totals, and the mark beside a row.
QString alertListCaption();
QString alertMark();
// Marks the rows of counts with stored alerts and lists them after the totals ("nr 12, 2027-01-04 09:00:00 –
// <kind>: <text> (<state>)"). A file without the alerts' table marks nothing. Throws EDatabaseError.
void markCountAlerts(QSqlQuery& query, TReportContent& content);

// Caption of the group of counts stored without a direction (background mode).
QString undirectedGroupCaption();

// Walks the rows through the data set and sets the header texts; "now" comes from TClock. With
// undirectedApart, counts without a direction (neither pay-in nor pay-out) are kept out of the balance and
// printed as a group of their own. Throws on unreadable numbers in a stored result.
TReportContent prepareReportContent(TCalculatingRptList& rows, const QString& subHeader, const QString& currencyText,
                                    bool undirectedApart = false);

// A scaled amount with two decimals and a decimal comma: 6000000 -> "600,00", -1505000 -> "-150,50".
QString formatReportAmount(qint64 amount);
