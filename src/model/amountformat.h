#pragma once

#include <QString>
#include <QtGlobal>

// An amount scaled by TCalculatingData::AmountScale as the operator reads it: two decimals after a comma,
// hundredths rounded half away from zero, a minus before a negative amount, and with groupThousands the
// thousands set apart by a space: 250005000 -> "25 000,50".
QString FormatAmount(qint64 amount, bool groupThousands = true);
