#pragma once

#include <QList>
#include <QString>

class TCalculating;

// One disagreement between what a printout says of itself and what its lines add up to.
struct TTotalsMismatch
{
    QString text;    // for the operator, Polish
    QString logText; // for the journal and standard error
};

// Compares the printed totals line (accepted and rejected pieces, amount) with the denomination lines, and
// each cash line's printed amount with its pieces times its denomination: a digit lost on the line or a
// misread row shows up here. A printout without a totals line has nothing to compare. Rejected pieces are
// compared only when the lines carry any (a table without a reject column reads as none). A totals amount
// printed without decimals is compared with the whole part of the value. Never throws; the count is not
// touched.
QList<TTotalsMismatch> CheckPrintedTotals(const TCalculating& report);
