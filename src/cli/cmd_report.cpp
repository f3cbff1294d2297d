// kasjer-cli report --from YYYY-MM-DD --to YYYY-MM-DD [--in] [--out] [--operator ID] [--currency CUR] [--id N]
//                   --pdf FILE [--data-dir DIR]
// The printed cash-operation report of the data folder's database as a PDF file, without a window.
// Exit codes: 0 written, 1 database or file failure, 2 wrong arguments, 3 no report matches.
#include "base/datafolder.h"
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

// Produces a PDF report from command-line options: readOptions checks them and fills a
// TReportOptions, loadReportRows applies its filter, prepareReportContent shapes the rows,
// markCountAlerts adds to that content, and TReportRenderer draws it. Database work and drawing
// are kept apart, with only the content and the row count passing from one to the other. A call
// with --central takes none of this path, because execute hands it to another command before
// parsing. Bad options end as usage errors before the data folder is touched.
const QCommandLineOption OperatorOption(u"operator"_s, u"only the counts of the user with this number"_s, u"ID"_s);
const QCommandLineOption IdOption(u"id"_s, u"one report by its number; no dates needed"_s, u"N"_s);
// Listed among the options although run does not look at it: execute has already diverted a call
// that carries it.
const QCommandLineOption CentralOption(u"central"_s,
                                       u"the branch report from the central record (central report), with its "
                                       u"options"_s);

// readOptions relies on a fresh filter having FrepId -1, which stands for "no single report asked
// for"; run tests the same value.
struct TReportOptions
{
    TReportFilter filter;
    QString pdf;
};

// Folds both kinds of bad input into an empty result: text that textToInt32 rejects by throwing,
// and a number below minimum. With "0" the result is empty for minimum 1, as used for --operator,
// but 0 for minimum 0, as used for --id.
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
QString readOptions(const QCommandLineParser& parser, TReportOptions& options)
{
    const QString from = parser.value(TCliCommand::FromOption);
    const QString to = parser.value(TCliCommand::ToOption);
    const bool payIn = parser.isSet(TCliCommand::InOption);
    const bool payOut = parser.isSet(TCliCommand::OutOption);
    if (parser.isSet(OperatorOption)) {
        const QString value = parser.value(OperatorOption);
        const std::optional<qint32> id = parseNumber(value, 1);
        if (!id)
            return u"--operator needs a user number, not \"%1\""_s.arg(value);
        options.filter.userId = *id;
    }
    if (parser.isSet(TCliCommand::CurrencyOption)) {
        const QString value = parser.value(TCliCommand::CurrencyOption);
        // An empty code cannot be let through, because run takes an empty filter currency to mean
        // all currencies.
        if (value.isEmpty())
            return u"--currency needs a currency code"_s;
        options.filter.currency = value;
    }
    if (parser.isSet(IdOption)) {
        const QString value = parser.value(IdOption);
        const std::optional<qint32> id = parseNumber(value, 0);
        if (!id)
            return u"--id needs a report number, not \"%1\""_s.arg(value);
        options.filter.FrepId = *id;
    }
    options.pdf = parser.value(TCliCommand::PdfOption);

    // Covers both a missing option and one given with an empty value, since value() returns an
    // empty string for either.
    if (options.pdf.isEmpty())
        return u"--pdf FILE is missing"_s;
    // One report by number needs no dates; a range needs both.
    if (options.filter.FrepId == -1 || !from.isEmpty() || !to.isEmpty()) {
        const std::optional<QDate> first = cliDay(from);
        const std::optional<QDate> last = cliDay(to);
        // Tested before the format check so that a forgotten date gets this message and not one
        // about how dates are written. With --id the dates may be left out, but as soon as one is
        // given both are parsed and put in the filter.
        if (options.filter.FrepId == -1 && (from.isEmpty() || to.isEmpty()))
            return u"--from and --to are needed unless --id is given"_s;
        // Names the first date that did not parse, --from before --to.
        if (!first || !last)
            return u"dates are written YYYY-MM-DD, not \"%1\""_s.arg(!first ? from : to);
        options.filter.dateFrom = *first;
        options.filter.dateTo = *last;
    }
    // Neither box means both, as the dialog starts with both ticked.
    options.filter.payIn = payIn || !payOut;
    // Uses the raw flags, not the filter fields just set. With --in alone payIn is true || true
    // and payOut is false || false, so only pay-ins remain; with neither flag both come out true.
    options.filter.payOut = payOut || !payIn;
    return QString();
}

class TReportCommand : public TCliCommand
{
public:
    TReportCommand()
        : TCliCommand(u"report"_s, u"the printed report of a date range, or of one count, as a PDF file"_s,
                      u"report --from YYYY-MM-DD --to YYYY-MM-DD [--in] [--out] [--operator ID] [--currency CUR] "
                      u"[--id N] --pdf FILE [--data-dir DIR]"_s)
    {
    }

    // Decides on the raw argument list, ahead of the parser, which would not know the other
    // command's options; the arguments are passed on whole, --central included.
    int execute(const QStringList& args) override
    {
        // The branch report from the central record has options of its own.
        if (args.contains(u"--central"_s))
            return find(u"central report"_s)->execute(args);
        return TCliCommand::execute(args);
    }

protected:
    QList<QCommandLineOption> options() const override
    {
        return {FromOption,     ToOption, InOption,  OutOption,     OperatorOption,
                CurrencyOption, IdOption, PdfOption, DataDirOption, CentralOption};
    }
    QString details() const override
    {
        return u"The same per-currency sums and background group as the window's report; reads the database "
               u"only.\n"
               u"Exit codes: 0 written, 1 database or file failure, 2 wrong arguments, 3 nothing matched."_s;
    }
    int run(const QCommandLineParser& parser) override;
};

int TReportCommand::run(const QCommandLineParser& parser)
{
    TReportOptions options;
    if (const QString problem = readOptions(parser, options); !problem.isEmpty())
        return usageError(problem);
    if (const QString problem = useDataDir(parser); !problem.isEmpty())
        return failure(problem);

    // Declared outside the block because drawing and the final message need them after the
    // connection has ended.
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
            rowCount = loadReportRows(db.FDQuery1(), options.filter, rows);
            // Leaves before anything is drawn, so a filter without a match writes no PDF.
            if (rowCount == 0)
                return nothingMatched();
            // The Polish word for "all" serves as the label when no currency was chosen.
            const QString currency = options.filter.currency.isEmpty() ? u"Wszystkie"_s : options.filter.currency;
            // The last argument is true for a date range and false when a single report was asked
            // for by number.
            content = prepareReportContent(rows, reportSubHeader(options.filter.payIn, options.filter.payOut), currency,
                                           options.filter.FrepId == -1);
            // Needs the finished content as well as the open database, hence its place after
            // prepareReportContent and inside this block.
            markCountAlerts(db.FDQuery1(), content);
        } catch (const std::exception& e) {
            return failure(u"cannot read the reports: %1"_s.arg(QString::fromUtf8(e.what())));
        }
    }

    try {
        // Text is measured with Qt Gui's fonts: kasjer-cli starts "report" on a Gui application (offscreen).
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            throw std::runtime_error("drawing needs the Gui application object");
        const int pages = TReportRenderer::SavePdf(content, options.pdf);
        cliPrintLine(stdout, u"%1: %2 reports, %3 pages"_s.arg(options.pdf).arg(rowCount).arg(pages));
    } catch (const std::exception& e) {
        return failure(QString::fromUtf8(e.what()));
    }
    return 0;
}

TReportCommand report;

} // namespace
