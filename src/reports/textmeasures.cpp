#include "reports/textmeasures.h"

#include <QPainter>
#include <QTextOption>
#include <QtMath>

TTextMeasures::TTextMeasures(const QPaintDevice* device) : FDevice(device)
{
}

qreal TTextMeasures::advance(const QFont& font, const QString& text)
{
    TFontMeasures& measures = of(font);
    auto it = measures.advances.constFind(text);
    if (it == measures.advances.cend())
        it = measures.advances.insert(text, measures.metrics.horizontalAdvance(text));
    return *it;
}

QSizeF TTextMeasures::boundingSize(const QFont& font, const QRectF& box, int flags, const QString& text)
{
    TFontMeasures& measures = of(font);
    QHash<QString, QSizeF>& sizes = measures.boxes[TBox{box.width(), box.height(), flags}];
    auto it = sizes.constFind(text);
    if (it == sizes.cend())
        it = sizes.insert(text, measures.metrics.boundingRect(QRectF(QPointF(), box.size()), flags, text).size());
    return *it;
}

bool TTextMeasures::drawAgain(QPainter& painter, const QRectF& box, int flags, const QString& text)
{
    if (!keepable(painter, flags, text))
        return false;
    TFontMeasures& measures = of(painter.font());
    QHash<QString, std::shared_ptr<TKeptLayout>>& kept = measures.layouts[TBox{box.width(), box.height(), flags}];
    auto it = kept.find(text);
    if (it == kept.end()) {
        kept.insert(text, nullptr);
        return false;
    }
    if (!*it)
        *it = layOut(painter.font(), painter.layoutDirection(), box.size(), flags, text);
    const TKeptLayout& laidOut = **it;
    qreal yoff = 0;
    qreal xoff = 0;
    if (flags & Qt::AlignBottom)
        yoff = box.height() - laidOut.height;
    else if (flags & Qt::AlignVCenter)
        yoff = (box.height() - laidOut.height) / 2;
    if (flags & Qt::AlignRight)
        xoff = box.width() - laidOut.width;
    else if (flags & Qt::AlignHCenter)
        xoff = (box.width() - laidOut.width) / 2;
    // A text running out of its box is clipped to it: the painter does that.
    if (!box.contains(QRectF(box.x() + xoff, box.y() + yoff, laidOut.width, laidOut.height)))
        return false;
    for (int i = 0; i < laidOut.layout.lineCount(); ++i) {
        const QTextLine line = laidOut.layout.lineAt(i);
        const qreal advance = line.horizontalAdvance();
        xoff = 0;
        if (flags & Qt::AlignRight)
            xoff = box.width() - advance;
        else if (flags & Qt::AlignHCenter)
            xoff = (box.width() - advance) / 2;
        line.draw(&painter, QPointF(box.x() + xoff, box.y() + yoff));
    }
    return true;
}

// Text of Latin, Greek and Cyrillic letters, common punctuation and the minus sign, without line breaks, tabs,
// mnemonics or spaces at either end, on a painter that does not turn it right to left; alignment and word wrap
// alone; no lines drawn with the text.
bool TTextMeasures::keepable(const QPainter& painter, int flags, const QString& text)
{
    constexpr int kLaidOutFlags = Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter | Qt::AlignTop | Qt::AlignBottom |
                                  Qt::AlignVCenter | Qt::TextWordWrap;
    const QFont& font = painter.font();
    if ((flags & ~kLaidOutFlags) != 0 || text.isEmpty() || painter.layoutDirection() == Qt::RightToLeft ||
        painter.pen().style() == Qt::NoPen || font.underline() || font.overline() || font.strikeOut() ||
        text.front().isSpace() || text.back().isSpace())
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool plain = (u >= 0x20 && u < 0x7f && u != u'&') || (u >= 0xa0 && u < 0x0590) ||
                           (u >= 0x2010 && u <= 0x2027) || (u >= 0x2030 && u <= 0x205e) ||
                           (u >= 0x20a0 && u <= 0x20cf) || u == 0x2212;
        if (!plain)
            return false;
    }
    return true;
}

// The painter's own way: lines at whole pixels one leading apart, as wide as the box with word wrap and unbounded
// without, until the box is full.
std::shared_ptr<TTextMeasures::TKeptLayout> TTextMeasures::layOut(const QFont& font, Qt::LayoutDirection direction,
                                                                  QSizeF box, int flags, const QString& text)
{
    auto laidOut = std::make_shared<TKeptLayout>(text, font);
    QTextLayout& layout = laidOut->layout;
    QTextOption option;
    option.setTextDirection(direction);
    option.setAlignment(Qt::AlignLeft);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    const qreal lineWidth = (flags & Qt::TextWordWrap) ? qMax<qreal>(0, box.width()) : 0x01000000;
    const qreal leading = QFontMetricsF(font).leading();
    qreal height = -leading;
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(lineWidth);
        height += leading;
        height = qCeil(height);
        line.setPosition(QPointF(0., height));
        height += line.ascent() + line.descent();
        laidOut->width = qMax(laidOut->width, line.naturalTextWidth());
        if (height >= box.height())
            break;
    }
    layout.endLayout();
    laidOut->height = height;
    return laidOut;
}

TTextMeasures::TFontMeasures& TTextMeasures::of(const QFont& font)
{
    // A handful of fonts per report: the last one asked for is the likeliest.
    if (FLast && FLast->font == font)
        return *FLast;
    for (const std::unique_ptr<TFontMeasures>& measures : FFonts)
        if (measures->font == font)
            return *(FLast = measures.get());
    FFonts.push_back(std::make_unique<TFontMeasures>(TFontMeasures{font, QFontMetricsF(font, FDevice), {}, {}, {}}));
    return *(FLast = FFonts.back().get());
}
