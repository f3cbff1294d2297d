/*
 * Compares what was counted in a drawer with what its position expects, currency by currency, and
 * turns the outcome into stored lines and Polish wording. closeUnits pairs the two sides first;
 * the resulting units then feed hasDifference and storedLines independently. Differences are
 * counted minus expected throughout, and the text functions read a positive sign as a surplus.
 * Nothing here keeps state between calls.
 */
#include "drawer/drawerclose.h"

#include "model/amountformat.h"

#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

const QString ChangedAfterCloseText = u"zmieniono po zamknięciu"_s;

QMap<QString, TDrawerPieces> TDrawerCloseUnit::denominationDifferences() const
{
    // Held in a local because expected() returns by value: calling it for cbegin and again for
    // cend would give iterators of two different maps.
    const TDrawerFigure expectedFigure = expected();
    QMap<QString, TDrawerPieces> differences;
    for (auto it = counted.denominations.cbegin(); it != counted.denominations.cend(); ++it)
        differences[it.key()] += it.value();
    // A denomination missing from the count starts from an empty entry here, so 2 expected pieces
    // and none counted give -2. Matching denominations stay in the map as zeros.
    for (auto it = expectedFigure.denominations.cbegin(); it != expectedFigure.denominations.cend(); ++it)
        differences[it.key()] -= it.value();
    return differences;
}

TDrawerCloseUnits closeUnits(const TDrawerPosition& position, const TDrawerFigures& counted)
{
    TDrawerCloseUnits units;
    for (const TDrawerLine& line : position.lines())
        units[line.unit].position = line;
    for (auto it = counted.cbegin(); it != counted.cend(); ++it) {
        // A currency counted but absent from the position gets its entry here, hence the unit name
        // set below. One never counted keeps its default counted figure.
        TDrawerCloseUnit& unit = units[it.key()];
        unit.position.unit = it.key();
        unit.counted = it.value();
    }
    return units;
}

bool hasDifference(const TDrawerCloseUnits& units)
{
    for (const TDrawerCloseUnit& unit : units) {
        if (unit.difference() != 0)
            return true;
        // Equal totals can hide a different mix: one 100 note short and two 50 notes over give a
        // difference of 0, yet both denominations differ.
        const QMap<QString, TDrawerPieces> differences = unit.denominationDifferences();
        if (std::any_of(differences.cbegin(), differences.cend(),
                        [](const TDrawerPieces& pieces) { return pieces.pieces != 0 || pieces.amount != 0; }))
            return true;
    }
    return false;
}

QList<TDrawerCloseLine> storedLines(const TDrawerCloseUnit& unit)
{
    const TDrawerLine& position = unit.position;
    QList<TDrawerCloseLine> lines{{QString(),
                                   {0, position.opening.amount},
                                   {0, position.payins.amount},
                                   {0, position.payouts.amount},
                                   {0, unit.counted.amount},
                                   position.undirected}};
    // Any of the four figures can bring in a denomination the others lack; value() then fills the
    // gaps with empty pieces.
    QStringList denoms = position.opening.denominations.keys() + position.payins.denominations.keys() +
                         position.payouts.denominations.keys() + unit.counted.denominations.keys();
    denoms.removeDuplicates();
    for (const QString& denom : std::as_const(denoms))
        lines.append({denom, position.opening.denominations.value(denom), position.payins.denominations.value(denom),
                      position.payouts.denominations.value(denom), unit.counted.denominations.value(denom), 0});
    return lines;
}

QString differenceText(qint64 difference, const QString& unit)
{
    if (difference == 0)
        return u"bez różnicy"_s;
    return (difference > 0 ? u"nadwyżka "_s : u"niedobór "_s) +
           FormatMoney(difference > 0 ? difference : -difference, unit);
}

QString pieceDifferenceText(const TDrawerPieces& difference, const QString& unit)
{
    if (difference.pieces == 0 && difference.amount == 0)
        return u"bez różnicy"_s;
    // The amount decides the direction; the piece count does so only when the amount is zero.
    const bool surplus = difference.amount > 0 || (difference.amount == 0 && difference.pieces > 0);
    const qint64 pieces = difference.pieces < 0 ? -difference.pieces : difference.pieces;
    const qint64 amount = difference.amount < 0 ? -difference.amount : difference.amount;
    return (surplus ? u"nadwyżka "_s : u"niedobór "_s) + u"%1 szt. (%2)"_s.arg(pieces).arg(FormatMoney(amount, unit));
}

QString TDrawerCloseRecord::kindText() const
{
    if (kind == Opening)
        return u"Otwarcie kasy"_s;
    return corrects != 0 ? u"Zamknięcie kasy (korekta)"_s : u"Zamknięcie kasy"_s;
}

QStringList TDrawerCloseRecord::unitsInOrder() const
{
    QStringList list = units.keys();
    // QMap keys come sorted, and the stable partition keeps that order while moving BON last: BON,
    // EUR, PLN becomes EUR, PLN, BON.
    std::stable_partition(list.begin(), list.end(), [](const QString& unit) { return unit != u"BON"; });
    return list;
}
