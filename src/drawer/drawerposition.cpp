#include "drawer/drawerposition.h"

#include "model/amountformat.h"
#include "model/countingresult.h"

#include <algorithm>

TDrawerFigure& TDrawerFigure::operator+=(const TDrawerFigure& other)
{
    amount += other.amount;
    for (auto it = other.denominations.cbegin(); it != other.denominations.cend(); ++it)
        denominations[it.key()] += it.value();
    return *this;
}

TDrawerFigure& TDrawerFigure::operator-=(const TDrawerFigure& other)
{
    amount -= other.amount;
    for (auto it = other.denominations.cbegin(); it != other.denominations.cend(); ++it) {
        TDrawerPieces& pieces = denominations[it.key()];
        pieces -= it.value();
        // A denomination that came and went again is no line of the figure.
        if (pieces == TDrawerPieces{})
            denominations.remove(it.key());
    }
    return *this;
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
    count.figure.amount = report.data.TotalAmmount();
    if (!report.data.IsVoucherCount()) {
        // The pieces the count's value is made of: the fit notes of each line, as TotalAmmount counts them.
        for (const TCalculatingDenomItem& item : report.data.items) {
            const qint64 denom = textToInt32(item.denom);
            const qint64 fit = textToInt32(item.fit);
            if (fit == 0)
                continue;
            count.figure.denominations[item.denom] += TDrawerPieces{fit, denom * fit * TCalculatingData::AmountScale};
        }
    }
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
        if (aNumber != bNumber)
            return aNumber;
        return aNumber ? aValue > bValue : a < b;
    });
    return sorted;
}

TDrawerFigure TDrawerLine::expected() const
{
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
    if (it == FLines.end())
        it = FLines.insert(unit, TDrawerLine{unit, {}, {}, {}, 0, 0});
    return it.value();
}

void TDrawerPosition::add(const TDrawerCount& count)
{
    apply(count, 1);
}

void TDrawerPosition::remove(const TDrawerCount& count)
{
    apply(count, -1);
}

void TDrawerPosition::apply(const TDrawerCount& count, int sign)
{
    TDrawerLine& line = lineOf(count.unit);
    switch (count.direction) {
    case 0:
        sign > 0 ? line.payins += count.figure : line.payins -= count.figure;
        break;
    case 1:
        sign > 0 ? line.payouts += count.figure : line.payouts -= count.figure;
        break;
    default:
        line.undirected += sign;
        line.undirectedAmount += sign * count.figure.amount;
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
    FPosition = TDrawerPosition::compute(opening, {});
    for (const auto& [id, count] : FCounts)
        FPosition.add(count);
}

void TDrawerLedger::put(const TDrawerCount& count)
{
    const auto it = FCounts.find(count.id);
    if (it != FCounts.end()) {
        FPosition.remove(it->second);
        it->second = count;
    } else {
        FCounts.emplace(count.id, count);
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
}

QMap<QString, QList<std::pair<QString, qint64>>> TDrawerLedger::history() const
{
    QMap<QString, QList<std::pair<QString, qint64>>> points;
    QMap<QString, qint64> running;
    for (auto it = FOpening.cbegin(); it != FOpening.cend(); ++it) {
        running[it.key()] = it.value().amount;
        points[it.key()].append({QString(), it.value().amount});
    }
    for (const auto& [id, count] : FCounts) {
        if (count.direction != 0 && count.direction != 1)
            continue;
        qint64& amount = running[count.unit];
        amount += count.direction == 0 ? count.figure.amount : -count.figure.amount;
        points[count.unit].append({count.time, amount});
    }
    return points;
}
