// kasjer-cli protocol ID --pdf FILE [--data-dir DIR]
// Writes "Protokół różnicy" of stored count ID as a PDF file: desk, count, seal number, declared and counted
// amounts, the difference, the alerts and their resolution, and room for the signatures. Only reads the
// database. Exit codes: 0 written, 1 failure (no such count, no database, a file that cannot be written),
// 2 wrong arguments.
#include "base/datafolder.h"
#include "base/settingsfile.h"
#include "cli/commands.h"
#include "integrations/centralconnection.h"
#include "reports/differenceprotocol.h"
#include "reports/protocolrenderer.h"
#include "storage/dbconnection.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>

using namespace Qt::StringLiterals;

namespace {

// Turns one stored count into a PDF in two separate stages: run first loads a TDifferenceProtocol
// through a read-only connection, then hands it to TProtocolRenderer once that connection is gone.
// Arguments are checked before the data folder or the database is touched, so a mistyped call ends
// as a usage error whatever state the folder is in. The settings file and the database are both
// looked up after useDataDir, because their paths follow the chosen folder.
class TProtocolCommand : public TCliCommand
{
public:
    TProtocolCommand()
        : TCliCommand(u"protocol"_s, u"writes the protocol of a count's difference as a PDF file"_s,
                      u"protocol ID --pdf FILE [--data-dir DIR]"_s)
    {
    }

protected:
    QList<QCommandLineOption> options() const override { return {PdfOption, DataDirOption}; }
    QList<TArgument> arguments() const override { return {{u"ID"_s, u"the count's report number"_s}}; }
    QString details() const override
    {
        return u"The desk is named by the station of the [central] settings (the machine's host name unless set). "
               u"Only reads the database.\n"
               u"Exit codes: 0 written, 1 failure, 2 wrong arguments."_s;
    }
    int run(const QCommandLineParser& parser) override;
};

int TProtocolCommand::run(const QCommandLineParser& parser)
{
    const QStringList args = parser.positionalArguments();
    if (args.size() != 1)
        return usageError(args.isEmpty() ? u"no report number given"_s : u"one report number only"_s);
    bool ok = false;
    // A text that is no whole number, such as "12a", or one too large for an int leaves ok false;
    // 0 and negative values parse but are refused by the range check.
    const int id = args.first().toInt(&ok);
    if (!ok || id <= 0)
        return usageError(u"\"%1\" is no report number"_s.arg(args.first()));
    if (!parser.isSet(PdfOption))
        return usageError(u"--pdf FILE is required"_s);
    if (const QString problem = useDataDir(parser); !problem.isEmpty())
        return failure(problem);
    const QString path = TDataFolder::databasePath();
    if (!QFileInfo::exists(path))
        return failure(u"no database %1"_s.arg(path));
    // Read after useDataDir so that the station comes from the chosen folder's settings; an empty
    // station falls back to defaultStationName().
    TCentralSettings central = TCentralSettings::FromConfiguration(TConfiguration(TDataFolder::iniPath()));
    const QString desk = central.station.isEmpty() ? defaultStationName() : central.station;
    TDifferenceProtocol protocol;
    {
        // The connection lives in this block only, while protocol is declared outside it and stays
        // usable for drawing.
        TDbConnection db(u"kasjer-cli-protocol"_s);
        if (!db.openReadOnly(path))
            return failure(db.lastFailure().describe(path));
        try {
            protocol = loadDifferenceProtocol(db.FDQuery1(), id, desk);
        } catch (const std::exception& e) {
            return failure(QString::fromUtf8(e.what()));
        }
    }
    try {
        // The cast gives null for a plain QCoreApplication as well as for no application at all;
        // throwing lets the catch below report it like a drawing error.
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            throw std::runtime_error("drawing needs the Gui application object");
        const QString file = parser.value(PdfOption);
        const int pages = TProtocolRenderer::SavePdf(protocol, file);
        // The file is written even when the protocol is not warranted; the printed line then says
        // so.
        cliPrintLine(stdout, u"%1: protocol of report %2, %3 pages%4"_s.arg(file).arg(id).arg(pages).arg(
                                 protocol.warranted ? QString() : u" (no difference and no alert)"_s));
    } catch (const std::exception& e) {
        return failure(QString::fromUtf8(e.what()));
    }
    return 0;
}

TProtocolCommand protocol;

} // namespace
