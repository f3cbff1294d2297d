// The main window's part in the road of a count: the desk's news for the operator, printouts from a text
// file, reopening a stored count, a count that was not stored and the printouts that wait in the inbox.
#include "base/codepage.h"
#include "base/journal.h"
#include "model/countingresult.h"
#include "reception/integrationsetup.h"
#include "reception/reportpipeline.h"
#include "storage/reportstore.h"
#include "ui/debugwindow.h"
#include "ui/deliverieswindow.h"
#include "ui/dialogs.h"
#include "ui/lockpanel.h"
#include "ui/mainwindow.h"
#include "ui/printoutswindow.h"
#include "ui/reporteditdialog.h"
#include "ui/statuspane.h"
#include "users/userstore.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QSqlQueryModel>
#include <QStatusBar>
#include <QSystemTrayIcon>

#include <stdexcept>

void TfrrMain::connectDesk()
{
    TReportPipeline& pipeline = FDesk->pipeline();
    pipeline.setDebugWindow([](const QString& line) { DebugWindow()->LogToWindow(line); });
    pipeline.setAfterStore([this] { refreshReportGrid(); });
    pipeline.setOperatorName([this] {
        const TUser* user = FdmUsers ? FdmUsers->CurrentUser() : nullptr;
        return user ? QString(user->name + QLatin1Char(' ') + user->surname).trimmed() : QString();
    });
    pipeline.setConfirmStep([this](TCalculating& report, bool readOnly, QStringList& changes) {
        const TReportPipeline::TReprint& reprint = FDesk->pipeline().reprint();
        if (report.id == 0 && reprint.reportId > 0)
            FfrmReportEdit->setReprintOf(reprint.reportId, reprint.storedAt);
        const int result = FfrmReportEdit->ShowReportDetails(report, readOnly, changes);
        // The reprint is left unstored and the count it repeats opens in the same dialog, now free.
        if (const qint32 earlier = FfrmReportEdit->earlierReportRequested(); earlier > 0)
            openStoredReport(earlier);
        return result;
    });
    FDesk->integrations().setAppTitle(QApplication::applicationDisplayName());
    connect(FDesk.get(), &TDesk::notStored, this, &TfrrMain::hndOnNotStored);
    connect(FDesk.get(), &TDesk::portStateChanged, this, &TfrrMain::hndOnComStateChange);
    connect(FDesk.get(), &TDesk::lineStateChanged, this, &TfrrMain::hndOnLineState);
    connect(FDesk.get(), &TDesk::noeStatusChanged, this, &TfrrMain::setNoeStatusText);
    connect(FDesk.get(), &TDesk::defBankStatusChanged, sblbdefBank, &QLabel::setText);
    connect(FDesk.get(), &TDesk::centralStatusChanged, this, [this](const QString& text) {
        // The pane is there only while the desk writes to a central record.
        sblbCentral->setText(text);
        sblbCentral->setVisible(!text.isEmpty());
        fitStatusBar();
    });
    FDeliveries = new TDeliveriesStatus(FDesk->outbox(), FTrayIcon, this);
    statusBar()->addWidget(FDeliveries->label());
    // Printouts the disk would not take: shown until they are written, since only this run holds them.
    sblbHeld = new TStatusPane(120, this);
    sblbHeld->setObjectName(QStringLiteral("sblbHeld"));
    sblbHeld->setVisible(false);
    statusBar()->addWidget(sblbHeld);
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
        if (held > 0 && (backgroundRunning() || isLocked() || !isVisible())) {
            pnlLockForm->setNotice(text);
            if (FTrayIcon->isVisible())
                FTrayIcon->showMessage(QApplication::applicationDisplayName(), text, QSystemTrayIcon::Warning);
        }
    });
}

void TfrrMain::hndOnTaskNewReport(const QString& text)
{
    setRawReportData(text);
}

void TfrrMain::setRawReportData(const QString& text)
{
    if (deskOpen())
        FDesk->pipeline().setRawReportData(text);
}

void TfrrMain::actGetReportFromTextExecute()
{
    try {
        actGetReportFromText->setVisible(true);
        const QString fileName =
            TDialogs::GetOpenFileName(this, QStringLiteral("Raport z pliku tekstowego"), QString(),
                                      QStringLiteral("Pliki tekstowe (*.txt);;Wszystkie pliki (*)"));
        QString text;
        if (!fileName.isEmpty()) {
            QFile file(fileName);
            if (!file.open(QIODevice::ReadOnly))
                throw std::runtime_error(
                    QStringLiteral("cannot read %1: %2").arg(fileName, file.errorString()).toStdString());
            // Lines of the file joined with CR LF, as a captured printout would arrive.
            QString content = decodeWindows1250(file.readAll());
            content.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            content.replace(QLatin1Char('\r'), QLatin1Char('\n'));
            QStringList lines = content.split(QLatin1Char('\n'));
            if (!lines.isEmpty() && lines.last().isEmpty())
                lines.removeLast();
            text = lines.join(QStringLiteral("\r\n"));
        }
        if (text.isEmpty()) {
            DebugWindow()->LogToWindow(QStringLiteral("BŁĄD!"));
            return;
        }
        DebugWindow()->LogToWindow(text);
        FDesk->pipeline().setRawReportData(text, QStringLiteral("file"));
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.actGetReportFromTextExecute"), QString::fromUtf8(e.what()));
    }
}

void TfrrMain::dbgReportCellDblClick(const QModelIndex& index)
{
    const QString where = QStringLiteral("TfrrMain.dbgReportCellDblClick");
    try {
        if (!index.isValid())
            return;
        const QString idText = FDQueryMainForm->data(FDQueryMainForm->index(index.row(), 0)).toString();
        if (idText.isEmpty())
            return;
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
        FDesk->pipeline().EditAndSaveReport(json, user && user->idGroup == 3);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, where, QString::fromUtf8(e.what()));
    }
}

void TfrrMain::hndOnNotStored(const QString& reason, const QString& inboxFile)
{
    const TReportPipeline::TOutcome outcome = FDesk->pipeline().lastOutcome();
    const bool retried = outcome == TReportPipeline::TOutcome::NotStored || outcome == TReportPipeline::TOutcome::None;
    QString text = QStringLiteral("Raport nie został zapisany: ") + reason + QStringLiteral("\n\n");
    if (outcome == TReportPipeline::TOutcome::AlreadyStored)
        text = QStringLiteral("Ten wydruk został już zapisany jako raport nr %1 (np. przez kasjer-cli import). Nie "
                              "zapisano go drugi raz.\n\n")
                   .arg(FDesk->pipeline().lastStoredId());
    else if (outcome == TReportPipeline::TOutcome::Reprint)
        text = QStringLiteral("Ten wydruk jest powtórzeniem raportu nr %1 (urządzenie wydrukowało go ponownie). Nie "
                              "zapisano go drugi raz; jeśli to jednak nowe rozliczenie, zapisz go poleceniem "
                              "kasjer-cli import --again.\n\n")
                   .arg(FDesk->pipeline().lastStoredId());
    else if (outcome == TReportPipeline::TOutcome::Incomplete && TReportPipeline::isOtherModelReason(reason))
        text += QStringLiteral("Wydruk jest kompletny, ale pochodzi z innego urządzenia niż wybrane w ustawieniach. "
                               "Sprawdź model w menu „Urządzenie”; ten wydruk można zapisać jako "
                               "wydruk tamtego urządzenia w oknie „Wydruki” (Raporty → Wydruki).\n\n");
    else if (outcome == TReportPipeline::TOutcome::Incomplete)
        text += QStringLiteral("Wydruk nie zawiera rozliczenia (brak nagłówka lub pozycji nominałów) – zapewne "
                               "dotarła tylko jego część. Wydrukuj raport ponownie na urządzeniu.\n\n");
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
                               "uruchomieniu programu (można go też zapisać poleceniem kasjer-cli import).")
                    .arg(inboxFile);
    else
        text += QStringLiteral("Wydruk jest zachowany w pliku %1.").arg(inboxFile);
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

TfrmPrintouts* TfrrMain::printoutsWindow()
{
    if (!FPrintouts) {
        FPrintouts = new TfrmPrintouts(
            FDesk->inbox(), [this](const QString& path) { return FDesk->pipeline().reopenPrintout(path); }, this);
        FPrintouts->setOpenAsModel([this](const QString& path, const QString& model) {
            return FDesk->pipeline().reopenPrintoutAs(path, model);
        });
    }
    return FPrintouts;
}

void TfrrMain::takeUpPendingPrintouts()
{
    if (!deskOpen() || FDesk->pipeline().holdPrintouts() || FDesk->pipeline().confirming())
        return;
    const int waiting = FDesk->pipeline().pendingInInbox();
    if (waiting == 0)
        return;
    AddToLogFmt(TLogLevel::Information, QStringLiteral("TfrrMain.takeUpPendingPrintouts"),
                QStringLiteral("pending printouts: %d"), {waiting});
    if (!backgroundRunning())
        TDialogs::MessageDlg(QStringLiteral("Oczekujące wydruki z urządzenia: %1. Zostaną teraz otwarte do "
                                            "zatwierdzenia, od najstarszego.")
                                 .arg(waiting),
                             TMsgDlgType::Information, TMsgDlgButtons::OK, mrOk, this);
    FDesk->pipeline().takeUpPending();
}
