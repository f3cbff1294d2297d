// kasjer-cli close [--data-dir DIR] [--wait SECONDS]
// Asks the program working on a data folder (the desktop program or kasjer-cli listen) to close and waits
// until it has let go of the folder. The installer runs it before it replaces the programs, which cannot be
// overwritten while they run; what it prints on standard error is meant for the cashier.
#include "base/datafolder.h"
#include "base/singleinstance.h"
#include "cli/commands.h"

#include <QDir>
#include <QFileInfo>

namespace {

constexpr int DefaultWaitSeconds = 30;

const QCommandLineOption WaitOption(QStringLiteral("wait"),
                                    QStringLiteral("how long to wait for the program to close, in seconds (default "
                                                   "30)"),
                                    QStringLiteral("SECONDS"));

int closeCommand(const QString& folder, int waitSeconds)
{
    const QString shown = QDir::toNativeSeparators(folder);
    const TCloseOutcome outcome = TSingleInstance::requestClose(folder, waitSeconds * 1000);
    switch (outcome.result) {
    case TCloseResult::NotRunning:
        cliPrintLine(stdout, QStringLiteral("no program works on ") + shown);
        return 0;
    case TCloseResult::Closed:
        cliPrintLine(stdout, QStringLiteral("closed: ") + shown);
        return 0;
    case TCloseResult::Busy:
        // The program's own words, for the installer to show as they are.
        cliPrintLine(stderr, outcome.reason.isEmpty() ? QStringLiteral("Program jest zajęty: ponów instalację.")
                                                      : outcome.reason);
        return 1;
    case TCloseResult::NoAnswer:
    case TCloseResult::StillRunning:
        break;
    }
    return cliFailure(QStringLiteral("close"),
                      QStringLiteral("a program still works on %1 and did not close (%2)").arg(shown, outcome.reason));
}

class TCloseCommand : public TCliCommand
{
public:
    TCloseCommand()
        : TCliCommand(QStringLiteral("close"),
                      QStringLiteral("asks the program working on the data folder to close (before an update)"),
                      QStringLiteral("close [--data-dir DIR] [--wait SECONDS]"))
    {
    }

protected:
    QList<QCommandLineOption> options() const override { return {DataDirOption, WaitOption}; }
    QString details() const override
    {
        return QStringLiteral(
            "Asks the desktop program or kasjer-cli listen working on the data folder to close, and waits until it "
            "has closed. The desktop program closes without questions when nothing is left unfinished; with a count "
            "open for confirmation, or another window open in which work waits, it stays running and says why. The "
            "listener closes as on SIGTERM. Either stays running while a printout is coming off the line. The "
            "installer runs this command before it replaces the programs.\n"
            "Prints \"closed: DIR\" or \"no program works on DIR\" on standard output. When the program stays "
            "running, its reason (in Polish, for the cashier) is the one line on standard error; when it does not "
            "answer or has not closed within the wait, standard error says so.\n"
            "Exit codes: 0 closed or nothing running, 1 the program stays running, 2 wrong arguments.");
    }
    int run(const QCommandLineParser& parser) override
    {
        int waitSeconds = DefaultWaitSeconds;
        if (parser.isSet(WaitOption)) {
            bool ok = false;
            waitSeconds = parser.value(WaitOption).toInt(&ok);
            if (!ok || waitSeconds < 0 || waitSeconds > 24 * 3600)
                return usageError(
                    QStringLiteral("--wait takes a number of seconds, not %1").arg(parser.value(WaitOption)));
        }
        // A folder that does not exist is not made here: an installation that never ran has no program to close.
        const QString dir = parser.value(DataDirOption);
        const QString folder = dir.isEmpty() ? TDataFolder::path() : QFileInfo(dir).absoluteFilePath();
        return closeCommand(folder, waitSeconds);
    }
};

TCloseCommand close;

} // namespace
