#pragma once

#include <QHash>
#include <QStringList>
#include <QStyledItemDelegate>

class QTableView;

// How the report grid shows its values: amounts right-aligned the Polish way ("25 000,50"), and "BON" as the
// currency of a voucher count, which has no currency code of its own. The model keeps the stored values.
class TReportGridDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static QString shownText(const QModelIndex& index);
    static Qt::Alignment shownAlignment(const QModelIndex& index);

    // The kinds of the alerts kept with each count (by report number), read again with the grid: a count that
    // has any carries a warning mark in its number's cell, and the kinds as its tooltip.
    void setAlertKinds(QHash<qint32, QStringList> kinds) { FAlertKinds = std::move(kinds); }
    // The tooltip of a row's number cell: "Alerty: ..." or empty.
    QString alertToolTip(const QModelIndex& index) const;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    QHash<qint32, QStringList> FAlertKinds;
};

// Column widths of the main window's report grid. The designed pixel widths (65 or 130) are the least a
// column gets; a wider font, a longer header or a longer value widens it, so that nothing is clipped. The
// notes column (the ninth) takes whatever width is left and follows every resize of the grid.
void applyReportGridWidths(QTableView* grid);

// The designed width of a column at the default font; 0 for the notes column and beyond.
int reportGridDesignWidth(int column);
