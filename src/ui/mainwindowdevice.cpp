// The main window's device: the model and port chosen, their status panes, the port's state, the on-demand
// fetch (F4) and what the operator is told when the line is lost or back.
#include "base/codepage.h"
#include "base/journal.h"
#include "base/settingsfile.h"
#include "devices/devicecontroller.h"
#include "reception/integrationsetup.h"
#include "reception/reportpipeline.h"
#include "serial/portlist.h"
#include "serial/serialreader.h"
#include "ui/dialogs.h"
#include "ui/lockpanel.h"
#include "ui/mainwindow.h"
#include "ui/portdialog.h"
#include "ui/rawdatawindow.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QLabel>
#include <QSystemTrayIcon>

#include <algorithm>
#include <stdexcept>

namespace {

// Used for the asTask flag in the journal, so that both the entry for a created device and the one
// for a failure read "asTask: True" or "asTask: False".
QString boolText(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace

// True only if a device was really created. No stored model, a stored value that is not a number
// and a failed creation all give false, on which hndOnBackgroundMode goes back to holding
// printouts. A standard exception is journaled and does not leave the method; if it comes from
// startIntegrations after the device was made, the result is still true.
bool TfrrMain::prepareDefaultDevice()
{
    bool result = false;
    try {
        const QString device = FConfiguration->GetDeviceId();
        // An empty id is no error: the device is skipped, and the integrations below are started
        // all the same.
        if (!device.isEmpty()) {
            AddToLogFmt(TLogLevel::Debug, QStringLiteral("TfrrMain.prepareDefaultDevice"),
                        QStringLiteral("found default device: %s"), {device});
            bool ok = false;
            // Spaces around the number are accepted, so " 3 " gives 3. Text such as "abc" throws
            // to the handler below, which also passes over startIntegrations.
            const int type = device.trimmed().toInt(&ok);
            if (!ok)
                throw std::runtime_error(QStringLiteral("value %1 is not valid device type").arg(device).toStdString());
            // Automatic connection takes precedence: with it on, asTask is false whatever
            // RsPortAsTask says.
            const bool asTask = FConfiguration->RsAutoConnect() ? false : FConfiguration->RsPortAsTask();
            // The clamp comes before the cast because a bare cast would wrap: 300 becomes 255 here
            // instead of 44, and -1 becomes 0. The port dialog can still open, although askPort is
            // false, when no port is stored.
            result = prepareDevController(static_cast<quint8>(std::clamp(type, 0, 255)), false, asTask);
        }
        // Reached also when prepareDevController returned false, since it catches its own errors:
        // the integrations do not depend on a working device.
        FDesk->startIntegrations();
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.prepareDefaultDevice"), QString::fromUtf8(e.what()));
    }
    return result;
}

// Works in two stages: first the port is settled and stored, then the devices are exchanged. False
// from the first stage leaves the running device as it was; false from the second leaves no device
// at all.
bool TfrrMain::prepareDevController(quint8 deviceType, bool askPort, bool asTask)
{
    QString port;
    try {
        port = FConfiguration->GetComPort();
        AddToLogFmt(TLogLevel::Information, QStringLiteral("TfrrMain.prepareDevController"),
                    QStringLiteral("device configuration: selected new device: %s, port: %s"),
                    {TDevController::DeviceNameByType(deviceType), port});

        if (port.isEmpty() || askPort) {
            QStringList ports;
            EnumComPorts(ports);
            FfrmSelectPort->SetPorts(ports);
            // Only types 1 to 4 count as known; 0 and the clamped 255 do not.
            const bool knownType = deviceType >= 1 && deviceType <= 4;
            // The port the running device reads is there, listed or not.
            const TDevController* running = FDesk->device();
            const bool portInUse = running && running->Rs232() && running->Rs232()->Active();
            if (FfrmSelectPort->ShowModal(TDevController::DeviceNameByType(deviceType), port, knownType, portInUse) !=
                mrOk) {
                // Cancel changes nothing: the working device keeps its port, and the menu shows it again.
                showCurrentDevice();
                return false;
            }
            const QString chosen = FfrmSelectPort->SelectedCOM();
            // The dialog's answer replaces the asTask passed in. It is stored before the device is
            // created, so the choice stays in the settings even if the creation fails.
            asTask = FfrmSelectPort->UseAsTask();
            FConfiguration->setRsPortAsTask(asTask);
            FConfiguration->SaveDeviceId(QString::number(deviceType));
            // Case alone is no change: "com3" against a stored "COM3" is not written again, though
            // the device below gets the spelling just chosen.
            if (chosen.compare(port, Qt::CaseInsensitive) != 0)
                FConfiguration->SaveComPort(chosen);
            port = chosen;
        }
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.prepareDevController"), QString::fromUtf8(e.what()));
        return false;
    }

    // The old device is released before the new one is made, because both may use the same port.
    // From here on there is no way back to the old one.
    FDesk->releaseDevice();
    updateDeviceStatus(0, true);
    try {
        // Failure is expected as an exception, so the lines after it rely on FDesk->device() being
        // set.
        FDesk->createDevice(deviceType, port, asTask);
        updateDeviceStatus(deviceType, asTask);
        AddToLogFmt(TLogLevel::Information, QStringLiteral("TfrrMain.prepareDevController"),
                    QStringLiteral("created device %s on port %s, asTask: %s"),
                    {FDesk->device()->DeviceName(), port, boolText(asTask)});
        return true;
    } catch (const std::exception& e) {
        AddToLogFmt(TLogLevel::Error, QStringLiteral("TfrrMain.prepareDevController"),
                    QStringLiteral("create device controler: %d, com: %s, asTask: %s, exception: %s"),
                    {int(deviceType), port, boolText(asTask), QString::fromUtf8(e.what())});
        // Clears whatever a failed creation may have left, so that the desk, the status pane and
        // the menu agree that there is no device.
        FDesk->releaseDevice();
        updateDeviceStatus(0, true);
        return false;
    }
}

// Needed after a cancelled dialog: the click has already moved the check mark to the model that
// was refused, and this puts it back on the one in use. Without a desk or a device it shows type
// 0.
void TfrrMain::showCurrentDevice()
{
    if (TDevController* device = FDesk ? FDesk->device() : nullptr)
        updateDeviceStatus(FDesk->deviceType(), device->Rs232()->RunAsTask());
    else
        updateDeviceStatus(0, true);
}

// Keeps the status pane, the model menu and the connect action in step. Callers pass type 0 with
// asTask true for "no device", which also disables connecting.
void TfrrMain::updateDeviceStatus(quint8 deviceType, bool asTask)
{
    sblbDevice->setText(TDevController::DeviceNameByType(deviceType));
    const QList<QAction*> devices = FDeviceGroup->actions();
    bool any = false;
    for (QAction* a : devices) {
        if (a->data().toInt() == deviceType) {
            a->setChecked(true);
            any = true;
        }
    }
    // An Exclusive group is meant to have one action checked. ExclusiveOptional permits none, so
    // the policy is relaxed while the marks are cleared, then restored so that models exclude one
    // another again.
    if (!any) {
        FDeviceGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
        for (QAction* a : devices)
            a->setChecked(false);
        FDeviceGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    }
    actComConnect->setEnabled(!asTask);
}

void TfrrMain::hndOnComStateChange(bool connected)
{
    // A connected state without a device is shown as disconnected, since the caption has to come
    // from the device's port.
    if (connected && devController()) {
        actComConnect->setChecked(true);
        actComConnect->setText(QStringLiteral("Połączono z ") + devController()->Rs232()->PortCaption());
        sblbStatus->setText(QStringLiteral("Połączono"));
    } else {
        actComConnect->setText(QStringLiteral("Połącz z portem COM"));
        actComConnect->setChecked(false);
        sblbStatus->clear();
    }
}

void TfrrMain::actComConnectExecute()
{
    try {
        // The action only opens; its check mark follows the port's state.
        TDevController* device = devController();
        // The click has already flipped the mark, so it is set back to the real state first.
        // Clicking while the port is open therefore leaves it both open and checked.
        actComConnect->setChecked(device && device->Rs232()->Active());
        if (device && !device->Rs232()->Active())
            device->Rs232()->setActive(true);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.actComConnectExecute"), QString::fromUtf8(e.what()));
    }
}

namespace {

// What the operator is told when F4 brought no printout. The reader's own words begin with the kind of failure.
QString fetchFailureText(const QString& error, const QString& port)
{
    if (error.startsWith(QLatin1String("ReadTimeoutError")))
        return QStringLiteral("Urządzenie na porcie %1 nie przesłało raportu w wyznaczonym czasie. Wydrukuj raport na "
                              "urządzeniu i naciśnij F4 ponownie.")
            .arg(port);
    if (error.startsWith(QLatin1String("ReadCharTimeoutError")))
        return QStringLiteral("Raport z urządzenia na porcie %1 dotarł niepełny: transmisja ustała przed końcem "
                              "wydruku. Raport nie został zapisany; wydrukuj go ponownie i naciśnij F4.")
            .arg(port);
    // Both texts go into one arg() call, so a "%1" inside the reader's error is not taken for a
    // placeholder.
    return QStringLiteral("Nie udało się odczytać raportu z urządzenia na porcie %1 (%2). Raport nie został "
                          "zapisany; spróbuj ponownie (F4).")
        .arg(port, error.isEmpty() ? QStringLiteral("brak szczegółów") : error);
}

} // namespace

// Goes through its conditions in order: a device, not in task mode, an open port, then the fetch.
// Each one that fails tells the operator and stops there, before the pipeline is touched.
void TfrrMain::actGetReportExecute()
{
    const QString where = QStringLiteral("TfrrMain.actGetReportExecute");
    try {
        TDevController* device = devController();
        if (!device || !device->Rs232()) {
            AddToLog(TLogLevel::Debug, where, QStringLiteral("device controller or device rs232 unassigned"));
            TDialogs::MessageDlg(QStringLiteral("Nie wybrano urządzenia. Wybierz model i port w menu „Urządzenie”."),
                                 TMsgDlgType::Information, TMsgDlgButtons::OK, mrOk, this);
            return;
        }
        if (device->Rs232()->RunAsTask()) {
            TDialogs::MessageDlg(
                QStringLiteral("Urządzenie jest ustawione w tryb automatycznego przesyłania raportów."),
                TMsgDlgType::Information, TMsgDlgButtons::OK, mrOk, this);
            return;
        }
        // F4 on a closed port opens it first; a port that will not open is named to the operator.
        if (!device->Rs232()->Active()) {
            // Caught here rather than by the outer handler, so that an opening that throws and one
            // that quietly fails both reach the Active() check and the same warning.
            try {
                device->Rs232()->setActive(true);
            } catch (const std::exception& e) {
                AddToLog(TLogLevel::Error, where, QString::fromUtf8(e.what()));
            }
            if (!device->Rs232()->Active()) {
                TDialogs::MessageDlg(QStringLiteral("Nie można otworzyć portu %1. Sprawdź podłączenie urządzenia lub "
                                                    "wybierz port w menu „Urządzenie”.")
                                         .arg(device->Rs232()->PortCaption()),
                                     TMsgDlgType::Warning, TMsgDlgButtons::OK, mrOk, this);
                return;
            }
        }
        // Only mrOk hands data on: the bytes are decoded from Windows-1250 before the pipeline
        // sees them. Any other result leaves the pipeline alone and is explained from LastError().
        if (FfrmComData->GetSerialData(device->RsEOT(), device->Rs232()) == mrOk)
            FDesk->pipeline().setRawReportData(decodeWindows1250(FfrmComData->SerialData()), QStringLiteral("fetch"));
        else {
            AddToLog(TLogLevel::Warning, where, QStringLiteral("frmComData return not mrOK result"));
            TDialogs::MessageDlg(fetchFailureText(FfrmComData->LastError(), device->Rs232()->PortCaption()),
                                 TMsgDlgType::Warning, TMsgDlgButtons::OK, mrOk, this);
        }
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, where, QString::fromUtf8(e.what()));
    }
}

void TfrrMain::hndOnLineState(bool up, const QString& reason)
{
    // The line may change state when no device is set; the port is then left blank in the text.
    const QString port = devController() ? devController()->Rs232()->PortCaption() : QString();
    QString text;
    if (up) {
        sblbStatus->setText(QStringLiteral("Połączono"));
        sblbStatus->setToolTip(QString());
        text = QStringLiteral("Połączenie z urządzeniem na porcie %1 zostało przywrócone.").arg(port);
    } else {
        sblbStatus->setText(QStringLiteral("Rozłączono"));
        sblbStatus->setToolTip(reason);
        // The interval is kept in milliseconds and shown in seconds: 10000 would read as 10.
        text = QStringLiteral("Brak połączenia z urządzeniem na porcie %1 (%2). Program ponawia próbę co %3 s.")
                   .arg(port, reason)
                   .arg(TReportPipeline::ReconnectIntervalMs / 1000);
    }
    // The notice goes to the lock panel even while the window is unlocked; the tray message is
    // added only when the operator may not be looking at the window and the icon is there to carry
    // it.
    pnlLockForm->addNotice(text, up ? TLockPanel::TNoticeKind::Information : TLockPanel::TNoticeKind::Warning);
    if ((backgroundRunning() || isLocked() || !isVisible()) && FTrayIcon->isVisible())
        FTrayIcon->showMessage(QApplication::applicationDisplayName(), text,
                               up ? QSystemTrayIcon::Information : QSystemTrayIcon::Warning);
}
