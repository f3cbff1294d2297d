#pragma once

#include <QWidget>

#include <functional>

// The lock panel shown while the window is locked (background mode, nobody signed in): a click anywhere on it,
// or on its label, asks to sign out, which leads to the sign-in. Below the label, in red, what went wrong while nobody
// was looking (a count not stored, the line lost).
class TLockPanel : public QWidget
{
public:
    TLockPanel(std::function<void()> onClick, QWidget* parent);

    // An empty text hides the notice.
    void setNotice(const QString& text);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> FOnClick;
    class QLabel* FNotice = nullptr;
};
