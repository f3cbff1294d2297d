#include "ui/clickablelabel.h"

#include <QMouseEvent>

TClickableLabel::TClickableLabel(std::function<void()> onClick, QWidget* parent)
    : QLabel(parent), FOnClick(std::move(onClick))
{
}

void TClickableLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && FOnClick)
        FOnClick();
    QLabel::mouseReleaseEvent(event);
}
