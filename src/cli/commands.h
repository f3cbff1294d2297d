#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>
#include <utility>

// One kasjer-cli command. Each cmd_<name>.cpp defines a subclass and one static object of it, which registers
// itself under its name. The command declares its options; the base builds the QCommandLineParser from that one
// list, so parsing, "--help" and the message for a wrong argument cannot drift apart.
class TCliCommand
{
public:
    // A positional argument as the help shows it: "FILE...", and what it is.
    struct TArgument
    {
        QString syntax;
        QString description;
    };

    // name: what follows "kasjer-cli"; a name of two words ("central init") is a subcommand, run by the command
    // of its first word and not listed on its own. summary: its line in "kasjer-cli --help". synopsis: its usage
    // line without "kasjer-cli ", the form users type it in.
    TCliCommand(const QString& name, const QString& summary, const QString& synopsis);
    virtual ~TCliCommand();
    TCliCommand(const TCliCommand&) = delete;
    TCliCommand& operator=(const TCliCommand&) = delete;

    const QString& name() const { return FName; }
    const QString& summary() const { return FSummary; }
    const QString& synopsis() const { return FSynopsis; }

    // Runs the command on what follows its name on the command line. "--help" prints the help on standard output
    // (exit code 0); an argument the command does not take is one line naming it and the usage line on standard
    // error (exit code 2). Otherwise run() decides.
    virtual int execute(const QStringList& args);
    // Usage line, description, options, arguments and what more the command has to say.
    QString helpText() const;

    // The commands typed after "kasjer-cli", by name; subcommands are left to their command.
    static QList<const TCliCommand*> commands();
    // Any registered command or subcommand ("central init"); nullptr when there is none of that name.
    static TCliCommand* find(const QString& name);
    // Why a parser refused args, naming the first argument it could not take ("unknown option --x",
    // "--pdf needs a value", "--in takes no value").
    static QString refusal(const QCommandLineParser& parser, const QStringList& args,
                           const QList<QCommandLineOption>& options);
    // Help lines "  --name VALUE  description", the descriptions in one column.
    static QString optionLines(const QList<QCommandLineOption>& options);
    // Help lines of two columns, the second wrapped under itself.
    static QString helpColumns(const QList<std::pair<QString, QString>>& rows);

    // Options of more than one command: one object each, so that their names and help read the same everywhere.
    static const QCommandLineOption DataDirOption;
    static const QCommandLineOption DeviceOption;
    static const QCommandLineOption HelpOption;
    // The printed reports' range, directions, currency and file (report, central report).
    static const QCommandLineOption FromOption;
    static const QCommandLineOption ToOption;
    static const QCommandLineOption InOption;
    static const QCommandLineOption OutOption;
    static const QCommandLineOption CurrencyOption;
    static const QCommandLineOption PdfOption;

protected:
    // The command's own options, in the order the help lists them; "--help" is added by the base.
    virtual QList<QCommandLineOption> options() const;
    // The positional arguments the command takes; none by default, and then any given is refused.
    virtual QList<TArgument> arguments() const;
    // Paragraphs the help shows after the options: what the command prints, its exit codes.
    virtual QString details() const;
    // The command's work on a parsed command line; returns the exit code.
    virtual int run(const QCommandLineParser& parser) = 0;

    // "kasjer-cli <name>: <problem>" and the usage line on standard error; returns 2.
    int usageError(const QString& problem) const;
    // "kasjer-cli <name>: <message>" on standard error; returns 1.
    int failure(const QString& message) const;
    // "kasjer-cli <name>: nothing matched" on standard error; returns 3.
    int nothingMatched() const;
    // The data folder of --data-dir, when given, for the rest of the run. Empty when that is done; otherwise
    // why not ("no data folder DIR"): reading commands never create a folder that was mistyped.
    static QString useDataDir(const QCommandLineParser& parser);

private:
    QList<QCommandLineOption> allOptions() const;

    QString FName;
    QString FSummary;
    QString FSynopsis;
};

// Writes one line (UTF-8) and flushes.
void cliPrintLine(FILE* stream, const QString& text);
// A command used wrongly: "kasjer-cli <command>: <problem>" and "usage: kasjer-cli <usage>" on standard error;
// returns exit code 2.
int cliUsageError(const QString& command, const QString& usage, const QString& problem);
// A command that could not do its work: "kasjer-cli <command>: <message>" on standard error; returns exit code 1.
int cliFailure(const QString& command, const QString& message);
// What a command that opens the database for writing says of a file it found cut to 0 bytes and gave a new
// schema.
QString cliEmptyDatabaseLine(const QString& path);
// The device model named on the command line: 1-4 or sarnix (vendra), tornel, pelta, korvo, in any letter case.
std::optional<quint8> cliDeviceType(const QString& value);
// A day given on the command line as YYYY-MM-DD; none when it is no such day.
std::optional<QDate> cliDay(const QString& text);
