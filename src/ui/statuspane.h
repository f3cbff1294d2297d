#pragma once

#include <QLabel>

// A status-bar pane: it asks for its designed width (more when its text is longer) but gives way when the
// window is narrower, cutting its text with an ellipsis; the whole text then shows as its tooltip, above the
// pane's own tooltip if it has one.
class TStatusPane : public QLabel
{
public:
    explicit TStatusPane(int designWidth, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // True while the text does not fit and is shown cut.
    bool isElided() const;
    // What the tooltip shows now.
    QString toolTipText() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int FDesignWidth;
};
