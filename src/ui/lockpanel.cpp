/*
 * Builds a panel that reacts to a left click on its surface and has a separate button for ending
 * the program. Both reactions are callbacks given to the constructor, and either may be empty.
 */
#include "ui/lockpanel.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

TLockPanel::TLockPanel(std::function<void()> onClick, std::function<void()> onExit, QWidget* parent)
    : QWidget(parent), FOnClick(std::move(onClick))
{
    setObjectName(QStringLiteral("pnlLockForm"));
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QVBoxLayout(this);
    auto* label =
        new QLabel(QStringLiteral("Tryb przesyłania danych w tle jest aktywny, kliknij aby zakończyć."), this);
    label->setObjectName(QStringLiteral("lbLockForm"));
    label->setFixedWidth(420);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    QFont f = label->font();
    f.setPointSize(14);
    label->setFont(f);
    label->setCursor(Qt::PointingHandCursor);
    // The label lets mouse events through, so a click on the text reaches mouseReleaseEvent of the
    // panel.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(label, 0, Qt::AlignCenter);
    FNotice = new QLabel(this);
    FNotice->setObjectName(QStringLiteral("lbLockNotice"));
    FNotice->setFixedWidth(420);
    FNotice->setWordWrap(true);
    FNotice->setAlignment(Qt::AlignCenter);
    FNotice->setStyleSheet(QStringLiteral("color: #b00000;"));
    FNotice->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Takes no room in the layout until setNotice brings a text.
    FNotice->setVisible(false);
    layout->addWidget(FNotice, 0, Qt::AlignCenter);
    auto* exitButton = new QPushButton(QStringLiteral("Zakończ program"), this);
    exitButton->setObjectName(QStringLiteral("btLockExit"));
    exitButton->setCursor(Qt::ArrowCursor);
    QObject::connect(exitButton, &QPushButton::clicked, this, [onExit = std::move(onExit)] {
        // Calling an empty std::function throws, hence the test; mouseReleaseEvent does the same
        // for FOnClick.
        if (onExit)
            onExit();
    });
    layout->addWidget(exitButton, 0, Qt::AlignCenter);
}

void TLockPanel::setNotice(const QString& text)
{
    FNotice->setText(text);
    FNotice->setVisible(!text.isEmpty());
}

// Acts on the release of the left button; other buttons do nothing.
void TLockPanel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && FOnClick)
        FOnClick();
}
