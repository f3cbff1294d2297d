/*
 * Lays a difference protocol out on A4 pages and paints them on a device or into a PDF. Prepare
 * measures the parts and records in FPages which page and height each one gets; paintPage then
 * draws from that record without deciding any breaks. Print prepares the layout on the very device
 * it paints, because the measured text heights depend on it. Both steps take their texts from
 * facts and alertText, so what is measured is also what is drawn.
 */
#include "reports/protocolrenderer.h"

#include "reports/pagedrawing.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

// The cash-operation report's page: A4 portrait, 10 mm margins, a 10 mm page footer.
constexpr double kMargin = 10;
constexpr double kWidth = 190;
constexpr double kPageFooterHeight = 10;
// 297 - 20 - 10 = 267 mm are left for the parts on each page; the footer starts right below.
constexpr double kBandArea = 297 - 2 * kMargin - kPageFooterHeight;
constexpr double kTitleHeight = 22;
constexpr double kFactLine = 6;
constexpr double kRowHeight = 6;
// Must cover the lowest thing drawn in that part, the captions that end at 31 + 5 = 36 mm.
constexpr double kSignaturesHeight = 45;
constexpr double kPadding = 0.5;
constexpr double kLineWidth = 0.2;
// The denomination table.
constexpr double kDenomLeft = 20;
constexpr double kDenomWidth = 40;
constexpr double kPiecesWidth = 40;
constexpr double kAmountWidth = 50;

using pagedrawing::arial;
using pagedrawing::toMillimetres;
using pagedrawing::toPixels;

// Takes millimetres relative to the left margin and to the top of the current part, so the drawing
// code of a part is the same wherever it was placed. setTop has to be called before each part is
// drawn.
class TCanvas
{
public:
    TCanvas(QPainter& painter, double dpi) : FPainter(painter), FDpi(dpi) {}
    void setTop(double top) { FTop = top; }
    // For a part placed at 22 mm, top 0 lies 10 + 22 = 32 mm below the paper's edge.
    QRectF rect(double left, double top, double width, double height) const
    {
        return QRectF(toPixels(kMargin + left, FDpi), toPixels(kMargin + FTop + top, FDpi), toPixels(width, FDpi),
                      toPixels(height, FDpi));
    }
    void text(double left, double top, double width, double height, const QString& value, const QFont& font,
              int flags = Qt::AlignLeft | Qt::AlignVCenter)
    {
        FPainter.setFont(font);
        FPainter.setPen(Qt::black);
        FPainter.drawText(rect(left + kPadding, top, width - 2 * kPadding, height), flags, value);
    }
    void frame(double left, double top, double width, double height)
    {
        FPainter.setPen(QPen(Qt::black, toPixels(kLineWidth, FDpi)));
        FPainter.drawRect(rect(left, top, width, height));
    }
    void line(double left, double top, double width)
    {
        FPainter.setPen(QPen(Qt::black, toPixels(kLineWidth, FDpi)));
        const QRectF r = rect(left, top, width, 0);
        FPainter.drawLine(r.topLeft(), r.topRight());
    }

private:
    QPainter& FPainter;
    double FDpi;
    double FTop = 0;
};

// Prepare takes the height of this part from the number of entries, 4 * 6 + 4 = 28 mm, so an added
// entry gets its room without further changes.
QList<std::pair<QString, QString>> facts(const TDifferenceProtocol& p)
{
    return {
        {u"Stanowisko:"_s, p.desk},
        {u"Liczenie nr:"_s, p.reportNo},
        {u"Data i godzina:"_s, p.countedAt},
        {u"Nr plomby / koperty:"_s, p.sealNo},
    };
}

// Measured in Prepare and drawn in paintPage; the reserved height is right only while both use
// this same text.
QString alertText(const TDifferenceProtocol::TAlertLine& a)
{
    return a.kind + u": "_s + a.text + u" ("_s + a.state + u")"_s;
}

} // namespace

TProtocolRenderer::TProtocolRenderer(TDifferenceProtocol protocol) : FProtocol(std::move(protocol))
{
}

// Starts from an empty layout, so it can be called again for another device. The result is at
// least one page, as the title and the signatures are placed whatever the protocol holds.
int TProtocolRenderer::Prepare(const QPagedPaintDevice* device)
{
    const double dpi = device->logicalDpiY();
    // Has to match the normal font of paintPage, or the alerts would wrap differently from the way
    // they were measured.
    const QFontMetricsF metrics(arial(10), device);
    FPages.clear();
    QList<TPlaced> page;
    double top = 0;
    // Puts a part below the previous one, or on a new page when it does not fit. Title, facts and
    // table header take 22 + 28 + 6 = 56 mm, so 35 rows of 6 mm reach 266 and the 36th, ending at
    // 272, opens the next page. An empty page accepts a part of any height, which avoids a blank
    // page before an oversized one. The index stays -1 for parts that do not come from a list.
    auto place = [&](TPart part, double height, qsizetype index = -1) {
        if (top + height > kBandArea && !page.isEmpty()) {
            FPages.append(page);
            page.clear();
            top = 0;
        }
        page.append({part, top, height, index});
        top += height;
    };
    place(TPart::Title, kTitleHeight);
    place(TPart::Facts, kFactLine * double(facts(FProtocol).size()) + 4);
    // Placed once; rows that run on to another page continue without it.
    place(TPart::TableHeader, kRowHeight);
    for (qsizetype i = 0; i < FProtocol.rows.size(); ++i)
        place(TPart::Row, kRowHeight, i);
    place(TPart::Totals, 3 * kFactLine + 4);
    if (!FProtocol.alerts.isEmpty()) {
        place(TPart::AlertsCaption, 8);
        for (qsizetype i = 0; i < FProtocol.alerts.size(); ++i) {
            // As wide as the text area that paintPage uses, 190 mm less the padding on both sides,
            // and tall enough not to limit the measurement.
            const QRectF box(0, 0, toPixels(kWidth - 2 * kPadding, dpi), toPixels(1000, dpi));
            const double height = toMillimetres(
                metrics.boundingRect(box, Qt::TextWordWrap, alertText(FProtocol.alerts[i])).height(), dpi);
            // A short alert still gets a full 6 mm row. The extra millimetre makes up for the text
            // being drawn half a millimetre below the part's top.
            place(TPart::Alert, std::max(kRowHeight, height + 1), i);
        }
    }
    place(TPart::Signatures, kSignaturesHeight);
    // place stores a page only when the next one begins, so the last page is added here.
    FPages.append(page);
    return PageCount();
}

void TProtocolRenderer::Print(QPagedPaintDevice* device)
{
    Prepare(device);
    pagedrawing::paintPages(device, PageCount(), "protocol",
                            [this](QPainter& painter, double dpi, int page) { paintPage(painter, dpi, page); });
}

// Needs the layout made by Prepare; pageIndex counts from 0 and must be below PageCount.
void TProtocolRenderer::paintPage(QPainter& painter, double dpi, int pageIndex) const
{
    TCanvas canvas(painter, dpi);
    const QFont normal = arial(10);
    const QFont bold = arial(10, true);
    const TDifferenceProtocol& p = FProtocol;
    for (const TPlaced& placed : FPages[pageIndex]) {
        canvas.setTop(placed.top);
        switch (placed.part) {
        case TPart::Title:
            canvas.text(0, 3, kWidth, 11, p.title, arial(20), Qt::AlignHCenter | Qt::AlignVCenter);
            break;
        case TPart::Facts: {
            const QList<std::pair<QString, QString>> lines = facts(p);
            for (qsizetype i = 0; i < lines.size(); ++i) {
                // Labels end at 50 mm, aligned right, and values start at 52, which leaves a
                // narrow gap between the two.
                canvas.text(0, kFactLine * double(i), 50, kFactLine, lines[i].first, normal,
                            Qt::AlignRight | Qt::AlignVCenter);
                canvas.text(52, kFactLine * double(i), kWidth - 52, kFactLine, lines[i].second, bold);
            }
            break;
        }
        case TPart::TableHeader: {
            const QStringList captions{u"Nominał"_s, u"Przeliczono (szt.)"_s, u"Kwota (%1)"_s.arg(p.unit)};
            // Runs parallel to the captions; the rows below use the same three widths, so the
            // columns line up.
            const double widths[] = {kDenomWidth, kPiecesWidth, kAmountWidth};
            double left = kDenomLeft;
            for (qsizetype i = 0; i < captions.size(); ++i) {
                canvas.frame(left, 0, widths[i], kRowHeight);
                canvas.text(left, 0, widths[i], kRowHeight, captions[i], bold, Qt::AlignCenter);
                left += widths[i];
            }
            break;
        }
        case TPart::Row: {
            const TDifferenceProtocol::TRow& row = p.rows[placed.index];
            canvas.text(kDenomLeft, 0, kDenomWidth, kRowHeight, row.denom, normal, Qt::AlignCenter);
            canvas.text(kDenomLeft + kDenomWidth, 0, kPiecesWidth, kRowHeight, row.pieces, normal,
                        Qt::AlignRight | Qt::AlignVCenter);
            canvas.text(kDenomLeft + kDenomWidth + kPiecesWidth, 0, kAmountWidth, kRowHeight, row.amount, normal,
                        Qt::AlignRight | Qt::AlignVCenter);
            canvas.line(kDenomLeft, kRowHeight, kDenomWidth + kPiecesWidth + kAmountWidth);
            break;
        }
        case TPart::Totals: {
            const QList<std::pair<QString, QString>> lines{
                {u"Kwota przeliczona:"_s, p.counted},
                {u"Kwota deklarowana:"_s, p.declared},
                {u"Różnica:"_s, p.difference},
            };
            for (qsizetype i = 0; i < lines.size(); ++i) {
                const double top = 2 + kFactLine * double(i);
                canvas.text(kDenomLeft, top, kDenomWidth + kPiecesWidth, kFactLine, lines[i].first, bold,
                            Qt::AlignRight | Qt::AlignVCenter);
                canvas.text(kDenomLeft + kDenomWidth + kPiecesWidth, top, kAmountWidth, kFactLine, lines[i].second,
                            arial(11, true), Qt::AlignRight | Qt::AlignVCenter);
            }
            break;
        }
        case TPart::AlertsCaption:
            canvas.text(0, 2, kWidth, 5, u"Alerty liczenia i ich rozstrzygnięcie:"_s, bold);
            break;
        case TPart::Alert:
            // Drawn with the height measured for this alert, not a fixed row height, because the
            // text may wrap over several lines.
            canvas.text(0, 0.5, kWidth, placed.height, alertText(p.alerts[placed.index]), normal,
                        Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap);
            break;
        case TPart::Signatures: {
            // Three columns of about 63.3 mm, each with 4 mm free at both sides. The name ends at
            // 14 mm and the line lies at 30, which leaves the space between for the signature. A
            // missing second person and the customer simply have no name printed.
            const double column = kWidth / 3;
            const QStringList captions{u"Kasjer"_s, u"Druga osoba"_s, u"Podpis klienta"_s};
            const QStringList names{p.cashier, p.secondPerson, QString()};
            for (qsizetype i = 0; i < captions.size(); ++i) {
                const double left = column * double(i) + 4;
                canvas.text(left, 8, column - 8, 6, names[i], normal, Qt::AlignHCenter | Qt::AlignBottom);
                canvas.line(left, 30, column - 8);
                canvas.text(left, 31, column - 8, 5, captions[i], normal, Qt::AlignHCenter | Qt::AlignTop);
            }
            break;
        }
        }
    }
    // The footer goes at a fixed place on each page, below the area given to the parts. Its total
    // page count is known because the whole layout is done before painting starts.
    canvas.setTop(kBandArea);
    const QFont small = arial(8);
    canvas.line(0, 0, kWidth);
    canvas.text(0, 0.5, 80, 4.5, u"Norvex Sp. z o.o."_s, small);
    canvas.text(110, 0.5, 80, 4.5, p.generated, small, Qt::AlignRight | Qt::AlignVCenter);
    canvas.text(110, 5, 80, 5, u"strona %1 z %2"_s.arg(pageIndex + 1).arg(PageCount()), small,
                Qt::AlignRight | Qt::AlignVCenter);
}

// The target file is replaced only by the commit, so a failure while painting leaves an earlier
// file in place.
int TProtocolRenderer::SavePdf(const TDifferenceProtocol& protocol, const QString& fileName)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(u"cannot write %1: %2"_s.arg(fileName, file.errorString()).toStdString());
    TProtocolRenderer renderer(protocol);
    {
        // The writer is gone before the commit, while the renderer outside this scope keeps the
        // layout for the page count returned at the end.
        QPdfWriter writer(&file);
        // No device margins, since TCanvas adds kMargin to each position.
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
        writer.setResolution(600);
        writer.setTitle(protocol.title);
        writer.setCreator(u"Norvex kasjer"_s);
        renderer.Print(&writer);
    }
    if (!file.commit())
        throw std::runtime_error(u"cannot write %1: %2"_s.arg(fileName, file.errorString()).toStdString());
    return renderer.PageCount();
}
