#pragma once

#include "model/countingresult.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <memory>
#include <vector>

// One row of the printed cash-operation report: a stored report with who saved it and when.
// The banknote denominations that have a column of their own in the cash-operation report and in the
// central record's counts.
inline constexpr std::array<int, 6> kReportDenoms{10, 20, 50, 100, 200, 500};

class TCalculatingRpt
{
public:
    std::unique_ptr<TCalculating> Calculating;
    QString OperatorName;
    QDateTime ComputerDate;
};

// The rows of one report preview with the cursor the report engine walks them with.
class TCalculatingRptList
{
public:
    qint32 FCurrentIndex = 0;

    // The row takes over the result.
    void Add(std::unique_ptr<TCalculating> ACalculating, const QString& AOperatorName, const QDateTime& ADate);
    qsizetype Count() const { return static_cast<qsizetype>(FItems.size()); }

    // Throws std::out_of_range when the cursor stands outside the rows (always on an empty list).
    TCalculatingRpt& CurrentItem();
    // One row on; from the last row back to the first.
    void Next();

    // Sum of the rows' values scaled by TCalculatingData::AmountScale, pay-outs included as positive
    // values. Throws what TotalAmmount throws, or std::overflow_error.
    qint64 TotalAmount() const;
    // "<denom>  <pieces> szt." and CR LF for 10, 20, 50, 100, 200 and 500, ascending, over all rows.
    QString DenomsList() const;

    // Accepted pieces of a denomination in one result: -1 when ADenom is not an integer; otherwise the
    // sum of fit over the lines whose denom equals ADenom ignoring letter case ("050" is not "50").
    // Throws EConvertError for a non-numeric fit in a matching line.
    static qint64 CountPiecesOfDenom(const TCalculatingData& AData, const QString& ADenom);

private:
    std::vector<TCalculatingRpt> FItems;
};
