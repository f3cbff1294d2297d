/*
 * Covers a locked window with a caption, a scrolling list of notices and an exit button. FNotices
 * holds the events in the order they were added, and each change to it makes showNotices rebuild
 * all the rows, so the rows carry no state of their own. A left click released on the panel calls
 * FOnClick, while the exit button has its own callback.
 */
#include "ui/lockpanel.h"

#include "base/clock.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int NoticeWidth = 560;

} // namespace

TLockPanel::TLockPanel(std::function<void()> onClick, std::function<void()> onExit, QWidget* parent)
    : QWidget(parent), FOnClick(std::move(onClick))
{
    setObjectName(QStringLiteral("pnlLockForm"));
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QVBoxLayout(this);
    FCaption = new QLabel(QStringLiteral("Tryb przesyłania danych w tle jest aktywny, kliknij aby zakończyć."), this);
    FCaption->setObjectName(QStringLiteral("lbLockForm"));
    FCaption->setFixedWidth(NoticeWidth);
    FCaption->setWordWrap(true);
    FCaption->setAlignment(Qt::AlignCenter);
    QFont f = FCaption->font();
    f.setPointSize(14);
    FCaption->setFont(f);
    FCaption->setCursor(Qt::PointingHandCursor);
    // Clicks pass through the caption to the panel, so mouseReleaseEvent handles them as if the
    // label were not there.
    FCaption->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Whole, whatever the list below takes.
    FCaption->setMinimumHeight(FCaption->heightForWidth(NoticeWidth));
    layout->addStretch(1);
    layout->addWidget(FCaption, 0, Qt::AlignCenter);

    // The events take what height there is and scroll beyond it; each stays whole.
    FScroll = new QScrollArea(this);
    FScroll->setObjectName(QStringLiteral("saLockNotices"));
    FScroll->setWidgetResizable(true);
    FScroll->setFrameShape(QFrame::NoFrame);
    FScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FScroll->setFixedWidth(NoticeWidth + 24);
    FScroll->setCursor(Qt::ArrowCursor);
    FList = new QWidget(FScroll);
    FList->setObjectName(QStringLiteral("pnLockNotices"));
    FListLayout = new QVBoxLayout(FList);
    FListLayout->setContentsMargins(0, 0, 0, 0);
    FListLayout->addStretch(1);
    FScroll->setWidget(FList);
    // Hidden while there are no events; showNotices switches it on with the first one and off
    // again after clearNotices.
    FScroll->setVisible(false);
    layout->addWidget(FScroll, 4, Qt::AlignHCenter);

    auto* exitButton = new QPushButton(QStringLiteral("Zakończ program"), this);
    exitButton->setObjectName(QStringLiteral("btLockExit"));
    exitButton->setCursor(Qt::ArrowCursor);
    // The callback is moved into the button's handler, since nothing else needs it. Without one
    // the button does nothing.
    QObject::connect(exitButton, &QPushButton::clicked, this, [onExit = std::move(onExit)] {
        if (onExit)
            onExit();
    });
    layout->addWidget(exitButton, 0, Qt::AlignCenter);
    layout->addStretch(1);
}

int TLockPanel::addNotice(const QString& text, TNoticeKind kind)
{
    if (text.isEmpty())
        return 0;
    // Raised before use, so the first event gets 1 and 0 stays free to mean that nothing was
    // added. clearNotices does not reset the counter, so an old number cannot hit a newer event.
    FNotices.append({++FLastId, TClock::now(), kind, text});
    showNotices();
    return FLastId;
}

void TLockPanel::replaceNotice(int id, const QString& text)
{
    // Only the text changes: the event keeps its number, time and kind, and therefore its place in
    // the list. An unknown number changes nothing.
    for (TNotice& n : FNotices)
        if (n.id == id)
            n.text = text;
    showNotices();
}

void TLockPanel::clearNotices()
{
    FNotices.clear();
    showNotices();
}

void TLockPanel::setCaption(const QString& text)
{
    FCaption->setText(text);
    // Measured again for the new text, so that a shorter caption gives back the height a longer
    // one had claimed.
    FCaption->setMinimumHeight(0);
    FCaption->setMinimumHeight(FCaption->heightForWidth(NoticeWidth));
}

QStringList TLockPanel::notices() const
{
    QStringList texts;
    // Read from the rows rather than from FNotices, because only the rows are in display order.
    // The stretch at the end has no widget and is skipped.
    for (int i = 0; i < FListLayout->count(); ++i)
        if (const QWidget* row = FListLayout->itemAt(i)->widget())
            if (const auto* label = row->findChild<QLabel*>(QStringLiteral("lbLockNotice")))
                texts << label->text();
    return texts;
}

void TLockPanel::showNotices()
{
    // takeAt hands over the layout item but not its widget, so both are deleted here; a row takes
    // its two labels with it. The closing stretch goes too, which is why it is added again after
    // the loop.
    while (QLayoutItem* item = FListLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QList<TNotice> shown = FNotices;
    // Counts to check first; newest first within each kind of event.
    std::stable_sort(shown.begin(), shown.end(), [](const TNotice& a, const TNotice& b) {
        const bool alertA = a.kind == TNoticeKind::Alert;
        const bool alertB = b.kind == TNoticeKind::Alert;
        if (alertA != alertB)
            return alertA;
        // Numbers only grow, so the higher one is the newer event. Warning 1, Alert 2, Information
        // 3 and Alert 4 are shown as 4, 2, 3, 1.
        return a.id > b.id;
    });
    for (const TNotice& n : std::as_const(shown)) {
        auto* row = new QWidget(FList);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* time = new QLabel(n.at.toString(QStringLiteral("HH:mm:ss")), row);
        time->setObjectName(QStringLiteral("lbLockNoticeTime"));
        time->setAlignment(Qt::AlignTop | Qt::AlignRight);
        auto* label = new QLabel(n.text, row);
        label->setObjectName(QStringLiteral("lbLockNotice"));
        label->setWordWrap(true);
        // Characters that look like markup in a notice are shown as they are, not interpreted.
        label->setTextFormat(Qt::PlainText);
        switch (n.kind) {
        case TNoticeKind::Alert:
            label->setStyleSheet(QStringLiteral("QLabel { background-color: #c62828; color: white; font-weight: bold; "
                                                "padding: 6px; }"));
            break;
        case TNoticeKind::Warning:
            label->setStyleSheet(QStringLiteral("QLabel { color: #b00000; padding: 4px; }"));
            break;
        case TNoticeKind::Information:
            label->setStyleSheet(QStringLiteral("QLabel { color: #1b5e20; padding: 4px; }"));
            break;
        }
        line->addWidget(time, 0);
        line->addWidget(label, 1);
        FListLayout->addWidget(row);
        // Shown at once, not with the next event round: the panel is read as it is.
        row->show();
    }
    FListLayout->addStretch(1);
    FScroll->setVisible(!FNotices.isEmpty());
}

void TLockPanel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && FOnClick)
        FOnClick();
}
