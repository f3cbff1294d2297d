#pragma once

#include "drawer/drawerposition.h"

#include <QList>
#include <QMap>
#include <QString>

// One currency of a close: the period's position beside what was counted.
struct TDrawerCloseUnit
{
    TDrawerLine position;
    TDrawerFigure counted;

    TDrawerFigure expected() const { return position.expected(); }
    // Counted minus expected: above zero a surplus, below a shortage.
    qint64 difference() const { return counted.amount - expected().amount; }
    // Per denomination, every denomination of either figure.
    QMap<QString, TDrawerPieces> denominationDifferences() const;
};

using TDrawerCloseUnits = QMap<QString, TDrawerCloseUnit>;

// One stored line of a close's currency: the currency's own (denomination empty: its amounts without pieces,
// and its counts without a direction), or one denomination of any of its figures.
struct TDrawerCloseLine
{
    QString denom;
    TDrawerPieces opening;
    TDrawerPieces payins;
    TDrawerPieces payouts;
    TDrawerPieces counted;
    int undirected = 0;
};
// The lines a currency of a close is stored in, the currency's own first.
QList<TDrawerCloseLine> storedLines(const TDrawerCloseUnit& unit);

// Puts the counted figures beside the position: one unit for every currency of either.
TDrawerCloseUnits closeUnits(const TDrawerPosition& position, const TDrawerFigures& counted);
// Whether any currency or denomination differs: then the close needs a written explanation.
bool hasDifference(const TDrawerCloseUnits& units);

// "nadwyżka 50,00 PLN", "niedobór 20,00 PLN" or "bez różnicy".
QString differenceText(qint64 difference, const QString& unit);
// The same for pieces of one denomination: "nadwyżka 1 szt. (200,00 PLN)".
QString pieceDifferenceText(const TDrawerPieces& difference, const QString& unit);

// A signed close as stored, never changed afterwards.
struct TDrawerCloseRecord
{
    enum TKind { Close = 0, Opening = 1 };

    qint32 id = 0;
    int kind = Close;
    // The close whose counted figure opened this period; 0 for the first period.
    qint32 previous = 0;
    // The close this one corrects; 0 for none.
    qint32 corrects = 0;
    // The period: stored counts with firstReport < id <= lastReport, other than those counted at a close.
    qint32 firstReport = 0;
    qint32 lastReport = 0;
    QString openedAt; // when the counting for the close began
    QString closedAt;
    // Where the period begins: the previous close, or the first count of the first period (filled on reading).
    QString periodFrom;
    qint32 counterId = 0;
    QString counterName;
    qint32 approverId = 0;
    QString approverName;
    QString approvedAt;
    QString explanation;
    bool blind = false;
    TDrawerCloseUnits units;

    // Filled on reading: the close that corrects this one (0: none), and the period's expected figures as the
    // stored counts give them now, when that differs from what was signed ("zmieniono po zamknięciu").
    qint32 correctedBy = 0;
    bool changedAfterClose = false;
    TDrawerFigures expectedNow;

    QString kindText() const;
    QStringList unitsInOrder() const;
};

// The text a changed close is shown with.
extern const QString ChangedAfterCloseText;
