// kasjer-cli serial [--data-dir DIR] [--csv] PATTERN...
// kasjer-cli serial --central [--data-dir DIR] PATTERN...   (every station of the branch: kasjer-cli central serial)
// Finds serial numbers across every stored count: PATTERN is a number, or its start followed by "*".
// One line per hit: number, denomination, currency, report number, date and time, operator, direction,
// separated by tabs; with --csv a header and ";"-separated lines. Only reads the database, so it works while
// the program runs. Exit codes: 0 found, 1 database failure, 2 wrong arguments, 3 nothing matched.
#include "base/datafolder.h"
#include "cli/commands.h"
#include "drawer/declaredamount.h"
#include "model/amountformat.h"
#include "model/countingresult.h"
#include "reports/serialhitscsv.h"
#include "storage/dbconnection.h"
#include "storage/serialindex.h"

#include <QFileInfo>
#include <QSet>

using namespace Qt::StringLiterals;

namespace {

// Searches stored counts in two ways that share one command: run looks up serial numbers, and with
// --seal hands over to runSeal, which looks up seal numbers. Both follow the same course: check
// every pattern, set the data folder, collect hits over a read-only connection, then print after
// the connection has ended. Overlapping patterns do not repeat a line, as each search keeps a set
// of what it has seen. execute comes before both and sends a --central call to a different command
// without parsing it here.
const QCommandLineOption CsvOption(u"csv"_s, u"prints a header and \";\"-separated lines (UTF-8)"_s);
const QCommandLineOption SealOption(u"seal"_s, u"finds counts by the seal or bag number of a sealed deposit instead"_s);
const QCommandLineOption CentralOption(u"central"_s,
                                       u"searches every station's numbers in the central record (central serial)"_s);

// The column order is the one promised in details(); scripts that split on tabs depend on it.
QString plainLine(const TSerialHit& hit)
{
    return QStringList{hit.serialNo, hit.denom,        hit.currency,       QString::number(hit.reportId),
                       hit.date,     hit.operatorName, hit.directionText()}
        .join(u'\t');
}

class TSerialCommand : public TCliCommand
{
public:
    TSerialCommand()
        : TCliCommand(u"serial"_s, u"searches the serial numbers of the stored counts"_s,
                      u"serial [--data-dir DIR] [--csv | --seal | --central] PATTERN..."_s)
    {
    }

    int execute(const QStringList& args) override
    {
        // Every station's numbers come from the central record, with that command's options.
        if (args.contains(u"--central"_s)) {
            // Has to be caught here, because once the arguments are passed on, this class does not
            // see them again.
            if (args.contains(u"--csv"_s))
                return usageError(u"--csv and --central do not go together"_s);
            return find(u"central serial"_s)->execute(args);
        }
        return TCliCommand::execute(args);
    }

protected:
    QList<QCommandLineOption> options() const override { return {DataDirOption, CsvOption, SealOption, CentralOption}; }
    QList<TArgument> arguments() const override
    {
        return {{u"PATTERN..."_s, u"a serial number (AB1234567), or its beginning followed by * (AB12*); letter case "
                                  u"does not matter"_s}};
    }
    QString details() const override
    {
        return u"One tab-separated line per hit: number, denomination, currency, report number, date and time, "
               u"operator, direction; newest first. Only reads the database.\n"
               u"With --seal, PATTERN is a seal (bag, envelope) number or its beginning followed by *, blanks "
               u"aside; one line per count: seal number, report number, date and time, declared amount, counted "
               u"amount, currency, operator.\n"
               u"Exit codes: 0 found, 1 database failure, 2 wrong arguments, 3 nothing matched."_s;
    }
    int run(const QCommandLineParser& parser) override;
    int runSeal(const QCommandLineParser& parser);
};

// An empty currency marks vouchers and is shown as BON. The declared amount is passed to
// FormatMoney as stored, while the counted one is a double that must first be scaled and rounded.
// Rounding matters: at a scale of 100, 0.29 becomes 28.999..., which a plain cast would cut to 28
// and qRound64 brings to 29. A count without a declared amount shows "-".
QString sealLine(const TDeclaredAmounts::TSealHit& hit)
{
    const QString unit = hit.currency.isEmpty() ? u"BON"_s : hit.currency;
    return QStringList{hit.sealNo,
                       QString::number(hit.reportId),
                       hit.date,
                       hit.declared ? FormatMoney(*hit.declared, unit) : u"-"_s,
                       FormatMoney(qRound64(hit.counted * double(TCalculatingData::AmountScale)), unit),
                       unit,
                       hit.operatorName}
        .join(u'\t');
}

int TSerialCommand::run(const QCommandLineParser& parser)
{
    // Branches off before the patterns are parsed, since seal numbers follow other rules than
    // TSerialPattern.
    if (parser.isSet(SealOption))
        return runSeal(parser);
    const bool csv = parser.isSet(CsvOption);
    QList<TSerialPattern> patterns;
    for (const QString& a : parser.positionalArguments()) {
        QString problem;
        // One bad pattern ends the whole call, before the database is opened, so no search runs on
        // part of the input.
        const std::optional<TSerialPattern> p = TSerialPattern::parse(a, &problem);
        if (!p)
            return usageError(u"\"%1\": %2"_s.arg(a, problem));
        patterns.append(*p);
    }
    if (patterns.isEmpty())
        return usageError(u"no serial number given"_s);
    if (const QString problem = useDataDir(parser); !problem.isEmpty())
        return failure(problem);
    const QString path = TDataFolder::databasePath();
    if (!QFileInfo::exists(path))
        return failure(u"no database %1"_s.arg(path));

    QList<TSerialHit> hits;
    {
        // A reading command leaves the file as it is: no schema check, no write lock.
        TDbConnection db(u"kasjer-cli-serial"_s);
        if (!db.openReadOnly(path))
            return failure(db.lastFailure().describe(path));
        try {
            // Shared by all patterns of the call: "AB12*" and "AB1234567" can find the same note,
            // which is then listed once, at the place of its first hit.
            QSet<QString> seen;
            for (const TSerialPattern& pattern : std::as_const(patterns)) {
                for (const TSerialHit& hit : TSerialIndex::search(db.FDQuery1(), pattern)) {
                    // The report number is part of the key, so a note counted in two reports keeps
                    // both lines. The separator keeps pairs apart: "AB1" in report 23 and "AB12"
                    // in report 3 would otherwise both give "AB123".
                    const QString key = hit.serialNo + u'@' + QString::number(hit.reportId);
                    if (!seen.contains(key)) {
                        seen.insert(key);
                        hits.append(hit);
                    }
                }
            }
        } catch (const std::exception& e) {
            return failure(u"cannot search the database %1: %2"_s.arg(path, QString::fromUtf8(e.what())));
        }
    }

    // The message goes to standard error, and this return comes before the CSV header, so standard
    // output stays empty when nothing is found.
    if (hits.isEmpty()) {
        cliPrintLine(stderr, u"kasjer-cli serial: nothing matched"_s);
        return 3;
    }
    if (csv)
        cliPrintLine(stdout, serialHitsCsvHeader());
    for (const TSerialHit& hit : std::as_const(hits))
        cliPrintLine(stdout, csv ? serialHitCsvLine(hit) : plainLine(hit));
    return 0;
}

int TSerialCommand::runSeal(const QCommandLineParser& parser)
{
    // sealLine knows only the tab-separated form, so the combination is refused and not silently
    // ignored.
    if (parser.isSet(CsvOption))
        return usageError(u"--csv and --seal do not go together"_s);
    // Each entry holds the normalized seal and whether it is only a beginning.
    QList<std::pair<QString, bool>> patterns;
    for (const QString& a : parser.positionalArguments()) {
        const bool prefix = a.endsWith(u'*');
        // The star is cut off before normalizing: "AB12*" is searched as the beginning "AB12",
        // while "AB12" without a star is passed on with prefix false.
        const QString seal = TDeclaredAmount::normalizeSeal(prefix ? a.chopped(1) : a);
        // A lone "*" leaves an empty seal and is refused, so a call cannot ask for every seal.
        // "AB**" loses one star and still contains the other, and "A*B" keeps its own, so both are
        // refused too.
        if (seal.isEmpty() || seal.contains(u'*'))
            return usageError(u"\"%1\": a seal number, or its beginning followed by *"_s.arg(a));
        patterns.append({seal, prefix});
    }
    if (patterns.isEmpty())
        return usageError(u"no seal number given"_s);
    if (const QString problem = useDataDir(parser); !problem.isEmpty())
        return failure(problem);
    const QString path = TDataFolder::databasePath();
    if (!QFileInfo::exists(path))
        return failure(u"no database %1"_s.arg(path));
    QList<TDeclaredAmounts::TSealHit> hits;
    {
        TDbConnection db(u"kasjer-cli-seal"_s);
        if (!db.openReadOnly(path))
            return failure(db.lastFailure().describe(path));
        try {
            // The report number alone is the key here, unlike in run, because the output is one
            // line per count: a count found by two patterns is kept once.
            QSet<qint32> seen;
            for (const auto& [seal, prefix] : std::as_const(patterns))
                for (const TDeclaredAmounts::TSealHit& hit : TDeclaredAmounts::findSeal(db.FDQuery1(), seal, prefix))
                    if (!seen.contains(hit.reportId)) {
                        seen.insert(hit.reportId);
                        hits.append(hit);
                    }
        } catch (const std::exception& e) {
            return failure(u"cannot search the database %1: %2"_s.arg(path, QString::fromUtf8(e.what())));
        }
    }
    // Same exit code as the serial search, so callers can treat both alike.
    if (hits.isEmpty()) {
        cliPrintLine(stderr, u"kasjer-cli serial: nothing matched"_s);
        return 3;
    }
    for (const TDeclaredAmounts::TSealHit& hit : std::as_const(hits))
        cliPrintLine(stdout, sealLine(hit));
    return 0;
}

TSerialCommand serial;

} // namespace
