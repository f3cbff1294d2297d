// kasjer-cli serial [--data-dir DIR] [--csv] PATTERN...
// kasjer-cli serial --central [--data-dir DIR] PATTERN...   (every station of the branch: kasjer-cli central serial)
// Finds serial numbers across every stored count: PATTERN is a number, or its start followed by "*".
// One line per hit: number, denomination, currency, report number, date and time, operator, direction,
// separated by tabs; with --csv a header and ";"-separated lines. Only reads the database, so it works while
// the program runs. Exit codes: 0 found, 1 database failure, 2 wrong arguments, 3 nothing matched.
#include "base/datafolder.h"
#include "cli/centralcommands.h"
#include "cli/commands.h"
#include "reports/serialhitscsv.h"
#include "storage/dbconnection.h"
#include "storage/serialindex.h"

#include <QFileInfo>
#include <QSet>

using namespace Qt::StringLiterals;

namespace {

const QString kUsage = u"serial [--data-dir DIR] [--csv | --central] PATTERN..."_s;

int usage(const QString& problem)
{
    return CliUsageError(u"serial"_s, kUsage, problem);
}

int failure(const QString& message)
{
    return CliFailure(u"serial"_s, message);
}

QString plainLine(const TSerialHit& hit)
{
    return QStringList{hit.serialNo, hit.denom,        hit.currency,       QString::number(hit.reportId),
                       hit.date,     hit.operatorName, hit.directionText()}
        .join(u'\t');
}

int serialCommand(const QStringList& args)
{
    // Every station's numbers come from the central record.
    if (args.contains(u"--central"_s)) {
        if (args.contains(u"--csv"_s))
            return usage(u"--csv and --central do not go together"_s);
        return CentralSerialCommand(args);
    }
    QString dataDir;
    bool csv = false;
    QList<TSerialPattern> patterns;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == u"--data-dir"_s) {
            if (i + 1 >= args.size())
                return usage(u"--data-dir needs a value"_s);
            dataDir = args.at(++i);
        } else if (a.startsWith(u"--data-dir="_s)) {
            dataDir = a.mid(11);
        } else if (a == u"--csv"_s) {
            csv = true;
        } else if (a.startsWith(u"--"_s)) {
            return usage(u"unknown option %1"_s.arg(a));
        } else {
            QString problem;
            const std::optional<TSerialPattern> p = TSerialPattern::parse(a, &problem);
            if (!p)
                return usage(u"\"%1\": %2"_s.arg(a, problem));
            patterns.append(*p);
        }
    }
    if (patterns.isEmpty())
        return usage(u"no serial number given"_s);
    if (!dataDir.isEmpty()) {
        if (!QFileInfo(dataDir).isDir())
            return failure(u"no data folder %1"_s.arg(dataDir));
        TDataFolder::setOverride(dataDir);
    }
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
            QSet<QString> seen;
            for (const TSerialPattern& pattern : std::as_const(patterns)) {
                for (const TSerialHit& hit : TSerialIndex::search(db.FDQuery1(), pattern)) {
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

    if (hits.isEmpty()) {
        CliPrintLine(stderr, u"kasjer-cli serial: nothing matched"_s);
        return 3;
    }
    if (csv)
        CliPrintLine(stdout, serialHitsCsvHeader());
    for (const TSerialHit& hit : std::as_const(hits))
        CliPrintLine(stdout, csv ? serialHitCsvLine(hit) : plainLine(hit));
    return 0;
}

const TCliCommand serial(u"serial"_s, kUsage, serialCommand);

} // namespace
