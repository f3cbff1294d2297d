// kasjer-cli printouts [--pending] [--data-dir DIR]
// The printout inbox of a data folder, oldest first: one line per printout with its file, state and what
// the state says (report id, who cancelled, why it failed). Reads files only, so it works beside a running
// program.
#include "base/datafolder.h"
#include "cli/commands.h"
#include "reception/printoutinbox.h"

namespace {

// Prints the inbox as tab-separated lines. The run method settles the data folder first, because
// printoutsCommand takes it from TDataFolder and not from a parameter. Each listed printout then
// becomes one line, with detail supplying the last column. An inbox with nothing to list prints
// nothing and still returns 0.
const QCommandLineOption PendingOption(QStringLiteral("pending"),
                                       QStringLiteral("lists only the printouts not yet taken to an end"));

QString detail(const TInboxPrintout& p)
{
    const QString at = p.at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // There is no default branch, so a compiler that checks enum switches can point out a state
    // added later. A value outside the cases gets the empty string below, which means no detail
    // column.
    switch (p.state) {
    case TPrintoutState::Stored:
        return QStringLiteral("id=%1").arg(p.reportId);
    case TPrintoutState::Cancelled:
        // Both values go into one arg call, so a percent sign in the name is not taken for a
        // placeholder. An empty name shows as a question mark, which keeps the sentence readable.
        return QStringLiteral("by %1 at %2").arg(p.by.isEmpty() ? QStringLiteral("?") : p.by, at);
    case TPrintoutState::Failed:
    case TPrintoutState::Pending:
    case TPrintoutState::Reprint:
        return p.reason;
    case TPrintoutState::Ignored:
        return QStringLiteral("blank");
    }
    return QString();
}

int printoutsCommand(bool pendingOnly)
{
    const TPrintoutInbox inbox(TDataFolder::path());
    for (const TInboxPrintout& p : inbox.list(pendingOnly)) {
        QString line = p.path + QLatin1Char('\t') + TPrintoutInbox::stateName(p.state) + QLatin1Char('\t') +
                       p.received.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // The source shares the third column with the time, separated by a space, so its absence
        // does not shift the columns after it. A stored printout with report id 12 thus has
        // "id=12" as its fourth column whether or not a source is known.
        if (!p.source.isEmpty())
            line += QLatin1Char(' ') + p.source;
        const QString more = detail(p);
        // Without a detail the line ends after the third column, with no trailing tab; a reader of
        // the output must accept three or four columns.
        if (!more.isEmpty())
            line += QLatin1Char('\t') + more;
        cliPrintLine(stdout, line);
    }
    return 0;
}

class TPrintoutsCommand : public TCliCommand
{
public:
    TPrintoutsCommand()
        : TCliCommand(QStringLiteral("printouts"), QStringLiteral("lists the printout inbox, oldest first"),
                      QStringLiteral("printouts [--pending] [--data-dir DIR]"))
    {
    }

protected:
    QList<QCommandLineOption> options() const override { return {PendingOption, DataDirOption}; }
    QString details() const override
    {
        return QStringLiteral("One tab-separated line per printout: file, state, time received and road (serial, "
                              "fetch, file, import), then the report id, who cancelled, or the reason.\n"
                              "Exit codes: 0 listed, 1 no such data folder, 2 wrong arguments.");
    }
    int run(const QCommandLineParser& parser) override
    {
        if (const QString problem = useDataDir(parser); !problem.isEmpty())
            return failure(problem);
        return printoutsCommand(parser.isSet(PendingOption));
    }
};

TPrintoutsCommand printouts;

} // namespace
