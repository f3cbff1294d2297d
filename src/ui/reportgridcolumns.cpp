/*
 * Turns the stored values of the report grid into what the operator sees, and sizes its columns.
 * Qt's delegate paints and measures cells through initStyleOption, so with this delegate on the
 * grid applyReportGridWidths measures the formatted texts and the warning icon, not the raw
 * values. Set the model, its rows and the alert kinds first, then apply the widths.
 */
#include "ui/reportgridcolumns.h"

#include "drawer/countalerts.h"
#include "model/amountformat.h"
#include "model/countingresult.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QHelpEvent>
#include <QStyle>
#include <QTableView>
#include <QToolTip>

#include <algorithm>
#include <array>

namespace {

// Positions in the model's column order; a column moved in the model has to be moved here and in
// kDesign too.
constexpr int kNotesColumn = 8;
constexpr int kAmountColumn = 1;
constexpr int kCurrencyColumn = 2;
constexpr int kModeColumn = 6;

struct TColumnDesign
{
    int width;
    // The widest value the column usually shows; measured so an empty grid is already wide enough.
    const char16_t* sample;
};

// Indexed by column, 0 to 7. An empty sample adds nothing beyond the margin, so such a column
// relies on its designed width and on the values shown. An entry left out would be zero-filled
// without a compile error.
constexpr std::array<TColumnDesign, kNotesColumn> kDesign{{
    {65, u"000000"},
    {65, u"000 000,00"},
    {65, u"PLN"},
    {130, u"0000-00-00 00:00:00.000"},
    {130, u""},
    {65, u"wypłata"},
    {130, u""},
    {65, u"NIE"},
}};

} // namespace

QString TReportGridDelegate::shownText(const QModelIndex& index)
{
    // An amount that is null or does not convert to a number falls through to its plain text. The
    // others are scaled to a whole number before formatting: at a scale of 100, 25000.5 would
    // become 2500050.
    const QVariant value = index.data();
    if (index.column() == kAmountColumn && !value.isNull()) {
        bool ok = false;
        const double amount = value.toDouble(&ok);
        if (ok)
            return FormatAmount(qRound64(amount * double(TCalculatingData::AmountScale)));
    }
    // A currency code that is present wins, whatever the mode.
    if (index.column() == kCurrencyColumn && value.toString().isEmpty() &&
        index.siblingAtColumn(kModeColumn).data().toString() == u"Sodexo")
        return QStringLiteral("BON");
    return value.toString();
}

Qt::Alignment TReportGridDelegate::shownAlignment(const QModelIndex& index)
{
    return index.column() == kAmountColumn ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignVCenter;
}

void TReportGridDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // Must follow the base call, which fills the text from the model and would overwrite this one.
    option->text = shownText(index);
    option->displayAlignment = shownAlignment(index);
    if (!alertToolTip(index).isEmpty()) {
        option->features |= QStyleOptionViewItem::HasDecoration;
        option->icon = QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
        option->decorationSize = QSize(option->fontMetrics.height(), option->fontMetrics.height());
    }
}

QString TReportGridDelegate::alertToolTip(const QModelIndex& index) const
{
    if (index.column() != 0 || FAlertKinds.isEmpty())
        return QString();
    // The first column holds the report number, which is the key; constFind looks it up without
    // adding an entry.
    const auto it = FAlertKinds.constFind(index.data().toInt());
    if (it == FAlertKinds.constEnd() || it->isEmpty())
        return QString();
    QStringList names;
    for (const QString& kind : *it)
        names << TCountAlert::kindName(kind);
    return QStringLiteral("Alerty: ") + names.join(QStringLiteral("; "));
}

bool TReportGridDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                    const QModelIndex& index)
{
    if (event && event->type() == QEvent::ToolTip) {
        if (const QString tip = alertToolTip(index); !tip.isEmpty()) {
            QToolTip::showText(event->globalPos(), tip, view);
            return true;
        }
    }
    // Cells without alerts, and the other help events, keep Qt's own handling.
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

int reportGridDesignWidth(int column)
{
    return column >= 0 && column < kNotesColumn ? kDesign[static_cast<std::size_t>(column)].width : 0;
}

void applyReportGridWidths(QTableView* grid)
{
    if (!grid || !grid->model())
        return;
    QHeaderView* header = grid->horizontalHeader();
    const int columns = grid->model()->columnCount();
    const QFontMetrics cells(grid->font());
    // The item delegate keeps this much room on each side of a value.
    const int margin = 2 * (grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1) + 4;
    for (int c = 0; c < columns && c < kNotesColumn; ++c) {
        const TColumnDesign& design = kDesign[static_cast<std::size_t>(c)];
        const int sample = cells.horizontalAdvance(QString::fromUtf16(design.sample)) + margin;
        // Values on the rows shown now, and the header text with its own margins.
        const QAbstractItemView* view = grid;
        // Called through the base class because QTableView redeclares sizeHintForColumn as
        // protected.
        const int shown = std::max(view->sizeHintForColumn(c), header->sectionSizeHint(c));
        header->setSectionResizeMode(c, QHeaderView::Interactive);
        // The largest wins: designed 65, sample 78 and shown 90 give 90. A width the operator
        // dragged is replaced on the next call.
        header->resizeSection(c, std::max({design.width, sample, shown}));
    }
    // Without a ninth column there is no such section to stretch.
    if (columns > kNotesColumn)
        header->setSectionResizeMode(kNotesColumn, QHeaderView::Stretch);
}
