#include "model/amountformat.h"

#include "model/countingresult.h"

QString FormatAmount(qint64 amount, bool groupThousands)
{
    // Unsigned magnitude: negating the minimum value would overflow.
    const quint64 magnitude = amount < 0 ? 0 - static_cast<quint64>(amount) : static_cast<quint64>(amount);
    const quint64 cents = (magnitude + 50) / 100;
    QString whole = QString::number(cents / 100);
    if (groupThousands)
        for (qsizetype at = whole.size() - 3; at > 0; at -= 3)
            whole.insert(at, QLatin1Char(' '));
    const QString text = whole + QLatin1Char(',') + QString::number(cents % 100).rightJustified(2, QLatin1Char('0'));
    // The typographic minus (U+2212): a hyphen reads as a dash beside a grouped figure.
    return amount < 0 && cents != 0 ? QChar(0x2212) + text : text;
}

QString AmountUnit(const TCalculatingData& data)
{
    return data.IsVoucherCount() ? QStringLiteral("BON") : data.currency;
}

QString FormatMoney(qint64 scaled, const QString& unit)
{
    const QString amount = FormatAmount(scaled);
    return unit.isEmpty() ? amount : amount + QLatin1Char(' ') + unit;
}
