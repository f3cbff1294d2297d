// kasjer-cli listen [--data-dir DIR]
// The desktop program's background mode without a window: the same data folder, settings, database and
// journal; every count is stored without a user and handed to the enabled integrations. Runs until SIGINT
// or SIGTERM.
#include "base/datafolder.h"
#include "base/journal.h"
#include "base/settingsfile.h"
#include "base/singleinstance.h"
#include "base/version.h"
#include "cli/commands.h"
#include "cli/stopsignals.h"
#include "devices/devicecontroller.h"
#include "integrations/deliverypeers.h"
#include "integrations/sorterserver.h"
#include "model/countingresult.h"
#include "reception/desk.h"
#include "reception/integrationsetup.h"
#include "reception/outbox.h"
#include "reception/printoutinbox.h"
#include "reception/reportpipeline.h"
#include "reception/serialalerts.h"
#include "serial/serialreader.h"
#include "storage/dbconnection.h"
#include "storage/reportstore.h"
#include "storage/serialindexfill.h"

#include <QEventLoop>
#include <QObject>
#include <QScopeGuard>

#include <cstdio>
#include <exception>
#include <memory>

namespace {

const QString Prefix = QStringLiteral("kasjer-cli listen: ");
const QString CloseRequestName = QStringLiteral("request to close (an update or another program)");

int refuse(const QString& reason)
{
    cliPrintLine(stderr, Prefix + QStringLiteral("refused: ") + reason);
    return 1;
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

// One run of the listener: a desk in the listener's role, with its news on standard output and error.
class TListener
{
public:
    TListener(TConfiguration& configuration, const QString& settingsProblem)
        : FDesk(TDeskRole::Listen, configuration), FSettingsProblem(settingsProblem)
    {
    }

    int run(TStopSignals& stopSignals, TSingleInstance& instance)
    {
        QEventLoop loop;
        QString received;
        // A request to close (the installer's, before it replaces the programs) ends the run as a stop signal
        // does, unless a printout is coming off the line: cut off, it would have to be printed again. Taken
        // from the start, so that one that comes during start-up is kept too.
        bool closeAsked = false;
        instance.setCloseCheck([this] {
            const TRS232* reader = FDesk.device() ? FDesk.device()->Rs232() : nullptr;
            if (reader && reader->ReceivingPrintout())
                return TSingleInstance::printoutComingRefusal();
            return QString();
        });
        const auto noCheck = qScopeGuard([&instance] { instance.setCloseCheck(nullptr); });
        QObject::connect(&instance, &TSingleInstance::closeRequested, &loop, [&] {
            closeAsked = true;
            received = CloseRequestName;
            loop.quit();
        });
        const QString where = QStringLiteral("TListener.run");
        TConfiguration& configuration = FDesk.configuration();
        const QString device = configuration.GetDeviceId();
        const QString port = configuration.GetComPort();
        bool numeric = false;
        const int type = device.trimmed().toInt(&numeric);
        if (!numeric || type < TDeviceType::Sarnix || type > TDeviceType::Korvo) {
            AddToLogFmt(TLogLevel::Error, where, QStringLiteral("value %s is not valid device type"), {device});
            return refuse(QStringLiteral("the settings name no known device ([GENERAL] device=%1 in %2; "
                                         "1 Sarnix, 2 Tornel, 3 Pelta, 4 Korvo)")
                              .arg(device, configuration.FilePath()));
        }

        if (!FDesk.open(TDataFolder::databasePath()))
            return refuse(FDesk.lastFailure().describe(TDataFolder::databasePath()));
        if (FDesk.connection().foundEmptyFile())
            cliPrintLine(stderr, Prefix + cliEmptyDatabaseLine(TDataFolder::databasePath()));
        if (!FSettingsProblem.isEmpty())
            cliPrintLine(stderr, Prefix + FSettingsProblem);
        connectOutput();
        if (const int back = FDesk.takenBackHeld(); back > 0)
            cliPrintLine(stderr, Prefix + QStringLiteral("%1 printout(s) held in memory at the last stop taken back "
                                                         "into the inbox from %2")
                                              .arg(back)
                                              .arg(TReportPipeline::heldFolder()));
        if (const int cut = FDesk.recoveredPartials(); cut > 0)
            cliPrintLine(stderr, Prefix + QStringLiteral("%1 printout(s) cut off by an earlier stop kept as incomplete "
                                                         "(niekompletny wydruk) in %2; print those reports again on "
                                                         "the machine")
                                              .arg(cut)
                                              .arg(FDesk.inbox().folder()));

        try {
            FDesk.createDevice(static_cast<quint8>(type), port, true);
        } catch (const std::exception& e) {
            AddToLogFmt(TLogLevel::Error, where,
                        QStringLiteral("create device controler: %d, com: %s, asTask: True, exception: %s"),
                        {type, port, QString::fromUtf8(e.what())});
            return refuse(QStringLiteral("the device controller cannot be created: ") + QString::fromUtf8(e.what()));
        }
        AddToLogFmt(TLogLevel::Information, where, QStringLiteral("created device %s on port %s, asTask: True"),
                    {FDesk.device()->DeviceName(), port});

        // Said like the other settings refusals; the listener still takes counts from the line without the server.
        if (configuration.NoeServerActive()) {
            QStringList problems{
                configuration.NoeServerSettingsProblem(),
                TNOESorter::ListeningSettingsProblem(
                    configuration.NoeServerBind(), configuration.NoeServerAllow(),
                    configuration.ReadSettings(QStringLiteral("integration"), QStringLiteral("noeidle")))};
            problems.removeAll(QString());
            if (!problems.isEmpty())
                cliPrintLine(stderr, Prefix + QStringLiteral("refused: the NOE server is not started: invalid sorter "
                                                             "settings: %1 in %2")
                                                  .arg(problems.join(QStringLiteral("; ")), configuration.FilePath()));
        }
        FDesk.startIntegrations();
        AddToLog(TLogLevel::Information, where, QStringLiteral("run in background mode: ok"));
        cliPrintLine(stdout, Prefix + QStringLiteral("listening: %1 on %2, data folder %3")
                                          .arg(FDesk.device()->DeviceName(), port, TDataFolder::path()));
        // What an earlier run (or a crash) left waiting is stored first, oldest first, before the line is
        // read: the reader starts only once the loop below runs.
        const int waiting = FDesk.pipeline().pendingInInbox();
        if (waiting > 0) {
            cliPrintLine(stdout, Prefix + QStringLiteral("taking up %1 pending printout(s) from %2")
                                              .arg(waiting)
                                              .arg(FDesk.inbox().folder()));
            FDesk.pipeline().takeUpPending();
        }

        stopSignals.watch(&loop, [&](const QString& request) {
            received = request;
            loop.quit();
        });
        // Asked while the start-up was still under way: the loop has nothing to wait for.
        if (!closeAsked)
            loop.exec();

        AddToLog(TLogLevel::Information, where, QStringLiteral("stop on ") + received);
        FStopping = true;
        // What the disk would not take is written wherever it can be before the program ends.
        if (FDesk.pipeline().heldInMemory() > 0) {
            for (const QString& place : FDesk.pipeline().saveHeld())
                cliPrintLine(stderr, Prefix + QStringLiteral("printout held in memory saved to ") + place);
        }
        FDesk.shutDown();
        // A stop nobody typed here is said where a supervisor looks.
        cliPrintLine(closeAsked ? stderr : stdout, Prefix + QStringLiteral("stopped on ") + received);
        return 0;
    }

private:
    // Counts on standard output; what a supervisor must see (a count not stored, alerts, a lost line) on
    // standard error. The journal has all of it as well.
    void connectOutput()
    {
        FDesk.pipeline().setOnStored([](const TCalculating& stored) { cliPrintLine(stdout, storedLine(stored)); });
        // Told while the printout's outcome is still the pipeline's last.
        QObject::connect(&FDesk, &TDesk::notStored, &FDesk, [this](const QString& reason, const QString& file) {
            notStored(reason, file, FDesk.pipeline().lastOutcome() == TReportPipeline::TOutcome::Reprint);
        });
        QObject::connect(&FDesk, &TDesk::heldInMemoryChanged, &FDesk, [this](int held) {
            const int stored = FDesk.pipeline().storedAwaitingPrintout();
            if (held > 0 && stored > 0)
                cliPrintLine(stderr, Prefix + QStringLiteral("holding %1 printout(s) in memory, %2 of them of stored "
                                                             "counts whose raw printout the inbox cannot take yet; "
                                                             "trying again every %3 s")
                                                  .arg(held)
                                                  .arg(stored)
                                                  .arg(TReportPipeline::RetryIntervalMs / 1000));
            else if (held > 0)
                cliPrintLine(stderr, Prefix + QStringLiteral("holding %1 printout(s) in memory: neither the inbox nor "
                                                             "the database can be written; trying again every %2 s")
                                                  .arg(held)
                                                  .arg(TReportPipeline::RetryIntervalMs / 1000));
            else
                cliPrintLine(stderr, Prefix + QStringLiteral("no printout held in memory any more"));
        });
        QObject::connect(&FDesk, &TDesk::serialAlertsRaised, &FDesk, [](const QList<TSerialAlert>& alerts, bool) {
            for (const TSerialAlert& alert : alerts)
                cliPrintLine(stderr, Prefix + QStringLiteral("alert: ") + alert.logText());
        });
        const auto status = [](const QString& text) {
            if (!text.isEmpty())
                cliPrintLine(stdout, Prefix + text);
        };
        QObject::connect(&FDesk, &TDesk::noeStatusChanged, &FDesk, status);
        QObject::connect(&FDesk, &TDesk::defBankStatusChanged, &FDesk, status);
        QObject::connect(&FDesk, &TDesk::centralStatusChanged, &FDesk, status);
        // The status line says that it fails; a supervisor reads why on standard error.
        QObject::connect(&FDesk, &TDesk::centralProblem, &FDesk, [](const QString& reason) {
            cliPrintLine(stderr, Prefix + QStringLiteral("central record: ") + reason);
        });
        // The bank's faults alike, once per reason.
        QObject::connect(&FDesk.outbox(), &TOutbox::peerProblem, &FDesk,
                         [](const QString& peer, const QString& reason) {
                             if (peer == TDefBankPeer::PeerName)
                                 cliPrintLine(stderr, Prefix + QStringLiteral("bank: ") + reason);
                         });
        QObject::connect(&FDesk, &TDesk::readerStopped, &FDesk,
                         [this](const QString& message) { receptionStopped(message); });
        QObject::connect(&FDesk, &TDesk::lineStateChanged, &FDesk, [this](bool up, const QString& reason) {
            if (!up) {
                receptionStopped(QString::fromUtf8(TRS232::TaskErrorMessage), reason);
                return;
            }
            FReceptionStopped = false;
            cliPrintLine(stdout,
                         Prefix + QStringLiteral("reception resumed on ") + FDesk.device()->Rs232()->PortCaption());
        });
        QObject::connect(&FDesk, &TDesk::portStateChanged, &FDesk, [](bool active) {
            AddToLog(TLogLevel::Information, QStringLiteral("TListener.hndOnComStateChange"),
                     active ? QStringLiteral("port open") : QStringLiteral("port closed"));
        });
        // The index fill of an older file runs between counts, with a progress line every tenth.
        TSerialIndexFiller* filler = FDesk.serialIndexFiller();
        QObject::connect(filler, &TSerialIndexFiller::progress, &FDesk, [this](int done, int total) {
            const int tenth = total > 0 ? done * 10 / total : 10;
            if (tenth == FFillTenth)
                return;
            FFillTenth = tenth;
            cliPrintLine(
                stdout,
                Prefix +
                    QStringLiteral("serial number index: %1% (report %2 of %3)").arg(tenth * 10).arg(done).arg(total));
        });
        QObject::connect(filler, &TSerialIndexFiller::finished, &FDesk,
                         [] { cliPrintLine(stdout, Prefix + QStringLiteral("serial number index: filled")); });
        FDesk.startSerialIndex();
    }

    // Standard error, so that a supervisor sees it: the count is not in the database but kept on disk.
    static void notStored(const QString& reason, const QString& file, bool reprint)
    {
        QString line = QStringLiteral("not stored: ") + reason;
        if (reason == TReportPipeline::IncompleteReason)
            line += QStringLiteral(" (no count in it; print the report again on the machine)");
        else if (TReportPipeline::isOtherModelReason(reason) && !file.isEmpty())
            line += QStringLiteral(" (is the right device model chosen? To store it as that model: kasjer-cli import "
                                   "--device %1 %2)")
                        .arg(reason.section(QLatin1Char(','), 0, 0).section(QLatin1Char(' '), -1).toLower(), file);
        else if (reprint)
            line += QStringLiteral(" (the machine printed a stored count again; if it is a new count, store it with "
                                   "kasjer-cli import --again)");
        if (file.isEmpty())
            line += QStringLiteral("; the printout could not be kept either (see the journal)");
        else
            line += QStringLiteral("; the printout is kept in ") + file;
        cliPrintLine(stderr, line);
    }

    // errorText: the reader's error text when it is not asked for here (a reopening reader has cleared it).
    void receptionStopped(const QString& message, const QString& errorText = QString())
    {
        if (FStopping || FReceptionStopped)
            return;
        FReceptionStopped = true;
        const TRS232* reader = FDesk.device() ? FDesk.device()->Rs232() : nullptr;
        const QString errors = !errorText.isEmpty() ? errorText : reader ? reader->Errors() : QString();
        QString reason = errors.isEmpty() ? message : message + QStringLiteral(": ") + errors;
        if (reader && reader->isRunning())
            reason +=
                QStringLiteral("; reopening the port every %1 s").arg(TReportPipeline::ReconnectIntervalMs / 1000);
        AddToLog(TLogLevel::Error, QStringLiteral("TListener.hndOnRsTaskError"),
                 QStringLiteral("reception stopped: ") + reason);
        QString line = Prefix + QStringLiteral("reception stopped (") + reason + QStringLiteral(")");
        if (FDesk.isOpen() && FDesk.integrations().zerezServer())
            line += QStringLiteral("; the NOE server keeps running");
        cliPrintLine(stderr, line);
    }

    TDesk FDesk;
    // The settings file holds passwords that other accounts may read and this one cannot protect (empty: none).
    const QString FSettingsProblem;
    int FFillTenth = -1;
    bool FStopping = false;
    bool FReceptionStopped = false;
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
            return refuse(
                QStringLiteral("the data folder %1 cannot be written (the lock file cannot be created)").arg(folder));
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
        cliPrintLine(stderr, Prefix + notice);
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
                    .arg(configuration.FilePath(), configuration.BackgroundModeObstacles().join(QStringLiteral("; "))));
        } else {
            try {
                // What the settings change for the whole program: the journal's daily cap, the file's permissions.
                TJournal::setDailyCap(qint64(configuration.JournalCapMB()) * 1024 * 1024);
                TListener listener(configuration, configuration.ProtectFile());
                code = listener.run(stopSignals, instance);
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
            "Ctrl+C or SIGTERM, and on a request to close (kasjer-cli close, as the installer sends it) unless a "
            "printout is coming off the line.\n"
            "Exit codes: 0 stopped on request, 1 refused (settings, data folder in use or unusable), 2 wrong "
            "arguments.");
    }
    int run(const QCommandLineParser& parser) override { return listenCommand(parser); }
};

TListenCommand listen;

} // namespace
