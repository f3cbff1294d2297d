// The main window locked and in the tray: background mode switched on and off from the login dialog, the lock
// panel, minimising to the tray and bringing the window back.
#include "base/journal.h"
#include "reception/reportpipeline.h"
#include "ui/lockpanel.h"
#include "ui/mainwindow.h"
#include "ui/taskbar.h"

#include <QMenuBar>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>

bool TfrrMain::hndOnBackgroundMode(bool enable)
{
    const QString where = QStringLiteral("TfrrMain.hndOnBackgroundMode");
    if (enable) {
        FDesk->setReceptionMode(TReceptionMode::Background);
        FBackgroundModeOn = prepareDefaultDevice();
        if (FBackgroundModeOn) {
            AddToLog(TLogLevel::Debug, where, QStringLiteral("run in background mode: ok"));
            // Stored at once, without a user, like every background count.
            QTimer::singleShot(0, this, [this] { takeUpPendingPrintouts(); });
            return true;
        }
        AddToLog(TLogLevel::Error, where, QStringLiteral("prepareDefaultDevice() returned FALSE"));
        // Not running: printouts wait for the next sign-in again, as before the attempt.
        FDesk->setReceptionMode(TReceptionMode::Held);
        return false;
    }
    FBackgroundModeOn = false;
    FDesk->releaseDevice();
    FDesk->setReceptionMode(TReceptionMode::Held);
    AddToLog(TLogLevel::Debug, where, QStringLiteral("run in background mode: stop and destroy controller"));
    return true;
}

bool TfrrMain::isLocked() const
{
    return pnlLockForm->isVisible() || FCentral->currentWidget() == pnlLockForm;
}

void TfrrMain::lockForm(bool lock)
{
    pnlLockForm->setVisible(lock);
    FCentral->setCurrentWidget(lock ? pnlLockForm : static_cast<QWidget*>(dbgReport));
    menuBar()->setVisible(!lock);
    if (lock) {
        acMinimalizeForm->trigger();
        return;
    }
    // The callers show the window after a sign-in: a signed-in window is an ordinary one, with its taskbar entry.
    hide();
    restoreTaskbarButton(this);
}

void TfrrMain::showLockPanel()
{
    pnlLockForm->setVisible(true);
    FCentral->setCurrentWidget(pnlLockForm);
    menuBar()->setVisible(false);
    show();
    raise();
    activateWindow();
}

bool TfrrMain::trayAvailable() const
{
    return FTrayAvailable ? FTrayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
}

void TfrrMain::acMinimalizeFormExecute()
{
    if (!trayAvailable()) {
        // Without a notification area a hidden window could never be brought back: it stays in the taskbar.
        restoreTaskbarButton(this);
        showMinimized();
        return;
    }
    hideTaskbarButton(this);
}

void TfrrMain::acRestoreFormExecute()
{
    showTaskbarButton(this);
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

void TfrrMain::bringToFront()
{
    acRestoreFormExecute();
}
