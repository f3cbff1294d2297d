#pragma once

#include "drawer/drawerclose.h"

#include <QString>

class QPagedPaintDevice;

// What the close report prints: one signed close, the desk it belongs to and when it is printed.
struct TCloseReportContent
{
    TDrawerCloseRecord record;
    QString desk;
    QString printedAt;
};

// The close of a drawer on A4 pages, in the cash-operation report's style (Arial, millimetre layout, 10 mm
// margins): title, desk and period, the two people, per currency the position beside the counted figure and
// the difference per denomination, the explanation, and room for both signatures.
class TCloseReport
{
public:
    // Paints every page on the device; returns the number of pages. Throws std::runtime_error on failure.
    static int Print(const TCloseReportContent& content, QPagedPaintDevice* device);
    // The same pages as a PDF file. Throws std::runtime_error when the file cannot be written.
    static int SavePdf(const TCloseReportContent& content, const QString& fileName);
    // The title of the page and of the PDF: "Zamknięcie kasy nr 3".
    static QString Title(const TDrawerCloseRecord& record);
};
