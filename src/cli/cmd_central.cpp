// kasjer-cli central init [--grant ROLE] [--data-dir DIR]
// kasjer-cli central report --from YYYY-MM-DD --to YYYY-MM-DD [--in] [--out] [--station NAME]... [--currency CUR]
//                           --pdf FILE [--data-dir DIR]
// kasjer-cli central serial [--data-dir DIR] PATTERN...
// kasjer-cli central release-station [--data-dir DIR] NAME
// The branch's central record (PostgreSQL, the [central] settings of the data folder): create or upgrade its
// tables, print the branch report, search every station's serial numbers, free a station name held by a desk
// that is gone.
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
#include <QSqlQuery>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

const QString kConnection = u"kasjer-cli-central"_s;
const QCommandLineOption
    GrantOption(u"grant"_s, u"grants a desk role the rights it needs (more than once for more roles)"_s, u"ROLE"_s);
const QCommandLineOption StationOption(u"station"_s, u"only this station (more than once for more stations)"_s,
                                       u"NAME"_s);
// What "report --central" and "serial --central" hand on: taken, and not shown in the help.
QCommandLineOption hiddenCentralOption()
{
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
        if (const QString problem = useDataDir(parser); !problem.isEmpty())
            return problem;
        const TConfiguration configuration(TDataFolder::iniPath());
        settings = TCentralSettings::FromConfiguration(configuration);
        if (const QString problem = settings.Problem(); !problem.isEmpty())
            return problem + u" in "_s + TDataFolder::iniPath();
        return QString();
    }
};

// Closes the connection on every way out.
class TCentralSession
{
public:
    explicit TCentralSession(const TCentralSettings& settings) : FDb(openCentralDatabase(settings, kConnection)) {}
    ~TCentralSession()
    {
        FDb = QSqlDatabase();
        closeCentralDatabase(kConnection);
    }
    TCentralSession(const TCentralSession&) = delete;
    TCentralSession& operator=(const TCentralSession&) = delete;
    QSqlDatabase& db() { return FDb; }

private:
    QSqlDatabase FDb;
};

class TCentralInitCommand : public TCentralSubcommand
{
public:
    TCentralInitCommand()
        : TCentralSubcommand(u"central init"_s, u"creates or upgrades the central record's tables"_s,
                             u"central init [--grant ROLE] [--data-dir DIR]"_s)
    {
    }

protected:
    QList<QCommandLineOption> options() const override { return {GrantOption, DataDirOption}; }
    QString details() const override
    {
        return u"Run as the role that owns the tables; safe to run again.\n"
               u"Exit codes: 0 done, 1 connection or database failure, 2 wrong arguments."_s;
    }
    int run(const QCommandLineParser& parser) override
    {
        TCentralSettings settings;
        if (const QString problem = loadSettings(parser, settings); !problem.isEmpty())
            return failure(problem);
        try {
            TCentralSession session(settings);
            const int from = TCentralSchema::Upgrade(session.db());
            if (from == TCentralSchema::CurrentVersion)
                cliPrintLine(stdout, u"%1: schema version %2, nothing to do"_s.arg(settings.Describe()).arg(from));
            else
                cliPrintLine(stdout, u"%1: schema version %2 (was %3)"_s.arg(settings.Describe())
                                         .arg(TCentralSchema::CurrentVersion)
                                         .arg(from));
            for (const QString& role : parser.values(GrantOption)) {
                TCentralSchema::GrantDesk(session.db(), role);
                cliPrintLine(stdout, u"desk rights granted to %1"_s.arg(role));
            }
        } catch (const std::exception& e) {
            return failure(QString::fromUtf8(e.what()));
        }
        return 0;
    }
};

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
        if (names.size() != 1 || names.first().trimmed().isEmpty())
            return usageError(u"one station name is needed"_s);
        TCentralSettings settings;
        if (const QString problem = loadSettings(parser, settings); !problem.isEmpty())
            return failure(problem);
        try {
            TCentralSession session(settings);
            const TStationRelease release = TCentralSchema::ReleaseStation(session.db(), names.first());
            QString line =
                u"station %1 released (it was held by the desk %2)"_s.arg(names.first(), release.deskIdentity);
            if (!release.keptAs.isEmpty())
                line += u"; its %1 report(s) are kept as station %2"_s.arg(release.reports).arg(release.keptAs);
            cliPrintLine(stdout, line);
        } catch (const std::exception& e) {
            return failure(QString::fromUtf8(e.what()));
        }
        return 0;
    }
};

QString directionText(int direction)
{
    return direction == 0 ? u"wpłata"_s : direction == 1 ? u"wypłata"_s : QString();
}

class TCentralReportCommand : public TCentralSubcommand
{
public:
    TCentralReportCommand()
        : TCentralSubcommand(u"central report"_s, u"the branch report of every station as a PDF file"_s,
                             u"central report --from YYYY-MM-DD --to YYYY-MM-DD [--in] [--out] [--station NAME]... "
                             u"[--currency CUR] --pdf FILE [--data-dir DIR]"_s)
    {
    }

protected:
    QList<QCommandLineOption> options() const override
    {
        return {FromOption, ToOption,      InOption,
                OutOption,  StationOption, CurrencyOption,
                PdfOption,  DataDirOption, hiddenCentralOption()};
    }
    QString details() const override
    {
        return u"Also reachable as \"kasjer-cli report --central ...\".\n"
               u"Exit codes: 0 written, 1 connection, database or file failure, 2 wrong arguments, 3 nothing "
               u"matched."_s;
    }
    int run(const QCommandLineParser& parser) override;
};

class TCentralSerialCommand : public TCentralSubcommand
{
public:
    TCentralSerialCommand()
        : TCentralSubcommand(u"central serial"_s, u"searches every station's serial numbers"_s,
                             u"central serial [--data-dir DIR] [--seal] PATTERN..."_s)
    {
    }

protected:
    QList<QCommandLineOption> options() const override
    {
        static const QCommandLineOption seal(u"seal"_s,
                                             u"finds counts by the seal or bag number of a sealed deposit instead"_s);
        return {DataDirOption, seal, hiddenCentralOption()};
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
                      u"searches every station's serial numbers, frees a station name"_s,
                      u"central init|report|serial|release-station [options] [arguments]"_s)
    {
    }

    int execute(const QStringList& args) override
    {
        const QString sub = args.value(0);
        if (sub.startsWith(u'-'))
            return TCliCommand::execute(args);
        if (sub.isEmpty())
            return usageError(kSubcommands);
        TCliCommand* command = find(name() + u' ' + sub);
        if (!command)
            return usageError(u"unknown subcommand %1"_s.arg(sub));
        return command->execute(args.mid(1));
    }

protected:
    QList<TArgument> arguments() const override
    {
        QList<TArgument> list;
        for (const QString& sub : {u"init"_s, u"report"_s, u"serial"_s, u"release-station"_s}) {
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
    int run(const QCommandLineParser&) override { return usageError(kSubcommands); }

private:
    const QString kSubcommands = u"init, report, serial or release-station?"_s;
};

int TCentralReportCommand::run(const QCommandLineParser& parser)
{
    const QString pdf = parser.value(PdfOption);
    if (pdf.isEmpty())
        return usageError(u"--pdf FILE is missing"_s);
    const std::optional<QDate> first = cliDay(parser.value(FromOption));
    const std::optional<QDate> last = cliDay(parser.value(ToOption));
    if (!first || !last)
        return usageError(u"--from and --to are needed, written YYYY-MM-DD"_s);
    TCentralReportFilter filter;
    filter.dateFrom = *first;
    filter.dateTo = *last;
    const bool payIn = parser.isSet(InOption);
    const bool payOut = parser.isSet(OutOption);
    filter.payIn = payIn || !payOut;
    filter.payOut = payOut || !payIn;
    const QStringList stations = parser.values(StationOption);
    for (const QString& station : stations)
        if (station.isEmpty())
            return usageError(u"--station needs a station name"_s);
    filter.stations = stations;
    if (parser.isSet(CurrencyOption)) {
        filter.currency = parser.value(CurrencyOption);
        if (filter.currency.isEmpty())
            return usageError(u"--currency needs a currency code"_s);
    }

    TCentralSettings settings;
    if (const QString problem = loadSettings(parser, settings); !problem.isEmpty())
        return failure(problem);
#ifdef KASJER_CLI_GUI
    TReportContent content;
    int rowCount = 0;
    try {
        TCentralSession session(settings);
        QSqlQuery query(session.db());
        query.setForwardOnly(true);
        TCalculatingRptList rows;
        QStringList rowStations;
        rowCount = loadCentralReportRows(query, filter, rows, rowStations);
        if (rowCount == 0) {
            cliPrintLine(stderr, u"Nie wygenerowano żadnego raportu, w podanym zakresie brak danych."_s);
            return 3;
        }
        content = prepareCentralReportContent(rows, rowStations, loadCentralTotals(query, filter), filter);
    } catch (const std::exception& e) {
        return failure(u"cannot read the central record: %1"_s.arg(QString::fromUtf8(e.what())));
    }
    try {
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            throw std::runtime_error("drawing needs the Gui application object");
        const int pages = TReportRenderer::SavePdf(content, pdf);
        cliPrintLine(stdout, u"%1: %2 reports, %3 pages"_s.arg(pdf).arg(rowCount).arg(pages));
    } catch (const std::exception& e) {
        return failure(QString::fromUtf8(e.what()));
    }
    return 0;
#else
    return failure(u"this kasjer-cli was built without the report renderer"_s);
#endif
}

int TCentralSerialCommand::run(const QCommandLineParser& parser)
{
    const QStringList patterns = parser.positionalArguments();
    if (parser.isSet(u"seal"_s))
        return runSeal(parser, patterns);
    if (patterns.isEmpty())
        return usageError(u"a serial number (or its beginning followed by *) is needed"_s);
    for (const QString& pattern : patterns)
        if (const QString problem = centralSerialPatternProblem(pattern); !problem.isEmpty())
            return usageError(problem);
    TCentralSettings settings;
    if (const QString problem = loadSettings(parser, settings); !problem.isEmpty())
        return failure(problem);
    qsizetype found = 0;
    try {
        TCentralSession session(settings);
        QSqlQuery query(session.db());
        query.setForwardOnly(true);
        for (const QString& pattern : std::as_const(patterns)) {
            for (const TCentralSerialHit& hit : searchCentralSerials(query, pattern)) {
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
                const QString unit = hit.currency.isEmpty() ? u"BON"_s : hit.currency;
                const auto money = [&unit](const QString& numeric) {
                    bool ok = false;
                    const double value = numeric.toDouble(&ok);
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

TCentralInitCommand centralInit;
TCentralReportCommand centralReport;
TCentralSerialCommand centralSerial;
TCentralReleaseCommand centralRelease;
TCentralCommand central;

} // namespace
