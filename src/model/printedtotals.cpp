/*
 * Cross-checks a printout against itself and returns the disagreements in two wordings, one for
 * the operator and one for the log. The totals line comes first and gives at most one entry, which
 * gathers the differing pieces and amount. Cash lines follow, with an entry for each line whose
 * amount differs from pieces times denomination. Numbers are read through helpers that turn a
 * parse failure into an empty optional, and a comparison with an empty side is skipped rather than
 * reported.
 */
#include "model/printedtotals.h"

#include "model/amountformat.h"
#include "model/countingresult.h"

#include <QStringList>

#include <optional>

namespace {

// An empty or unreadable text gives no value, which is kept apart from a genuine 0. The result is
// widened to 64 bits, so callers can multiply two counts without overflow.
std::optional<qint64> readCount(const QString& text)
{
    try {
        return textToInt32(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<qint64> readAmount(const QString& text)
{
    try {
        return textToAmount(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// One unreadable denomination or count makes the whole value unknown; the amount check is then
// skipped, while the piece checks can still run.
std::optional<qint64> countValue(const TCalculatingData& data)
{
    try {
        return data.TotalAmmount();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Sum of one count column over every line; none when a line's count cannot be read (an empty one counts as 0).
std::optional<qint64> columnSum(const TCalculatingData& data, QString TCalculatingDenomItem::*column)
{
    qint64 sum = 0;
    for (const TCalculatingDenomItem& item : data.items) {
        // The member pointer lets one loop serve both the fit and the unfit column.
        const QString& text = item.*column;
        if (text.isEmpty())
            continue;
        const std::optional<qint64> value = readCount(text);
        if (!value)
            return std::nullopt;
        sum += *value;
    }
    return sum;
}

// The parts of one totals mismatch, in four lists that are extended together, so that printed and
// computed figures appear in the same order in both languages.
struct TSide
{
    QStringList printed;
    QStringList lines;
    QStringList printedLog;
    QStringList linesLog;
};

} // namespace

QList<TTotalsMismatch> CheckPrintedTotals(const TCalculating& report)
{
    QList<TTotalsMismatch> found;
    const TCalculatingSummary& summary = report.summary;
    const TCalculatingData& data = report.data;
    const bool voucher = data.IsVoucherCount();
    const QString unit = AmountUnit(data);

    if (!summary.fit.isEmpty() || !summary.unfit.isEmpty() || !summary.amount.isEmpty()) {
        TSide side;
        const std::optional<qint64> printedFit = readCount(summary.fit);
        const std::optional<qint64> linesFit = columnSum(data, &TCalculatingDenomItem::fit);
        // Printed 120 against lines of 100 and 10 gives "przyjęte 120 szt." opposite "przyjęte 110
        // szt.".
        if (printedFit && linesFit && *printedFit != *linesFit) {
            side.printed << QStringLiteral("przyjęte %1 szt.").arg(*printedFit);
            side.lines << QStringLiteral("przyjęte %1 szt.").arg(*linesFit);
            side.printedLog << QStringLiteral("accepted %1").arg(*printedFit);
            side.linesLog << QStringLiteral("accepted %1").arg(*linesFit);
        }
        const std::optional<qint64> printedUnfit = readCount(summary.unfit);
        const std::optional<qint64> linesUnfit = columnSum(data, &TCalculatingDenomItem::unfit);
        // Voucher counts are left out, and a line sum of 0 may just mean that the table has no
        // reject column.
        if (!voucher && printedUnfit && linesUnfit && *linesUnfit != 0 && *printedUnfit != *linesUnfit) {
            side.printed << QStringLiteral("odrzucone %1 szt.").arg(*printedUnfit);
            side.lines << QStringLiteral("odrzucone %1 szt.").arg(*linesUnfit);
            side.printedLog << QStringLiteral("rejected %1").arg(*printedUnfit);
            side.linesLog << QStringLiteral("rejected %1").arg(*linesUnfit);
        }
        const std::optional<qint64> printedAmount = readAmount(summary.amount);
        std::optional<qint64> value = countValue(data);
        if (printedAmount && value) {
            // A value of 1505000 is cut to 1500000, so a printed "150" agrees with it. With
            // "150.0" the fraction counts and the two differ.
            if (!summary.amount.contains(QLatin1Char('.')))
                *value -= *value % TCalculatingData::AmountScale;
            if (*printedAmount != *value) {
                side.printed << QStringLiteral("kwota %1").arg(FormatMoney(*printedAmount, unit));
                side.lines << QStringLiteral("kwota %1").arg(FormatMoney(*value, unit));
                side.printedLog << QStringLiteral("amount %1").arg(TCalculatingData::AmountToText(*printedAmount));
                side.linesLog << QStringLiteral("amount %1").arg(TCalculatingData::AmountToText(*value));
            }
        }
        if (!side.printed.isEmpty()) {
            const QString sep = QStringLiteral(", ");
            found.append({QStringLiteral("Suma z wydruku (%1) nie zgadza się z pozycjami (%2) – sprawdź wydruk "
                                         "i popraw ilości")
                              .arg(side.printed.join(sep), side.lines.join(sep)),
                          QStringLiteral("printed totals (%1) do not match the denomination lines (%2)")
                              .arg(side.printedLog.join(sep), side.linesLog.join(sep))});
        }
    }

    // The value of a voucher count is a printed amount, not pieces times denomination, so the line
    // check below does not apply to it.
    if (voucher)
        return found;
    for (const TCalculatingDenomItem& item : data.items) {
        const std::optional<qint64> denom = readCount(item.denom);
        const std::optional<qint64> fit = readCount(item.fit);
        // Read as a whole number, so a line amount printed with decimals comes out empty and the
        // line is skipped.
        const std::optional<qint64> amount = readCount(item.amount);
        // With denomination 50 and 12 pieces, a printed "60" is reported because the product is
        // 600.
        if (!denom || !fit || !amount || *denom * *fit == *amount)
            continue;
        const qint64 scale = TCalculatingData::AmountScale;
        // The placeholder %1 stands twice in each text, and one argument fills both places.
        found.append({QStringLiteral("Pozycja %1 z wydruku (kwota %2) nie zgadza się z ilością (%3 szt. × %1 = %4)")
                          .arg(item.denom, FormatMoney(*amount * scale, unit), QString::number(*fit),
                               FormatMoney(*denom * *fit * scale, unit)),
                      QStringLiteral("printed line %1: amount %2 does not match %3 x %1 = %4")
                          .arg(item.denom, item.amount, QString::number(*fit), QString::number(*denom * *fit))});
    }
    return found;
}
