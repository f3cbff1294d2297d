// kasjer-cli position [--json] [--data-dir DIR]
// The drawer's position now: per currency the opening (the last signed close), pay-ins, pay-outs and the
// expected figure with its pieces, and the counts without a direction. Reads the database only.
#include "base/datafolder.h"
#include "cli/commands.h"
#include "drawer/drawerbook.h"
#include "drawer/drawertext.h"
#include "storage/dbconnection.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace {

// Answers one subcommand: run sets the data folder, reads the current period over a read-only
// connection, lets TDrawerPosition::compute turn the opening and the stored counts into figures,
// and prints those as JSON or as text. The steps depend on each other, since the database path is
// asked of TDataFolder after the folder is set. Output starts once the figures are computed, so a
// failed read prints no partial position.
const QCommandLineOption JsonOption(u"json"_s, u"prints one JSON object per currency"_s);

class TPositionCommand : public TCliCommand
{
public:
    TPositionCommand()
        : TCliCommand(u"position"_s, u"the drawer's position: what it should hold now, per currency"_s,
                      u"position [--json] [--data-dir DIR]"_s)
    {
    }

protected:
    QList<QCommandLineOption> options() const override { return {JsonOption, DataDirOption}; }
    QString details() const override
    {
        return u"The figures of the window's \"Stan kasy\" panel: per currency (vouchers as BON) the opening from "
               u"the last signed close, the pay-ins and pay-outs stored since, the expected amount with its pieces "
               u"per denomination, and the counts stored without a direction (\"bez kierunku\"), which move "
               u"nothing until a cashier gives them one. Counts taken for an open close are the close's, not the "
               u"period's.\n"
               u"With --json: an array of objects with currency, opening, payins, payouts, expected (amounts as "
               u"plain decimal text), denominations (denom, opening, payins, payouts, pieces, amount) and "
               u"undirected (count, amount).\n"
               u"Exit codes: 0 printed, 1 database failure, 2 wrong arguments."_s;
    }
    int run(const QCommandLineParser& parser) override
    {
        if (const QString problem = useDataDir(parser); !problem.isEmpty())
            return failure(problem);
        const QString path = TDataFolder::databasePath();
        // Checked apart from the opening, so that a wrong folder is reported as a missing database
        // and not as an open error.
        if (!QFileInfo::exists(path))
            return failure(u"no database %1"_s.arg(path));
        TDbConnection db(u"kasjer-cli-position"_s);
        if (!db.openReadOnly(path))
            return failure(db.lastFailure().describe(path));
        // Anything derived from std::exception that is thrown while reading, computing or
        // formatting becomes a failure message here instead of leaving run.
        try {
            std::optional<TDrawerCloseRecord> lastClose;
            TDrawerFigures opening;
            QList<TDrawerCount> counts;
            // Fills the three variables declared above; lastClose is an optional and goes to
            // positionTitle as it is, set or not.
            TDrawerBook::readPeriod(db.FDQuery1(), lastClose, opening, counts);
            const TDrawerPosition position = TDrawerPosition::compute(opening, counts);
            if (parser.isSet(JsonOption)) {
                // toJson() gives the indented form with a newline at its end; trimmed() removes
                // that, so the output does not close with an empty line.
                cliPrintLine(stdout, QString::fromUtf8(QJsonDocument(positionJson(position)).toJson()).trimmed());
                return 0;
            }
            cliPrintLine(stdout, positionTitle(lastClose));
            for (const QString& line : positionLines(position))
                cliPrintLine(stdout, line);
        } catch (const std::exception& e) {
            return failure(u"cannot read the drawer: %1"_s.arg(QString::fromUtf8(e.what())));
        }
        return 0;
    }
};

TPositionCommand position;

} // namespace
