// kasjer-cli close [--data-dir DIR] [--wait SECONDS]
// Asks the program working on a data folder (the desktop program or kasjer-cli listen) to close and waits
// until it has let go of the folder. The installer runs it before it replaces the programs, which cannot be
// overwritten while they run; what it prints on standard error is meant for the cashier.
// kasjer-cli close --list | --show ID [--pdf FILE] | --pdf FILE [--data-dir DIR]
// The drawer's signed closes for the back office, read only: the list, one close in full, a close as its
// printed page. These forms never ask a program to close.
// kasjer-cli close --central [--day YYYY-MM-DD] [--data-dir DIR]
// Every desk's closes of a day (today by default) as the central record of the branch holds them.
#include "base/clock.h"
#include "base/datafolder.h"
#include "base/settingsfile.h"
#include "base/singleinstance.h"
#include "cli/commands.h"
#include "drawer/drawerbook.h"
#include "drawer/drawertext.h"
#include "integrations/centralconnection.h"
#include "model/amountformat.h"
#include "reports/centralreportdata.h"
#include "storage/dbconnection.h"
#ifdef KASJER_CLI_GUI
#include "reports/closereport.h"
#include <QGuiApplication>
#endif

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSqlQuery>

using namespace Qt::StringLiterals;

namespace {

// Shared by options(), which lists them, and by run and its helpers, which ask the parser about
// the same objects; a renamed option stays in step everywhere but in the help and error texts,
// which spell the names out.
const QCommandLineOption ListOption(u"list"_s, u"lists the drawer's signed closes, newest first"_s);
const QCommandLineOption ShowOption(u"show"_s, u"prints one signed close in full"_s, u"ID"_s);
const QCommandLineOption CentralOption(u"central"_s, u"lists every desk's closes of a day from the central record"_s);
const QCommandLineOption DayOption(u"day"_s, u"with --central: the day (default today)"_s, u"YYYY-MM-DD"_s);

// One of these options is enough to keep the command from asking a program to close. --day counts
// even without --central, so that run can refuse it instead of taking the line for a plain close.
bool drawerForm(const QCommandLineParser& parser)
{
    return parser.isSet(ListOption) || parser.isSet(ShowOption) || parser.isSet(TCliCommand::PdfOption) ||
           parser.isSet(CentralOption) || parser.isSet(DayOption);
}

// Opening and closing go by this one name; with two different names the connection would stay
// registered in Qt.
const QString kCentralConnection = u"kasjer-cli-close-central"_s;

// The help text of --wait repeats this number in words, so change both together.
constexpr int DefaultWaitSeconds = 30;

const QCommandLineOption WaitOption(QStringLiteral("wait"),
                                    QStringLiteral("how long to wait for the program to close, in seconds (default "
                                                   "30)"),
                                    QStringLiteral("SECONDS"));

// NotRunning and Closed both give 0, because either way the folder is free and the installer may
// go on. Those lines go to standard output, the reasons for staying open to standard error.
int closeCommand(const QString& folder, int waitSeconds)
{
    const QString shown = QDir::toNativeSeparators(folder);
    // Seconds become milliseconds. The limit of one day in run keeps the product within int: 86400
    // * 1000 = 86,400,000.
    const TCloseOutcome outcome = TSingleInstance::requestClose(folder, waitSeconds * 1000);
    switch (outcome.result) {
    case TCloseResult::NotRunning:
        cliPrintLine(stdout, QStringLiteral("no program works on ") + shown);
        return 0;
    case TCloseResult::Closed:
        cliPrintLine(stdout, QStringLiteral("closed: ") + shown);
        return 0;
    // An empty reason is replaced by a fixed Polish sentence, so the cashier does not get a blank
    // line.
    case TCloseResult::Busy:
        // The program's own words, for the installer to show as they are.
        cliPrintLine(stderr, outcome.reason.isEmpty() ? QStringLiteral("Program jest zajęty: ponów instalację.")
                                                      : outcome.reason);
        return 1;
    case TCloseResult::NoAnswer:
    case TCloseResult::StillRunning:
    case TCloseResult::Unable:
        break;
    }
    // Both values go in through one arg call, so a folder name that itself contains "%2" is not
    // taken for the second placeholder.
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
    // An option that run reads has to be in this list: QCommandLineParser answers isSet with
    // false, and a warning, for an option it was never given.
    QList<QCommandLineOption> options() const override
    {
        return {DataDirOption, WaitOption, ListOption, ShowOption, PdfOption, CentralOption, DayOption};
    }
    // The exit codes and the column order promised here are produced by closeCommand,
    // centralCloses and drawerCloses; scripts rely on them, so a change there belongs here as
    // well.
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
            "answer, cannot take the request (no free file descriptors) or has not closed within the wait, standard "
            "error says so.\n"
            "Exit codes: 0 closed or nothing running, 1 the program stays running, 2 wrong arguments.\n"
            "With --list, --show or --pdf the command reads the drawer's signed closes instead and asks no program "
            "to close: --list prints one line per close (number, time, kind, the difference per currency), "
            "--show ID the close in full, --pdf FILE the close of --show (or the last one) as its A4 page. "
            "Exit codes then: 0 printed, 1 database or file failure, 2 wrong arguments, 3 no such close.\n"
            "With --central [--day YYYY-MM-DD] it reads the central record of the branch ([central] settings) and "
            "prints every desk's signed closes of the day (today by default), one line per close and currency, "
            "tab-separated: station, number, time, kind, currency, expected, counted, the difference, the counting "
            "cashier, the second person. Exit codes: 0 printed, 1 the central record cannot be read, 2 wrong "
            "arguments, 3 no close that day.");
    }
    // The reading forms are split off first, so a line that mixes them with --wait ends as a usage
    // error before requestClose can reach a running program.
    int run(const QCommandLineParser& parser) override
    {
        if (drawerForm(parser)) {
            if (parser.isSet(WaitOption))
                return usageError(
                    u"--wait asks a program to close; it does not go with --list, --show, --pdf or --central"_s);
            // --central is not checked against --list, --show and --pdf here; centralCloses
            // refuses those itself.
            if (parser.isSet(CentralOption) || parser.isSet(DayOption)) {
                if (!parser.isSet(CentralOption))
                    return usageError(u"--day goes with --central"_s);
                return centralCloses(parser);
            }
            return drawerCloses(parser);
        }
        int waitSeconds = DefaultWaitSeconds;
        if (parser.isSet(WaitOption)) {
            bool ok = false;
            waitSeconds = parser.value(WaitOption).toInt(&ok);
            // The ok flag is needed because toInt gives 0 for text such as "5s", and 0 is an
            // accepted wait. The range is 0 to 86400 seconds.
            if (!ok || waitSeconds < 0 || waitSeconds > 24 * 3600)
                return usageError(
                    QStringLiteral("--wait takes a number of seconds, not %1").arg(parser.value(WaitOption)));
        }
        // A folder that does not exist is not made here: an installation that never ran has no program to close.
        const QString dir = parser.value(DataDirOption);
        // A relative DIR is resolved against the caller's working directory, so the request and
        // the printed line both carry the full path.
        const QString folder = dir.isEmpty() ? TDataFolder::path() : QFileInfo(dir).absoluteFilePath();
        return closeCommand(folder, waitSeconds);
    }

private:
    int drawerCloses(const QCommandLineParser& parser);
    int centralCloses(const QCommandLineParser& parser);
};

// Arguments and settings are checked before any connection is made. The rows are then read whole,
// the connection is closed, and only after that is anything printed, so a failure halfway through
// reading leaves no partial table on standard output.
int TCloseCommand::centralCloses(const QCommandLineParser& parser)
{
    if (parser.isSet(ListOption) || parser.isSet(ShowOption) || parser.isSet(PdfOption))
        return usageError(u"--central goes with --day alone"_s);
    QDate day = TClock::now().date();
    if (parser.isSet(DayOption)) {
        const std::optional<QDate> given = cliDay(parser.value(DayOption));
        if (!given)
            return usageError(u"--day: \"%1\" is no day (YYYY-MM-DD)"_s.arg(parser.value(DayOption)));
        day = *given;
    }
    // Has to come before iniPath() is asked, since --data-dir decides whose [central] settings are
    // read.
    if (const QString problem = useDataDir(parser); !problem.isEmpty())
        return failure(problem);
    const TCentralSettings settings = TCentralSettings::FromConfiguration(TConfiguration(TDataFolder::iniPath()));
    if (const QString problem = settings.Problem(); !problem.isEmpty())
        return failure(problem + u" in "_s + TDataFolder::iniPath());
    QList<TCentralCloseLine> closes;
    try {
        // Declared before db, so it is destroyed after it, on an exception too: Qt warns when a
        // connection is removed while a QSqlDatabase handle to it still lives.
        const auto closeConnection = qScopeGuard([] { closeCentralDatabase(kCentralConnection); });
        QSqlDatabase db = openCentralDatabase(settings, kCentralConnection);
        {
            // The inner block ends the query before its connection is let go.
            QSqlQuery query(db);
            // Must be set before the query is executed; the rows can then be stepped through only
            // forwards, and the driver need not keep those already passed.
            query.setForwardOnly(true);
            closes = loadCentralDayCloses(query, day);
        }
        // Drops this handle, so that the guard closes a connection nobody holds.
        db = QSqlDatabase();
    } catch (const std::exception& e) {
        return failure(u"cannot read the central record: %1"_s.arg(QString::fromUtf8(e.what())));
    }
    // The notice goes to standard error, so a script reading the table gets empty output and code
    // 3.
    if (closes.isEmpty()) {
        cliPrintLine(stderr, u"Brak zamknięć kas w dniu %1."_s.arg(day.toString(u"yyyy-MM-dd"_s)));
        return 3;
    }
    for (const TCentralCloseLine& close : std::as_const(closes)) {
        // A drawer record filled only as far as kindText() is wanted for, so the kind is worded by
        // the drawer's own type; its other fields are not used.
        TDrawerCloseRecord kind;
        kind.kind = close.kind;
        kind.corrects = close.corrects;
        // Ten tab-separated columns, in the order details() gives. A close counted in PLN and EUR
        // takes two lines with the same station and number.
        cliPrintLine(stdout,
                     QStringList{close.station, QString::number(close.id), close.closedAt, kind.kindText(), close.unit,
                                 FormatMoney(close.expected, close.unit), FormatMoney(close.counted, close.unit),
                                 differenceText(close.difference(), close.unit), close.counterName, close.approverName}
                         .join(u'\t'));
    }
    return 0;
}

int TCloseCommand::drawerCloses(const QCommandLineParser& parser)
{
    // 0 stands for "no --show given"; the check below refuses 0 and negative numbers, so no typed
    // number can be mistaken for it.
    qint32 id = 0;
    if (parser.isSet(ShowOption)) {
        bool ok = false;
        id = parser.value(ShowOption).toInt(&ok);
        if (!ok || id <= 0)
            return usageError(u"--show needs a close number, not \"%1\""_s.arg(parser.value(ShowOption)));
    }
    // A nonzero id means that --show was given and passed its check.
    if (parser.isSet(ListOption) && (id != 0 || parser.isSet(PdfOption)))
        return usageError(u"--list goes alone"_s);
    if (const QString problem = useDataDir(parser); !problem.isEmpty())
        return failure(problem);
    const QString path = TDataFolder::databasePath();
    // Tells a folder without a database apart from a database that cannot be opened.
    if (!QFileInfo::exists(path))
        return failure(u"no database %1"_s.arg(path));
    TDbConnection db(u"kasjer-cli-close"_s);
    if (!db.openReadOnly(path))
        return failure(db.lastFailure().describe(path));
    // Stays empty both when the drawer has no closes and when the number asked for is unknown; id
    // tells the two apart later.
    std::optional<TDrawerCloseRecord> record;
    try {
        if (parser.isSet(ListOption)) {
            const QList<TDrawerCloseRecord> records = TDrawerBook::readCloses(db.FDQuery1());
            // An empty list still counts as a successful listing: a notice on standard error and
            // code 0, where --show and --pdf give 3.
            if (records.isEmpty())
                cliPrintLine(stderr, u"Kasa nie była jeszcze zamykana."_s);
            for (const TDrawerCloseRecord& one : records)
                cliPrintLine(stdout, closeSummary(one));
            return 0;
        }
        // Reached only by --pdf without --show. Taking the first record as the last close depends
        // on readCloses giving the newest first.
        if (id == 0) {
            const QList<TDrawerCloseRecord> records = TDrawerBook::readCloses(db.FDQuery1());
            if (!records.isEmpty())
                id = records.first().id;
        }
        if (id != 0)
            record = TDrawerBook::readClose(db.FDQuery1(), id);
    } catch (const std::exception& e) {
        return failure(u"cannot read the closes: %1"_s.arg(QString::fromUtf8(e.what())));
    }
    // With --show 7 and no such close, id is 7 and the message names it; id 0 means that --pdf
    // found no close at all.
    if (!record) {
        cliPrintLine(stderr,
                     id == 0 ? u"Kasa nie była jeszcze zamykana."_s : u"Nie ma zamknięcia kasy nr %1."_s.arg(id));
        return 3;
    }
    if (!parser.isSet(PdfOption)) {
        for (const QString& line : closeLines(*record))
            cliPrintLine(stdout, line);
        return 0;
    }
#ifdef KASJER_CLI_GUI
    // Has its own try, so a drawing failure is not reported as a failure to read the closes.
    try {
        // Qt needs a QGuiApplication for fonts; under a plain QCoreApplication this ends as an
        // ordinary failure message instead of a crash inside Qt.
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            throw std::runtime_error("drawing needs the Gui application object");
        const TConfiguration configuration(TDataFolder::iniPath());
        TCloseReportContent content{*record, TCentralSettings::FromConfiguration(configuration).station,
                                    TClock::now().toString(u"yyyy-MM-dd HH:mm"_s)};
        const QString file = parser.value(PdfOption);
        const int pages = TCloseReport::SavePdf(content, file);
        cliPrintLine(stdout, u"%1: close %2, %3 pages"_s.arg(file).arg(record->id).arg(pages));
    } catch (const std::exception& e) {
        return failure(QString::fromUtf8(e.what()));
    }
    return 0;
#else
    // Comes after the lookup, so a missing close gives 3 in a build without drawing too.
    return failure(u"this kasjer-cli is built without drawing: no PDF"_s);
#endif
}

TCloseCommand close;

} // namespace
