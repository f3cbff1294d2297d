#pragma once

#include "reports/reportdata.h"

#include <QList>
#include <QString>

#include <memory>

class QPagedPaintDevice;
class QPainter;
class TTextMeasures;

// Lays the cash-operation report out in bands on A4 pages and paints them. Positions are millimetres on the
// page and become device pixels through the device's resolution, so the same pages come out on a printer,
// in the print preview and in a PDF file.
class TReportRenderer
{
public:
    explicit TReportRenderer(TReportContent content);

    // Breaks the bands into pages with the font metrics of this device; returns the number of pages.
    int Prepare(const QPagedPaintDevice* device);
    int PageCount() const { return static_cast<int>(FPages.size()); }

    // Prepares for this device and paints every page on it.
    void Print(QPagedPaintDevice* device);

    // The same pages as a PDF file; returns the number of pages. Throws std::runtime_error when the file cannot
    // be written.
    static int SavePdf(const TReportContent& content, const QString& fileName);

    enum class TBand {
        Title,
        ColumnHeader,
        GroupCaption,
        Data,
        Footer,
        Summary,
        AlertCaption,
        AlertLine,
        CloseCaption,
        CloseLine
    };
    struct TPlacedBand
    {
        TBand band;
        double top = 0;    // mm below the top margin
        double height = 0; // mm
        qsizetype group = -1;
        qsizetype record = -1;
    };
    using TPage = QList<TPlacedBand>;
    const QList<TPage>& Pages() const { return FPages; }

private:
    void paintPage(QPainter& painter, double dpi, int pageIndex) const;

    TReportContent FContent;
    // Made by Prepare for its device; painting measures with it too.
    std::shared_ptr<TTextMeasures> FMeasures;
    QList<TPage> FPages;
    // Per group, per record.
    QList<QList<double>> FRecordHeights;
};
