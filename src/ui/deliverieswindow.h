#pragma once

#include <QDialog>
#include <QHash>
#include <QLabel>
#include <QPointer>

#include <functional>

class QPushButton;
class QSystemTrayIcon;
class QTableWidget;
class TOutbox;

// "Wysyłki": every delivery still waiting or failed, and the latest delivered ones, by count, with its
// state, attempts and last error; "Ponów" puts a failed one back in the queue.
class TfrmDeliveries : public QDialog
{
    Q_OBJECT

public:
    // Delivered rows shown at most, newest first.
    static constexpr int DeliveredShown = 200;

    explicit TfrmDeliveries(TOutbox& outbox, QWidget* parent = nullptr);

    void refresh();
    QTableWidget* grid() const { return FGrid; }
    QPushButton* retryButton() const { return FRetry; }
    // Polish state text for a stored state ("pending", "retrying", "delivered", "failed").
    static QString stateCaption(const QString& state);
    // The peer as the operator knows it: "Centrala", "Bank (defBank)", "Program kasowy (SoftNet)"; another name as it
    // is stored.
    static QString peerCaption(const QString& peer);
    // A delivery's last error for the operator: what happened, in Polish, with the peer's own words in brackets.
    // The journal and the table keep the text as it came.
    static QString errorCaption(const QString& error);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateButtons();
    void retrySelected();

    TOutbox& FOutbox;
    QTableWidget* FGrid = nullptr;
    QPushButton* FRetry = nullptr;
};

// The outbox seen from the main window: the status bar pane "Do wysłania: N" (marked when any failed, a click
// opens "Wysyłki"), the window itself and a tray notice when a delivery fails for good.
class TDeliveriesStatus : public QObject
{
    Q_OBJECT

public:
    TDeliveriesStatus(TOutbox& outbox, QSystemTrayIcon* tray, QWidget* window);

    QLabel* label() const { return FLabel; }
    TfrmDeliveries* deliveriesWindow();
    void showWindow();
    // The last tray notice given (title and text joined by a line break); for what cannot be seen offscreen.
    QString lastNotice() const { return FLastNotice; }

    static QString PaneText(int pending, int failed);

    // Why the last attempts to a peer failed (its journal words); empty while its deliveries go through.
    QString peerTrouble(const QString& peer) const { return FPeerTrouble.value(peer); }
    // Waiting deliveries that go again after failed attempts.
    int retrying() const { return FRetrying; }

signals:
    // A peer's last attempt failed (reason) or went through again (empty reason).
    void peerTroubleChanged(const QString& peer, const QString& reason);

private:
    void showCounts(int pending, int failed);
    void deliveryChanged(qint64 id);
    void notifyFailed(qint32 idReport, const QString& peer, const QString& reason);
    void notify(const QString& title, const QString& text);

    TOutbox& FOutbox;
    QPointer<QSystemTrayIcon> FTray;
    QWidget* FWindow = nullptr;
    QLabel* FLabel = nullptr;
    QPointer<TfrmDeliveries> FDeliveries;
    QString FLastNotice;
    QHash<QString, QString> FPeerTrouble;
    int FRetrying = 0;
};
