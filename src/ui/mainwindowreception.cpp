// The main window's part in the road of a count: the desk's news for the operator, printouts from a text
// file, reopening a stored count, a count that was not stored and the printouts that wait in the inbox.
#include "base/codepage.h"
#include "base/journal.h"
#include "base/settingsfile.h"
#include "drawer/countalerts.h"
#include "drawer/declaredamount.h"
#include "drawer/drawerbook.h"
#include "integrations/deliverypeers.h"
#include "model/countingresult.h"
#include "reception/countrecorder.h"
#include "reception/desk.h"
#include "reception/integrationsetup.h"
#include "reception/reportpipeline.h"
#include "storage/dbconnection.h"
#include "storage/reportstore.h"
#include "ui/debugwindow.h"
#include "ui/deliverieswindow.h"
#include "ui/dialogs.h"
#include "ui/lockpanel.h"
#include "ui/mainwindow.h"
#include "ui/printoutswindow.h"
#include "ui/reporteditdialog.h"
#include "ui/secondpersondialog.h"
#include "ui/statuspane.h"
#include "users/userstore.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QStatusBar>
#include <QSystemTrayIcon>

#include <stdexcept>

// Joins the desk to the window and carries a count through the operator's hands. Printouts from a
// device, a text file or the inbox, and stored counts opened from the grid, all go into the desk's
// pipeline; the confirm step set here prepares the shared edit dialog and gives the pipeline its
// result. What could not be stored comes back through hndOnNotStored, which words the message by
// the pipeline's last outcome. The desk, the tray icon, the lock panel and the defBank and central
// panes must exist before connectDesk runs, since it uses them or hands them on.
void TfrrMain::connectDesk()
{
    connect(FDesk.get(), &TDesk::debugText, this, [](const QString& line) { DebugWindow()->LogToWindow(line); });
    connect(FDesk.get(), &TDesk::reportStored, this, [this] { refreshReportGrid(); });
    // The number given at storing completes the background alert raised just before for the same
    // count.
    connect(FDesk.get(), &TDesk::countStored, this, [this](qint32 id) { nameAlertedCount(id); });
    // The desk gets a function, not a name, so a change of operator needs no new call here. Nobody
    // signed in gives an empty name, and trimming removes the space left when the name or surname
    // is empty.
    FDesk->setOperatorName([this] {
        const TUser* user = FdmUsers ? FdmUsers->CurrentUser() : nullptr;
        return user ? QString(user->name + QLatin1Char(' ') + user->surname).trimmed() : QString();
    });
    // Called for a new count (report.id is 0) and for a stored one (id above 0). The result 1 is
    // the one on which a changed declared amount is recorded; the close of the drawer returns it
    // at once without opening the dialog.
    FDesk->setConfirmStep([this](TCalculating& report, bool readOnly, QStringList& changes) {
        // While the drawer is being closed (not corrected) a new count is the counted figure: it goes to the close's
        // window without a direction, not through the pay-in or pay-out dialog.
        if (report.id == 0 && !readOnly && FDesk->drawer().session() && FDesk->drawer().session()->corrects == 0)
            return 1;
        // Only a new count can be marked as a reprint: a stored count opened from the grid has its
        // own id, whatever the pipeline last noted here.
        const TReportPipeline::TReprint& reprint = FDesk->pipeline().reprint();
        if (report.id == 0 && reprint.reportId > 0)
            FfrmReportEdit->setReprintOf(reprint.reportId, reprint.storedAt);
        if (report.id > 0) {
            // What is kept with a stored count comes back with it; a count whose extras cannot be read still opens.
            try {
                // The alerts are handed over before the declared amount is read, so a failure of
                // the second read still leaves the alerts in the dialog.
                QSqlQuery query(FDesk->connection().database());
                FfrmReportEdit->setStoredAlerts(TCountAlerts::forReport(query, report.id));
                // A count with no declared amount gets a default one. The number is set in either
                // case, so that what the dialog holds belongs to this count.
                TDeclaredAmount declared = TDeclaredAmounts::find(query, report.id).value_or(TDeclaredAmount());
                declared.reportId = report.id;
                FfrmReportEdit->setDeclared(declared);
            } catch (const std::exception& e) {
                AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.EditAndSaveReport"), QString::fromUtf8(e.what()));
            }
        }
        // The setting is read for every count, so that a change of it holds from the next one.
        FfrmReportEdit->setSecondPersonConfirm(
            FDesk->configuration().DeclaredDifferenceNeedsSecondPerson()
                ? TfrmSecondPerson::confirmation(*FdmUsers,
                                                 [this] {
                                                     // The user is looked up when the confirmation asks,
                                                     // not when it is built; -1 stands for nobody signed
                                                     // in. With the setting off an empty confirmation is
                                                     // set instead, because the dialog is reused and
                                                     // would otherwise keep that of the count before.
                                                     const TUser* user = FdmUsers->CurrentUser();
                                                     return user ? int(user->id) : -1;
                                                 })
                : TSecondPersonConfirm());
        // The same dialog serves one count after another: everything it needs is set before this
        // call, and the operator's choices are read from it after.
        const int result = FfrmReportEdit->ShowReportDetails(report, readOnly, changes);
        // A declared amount changed in a dialog that ended with any other result is not passed on
        // to the recorder.
        if (result == 1 && FfrmReportEdit->declaredChanged())
            FDesk->countRecorder().setDeclared(report, FfrmReportEdit->declared());
        // The reprint is left unstored and the count it repeats opens in the same dialog, now free.
        if (const qint32 earlier = FfrmReportEdit->earlierReportRequested(); earlier > 0)
            openStoredReport(earlier);
        // This is the answer for the count the step was called with. It was taken before the
        // earlier count was opened, so what is done with that one does not change it.
        return result;
    });
    FDesk->setAppTitle(QApplication::applicationDisplayName());
    connect(FDesk.get(), &TDesk::notStored, this, &TfrrMain::hndOnNotStored);
    connect(FDesk.get(), &TDesk::portStateChanged, this, &TfrrMain::hndOnComStateChange);
    connect(FDesk.get(), &TDesk::lineStateChanged, this, &TfrrMain::hndOnLineState);
    connect(FDesk.get(), &TDesk::noeStatusChanged, this, &TfrrMain::setNoeStatusText);
    // The desk's text goes into a property and not straight to the label, because showDefBankPane
    // may put an error in its place and must find the original again.
    connect(FDesk.get(), &TDesk::defBankStatusChanged, this, [this](const QString& text) {
        sblbdefBank->setProperty("deskText", text);
        showDefBankPane();
    });
    connect(FDesk.get(), &TDesk::centralStatusChanged, this, [this](const QString& text) {
        // The pane is there only while the desk writes to a central record.
        sblbCentral->setText(text);
        sblbCentral->setVisible(!text.isEmpty());
        fitStatusBar();
    });
    FDeliveries = new TDeliveriesStatus(FDesk->outbox(), FTrayIcon, this);
    // Trouble is reported for every delivery peer; only defBank has a pane here that depends on
    // it.
    connect(FDeliveries, &TDeliveriesStatus::peerTroubleChanged, this, [this](const QString& peer) {
        if (peer == TDefBankPeer::PeerName)
            showDefBankPane();
    });
    // The first call keeps the text the pane already shows as the desk's own, before any trouble
    // can replace it.
    showDefBankPane();
    statusBar()->addWidget(FDeliveries->label());
    // Printouts the disk would not take: shown until they are written, since only this run holds them.
    sblbHeld = new TStatusPane(120, this);
    sblbHeld->setObjectName(QStringLiteral("sblbHeld"));
    sblbHeld->setVisible(false);
    statusBar()->addWidget(sblbHeld);
    // The argument is the number of printouts held in memory. Zero empties and hides the pane;
    // otherwise the text depends on whether stored counts are among them. With held 3 and stored 1
    // it names both numbers, with held 3 and stored 0 only the 3.
    connect(FDesk.get(), &TDesk::heldInMemoryChanged, this, [this](int held) {
        // A stored count whose raw printout is in memory only is not fully kept yet: said apart.
        const int stored = FDesk->pipeline().storedAwaitingPrintout();
        const QString text =
            held <= 0 ? QString()
            : stored > 0
                ? QStringLiteral("Wydruki tylko w pamięci: %1, w tym zapisane raporty bez wydruku na dysku: %2 "
                                 "(dysk nie przyjmuje zapisu, ponawiam co %3 s)")
                      .arg(held)
                      .arg(stored)
                      .arg(TReportPipeline::RetryIntervalMs / 1000)
                : QStringLiteral("Wydruki tylko w pamięci: %1 (dysk nie przyjmuje zapisu, ponawiam co %2 s)")
                      .arg(held)
                      .arg(TReportPipeline::RetryIntervalMs / 1000);
        sblbHeld->setText(text);
        sblbHeld->setVisible(held > 0);
        fitStatusBar();
        // The status bar cannot be seen while the program runs in the background, is locked or is
        // hidden, so the same text goes to the lock panel and, when there is an icon, to the tray.
        if (held > 0 && (backgroundRunning() || isLocked() || !isVisible())) {
            pnlLockForm->setNotice(text);
            if (FTrayIcon->isVisible())
                FTrayIcon->showMessage(QApplication::applicationDisplayName(), text, QSystemTrayIcon::Warning);
        }
    });
}

// Draws the pane from two sources: the desk's last text and the delivery trouble of the peer. It
// can be called after a change of either, in any order, as it works the whole state out anew.
void TfrrMain::showDefBankPane()
{
    // The integration's own text, as it last said it (before this pane changed anything).
    if (!sblbdefBank->property("deskText").isValid())
        sblbdefBank->setProperty("deskText", sblbdefBank->text());
    const QString text = sblbdefBank->property("deskText").toString();
    // Switched on, and its last attempts failed: the pane says so, with the reason at hand.
    const QString trouble = FDeliveries ? FDeliveries->peerTrouble(TDefBankPeer::PeerName) : QString();
    // Trouble counts only while the desk's own text is exactly "defBank: WŁ". Any other text, such
    // as one for a switched-off integration, is shown unchanged even if old deliveries failed.
    const bool failing = !trouble.isEmpty() && text == QStringLiteral("defBank: WŁ");
    // Only the label changes, not deskText. With "defBank: WŁ" and a trouble the pane reads
    // "defBank: BŁĄD"; once the trouble is gone the next call shows "defBank: WŁ" again.
    sblbdefBank->setText(failing ? QStringLiteral("defBank: BŁĄD") : text);
    sblbdefBank->setStyleSheet(failing || text == QStringLiteral("defBank: BŁĄD")
                                   ? QStringLiteral("QLabel { color: #b00000; font-weight: bold; }")
                                   : QString());
    // When the desk itself reports BŁĄD the pane is red as well, but without this hint, since
    // there is no delivery reason to quote.
    sblbdefBank->setToolTip(failing ? QStringLiteral("Bank nie przyjmuje raportów: %1 (wysyłki są ponawiane)")
                                          .arg(TfrmDeliveries::errorCaption(trouble))
                                    : QString());
    // Tells an error put here because of deliveries from one the desk reported, as both show the
    // same caption.
    sblbdefBank->setProperty("failing", failing);
}

void TfrrMain::hndOnTaskNewReport(const QString& text)
{
    setRawReportData(text);
}

// Text that comes while the desk is not open is not taken up.
void TfrrMain::setRawReportData(const QString& text)
{
    if (deskOpen())
        FDesk->pipeline().setRawReportData(text);
}

// Reads a printout from a file and sends it down the same pipeline as one from the device. A file
// that cannot be read throws and ends in the journal.
void TfrrMain::actGetReportFromTextExecute()
{
    try {
        actGetReportFromText->setVisible(true);
        const QString fileName =
            TDialogs::GetOpenFileName(this, QStringLiteral("Raport z pliku tekstowego"), QString(),
                                      QStringLiteral("Pliki tekstowe (*.txt);;Wszystkie pliki (*)"));
        QString text;
        // Giving up the file dialog returns an empty name; the text then stays empty and the check
        // below ends the action.
        if (!fileName.isEmpty()) {
            QFile file(fileName);
            if (!file.open(QIODevice::ReadOnly))
                throw std::runtime_error(
                    QStringLiteral("cannot read %1: %2").arg(fileName, file.errorString()).toStdString());
            // Lines of the file joined with CR LF, as a captured printout would arrive.
            QString content = decodeWindows1250(file.readAll());
            // CR LF must be replaced before a lone CR, or each pair would become two line ends.
            // "A\r\nB\rC\n" becomes "A\nB\nC\n" here and "A\r\nB\r\nC" after the join.
            content.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            content.replace(QLatin1Char('\r'), QLatin1Char('\n'));
            QStringList lines = content.split(QLatin1Char('\n'));
            // A line end at the close of the file leaves one empty string after the split. Only
            // that one is dropped; blank lines before it stay.
            if (!lines.isEmpty() && lines.last().isEmpty())
                lines.removeLast();
            text = lines.join(QStringLiteral("\r\n"));
        }
        // A cancelled dialog, an empty file and a file with a single line end all arrive here with
        // an empty text.
        if (text.isEmpty()) {
            DebugWindow()->LogToWindow(QStringLiteral("BŁĄD!"));
            return;
        }
        DebugWindow()->LogToWindow(text);
        // The second argument names the source, which setRawReportData leaves at its default.
        FDesk->pipeline().setRawReportData(text, QStringLiteral("file"));
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.actGetReportFromTextExecute"), QString::fromUtf8(e.what()));
    }
}

// Opens the count of the double-clicked row, by the same steps as openStoredReport but with the
// number read from the grid.
void TfrrMain::dbgReportCellDblClick(const QModelIndex& index)
{
    const QString where = QStringLiteral("TfrrMain.dbgReportCellDblClick");
    try {
        if (!index.isValid())
            return;
        // The number is taken from column 0 of the row, whichever column was clicked.
        const QString idText = FDQueryMainForm->data(FDQueryMainForm->index(index.row(), 0)).toString();
        if (idText.isEmpty())
            return;
        // Without the flag a text that is no number would turn into 0 and be looked up as a
        // report.
        bool ok = false;
        const int id = idText.toInt(&ok);
        if (!ok) {
            AddToLogFmt(TLogLevel::Warning, where, QStringLiteral("\"%s\" is not valid report id"), {idText});
            return;
        }
        const QString json = FDesk->store().getReportDetails(id);
        if (json.isEmpty()) {
            AddToLog(TLogLevel::Warning, where, QStringLiteral("Report data is empty"));
            return;
        }
        const TUser* user = FdmUsers->CurrentUser();
        // The flag is true only for a signed-in user of group 3; with nobody signed in it is
        // false.
        FDesk->pipeline().EditAndSaveReport(json, user && user->idGroup == 3);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, where, QString::fromUtf8(e.what()));
    }
}

// Tells the operator why a printout did not become a report and where it is now. The message has
// two parts: the reason, chosen by outcome, and the fate of the printout, chosen by outcome, inbox
// file and background mode.
void TfrrMain::hndOnNotStored(const QString& reason, const QString& inboxFile)
{
    // A count to check that did not become a report has no number to be named by.
    FAlertOnItsWay = {};
    // The signal carries only the reason and the file, so the kind of outcome and the number of
    // the repeated report are asked of the pipeline.
    const TReportPipeline::TOutcome outcome = FDesk->pipeline().lastOutcome();
    // Only these two outcomes may promise another attempt in the text below. An incomplete, empty
    // or repeated printout is not announced as one to be tried again.
    const bool retried = outcome == TReportPipeline::TOutcome::NotStored || outcome == TReportPipeline::TOutcome::None;
    // This opening stays for most outcomes and is added to. The two repeats replace it whole,
    // because for them a report does exist and "not stored" would mislead.
    QString text = QStringLiteral("Raport nie został zapisany: ") + reason + QStringLiteral("\n\n");
    if (outcome == TReportPipeline::TOutcome::AlreadyStored)
        text = QStringLiteral("Ten wydruk został już zapisany jako raport nr %1 (np. przez kasjer-cli import). Nie "
                              "zapisano go drugi raz.\n\n")
                   .arg(FDesk->pipeline().lastStoredId());
    else if (outcome == TReportPipeline::TOutcome::Reprint)
        text = QStringLiteral("Ten wydruk jest powtórzeniem raportu nr %1 (urządzenie wydrukowało go ponownie). Nie "
                              "zapisano go drugi raz; jeśli to jednak nowe rozliczenie, otwórz go w oknie „Wydruki” "
                              "(menu Raporty) i zatwierdź.\n\n")
                   .arg(FDesk->pipeline().lastStoredId());
    else if (outcome == TReportPipeline::TOutcome::Incomplete && TReportPipeline::isOtherModelReason(reason))
        text += QStringLiteral("Wydruk jest kompletny, ale pochodzi z innego urządzenia niż wybrane w ustawieniach. "
                               "Sprawdź model w menu „Urządzenie”; ten wydruk można zapisać jako "
                               "wydruk tamtego urządzenia w oknie „Wydruki” (Raporty → Wydruki).\n\n");
    else if (outcome == TReportPipeline::TOutcome::Incomplete)
        text += QStringLiteral("Wydruk nie zawiera rozliczenia (brak nagłówka lub pozycji nominałów) – zapewne "
                               "dotarła tylko jego część. Wydrukuj raport ponownie na urządzeniu.\n\n");
    // Repeats are tested before the empty file name: for them a missing file is shown as a dash
    // and must not be announced as a printout held in memory. A reprint of report 12 with no file
    // names number 12 and ends with "Wydruk: –."
    if (outcome == TReportPipeline::TOutcome::AlreadyStored || outcome == TReportPipeline::TOutcome::Reprint)
        text += QStringLiteral("Wydruk: %1.").arg(inboxFile.isEmpty() ? QStringLiteral("–") : inboxFile);
    else if (inboxFile.isEmpty())
        text +=
            QStringLiteral("Wydruku nie udało się też zachować na dysku: program przechowuje go w pamięci i co %1 s "
                           "próbuje zapisać go ponownie (szczegóły w dzienniku programu).")
                .arg(TReportPipeline::RetryIntervalMs / 1000);
    else if (retried && backgroundRunning())
        text += QStringLiteral("Wydruk jest zachowany w pliku %1; program co %2 s próbuje zapisać go ponownie.")
                    .arg(inboxFile)
                    .arg(TReportPipeline::RetryIntervalMs / 1000);
    else if (retried)
        text += QStringLiteral("Wydruk jest zachowany w pliku %1 i zostanie przetworzony ponownie przy następnym "
                               "uruchomieniu programu (można go też otworzyć w oknie „Wydruki”, menu Raporty).")
                    .arg(inboxFile);
    else
        text += QStringLiteral("Wydruk jest zachowany w pliku %1.").arg(inboxFile);
    // With nobody at the window a message box would wait unanswered, so the text goes to the lock
    // panel and the tray and the method returns before the box.
    if (backgroundRunning() || isLocked() || !isVisible()) {
        pnlLockForm->setNotice(text);
        if (FTrayIcon->isVisible())
            FTrayIcon->showMessage(QApplication::applicationDisplayName(), text, QSystemTrayIcon::Warning);
        return;
    }
    // A count of nothing is no fault.
    TDialogs::MessageDlg(text,
                         outcome == TReportPipeline::TOutcome::Empty ? TMsgDlgType::Information : TMsgDlgType::Error,
                         TMsgDlgButtons::OK, mrOk, this);
}

// The window is made at first use and kept. Its callbacks go through FDesk when they are called,
// and the device type is 0 when there is no desk.
TfrmPrintouts* TfrrMain::printoutsWindow()
{
    if (!FPrintouts) {
        FPrintouts = new TfrmPrintouts(
            FDesk->inbox(), [this](const QString& path) { return FDesk->pipeline().reopenPrintout(path); }, this,
            [this] { return FDesk ? FDesk->deviceType() : quint8(0); });
        // Opening as another model is a separate callback, for a complete printout that comes from
        // a device other than the selected one.
        FPrintouts->setOpenAsModel([this](const QString& path, const QString& model) {
            return FDesk->pipeline().reopenPrintoutAs(path, model);
        });
    }
    return FPrintouts;
}

// Opens the printouts left in the inbox. It may be called at any time: it does nothing while the
// desk is closed, printouts are on hold or a count is being confirmed, so a second confirmation
// does not start on top of the first.
void TfrrMain::takeUpPendingPrintouts()
{
    if (!deskOpen() || FDesk->pipeline().holdPrintouts() || FDesk->pipeline().confirming())
        return;
    const int waiting = FDesk->pipeline().pendingInInbox();
    if (waiting == 0)
        return;
    AddToLogFmt(TLogLevel::Information, QStringLiteral("TfrrMain.takeUpPendingPrintouts"),
                QStringLiteral("pending printouts: %d"), {waiting});
    // In the background the message is left out, as a box nobody closes would keep takeUpPending
    // from being reached.
    if (!backgroundRunning())
        TDialogs::MessageDlg(QStringLiteral("Oczekujące wydruki z urządzenia: %1. Zostaną teraz otwarte do "
                                            "zatwierdzenia, od najstarszego.")
                                 .arg(waiting),
                             TMsgDlgType::Information, TMsgDlgButtons::OK, mrOk, this);
    FDesk->pipeline().takeUpPending();
}
