// On Windows the taskbar leaves out windows that carry the tool-window bit (WS_EX_TOOLWINDOW, 0x80) in their
// extended style. The bit is set on the hidden window, so the shell sees it before the window shows again.
#include "ui/taskbar.h"

#include <QWidget>

#include <windows.h>

namespace {

void setToolWindowBit(HWND handle, bool on)
{
    const LONG_PTR style = GetWindowLongPtrW(handle, GWL_EXSTYLE);
    const LONG_PTR wanted = on ? (style | WS_EX_TOOLWINDOW) : (style & ~static_cast<LONG_PTR>(WS_EX_TOOLWINDOW));
    if (wanted != style)
        SetWindowLongPtrW(handle, GWL_EXSTYLE, wanted);
}

HWND handleOf(QWidget* window)
{
    return reinterpret_cast<HWND>(window->winId());
}

} // namespace

void hideTaskbarButton(QWidget* window)
{
    if (!window)
        return;
    window->hide();
    const HWND handle = handleOf(window);
    ShowWindow(handle, SW_HIDE);
    setToolWindowBit(handle, true);
}

void showTaskbarButton(QWidget* window)
{
    if (!window)
        return;
    setToolWindowBit(handleOf(window), false);
    window->show();
}

void restoreTaskbarButton(QWidget* window)
{
    if (window)
        setToolWindowBit(handleOf(window), false);
}
