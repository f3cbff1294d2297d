// kasjer-cli printouts [--pending] [--data-dir DIR]
// The printout inbox of a data folder, oldest first: one line per printout with its file, state and what
// the state says (report id, who cancelled, why it failed). Reads files only, so it works beside a running
// program.
#include "base/datafolder.h"
#include "cli/commands.h"
#include "reception/printoutinbox.h"

#include <QDir>

namespace {

int usage()
{
    CliPrintLine(stderr, QStringLiteral("usage: kasjer-cli printouts [--pending] [--data-dir DIR]"));
    return 2;
}

QString detail(const TInboxPrintout& p)
{
    const QString at = p.at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    switch (p.state) {
    case TPrintoutState::Stored:
        return QStringLiteral("id=%1").arg(p.reportId);
    case TPrintoutState::Cancelled:
        return QStringLiteral("by %1 at %2").arg(p.by.isEmpty() ? QStringLiteral("?") : p.by, at);
    case TPrintoutState::Failed:
    case TPrintoutState::Pending:
        return p.reason;
    case TPrintoutState::Ignored:
        return QStringLiteral("blank");
    }
    return QString();
}

int printoutsCommand(const QStringList& args)
{
    QString dataDir;
    bool pendingOnly = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == QLatin1String("--pending")) {
            pendingOnly = true;
        } else if (a == QLatin1String("--data-dir")) {
            if (i + 1 >= args.size())
                return usage();
            dataDir = args.at(++i);
        } else if (a.startsWith(QLatin1String("--data-dir="))) {
            dataDir = a.mid(11);
        } else {
            CliPrintLine(stderr, QStringLiteral("kasjer-cli printouts: unknown argument %1").arg(a));
            return usage();
        }
    }
    if (!dataDir.isEmpty()) {
        if (!QDir(dataDir).exists()) {
            CliPrintLine(stderr, QStringLiteral("kasjer-cli printouts: no data folder %1").arg(dataDir));
            return 1;
        }
        TDataFolder::setOverride(dataDir);
    }
    const TPrintoutInbox inbox(TDataFolder::path());
    for (const TInboxPrintout& p : inbox.list(pendingOnly)) {
        QString line = p.path + QLatin1Char('\t') + TPrintoutInbox::stateName(p.state) + QLatin1Char('\t') +
                       p.received.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (!p.source.isEmpty())
            line += QLatin1Char(' ') + p.source;
        const QString more = detail(p);
        if (!more.isEmpty())
            line += QLatin1Char('\t') + more;
        CliPrintLine(stdout, line);
    }
    return 0;
}

const TCliCommand printouts(QStringLiteral("printouts"), QStringLiteral("printouts [--pending] [--data-dir DIR]"),
                            printoutsCommand);

} // namespace
