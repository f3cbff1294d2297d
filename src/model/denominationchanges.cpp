/*
 * Words the differences between a stored report and its edited state as Polish history entries. A
 * TDenomsDiff is filled with counts from before and after the edit, and CollectChanges then
 * compares the remaining fields and lets it append its sentences last. Both sets of counts must
 * therefore be registered before CollectChanges runs. The entries go to the end of the caller's
 * list, which is not cleared.
 */
#include "model/denominationchanges.h"

#include <stdexcept>

// QHash keeps no order, so this list alone fixes the order of the sentences. A denomination keeps
// the place of its first registration, whether that came from the before or the after side.
void TDenomsDiff::remember(const QString& Denom)
{
    if (!FDenomOrder.contains(Denom))
        FDenomOrder.append(Denom);
}

void TDenomsDiff::AddBeforeValue(const QString& Denom, const QString& Fit, const QString& Unfit)
{
    remember(Denom);
    FItemsBeforeEdit.insert(Denom, TDenomDiffItem{Fit, Unfit});
}

void TDenomsDiff::AddAfterValue(const QString& Denom, const QString& Fit, const QString& Unfit)
{
    remember(Denom);
    FItemsAfterEdit.insert(Denom, TDenomDiffItem{Fit, Unfit});
}

void TDenomsDiff::GetChangedItems(QStringList* List) const
{
    if (!List)
        throw std::runtime_error("TDenomsDiff.GetChangedItems: List object not assigned");

    for (const QString& denom : FDenomOrder) {
        const auto after = FItemsAfterEdit.constFind(denom);
        // Without an after value there is nothing to compare, and the denomination yields no
        // sentence.
        if (after == FItemsAfterEdit.cend())
            continue;
        const auto before = FItemsBeforeEdit.constFind(denom);
        if (before == FItemsBeforeEdit.cend()) {
            // A line the printout did not have: it held no pieces before.
            const QString zero = QStringLiteral("0");
            List->append(QStringLiteral("nominał %1 dodano, przeliczone z %2 na %3, odrzuty z %4 na %5")
                             .arg(denom, zero, after->Fit, zero, after->Unfit));
            // An added line is reported even when its counts are "0".
            continue;
        }

        QString body;
        // Fit "7" to "8" with the same Unfit gives "zmiana ilości nominału 50 przeliczone z 7 na
        // 8" for denomination 50; if both differ, " oraz " joins the parts.
        if (after->Fit != before->Fit)
            body = QStringLiteral("przeliczone z %1 na %2").arg(before->Fit, after->Fit);
        if (after->Unfit != before->Unfit) {
            if (!body.isEmpty())
                body += QStringLiteral(" oraz ");
            body += QStringLiteral("odrzuty z %1 na %2").arg(before->Unfit, after->Unfit);
        }
        if (!body.isEmpty())
            List->append(QString(QStringLiteral("zmiana ilości nominału %1 ").arg(denom) + body));
    }
}

QString DirectionName(qint32 direction)
{
    switch (direction) {
    case 0:
        return QStringLiteral("wpłata");
    case 1:
        return QStringLiteral("wypłata");
    default:
        return QStringLiteral("nieznana");
    }
}

namespace {

bool differs(const QString& before, const QString& after)
{
    return QString::compare(before, after, Qt::CaseInsensitive) != 0;
}

void addIfChanged(QStringList& list, const QString& format, const QString& before, const QString& after)
{
    // The two-argument arg fills both places in one pass, so a "%2" typed into a title is not
    // taken for a placeholder.
    if (differs(before, after))
        list.append(format.arg(before, after));
}

} // namespace

void CollectChanges(const TCalculating& report, const TCalculating* reportBkp, const TDenomsDiff& DenomsDiff,
                    QStringList& ChangesList)
{
    // Corrections made before the first save are part of the creation, not of a history.
    if (report.id == 0) {
        ChangesList.append(QStringLiteral("Utworzenie raportu"));
        // Returns before the copy is checked, so a report not yet stored may come with a null
        // reportBkp.
        return;
    }
    if (!reportBkp)
        throw std::runtime_error("CollectChanges: no copy of the stored report to compare with");

    const TCalculating& old = *reportBkp;
    addIfChanged(ChangesList, QStringLiteral("tytuł raportu: z %1 na %2"), old.title.title, report.title.title);
    addIfChanged(ChangesList, QStringLiteral("identyfikator urządzenia: z %1 na %2"), old.header.machineId,
                 report.header.machineId);
    addIfChanged(ChangesList, QStringLiteral("identyfikator operatora urządzenia: z %1 na %2"), old.header.user,
                 report.header.user);
    addIfChanged(ChangesList, QStringLiteral("czas raportu z urządzenia: z %1 na %2"), old.header.time,
                 report.header.time);
    addIfChanged(ChangesList, QStringLiteral("data raportu z urządzenia: z %1 na %2"), old.header.date,
                 report.header.date);
    // Compared as numbers, worded as names: -1 to 0 reads "z nieznana na wpłata".
    if (old.direction != report.direction)
        ChangesList.append(QStringLiteral("typ operacji: z %1 na %2")
                               .arg(DirectionName(old.direction), DirectionName(report.direction)));
    // Just the fact of a changed note is recorded, not its old or new text.
    if (differs(old.note, report.note))
        ChangesList.append(QStringLiteral("uwagi"));
    // Unlike the texts above, counts are compared exactly, letter case included.
    DenomsDiff.GetChangedItems(&ChangesList);
}
