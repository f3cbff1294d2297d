#pragma once

#include <QLabel>

#include <functional>

// A status-bar pane that opens something when clicked with the left button.
class TClickableLabel : public QLabel
{
public:
    explicit TClickableLabel(std::function<void()> onClick, QWidget* parent = nullptr);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> FOnClick;
};
