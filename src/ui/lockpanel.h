#pragma once

#include <QWidget>

#include <functional>

// The lock panel shown while the window is locked (background mode, nobody signed in): a click anywhere on it,
// or on its label, asks to sign out, which leads to the sign-in; cancelling that sign-in comes back here. Below the
// label, in red, what went wrong while nobody was looking (a count not stored, the line lost, a count to check).
// Ending the program is a button of its own, so that no click or key meant for the sign-in ends reception.
class TLockPanel : public QWidget
{
public:
    TLockPanel(std::function<void()> onClick, std::function<void()> onExit, QWidget* parent);

    // An empty text hides the notice.
    void setNotice(const QString& text);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> FOnClick;
    class QLabel* FNotice = nullptr;
};
