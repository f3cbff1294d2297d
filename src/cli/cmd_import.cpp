// kasjer-cli import [--device N] [--data-dir DIR] [--again] FILE...
// Stores printout files the way background mode does (no user, direction not chosen): a printout of the
// inbox (one left pending by a failed store, say) is taken up in place, any other file is first kept in the
// inbox. One line per file, "stored id=N" or why not; exit 1 when any file was not stored. Runs beside the
// desktop program or the listener on the same data folder; the deliveries of what it stores are recorded
// and left to them to send.
#include "base/datafolder.h"
#include "base/journal.h"
#include "base/settingsfile.h"
#include "base/version.h"
#include "cli/commands.h"
#include "devices/devicecontroller.h"
#include "reception/desk.h"
#include "storage/dbconnection.h"
#include "storage/openfailure.h"

#include <QFileInfo>

#include <exception>

namespace {

const QString Prefix = QStringLiteral("kasjer-cli import: ");

const QCommandLineOption
    AgainOption(QStringLiteral("again"),
                QStringLiteral("stores a printout that is already stored, or a reprint of a stored count, once more"));

int importFiles(const QCommandLineParser& parser)
{
    const QString dataDir = parser.value(TCliCommand::DataDirOption);
    QString device = parser.value(TCliCommand::DeviceOption);
    const bool again = parser.isSet(AgainOption);
    QStringList files = parser.positionalArguments();
    // Named before the data folder is touched: relative names are the caller's.
    for (QString& f : files)
        f = QFileInfo(f).absoluteFilePath();
    if (!dataDir.isEmpty())
        TDataFolder::setOverride(dataDir);
    // As the listener says it: the database, the inbox and the journal all need to write here.
    if (const QString problem = TDataFolder::unusableReason(); !problem.isEmpty()) {
        cliPrintLine(stderr,
                     Prefix +
                         QStringLiteral("the data folder %1 cannot be written (%2)").arg(TDataFolder::path(), problem));
        return 1;
    }

    TJournal::open(TDataFolder::path(), QStringLiteral("kasjer-cli"), TDataFolder::programPath(), GetAppVersion());
    AddToLog(TLogLevel::Begin, QStringLiteral("TImport.run"), files.join(QStringLiteral(", ")));
    if (const QString notice = TDataFolder::fallbackNotice(); !notice.isEmpty()) {
        AddToLog(TLogLevel::Warning, QStringLiteral("main"), notice);
        cliPrintLine(stderr, Prefix + notice);
    }

    TConfiguration configuration(TDataFolder::iniPath());
    if (device.isEmpty())
        device = configuration.GetDeviceId();
    const int type = cliDeviceType(device).value_or(0);
    if (type == 0) {
        const QString problem = device.isEmpty()
                                    ? QStringLiteral("no device model: give --device or set [GENERAL] device in %1")
                                          .arg(TDataFolder::iniPath())
                                    : QStringLiteral("unknown device %1").arg(device);
        AddToLog(TLogLevel::Error, QStringLiteral("TImport.run"), problem);
        cliPrintLine(stderr, Prefix + problem);
        return 2;
    }

    // What is stored here reaches the bank, the cash desk and the central record like any count: recorded with
    // it, sent by the program that runs the outbox.
    // What the settings change for the whole program: the journal's daily cap, the file's permissions.
    TJournal::setDailyCap(qint64(configuration.JournalCapMB()) * 1024 * 1024);
    configuration.ProtectFile();
    TDesk desk(TDeskRole::Import, configuration);
    if (!desk.open(TDataFolder::databasePath())) {
        cliPrintLine(stderr, Prefix + desk.lastFailure().describe(TDataFolder::databasePath()));
        return 1;
    }
    if (desk.connection().foundEmptyFile())
        cliPrintLine(stderr, Prefix + cliEmptyDatabaseLine(TDataFolder::databasePath()));
    desk.createDevice(static_cast<quint8>(type), QString(), false);
    desk.startIntegrations();

    int failures = 0;
    for (const QString& path : std::as_const(files)) {
        const TDesk::TImported imported = desk.importFile(path, again);
        if (!imported.stored)
            ++failures;
        AddToLog(imported.stored ? TLogLevel::Information : TLogLevel::Warning, QStringLiteral("TImport.run"),
                 path + QStringLiteral(": ") + imported.text);
        cliPrintLine(stdout, path + QStringLiteral(": ") + imported.text);
    }
    // Left as deliveries waiting for the program that sends them.
    desk.settleRecorded();
    return failures == 0 ? 0 : 1;
}

// The journal of the run, beside the program's: import runs while the desktop program or the listener writes
// theirs, and two processes appending to one file keep whole lines only where the system appends atomically.
int importCommand(const QCommandLineParser& parser)
{
    const int code = importFiles(parser);
    AddToLog(TLogLevel::End, QStringLiteral("TImport.run"), QStringLiteral("exit code %1").arg(code));
    TJournal::close();
    return code;
}

class TImportCommand : public TCliCommand
{
public:
    TImportCommand()
        : TCliCommand(QStringLiteral("import"),
                      QStringLiteral("stores printout files as background mode does (no user, no direction)"),
                      QStringLiteral("import [--device <1-4|sarnix|tornel|pelta|korvo>] [--data-dir DIR] [--again] "
                                     "FILE..."))
    {
    }

protected:
    QList<QCommandLineOption> options() const override { return {DeviceOption, DataDirOption, AgainOption}; }
    QList<TArgument> arguments() const override
    {
        return {{QStringLiteral("FILE..."),
                 QStringLiteral("printouts; a file of the inbox is taken up in place, any other is first kept in the "
                                "inbox")}};
    }
    QString details() const override
    {
        return QStringLiteral("The device model defaults to [GENERAL] device of kasjer.ini. One line per file: "
                              "\"FILE: stored id=N\" or \"FILE: not stored: <reason>\".\n"
                              "Exit codes: 0 every file stored, 1 a file not stored or a database failure, 2 wrong "
                              "arguments.");
    }
    int run(const QCommandLineParser& parser) override
    {
        if (parser.positionalArguments().isEmpty())
            return usageError(QStringLiteral("no printout file given"));
        return importCommand(parser);
    }
};

TImportCommand import;

} // namespace
