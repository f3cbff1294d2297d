#pragma once

#include "reports/differenceprotocol.h"

#include <QList>

class QPagedPaintDevice;
class QPainter;

// Draws "Protokół różnicy" on A4 pages in the style of the cash-operation report: the same margins, fonts and
// page footer. Alerts that do not fit go on to another page; the signatures stay together at the end.
class TProtocolRenderer
{
public:
    explicit TProtocolRenderer(TDifferenceProtocol protocol);

    // Lays the parts out with this device's font metrics; returns the number of pages.
    int Prepare(const QPagedPaintDevice* device);
    int PageCount() const { return static_cast<int>(FPages.size()); }
    void Print(QPagedPaintDevice* device);
    // Throws std::runtime_error when the file cannot be written; returns the number of pages.
    static int SavePdf(const TDifferenceProtocol& protocol, const QString& fileName);

private:
    enum class TPart { Title, Facts, TableHeader, Row, Totals, AlertsCaption, Alert, Signatures };
    struct TPlaced
    {
        TPart part;
        double top = 0;
        double height = 0;
        qsizetype index = -1;
    };
    void paintPage(QPainter& painter, double dpi, int pageIndex) const;

    TDifferenceProtocol FProtocol;
    QList<QList<TPlaced>> FPages;
};
