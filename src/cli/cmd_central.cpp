// kasjer-cli central init [--grant ROLE] [--data-dir DIR]
// kasjer-cli central report --from YYYY-MM-DD --to YYYY-MM-DD [--in] [--out] [--station NAME]... [--currency CUR]
//                           --pdf FILE [--data-dir DIR]
// kasjer-cli central serial [--data-dir DIR] PATTERN...
// The branch's central record (PostgreSQL, the [central] settings of the data folder): create or upgrade its
// tables, print the branch report, search every station's serial numbers.
// Exit codes: 0 done, 1 connection, database or file failure, 2 wrong arguments, 3 nothing matched.
#include "base/datafolder.h"
#include "base/settingsfile.h"
#include "cli/centralcommands.h"
#include "cli/commands.h"
#include "integrations/centralconnection.h"
#include "integrations/centralschema.h"
#include "integrations/centralsearch.h"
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
const QString kUsage = u"central init [--grant ROLE] [--data-dir DIR] | central report --from YYYY-MM-DD --to YYYY-MM-DD "
                       u"[--in] [--out] [--station NAME]... [--currency CUR] --pdf FILE [--data-dir DIR] | "
                       u"central serial [--data-dir DIR] PATTERN..."_s;

int usage(const QString& command, const QString& problem)
{
    return CliUsageError(command, kUsage, problem);
}

int failure(const QString& command, const QString& message)
{
    return CliFailure(command, message);
}

// Options of the form "--name value" or "--name=value"; flags take no value; the rest are operands.
struct TOptions
{
    QMultiMap<QString, QString> values;
    QStringList flags;
    QStringList operands;
};

QString readOptions(const QStringList& args, const QStringList& withValue, const QStringList& flagNames,
                    TOptions& options)
{
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString name = args.at(i);
        if (!name.startsWith(u"--"_s)) {
            options.operands.append(name);
            continue;
        }
        QString value;
        bool hasValue = false;
        if (const qsizetype eq = name.indexOf(u'='); eq > 0) {
            value = name.mid(eq + 1);
            name.truncate(eq);
            hasValue = true;
        }
        if (flagNames.contains(name)) {
            if (hasValue)
                return u"%1 takes no value"_s.arg(name);
            options.flags.append(name);
            continue;
        }
        if (!withValue.contains(name))
            return u"unknown option %1"_s.arg(name);
        if (!hasValue) {
            if (i + 1 >= args.size())
                return u"%1 needs a value"_s.arg(name);
            value = args.at(++i);
        }
        options.values.insert(name, value);
    }
    return QString();
}

// The [central] settings of the data folder's settings file; empty problem when they can be used.
QString loadSettings(const TOptions& options, TCentralSettings& settings)
{
    if (const QString dataDir = options.values.value(u"--data-dir"_s); !dataDir.isEmpty()) {
        if (!QFileInfo(dataDir).isDir())
            return u"no data folder %1"_s.arg(dataDir);
        TDataFolder::setOverride(dataDir);
    }
    const TConfiguration configuration(TDataFolder::iniPath());
    settings = TCentralSettings::FromConfiguration(configuration);
    if (const QString problem = settings.Problem(); !problem.isEmpty())
        return problem + u" in "_s + TDataFolder::iniPath();
    return QString();
}

// Closes the connection on every way out.
class TCentralSession
{
public:
    explicit TCentralSession(const TCentralSettings& settings) : FDb(OpenCentralDatabase(settings, kConnection)) {}
    ~TCentralSession()
    {
        FDb = QSqlDatabase();
        CloseCentralDatabase(kConnection);
    }
    TCentralSession(const TCentralSession&) = delete;
    TCentralSession& operator=(const TCentralSession&) = delete;
    QSqlDatabase& db() { return FDb; }

private:
    QSqlDatabase FDb;
};

int initCommand(const QStringList& args)
{
    const QString name = u"central init"_s;
    TOptions options;
    if (const QString problem = readOptions(args, {u"--grant"_s, u"--data-dir"_s}, {}, options); !problem.isEmpty())
        return usage(name, problem);
    if (!options.operands.isEmpty())
        return usage(name, u"unexpected argument %1"_s.arg(options.operands.first()));
    TCentralSettings settings;
    if (const QString problem = loadSettings(options, settings); !problem.isEmpty())
        return failure(name, problem);
    try {
        TCentralSession session(settings);
        const int from = TCentralSchema::Upgrade(session.db());
        if (from == TCentralSchema::CurrentVersion)
            CliPrintLine(stdout, u"%1: schema version %2, nothing to do"_s.arg(settings.Describe()).arg(from));
        else
            CliPrintLine(stdout, u"%1: schema version %2 (was %3)"_s.arg(settings.Describe())
                                     .arg(TCentralSchema::CurrentVersion)
                                     .arg(from));
        for (const QString& role : options.values.values(u"--grant"_s)) {
            TCentralSchema::GrantDesk(session.db(), role);
            CliPrintLine(stdout, u"desk rights granted to %1"_s.arg(role));
        }
    } catch (const std::exception& e) {
        return failure(name, QString::fromUtf8(e.what()));
    }
    return 0;
}

std::optional<QDate> parseDate(const QString& text)
{
    const QDate date = QDate::fromString(text, u"yyyy-MM-dd"_s);
    return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
}

QString directionText(int direction)
{
    return direction == 0 ? u"wpłata"_s : direction == 1 ? u"wypłata"_s : QString();
}

int centralCommand(const QStringList& args)
{
    if (args.isEmpty())
        return usage(u"central"_s, u"init, report or serial?"_s);
    const QString sub = args.first();
    const QStringList rest = args.mid(1);
    if (sub == u"init"_s)
        return initCommand(rest);
    if (sub == u"report"_s)
        return CentralReportCommand(rest);
    if (sub == u"serial"_s)
        return CentralSerialCommand(rest);
    return usage(u"central"_s, u"unknown subcommand %1"_s.arg(sub));
}

const TCliCommand central(u"central"_s, kUsage, centralCommand);

} // namespace

int CentralReportCommand(const QStringList& args)
{
    const QString name = u"central report"_s;
    TOptions options;
    if (const QString problem =
            readOptions(args, {u"--from"_s, u"--to"_s, u"--station"_s, u"--currency"_s, u"--pdf"_s, u"--data-dir"_s},
                        {u"--in"_s, u"--out"_s, u"--central"_s}, options);
        !problem.isEmpty())
        return usage(name, problem);
    if (!options.operands.isEmpty())
        return usage(name, u"unexpected argument %1"_s.arg(options.operands.first()));
    const QString pdf = options.values.value(u"--pdf"_s);
    if (pdf.isEmpty())
        return usage(name, u"--pdf FILE is missing"_s);
    const std::optional<QDate> first = parseDate(options.values.value(u"--from"_s));
    const std::optional<QDate> last = parseDate(options.values.value(u"--to"_s));
    if (!first || !last)
        return usage(name, u"--from and --to are needed, written YYYY-MM-DD"_s);
    TCentralReportFilter filter;
    filter.dateFrom = *first;
    filter.dateTo = *last;
    const bool payIn = options.flags.contains(u"--in"_s);
    const bool payOut = options.flags.contains(u"--out"_s);
    filter.payIn = payIn || !payOut;
    filter.payOut = payOut || !payIn;
    // QMultiMap gives the values newest first.
    QStringList stations = options.values.values(u"--station"_s);
    std::reverse(stations.begin(), stations.end());
    for (const QString& station : std::as_const(stations))
        if (station.isEmpty())
            return usage(name, u"--station needs a station name"_s);
    filter.stations = stations;
    if (options.values.contains(u"--currency"_s)) {
        filter.currency = options.values.value(u"--currency"_s);
        if (filter.currency.isEmpty())
            return usage(name, u"--currency needs a currency code"_s);
    }

    TCentralSettings settings;
    if (const QString problem = loadSettings(options, settings); !problem.isEmpty())
        return failure(name, problem);
#ifdef KASJER_CLI_GUI
    TReportContent content;
    int rowCount = 0;
    try {
        TCentralSession session(settings);
        QSqlQuery query(session.db());
        query.setForwardOnly(true);
        TCalculatingRptList rows;
        QStringList rowStations;
        rowCount = LoadCentralReportRows(query, filter, rows, rowStations);
        if (rowCount == 0) {
            CliPrintLine(stderr, u"Nie wygenerowano żadnego raportu, w podanym zakresie brak danych."_s);
            return 3;
        }
        content = PrepareCentralReportContent(rows, rowStations, LoadCentralTotals(query, filter), filter);
    } catch (const std::exception& e) {
        return failure(name, u"cannot read the central record: %1"_s.arg(QString::fromUtf8(e.what())));
    }
    try {
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            throw std::runtime_error("drawing needs the Gui application object");
        const int pages = TReportRenderer::SavePdf(content, pdf);
        CliPrintLine(stdout, u"%1: %2 reports, %3 pages"_s.arg(pdf).arg(rowCount).arg(pages));
    } catch (const std::exception& e) {
        return failure(name, QString::fromUtf8(e.what()));
    }
    return 0;
#else
    return failure(name, u"this kasjer-cli was built without the report renderer"_s);
#endif
}

int CentralSerialCommand(const QStringList& args)
{
    const QString name = u"central serial"_s;
    TOptions options;
    if (const QString problem = readOptions(args, {u"--data-dir"_s}, {u"--central"_s}, options); !problem.isEmpty())
        return usage(name, problem);
    if (options.operands.isEmpty())
        return usage(name, u"a serial number (or its beginning followed by *) is needed"_s);
    for (const QString& pattern : std::as_const(options.operands))
        if (const QString problem = CentralSerialPatternProblem(pattern); !problem.isEmpty())
            return usage(name, problem);
    TCentralSettings settings;
    if (const QString problem = loadSettings(options, settings); !problem.isEmpty())
        return failure(name, problem);
    qsizetype found = 0;
    try {
        TCentralSession session(settings);
        QSqlQuery query(session.db());
        query.setForwardOnly(true);
        for (const QString& pattern : std::as_const(options.operands)) {
            for (const TCentralSerialHit& hit : SearchCentralSerials(query, pattern)) {
                // One hit per line, fields separated by tabs: number, denomination, currency, station, report,
                // date, operator, direction.
                CliPrintLine(stdout, QStringList{hit.serialNo, hit.denom, hit.currency, hit.station,
                                                 QString::number(hit.idReport), hit.date, hit.operatorName,
                                                 directionText(hit.direction)}
                                         .join(u'\t'));
                ++found;
            }
        }
    } catch (const std::exception& e) {
        return failure(name, QString::fromUtf8(e.what()));
    }
    return found == 0 ? 3 : 0;
}
