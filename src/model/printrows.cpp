/*
 * Holds the rows of a report preview and sums them up. Rows are owned by the list and reached one
 * at a time through a cursor, which wraps round at the end, so whoever walks them has to stop
 * after Count() steps. The sums go over all rows regardless of the cursor and pass over rows
 * without a result.
 */
#include "model/printrows.h"

#include <array>
#include <stdexcept>

void TCalculatingRptList::Add(std::unique_ptr<TCalculating> ACalculating, const QString& AOperatorName,
                              const QDateTime& ADate)
{
    FItems.push_back(TCalculatingRpt{std::move(ACalculating), AOperatorName, ADate});
}

TCalculatingRpt& TCalculatingRptList::CurrentItem()
{
    // The cursor is a public field, so either end can be overstepped from outside.
    if (FCurrentIndex < 0 || FCurrentIndex >= Count())
        throw std::out_of_range(QStringLiteral("List index out of bounds (%1)").arg(FCurrentIndex).toStdString());
    return FItems[static_cast<std::size_t>(FCurrentIndex)];
}

void TCalculatingRptList::Next()
{
    // On an empty list Count() - 1 is -1, so the cursor stays at 0.
    if (FCurrentIndex < Count() - 1)
        ++FCurrentIndex;
    else
        FCurrentIndex = 0;
}

qint64 TCalculatingRptList::TotalAmount() const
{
    qint64 total = 0;
    for (const TCalculatingRpt& row : FItems) {
        if (!row.Calculating)
            continue;
        // The row's value is computed first and may itself throw; no partial total is returned.
        if (__builtin_add_overflow(total, row.Calculating->data.TotalAmmount(), &total))
            throw std::overflow_error("Integer overflow");
    }
    return total;
}

QString TCalculatingRptList::DenomsList() const
{
    // The banknote columns of the printed report; other denominations are not summed up.
    constexpr std::array<int, 6> denoms{10, 20, 50, 100, 200, 500};
    std::array<qint64, 6> pieces{};
    for (const TCalculatingRpt& row : FItems) {
        if (!row.Calculating)
            continue;
        // pieces[i] belongs to denoms[i]. These texts are valid integers, so the -1 answer cannot
        // slip into a sum.
        for (std::size_t i = 0; i < denoms.size(); ++i)
            pieces[i] += CountPiecesOfDenom(row.Calculating->data, QString::number(denoms[i]));
    }
    QString text;
    for (std::size_t i = 0; i < denoms.size(); ++i)
        text += QString::number(denoms[i]) + QStringLiteral("  ") + QString::number(pieces[i]) +
                QStringLiteral(" szt.\r\n");
    return text;
}

qint64 TCalculatingRptList::CountPiecesOfDenom(const TCalculatingData& AData, const QString& ADenom)
{
    try {
        // Called for its exception alone; the value is dropped and the lines are matched by text.
        textToInt32(ADenom);
    } catch (const EConvertError&) {
        return -1;
    }
    qint64 pieces = 0;
    for (const TCalculatingDenomItem& item : AData.items)
        if (QString::compare(item.denom, ADenom, Qt::CaseInsensitive) == 0)
            pieces += textToInt32(item.fit);
    return pieces;
}
