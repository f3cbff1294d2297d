/*
 * Turns the texts of a count into integers and works out its value in units of 1/AmountScale. Two
 * strict parsers accept a whole text or throw EConvertError, so a half-read number is not
 * returned. The total passes either the piece counts and denominations or one voucher amount
 * through them, and rethrows a failure with the method's name added. AmountToText goes the other
 * way, from a scaled value to text. Nothing is kept between calls.
 */
#include "model/countingresult.h"

#include <limits>

namespace {

[[noreturn]] void throwNotInteger(const QString& text)
{
    throw EConvertError(
        QString(QLatin1Char('\'') + text + QStringLiteral("' is not a valid integer value")).toStdString());
}

[[noreturn]] void throwNotFloat(const QString& text)
{
    throw EConvertError(
        QString(QLatin1Char('\'') + text + QStringLiteral("' is not a valid floating point value")).toStdString());
}

// ASCII digits only: QChar::isDigit also accepts other scripts, whose code minus '0' would not be
// the digit's value.
bool isDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

} // namespace

qint32 textToInt32(const QString& text)
{
    qsizetype pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) {
        negative = text[pos] == u'-';
        ++pos;
    }
    // Catches the empty text and a lone sign; the loop below would run zero times and return 0 for
    // both.
    if (pos == text.size())
        throwNotInteger(text);
    // The magnitude is gathered in 64 bits against a sign-dependent limit, so the 32-bit minimum is accepted.
    const qint64 limit =
        negative ? -static_cast<qint64>(std::numeric_limits<qint32>::min()) : std::numeric_limits<qint32>::max();
    qint64 value = 0;
    for (; pos < text.size(); ++pos) {
        if (!isDigit(text[pos]))
            throwNotInteger(text);
        value = value * 10 + (text[pos].unicode() - u'0');
        // Checked after each digit, so value stays far below the 64-bit range however long the
        // text is. "2147483648" exceeds the limit 2147483647 and throws, while "-2147483648" just
        // meets its own.
        if (value > limit)
            throwNotInteger(text);
    }
    return static_cast<qint32>(negative ? -value : value);
}

qint64 textToAmount(const QString& text)
{
    constexpr qint64 maxValue = std::numeric_limits<qint64>::max();
    qsizetype pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) {
        negative = text[pos] == u'-';
        ++pos;
    }
    qint64 whole = 0;
    // Counts digits on both sides of the point, so ".5" and "5." pass but "." does not.
    int digits = 0;
    // One unit below the scaled maximum leaves room for a fraction rounded up to a whole unit.
    constexpr qint64 wholeLimit = maxValue / TCalculatingData::AmountScale - 1;
    for (; pos < text.size() && isDigit(text[pos]); ++pos, ++digits) {
        const int digit = text[pos].unicode() - u'0';
        // Tested before the multiplication, which could otherwise overflow before the result could
        // be compared.
        if (whole > (wholeLimit - digit) / 10)
            throwNotFloat(text);
        whole = whole * 10 + digit;
    }
    qint64 fraction = 0;
    if (pos < text.size() && text[pos] == u'.') {
        ++pos;
        int decimals = 0;
        for (; pos < text.size() && isDigit(text[pos]); ++pos, ++digits, ++decimals) {
            const int digit = text[pos].unicode() - u'0';
            // "1.23456" gathers 2345, then the 6 makes it 2346. "0.99999" gives 10000, which
            // carries into the whole part when the two are added below.
            if (decimals < 4)
                fraction = fraction * 10 + digit;
            else if (decimals == 4 && digit >= 5)
                ++fraction;
        }
        // Pads short fractions to four places: "1.5" turns 5 into 5000.
        for (; decimals < 4; ++decimals)
            fraction *= 10;
    }
    // A decimal comma or a blank stops the digit loops early and is rejected here.
    if (digits == 0 || pos != text.size())
        throwNotFloat(text);
    const qint64 value = whole * TCalculatingData::AmountScale + fraction;
    return negative ? -value : value;
}

qint64 TCalculatingData::TotalAmmount() const
{
    try {
        if (IsVoucherCount()) {
            const TCalculatingDenomItem* voucherLine = nullptr;
            // No break, so a later "BON" line replaces an earlier one.
            for (const TCalculatingDenomItem& item : items)
                if (item.denom == u"BON")
                    voucherLine = &item;
            return voucherLine ? textToAmount(voucherLine->amount) : 0;
        }
        qint64 sum = 0;
        for (const TCalculatingDenomItem& item : items) {
            const qint64 denom = textToInt32(item.denom);
            const qint64 fit = textToInt32(item.fit);
            // Two 32-bit factors always fit into 64 bits; only the running sum can overflow.
            if (__builtin_add_overflow(sum, denom * fit, &sum))
                throw std::overflow_error("Integer overflow");
        }
        qint64 scaled = 0;
        // Scaled once, after adding: 12 pieces of 50 give 600, then 6000000.
        if (__builtin_mul_overflow(sum, AmountScale, &scaled))
            throw std::overflow_error("Integer overflow");
        return scaled;
    } catch (const std::exception& e) {
        // Parse errors and overflows leave as the same exception type; the message alone tells
        // them apart.
        const QString message = QStringLiteral("%1 in method %2")
                                    .arg(QString::fromUtf8(e.what()), QStringLiteral("TCalculatingData.TotalAmmount"));
        throw std::runtime_error(message.toStdString());
    }
}

bool TCalculatingData::IsVoucherCount() const
{
    return mode == u"Sodexo";
}

QString TCalculatingData::AmountToText(qint64 amount)
{
    // Unsigned magnitude: negating the minimum value would overflow.
    const quint64 magnitude = amount < 0 ? 0 - static_cast<quint64>(amount) : static_cast<quint64>(amount);
    const quint64 scale = static_cast<quint64>(AmountScale);
    QString text = QString::number(magnitude / scale);
    quint64 fraction = magnitude % scale;
    if (fraction != 0) {
        int decimals = 4;
        // Each zero dropped also narrows the padding: 10500 leaves fraction 500, which becomes 5
        // with two decimals, so "1.05" and not "1.5".
        while (fraction % 10 == 0) {
            fraction /= 10;
            --decimals;
        }
        text += QLatin1Char('.') + QString::number(fraction).rightJustified(decimals, QLatin1Char('0'));
    }
    if (amount < 0)
        text.prepend(QLatin1Char('-'));
    return text;
}
