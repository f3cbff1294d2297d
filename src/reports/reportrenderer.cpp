#include "reports/reportrenderer.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include <algorithm>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

// A4 portrait with 10 mm margins; the page footer takes the last 10 mm of the printable height.
constexpr double kMargin = 10;
constexpr double kWidth = 190;
constexpr double kPageFooterHeight = 10;
constexpr double kBandArea = 297 - 2 * kMargin - kPageFooterHeight;

constexpr double kTitleHeight = 60;
constexpr double kColumnHeaderHeight = 10;
constexpr double kFooterHeight = 16;
constexpr double kSummaryHeight = 1;
constexpr double kFieldTop = 1;
constexpr double kFieldHeight = 5;
// Room between a frame and its text.
constexpr double kPadding = 0.5;
constexpr double kLineWidth = 0.2;

struct TColumn
{
    double left;
    double width;
};
constexpr TColumn kDateColumn{0, 45};
constexpr TColumn kCashierColumn{45, 35};
// With a station column the date and operator columns give it room.
constexpr TColumn kStationDateColumn{0, 33};
constexpr TColumn kStationColumn{33, 22};
constexpr TColumn kStationCashierColumn{55, 25};
constexpr double kTotalLineHeight = 8;
constexpr TColumn kAmountColumn{80, 20};
constexpr double kDenomLeft = 100;
constexpr double kDenomWidth = 15;

TColumn denomColumn(std::size_t index)
{
    return {kDenomLeft + kDenomWidth * static_cast<double>(index), kDenomWidth};
}

QFont arial(double points, bool bold = false)
{
    QFont font(u"Arial"_s);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

double toPixels(double mm, double dpi)
{
    return mm * dpi / 25.4;
}

double toMillimetres(double pixels, double dpi)
{
    return pixels * 25.4 / dpi;
}

// Converts band-relative millimetres into device pixels on one page.
class TPageCanvas
{
public:
    TPageCanvas(QPainter& painter, double dpi) : FPainter(painter), FDpi(dpi) {}

    void setBandTop(double pageTop) { FBandTop = pageTop; }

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
        while (fitted.pointSizeF() > 5 &&
               QFontMetricsF(fitted, FPainter.device()).horizontalAdvance(value) > area.width())
            fitted.setPointSizeF(fitted.pointSizeF() - 0.5);
        FPainter.setFont(fitted);
        FPainter.setPen(color);
        if (!(align & Qt::AlignVertical_Mask))
            align |= Qt::AlignVCenter;
        FPainter.drawText(area, static_cast<int>(align), value);
    }

    void wrappedText(double left, double top, double width, double height, const QString& value, const QFont& font)
    {
        FPainter.setFont(font);
        FPainter.setPen(Qt::black);
        FPainter.drawText(rect(left + kPadding, top, width - 2 * kPadding, height),
                          Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, value);
    }

    void framedText(double left, double top, double width, double height, const QString& value, const QFont& font)
    {
        FPainter.setPen(pen());
        FPainter.drawRect(rect(left, top, width, height));
        text(left, top, width, height, value, font, Qt::AlignHCenter);
    }

    void horizontalLine(double top)
    {
        FPainter.setPen(pen());
        const QRectF r = rect(0, top, kWidth, 0);
        FPainter.drawLine(r.topLeft(), r.topRight());
    }

private:
    QPen pen() const { return QPen(Qt::black, toPixels(kLineWidth, FDpi)); }

    QPainter& FPainter;
    double FDpi;
    double FBandTop = 0;
};

} // namespace

TReportRenderer::TReportRenderer(TReportContent content) : FContent(std::move(content))
{
}

int TReportRenderer::Prepare(const QPagedPaintDevice* device)
{
    // Data bands grow with an operator name or date that needs more than one line.
    const double dpi = device->logicalDpiY();
    const QFont font = arial(10);
    const QFontMetricsF metrics(font, device);
    auto linesHeight = [&](const QString& value, TColumn column) {
        const QRectF box(0, 0, toPixels(column.width - 2 * kPadding, dpi), toPixels(1000, dpi));
        return toMillimetres(metrics.boundingRect(box, Qt::TextWordWrap, value).height(), dpi);
    };
    const bool stations = !FContent.stationTitle.isEmpty();
    FRecordHeights.clear();
    for (const TReportRecord& record : FContent.records) {
        const double content =
            std::max({kFieldHeight, linesHeight(record.cashier, stations ? kStationCashierColumn : kCashierColumn),
                      linesHeight(record.date, stations ? kStationDateColumn : kDateColumn),
                      stations ? linesHeight(record.station, kStationColumn) : 0.0});
        FRecordHeights.append(kFieldTop + content);
    }

    FPages.clear();
    TPage page;
    double top = 0;
    auto place = [&](TBand band, double height, qsizetype record = -1) {
        page.append({band, top, height, record});
        top += height;
    };
    auto breakPage = [&] {
        FPages.append(page);
        page.clear();
        top = 0;
        place(TBand::ColumnHeader, kColumnHeaderHeight);
    };

    place(TBand::Title, kTitleHeight);
    place(TBand::ColumnHeader, kColumnHeaderHeight);
    for (qsizetype i = 0; i < FContent.records.size(); ++i) {
        if (top + FRecordHeights[i] > kBandArea)
            breakPage();
        place(TBand::Data, FRecordHeights[i], i);
    }
    // Labelled total lines follow each other at one pitch, the first one in the footer band.
    const double footerHeight = FContent.totalLines.isEmpty() ? kFooterHeight : 4 + kTotalLineHeight;
    if (top + footerHeight > kBandArea)
        breakPage();
    place(TBand::Footer, footerHeight);
    for (qsizetype i = 1; i < FContent.totalLines.size(); ++i) {
        if (top + kTotalLineHeight > kBandArea)
            breakPage();
        place(TBand::TotalLine, kTotalLineHeight, i);
    }
    // The summary band is empty: it takes no page of its own.
    if (top + kSummaryHeight <= kBandArea)
        place(TBand::Summary, kSummaryHeight);
    FPages.append(page);
    return PageCount();
}

void TReportRenderer::Print(QPagedPaintDevice* device)
{
    Prepare(device);
    QPainter painter;
    if (!painter.begin(device))
        throw std::runtime_error("the report pages cannot be painted on this device");
    painter.setRenderHint(QPainter::Antialiasing);
    // No painter scaling: point-sized fonts are converted with the device's resolution already.
    const double dpi = device->logicalDpiY();
    for (int i = 0; i < PageCount(); ++i) {
        if (i > 0 && !device->newPage())
            throw std::runtime_error("a new report page cannot be started");
        paintPage(painter, dpi, i);
    }
    if (!painter.end())
        throw std::runtime_error("the report pages cannot be finished");
}

void TReportRenderer::paintPage(QPainter& painter, double dpi, int pageIndex) const
{
    TPageCanvas canvas(painter, dpi);
    const QFont normal = arial(10);
    const QFont total = arial(12, true);
    const bool stations = !FContent.stationTitle.isEmpty();
    const TColumn dateColumn = stations ? kStationDateColumn : kDateColumn;
    const TColumn cashierColumn = stations ? kStationCashierColumn : kCashierColumn;
    auto totalLine = [&](double top, const QString& label, const TReportRecord& values) {
        QFont underlined = total;
        underlined.setUnderline(true);
        // A labelled line may use the whole width left of the amount.
        const double labelLeft = label == u"ŁĄCZNIE:"_s ? 50 : 0;
        canvas.text(labelLeft, top, kAmountColumn.left - labelLeft, 7, label, underlined, Qt::AlignRight);
        canvas.text(kAmountColumn.left, top, kAmountColumn.width, 7, values.amount, total, Qt::AlignRight);
        for (std::size_t i = 0; i < kReportDenoms.size(); ++i) {
            const TColumn column = denomColumn(i);
            canvas.text(column.left, top, column.width, 7, values.pieces[i], total, Qt::AlignRight);
        }
    };

    for (const TPlacedBand& placed : FPages[pageIndex]) {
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
                const double top = 39 + 6 * static_cast<double>(i);
                canvas.text(1, top, 50, 5, pairs[i].first, normal, Qt::AlignRight);
                canvas.text(53, top, 69, 5, pairs[i].second, normal, Qt::AlignLeft);
            }
            break;
        }
        case TBand::ColumnHeader:
            canvas.framedText(dateColumn.left, 0, dateColumn.width, 10, u"Data operacji"_s, normal);
            if (stations)
                canvas.framedText(kStationColumn.left, 0, kStationColumn.width, 10, FContent.stationTitle, normal);
            canvas.framedText(cashierColumn.left, 0, cashierColumn.width, 10, u"Operator"_s, normal);
            canvas.framedText(kAmountColumn.left, 0, kAmountColumn.width, 10, u"Kwota"_s, normal);
            canvas.framedText(kDenomLeft, 0, kWidth - kDenomLeft, 5, u"Nominały"_s, normal);
            for (std::size_t i = 0; i < kReportDenoms.size(); ++i) {
                const TColumn column = denomColumn(i);
                canvas.framedText(column.left, 5, column.width, 5, QString::number(kReportDenoms[i]), normal);
            }
            break;
        case TBand::Data: {
            const TReportRecord& record = FContent.records[placed.record];
            const double height = placed.height - kFieldTop;
            canvas.wrappedText(dateColumn.left, kFieldTop, dateColumn.width, height, record.date, normal);
            if (stations)
                canvas.wrappedText(kStationColumn.left, kFieldTop, kStationColumn.width, height, record.station, normal);
            canvas.wrappedText(cashierColumn.left, kFieldTop, cashierColumn.width, height, record.cashier, normal);
            // Every field of a row starts on the same line, however tall the row grew.
            canvas.text(kAmountColumn.left, kFieldTop, kAmountColumn.width, kFieldHeight, record.amount, normal,
                        Qt::AlignRight | Qt::AlignTop);
            for (std::size_t i = 0; i < kReportDenoms.size(); ++i) {
                const TColumn column = denomColumn(i);
                canvas.text(column.left, kFieldTop, column.width, kFieldHeight, record.pieces[i], normal,
                            Qt::AlignRight | Qt::AlignTop);
            }
            break;
        }
        case TBand::Footer:
            canvas.horizontalLine(2);
            if (FContent.totalLines.isEmpty())
                totalLine(4, u"ŁĄCZNIE:"_s, FContent.totals);
            else
                totalLine(4, FContent.totalLines.first().first, FContent.totalLines.first().second);
            break;
        case TBand::TotalLine: {
            const auto& line = FContent.totalLines[placed.record];
            totalLine(0, line.first, line.second);
            break;
        }
        case TBand::Summary:
            break;
        }
    }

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
    TReportRenderer renderer(content);
    {
        QPdfWriter writer(&file);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
        writer.setResolution(600);
        writer.setTitle(content.lbHeader);
        writer.setCreator(u"Norvex kasjer"_s);
        renderer.Print(&writer);
    }
    if (!file.commit())
        throw std::runtime_error(u"cannot write %1: %2"_s.arg(fileName, file.errorString()).toStdString());
    return renderer.PageCount();
}
