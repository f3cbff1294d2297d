#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// kasjer-cli's commands. Each cmd_<name>.cpp registers itself with a static TCliCommand object.
struct TCliCommand
{
    using TRun = std::function<int(const QStringList& args)>;
    TCliCommand(const QString& name, const QString& usage, TRun run);
};

// Writes one line (UTF-8) and flushes.
void CliPrintLine(FILE* stream, const QString& text);
