// The main window locked and in the tray: background mode switched on and off from the login dialog, the lock
// panel, minimising to the tray and bringing the window back; requests to close from outside.
#include "base/journal.h"
#include "base/singleinstance.h"
#include "devices/devicecontroller.h"
#include "reception/reportpipeline.h"
#include "serial/serialreader.h"
#include "ui/lockpanel.h"
#include "ui/loginwindow.h"
#include "ui/mainwindow.h"
#include "ui/reporteditdialog.h"
#include "ui/taskbar.h"

#include <QApplication>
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

void TfrrMain::acceptCloseRequests(TSingleInstance& instance)
{
    instance.setCloseCheck([this] { return closeRefusal(); });
    connect(&instance, &TSingleInstance::closeRequested, this, &TfrrMain::closeOnRequest);
}

QString TfrrMain::closeRefusal()
{
    QString reason;
    QWidget* holder = nullptr;
    QWidget* modal = QApplication::activeModalWidget();
    const TRS232* reader = devController() ? devController()->Rs232() : nullptr;
    // The count in the dialog is on the disk only as a printout: closing would drop what the cashier has
    // checked and typed so far, so it is the cashier who ends it.
    if (FfrmReportEdit && (FfrmReportEdit->isVisible() || (deskOpen() && FDesk->pipeline().confirming()))) {
        holder = FfrmReportEdit;
        reason = FfrmReportEdit->isReadOnly()
                     ? QStringLiteral("W programie jest otwarty podgląd raportu: zamknij go i ponów instalację.")
                     : QStringLiteral("W programie jest otwarty raport do zatwierdzenia: zatwierdź go lub anuluj i "
                                      "ponów instalację.");
    } else if (modal && !qobject_cast<TfrmLogin*>(modal)) {
        // Users, printing, the port, the suspect list, a question: whatever it holds is the cashier's to finish.
        holder = modal;
        const QString title = modal->windowTitle().trimmed();
        reason = title.isEmpty()
                     ? QStringLiteral("W programie jest otwarte okno, które czeka na odpowiedź: zamknij je i ponów "
                                      "instalację.")
                     : QStringLiteral("W programie jest otwarte okno „%1”: dokończ w nim pracę, zamknij je i ponów "
                                      "instalację.")
                           .arg(title);
    } else if (reader && reader->ReceivingPrintout()) {
        // Cut off, the printout would be kept only as incomplete and would have to be printed again.
        reason = TSingleInstance::printoutComingRefusal();
    }
    if (reason.isEmpty())
        return reason;
    if (holder) {
        bringToFront();
        holder->raise();
        holder->activateWindow();
    }
    return reason;
}

void TfrrMain::closeOnRequest()
{
    AddToLog(TLogLevel::Information, QStringLiteral("TfrrMain.closeOnRequest"),
             QStringLiteral("closed on request to close (an update or another program)"));
    FCloseRequested = true;
    // The sign-in prompt (or the first administrator's) holds nothing to keep: it is cancelled, and the
    // sign-in that waited on it ends the program.
    for (TfrmLogin* login : findChildren<TfrmLogin*>()) {
        if (login->isVisible()) {
            login->reject();
            return;
        }
    }
    endRun();
    hide();
}
