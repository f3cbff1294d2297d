// kasjer-cli report --from YYYY-MM-DD --to YYYY-MM-DD [--in] [--out] [--operator ID] [--currency CUR] [--id N]
//                   --pdf FILE [--data-dir DIR]
// The printed cash-operation report of the data folder's database as a PDF file, without a window.
// Exit codes: 0 written, 1 database or file failure, 2 wrong arguments, 3 no report matches.
#include "base/datafolder.h"
#include "cli/centralcommands.h"
#include "cli/commands.h"
#include "reports/reportdata.h"
#include "reports/reportrenderer.h"
#include "storage/dbconnection.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

const QString kUsage = u"report --from YYYY-MM-DD --to YYYY-MM-DD [--in] [--out] [--operator ID] [--currency CUR] "
                       u"[--id N] --pdf FILE [--data-dir DIR]"_s;

int usage(const QString& problem)
{
    return CliUsageError(u"report"_s, kUsage, problem);
}

int failure(const QString& message)
{
    return CliFailure(u"report"_s, message);
}

struct TReportOptions
{
    TReportFilter filter;
    QString pdf;
    QString dataDir;
};

std::optional<QDate> parseDate(const QString& text)
{
    const QDate date = QDate::fromString(text, u"yyyy-MM-dd"_s);
    return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
}

std::optional<qint32> parseNumber(const QString& text, qint32 minimum)
{
    try {
        const qint32 value = textToInt32(text);
        if (value >= minimum)
            return value;
    } catch (const EConvertError&) {
    }
    return std::nullopt;
}

// Empty when the options are complete; otherwise what is wrong.
QString readOptions(const QStringList& args, TReportOptions& options)
{
    QString from;
    QString to;
    bool payIn = false;
    bool payOut = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString name = args.at(i);
        QString value;
        bool hasValue = false;
        if (const qsizetype eq = name.indexOf(u'='); name.startsWith(u"--"_s) && eq > 0) {
            value = name.mid(eq + 1);
            name.truncate(eq);
            hasValue = true;
        }
        if (name == u"--in"_s || name == u"--out"_s) {
            if (hasValue)
                return u"%1 takes no value"_s.arg(name);
            (name == u"--in"_s ? payIn : payOut) = true;
            continue;
        }
        static const QStringList withValue{u"--from"_s, u"--to"_s,  u"--operator"_s, u"--currency"_s,
                                           u"--id"_s,   u"--pdf"_s, u"--data-dir"_s};
        if (!withValue.contains(name))
            return u"unknown option %1"_s.arg(name);
        if (!hasValue) {
            if (i + 1 >= args.size())
                return u"%1 needs a value"_s.arg(name);
            value = args.at(++i);
        }
        if (name == u"--from"_s) {
            from = value;
        } else if (name == u"--to"_s) {
            to = value;
        } else if (name == u"--operator"_s) {
            const std::optional<qint32> id = parseNumber(value, 1);
            if (!id)
                return u"--operator needs a user number, not \"%1\""_s.arg(value);
            options.filter.userId = *id;
        } else if (name == u"--currency"_s) {
            if (value.isEmpty())
                return u"--currency needs a currency code"_s;
            options.filter.currency = value;
        } else if (name == u"--id"_s) {
            const std::optional<qint32> id = parseNumber(value, 0);
            if (!id)
                return u"--id needs a report number, not \"%1\""_s.arg(value);
            options.filter.FrepId = *id;
        } else if (name == u"--pdf"_s) {
            options.pdf = value;
        } else {
            options.dataDir = value;
        }
    }

    if (options.pdf.isEmpty())
        return u"--pdf FILE is missing"_s;
    // One report by number needs no dates; a range needs both.
    if (options.filter.FrepId == -1 || !from.isEmpty() || !to.isEmpty()) {
        const std::optional<QDate> first = parseDate(from);
        const std::optional<QDate> last = parseDate(to);
        if (options.filter.FrepId == -1 && (from.isEmpty() || to.isEmpty()))
            return u"--from and --to are needed unless --id is given"_s;
        if (!first || !last)
            return u"dates are written YYYY-MM-DD, not \"%1\""_s.arg(!first ? from : to);
        options.filter.dateFrom = *first;
        options.filter.dateTo = *last;
    }
    // Neither box means both, as the dialog starts with both ticked.
    options.filter.payIn = payIn || !payOut;
    options.filter.payOut = payOut || !payIn;
    return QString();
}

int reportCommand(const QStringList& args)
{
    // The branch report from the central record has options of its own.
    if (args.contains(u"--central"_s))
        return CentralReportCommand(args);
    TReportOptions options;
    if (const QString problem = readOptions(args, options); !problem.isEmpty())
        return usage(problem);
    if (!options.dataDir.isEmpty()) {
        if (!QFileInfo(options.dataDir).isDir())
            return failure(u"no data folder %1"_s.arg(options.dataDir));
        TDataFolder::setOverride(options.dataDir);
    }

    TReportContent content;
    qsizetype rowCount = 0;
    {
        const QString path = TDataFolder::databasePath();
        // Read-only: no file is created, nothing is upgraded, and the program may keep the file open meanwhile.
        if (!QFileInfo::exists(path))
            return failure(u"no database %1"_s.arg(path));
        TDbConnection db(u"kasjer-cli-report"_s);
        if (!db.openReadOnly(path))
            return failure(db.lastFailure().describe(path));
        try {
            TCalculatingRptList rows;
            rowCount = LoadReportRows(db.FDQuery1(), options.filter, rows);
            if (rowCount == 0) {
                CliPrintLine(stderr, u"Nie wygenerowano żadnego raportu, w podanym zakresie brak danych."_s);
                return 3;
            }
            const QString currency = options.filter.currency.isEmpty() ? u"Wszystkie"_s : options.filter.currency;
            content = PrepareReportContent(rows, ReportSubHeader(options.filter.payIn, options.filter.payOut), currency,
                                           options.filter.FrepId == -1);
        } catch (const std::exception& e) {
            return failure(u"cannot read the reports: %1"_s.arg(QString::fromUtf8(e.what())));
        }
    }

    try {
        // Text is measured with Qt Gui's fonts: kasjer-cli starts "report" on a Gui application (offscreen).
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            throw std::runtime_error("drawing needs the Gui application object");
        const int pages = TReportRenderer::SavePdf(content, options.pdf);
        CliPrintLine(stdout, u"%1: %2 reports, %3 pages"_s.arg(options.pdf).arg(rowCount).arg(pages));
    } catch (const std::exception& e) {
        return failure(QString::fromUtf8(e.what()));
    }
    return 0;
}

const TCliCommand report(u"report"_s, kUsage, reportCommand);

} // namespace
