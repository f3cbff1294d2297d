// kasjer-cli web --listen ADDRESS:PORT [--data-dir DIR]
// The branch page over the central record, served over HTTPS until stopped (Ctrl+C, SIGTERM). Readers sign in
// with their own PostgreSQL role. Settings in [web]: certificate, key, and the central record's host, port,
// database and sslmode (from [central] where [web] leaves them out). Exit codes: 0 stopped, 1 cannot start,
// 2 wrong arguments.
#include "base/datafolder.h"
#include "base/settingsfile.h"
#include "cli/commands.h"
#include "cli/stopsignals.h"
#include "web/branchwebserver.h"

#include <QEventLoop>

using namespace Qt::StringLiterals;

namespace {

const QCommandLineOption ListenOption(u"listen"_s,
                                      u"where the page listens, e.g. 0.0.0.0:8443 ([web] listen, by default "
                                      u"127.0.0.1:8443)"_s,
                                      u"ADDRESS:PORT"_s);

// The constructor only hands its texts to the base, which enters the object in the table of
// commands. Later execute() in the base parses the arguments and calls run(), which blocks until a
// stop is requested.
class TWebCommand : public TCliCommand
{
public:
    TWebCommand()
        : TCliCommand(u"web"_s, u"serves the branch page (HTTPS) over the central record"_s,
                      u"web [--data-dir DIR] [--listen ADDRESS:PORT]"_s)
    {
    }

protected:
    // The base builds the parser from this list, so an option that run() asks about has to be in
    // it; --help is added there.
    QList<QCommandLineOption> options() const override { return {DataDirOption, ListenOption}; }
    QString details() const override
    {
        return u"The page shows every desk of the branch from the central record: its last count and state, the "
               u"day's pay-ins, pay-outs and balance per currency, the day's counts, and a serial-number search. "
               u"It updates by itself every two seconds. Readers sign in with a PostgreSQL role of their own and "
               u"its password; the role's rights decide what they see.\n\n"
               u"Settings ([web] in kasjer.ini): certificate=FILE and key=FILE (PEM, required: HTTPS only, TLS 1.2 "
               u"or newer), listen=ADDRESS:PORT, host, port, database, sslmode (the central record; taken from "
               u"[central] when left out), idletimeout (seconds, 15), maxclients (128), maxclientsperaddress (32), "
               u"sessionminutes (30).\n\n"
               u"Runs until stopped (Ctrl+C, SIGTERM). Exit codes: 0 stopped, 1 cannot start, 2 wrong arguments."_s;
    }

    int run(const QCommandLineParser& parser) override
    {
        // This comes before iniPath() is asked below, or the settings would be looked for in the
        // default folder.
        if (const QString problem = useDataDir(parser); !problem.isEmpty())
            return usageError(problem);
        // Being the first of these locals, it is destroyed last, so stop requests are still caught
        // while the server is taken down.
        TStopSignals stopSignals;
        if (!stopSignals.isValid())
            return failure(stopSignals.errorString());
        const TConfiguration configuration(TDataFolder::iniPath());
        TWebSettings settings = TWebSettings::FromConfiguration(configuration);
        // The command line wins over the settings file, and is applied before Problem() so that
        // the check sees the final address. A bad --listen is a wrong argument (2), a bad setting
        // a failure to start (1).
        if (parser.isSet(ListenOption))
            if (const QString problem = settings.SetListen(parser.value(ListenOption)); !problem.isEmpty())
                return usageError(u"--listen: "_s + problem);
        if (const QString problem = settings.Problem(); !problem.isEmpty())
            return failure(problem + u" in "_s + TDataFolder::iniPath());
        TBranchWebServer server(settings);
        // Set before start(), so that a notice given while starting is printed too. Notices go to
        // standard error, which leaves standard output to the serving and stopped lines.
        server.setNotice(
            [this](const QString& line) { cliPrintLine(stderr, u"kasjer-cli "_s + name() + u": "_s + line); });
        if (const QString problem = server.start(); !problem.isEmpty())
            return failure(problem);
        cliPrintLine(stdout, u"kasjer-cli web: serving https://%1:%2/ (central record %3:%4/%5)"_s
                                 .arg(settings.address.protocol() == QAbstractSocket::IPv6Protocol
                                          ? u'[' + settings.address.toString() + u']'
                                          : settings.address.toString())
                                 .arg(server.serverPort())
                                 .arg(settings.central.host)
                                 .arg(settings.central.port)
                                 .arg(settings.central.database));
        QEventLoop loop;
        QString received;
        // The references stay valid because loop and received outlive exec(). The call comes
        // through the event loop, so quit() is not lost when the stop was requested before exec()
        // began.
        stopSignals.watch(&loop, [&](const QString& request) {
            received = request;
            loop.quit();
        });
        loop.exec();
        cliPrintLine(stdout, u"kasjer-cli web: stopped on "_s + received);
        return 0;
    }
};

// Constructed before main() looks up a command. The shared options live in another source file and
// may not be constructed yet at that moment, so the constructor must not touch them.
const TWebCommand registered;

} // namespace
