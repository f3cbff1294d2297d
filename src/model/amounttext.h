#pragma once

#include <QString>

class TCalculatingData;

// Amounts as a Polish reader expects them on screen: thousands grouped by a space, a decimal comma, two
// decimals, and the unit after the number ("25 000,50 BON"). For windows and messages only; files, the
// journal and peers keep their own forms.

// A scaled amount (units of 1/10 000) with two decimals, rounded half away from zero: "25 000,50".
QString FormatAmountPl(qint64 scaled);
// What the amounts of a count are counted in: "BON" for vouchers, otherwise the printed currency (may be empty).
QString AmountUnit(const TCalculatingData& data);
// FormatAmountPl followed by a space and the unit; just the number when the unit is empty.
QString FormatMoney(qint64 scaled, const QString& unit);
