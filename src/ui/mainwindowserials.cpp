// The main window's part in serial numbers: the search window, the suspect list, the alerts at the moment
// of counting and the one-time fill of the index with its progress bar.
#include "base/clock.h"
#include "base/journal.h"
#include "reception/integrationsetup.h"
#include "reception/serialalerts.h"
#include "storage/dbconnection.h"
#include "storage/reportstore.h"
#include "storage/serialindexfill.h"
#include "ui/dialogs.h"
#include "ui/lockpanel.h"
#include "ui/mainwindow.h"
#include "ui/reporteditdialog.h"
#include "ui/serialsearchwindow.h"
#include "ui/watchlistwindow.h"
#include "users/userstore.h"

#include <QAction>
#include <QApplication>
#include <QProgressBar>
#include <QStatusBar>
#include <QSystemTrayIcon>

#include <utility>

using namespace Qt::StringLiterals;

// Warns of counts whose serial numbers need checking, and opens the search, the suspect list and
// the index fill. An alert raised with an operator present goes to the edit dialog; one from
// background work is kept in FAlertsForNextUser and on the lock panel. FAlertOnItsWay remembers
// both places until nameAlertedCount adds the number of the stored count, and
// showAlertsForNextUser then shows and empties the list. startSerialNumbers needs the desk, the
// lock panel and the edit dialog to be there already.
void TfrrMain::createSerialNumberActions()
{
    actSerialSearch = new QAction(u"Szukaj numeru seryjnego"_s, this);
    actSerialSearch->setObjectName(u"actSerialSearch"_s);
    actSerialSearch->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    connect(actSerialSearch, &QAction::triggered, this, [this] { actSerialSearchExecute(); });
    actSuspectList = new QAction(u"Lista podejrzanych numerów"_s, this);
    actSuspectList->setObjectName(u"actSuspectList"_s);
    connect(actSuspectList, &QAction::triggered, this, [this] { actSuspectListExecute(); });
}

void TfrrMain::startSerialNumbers()
{
    connect(FDesk.get(), &TDesk::serialAlertsRaised, this, [this](const QList<TSerialAlert>& alerts, bool background) {
        if (!background) {
            FfrmReportEdit->setSerialAlerts(alerts);
            return;
        }
        // Nobody watches the window in background mode: the lock panel and the tray say it, and the next user
        // to sign in is shown the list (the journal already has it).
        const QString time = TClock::now().toString(u"HH:mm:ss"_s);
        const QString summary = TSerialAlertCheck::summary(alerts, u"wszystkie w dzienniku programu"_s);
        // The summary is joined on after arg(), so a percent sign in it cannot be taken for a
        // placeholder.
        const QString text = u"Liczenie przyjęte w tle o %1 – "_s.arg(time) + summary;
        // Appended first, because the index kept below is that of the last entry.
        FAlertsForNextUser.append(text);
        // The count is stored right after this check: its number is added then.
        FAlertOnItsWay = {FAlertsForNextUser.size() - 1, pnlLockForm->addNotice(text, TLockPanel::TNoticeKind::Alert),
                          time, summary};
        if (FTrayIcon && FTrayIcon->isVisible())
            FTrayIcon->showMessage(u"Norvex kasjer – liczenie do sprawdzenia"_s, text, QSystemTrayIcon::Warning, 30000);
    });

    // Stays hidden until the filler first reports progress, so a start with nothing to fill need
    // not show it.
    pbSerialIndex = new QProgressBar(this);
    pbSerialIndex->setObjectName(u"pbSerialIndex"_s);
    pbSerialIndex->setFixedWidth(220);
    pbSerialIndex->setFormat(u"Indeks numerów seryjnych: %p%"_s);
    pbSerialIndex->hide();
    statusBar()->addPermanentWidget(pbSerialIndex);
    TSerialIndexFiller* filler = FDesk->serialIndexFiller();
    connect(filler, &TSerialIndexFiller::progress, this, [this](int done, int total) {
        // A range of 0 to 0 would make Qt show a busy bar, so the upper end is at least 1: 0 of 0
        // gives an empty bar.
        pbSerialIndex->setRange(0, std::max(total, 1));
        // QProgressBar ignores a value outside its range, so done is capped: 7 of 5 shows as 5.
        pbSerialIndex->setValue(std::min(done, std::max(total, 1)));
        pbSerialIndex->setToolTip(u"Uzupełnianie indeksu numerów seryjnych: raport %1 z %2"_s.arg(done).arg(total));
        pbSerialIndex->show();
    });
    connect(filler, &TSerialIndexFiller::failed, this, [this](const QString& message) {
        pbSerialIndex->setToolTip(u"Uzupełnianie indeksu wstrzymane (%1); ponowienie za chwilę"_s.arg(message));
    });
    connect(filler, &TSerialIndexFiller::finished, this, [this] { pbSerialIndex->hide(); });
    // Started only after the connections are made, so that no signal of the filler is missed.
    FDesk->startSerialIndex();
}

// Adds the report number to the alert of a count taken in the background. For a count without such
// an alert it changes nothing.
void TfrrMain::nameAlertedCount(int reportId)
{
    // Taken and cleared in one step, even when the checks below fail, so that the number of a
    // later count cannot land on this alert.
    const TAlertOnItsWay alert = std::exchange(FAlertOnItsWay, {});
    if (alert.index < 0 || alert.index >= FAlertsForNextUser.size() || reportId <= 0)
        return;
    const QString text =
        u"Liczenie przyjęte w tle o %1 (raport nr %2) – "_s.arg(alert.time).arg(reportId) + alert.summary;
    // The list for the next user and the lock panel hold separate copies, so both are replaced.
    // With report 57 taken at 14:05:09 each begins "Liczenie przyjęte w tle o 14:05:09 (raport nr
    // 57)".
    FAlertsForNextUser[alert.index] = text;
    pnlLockForm->replaceNotice(alert.notice, text);
}

void TfrrMain::showAlertsForNextUser()
{
    // What the lock panel listed is behind the operator who signed in: the counts to check follow here.
    pnlLockForm->clearNotices();
    if (FAlertsForNextUser.isEmpty())
        return;
    const QString text = u"Podczas pracy w tle (bez operatora) przyjęto liczenia, które wymagają sprawdzenia:\n\n"_s +
                         FAlertsForNextUser.join(u"\n\n"_s);
    // Emptied before the box opens: events still run while it is shown, and an alert that arrives
    // then must stay for the next time.
    FAlertsForNextUser.clear();
    // Its index pointed into the list just emptied and could otherwise match a new entry.
    FAlertOnItsWay = {};
    TDialogs::MessageDlg(text, TMsgDlgType::Warning, TMsgDlgButtons::OK, mrOk, this);
}

// Opens a stored count by number, for the search window and for a reprint whose earlier count was
// asked for. A number without data only leaves a warning in the journal.
void TfrrMain::openStoredReport(int reportId)
{
    const QString where = u"TfrrMain.openStoredReport"_s;
    const QString json = FDesk->store().getReportDetails(reportId);
    if (json.isEmpty()) {
        AddToLog(TLogLevel::Warning, where, u"Report data is empty"_s);
        return;
    }
    const TUser* user = FdmUsers->CurrentUser();
    FDesk->pipeline().EditAndSaveReport(json, user && user->idGroup == 3);
}

void TfrrMain::actSerialSearchExecute()
{
    try {
        // While the program is locked or nobody is signed in the action does nothing, so stored
        // counts cannot be reached through its shortcut.
        if (isLocked() || !FdmUsers || !FdmUsers->CurrentUser())
            return;
        if (!FfrmSerialSearch)
            FfrmSerialSearch = new TfrmSerialSearch(
                FDesk->connection().FDQuery1(), [this](int reportId) { openStoredReport(reportId); }, this);
        // The window is not modal and is kept after first use; raising and activating it brings it
        // forward when it is already open behind another.
        FfrmSerialSearch->show();
        FfrmSerialSearch->raise();
        FfrmSerialSearch->activateWindow();
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, u"TfrrMain.actSerialSearchExecute"_s, QString::fromUtf8(e.what()));
    }
}

void TfrrMain::actSuspectListExecute()
{
    try {
        const TUser* user = FdmUsers ? FdmUsers->CurrentUser() : nullptr;
        // Only groups 1 and 2 may manage the list. Nobody signed in gets the same refusal.
        if (!user || (user->idGroup != 1 && user->idGroup != 2)) {
            TDialogs::MessageDlg(u"Brak uprawnień do zarządzania listą podejrzanych numerów"_s, TMsgDlgType::Error,
                                 TMsgDlgButtons::OK, mrOk, this);
            return;
        }
        if (!FfrmSuspectList)
            FfrmSuspectList = new TfrmSuspectList(FDesk->connection().FDQuery1(), this);
        // The window is kept between openings, so its content is read again each time before it is
        // shown.
        FfrmSuspectList->Refresh();
        TDialogs::ExecModal(FfrmSuspectList);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, u"TfrrMain.actSuspectListExecute"_s, QString::fromUtf8(e.what()));
    }
}
