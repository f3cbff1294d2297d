/*
 * A label for a status bar that shortens its text with an ellipsis when space runs out and then
 * offers the whole text as a tool tip. isElided makes the decision for both painting and tool tip,
 * so the two always agree.
 */
#include "ui/statuspane.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

#include <algorithm>

TStatusPane::TStatusPane(int designWidth, QWidget* parent) : QLabel(parent), FDesignWidth(designWidth)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

// The design width is a floor: with 120, a text 80 wide still asks for 120, while one 200 wide
// asks for 200.
QSize TStatusPane::sizeHint() const
{
    const QSize text = QLabel::sizeHint();
    return {std::max(FDesignWidth, text.width()), text.height()};
}

QSize TStatusPane::minimumSizeHint() const
{
    // An empty pane is the first to give its room to the others.
    if (text().isEmpty())
        return {0, QLabel::minimumSizeHint().height()};
    // A few letters and the ellipsis stay readable however narrow the window gets.
    const int least = fontMetrics().horizontalAdvance(QStringLiteral("Wwww…")) + contentsMargins().left() +
                      contentsMargins().right() + 2 * margin();
    // The smaller value wins so that the minimum never exceeds the preferred width, as it could
    // for a short text with a small design width.
    return {std::min(least, sizeHint().width()), QLabel::minimumSizeHint().height()};
}

// The margin counts on both sides: with a contents width of 100 and a margin of 2, a text 96 wide
// fits and one 97 wide is elided.
bool TStatusPane::isElided() const
{
    return !text().isEmpty() && fontMetrics().horizontalAdvance(text()) > contentsRect().width() - 2 * margin();
}

QString TStatusPane::toolTipText() const
{
    if (!isElided())
        return toolTip();
    return toolTip().isEmpty() ? text() : text() + QLatin1Char('\n') + toolTip();
}

bool TStatusPane::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const QString tip = toolTipText();
        if (tip.isEmpty()) {
            QToolTip::hideText();
            // An ignored tool tip event lets Qt offer it to the parent widget, which may have a
            // tip of its own.
            event->ignore();
        } else {
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tip, this);
        }
        return true;
    }
    return QLabel::event(event);
}

void TStatusPane::paintEvent(QPaintEvent* event)
{
    if (!isElided()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    // QLabel's own painting is skipped on this path, so the frame has to be drawn here.
    drawFrame(&painter);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(), shown,
                          foregroundRole());
}
