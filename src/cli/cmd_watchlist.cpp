// kasjer-cli suspects import FILE | list | clear [--data-dir DIR]
// The suspect list of serial numbers: import adds the numbers of a CSV file (bad lines are named on standard
// error with their line number, the good ones are kept), list prints one entry a line (number, currency,
// denomination, note, date added; tab-separated), clear empties it. list only reads the database.
// Exit codes: 0 done, 1 database or file failure, 2 wrong arguments, 4 imported but some lines were bad.
#include "base/datafolder.h"
#include "cli/commands.h"
#include "storage/dbconnection.h"
#include "storage/watchlist.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>

using namespace Qt::StringLiterals;

namespace {

const QString Name = u"suspects"_s;

int failure(const QString& message)
{
    return cliFailure(Name, message);
}

int list(const QString& path)
{
    QList<TSuspectSerial> entries;
    {
        TDbConnection db(u"kasjer-cli-suspects"_s);
        if (!db.openReadOnly(path))
            return failure(db.lastFailure().describe(path));
        try {
            // A file the program has not opened since the list came in has no list yet: nothing to print.
            QSqlQuery& query = db.FDQuery1();
            if (tableExists(query, u"suspect_serial_numbers"_s))
                entries = TSuspectList::List(query);
        } catch (const std::exception& e) {
            return failure(u"cannot read the list: %1"_s.arg(QString::fromUtf8(e.what())));
        }
    }
    for (const TSuspectSerial& s : std::as_const(entries))
        cliPrintLine(stdout, QStringList{s.serialNo, s.currency, s.denom, s.note, s.dateAdded}.join(u'\t'));
    return 0;
}

int change(const QString& path, const QString& action, const QString& file)
{
    TSuspectCsv csv;
    if (action == u"import"_s) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return failure(u"cannot read %1: %2"_s.arg(file, f.errorString()));
        csv = TSuspectList::ParseCsv(f.readAll());
    }
    TDbConnection db(u"kasjer-cli-suspects"_s);
    if (!db.startUp(path))
        return failure(db.lastFailure().describe(path));
    try {
        if (action == u"clear"_s) {
            cliPrintLine(stdout, u"removed %1"_s.arg(TSuspectList::Clear(db.FDQuery1())));
            return 0;
        }
        const int added = TSuspectList::Import(db.FDQuery1(), csv.entries);
        for (const TSuspectCsvProblem& p : std::as_const(csv.problems))
            cliPrintLine(stderr, u"kasjer-cli %1: %2:%3: %4"_s.arg(Name, file).arg(p.line).arg(p.reason));
        cliPrintLine(stdout, u"imported %1, already listed %2, bad lines %3"_s.arg(added)
                                 .arg(csv.entries.size() - added)
                                 .arg(csv.problems.size()));
        return csv.problems.isEmpty() ? 0 : 4;
    } catch (const std::exception& e) {
        return failure(QString::fromUtf8(e.what()));
    }
}

class TSuspectsCommand : public TCliCommand
{
public:
    TSuspectsCommand()
        : TCliCommand(Name, u"the suspect list of serial numbers: imports a CSV file, lists it, clears it"_s,
                      u"suspects import FILE | list | clear [--data-dir DIR]"_s)
    {
    }

protected:
    QList<QCommandLineOption> options() const override { return {DataDirOption}; }
    QList<TArgument> arguments() const override
    {
        return {{u"import FILE"_s, u"adds the numbers of a CSV file (numer_seryjny;waluta;nominał;uwagi; UTF-8 or "
                                   u"Windows-1250); bad lines are named with their line number and skipped"_s},
                {u"list"_s, u"prints one entry a line: number, currency, denomination, note, date added"_s},
                {u"clear"_s, u"empties the list"_s}};
    }
    QString details() const override
    {
        return u"Exit codes: 0 done, 1 database or file failure, 2 wrong arguments, 4 imported but some lines were "
               u"bad."_s;
    }
    int run(const QCommandLineParser& parser) override;
};

int TSuspectsCommand::run(const QCommandLineParser& parser)
{
    QStringList words = parser.positionalArguments();
    if (words.isEmpty())
        return usageError(u"import FILE, list or clear?"_s);
    const QString action = words.takeFirst();
    if (action == u"import"_s) {
        if (words.size() != 1)
            return usageError(u"import takes one file"_s);
    } else if (action == u"list"_s || action == u"clear"_s) {
        if (!words.isEmpty())
            return usageError(u"%1 takes no file"_s.arg(action));
    } else {
        return usageError(u"unknown action %1"_s.arg(action));
    }
    if (const QString problem = useDataDir(parser); !problem.isEmpty())
        return failure(problem);
    const QString path = TDataFolder::databasePath();
    // The list lives beside the counts: a missing database is a wrong folder, not a new one to create.
    if (!QFileInfo::exists(path))
        return failure(u"no database %1"_s.arg(path));
    if (action == u"list"_s)
        return list(path);
    return change(path, action, words.value(0));
}

TSuspectsCommand suspects;

} // namespace
