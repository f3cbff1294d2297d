#pragma once

#include <QFont>
#include <QString>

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

} // namespace pagedrawing
