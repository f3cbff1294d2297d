// kasjer-cli: the program's functions without a window.
#include "cli/commands.h"

#include <QCoreApplication>
#include <QMap>

#include <cstdio>

namespace {
struct TCommandEntry
{
    QString usage;
    TCliCommand::TRun run;
};

QMap<QString, TCommandEntry>& registry()
{
    static QMap<QString, TCommandEntry> commands;
    return commands;
}

int usage()
{
    CliPrintLine(stderr, QStringLiteral("usage:"));
    for (const TCommandEntry& c : std::as_const(registry()))
        CliPrintLine(stderr, QStringLiteral("  kasjer-cli ") + c.usage);
    return 2;
}
} // namespace

TCliCommand::TCliCommand(const QString& name, const QString& usageText, TRun run)
{
    registry().insert(name, TCommandEntry{usageText, std::move(run)});
}

void CliPrintLine(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    if (args.isEmpty())
        return usage();
    const QString command = args.takeFirst();
    const auto it = registry().constFind(command);
    if (it == registry().constEnd()) {
        CliPrintLine(stderr, QStringLiteral("kasjer-cli: unknown command \"%1\"").arg(command));
        return usage();
    }
    return it->run(args);
}
