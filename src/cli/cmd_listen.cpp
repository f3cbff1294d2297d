// kasjer-cli listen [--data-dir DIR]
// The desktop program's background mode without a window: the same data folder, settings, database and
// journal; every count is stored without a user and handed to the enabled integrations. Runs until SIGINT
// or SIGTERM.
#include "base/version.h"
#include "base/datafolder.h"
#include "reception/integrationsetup.h"
#include "reception/printoutinbox.h"
#include "reception/reportpipeline.h"
#include "reception/serialalerts.h"
#include "storage/serialindexfill.h"
#include "base/singleinstance.h"
#include "base/settingsfile.h"
#include "base/journal.h"
#include "cli/commands.h"
#include "cli/stopsignals.h"
#include "devices/devicecontroller.h"
#include "model/countingresult.h"
#include "serial/serialreader.h"
#include "storage/dbconnection.h"
#include "storage/reportstore.h"

#include <QEventLoop>
#include <QObject>

#include <cstdio>
#include <exception>
#include <memory>

namespace {

const QString Prefix = QStringLiteral("kasjer-cli listen: ");

int refuse(const QString& reason)
{
    CliPrintLine(stderr, Prefix + QStringLiteral("refused: ") + reason);
    return 1;
}

// Why the settings do not allow background mode, in the terms of the settings file.
QStringList backgroundModeObstacles(const TConfiguration& config)
{
    const auto flagOn = [&config](const QString& section, const QString& option) {
        bool ok = false;
        return config.ReadSettings(section, option).toInt(&ok) == 1 && ok;
    };
    QStringList reasons;
    if (config.GetDeviceId().isEmpty())
        reasons << QStringLiteral("the settings name no device ([GENERAL] device)");
    if (config.GetComPort().isEmpty())
        reasons << QStringLiteral("no serial port is set ([GENERAL] port)");
    if (!config.RsPortAsTask())
        reasons << QStringLiteral("automatic reception is off ([GENERAL] task is not 1)");
    if (config.RsAutoConnect())
        reasons << QStringLiteral("on-demand reception is set ([GENERAL] autoconnect is 1)");
    if (!flagOn(QStringLiteral("general"), QStringLiteral("enableBackgroundMode")))
        reasons << QStringLiteral("background mode is not allowed ([general] enableBackgroundMode is not 1)");
    return reasons;
}

QString storedLine(const TCalculating& stored)
{
    QString amount;
    try {
        amount = TCalculatingData::AmountToText(stored.data.TotalAmmount());
    } catch (const std::exception&) {
        amount = QStringLiteral("?");
    }
    return QStringLiteral("stored id=%1 mode=%2 currency=%3 amount=%4")
        .arg(QString::number(stored.id), stored.data.mode, stored.data.currency, amount);
}

// One run of the listener; the objects are members so that they can be released in the desktop program's
// shutdown order.
class TListener
{
public:
    explicit TListener(TConfiguration& configuration) : FConfiguration(configuration) {}
    ~TListener() { shutDown(); }
    TListener(const TListener&) = delete;
    TListener& operator=(const TListener&) = delete;

    int run(TStopSignals& stopSignals)
    {
        const QString where = QStringLiteral("TListener.run");
        const QString device = FConfiguration.GetDeviceId();
        const QString port = FConfiguration.GetComPort();
        bool numeric = false;
        const int type = device.trimmed().toInt(&numeric);
        if (!numeric || type < TDeviceType::Sarnix || type > TDeviceType::Korvo) {
            AddToLogFmt(TLogLevel::Error, where, QStringLiteral("value %s is not valid device type"), {device});
            return refuse(QStringLiteral("the settings name no known device ([GENERAL] device=%1 in %2; "
                                         "1 Sarnix, 2 Tornel, 3 Pelta, 4 Korvo)")
                              .arg(device, FConfiguration.FilePath()));
        }

        FConnection = std::make_unique<TDbConnection>();
        if (!FConnection->startUp(TDataFolder::databasePath()))
            return refuse(FConnection->lastFailure().describe(TDataFolder::databasePath()));

        // Nobody signs in here: every count is stored without a user.
        FStore = std::make_unique<TReportStore>(FConnection->FDQuery1(), [] { return -1; });
        FPipeline = std::make_unique<TReportPipeline>(FConnection->FDQuery1(), *FStore);
        FPipeline->setDeviceController([this] { return FController.get(); });
        FPipeline->setMethodAfterCalculating(FPipeline->backgroundAction());
        FPipeline->setOnStored([](const TCalculating& stored) { CliPrintLine(stdout, storedLine(stored)); });
        FInbox = std::make_unique<TPrintoutInbox>(TDataFolder::path());
        FPipeline->setInbox(FInbox.get());
        FPipeline->setOnNotStored([this](const QString& reason, const QString& file) { notStored(reason, file); });
        startSerialNumbers();
        FIntegrations = std::make_unique<TIntegrationSetup>(FConfiguration, *FPipeline, *FStore, [] { return -1; });
        FIntegrations->setNoeStatusHandler([](const QString& text) { CliPrintLine(stdout, Prefix + text); });
        FIntegrations->setDefBankStatusHandler([](const QString& text) { CliPrintLine(stdout, Prefix + text); });
        FIntegrations->setCentralStatusHandler([](const QString& text) {
            if (!text.isEmpty())
                CliPrintLine(stdout, Prefix + text);
        });

        try {
            FController = TDevController::CreateByType(static_cast<quint8>(type), port, true);
        } catch (const std::exception& e) {
            AddToLogFmt(TLogLevel::Error, where,
                        QStringLiteral("create device controler: %d, com: %s, asTask: True, exception: %s"),
                        {type, port, QString::fromUtf8(e.what())});
            return refuse(QStringLiteral("the device controller cannot be created: ") + QString::fromUtf8(e.what()));
        }
        TRS232* reader = FController->Rs232();
        reader->setOnTaskNewReport([this](const QString& text) { FPipeline->hndOnTaskNewReport(text); });
        FPipeline->attachReader(*reader);
        reader->setOnRsTaskError([this](const QString& message) { receptionStopped(message); });
        reader->setOnLineState([this](bool up, const QString& reason) {
            if (!up) {
                receptionStopped(QString::fromUtf8(TRS232::TaskErrorMessage), reason);
                return;
            }
            FReceptionStopped = false;
            CliPrintLine(stdout, Prefix + QStringLiteral("reception resumed on ") + FController->Rs232()->PortCaption());
        });
        reader->setOnChangeState([](bool active) {
            AddToLog(TLogLevel::Information, QStringLiteral("TListener.hndOnComStateChange"),
                     active ? QStringLiteral("port open") : QStringLiteral("port closed"));
        });
        // A port that cannot be opened ends the reading thread without an error event; its end tells.
        QObject::connect(reader, &QThread::finished, &FContext,
                         [this] { receptionStopped(QStringLiteral("the serial port cannot be opened")); });
        AddToLogFmt(TLogLevel::Information, where, QStringLiteral("created device %s on port %s, asTask: True"),
                    {FController->DeviceName(), port});

        FIntegrations->createEnabled();
        AddToLog(TLogLevel::Information, where, QStringLiteral("run in background mode: ok"));
        CliPrintLine(stdout, Prefix + QStringLiteral("listening: %1 on %2, data folder %3")
                                          .arg(FController->DeviceName(), port, TDataFolder::path()));
        // What an earlier run (or a crash) left waiting is stored first, oldest first; printouts arriving
        // meanwhile wait in the reader's hand-off.
        const int waiting = FPipeline->pendingInInbox();
        if (waiting > 0) {
            CliPrintLine(stdout, Prefix + QStringLiteral("taking up %1 pending printout(s) from %2")
                                              .arg(waiting)
                                              .arg(FInbox->folder()));
            FPipeline->takeUpPending();
        }

        QEventLoop loop;
        QString received;
        stopSignals.watch(&loop, [&](const QString& request) {
            received = request;
            loop.quit();
        });
        loop.exec();

        AddToLog(TLogLevel::Information, where, QStringLiteral("stop on ") + received);
        shutDown();
        CliPrintLine(stdout, Prefix + QStringLiteral("stopped on ") + received);
        return 0;
    }

private:
    // Standard error, so that a supervisor sees it: the count is not in the database but kept on disk.
    static void notStored(const QString& reason, const QString& file)
    {
        QString line = QStringLiteral("not stored: ") + reason;
        if (file.isEmpty())
            line += QStringLiteral("; the printout could not be kept either (see the journal)");
        else
            line += QStringLiteral("; the printout is kept in ") + file;
        CliPrintLine(stderr, line);
    }

    // Alerts on the serial numbers of each count go to standard error (the journal has them too); the index
    // fill of an older file runs between counts with a progress line every tenth.
    void startSerialNumbers()
    {
        FSerialAlerts = std::make_unique<TSerialAlertCheck>(FConnection->FDQuery1());
        // Other stations of the branch, when the desk writes to a central record.
        FSerialAlerts->setExtraLookup([this](const QStringList& serials) {
            return FIntegrations ? FIntegrations->centralSeen(serials) : QList<TSerialAlert>();
        });
        FSerialAlerts->attach(*FPipeline, [](const QList<TSerialAlert>& alerts, bool) {
            for (const TSerialAlert& alert : alerts)
                CliPrintLine(stderr, Prefix + QStringLiteral("alert: ") + alert.logText());
        });
        FSerialFiller = std::make_unique<TSerialIndexFiller>(FConnection->FDQuery1());
        QObject::connect(FSerialFiller.get(), &TSerialIndexFiller::progress, &FContext, [this](int done, int total) {
            const int tenth = total > 0 ? done * 10 / total : 10;
            if (tenth == FFillTenth)
                return;
            FFillTenth = tenth;
            CliPrintLine(stdout, Prefix + QStringLiteral("serial number index: %1% (report %2 of %3)")
                                              .arg(tenth * 10)
                                              .arg(done)
                                              .arg(total));
        });
        QObject::connect(FSerialFiller.get(), &TSerialIndexFiller::finished, &FContext,
                         [] { CliPrintLine(stdout, Prefix + QStringLiteral("serial number index: filled")); });
        FSerialFiller->start();
    }

    // errors: the reader's error text when it is not asked for here (a reopening reader has cleared it).
    void receptionStopped(const QString& message, const QString& errorText = QString())
    {
        if (FStopping || FReceptionStopped)
            return;
        FReceptionStopped = true;
        const TRS232* reader = FController ? FController->Rs232() : nullptr;
        const QString errors = !errorText.isEmpty() ? errorText : reader ? reader->Errors() : QString();
        QString reason = errors.isEmpty() ? message : message + QStringLiteral(": ") + errors;
        if (reader && reader->isRunning())
            reason += QStringLiteral("; reopening the port every %1 s").arg(TReportPipeline::ReconnectIntervalMs / 1000);
        AddToLog(TLogLevel::Error, QStringLiteral("TListener.hndOnRsTaskError"),
                 QStringLiteral("reception stopped: ") + reason);
        QString line = Prefix + QStringLiteral("reception stopped (") + reason + QStringLiteral(")");
        if (FIntegrations && FIntegrations->zerezServer())
            line += QStringLiteral("; the NOE server keeps running");
        CliPrintLine(stderr, line);
    }

    // The desktop program's order: SoftNet, the NOE server, the device controller, the bank client, then the
    // database.
    void shutDown()
    {
        FStopping = true;
        if (FIntegrations) {
            FIntegrations->releaseSoftNetController();
            FIntegrations->releaseZerezServer();
        }
        FController.reset();
        if (FIntegrations)
            FIntegrations->releaseDefbankController();
        FIntegrations.reset();
        FSerialFiller.reset();
        FPipeline.reset();
        FStore.reset();
        if (FConnection)
            FConnection->close();
        FConnection.reset();
    }

    TConfiguration& FConfiguration;
    std::unique_ptr<TDbConnection> FConnection;
    std::unique_ptr<TReportStore> FStore;
    std::unique_ptr<TPrintoutInbox> FInbox;
    std::unique_ptr<TReportPipeline> FPipeline;
    std::unique_ptr<TIntegrationSetup> FIntegrations;
    std::unique_ptr<TSerialAlertCheck> FSerialAlerts;
    std::unique_ptr<TSerialIndexFiller> FSerialFiller;
    int FFillTenth = -1;
    std::unique_ptr<TDevController> FController;
    bool FStopping = false;
    bool FReceptionStopped = false;
    // Receiver of the reader's queued signals; destroyed first, which drops what is still queued.
    QObject FContext;
};

int listenCommand(const QCommandLineParser& parser)
{
    const QString dataDir = parser.value(TCliCommand::DataDirOption);

    // Before anything else, so that a stop request during start-up is kept until the loop can act on it.
    TStopSignals stopSignals;
    if (!stopSignals.isValid())
        return refuse(stopSignals.errorString());

    if (!dataDir.isEmpty())
        TDataFolder::setOverride(dataDir);
    const QString folder = TDataFolder::path();

    // The desktop program takes the same lock: whichever runs first keeps the folder, and the other leaves
    // the database and the journal alone.
    if (const QString problem = TDataFolder::unusableReason(); !problem.isEmpty())
        return refuse(QStringLiteral("the data folder %1 cannot be written (%2)").arg(folder, problem));
    TSingleInstance instance(folder);
    if (!instance.tryAcquire()) {
        if (!instance.heldByAnother())
            return refuse(QStringLiteral("the data folder %1 cannot be written (the lock file cannot be created)")
                              .arg(folder));
        return refuse(
            QStringLiteral("the data folder %1 is in use by the desktop program or another listener").arg(folder));
    }

    TJournal::open(folder, TDataFolder::programName(), TDataFolder::programPath(), GetAppVersion());
    TJournal::routeQtMessages();
    if (TDataFolder::usesFallback())
        AddToLog(TLogLevel::Warning, QStringLiteral("main"),
                 QStringLiteral("program folder is not writable, data kept in ") + folder);
    if (const QString notice = TDataFolder::fallbackNotice(); !notice.isEmpty()) {
        AddToLog(TLogLevel::Warning, QStringLiteral("main"), notice);
        CliPrintLine(stderr, Prefix + notice);
    }
    AddToLog(TLogLevel::Begin, QStringLiteral("TListener.run"));

    int code = 0;
    {
        TConfiguration configuration(TDataFolder::iniPath());
        QObject::connect(&instance, &TSingleInstance::activationRequested, [] {
            AddToLog(TLogLevel::Warning, QStringLiteral("TListener.run"),
                     QStringLiteral("the desktop program was started on this data folder and left it to the listener"));
        });
        if (!configuration.BackgroundModeEnabled()) {
            code = refuse(
                QStringLiteral("background mode is not available with the settings in %1: %2")
                    .arg(configuration.FilePath(), backgroundModeObstacles(configuration).join(QStringLiteral("; "))));
        } else {
            try {
                TListener listener(configuration);
                code = listener.run(stopSignals);
            } catch (const std::exception& e) {
                AddToLog(TLogLevel::Error, QStringLiteral("TListener.run"), QString::fromUtf8(e.what()));
                code = refuse(QString::fromUtf8(e.what()));
            }
        }
    }
    AddToLog(TLogLevel::End, QStringLiteral("TListener.run"));
    TJournal::close();
    return code;
}

class TListenCommand : public TCliCommand
{
public:
    TListenCommand()
        : TCliCommand(QStringLiteral("listen"),
                      QStringLiteral("background mode without a window: receives and stores counts until stopped"),
                      QStringLiteral("listen [--data-dir DIR]"))
    {
    }

protected:
    QList<QCommandLineOption> options() const override { return {DataDirOption}; }
    QString details() const override
    {
        return QStringLiteral(
            "Uses the data folder's settings: [GENERAL] device, port, task=1 and [general] enableBackgroundMode=1. "
            "Prints one line per stored count on standard output; problems go to standard error. Stops cleanly on "
            "Ctrl+C or SIGTERM.\n"
            "Exit codes: 0 stopped on request, 1 refused (settings, data folder in use or unusable), 2 wrong "
            "arguments.");
    }
    int run(const QCommandLineParser& parser) override { return listenCommand(parser); }
};

TListenCommand listen;

} // namespace
