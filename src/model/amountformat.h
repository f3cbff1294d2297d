#pragma once

#include <QString>
#include <QtGlobal>

class TCalculatingData;

// An amount scaled by TCalculatingData::AmountScale as the operator reads it: two decimals after a comma,
// hundredths rounded half away from zero, a minus sign (U+2212) before a negative amount, and with groupThousands
// the thousands set apart by a space: 250005000 -> "25 000,50", -31600000 -> "−3 160,00".
QString FormatAmount(qint64 amount, bool groupThousands = true);

// Amounts as a Polish reader expects them on screen carry their unit after the number ("25 000,50 BON"). For
// windows and messages only; files, the journal and peers keep their own forms.
// What the amounts of a count are counted in: "BON" for vouchers, otherwise the printed currency (may be empty).
QString AmountUnit(const TCalculatingData& data);
// FormatAmount followed by a space and the unit; just the number when the unit is empty.
QString FormatMoney(qint64 scaled, const QString& unit);
