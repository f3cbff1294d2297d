#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QtGlobal>

#include <map>

class TCalculating;
struct TDrawerCount;

// Pieces and their value of one denomination; amounts scaled by TCalculatingData::AmountScale.
struct TDrawerPieces
{
    qint64 pieces = 0;
    qint64 amount = 0;

    TDrawerPieces& operator+=(const TDrawerPieces& other)
    {
        pieces += other.pieces;
        amount += other.amount;
        return *this;
    }
    TDrawerPieces& operator-=(const TDrawerPieces& other)
    {
        pieces -= other.pieces;
        amount -= other.amount;
        return *this;
    }
    bool operator==(const TDrawerPieces&) const = default;
};

// What a drawer holds (or should hold) of one currency: the amount, and per denomination the pieces where
// they are known. A voucher count ("BON") and an entered amount carry no pieces.
struct TDrawerFigure
{
    qint64 amount = 0;
    // Denomination text as the machine prints it ("200") -> pieces and value.
    QMap<QString, TDrawerPieces> denominations;

    TDrawerFigure& operator+=(const TDrawerFigure& other);
    TDrawerFigure& operator-=(const TDrawerFigure& other);
    // A count's amount and pieces added (sign 1) or taken away (sign -1).
    void apply(const TDrawerCount& count, int sign);
    bool isZero() const;
    bool operator==(const TDrawerFigure&) const = default;
};

// Figures per unit: the currency code, or "BON" for vouchers.
using TDrawerFigures = QMap<QString, TDrawerFigure>;

// One stored count as the drawer sees it. Its pieces are a short flat list sorted by denomination text: a
// period holds many thousand counts, and folding them walks lists in memory, not trees.
struct TDrawerCount
{
    qint32 id = 0;
    QString time;          // when it was stored, the database's text
    QString unit;          // currency code or "BON"
    qint32 direction = -1; // -1 none, 0 pay-in, 1 pay-out
    qint64 amount = 0;
    QList<std::pair<QString, TDrawerPieces>> pieces;

    // Adds pieces of a denomination (and their value to the amount), keeping the list sorted.
    void addPieces(const QString& denom, const TDrawerPieces& value);
    TDrawerFigure figure() const;

    // Throws std::runtime_error when a count's figures cannot be read.
    static TDrawerCount fromReport(const TCalculating& report, const QString& time);
};

// Denominations in the order a person reads them: largest value first, "BON" and texts that are no number last.
QStringList sortedDenominations(const QList<QString>& denominations);

// One currency's line of a drawer's position.
struct TDrawerLine
{
    QString unit;
    TDrawerFigure opening;
    TDrawerFigure payins;
    TDrawerFigure payouts;
    // Counts without a direction: kept apart, never part of the expected figure.
    int undirected = 0;
    qint64 undirectedAmount = 0;

    TDrawerFigure expected() const;
};

// The position of a drawer: what it should hold, per currency, from its opening and the counts since.
class TDrawerPosition
{
public:
    // Folds the counts onto the opening; the same counts give the same position in any order.
    static TDrawerPosition compute(const TDrawerFigures& opening, const QList<TDrawerCount>& counts);

    void add(const TDrawerCount& count);
    void remove(const TDrawerCount& count);

    // Lines by unit: every currency of the opening or of a count.
    const QMap<QString, TDrawerLine>& lines() const { return FLines; }
    // The line of one unit (an empty one when the drawer has none of it).
    TDrawerLine line(const QString& unit) const { return FLines.value(unit, TDrawerLine{unit, {}, {}, {}, 0, 0}); }
    TDrawerFigures expected() const;
    int undirected() const;

    // Units as a person reads them: currencies in alphabetical order, "BON" last.
    QStringList units() const;

private:
    void apply(const TDrawerCount& count, int sign);
    TDrawerLine& lineOf(const QString& unit);

    QMap<QString, TDrawerLine> FLines;
};

// The counts of a drawer's open period held by id, so that a stored count adds itself and a corrected one
// replaces its earlier version without the period being read again.
class TDrawerLedger
{
public:
    void reset(const TDrawerFigures& opening, const QList<TDrawerCount>& counts);
    // A new count, or a corrected version of one already held.
    void put(const TDrawerCount& count);
    // A count that leaves the period (taken while the drawer was being closed).
    void drop(qint32 id);
    bool holds(qint32 id) const { return FCounts.find(id) != FCounts.end(); }
    // When a held count was stored; empty for one not held.
    QString timeOf(qint32 id) const
    {
        const auto it = FCounts.find(id);
        return it == FCounts.end() ? QString() : it->second.time;
    }

    const TDrawerPosition& position() const { return FPosition; }
    const TDrawerFigures& opening() const { return FOpening; }
    qsizetype size() const { return static_cast<qsizetype>(FCounts.size()); }
    // Expected amount of each unit after each directed count of the period, in the order they were stored,
    // the opening first (time 0): for the day's chart. Kept between calls: a count stored after every other
    // adds its point, anything else makes it anew at the next call.
    struct TPoint
    {
        qint64 msecs = 0; // local time of the count, milliseconds since the epoch; 0 for the opening
        qint64 amount = 0;
    };
    using THistory = QMap<QString, QList<TPoint>>;
    const THistory& history() const;

    // "yyyy-MM-dd HH:mm:ss..." of the database as milliseconds since the epoch (local time); 0 when it is no
    // such text. Much cheaper than a QDateTime parse, for a day of many counts.
    static qint64 dbTimeToMsecs(const QString& text);

private:
    void addPoint(THistory& history, const TDrawerCount& count) const;

    TDrawerFigures FOpening;
    std::map<qint32, TDrawerCount> FCounts;
    TDrawerPosition FPosition;
    mutable THistory FHistory;
    mutable bool FHistoryValid = false;
};
