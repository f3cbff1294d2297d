/*
 * Turns drawer positions and signed closes into Polish text lines, a JSON array and a one-line
 * summary, from the arguments alone. positionLines() and positionJson() walk the same units and
 * take their denominations from the expected figure, so both list the same ones. closeLines() sets
 * the expected figure of a close against what was counted, and closeSummary() reduces the close to
 * its differences.
 */
#include "drawer/drawertext.h"

#include "model/amountformat.h"
#include "model/countingresult.h"

#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace {

QString dateText(const QString& dbDate)
{
    // The database's text without its milliseconds.
    return dbDate.left(19);
}

QString piecesText(const TDrawerPieces& pieces, const QString& unit)
{
    return u"%1 szt. (%2)"_s.arg(pieces.pieces).arg(FormatMoney(pieces.amount, unit));
}

QString row(const QString& label, const QString& value)
{
    // The label with its colon is padded to 16 characters, which "oczekiwany stan" fills exactly,
    // so values start in one column. A longer label is not cut; it pushes its value to the right.
    return u"  "_s + QString(label + u':').leftJustified(16) + u' ' + value;
}

} // namespace

QString positionTitle(const std::optional<TDrawerCloseRecord>& lastClose)
{
    if (!lastClose)
        return u"Stan kasy od pierwszej operacji"_s;
    // A correction appears under the number of the close it replaces: close 7 correcting close 5
    // reads "nr 5", while the time shown is that of close 7 itself.
    return u"Stan kasy od %1 nr %2 (%3)"_s
        .arg(lastClose->kind == TDrawerCloseRecord::Opening ? u"otwarcia"_s : u"zamknięcia"_s)
        .arg(lastClose->corrects != 0 ? lastClose->corrects : lastClose->id)
        .arg(dateText(lastClose->closedAt));
}

QString undirectedText(int count, qint64 amount, const QString& unit)
{
    return count == 0 ? u"bez kierunku: 0"_s : u"bez kierunku: %1 (%2)"_s.arg(count).arg(FormatMoney(amount, unit));
}

QStringList positionLines(const TDrawerPosition& position)
{
    QStringList lines;
    for (const QString& unit : position.units()) {
        const TDrawerLine line = position.line(unit);
        const TDrawerFigure expected = line.expected();
        lines << unit;
        lines << row(u"otwarcie"_s, FormatMoney(line.opening.amount, unit));
        lines << row(u"wpłaty"_s, FormatMoney(line.payins.amount, unit));
        lines << row(u"wypłaty"_s, FormatMoney(line.payouts.amount, unit));
        lines << row(u"oczekiwany stan"_s, FormatMoney(expected.amount, unit));
        // A denomination whose pay-outs used up its opening and pay-ins has been dropped by
        // expected() and gets no line. One paid out beyond what was known stays, with negative
        // pieces.
        for (const QString& denom : sortedDenominations(expected.denominations.keys()))
            lines << u"    "_s + denom.rightJustified(6) + u"  "_s +
                         piecesText(expected.denominations.value(denom), unit);
        lines << u"  "_s + undirectedText(line.undirected, line.undirectedAmount, unit);
    }
    // Each unit adds lines of its own, so the list is empty only when the position has no unit at
    // all.
    if (lines.isEmpty())
        lines << u"Kasa jest pusta: brak operacji."_s;
    return lines;
}

QJsonArray positionJson(const TDrawerPosition& position)
{
    QJsonArray currencies;
    for (const QString& unit : position.units()) {
        const TDrawerLine line = position.line(unit);
        const TDrawerFigure expected = line.expected();
        QJsonArray denominations;
        // The keys come from the expected figure, so 4 pieces paid in and the same 4 paid out
        // leave no entry, though the unit's totals below still include them. For a listed
        // denomination the parts add up: opening 2, pay-ins 3 and pay-outs 1 give 4 pieces, and a
        // part without it reads as 0.
        for (const QString& denom : sortedDenominations(expected.denominations.keys())) {
            const TDrawerPieces pieces = expected.denominations.value(denom);
            denominations.append(QJsonObject{{u"denom"_s, denom},
                                             {u"opening"_s, line.opening.denominations.value(denom).pieces},
                                             {u"payins"_s, line.payins.denominations.value(denom).pieces},
                                             {u"payouts"_s, line.payouts.denominations.value(denom).pieces},
                                             {u"pieces"_s, pieces.pieces},
                                             {u"amount"_s, TCalculatingData::AmountToText(pieces.amount)}});
        }
        currencies.append(QJsonObject{
            {u"currency"_s, unit},
            {u"opening"_s, TCalculatingData::AmountToText(line.opening.amount)},
            {u"payins"_s, TCalculatingData::AmountToText(line.payins.amount)},
            {u"payouts"_s, TCalculatingData::AmountToText(line.payouts.amount)},
            {u"expected"_s, TCalculatingData::AmountToText(expected.amount)},
            {u"denominations"_s, denominations},
            {u"undirected"_s, QJsonObject{{u"count"_s, line.undirected},
                                          {u"amount"_s, TCalculatingData::AmountToText(line.undirectedAmount)}}}});
    }
    return currencies;
}

QStringList closeLines(const TDrawerCloseRecord& record)
{
    QStringList lines;
    lines << u"%1 nr %2"_s.arg(record.kindText()).arg(record.id);
    if (record.corrects != 0)
        lines << row(u"koryguje"_s, u"zamknięcie nr %1"_s.arg(record.corrects));
    if (record.correctedBy != 0)
        lines << row(u"skorygowane"_s, u"zamknięciem nr %1"_s.arg(record.correctedBy));
    lines << row(u"okres"_s, u"od %1 do %2"_s.arg(dateText(record.periodFrom), dateText(record.closedAt)));
    lines << row(u"liczenie od"_s, dateText(record.openedAt));
    lines << row(u"liczył(a)"_s, record.counterName);
    // Both texts go into one arg() call, which fills the places in a single pass; with chained
    // calls a "%2" inside the name would be taken for a place to fill.
    lines << row(u"zatwierdził(a)"_s, u"%1, %2"_s.arg(record.approverName, dateText(record.approvedAt)));
    if (record.blind)
        lines << row(u"tryb"_s, u"zamknięcie na ślepo"_s);
    if (record.changedAfterClose)
        lines << u"  "_s + ChangedAfterCloseText.toUpper();
    for (const QString& unit : record.unitsInOrder()) {
        const TDrawerCloseUnit& u = record.units[unit];
        const TDrawerFigure expected = u.expected();
        lines << unit;
        lines << row(u"otwarcie"_s, FormatMoney(u.position.opening.amount, unit));
        lines << row(u"wpłaty"_s, FormatMoney(u.position.payins.amount, unit));
        lines << row(u"wypłaty"_s, FormatMoney(u.position.payouts.amount, unit));
        lines << row(u"oczekiwany stan"_s, FormatMoney(expected.amount, unit));
        lines << row(u"policzono"_s, FormatMoney(u.counted.amount, unit));
        lines << row(u"różnica"_s, differenceText(u.difference(), unit));
        // The signed figures above stay as they were; this row puts beside them what the counts
        // would give now.
        if (record.changedAfterClose)
            lines << row(ChangedAfterCloseText,
                         u"oczekiwany stan teraz %1"_s.arg(FormatMoney(record.expectedNow.value(unit).amount, unit)));
        const QMap<QString, TDrawerPieces> differences = u.denominationDifferences();
        // Only denominations with an entry among the differences are listed. One that was counted
        // but not expected has no entry in the expected figure and reads as 0 there.
        for (const QString& denom : sortedDenominations(differences.keys()))
            lines << u"    "_s + denom.rightJustified(6) + u"  oczekiwano "_s +
                         QString::number(expected.denominations.value(denom).pieces) + u", policzono "_s +
                         QString::number(u.counted.denominations.value(denom).pieces) + u": "_s +
                         pieceDifferenceText(differences.value(denom), unit);
        // Only the number is given, since the stored line of a close has a column for the count of
        // these but none for their amount.
        if (u.position.undirected != 0)
            lines << u"  bez kierunku: %1"_s.arg(u.position.undirected);
    }
    if (!record.explanation.isEmpty())
        lines << row(u"wyjaśnienie"_s, record.explanation);
    return lines;
}

QString closeSummary(const TDrawerCloseRecord& record)
{
    QStringList differences;
    for (const QString& unit : record.unitsInOrder())
        differences << unit + u' ' + differenceText(record.units[unit].difference(), unit);
    // Tabs separate the fields and "; " the units within the last one. A corrected close gets a
    // fifth field below, so code that splits the line must accept four or five.
    QString line =
        u"%1\t%2\t%3\t%4"_s.arg(record.id).arg(dateText(record.closedAt), record.kindText(), differences.join(u"; "_s));
    if (record.correctedBy != 0)
        line += u"\tskorygowane zamknięciem nr %1"_s.arg(record.correctedBy);
    return line;
}
