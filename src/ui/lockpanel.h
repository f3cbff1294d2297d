#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

// The lock panel shown while the window is locked (background mode, nobody signed in): a click anywhere on it,
// or on its label, asks to sign out, which leads to the sign-in; cancelling that sign-in comes back here. Below the
// label, every event since the last sign-in (a count to check, a count not stored, the line lost and back), each
// whole, in a list that scrolls: counts to check first, then the others, newest first within each.
// Ending the program is a button of its own, so that no click or key meant for the sign-in ends reception.
class TLockPanel : public QWidget
{
public:
    enum class TNoticeKind { Information, Warning, Alert };

    TLockPanel(std::function<void()> onClick, std::function<void()> onExit, QWidget* parent);

    // Adds an event at the current time; returns its number for replaceNotice. An empty text adds nothing (0).
    int addNotice(const QString& text, TNoticeKind kind = TNoticeKind::Warning);
    // The text of an event added before (a count to check, once its report number is known).
    void replaceNotice(int id, const QString& text);
    // Adds a warning: the form the reception's notices use.
    void setNotice(const QString& text) { addNotice(text); }
    // Forgets every event: the next operator has been shown them.
    void clearNotices();
    // The events' texts as shown, top to bottom.
    QStringList notices() const;
    // The caption of the panel: what a click does, which depends on whether anybody is signed in.
    void setCaption(const QString& text);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    struct TNotice
    {
        int id = 0;
        QDateTime at;
        TNoticeKind kind = TNoticeKind::Warning;
        QString text;
    };
    void showNotices();

    std::function<void()> FOnClick;
    QLabel* FCaption = nullptr;
    QScrollArea* FScroll = nullptr;
    QWidget* FList = nullptr;
    QVBoxLayout* FListLayout = nullptr;
    QList<TNotice> FNotices;
    int FLastId = 0;
};
