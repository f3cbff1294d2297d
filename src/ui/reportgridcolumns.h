#pragma once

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

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

// Column widths of the main window's report grid. The designed pixel widths (65 or 130) are the least a
// column gets; a wider font, a longer header or a longer value widens it, so that nothing is clipped. The
// notes column (the ninth) takes whatever width is left and follows every resize of the grid.
void applyReportGridWidths(QTableView* grid);

// The designed width of a column at the default font; 0 for the notes column and beyond.
int reportGridDesignWidth(int column);
