#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// kasjer-cli's commands. Each cmd_<name>.cpp registers itself with a static TCliCommand object.
struct TCliCommand
{
    using TRun = std::function<int(const QStringList& args)>;
    TCliCommand(const QString& name, const QString& usage, TRun run);
};

// Writes one line (UTF-8) and flushes.
void CliPrintLine(FILE* stream, const QString& text);
// A command used wrongly: "kasjer-cli <command>: <problem>" and "usage: kasjer-cli <usage>" on standard error;
// returns exit code 2.
int CliUsageError(const QString& command, const QString& usage, const QString& problem);
// A command that could not do its work: "kasjer-cli <command>: <message>" on standard error; returns exit code 1.
int CliFailure(const QString& command, const QString& message);
// The device model named on the command line: 1-4 or sarnix (vendra), tornel, pelta, korvo, in any letter case.
std::optional<quint8> CliDeviceType(const QString& value);
