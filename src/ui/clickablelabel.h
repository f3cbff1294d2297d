#pragma once

#include "ui/statuspane.h"

#include <functional>

// A status-bar pane that opens something when clicked with the left button.
class TClickableLabel : public TStatusPane
{
public:
    TClickableLabel(int designWidth, std::function<void()> onClick, QWidget* parent = nullptr);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> FOnClick;
};
