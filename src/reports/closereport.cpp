/*
 * Paints one signed drawer close on A4 pages and saves the same pages as a PDF. Print works down
 * the page through a single TCloseCanvas, whose top position and page count are the state shared
 * by the painting helpers. Text, frames and rules are drawn at the current position without moving
 * it, so callers reserve room with need, draw, and then skip past what they drew. SavePdf runs
 * Print on a PDF writer over a file that replaces its target only when committed.
 */
#include "reports/closereport.h"

#include "model/amountformat.h"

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

// Millimetres throughout. The width of 190 and two margins of 10 make the 210 mm of an A4 page;
// kBottom, 297 - 10 = 287, is measured from the paper's top edge, as FTop is.
constexpr double kMargin = 10;
constexpr double kWidth = 190;
constexpr double kBottom = 297 - kMargin;
constexpr double kLine = 5.5;
constexpr double kLineWidth = 0.2;
constexpr double kPadding = 0.5;

// Columns of a currency's denomination table.
constexpr double kColumns[] = {0, 30, 62, 94, 126, 158, 190};

QFont arial(double points, bool bold = false)
{
    QFont font(u"Arial"_s);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

// Paints in millimetres from the top left corner of the page, moving down as it goes and starting a new page
// when the next block does not fit.
class TCloseCanvas
{
public:
    TCloseCanvas(QPainter& painter, QPagedPaintDevice* device)
        : FPainter(painter), FDevice(device), FDpi(device->logicalDpiY())
    {
    }

    // An inch is 25.4 mm: at the 600 dpi set by SavePdf a 5.5 mm line is 5.5 * 600 / 25.4, about
    // 130 pixels. The vertical resolution serves both directions.
    double px(double mm) const { return mm * FDpi / 25.4; }
    double y() const { return FTop; }
    int pages() const { return FPages; }

    // Must come before a block is drawn, since breaking the page afterwards would split it. An
    // exact fit stays on the page; with FTop at 283, a 5.5 mm line would end at 288.5, beyond 287,
    // so it goes to the top of the next page.
    void need(double height)
    {
        if (FTop + height <= kBottom)
            return;
        if (!FDevice->newPage())
            throw std::runtime_error("a new report page cannot be started");
        ++FPages;
        FTop = kMargin;
    }
    void skip(double mm) { FTop += mm; }

    // Leaves FTop alone, so that several cells can be drawn side by side on one line.
    void text(double left, double width, const QString& value, const QFont& font, Qt::Alignment align = Qt::AlignLeft,
              double height = kLine)
    {
        QFont fitted = font;
        const QRectF area(px(kMargin + left + kPadding), px(FTop), px(width - 2 * kPadding), px(height));
        // Shrinks the font by half a point at a time until the value fits its width. It stops at 5
        // points, so a text still too wide at that size is drawn at 5 points anyway.
        while (fitted.pointSizeF() > 5 && QFontMetricsF(fitted, FDevice).horizontalAdvance(value) > area.width())
            fitted.setPointSizeF(fitted.pointSizeF() - 0.5);
        FPainter.setFont(fitted);
        FPainter.setPen(Qt::black);
        FPainter.drawText(area, static_cast<int>(align | Qt::AlignVCenter), value);
    }
    // Unlike text, this keeps the font size, breaks lines, reserves its own room and moves FTop
    // past what it drew.
    double wrapped(double left, double width, const QString& value, const QFont& font)
    {
        const QFontMetricsF metrics(font, FDevice);
        // The 1000 mm height only keeps the box from limiting the measurement; the width is the
        // one used for drawing, so the lines break at the same places.
        const QRectF box(px(kMargin + left + kPadding), px(FTop), px(width - 2 * kPadding), px(1000));
        const QRectF used = metrics.boundingRect(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, value);
        const double height = used.height() * 25.4 / FDpi + 1;
        // This may start a new page and change FTop, so the rectangle for drawing is built afresh
        // below instead of reusing the measured one.
        need(height);
        FPainter.setFont(font);
        FPainter.drawText(QRectF(px(kMargin + left + kPadding), px(FTop), box.width(), px(height)),
                          Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, value);
        FTop += height;
        return height;
    }
    void rule(double left = 0, double width = kWidth)
    {
        FPainter.setPen(QPen(Qt::black, px(kLineWidth)));
        FPainter.drawLine(QPointF(px(kMargin + left), px(FTop)), QPointF(px(kMargin + left + width), px(FTop)));
    }
    void frame(double left, double width, double height)
    {
        FPainter.setPen(QPen(Qt::black, px(kLineWidth)));
        FPainter.drawRect(QRectF(px(kMargin + left), px(FTop), px(width), px(height)));
    }

private:
    // The painter and the device are borrowed and must outlive the canvas.
    QPainter& FPainter;
    QPagedPaintDevice* FDevice;
    double FDpi;
    double FTop = kMargin;
    int FPages = 1;
};

// Keeps 19 characters, the length of "2027-01-04 18:00:00", which drops anything stored after the
// seconds. Shorter text comes back unchanged.
QString shortDate(const QString& dbDate)
{
    return dbDate.left(19);
}

// One line with the label in the left 60 mm and the value in the remaining 130 mm. It reserves its
// own room, so callers may add such lines conditionally without adjusting a reservation.
void labelled(TCloseCanvas& canvas, const QString& label, const QString& value, bool bold = false)
{
    canvas.need(kLine);
    canvas.text(0, 60, label, arial(10));
    canvas.text(60, 130, value, arial(10, bold));
    canvas.skip(kLine);
}

// The table's rows follow the keys of the denomination differences, and each key is then looked up
// among both the expected and the counted figures.
void paintUnit(TCloseCanvas& canvas, const TDrawerCloseRecord& record, const QString& unit)
{
    const TDrawerCloseUnit& u = record.units[unit];
    const TDrawerFigure expected = u.expected();
    const QMap<QString, TDrawerPieces> differences = u.denominationDifferences();
    const QStringList denoms = sortedDenominations(differences.keys());
    // The caption, the figures and the table's heading stay together.
    canvas.need(8 + 6 * kLine + (denoms.isEmpty() ? 0 : 2 * kLine));
    canvas.skip(3);
    canvas.text(0, kWidth, u"Waluta: %1"_s.arg(unit), arial(12, true), Qt::AlignLeft, 6);
    canvas.skip(6);
    canvas.rule();
    labelled(canvas, u"Otwarcie"_s, FormatMoney(u.position.opening.amount, unit));
    labelled(canvas, u"Wpłaty"_s, FormatMoney(u.position.payins.amount, unit));
    labelled(canvas, u"Wypłaty"_s, FormatMoney(u.position.payouts.amount, unit));
    labelled(canvas, u"Oczekiwany stan"_s, FormatMoney(expected.amount, unit), true);
    labelled(canvas, u"Policzono"_s, FormatMoney(u.counted.amount, unit), true);
    labelled(canvas, u"Różnica"_s, differenceText(u.difference(), unit), true);
    // This line and the one for undirected counts are not part of the six lines reserved above;
    // labelled finds room for each of them.
    if (record.changedAfterClose)
        labelled(canvas, ChangedAfterCloseText,
                 u"oczekiwany stan teraz %1"_s.arg(FormatMoney(record.expectedNow.value(unit).amount, unit)), true);
    if (u.position.undirected != 0)
        labelled(canvas, u"Bez kierunku"_s, u"bez kierunku: %1"_s.arg(u.position.undirected));
    if (denoms.isEmpty())
        return;
    canvas.skip(1);
    const QStringList heading{u"Nominał"_s,        u"Oczekiwano (szt.)"_s, u"Policzono (szt.)"_s,
                              u"Różnica (szt.)"_s, u"Różnica (kwota)"_s,   u""_s};
    canvas.need(kLine);
    // Seven edges bound six columns, so column c is as wide as the distance to the next edge: the
    // second one takes 62 - 30 = 32 mm.
    for (int c = 0; c < 5; ++c) {
        canvas.frame(kColumns[c], kColumns[c + 1] - kColumns[c], kLine);
        canvas.text(kColumns[c], kColumns[c + 1] - kColumns[c], heading[c], arial(9, true), Qt::AlignHCenter);
    }
    // The loop ends before the sixth column, whose entry in the heading list is empty; its caption
    // is drawn here.
    canvas.frame(kColumns[5], kColumns[6] - kColumns[5], kLine);
    canvas.text(kColumns[5], kColumns[6] - kColumns[5], u"Ocena"_s, arial(9, true), Qt::AlignHCenter);
    canvas.skip(kLine);
    for (const QString& denom : denoms) {
        const TDrawerPieces difference = differences.value(denom);
        // The verdict in the last cell follows the sign of the amount, not of the pieces: below
        // zero is a shortage, above zero a surplus, and zero gives a dash.
        const QStringList cells{denom,
                                QString::number(expected.denominations.value(denom).pieces),
                                QString::number(u.counted.denominations.value(denom).pieces),
                                QString::number(difference.pieces),
                                FormatMoney(difference.amount, unit),
                                difference.amount > 0   ? u"nadwyżka"_s
                                : difference.amount < 0 ? u"niedobór"_s
                                                        : u"—"_s};
        // Reserving row by row lets a long table run on to the next page between two rows. The
        // heading is not repeated there.
        canvas.need(kLine);
        for (int c = 0; c < 6; ++c) {
            canvas.frame(kColumns[c], kColumns[c + 1] - kColumns[c], kLine);
            canvas.text(kColumns[c], kColumns[c + 1] - kColumns[c], cells[c], arial(10),
                        c == 0 || c == 5 ? Qt::AlignHCenter : Qt::AlignRight);
        }
        canvas.skip(kLine);
    }
}

} // namespace

// Used for both the page heading and the PDF's title, so the two stay the same.
QString TCloseReport::Title(const TDrawerCloseRecord& record)
{
    return u"%1 nr %2"_s.arg(record.kindText()).arg(record.id);
}

// Positions count from the paper's corner and the canvas adds the 10 mm margins itself, so the
// device should have no page margins of its own.
int TCloseReport::Print(const TCloseReportContent& content, QPagedPaintDevice* device)
{
    const TDrawerCloseRecord& record = content.record;
    QPainter painter;
    if (!painter.begin(device))
        throw std::runtime_error("the report pages cannot be painted on this device");
    painter.setRenderHint(QPainter::Antialiasing);
    TCloseCanvas canvas(painter, device);

    canvas.text(0, kWidth, Title(record), arial(16, true), Qt::AlignHCenter, 9);
    canvas.skip(10);
    labelled(canvas, u"Stanowisko"_s, content.desk);
    labelled(canvas, u"Okres"_s, u"od %1 do %2"_s.arg(shortDate(record.periodFrom), shortDate(record.closedAt)));
    labelled(canvas, u"Liczenie od"_s, shortDate(record.openedAt));
    // An id of 0 in corrects or correctedBy means that there is no such close, and the line is
    // left out.
    if (record.corrects != 0)
        labelled(canvas, u"Koryguje"_s, u"zamknięcie nr %1"_s.arg(record.corrects));
    if (record.correctedBy != 0)
        labelled(canvas, u"Skorygowane"_s, u"zamknięciem nr %1"_s.arg(record.correctedBy), true);
    labelled(canvas, u"Liczył(a)"_s, record.counterName);
    labelled(canvas, u"Zatwierdził(a)"_s, u"%1, %2"_s.arg(record.approverName, shortDate(record.approvedAt)));
    if (record.blind)
        labelled(canvas, u"Tryb"_s, u"zamknięcie na ślepo"_s);
    if (record.changedAfterClose)
        labelled(canvas, u"Uwaga"_s, ChangedAfterCloseText.toUpper(), true);

    for (const QString& unit : record.unitsInOrder())
        paintUnit(canvas, record, unit);

    canvas.skip(4);
    // Covers the caption and one line of text; wrapped then reserves the full height of the
    // explanation.
    canvas.need(2 * kLine);
    canvas.text(0, kWidth, u"Wyjaśnienie różnicy"_s, arial(10, true));
    canvas.skip(kLine);
    canvas.wrapped(0, kWidth, record.explanation.isEmpty() ? u"—"_s : record.explanation, arial(10));

    // Room for the two signatures, side by side, at the foot of the last page.
    canvas.need(25);
    // Blank space for signing by hand. The lines below run from 0 to 80 and from 110 to 190, the
    // right edge of the layout.
    canvas.skip(15);
    canvas.rule(0, 80);
    canvas.rule(110, 80);
    canvas.skip(1);
    canvas.text(0, 80, u"Kasjer: "_s + record.counterName, arial(9), Qt::AlignHCenter);
    canvas.text(110, 80, u"Zatwierdzający: "_s + record.approverName, arial(9), Qt::AlignHCenter);
    canvas.skip(kLine);
    canvas.text(0, kWidth, u"Wydrukowano %1"_s.arg(content.printedAt), arial(8), Qt::AlignRight);

    const int pages = canvas.pages();
    // Ended explicitly rather than by the destructor, so that a failure reaches the caller as an
    // exception.
    if (!painter.end())
        throw std::runtime_error("the report pages cannot be finished");
    return pages;
}

// QSaveFile writes to a temporary file, so an exception before the commit leaves an existing file
// of that name as it was.
int TCloseReport::SavePdf(const TCloseReportContent& content, const QString& fileName)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(u"cannot write %1: %2"_s.arg(fileName, file.errorString()).toStdString());
    int pages = 0;
    {
        // The inner scope destroys the writer before the commit, so it has finished with the file
        // by then.
        QPdfWriter writer(&file);
        // Zero margins, because the canvas already adds its own.
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
        writer.setResolution(600);
        writer.setTitle(Title(content.record));
        writer.setCreator(u"Norvex kasjer"_s);
        pages = Print(content, &writer);
    }
    if (!file.commit())
        throw std::runtime_error(u"cannot write %1: %2"_s.arg(fileName, file.errorString()).toStdString());
    return pages;
}
