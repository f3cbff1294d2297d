/*
 * Runs the callback given at construction on a left-button release; with an empty callback, the
 * click does nothing extra.
 */
#include "ui/clickablelabel.h"

#include <QMouseEvent>

TClickableLabel::TClickableLabel(int designWidth, std::function<void()> onClick, QWidget* parent)
    : TStatusPane(designWidth, parent), FOnClick(std::move(onClick))
{
}

void TClickableLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && FOnClick)
        FOnClick();
    QLabel::mouseReleaseEvent(event);
}
