/*
 * Lays report content out as a list of bands per page, then draws those pages on a paged device or
 * into a PDF file. Prepare measures the wrapping fields, turns them into band heights and fills
 * the page list; paintPage walks one page's list and draws each band at its stored position
 * through a canvas that converts millimetres to pixels. Both steps share the column helpers and
 * the text measures, so the widths measured are the widths drawn. Painting relies on a preceding
 * Prepare for the same device, which Print takes care of.
 */
#include "reports/reportrenderer.h"

#include "reports/pagedrawing.h"
#include "reports/textmeasures.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

// A4 portrait with 10 mm margins; the page footer takes the last 10 mm of the printable height.
constexpr double kMargin = 10;
constexpr double kWidth = 190;
// Taken off the band area together with both margins: 297 - 20 - 10 leaves 267 mm of bands on a
// page, and every page break in Prepare is decided against that figure.
constexpr double kPageFooterHeight = 10;
constexpr double kBandArea = 297 - 2 * kMargin - kPageFooterHeight;

// Title and column header use 70 mm of the first page, which leaves 197 mm: 32 rows of the least
// height, 6 mm, since a 33rd would end at 268 mm. Later pages carry the column header alone and
// take 42 such rows.
constexpr double kTitleHeight = 60;
constexpr double kColumnHeaderHeight = 10;
constexpr double kCaptionHeight = 8;
// A footer holds one line of sums per currency.
constexpr double kFooterLineHeight = 7;
// Split by the drawing code into 4 mm above the first line of sums, with the rule at 2 mm, and 5
// mm below the last one.
constexpr double kFooterSpace = 9;
constexpr double kSummaryHeight = 1;
// Blank strip above the text of a row. It is part of the band height, so painting subtracts it
// again to get the height of the fields.
constexpr double kFieldTop = 1;
constexpr double kFieldHeight = 5;
constexpr double kAlertLineHeight = 6;
// Room between a frame and its text.
constexpr double kPadding = 0.5;
constexpr double kLineWidth = 0.2;

// Horizontal place of a column in millimetres, counted from the left margin and not from the paper
// edge; the canvas adds the margin.
struct TColumn
{
    double left;
    double width;
};
constexpr TColumn kDateColumn{0, 45};
// With several currencies the date gives room to the currency of each row.
constexpr TColumn kShortDateColumn{0, 33};
constexpr TColumn kCurrencyColumn{33, 12};
// Both operator columns end at 80 mm, here 45 + 35 and with stations 55 + 25, because the amount
// column starts there in every layout. Changing a width to the left of it has to keep that sum.
constexpr TColumn kCashierColumn{45, 35};
// With a station column the date, the currency and the operator give it room.
constexpr TColumn kStationDateColumn{0, 33};
constexpr TColumn kStationShortDateColumn{0, 23};
constexpr TColumn kStationCurrencyColumn{23, 12};
constexpr TColumn kStationColumn{35, 20};
constexpr TColumn kStationCashierColumn{55, 25};
constexpr TColumn kTotalLabelColumn{0, 80};
constexpr TColumn kAmountColumn{80, 20};
constexpr double kDenomLeft = 100;

// The piece columns share the room right of the amount; six columns are the designed 15 mm each.
TColumn denomColumn(const TReportContent& content, qsizetype index)
{
    // The lower bound of 1 keeps the division defined when there are no piece columns. Seven
    // columns, as for EUR and PLN together, get 90 / 7, about 12.9 mm each, so their texts may be
    // shrunk where six columns would not need it.
    const double width =
        (kWidth - kDenomLeft) / static_cast<double>(std::max<qsizetype>(content.pieceColumns.size(), 1));
    return {kDenomLeft + width * static_cast<double>(index), width};
}

// The station title doubles as the switch for the station column: a station text in the records is
// ignored while the title is empty.
bool hasStations(const TReportContent& content)
{
    return !content.stationTitle.isEmpty();
}

TColumn dateColumn(const TReportContent& content)
{
    if (hasStations(content))
        return content.showCurrency ? kStationShortDateColumn : kStationDateColumn;
    return content.showCurrency ? kShortDateColumn : kDateColumn;
}

// Gives a place even when no currency column is shown; callers test showCurrency before they draw
// in it.
TColumn currencyColumn(const TReportContent& content)
{
    return hasStations(content) ? kStationCurrencyColumn : kCurrencyColumn;
}

TColumn cashierColumn(const TReportContent& content)
{
    return hasStations(content) ? kStationCashierColumn : kCashierColumn;
}

// One currency takes 9 + 7 = 16 mm, three take 30 mm. A group without totals still gets the height
// of one line, so its rule has room.
double footerHeight(const TReportGroup& group)
{
    return kFooterSpace + kFooterLineHeight * static_cast<double>(std::max<qsizetype>(group.totals.size(), 1));
}

using pagedrawing::arial;
using pagedrawing::toMillimetres;
using pagedrawing::toPixels;

// Converts band-relative millimetres into device pixels on one page.
class TPageCanvas
{
public:
    TPageCanvas(QPainter& painter, double dpi, TTextMeasures& measures)
        : FPainter(painter), FDpi(dpi), FMeasures(measures)
    {
    }

    void setBandTop(double pageTop) { FBandTop = pageTop; }

    // The one place where the margin and the band position are added. A negative left is allowed
    // and reaches into the margin: -6 lies 4 mm from the paper edge.
    QRectF rect(double left, double top, double width, double height) const
    {
        return QRectF(toPixels(kMargin + left, FDpi), toPixels(FBandTop + top, FDpi), toPixels(width, FDpi),
                      toPixels(height, FDpi));
    }

    void text(double left, double top, double width, double height, const QString& value, const QFont& font,
              Qt::Alignment align, const QColor& color = Qt::black)
    {
        const QRectF area = rect(left + kPadding, top, width - 2 * kPadding, height);
        // One-line fields shrink rather than run into the neighbouring column.
        QFont fitted = font;
        // Goes down in half points and stops at 5 points even if the value is still too wide, so
        // the loop ends for any text. The measured width is the padded one, 1 mm less than the
        // column.
        while (fitted.pointSizeF() > 5 && FMeasures.advance(fitted, value) > area.width())
            fitted.setPointSizeF(fitted.pointSizeF() - 0.5);
        setFont(fitted);
        // Alignments given without a vertical part are centred in the field. Row fields pass
        // AlignTop themselves, to stay level with wrapped neighbours in a taller row.
        setTextPen(color);
        if (!(align & Qt::AlignVertical_Mask))
            align |= Qt::AlignVCenter;
        draw(area, static_cast<int>(align), value);
    }

    // Keeps the font size and breaks lines instead, so the caller must give a height measured
    // beforehand for the same font and width. Prepare does this for dates, operators, stations and
    // the alert and closing lines.
    void wrappedText(double left, double top, double width, double height, const QString& value, const QFont& font)
    {
        setFont(font);
        setTextPen(Qt::black);
        draw(rect(left + kPadding, top, width - 2 * kPadding, height), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
             value);
    }

    // A column heading keeps its size: a heading too wide for its cell goes onto a second line where the cell
    // has room for one.
    void framedText(double left, double top, double width, double height, const QString& value, const QFont& font)
    {
        setLinePen();
        FPainter.drawRect(rect(left, top, width, height));
        const QRectF area = rect(left + kPadding, top, width - 2 * kPadding, height);
        const QSizeF wrapped = FMeasures.boundingSize(font, area, Qt::AlignCenter | Qt::TextWordWrap, value);
        // Wrapping is chosen when one line is too wide and the wrapped block fits both ways. A
        // single long word stays too wide and two lines are too tall for the 5 mm denomination
        // cells; such headings go to text(), which shrinks them.
        if (FMeasures.advance(font, value) > area.width() && wrapped.width() <= area.width() &&
            wrapped.height() <= area.height()) {
            setFont(font);
            setTextPen(Qt::black);
            draw(area, Qt::AlignCenter | Qt::TextWordWrap, value);
            return;
        }
        text(left, top, width, height, value, font, Qt::AlignHCenter);
    }

    void horizontalLine(double top)
    {
        setLinePen();
        const QRectF r = rect(0, top, kWidth, 0);
        FPainter.drawLine(r.topLeft(), r.topRight());
    }

private:
    QPen pen() const { return QPen(Qt::black, toPixels(kLineWidth, FDpi)); }

    // The measures get the first chance to draw the text; when drawAgain returns false, the
    // painter lays it out in the ordinary way. Font and pen must be set before this call.
    void draw(const QRectF& area, int flags, const QString& value)
    {
        if (!FMeasures.drawAgain(FPainter, area, flags, value))
            FPainter.drawText(area, flags, value);
    }

    // A pen is made for every text otherwise, only for the painter to find it has that pen already.
    void setTextPen(const QColor& color)
    {
        if (FTextColor == color)
            return;
        FPainter.setPen(color);
        FTextColor = color;
    }

    void setLinePen()
    {
        // The line pen bypasses the remembered text colour, so that is cleared. Otherwise a black
        // text after a rule would be taken to have its pen already and would be drawn with the
        // line pen.
        FPainter.setPen(pen());
        FTextColor.reset();
    }

    // The painter makes a device font of every font it is given: the same font twice in a row is given once.
    void setFont(const QFont& font)
    {
        if (FFont == font)
            return;
        FPainter.setFont(font);
        FFont = font;
    }

    // The remembered font and colour hold only while nobody else changes this painter. A canvas is
    // therefore made anew for each page and all drawing on that page goes through it.
    QPainter& FPainter;
    double FDpi;
    TTextMeasures& FMeasures;
    double FBandTop = 0;
    // What the canvas last gave the painter; none at the start of a page, and no text pen after a line pen.
    std::optional<QFont> FFont;
    std::optional<QColor> FTextColor;
};

} // namespace

TReportRenderer::TReportRenderer(TReportContent content) : FContent(std::move(content))
{
}

// Discards any earlier layout, so it may be called again for another device. The page list depends
// on that device's font metrics and resolution.
int TReportRenderer::Prepare(const QPagedPaintDevice* device)
{
    // Data bands grow with an operator name or date that needs more than one line.
    const double dpi = device->logicalDpiY();
    const QFont font = arial(10);
    // Kept as a member because paintPage draws with the same measures; painting before this line
    // has run would dereference a null pointer.
    FMeasures = std::make_shared<TTextMeasures>(device);
    TTextMeasures& measures = *FMeasures;
    auto wrappedHeight = [&](const QString& value, double width) {
        // The box is 1000 mm tall so that its height does not limit the measurement; only the
        // width decides where lines break.
        const QRectF box(0, 0, toPixels(width, dpi), toPixels(1000, dpi));
        return toMillimetres(measures.boundingSize(font, box, Qt::TextWordWrap, value).height(), dpi);
    };
    // Takes off the padding on both sides, exactly as wrappedText does when it draws. If the two
    // differed, a text could wrap into more lines than its row has room for.
    auto linesHeight = [&](const QString& value, TColumn column) {
        return wrappedHeight(value, column.width - 2 * kPadding);
    };
    const TColumn date = dateColumn(FContent);
    // Heights are stored by group and record in the order of the content, so the same pair of
    // indexes finds both the record and its height in the placing loop below.
    FRecordHeights.clear();
    for (const TReportGroup& group : std::as_const(FContent.groups)) {
        QList<double> heights;
        for (const TReportRecord& record : group.records) {
            // The tallest wrapping field sets the row, with 5 mm as the least. Currency, amount
            // and pieces are left out because they shrink to one line instead of wrapping.
            const double content = std::max(
                {kFieldHeight, linesHeight(record.cashier, cashierColumn(FContent)), linesHeight(record.date, date),
                 hasStations(FContent) ? linesHeight(record.station, kStationColumn) : 0.0});
            heights.append(kFieldTop + content);
        }
        FRecordHeights.append(heights);
    }

    FPages.clear();
    TPage page;
    double top = 0;
    // Puts a band at the current position and moves the position past it. It does not check for
    // room: callers compare with kBandArea first and break the page if needed.
    auto place = [&](TBand band, double height, qsizetype group = -1, qsizetype record = -1) {
        page.append({band, top, height, group, record});
        top += height;
    };
    // Closes the current page and starts the next with the column header, so that rows carried
    // over keep their headings. The same header also tops pages that go on with totals, alerts or
    // closing lines.
    auto breakPage = [&] {
        FPages.append(page);
        page.clear();
        top = 0;
        place(TBand::ColumnHeader, kColumnHeaderHeight);
    };

    place(TBand::Title, kTitleHeight);
    place(TBand::ColumnHeader, kColumnHeaderHeight);
    for (qsizetype g = 0; g < FContent.groups.size(); ++g) {
        const TReportGroup& group = FContent.groups[g];
        if (!group.caption.isEmpty()) {
            // A caption never stands alone at the foot of a page.
            const double first = group.records.isEmpty() ? 0 : FRecordHeights[g].first();
            // For example, at 255 mm a caption of 8 mm and a first row of 6 mm would end at 269
            // mm, past 267, so both move to the next page.
            if (top + kCaptionHeight + first > kBandArea)
                breakPage();
            place(TBand::GroupCaption, kCaptionHeight, g);
        }
        for (qsizetype i = 0; i < group.records.size(); ++i) {
            // Tested once per row: after a break the row is placed whatever its height, and a row
            // is never divided between pages.
            if (top + FRecordHeights[g][i] > kBandArea)
                breakPage();
            place(TBand::Data, FRecordHeights[g][i], g, i);
        }
        // The sums of a group are kept in one band, so the lines of its currencies move to a new
        // page together, even if only the last would not fit.
        if (top + footerHeight(group) > kBandArea)
            breakPage();
        place(TBand::Footer, footerHeight(group), g);
    }
    // The marked counts follow the totals; a caption never stands alone at the foot of a page.
    if (!FContent.alertLines.isEmpty()) {
        if (top + kCaptionHeight + kAlertLineHeight > kBandArea)
            breakPage();
        place(TBand::AlertCaption, kCaptionHeight);
        for (qsizetype i = 0; i < FContent.alertLines.size(); ++i) {
            // The 6 mm taken off the width is the strip for the mark, which must match the indent
            // used in painting. The extra millimetre becomes half a millimetre above the text and
            // half below it.
            const double height =
                std::max(kAlertLineHeight, wrappedHeight(FContent.alertLines[i], kWidth - 6 - 2 * kPadding) + 1);
            if (top + height > kBandArea)
                breakPage();
            place(TBand::AlertLine, height, -1, i);
        }
    }
    // The lines of their own caption follow in the same way.
    if (!FContent.closeLines.isEmpty()) {
        if (top + kCaptionHeight + kAlertLineHeight > kBandArea)
            breakPage();
        place(TBand::CloseCaption, kCaptionHeight);
        for (qsizetype i = 0; i < FContent.closeLines.size(); ++i) {
            // These lines have no mark beside them and use the full width, here and in painting.
            const double height =
                std::max(kAlertLineHeight, wrappedHeight(FContent.closeLines[i], kWidth - 2 * kPadding) + 1);
            if (top + height > kBandArea)
                breakPage();
            place(TBand::CloseLine, height, -1, i);
        }
    }
    // The summary band is empty: it takes no page of its own.
    if (top + kSummaryHeight <= kBandArea)
        place(TBand::Summary, kSummaryHeight);
    // The last page is stored here and not by breakPage. It holds at least a header, so even a
    // report without groups has one page.
    FPages.append(page);
    return PageCount();
}

void TReportRenderer::Print(QPagedPaintDevice* device)
{
    // Laid out again for this very device, since heights measured on a preview or at another
    // resolution need not suit it. The page count must be settled before painting, as each page
    // prints the total.
    Prepare(device);
    pagedrawing::paintPages(device, PageCount(), "report",
                            [this](QPainter& painter, double dpi, int page) { paintPage(painter, dpi, page); });
}

// The page index counts from 0; the printed number is one higher.
void TReportRenderer::paintPage(QPainter& painter, double dpi, int pageIndex) const
{
    TPageCanvas canvas(painter, dpi, *FMeasures);
    const QFont normal = arial(10);
    const QFont total = arial(12, true);

    for (const TPlacedBand& placed : FPages[pageIndex]) {
        // Band positions start at 0 below the top margin, so the margin is added here, while the
        // left margin is added in rect.
        canvas.setBandTop(kMargin + placed.top);
        switch (placed.band) {
        case TBand::Title: {
            canvas.text(0, 5, kWidth, 11, FContent.lbHeader, arial(20), Qt::AlignHCenter);
            canvas.text(0, 16, kWidth, 11, FContent.lbSubHeader, arial(20), Qt::AlignHCenter);
            const std::array<std::pair<QString, QString>, 3> pairs{{
                {u"Data wygenerowania raportu: "_s, FContent.lbDateTime},
                {u"Pozycji na raporcie:"_s, FContent.lbCounter},
                {u"Waluta raportu:"_s, FContent.lbCurrency},
            }};
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                // The three lines start at 39, 45 and 51 mm and end at 56 mm, inside the 60 mm of
                // the title band.
                const double top = 39 + 6 * static_cast<double>(i);
                canvas.text(1, top, 50, 5, pairs[i].first, normal, Qt::AlignRight);
                canvas.text(53, top, 69, 5, pairs[i].second, normal, Qt::AlignLeft);
            }
            break;
        }
        case TBand::ColumnHeader: {
            const TColumn date = dateColumn(FContent);
            canvas.framedText(date.left, 0, date.width, 10, u"Data operacji"_s, normal);
            const TColumn currency = currencyColumn(FContent);
            const TColumn cashier = cashierColumn(FContent);
            if (FContent.showCurrency)
                canvas.framedText(currency.left, 0, currency.width, 10, u"Waluta"_s, normal);
            if (hasStations(FContent))
                canvas.framedText(kStationColumn.left, 0, kStationColumn.width, 10, FContent.stationTitle, normal);
            canvas.framedText(cashier.left, 0, cashier.width, 10, u"Operator"_s, normal);
            canvas.framedText(kAmountColumn.left, 0, kAmountColumn.width, 10, u"Kwota"_s, normal);
            // The denomination heading takes the upper half of the 10 mm header and the captions
            // of the piece columns the lower half; the other headings fill the whole height.
            canvas.framedText(kDenomLeft, 0, kWidth - kDenomLeft, 5, u"Nominały"_s, normal);
            for (qsizetype i = 0; i < FContent.pieceColumns.size(); ++i) {
                const TColumn column = denomColumn(FContent, i);
                canvas.framedText(column.left, 5, column.width, 5, FContent.pieceColumns[i].caption(), normal);
            }
            break;
        }
        case TBand::GroupCaption:
            canvas.text(0, 2, kWidth, 5, FContent.groups[placed.group].caption, arial(10, true), Qt::AlignLeft);
            break;
        case TBand::Data: {
            const TReportRecord& record = FContent.groups[placed.group].records[placed.record];
            const double height = placed.height - kFieldTop;
            // In the margin, so that no column gives way to it.
            if (record.alerted)
                canvas.text(-6, kFieldTop, 6, kFieldHeight, alertMark(), arial(10, true),
                            Qt::AlignHCenter | Qt::AlignTop, QColor(0xc6, 0x28, 0x28));
            const TColumn date = dateColumn(FContent);
            canvas.wrappedText(date.left, kFieldTop, date.width, height, record.date, normal);
            const TColumn currency = currencyColumn(FContent);
            const TColumn cashier = cashierColumn(FContent);
            if (FContent.showCurrency)
                canvas.text(currency.left, kFieldTop, currency.width, kFieldHeight, record.currency, normal,
                            Qt::AlignHCenter | Qt::AlignTop);
            if (hasStations(FContent))
                canvas.wrappedText(kStationColumn.left, kFieldTop, kStationColumn.width, height, record.station,
                                   normal);
            canvas.wrappedText(cashier.left, kFieldTop, cashier.width, height, record.cashier, normal);
            // Every field of a row starts on the same line, however tall the row grew.
            canvas.text(kAmountColumn.left, kFieldTop, kAmountColumn.width, kFieldHeight, record.amount, normal,
                        Qt::AlignRight | Qt::AlignTop);
            // Bounded by both lists: a record with fewer texts than there are columns leaves the
            // rest blank, and surplus texts are not drawn outside the table.
            for (qsizetype i = 0; i < record.pieces.size() && i < FContent.pieceColumns.size(); ++i) {
                const TColumn column = denomColumn(FContent, i);
                canvas.text(column.left, kFieldTop, column.width, kFieldHeight, record.pieces[i], normal,
                            Qt::AlignRight | Qt::AlignTop);
            }
            break;
        }
        case TBand::Footer: {
            canvas.horizontalLine(2);
            // A copy, so that the label is underlined while the sums beside it keep the plain bold
            // font.
            QFont underlined = total;
            underlined.setUnderline(true);
            const TReportGroup& group = FContent.groups[placed.group];
            for (qsizetype line = 0; line < group.totals.size(); ++line) {
                const TReportTotal& sums = group.totals[line];
                const double top = 4 + kFooterLineHeight * static_cast<double>(line);
                canvas.text(kTotalLabelColumn.left, top, kTotalLabelColumn.width, kFooterLineHeight, sums.label,
                            underlined, Qt::AlignRight);
                canvas.text(kAmountColumn.left, top, kAmountColumn.width, kFooterLineHeight, sums.sums.amount, total,
                            Qt::AlignRight);
                for (qsizetype i = 0; i < sums.sums.pieces.size() && i < FContent.pieceColumns.size(); ++i) {
                    const TColumn column = denomColumn(FContent, i);
                    canvas.text(column.left, top, column.width, kFooterLineHeight, sums.sums.pieces[i], total,
                                Qt::AlignRight);
                }
            }
            break;
        }
        case TBand::Summary:
            break;
        case TBand::AlertCaption:
            canvas.text(0, 2, kWidth, 5, alertListCaption(), arial(10, true), Qt::AlignLeft);
            break;
        case TBand::AlertLine:
            canvas.text(0, 0.5, 6, kFieldHeight, alertMark(), arial(10, true), Qt::AlignHCenter | Qt::AlignTop,
                        QColor(0xc6, 0x28, 0x28));
            // The record index of an alert band points into alertLines, and that of a closing band
            // into closeLines; their group index stays -1 and must not be used.
            canvas.wrappedText(6, 0.5, kWidth - 6, placed.height - 0.5, FContent.alertLines[placed.record], normal);
            break;
        case TBand::CloseCaption:
            canvas.text(0, 2, kWidth, 5, FContent.closeCaption, arial(10, true), Qt::AlignLeft);
            break;
        case TBand::CloseLine:
            canvas.wrappedText(0, 0.5, kWidth, placed.height - 0.5, FContent.closeLines[placed.record], normal);
            break;
        }
    }

    // The footer starts at 10 + 267 = 277 mm on every page, however full the page is, and ends at
    // the bottom margin.
    canvas.setBandTop(kMargin + kBandArea);
    const QFont small = arial(8);
    canvas.horizontalLine(0);
    canvas.text(0, 0.5, 51, 4.5, FContent.companyLine, small, Qt::AlignLeft);
    canvas.text(129, 0.5, 61, 4.5, FContent.generated, small, Qt::AlignRight);
    canvas.text(0, 5, 80, 5, FContent.lbCompany, small, Qt::AlignLeft, QColor(192, 192, 192));
    canvas.text(148, 5, 42, 5, u"strona %1 z %2"_s.arg(pageIndex + 1).arg(PageCount()), small, Qt::AlignRight);
}

int TReportRenderer::SavePdf(const TReportContent& content, const QString& fileName)
{
    // An earlier file of that name stays as it was unless the whole report is written.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(u"cannot write %1: %2"_s.arg(fileName, file.errorString()).toStdString());
    // Works on its own copy of the content; the caller's stays available for the document title
    // below.
    TReportRenderer renderer(content);
    {
        QPdfWriter writer(&file);
        // The writer gets no margins because the canvas already adds 10 mm on its own; margins
        // here would shift the drawing a second time.
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
        // Set before Print, because Prepare reads the resolution from the device to convert its
        // measurements.
        writer.setResolution(600);
        writer.setTitle(content.lbHeader);
        writer.setCreator(u"Norvex kasjer"_s);
        renderer.Print(&writer);
    }
    // Reached after the inner block has destroyed the writer, so nothing still uses the file. The
    // commit puts the new file in place of the old one and reports failed writes; if Print throws,
    // it is not reached and the old file remains.
    if (!file.commit())
        throw std::runtime_error(u"cannot write %1: %2"_s.arg(fileName, file.errorString()).toStdString());
    return renderer.PageCount();
}
