#include "reception/desk.h"

#include "base/clock.h"
#include "base/codepage.h"
#include "base/datafolder.h"
#include "base/journal.h"
#include "base/settingsfile.h"
#include "devices/devicecontroller.h"
#include "drawer/drawerbook.h"
#include "reception/countrecorder.h"
#include "reception/integrationsetup.h"
#include "reception/outbox.h"
#include "reception/printoutdigestfill.h"
#include "reception/printoutimport.h"
#include "reception/printoutinbox.h"
#include "reception/reportpipeline.h"
#include "reception/serialalerts.h"
#include "serial/serialreader.h"
#include "storage/dbconnection.h"
#include "storage/reportstore.h"
#include "storage/serialindexfill.h"
#include "storage/statements.h"

#include <QFile>
#include <QSet>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>

#include <exception>

namespace {

// import runs beside a desktop program or a listener on the same file: its connection has a name of its own.
QString connectionName(TDeskRole role)
{
    return role == TDeskRole::Import ? QStringLiteral("kasjer-cli-import") : QStringLiteral("kasjer");
}

} // namespace

TDesk::TDesk(TDeskRole role, TConfiguration& configuration, QObject* parent)
    : QObject(parent), FRole(role), FConfiguration(configuration),
      FConnection(std::make_unique<TDbConnection>(connectionName(role)))
{
    // Only the desktop program has someone to wait for.
    FMode = role == TDeskRole::Desktop ? TReceptionMode::Held : TReceptionMode::Background;
}

TDesk::~TDesk()
{
    // Member destruction alone would not do, since held printouts are saved and integrations
    // released step by step on the way.
    shutDown();
}

void TDesk::setCurrentUserId(std::function<int()> currentUserId)
{
    // The lambda in open() reads this member at each call, so it may be set before or after
    // opening.
    FCurrentUserId = std::move(currentUserId);
}

const TDbOpenFailure& TDesk::lastFailure() const
{
    return FConnection->lastFailure();
}

TOutbox& TDesk::outbox() const
{
    return *FIntegrations->outbox();
}

bool TDesk::open(const QString& databasePath)
{
    if (!FConnection->startUp(databasePath))
        return false;
    // Background counts are stored without a user, whoever the settings or a leftover sign-in would name.
    const auto currentUser = [this] {
        if (FRole != TDeskRole::Desktop || FMode == TReceptionMode::Background || !FCurrentUserId)
            return -1;
        return FCurrentUserId();
    };
    FStore = std::make_unique<TReportStore>(FConnection->database(), currentUser);
    makeDrawer();
    FInbox = std::make_unique<TPrintoutInbox>(TDataFolder::path());
    // Partial printouts are written only by the program that owns the line, and the one-instance lock says no
    // other owner runs; import may run beside it, so it leaves them alone.
    if (FRole != TDeskRole::Import)
        FRecoveredPartials = FInbox->recoverPartials();
    FPipeline = std::make_unique<TReportPipeline>(FConnection->database(), *FStore);
    FPipeline->setDeviceController([this] { return FDevice.get(); });
    FPipeline->setInbox(FInbox.get());
    FPipeline->setOnNotStored([this](const QString& reason, const QString& file) { emit notStored(reason, file); });
    FPipeline->setOnHeldChanged([this](int held) { emit heldInMemoryChanged(held); });
    FPipeline->setDebugWindow([this](const QString& text) { emit debugText(text); });
    FPipeline->setAfterStore([this] { emit reportStored(); });
    FPipeline->setOnStored([this](const TCalculating& stored) { emit countStored(stored.id); });
    FCountRecorder = std::make_unique<TCountRecorder>(FConnection->database(), *FStore, *FPipeline,
                                                      [this] { return FPipeline->operatorName(); });
    FCountRecorder->prepareTables();
    setReceptionMode(FMode);
    // Before anything is taken up: printouts a stop had to put outside the data folder are its printouts again.
    if (FRole != TDeskRole::Import)
        FTakenBackHeld = FPipeline->takeBackHeld();
    fillPrintoutDigests();
    if (FRole != TDeskRole::Import) {
        FRetryTimer = new QTimer(this);
        FRetryTimer->setInterval(TReportPipeline::RetryIntervalMs);
        connect(FRetryTimer, &QTimer::timeout, this, [this] {
            if (FPipeline)
                FPipeline->retryWaiting();
        });
        FRetryTimer->start();
    }

    FIntegrations = std::make_unique<TIntegrationSetup>(FConfiguration, *FPipeline, *FStore, currentUser);
    FIntegrations->setNoeStatusHandler([this](const QString& text) { emit noeStatusChanged(text); });
    FIntegrations->setDefBankStatusHandler([this](const QString& text) { emit defBankStatusChanged(text); });
    FIntegrations->setCentralStatusHandler([this](const QString& text) { emit centralStatusChanged(text); });
    FIntegrations->setCentralProblemHandler([this](const QString& reason) { emit centralProblem(reason); });
    if (FRole != TDeskRole::Import)
        makeSerialNumberHelpers();
    return true;
}

void TDesk::makeDrawer()
{
    FDrawer = std::make_unique<TDrawerBook>(FConnection->database());
    try {
        TDrawerBook::createTables(FConnection->FDQuery1());
        // Only the desktop program shows the position; the other roles let their counts join an open close.
        if (FRole == TDeskRole::Desktop)
            FDrawer->reload();
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TDesk.makeDrawer"), QString::fromUtf8(e.what()));
    }
    // A signed close goes to the central record with its own delivery, recorded in the signature's transaction.
    FDrawer->setSignedInTransaction([this](qint32 closeId) {
        if (FIntegrations && FIntegrations->outbox())
            FIntegrations->outbox()->recordClose(closeId);
    });
    FStore->setDrawerInTransaction(
        [this](const TCalculating& report, bool inserted) { FDrawer->inTransaction(report, inserted); });
    if (FRole == TDeskRole::Desktop)
        FStore->setOnCommitted(
            [this](const TCalculating& report, bool inserted) { FDrawer->committed(report, inserted); });
}

int TDesk::fillPrintoutDigests()
{
    return TPrintoutDigestFill(FConnection->database(), *FInbox, FConfiguration).run();
}

void TDesk::makeSerialNumberHelpers()
{
    FSerialAlerts = std::make_unique<TSerialAlertCheck>(FConnection->database());
    // Other stations of the branch, when the desk writes to a central record.
    FSerialAlerts->setExtraLookup([this](const QStringList& serials) {
        return FIntegrations ? FIntegrations->centralSeen(serials) : QList<TSerialAlert>();
    });
    FSerialAlerts->attach(
        *FPipeline,
        [this](const QList<TSerialAlert>& alerts, bool background) { emit serialAlertsRaised(alerts, background); },
        [this](const TCalculating& report, const QList<TSerialAlert>& alerts, bool background) {
            FCountRecorder->arrived(report, alerts, background);
        });
    FSerialFiller = std::make_unique<TSerialIndexFiller>(FConnection->database());
}

void TDesk::setConfirmStep(std::function<int(TCalculating& report, bool readOnly, QStringList& changes)> step)
{
    FPipeline->setConfirmStep(std::move(step));
}

void TDesk::setOperatorName(std::function<QString()> name)
{
    FPipeline->setOperatorName(std::move(name));
}

void TDesk::setAppTitle(const QString& title)
{
    FIntegrations->setAppTitle(title);
}

void TDesk::setReceptionMode(TReceptionMode mode)
{
    // Kept even without a pipeline. The store's user lookup reads it too, so switching to
    // Background also makes the next counts carry no user.
    FMode = mode;
    if (!FPipeline)
        return;
    switch (mode) {
    case TReceptionMode::Held:
        FPipeline->setMethodAfterCalculating(nullptr);
        FPipeline->setHoldPrintouts(true);
        FPipeline->setRetryPending(false);
        break;
    case TReceptionMode::Confirmed:
        // A failed store was shown to the operator, who decides when to try again: no dialog opens by itself.
        FPipeline->setMethodAfterCalculating(FPipeline->editAction());
        FPipeline->setHoldPrintouts(false);
        FPipeline->setRetryPending(false);
        break;
    case TReceptionMode::Background:
        // With no operator to try again, this is the one mode that turns on the retry of pending
        // printouts.
        FPipeline->setMethodAfterCalculating(FPipeline->backgroundAction());
        FPipeline->setHoldPrintouts(false);
        FPipeline->setRetryPending(true);
        break;
    }
}

void TDesk::startIntegrations()
{
    if (!FIntegrations)
        return;
    if (FRole == TDeskRole::Import) {
        // What is stored here reaches the peers like any count: recorded with it, sent by the program that
        // runs the outbox.
        FIntegrations->createRecordingPeers();
        return;
    }
    FIntegrations->createEnabled();
}

void TDesk::startSerialIndex()
{
    // Null for import and before a successful open, where this does nothing.
    if (FSerialFiller)
        FSerialFiller->start();
}

TDevController& TDesk::createDevice(quint8 deviceType, const QString& port, bool asTask)
{
    // The old device goes first, so that its port is free if the new one uses the same. If making
    // the new one throws, the desk is left with no device and type 0.
    releaseDevice();
    FDevice = TDevController::CreateByType(deviceType, port, asTask);
    FDeviceType = deviceType;
    // Belongs to the calling thread, so the finished handler connected to it below runs there,
    // although QThread emits that signal from the ending thread.
    FDeviceContext = std::make_unique<QObject>();
    TRS232* reader = FDevice->Rs232();
    reader->setOnTaskNewReport([this](const QString& text) {
        if (FPipeline)
            FPipeline->hndOnTaskNewReport(text);
    });
    reader->setOnChangeState([this](bool active) { emit portStateChanged(active); });
    if (FPipeline)
        FPipeline->attachReader(*reader);
    reader->setOnLineState([this](bool up, const QString& reason) { emit lineStateChanged(up, reason); });
    if (asTask) {
        reader->setOnRsTaskError([this](const QString& message) { emit readerStopped(message); });
        // A port that cannot be opened ends the reading thread without an error event; its end tells.
        connect(reader, &QThread::finished, FDeviceContext.get(),
                [this] { emit readerStopped(QStringLiteral("the serial port cannot be opened")); });
    }
    return *FDevice;
}

void TDesk::releaseDevice()
{
    // Goes before the device: the thread that ends with a deliberate release then has no receiver
    // left, and readerStopped is not emitted for it.
    FDeviceContext.reset();
    FDevice.reset();
    FDeviceType = 0;
}

TDesk::TImported TDesk::importFile(const QString& path, bool again)
{
    if (!FPipeline) {
        TImported result;
        result.text = QStringLiteral("not stored: the database is not open");
        return result;
    }
    TPrintoutImport import(*FPipeline, *FInbox);
    import.setOnStoredAgain([this](qint32 earlier) { FCountRecorder->expectStoredAgain(earlier);
});
return import.importFile(path, again);
}

void TDesk::settleRecorded()
{
    if (FIntegrations)
        FIntegrations->outbox()->settleRecorded();
}

void TDesk::shutDown()
{
    if (FRetryTimer)
        FRetryTimer->stop();
    if (FIntegrations) {
        FIntegrations->releaseSoftNetController();
        FIntegrations->releaseZerezServer();
    }
    releaseDevice();
    if (FIntegrations)
        FIntegrations->releaseDefbankController();
    FIntegrations.reset();
    FSerialFiller.reset();
    FSerialAlerts.reset();
    if (FPipeline)
        FPipeline->saveHeld();
    FCountRecorder.reset();
    FPipeline.reset();
    FInbox.reset();
    if (FStore) {
        FStore->setDrawerInTransaction(nullptr);
        FStore->setOnCommitted(nullptr);
    }
    FStore.reset();
    FDrawer.reset();
    if (FConnection && FConnection->isOpen())
        FConnection->close();
}
