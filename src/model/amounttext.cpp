/*
 * Builds on-screen amount text in integer arithmetic, copying digits from left to right with group
 * spaces.
 */
#include "model/amounttext.h"

#include "model/countingresult.h"

QString FormatAmountPl(qint64 scaled)
{
    const bool negative = scaled < 0;
    // Subtracting as unsigned also handles the minimum qint64, whose negation would overflow.
    const quint64 magnitude = negative ? 0 - static_cast<quint64>(scaled) : static_cast<quint64>(scaled);
    const quint64 cents = (magnitude + 50) / 100;
    const QString whole = QString::number(cents / 100);
    QString grouped;
    for (qsizetype i = 0; i < whole.size(); ++i) {
        // A space goes in where the digits left are a multiple of three: in "25000" at index 2,
        // giving "25 000".
        if (i > 0 && (whole.size() - i) % 3 == 0)
            grouped += QLatin1Char(' ');
        grouped += whole.at(i);
    }
    QString text = grouped + QLatin1Char(',') + QString::number(cents % 100).rightJustified(2, QLatin1Char('0'));
    // Amounts that round to zero carry no minus.
    if (negative && cents != 0)
        text.prepend(QLatin1Char('-'));
    return text;
}

QString AmountUnit(const TCalculatingData& data)
{
    return data.IsVoucherCount() ? QStringLiteral("BON") : data.currency;
}

QString FormatMoney(qint64 scaled, const QString& unit)
{
    const QString amount = FormatAmountPl(scaled);
    return unit.isEmpty() ? amount : amount + QLatin1Char(' ') + unit;
}
