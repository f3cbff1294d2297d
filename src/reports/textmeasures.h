#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTextLayout>

#include <memory>
#include <vector>

class QPaintDevice;
class QPainter;

// The widths, heights and layouts of a printout's texts in one device's fonts, each worked out once: the rows of a
// report repeat their piece counts, names and headings on every page, and a measure asked again is answered with
// the same figure. Fonts are told apart by value, so a font made anew for every page still finds its measures.
class TTextMeasures
{
public:
    // The device must outlive the measures.
    explicit TTextMeasures(const QPaintDevice* device);

    // QFontMetricsF(font, device).horizontalAdvance(text).
    qreal advance(const QFont& font, const QString& text);

    // The size of QFontMetricsF(font, device).boundingRect(box, flags, text); it depends on the box's size alone.
    QSizeF boundingSize(const QFont& font, const QRectF& box, int flags, const QString& text);

    // Draws the text in the box as painter.drawText(box, flags, text) draws it, from a layout kept for a text drawn
    // again in the painter's font and the same size of box: laying a text out and shaping its glyphs is the most of
    // drawing it. The kept layout is laid out and placed line by line as the painter lays out and places its own,
    // so the page is the same. False where the painter is to draw the text itself: the first time a text is seen,
    // and texts, fonts or flags that are not laid out this way.
    bool drawAgain(QPainter& painter, const QRectF& box, int flags, const QString& text);

private:
    struct TKeptLayout
    {
        TKeptLayout(const QString& text, const QFont& font) : layout(text, font) {}
        QTextLayout layout;
        qreal width = 0;
        qreal height = 0;
    };
    struct TBox
    {
        qreal width;
        qreal height;
        int flags;
        bool operator==(const TBox&) const = default;
        friend size_t qHash(const TBox& box, size_t seed = 0)
        {
            return qHashMulti(seed, box.width, box.height, box.flags);
        }
    };
    struct TFontMeasures
    {
        QFont font;
        QFontMetricsF metrics;
        QHash<QString, qreal> advances;
        QHash<TBox, QHash<QString, QSizeF>> boxes;
        // Null for a text seen once.
        QHash<TBox, QHash<QString, std::shared_ptr<TKeptLayout>>> layouts;
    };

    static bool keepable(const QPainter& painter, int flags, const QString& text);
    static std::shared_ptr<TKeptLayout> layOut(const QFont& font, Qt::LayoutDirection direction, QSizeF box, int flags,
                                               const QString& text);
    TFontMeasures& of(const QFont& font);

    const QPaintDevice* FDevice;
    std::vector<std::unique_ptr<TFontMeasures>> FFonts;
    TFontMeasures* FLast = nullptr;
};
