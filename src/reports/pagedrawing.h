#pragma once

#include <QFont>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QString>

#include <functional>
#include <stdexcept>
#include <string>

// What every printed page of the program shares: its font and the millimetre layout converted with the
// device's resolution (never by scaling the painter, or point-sized fonts grow with it).
namespace pagedrawing {

inline QFont arial(double points, bool bold = false)
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

inline double toPixels(double mm, double dpi)
{
    return mm * dpi / 25.4;
}

inline double toMillimetres(double pixels, double dpi)
{
    return pixels * 25.4 / dpi;
}

// Paints pages 0 .. pages-1 on the device, each on a page of its own. No painter scaling: point-sized fonts are
// converted with the device's resolution already. what names the pages in the failures ("report").
inline void paintPages(QPagedPaintDevice* device, int pages, const std::string& what,
                       const std::function<void(QPainter& painter, double dpi, int page)>& paintPage)
{
    QPainter painter;
    if (!painter.begin(device))
        throw std::runtime_error("the " + what + " pages cannot be painted on this device");
    painter.setRenderHint(QPainter::Antialiasing);
    const double dpi = device->logicalDpiY();
    for (int i = 0; i < pages; ++i) {
        if (i > 0 && !device->newPage())
            throw std::runtime_error("a new " + what + " page cannot be started");
        paintPage(painter, dpi, i);
    }
    if (!painter.end())
        throw std::runtime_error("the " + what + " pages cannot be finished");
}

} // namespace pagedrawing
