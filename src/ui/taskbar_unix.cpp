// Without an extended window style, the window type is what keeps a window out of the task list: window
// managers leave tool (utility) windows out of the taskbar.
#include "ui/taskbar.h"

#include <QWidget>

namespace {

void setWindowType(QWidget* window, Qt::WindowType type)
{
    const Qt::WindowFlags flags = window->windowFlags();
    if ((flags & Qt::WindowType_Mask) == type)
        return;
    // Changing the type of a hidden window does not show it; the next show maps it with the new type.
    window->setWindowFlags((flags & ~Qt::WindowType_Mask) | type);
}

} // namespace

void hideTaskbarButton(QWidget* window)
{
    if (!window)
        return;
    window->hide();
    setWindowType(window, Qt::Tool);
}

void showTaskbarButton(QWidget* window)
{
    if (!window)
        return;
    setWindowType(window, Qt::Window);
    window->show();
}

void restoreTaskbarButton(QWidget* window)
{
    if (window)
        setWindowType(window, Qt::Window);
}
