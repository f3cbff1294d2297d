// kasjer-cli central init [--grant ROLE[=STATION,...]]... [--data-dir DIR]
// kasjer-cli central report --from YYYY-MM-DD --to YYYY-MM-DD [--in] [--out] [--station NAME]... [--currency CUR]
//                           --pdf FILE [--data-dir DIR]
// kasjer-cli central serial [--data-dir DIR] PATTERN...
// kasjer-cli central release-station [--data-dir DIR] NAME
// kasjer-cli central detach-month [--data-dir DIR] YYYY-MM
// kasjer-cli central publish --branch NAME [--data-dir DIR]
// kasjer-cli central subscribe --branch NAME --connection CONNINFO [--data-dir DIR]
// The branch's central record (PostgreSQL, the [central] settings of the data folder): create or upgrade its
// tables, print the branch report, search every station's serial numbers, free a station name held by a desk
// that is gone, take an old month out of the record for its archive.
// Exit codes: 0 done, 1 connection, database or file failure, 2 wrong arguments, 3 nothing matched.
#include "base/datafolder.h"
#include "base/settingsfile.h"
#include "cli/commands.h"
#include "integrations/centralconnection.h"
#include "integrations/centralschema.h"
#include "integrations/centralsearch.h"
#include "model/amountformat.h"
#include "model/countingresult.h"
#include "reports/centralreportdata.h"
#ifdef KASJER_CLI_GUI
#include "reports/reportrenderer.h"
#include <QGuiApplication>
#endif

#include <QCoreApplication>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// The one name under which TCentralSession opens and closes its connection. Two sessions alive at
// the same time would share it, and the first to end would close the connection of the other, so a
// command keeps a single session.
const QString kConnection = u"kasjer-cli-central"_s;
const QCommandLineOption GrantOption(u"grant"_s,
                                     u"grants a desk role the rights it needs and gives it the station names it may "
                                     u"register (more than once for more roles)"_s,
                                     u"ROLE[=STATION,...]"_s);
// Names the branch that publish or subscribe works on, and both refuse to run without it. It has
// the same spelling as OnlyBranchOption, so no command may list both in options(): a parser
// accepts an option name once.
const QCommandLineOption BranchOption(u"branch"_s, u"the branch's name"_s, u"NAME"_s);
// The optional filter of the report and of the serial number search, a separate object from
// BranchOption because its help text has to say something else.
const QCommandLineOption OnlyBranchOption(u"branch"_s, u"only the stations of this branch (at a head office)"_s,
                                          u"NAME"_s);
const QCommandLineOption ConnectionOption(u"connection"_s,
                                          u"how the head office's server reaches the branch's (libpq connection "
                                          u"string)"_s,
                                          u"CONNINFO"_s);
const QCommandLineOption StationOption(u"station"_s, u"only this station (more than once for more stations)"_s,
                                       u"NAME"_s);
// What "report --central" and "serial --central" hand on: taken, and not shown in the help.
QCommandLineOption hiddenCentralOption()
{
    // Built in a function because the flag has to be set after construction, which a plain
    // constant does not allow.
    QCommandLineOption option(u"central"_s, u"the central record (implied)"_s);
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    return option;
}

// A subcommand of "central": the [central] settings of the data folder tell where the central record is.
class TCentralSubcommand : public TCliCommand
{
public:
    using TCliCommand::TCliCommand;

protected:
    // Empty problem when the settings can be used.
    static QString loadSettings(const QCommandLineParser& parser, TCentralSettings& settings)
    {
        // The data folder has to be chosen first, since iniPath() is asked for the settings file
        // right after it.
        if (const QString problem = useDataDir(parser); !problem.isEmpty())
            return problem;
        const TConfiguration configuration(TDataFolder::iniPath());
        settings = TCentralSettings::FromConfiguration(configuration);
        // The settings are already copied to the caller when they turn out unusable, so a caller
        // has to test the returned text before using them. The path is added to tell the user
        // which file to correct.
        if (const QString problem = settings.Problem(); !problem.isEmpty())
            return problem + u" in "_s + TDataFolder::iniPath();
        return QString();
    }
};

// Closes the connection on every way out.
class TCentralSession
{
public:
    // Made inside the try block of each command, so an exception while connecting ends as a
    // printed failure with exit code 1. The destructor does not run for a session whose
    // constructor threw.
    explicit TCentralSession(const TCentralSettings& settings) : FDb(openCentralDatabase(settings, kConnection)) {}
    ~TCentralSession()
    {
        // The handle is let go before the connection is closed by name, because Qt warns that a
        // connection is still in use when a QSqlDatabase copy outlives its removal. For the same
        // reason a QSqlQuery must be declared after the session, so that it is destroyed first.
        FDb = QSqlDatabase();
        closeCentralDatabase(kConnection);
    }
    // A copy would close the same named connection a second time, under the feet of the object
    // still using it.
    TCentralSession(const TCentralSession&) = delete;
    TCentralSession& operator=(const TCentralSession&) = delete;
    // Gives a reference, so that callers work with the session's own handle and keep no copy of it
    // beyond the session's life.
    QSqlDatabase& db() { return FDb; }

private:
    QSqlDatabase FDb;
};

// Upgrades the schema first and hands out the desk rights afterwards, on the same connection, so
// that the grants meet tables of the current version. Without --grant only the upgrade takes
// place.
class TCentralInitCommand : public TCentralSubcommand
{
public:
    TCentralInitCommand()
        : TCentralSubcommand(u"central init"_s, u"creates or upgrades the central record's tables"_s,
                             u"central init [--grant ROLE[=STATION,...]]... [--data-dir DIR]"_s)
    {
    }

protected:
    QList<QCommandLineOption> options() const override { return {GrantOption, DataDirOption}; }
    QString details() const override
    {
        return u"Run as the role that owns the tables and the database; safe to run again. A desk role registers "
               u"only the station names given to it (ROLE=KASA-1 for a role per desk, ROLE=KASA-1,KASA-2,... for "
               u"one role shared by several desks); a name goes to another role only once it is released. The "
               u"desk roles are left no right to make objects of their own (TEMPORARY on the database is taken "
               u"from PUBLIC, CREATE on schema public too).\n"
               u"Exit codes: 0 done, 1 connection or database failure, 2 wrong arguments."_s;
    }
    int run(const QCommandLineParser& parser) override
    {
        TCentralSettings settings;
        if (const QString problem = loadSettings(parser, settings); !problem.isEmpty())
            return failure(problem);
        try {
            TCentralSession session(settings);
            QStringList done;
            // The result is the version found before the upgrade, which is why it can be compared
            // with CurrentVersion and printed as "was". The steps carried out come back through
            // done and are printed below the version line.
            const int from = TCentralSchema::Upgrade(session.db(), &done);
            if (from == TCentralSchema::CurrentVersion)
                cliPrintLine(stdout, u"%1: schema version %2, nothing to do"_s.arg(settings.Describe()).arg(from));
            else
                cliPrintLine(stdout, u"%1: schema version %2 (was %3)"_s.arg(settings.Describe())
                                         .arg(TCentralSchema::CurrentVersion)
                                         .arg(from));
            for (const QString& line : std::as_const(done))
                cliPrintLine(stdout, line);
            // The roles are handled in the order given. When one of them throws, the roles after
            // it are not tried, while the lines about those before it have already been printed.
            for (const QString& grant : parser.values(GrantOption)) {
                // Splits at the first equals sign. "kasa=KASA-1,,KASA-2" gives the role "kasa" and
                // the stations KASA-1 and KASA-2, as empty parts are dropped. Both "kasa" and
                // "kasa=" give the role with an empty list of stations. Spaces around the names
                // are kept.
                const qsizetype equals = grant.indexOf(u'=');
                const QString role = equals < 0 ? grant : grant.left(equals);
                const QStringList stations =
                    equals < 0 ? QStringList() : grant.mid(equals + 1).split(u',', Qt::SkipEmptyParts);
                TCentralSchema::GrantDesk(session.db(), role, stations);
                // Asked from the database after the grant instead of repeating the option, so the
                // user sees what the role holds in the record and not just what this call asked
                // for.
                const QStringList given = TCentralSchema::StationsGiven(session.db(), role);
                cliPrintLine(stdout, u"desk rights granted to %1; station names it may register: %2"_s.arg(
                                         role, given.isEmpty() ? u"none"_s : given.join(u", "_s)));
            }
        } catch (const std::exception& e) {
            return failure(QString::fromUtf8(e.what()));
        }
        return 0;
    }
};

// Takes exactly one name, lets ReleaseStation() do the work and reports from the TStationRelease
// it returns who held the name and where the old reports went.
class TCentralReleaseCommand : public TCentralSubcommand
{
public:
    TCentralReleaseCommand()
        : TCentralSubcommand(
              u"central release-station"_s,
              u"frees a station name held by another desk, so that the desk refused under it may write"_s,
              u"central release-station [--data-dir DIR] NAME"_s)
    {
    }

protected:
    QList<QCommandLineOption> options() const override { return {DataDirOption}; }
    QList<TArgument> arguments() const override { return {{u"NAME"_s, u"the station name to free"_s}}; }
    QString details() const override
    {
        return u"A station name belongs to the desk (its data.dbs) that wrote under it first; another desk of the "
               u"same name is refused until the name is freed or the desk renamed ([central] station). The counts "
               u"written under the name are kept, moved to the name NAME~<first 8 characters of the old desk's "
               u"identity>. Run as the role that owns the tables.\n"
               u"Exit codes: 0 done, 1 connection or database failure or a name not registered, 2 wrong arguments."_s;
    }
    int run(const QCommandLineParser& parser) override
    {
        const QStringList names = parser.positionalArguments();
        // Trimming serves the blank test alone: a name of spaces is refused, and any other name is
        // passed on as typed.
        if (names.size() != 1 || names.first().trimmed().isEmpty())
            return usageError(u"one station name is needed"_s);
        // Read after the arguments have been checked, so a wrong call ends with 2 even when the
        // settings are unusable as well. The other subcommands keep this order too.
        TCentralSettings settings;
        if (const QString problem = loadSettings(parser, settings); !problem.isEmpty())
            return failure(problem);
        try {
            TCentralSession session(settings);
            const TStationRelease release = TCentralSchema::ReleaseStation(session.db(), names.first());
            // Both values go into one arg() call, which fills the places in a single pass. With
            // two chained calls, a station name containing "%2" would be taken for a place to
            // fill.
            QString line =
                u"station %1 released (it was held by the desk %2)"_s.arg(names.first(), release.deskIdentity);
            // An empty keptAs means that no reports were moved to another name, so the second half
            // of the sentence is left out.
            if (!release.keptAs.isEmpty())
                line += u"; its %1 report(s) are kept as station %2"_s.arg(release.reports).arg(release.keptAs);
            cliPrintLine(stdout, line);
        } catch (const std::exception& e) {
            return failure(QString::fromUtf8(e.what()));
        }
        return 0;
    }
};

// Turns the argument into the first day of a month, has DetachMonth() take out that month's
// partitions and prints the commands for archiving the tables it returns. It does not dump or drop
// anything itself.
class TCentralDetachMonthCommand : public TCentralSubcommand
{
public:
    TCentralDetachMonthCommand()
        : TCentralSubcommand(u"central detach-month"_s,
                             u"takes an old month out of the central record into tables of its own, for the archive"_s,
                             u"central detach-month [--data-dir DIR] YYYY-MM"_s)
    {
    }

protected:
    QList<QCommandLineOption> options() const override { return {DataDirOption}; }
    QList<TArgument> arguments() const override { return {{u"YYYY-MM"_s, u"the month of the counts"_s}}; }
    QString details() const override
    {
        return u"The month's partitions of the counts, their sums and their serial numbers become the tables "
               u"central_archive_<table>_y<YYYY>m<MM>, which reports and searches no longer read; dump them "
               u"(pg_dump -t 'central_archive_*_y<YYYY>m<MM>') and drop them. The numbers of the month's counts "
               u"stay taken, and the change history stays. Run as the role that owns the tables.\n"
               u"Exit codes: 0 done, 1 connection or database failure, 2 wrong arguments, 3 the month had no "
               u"partitions."_s;
    }
    int run(const QCommandLineParser& parser) override
    {
        const QStringList arguments = parser.positionalArguments();
        // Adding "-01" makes a full date that Qt can check: "2023-04" becomes 1 April 2023, while
        // "2023-13" and "2023-4" give an invalid date. A wrong number of arguments gives an
        // invalid date too, so the one test below covers both cases.
        const QDate month =
            arguments.size() == 1 ? QDate::fromString(arguments.first() + u"-01"_s, u"yyyy-MM-dd"_s) : QDate();
        if (!month.isValid())
            return usageError(u"one month is needed, written YYYY-MM"_s);
        TCentralSettings settings;
        if (const QString problem = loadSettings(parser, settings); !problem.isEmpty())
            return failure(problem);
        try {
            TCentralSession session(settings);
            const QStringList tables = TCentralSchema::DetachMonth(session.db(), month);
            // No tables means there was nothing to detach. That is told on stderr and by its own
            // code, so a script can tell it from a database failure.
            if (tables.isEmpty()) {
                cliPrintLine(stderr,
                             u"%1: the month %2 has no partitions"_s.arg(settings.Describe(), arguments.first()));
                return 3;
            }
            cliPrintLine(stdout, u"%1: the month %2 is out of the record, in the tables %3"_s.arg(
                                     settings.Describe(), arguments.first(), tables.join(u", "_s)));
            // Only printed, for the user to run. The separators close and reopen the quotes:
            // tables a and b give pg_dump -t 'a' -t 'b' -f FILE, followed by the database name,
            // and then DROP TABLE a, b. The drop comes last because the dump needs the tables.
            cliPrintLine(stdout, u"archive them: pg_dump -t '%1' -f FILE %2; then: DROP TABLE %3;"_s.arg(
                                     tables.join(u"' -t '"_s), settings.database, tables.join(u", "_s)));
        } catch (const std::exception& e) {
            return failure(QString::fromUtf8(e.what()));
        }
        return 0;
    }
};

// The branch's half of the link to a head office. Publish() does the work with the name given here
// and returns the name of the publication, which is printed together with the tables it covers.
class TCentralPublishCommand : public TCentralSubcommand
{
public:
    TCentralPublishCommand()
        : TCentralSubcommand(u"central publish"_s, u"publishes the branch's central record to a head office"_s,
                             u"central publish --branch NAME [--data-dir DIR]"_s)
    {
    }

protected:
    QList<QCommandLineOption> options() const override { return {BranchOption, DataDirOption}; }
    QString details() const override
    {
        return u"Run at the branch as the role that owns the tables (it needs the right to make publications). "
               u"Makes the logical replication publication kasjer_central of the count tables and the station "
               u"register, and names the branch's stations NAME; safe to run again. The server needs "
               u"wal_level = logical.\n"
               u"Exit codes: 0 done, 1 connection or database failure, 2 wrong arguments."_s;
    }
    int run(const QCommandLineParser& parser) override
    {
        const QString branch = parser.value(BranchOption);
        // An option that was not given has an empty value, so this one test refuses both a missing
        // --branch and an empty one.
        if (branch.isEmpty())
            return usageError(u"--branch NAME is needed"_s);
        TCentralSettings settings;
        if (const QString problem = loadSettings(parser, settings); !problem.isEmpty())
            return failure(problem);
        try {
            TCentralSession session(settings);
            const QString publication = TCentralSchema::Publish(session.db(), branch);
            cliPrintLine(stdout,
                         u"%1: branch %2 published as %3 (%4)"_s.arg(settings.Describe(), branch, publication,
                                                                     TCentralSchema::PublishedTables().join(u", "_s)));
        } catch (const std::exception& e) {
            return failure(QString::fromUtf8(e.what()));
        }
        return 0;
    }
};

// The head office's half of the link. It runs against the head office's own record, found through
// the [central] settings like in the other subcommands, while CONNINFO points to the branch's
// server.
class TCentralSubscribeCommand : public TCentralSubcommand
{
public:
    TCentralSubscribeCommand()
        : TCentralSubcommand(u"central subscribe"_s, u"makes a head office receive a branch's central record"_s,
                             u"central subscribe --branch NAME --connection CONNINFO [--data-dir DIR]"_s)
    {
    }

protected:
    QList<QCommandLineOption> options() const override { return {BranchOption, ConnectionOption, DataDirOption}; }
    QString details() const override
    {
        return u"Run at the head office (its own database, made by \"central init\") as a superuser, once per "
               u"branch; run again, it takes a changed connection string. CONNINFO is what the head office's "
               u"server connects to the branch's with, for example \"host=branch1 dbname=kasjer user=kasjer_admin "
               u"password=...\" (a role with REPLICATION that owns the tables or may read them). From then on the "
               u"head office takes no desk's writes; its reports and searches cover every branch. The command asks the "
               u"branch (with the same connection string) for its station names first and refuses a branch whose "
               u"names another branch holds at the head office: the head office keeps one register.\n"
               u"Exit codes: 0 done, 1 connection or database failure, 2 wrong arguments."_s;
    }
    int run(const QCommandLineParser& parser) override
    {
        const QString branch = parser.value(BranchOption);
        const QString connection = parser.value(ConnectionOption);
        // Both values are checked together, before the settings are read and before a connection
        // is made.
        if (branch.isEmpty() || connection.isEmpty())
            return usageError(u"--branch NAME and --connection CONNINFO are needed"_s);
        TCentralSettings settings;
        if (const QString problem = loadSettings(parser, settings); !problem.isEmpty())
            return failure(problem);
        try {
            TCentralSession session(settings);
            const QString subscription = TCentralSchema::Subscribe(session.db(), branch, connection);
            // The connection string is left out of the message on purpose to be kept so: it may
            // hold a password, and this output can end up in a log.
            cliPrintLine(stdout, u"%1: subscribed to branch %2 as %3"_s.arg(settings.Describe(), branch, subscription));
        } catch (const std::exception& e) {
            return failure(QString::fromUtf8(e.what()));
        }
        return 0;
    }
};

// The stations a head office holds of a branch; an empty list when it holds none.
QStringList branchStations(QSqlDatabase& db, const QString& branch)
{
    // Goes out of scope before the caller's session ends, so it does not hold the connection open.
    QSqlQuery query(db);
    // Qt reports SQL errors by return value. Both steps turn them into an exception, which the try
    // block of the calling run() prints as a failure. Without the checks a failed query would look
    // like a branch without stations.
    if (!query.prepare(u"SELECT station FROM central_stations WHERE branch = :branch ORDER BY station"_s))
        throw ECentralError(query.lastError().text().toStdString());
    // Bound and not pasted into the statement, so a quote in the branch name does no harm to the
    // SQL.
    query.bindValue(u":branch"_s, branch);
    if (!query.exec())
        throw ECentralError(query.lastError().text().toStdString());
    QStringList stations;
    while (query.next())
        stations.append(query.value(0).toString());
    return stations;
}

// 0 is a pay-in and 1 a pay-out. Any other value gives an empty text, which leaves the column
// empty but in its place in the tab-separated line.
QString directionText(int direction)
{
    return direction == 0 ? u"wpłata"_s : direction == 1 ? u"wypłata"_s : QString();
}

// Builds a filter from the options, reads rows, totals and last closes through one session, and
// draws the PDF after that session is closed. The drawing part exists only in builds with
// KASJER_CLI_GUI.
class TCentralReportCommand : public TCentralSubcommand
{
public:
    TCentralReportCommand()
        : TCentralSubcommand(u"central report"_s, u"the branch report of every station as a PDF file"_s,
                             u"central report --from YYYY-MM-DD --to YYYY-MM-DD [--in] [--out] [--station NAME]... "
                             u"[--branch NAME] [--currency CUR] --pdf FILE [--data-dir DIR]"_s)
    {
    }

protected:
    QList<QCommandLineOption> options() const override
    {
        return {FromOption,     ToOption,         InOption,  OutOption,     StationOption,
                CurrencyOption, OnlyBranchOption, PdfOption, DataDirOption, hiddenCentralOption()};
    }
    QString details() const override
    {
        return u"Also reachable as \"kasjer-cli report --central ...\".\n"
               u"Exit codes: 0 written, 1 connection, database or file failure, 2 wrong arguments, 3 nothing "
               u"matched."_s;
    }
    int run(const QCommandLineParser& parser) override;
};

// Two searches in one command: run() looks for serial numbers and hands over to runSeal() when
// --seal is given. Both print a line per hit and return 3 when they printed none.
class TCentralSerialCommand : public TCentralSubcommand
{
public:
    TCentralSerialCommand()
        : TCentralSubcommand(u"central serial"_s, u"searches every station's serial numbers"_s,
                             u"central serial [--branch NAME] [--data-dir DIR] [--seal] PATTERN..."_s)
    {
    }

protected:
    QList<QCommandLineOption> options() const override
    {
        // Local to this method, so run() cannot use the object and asks the parser by the name
        // "seal". The two spellings have to stay the same.
        static const QCommandLineOption seal(u"seal"_s,
                                             u"finds counts by the seal or bag number of a sealed deposit instead"_s);
        return {OnlyBranchOption, DataDirOption, seal, hiddenCentralOption()};
    }
    QList<TArgument> arguments() const override
    {
        return {{u"PATTERN..."_s, u"a serial number, or its beginning followed by *"_s}};
    }
    QString details() const override
    {
        return u"One tab-separated line per hit: number, denomination, currency, station, report number, date, "
               u"operator, direction. With --seal, one line per count: seal number, station, report number, date, "
               u"declared amount, counted amount, currency, operator. Also reachable as \"kasjer-cli serial "
               u"--central ...\".\n"
               u"Exit codes: 0 found, 1 connection or database failure, 2 wrong arguments, 3 nothing matched."_s;
    }
    int run(const QCommandLineParser& parser) override;
    int runSeal(const QCommandLineParser& parser, const QStringList& patterns);
};

// "central" only chooses its subcommand; each subcommand has its own options and help.
class TCentralCommand : public TCliCommand
{
public:
    TCentralCommand()
        : TCliCommand(u"central"_s,
                      u"the branch's central record: creates its tables, prints the branch report, "
                      u"searches every station's serial numbers, frees a station name, takes an old month out, "
                      u"feeds a head office"_s,
                      u"central init|report|serial|release-station|detach-month|publish|subscribe [options] "
                      u"[arguments]"_s)
    {
    }

    // Overridden so that the arguments are passed on before this command's parser sees them; it
    // would refuse the options of a subcommand. "central serial --seal 12*" finds the command
    // "central serial" and gives it "--seal 12*" to parse.
    int execute(const QStringList& args) override
    {
        // value(0) gives an empty string for an empty list, where at(0) would fail, so a bare
        // "central" reaches the usage message below.
        const QString sub = args.value(0);
        // An option in first place, such as --help, belongs to "central" itself and goes to the
        // common handling.
        if (sub.startsWith(u'-'))
            return TCliCommand::execute(args);
        if (sub.isEmpty())
            return usageError(kSubcommands);
        // Matches the full name given in the subcommand's constructor, with one space between the
        // two words. Renaming a subcommand there means changing the lists in arguments() and
        // kSubcommands as well.
        TCliCommand* command = find(name() + u' ' + sub);
        if (!command)
            return usageError(u"unknown subcommand %1"_s.arg(sub));
        return command->execute(args.mid(1));
    }

protected:
    QList<TArgument> arguments() const override
    {
        QList<TArgument> list;
        // Each name here needs its command object at the end of the file, because the pointer from
        // find() is used without a test. The help lines come from the subcommands' own summary and
        // synopsis, so those texts are kept in one place.
        for (const QString& sub : {u"init"_s, u"report"_s, u"serial"_s, u"release-station"_s, u"detach-month"_s,
                                   u"publish"_s, u"subscribe"_s}) {
            const TCliCommand* command = find(name() + u' ' + sub);
            list.append({sub, command->summary() + u" (kasjer-cli "_s + command->synopsis() + u')'});
        }
        return list;
    }
    QString details() const override
    {
        return u"The settings are read from the [central] section of kasjer.ini in the data folder. "
               u"\"kasjer-cli central <subcommand> --help\" describes a subcommand."_s;
    }
    // The real work leaves through execute(), so there is nothing to run here and the answer is
    // the question which subcommand is meant.
    int run(const QCommandLineParser&) override { return usageError(kSubcommands); }

private:
    // Serves as the usage error both in execute() and in run(). Its names follow the list in
    // arguments().
    const QString kSubcommands = u"init, report, serial, release-station, detach-month, publish or subscribe?"_s;
};

int TCentralReportCommand::run(const QCommandLineParser& parser)
{
    const QString pdf = parser.value(PdfOption);
    if (pdf.isEmpty())
        return usageError(u"--pdf FILE is missing"_s);
    // Both days are required here, unlike in commands where a missing day leaves the range open.
    const std::optional<QDate> first = cliDay(parser.value(FromOption));
    const std::optional<QDate> last = cliDay(parser.value(ToOption));
    if (!first || !last)
        return usageError(u"--from and --to are needed, written YYYY-MM-DD"_s);
    TCentralReportFilter filter;
    filter.dateFrom = *first;
    filter.dateTo = *last;
    const bool payIn = parser.isSet(InOption);
    const bool payOut = parser.isSet(OutOption);
    // Naming neither direction means both. With --in alone payIn is true and payOut false, with
    // --out alone it is the other way round, and with both options or none both are true. The
    // filter can therefore never exclude both directions.
    filter.payIn = payIn || !payOut;
    filter.payOut = payOut || !payIn;
    const QStringList stations = parser.values(StationOption);
    // An empty name is refused and not dropped, because dropping it could leave an empty list,
    // which stands for all stations.
    for (const QString& station : stations)
        if (station.isEmpty())
            return usageError(u"--station needs a station name"_s);
    filter.stations = stations;
    // isSet() tells a missing option, which leaves the filter's currency alone, from an empty one,
    // which is an error.
    if (parser.isSet(CurrencyOption)) {
        filter.currency = parser.value(CurrencyOption);
        if (filter.currency.isEmpty())
            return usageError(u"--currency needs a currency code"_s);
    }

    TCentralSettings settings;
    if (const QString problem = loadSettings(parser, settings); !problem.isEmpty())
        return failure(problem);
#ifdef KASJER_CLI_GUI
    // Content and row count live outside the try block, so they outlast the session and the
    // connection is closed before the drawing begins.
    TReportContent content;
    int rowCount = 0;
    try {
        TCentralSession session(settings);
        if (parser.isSet(OnlyBranchOption)) {
            // A head office's report of one branch: its stations, or those of them asked for.
            const QStringList ofBranch = branchStations(session.db(), parser.value(OnlyBranchOption));
            // Has to stop here: with filter.stations left empty the report would go on without any
            // restriction and cover the stations of the other branches.
            if (ofBranch.isEmpty()) {
                cliPrintLine(stderr, u"Nie wygenerowano żadnego raportu, w podanym zakresie brak danych."_s);
                return 3;
            }
            // Keeps the stations that are both in the branch and asked for. With A, B and C in the
            // branch and --station B --station X, only B remains. Without --station the whole
            // branch is taken.
            QStringList chosen;
            for (const QString& station : ofBranch)
                if (filter.stations.isEmpty() || filter.stations.contains(station))
                    chosen.append(station);
            // Stations were asked for, but none of them belongs to this branch. An empty list must
            // not reach the filter here either.
            if (chosen.isEmpty()) {
                cliPrintLine(stderr, u"Nie wygenerowano żadnego raportu, w podanym zakresie brak danych."_s);
                return 3;
            }
            // From here on the branch is expressed as a list of stations, so the loading functions
            // below need to know nothing about branches.
            filter.stations = chosen;
        }
        QSqlQuery query(session.db());
        // The rows are read once from first to last, so Qt need not keep them for going back.
        query.setForwardOnly(true);
        TCalculatingRptList rows;
        QStringList rowStations;
        // The same query object is used again for the totals and the last closes, so the rows have
        // to be loaded into the lists before those calls. All three get the same filter and so
        // describe the same selection.
        rowCount = loadCentralReportRows(query, filter, rows, rowStations);
        if (rowCount == 0)
            return nothingMatched();
        content = prepareCentralReportContent(rows, rowStations, loadCentralTotals(query, filter), filter);
        content.closeCaption = centralClosesCaption();
        content.closeLines = centralCloseTexts(loadCentralLastCloses(query, filter));
    } catch (const std::exception& e) {
        return failure(u"cannot read the central record: %1"_s.arg(QString::fromUtf8(e.what())));
    }
    // A try block of its own, so that a failure in drawing or writing the file is not announced as
    // a failure to read the central record.
    try {
        // Drawing text in Qt needs a QGuiApplication. With a plain QCoreApplication the cast gives
        // null, and the exception turns what could be a crash into an ordinary failure.
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            throw std::runtime_error("drawing needs the Gui application object");
        const int pages = TReportRenderer::SavePdf(content, pdf);
        cliPrintLine(stdout, u"%1: %2 reports, %3 pages"_s.arg(pdf).arg(rowCount).arg(pages));
    } catch (const std::exception& e) {
        return failure(QString::fromUtf8(e.what()));
    }
    return 0;
#else
    // A build without the renderer still checks the arguments and settings above, so their errors
    // are the same in both builds.
    return failure(u"this kasjer-cli was built without the report renderer"_s);
#endif
}

int TCentralSerialCommand::run(const QCommandLineParser& parser)
{
    const QStringList patterns = parser.positionalArguments();
    // Comes before the other checks, because seals have their own message for a missing number and
    // do not go through the check for serial number patterns.
    if (parser.isSet(u"seal"_s))
        return runSeal(parser, patterns);
    if (patterns.isEmpty())
        return usageError(u"a serial number (or its beginning followed by *) is needed"_s);
    // All patterns are checked before the connection is made, so a bad one in third place does not
    // stop the command after hits of the first two were printed.
    for (const QString& pattern : patterns)
        if (const QString problem = centralSerialPatternProblem(pattern); !problem.isEmpty())
            return usageError(problem);
    TCentralSettings settings;
    if (const QString problem = loadSettings(parser, settings); !problem.isEmpty())
        return failure(problem);
    // Counts the lines printed and not the hits found, so a search whose hits all lie in other
    // branches ends with 3.
    qsizetype found = 0;
    try {
        TCentralSession session(settings);
        const bool oneBranch = parser.isSet(OnlyBranchOption);
        // Looked up once for all patterns. A branch without stations gives an empty list, so the
        // test below skips each hit and the command returns 3.
        const QStringList ofBranch =
            oneBranch ? branchStations(session.db(), parser.value(OnlyBranchOption)) : QStringList();
        QSqlQuery query(session.db());
        query.setForwardOnly(true);
        for (const QString& pattern : std::as_const(patterns)) {
            // Hits are not compared between patterns: a number that fits two of them is printed
            // and counted twice.
            for (const TCentralSerialHit& hit : searchCentralSerials(query, pattern)) {
                // The search itself covers all stations, and the branch is applied to its results.
                // oneBranch is tested too, because an empty list alone does not tell whether
                // --branch was given.
                if (oneBranch && !ofBranch.contains(hit.station))
                    continue;
                // One hit per line, fields separated by tabs: number, denomination, currency, station, report,
                // date, operator, direction.
                cliPrintLine(stdout, QStringList{hit.serialNo, hit.denom, hit.currency, hit.station,
                                                 QString::number(hit.idReport), hit.date, hit.operatorName,
                                                 directionText(hit.direction)}
                                         .join(u'\t'));
                ++found;
            }
        }
    } catch (const std::exception& e) {
        return failure(QString::fromUtf8(e.what()));
    }
    return found == 0 ? 3 : 0;
}

int TCentralSerialCommand::runSeal(const QCommandLineParser& parser, const QStringList& patterns)
{
    if (patterns.isEmpty())
        return usageError(u"a seal number (or its beginning followed by *) is needed"_s);
    TCentralSettings settings;
    if (const QString problem = loadSettings(parser, settings); !problem.isEmpty())
        return failure(problem);
    qsizetype found = 0;
    try {
        TCentralSession session(settings);
        QSqlQuery query(session.db());
        query.setForwardOnly(true);
        for (const QString& pattern : patterns) {
            for (const TCentralSealHit& hit : searchCentralSeals(query, pattern)) {
                // A deposit without a currency shows BON, both in its amounts and in the currency
                // column, so that column is not left empty.
                const QString unit = hit.currency.isEmpty() ? u"BON"_s : hit.currency;
                const auto money = [&unit](const QString& numeric) {
                    bool ok = false;
                    const double value = numeric.toDouble(&ok);
                    // Rounded and not cut off, because a product can fall just below the whole
                    // number: with a scale of 100, 0.29 gives 28.999999999999996, which a cast
                    // would turn into 28.
                    return ok ? FormatMoney(qRound64(value * double(TCalculatingData::AmountScale)), unit) : u"-"_s;
                };
                cliPrintLine(stdout, QStringList{hit.sealNo, hit.station, QString::number(hit.idReport), hit.date,
                                                 money(hit.declared), money(hit.counted), unit, hit.operatorName}
                                         .join(u'\t'));
                ++found;
            }
        }
    } catch (const std::exception& e) {
        return failure(QString::fromUtf8(e.what()));
    }
    return found == 0 ? 3 : 0;
}

// These objects are built during static initialization, before main(). TCentralCommand looks the
// subcommands up by name when it runs, so their order here does not matter, but taking one out
// breaks the list in its arguments().
TCentralInitCommand centralInit;
TCentralReportCommand centralReport;
TCentralSerialCommand centralSerial;
TCentralReleaseCommand centralRelease;
TCentralDetachMonthCommand centralDetachMonth;
TCentralPublishCommand centralPublish;
TCentralSubscribeCommand centralSubscribe;
TCentralCommand central;

} // namespace
