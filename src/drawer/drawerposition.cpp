/*
 * Folds stored counts into what a drawer should hold per unit, as an amount and as pieces per
 * denomination. A report becomes a TDrawerCount in fromReport(), TDrawerPosition::apply() sends it
 * to the pay-ins, pay-outs or undirected part of its unit's line, and expected() works out the
 * figure from the directed parts and the opening. TDrawerLedger keeps the counts by id beside a
 * running position, and a change must reach both, or the position stops matching the counts held.
 */
#include "drawer/drawerposition.h"

#include "model/amountformat.h"
#include "model/countingresult.h"

#include <QDateTime>

#include <algorithm>

TDrawerFigure& TDrawerFigure::operator+=(const TDrawerFigure& other)
{
    amount += other.amount;
    // Both maps are sorted: one walk through them side by side, inserting with a hint, instead of a search of
    // the tree per denomination. A drawer's day folds many thousand counts this way.
    auto mine = denominations.begin();
    for (auto it = other.denominations.cbegin(); it != other.denominations.cend(); ++it) {
        // The order is that of text, not of value: with "100" and "50" here and "200" coming in,
        // the walk passes "100", stops at "50" and inserts before it. The cursor never goes back,
        // which works because the incoming keys only grow.
        while (mine != denominations.end() && mine.key() < it.key())
            ++mine;
        if (mine != denominations.end() && mine.key() == it.key()) {
            mine.value() += it.value();
            ++mine;
        } else {
            mine = std::next(denominations.insert(mine, it.key(), it.value()));
        }
    }
    return *this;
}

TDrawerFigure& TDrawerFigure::operator-=(const TDrawerFigure& other)
{
    amount -= other.amount;
    for (auto it = other.denominations.cbegin(); it != other.denominations.cend(); ++it) {
        // operator[] makes a zero entry for a denomination not held, so taking 5 pieces from none
        // leaves -5, and that entry stays.
        TDrawerPieces& pieces = denominations[it.key()];
        pieces -= it.value();
        // A denomination that came and went again is no line of the figure.
        if (pieces == TDrawerPieces{})
            denominations.remove(it.key());
    }
    return *this;
}

// Needs count.pieces sorted and without repeats, as addPieces() keeps it. Out of order, the cursor
// could already be past an existing key, and QMap::insert() would replace its value instead of
// adding to it.
void TDrawerFigure::apply(const TDrawerCount& count, int sign)
{
    amount += sign * count.amount;
    // The count's list and this map are both sorted: one walk side by side, inserting with a hint.
    auto mine = denominations.begin();
    for (const auto& [denom, value] : count.pieces) {
        while (mine != denominations.end() && mine.key() < denom)
            ++mine;
        const TDrawerPieces signedValue{sign * value.pieces, sign * value.amount};
        if (mine != denominations.end() && mine.key() == denom) {
            mine.value() += signedValue;
            if (mine.value() == TDrawerPieces{})
                mine = denominations.erase(mine);
            else
                ++mine;
        } else {
            mine = std::next(denominations.insert(mine, denom, signedValue));
        }
    }
}

void TDrawerCount::addPieces(const QString& denom, const TDrawerPieces& value)
{
    amount += value.amount;
    const auto at =
        std::lower_bound(pieces.begin(), pieces.end(), denom,
                         [](const std::pair<QString, TDrawerPieces>& p, const QString& d) { return p.first < d; });
    if (at != pieces.end() && at->first == denom)
        at->second += value;
    else
        pieces.insert(at, {denom, value});
}

TDrawerFigure TDrawerCount::figure() const
{
    TDrawerFigure figure;
    figure.apply(*this, 1);
    return figure;
}

bool TDrawerFigure::isZero() const
{
    if (amount != 0)
        return false;
    return std::all_of(denominations.cbegin(), denominations.cend(),
                       [](const TDrawerPieces& pieces) { return pieces == TDrawerPieces{}; });
}

TDrawerCount TDrawerCount::fromReport(const TCalculating& report, const QString& time)
{
    TDrawerCount count;
    count.id = report.id;
    count.time = time;
    count.unit = AmountUnit(report.data);
    count.direction = report.direction;
    if (!report.data.IsVoucherCount()) {
        // The pieces the count's value is made of: the fit notes of each line, as TotalAmmount counts them.
        for (const TCalculatingDenomItem& item : report.data.items) {
            // Held as qint64 so that the product below is made in 64 bits: 500 times 1,000 notes
            // in ten-thousandths is 5,000,000,000, beyond 32 bits.
            const qint64 denom = textToInt32(item.denom);
            const qint64 fit = textToInt32(item.fit);
            if (fit == 0)
                continue;
            count.addPieces(item.denom, TDrawerPieces{fit, denom * fit * TCalculatingData::AmountScale});
        }
    }
    // The value as the count's own rule gives it (a voucher count's is its printed amount).
    count.amount = report.data.TotalAmmount();
    return count;
}

QStringList sortedDenominations(const QList<QString>& denominations)
{
    QStringList sorted(denominations.cbegin(), denominations.cend());
    std::stable_sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        bool aNumber = false;
        bool bNumber = false;
        const qint64 aValue = a.toLongLong(&aNumber);
        const qint64 bValue = b.toLongLong(&bNumber);
        // Numbers go before texts, then numbers fall and texts rise: "50", "BON", "200" become
        // "200", "50", "BON". A decimal such as "0.5" does not parse as a whole number and sorts
        // with the texts.
        if (aNumber != bNumber)
            return aNumber;
        return aNumber ? aValue > bValue : a < b;
    });
    return sorted;
}

TDrawerFigure TDrawerLine::expected() const
{
    // Opening 1,000, pay-ins 300 and pay-outs 500 give 800, and the pieces go the same way. The
    // subtraction comes last because only it drops a denomination that ends at zero.
    TDrawerFigure figure = opening;
    figure += payins;
    figure -= payouts;
    return figure;
}

TDrawerPosition TDrawerPosition::compute(const TDrawerFigures& opening, const QList<TDrawerCount>& counts)
{
    TDrawerPosition position;
    for (auto it = opening.cbegin(); it != opening.cend(); ++it)
        position.lineOf(it.key()).opening = it.value();
    for (const TDrawerCount& count : counts)
        position.add(count);
    return position;
}

TDrawerLine& TDrawerPosition::lineOf(const QString& unit)
{
    auto it = FLines.find(unit);
    // Both the opening and a unit's first count create their line here. Nothing takes a line out
    // again, so a unit stays listed with zeros after its last count is removed.
    if (it == FLines.end())
        it = FLines.insert(unit, TDrawerLine{unit, {}, {}, {}, 0, 0});
    return it.value();
}

void TDrawerPosition::add(const TDrawerCount& count)
{
    apply(count, 1);
}

// Must get the count exactly as it was added: its unit and direction choose the part that is
// reduced, so a changed version could be taken from the wrong place.
void TDrawerPosition::remove(const TDrawerCount& count)
{
    apply(count, -1);
}

void TDrawerPosition::apply(const TDrawerCount& count, int sign)
{
    TDrawerLine& line = lineOf(count.unit);
    switch (count.direction) {
    case 0:
        line.payins.apply(count, sign);
        break;
    case 1:
        line.payouts.apply(count, sign);
        break;
    default:
        line.undirected += sign;
        line.undirectedAmount += sign * count.amount;
        break;
    }
}

TDrawerFigures TDrawerPosition::expected() const
{
    TDrawerFigures figures;
    for (const TDrawerLine& line : FLines)
        figures.insert(line.unit, line.expected());
    return figures;
}

int TDrawerPosition::undirected() const
{
    int total = 0;
    for (const TDrawerLine& line : FLines)
        total += line.undirected;
    return total;
}

QStringList TDrawerPosition::units() const
{
    QStringList units = FLines.keys();
    std::stable_partition(units.begin(), units.end(), [](const QString& unit) { return unit != u"BON"; });
    return units;
}

void TDrawerLedger::reset(const TDrawerFigures& opening, const QList<TDrawerCount>& counts)
{
    FOpening = opening;
    FCounts.clear();
    for (const TDrawerCount& count : counts)
        FCounts[count.id] = count;
    // Starts from the opening alone and adds from the map, not from the list: when an id occurs
    // twice, the later one has replaced the earlier there and it counts once.
    FPosition = TDrawerPosition::compute(opening, {});
    for (const auto& [id, count] : FCounts)
        FPosition.add(count);
    FHistoryValid = false;
}

void TDrawerLedger::put(const TDrawerCount& count)
{
    const auto it = FCounts.find(count.id);
    if (it != FCounts.end()) {
        FPosition.remove(it->second);
        it->second = count;
        FHistoryValid = false;
    } else {
        // Asked before the insertion, since afterwards the new id would itself be among the keys.
        // A count that lands between others can shift the later running amounts of its unit, so
        // only one at the end may extend the history.
        const bool last = FCounts.empty() || FCounts.rbegin()->first < count.id;
        FCounts.emplace(count.id, count);
        if (!last)
            FHistoryValid = false;
        else if (FHistoryValid)
            addPoint(FHistory, count);
    }
    FPosition.add(count);
}

void TDrawerLedger::drop(qint32 id)
{
    const auto it = FCounts.find(id);
    if (it == FCounts.end())
        return;
    FPosition.remove(it->second);
    FCounts.erase(it);
    FHistoryValid = false;
}

void TDrawerLedger::addPoint(THistory& history, const TDrawerCount& count) const
{
    if (count.direction != 0 && count.direction != 1)
        return;
    QList<TPoint>& points = history[count.unit];
    // Each unit runs on from its own last point: from 1,000 a pay-in of 200 gives 1,200, and then
    // a pay-out of 50 gives 1,150.
    const qint64 before = points.isEmpty() ? 0 : points.constLast().amount;
    points.append({dbTimeToMsecs(count.time), before + (count.direction == 0 ? count.amount : -count.amount)});
}

const TDrawerLedger::THistory& TDrawerLedger::history() const
{
    if (FHistoryValid)
        return FHistory;
    FHistory.clear();
    for (auto it = FOpening.cbegin(); it != FOpening.cend(); ++it)
        FHistory[it.key()].append({0, it.value().amount});
    for (const auto& [id, count] : FCounts)
        addPoint(FHistory, count);
    FHistoryValid = true;
    return FHistory;
}

qint64 TDrawerLedger::dbTimeToMsecs(const QString& text)
{
    // The fields are read at fixed places and the last one ends at character 19; what follows,
    // such as milliseconds, is ignored.
    if (text.size() < 19)
        return 0;
    const auto number = [&text](qsizetype at, qsizetype length) {
        int value = 0;
        for (qsizetype i = at; i < at + length; ++i) {
            const char16_t c = text.at(i).unicode();
            if (c < u'0' || c > u'9')
                return -1;
            value = value * 10 + (c - u'0');
        }
        return value;
    };
    const QDate date(number(0, 4), number(5, 2), number(8, 2));
    const int h = number(11, 2);
    const int m = number(14, 2);
    const int sec = number(17, 2);
    if (!date.isValid() || h < 0 || m < 0 || sec < 0)
        return 0;
    // The offset from UTC is asked once per day: a change of clocks within the day moves the chart by that hour
    // at most, and the day's figures not at all.
    static thread_local QDate offsetDay;
    static thread_local qint64 offsetSeconds = 0;
    if (date != offsetDay) {
        offsetDay = date;
        offsetSeconds = QDateTime(date, QTime(12, 0)).offsetFromUtc();
    }
    // For 1970-01-02 01:00:00 in a zone one hour ahead, 1 day and 3,600 seconds make 90,000; less
    // the offset of 3,600 that is 86,400 seconds, returned as 86,400,000.
    const qint64 utcSeconds = (date.toJulianDay() - 2440588) * 86400 + h * 3600 + m * 60 + sec;
    return (utcSeconds - offsetSeconds) * 1000;
}
