#pragma once

#include "model/countingresult.h"

#include <QHash>
#include <QString>
#include <QStringList>

// Counts of one denomination, kept as text: "07" and "7" are different counts here, because the
// history has to show what the machine printed.
class TDenomDiffItem
{
public:
    QString Fit;
    QString Unfit;
};

// Remembers per denomination the counts as they were when a report was opened for editing and as they
// are after its latest correction, and words the differences for the report's change history.
class TDenomsDiff
{
public:
    QHash<QString, TDenomDiffItem> FItemsBeforeEdit;
    QHash<QString, TDenomDiffItem> FItemsAfterEdit;

    // Keys are exact, letter case included; a second call for a denomination replaces its counts.
    void AddBeforeValue(const QString& Denom, const QString& Fit, const QString& Unfit);
    void AddAfterValue(const QString& Denom, const QString& Fit, const QString& Unfit);

    // Appends one sentence per changed denomination, in the order in which the denominations were
    // first seen (the report's line order when the editor registers every line on opening). Throws
    // std::runtime_error "TDenomsDiff.GetChangedItems: List object not assigned" for no list.
    void GetChangedItems(QStringList* List) const;

private:
    QStringList FDenomOrder;

    void remember(const QString& Denom);
};

// 0 "wpłata", 1 "wypłata", anything else "nieznana".
QString DirectionName(qint32 direction);

// The history texts of one confirmation of the report editor, appended to ChangesList. A result without
// an id gets only "Utworzenie raportu"; a stored one is compared with its copy from the moment it was
// opened (texts ignoring letter case), then the count corrections of DenomsDiff follow. Texts appended
// before a failure stay in the list; a stored result without a copy throws std::runtime_error.
void CollectChanges(const TCalculating& report, const TCalculating* reportBkp, const TDenomsDiff& DenomsDiff,
                    QStringList& ChangesList);
