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
    TJournal::setDailyCap(qint64(configuration.JournalCapMB()) * 1024 * 1024);
    FSettingsProblem = configuration.ProtectFile();
}

TDesk::~TDesk()
{
    shutDown();
}

void TDesk::setCurrentUserId(std::function<int()> currentUserId)
{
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
    FStore = std::make_unique<TReportStore>(FConnection->FDQuery1(), currentUser);
    makeDrawer();
    FInbox = std::make_unique<TPrintoutInbox>(TDataFolder::path());
    // Partial printouts are written only by the program that owns the line, and the one-instance lock says no
    // other owner runs; import may run beside it, so it leaves them alone.
    if (FRole != TDeskRole::Import)
        FRecoveredPartials = FInbox->recoverPartials();
    FPipeline = std::make_unique<TReportPipeline>(FConnection->FDQuery1(), *FStore);
    FPipeline->setDeviceController([this] { return FDevice.get(); });
    FPipeline->setInbox(FInbox.get());
    FPipeline->setOnNotStored([this](const QString& reason, const QString& file) { emit notStored(reason, file); });
    FPipeline->setOnHeldChanged([this](int held) { emit heldInMemoryChanged(held); });
    FCountRecorder = std::make_unique<TCountRecorder>(FConnection->FDQuery1(), *FStore, *FPipeline,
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
    FStore->setDrawerInTransaction(
        [this](const TCalculating& report, bool inserted) { FDrawer->inTransaction(report, inserted); });
    if (FRole == TDeskRole::Desktop)
        FStore->setOnCommitted(
            [this](const TCalculating& report, bool inserted) { FDrawer->committed(report, inserted); });
}

int TDesk::fillPrintoutDigests()
{
    const QString where = QStringLiteral("TDesk.fillPrintoutDigests");
    QSqlQuery& query = FConnection->FDQuery1();
    int filled = 0;
    bool open = false;
    try {
        if (!tableExists(query, QStringLiteral("printout_digests_filled")))
            return 0;
        execSql(query, TDaoSqlite::getPrintoutDigestsFilled());
        const bool done = query.next() && query.value(0).toInt() > 0;
        query.finish();
        if (done)
            return 0;
        // The printouts came from the machine the settings name; only its end marker is left out of the digest.
        QByteArray marker;
        bool numeric = false;
        const int type = FConfiguration.GetDeviceId().trimmed().toInt(&numeric);
        if (numeric && type >= TDeviceType::Sarnix && type <= TDeviceType::Korvo)
            marker = TDevController::CreateByType(static_cast<quint8>(type), QString(), false)->RsEOT();
        const QList<TInboxPrintout> printouts = FInbox->list();
        execSql(query, TDaoSqlite::beginImmediateTransaction());
        open = true;
        execSql(query, TDaoSqlite::getPrintoutDigestsFilled());
        const bool filledMeanwhile = query.next() && query.value(0).toInt() > 0;
        query.finish();
        if (!filledMeanwhile) {
            QSet<int> digested;
            execSql(query, TDaoSqlite::getDigestedReports());
            while (query.next())
                digested.insert(query.value(0).toInt());
            query.finish();
            for (const TInboxPrintout& p : printouts) {
                if (p.state != TPrintoutState::Stored || p.reportId <= 0 || digested.contains(p.reportId))
                    continue;
                QFile file(p.path);
                if (!file.open(QIODevice::ReadOnly)) {
                    AddToLog(TLogLevel::Warning, where,
                             QStringLiteral("cannot read %1: %2").arg(p.path, file.errorString()));
                    continue;
                }
                // Copies stored before one printout was one count are numbered, not refused.
                execSql(query, TDaoSqlite::addPrintoutDigestCopy(),
                        {{QStringLiteral("digest"), TPrintoutInbox::digestOf(file.readAll(), marker)},
                         {QStringLiteral("id_report"), p.reportId}});
                digested.insert(p.reportId);
                ++filled;
            }
            execSql(query, TDaoSqlite::addPrintoutDigestsFilled(),
                    {{QStringLiteral("filled_at"), formatDbDateTime(TClock::now())}});
        }
        query.finish();
        execSql(query, TDaoSqlite::commitTransaction());
        open = false;
        if (filled > 0)
            AddToLogFmt(TLogLevel::Information, where,
                        QStringLiteral("digests of %d earlier stored printouts recorded from the inbox"), {filled});
    } catch (const std::exception& e) {
        query.finish();
        if (open) {
            try {
                execSql(query, TDaoSqlite::rollbackTransaction());
            } catch (const std::exception&) {
                // Nothing more to undo.
            }
        }
        // Tried again at the next start; until then a reprint of such an older count is not recognised.
        AddToLog(TLogLevel::Error, where,
                 QStringLiteral("digests of earlier printouts not recorded: ") + QString::fromUtf8(e.what()));
        return 0;
    }
    return filled;
}

void TDesk::makeSerialNumberHelpers()
{
    FSerialAlerts = std::make_unique<TSerialAlertCheck>(FConnection->FDQuery1());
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
    FSerialFiller = std::make_unique<TSerialIndexFiller>(FConnection->FDQuery1());
}

void TDesk::setReceptionMode(TReceptionMode mode)
{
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
    if (FSerialFiller)
        FSerialFiller->start();
}

TDevController& TDesk::createDevice(quint8 deviceType, const QString& port, bool asTask)
{
    releaseDevice();
    FDevice = TDevController::CreateByType(deviceType, port, asTask);
    FDeviceType = deviceType;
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
    FDeviceContext.reset();
    FDevice.reset();
    FDeviceType = 0;
}

TDesk::TImported TDesk::importFile(const QString& path, bool again)
{
    TImported result;
    if (!FPipeline) {
        result.text = QStringLiteral("not stored: the database is not open");
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.text = QStringLiteral("not stored: cannot read the file: ") + file.errorString();
        return result;
    }
    file.close();
    QByteArray bytes;
    try {
        bytes = TPrintoutInbox::readPrintout(path);
    } catch (const std::exception& e) {
        // A failed read is never an empty printout.
        result.text = QStringLiteral("not stored: ") + QString::fromUtf8(e.what());
        return result;
    }
    QString inboxFile = path;
    bool copy = !FInbox->holds(path);
    if (!copy) {
        const TInboxPrintout known = FInbox->find(path);
        if (known.state == TPrintoutState::Stored) {
            if (!again) {
                result.text = QStringLiteral("not stored: already stored as id=%1 (--again stores it once more)")
                                  .arg(known.reportId);
                return result;
            }
            if (FPipeline->takenUp(path)) {
                // The same file named twice on one command line.
                result.text = QStringLiteral("not stored: taken up already by this import");
                return result;
            }
            // One printout file is one count at most: once more is a printout of its own.
            copy = true;
        }
    } else if (!again) {
        // The same text stored before, whatever file or road it came by: the cash is in the record already.
        qint32 earlier = 0;
        try {
            earlier = FPipeline->reprintOf(decodeWindows1250(bytes)).reportId;
        } catch (const std::exception& e) {
            result.text =
                QStringLiteral("not stored: cannot tell whether it was stored already: ") + QString::fromUtf8(e.what());
            return result;
        }
        if (earlier > 0) {
            result.text =
                QStringLiteral("not stored: already stored as id=%1 (--again stores it once more)").arg(earlier);
            return result;
        }
    }
    if (copy) {
        try {
            inboxFile = FInbox->receive(bytes, QStringLiteral("import"));
        } catch (const std::exception& e) {
            result.text = QStringLiteral("not stored: ") + QString::fromUtf8(e.what());
            return result;
        }
    }
    if (again) {
        // Stored once more on the operator's word: the count says so among its alerts.
        qint32 repeated = 0;
        try {
            repeated = FPipeline->reprintOf(decodeWindows1250(bytes)).reportId;
        } catch (const std::exception& e) {
            AddToLog(TLogLevel::Error, QStringLiteral("TDesk.importFile"), QString::fromUtf8(e.what()));
        }
        FCountRecorder->expectStoredAgain(repeated);
    }
    const bool fromLine = false;
    FPipeline->takeUpPrintout(decodeWindows1250(bytes), inboxFile, QStringLiteral("serial"), fromLine, again);
    FCountRecorder->expectStoredAgain(0);
    switch (FPipeline->lastOutcome()) {
    case TReportPipeline::TOutcome::Stored:
        result.stored = true;
        result.reportId = FPipeline->lastStoredId();
        result.text = QStringLiteral("stored id=%1").arg(result.reportId);
        break;
    case TReportPipeline::TOutcome::Ignored:
        result.text = QStringLiteral("not stored: blank printout");
        break;
    case TReportPipeline::TOutcome::None:
        // The same file named twice on one command line.
        result.text = QStringLiteral("not stored: taken up already by this import");
        break;
    case TReportPipeline::TOutcome::Reprint:
        result.reportId = FPipeline->lastStoredId();
        result.text = QStringLiteral("not stored: %1 (--again stores it once more)").arg(FPipeline->lastReason());
        break;
    case TReportPipeline::TOutcome::AlreadyStored:
        // Another program stored it between the look above and the store.
        result.reportId = FPipeline->lastStoredId();
        result.text = QStringLiteral("not stored: ") + FPipeline->lastReason();
        break;
    default:
        result.text = QStringLiteral("not stored: ") + FPipeline->lastReason();
        break;
    }
    if (inboxFile != path)
        result.text += QStringLiteral(" (kept in ") + inboxFile + QLatin1Char(')');
    return result;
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
