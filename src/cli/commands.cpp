/*
 * Keeps the table of commands by name and gives them their common behaviour: parsing, help,
 * refusals and exit codes. Command objects enter themselves on construction and leave on
 * destruction, so the table is filled before main() looks a command up. From there execute()
 * builds a parser from allOptions(), answers a refusal or --help itself, and otherwise passes the
 * parsed line to the command's run(). The same option list feeds the parser, refusal() and the
 * help text. The remaining helpers turn option values into a data folder or a day.
 */
#include "cli/commands.h"

#include "base/datafolder.h"

#include <QFileInfo>
#include <QMap>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// A static inside a function, because commands in other source files register during static
// construction, in no fixed order between files; the first to call creates the map. It is also
// complete before any command's constructor ends, so it outlives static commands and their
// destructors can still use it.
QMap<QString, TCliCommand*>& registry()
{
    static QMap<QString, TCliCommand*> commands;
    return commands;
}

// Help is read in a terminal: descriptions are wrapped to 80 columns, continuation lines under their first.
constexpr qsizetype HelpWidth = 80;

// The first line gets no margin: the caller has already written indent columns before it. Runs of
// spaces shrink to one, and only spaces separate words, so text with line breaks must be split
// beforehand.
QString wrapped(const QString& text, qsizetype indent)
{
    const QString margin(indent, u' ');
    QString out;
    qsizetype column = indent;
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
        // The 1 is the space before the word: at column 75 a word of 4 letters ends at 80 and
        // fits, one of 5 would reach 81 and moves down. The first word of a line is taken whatever
        // its length, so an overlong one neither loops nor leaves an empty line.
        if (column > indent && column + 1 + word.size() > HelpWidth) {
            out += u'\n' + margin;
            column = indent;
        } else if (column > indent) {
            out += u' ';
            ++column;
        }
        out += word;
        column += word.size();
    }
    return out;
}

// The result points into the caller's list and is valid only as long as that list is.
const QCommandLineOption* optionNamed(const QList<QCommandLineOption>& options, const QString& name)
{
    for (const QCommandLineOption& option : options)
        if (option.names().contains(name))
            return &option;
    return nullptr;
}

} // namespace

QString TCliCommand::helpColumns(const QList<std::pair<QString, QString>>& rows)
{
    // The widest left cell sets the column for all rows. With "--listen ADDRESS:PORT" (21
    // characters) as the widest, descriptions start after 2 + 21 + 2 = 25 columns.
    qsizetype width = 0;
    for (const auto& row : rows)
        width = std::max(width, row.first.size());
    QString out;
    for (const auto& row : rows) {
        const QString left = u"  "_s + row.first.leftJustified(width) + u"  "_s;
        out += left + wrapped(row.second, left.size()) + u'\n';
    }
    return out;
}

const QCommandLineOption TCliCommand::DataDirOption(
    u"data-dir"_s,
    u"the data folder (kasjer.ini, data.dbs, log/, printouts/); by default the program's folder, or the per-user "
    u"data folder where that cannot be written"_s,
    u"DIR"_s);
// These spellings have to match what cliDeviceType() accepts.
const QCommandLineOption TCliCommand::DeviceOption(
    u"device"_s, u"the counting machine model: 1 or sarnix (also vendra), 2 or tornel, 3 or pelta, 4 or korvo"_s,
    u"MODEL"_s);
const QCommandLineOption TCliCommand::HelpOption(QStringList{u"h"_s, u"help"_s}, u"shows this help"_s);
const QCommandLineOption TCliCommand::FromOption(u"from"_s, u"the first day of the range"_s, u"YYYY-MM-DD"_s);
const QCommandLineOption TCliCommand::ToOption(u"to"_s, u"the last day of the range"_s, u"YYYY-MM-DD"_s);
const QCommandLineOption TCliCommand::InOption(u"in"_s,
                                               u"pay-ins (both directions when neither --in nor --out is given)"_s);
const QCommandLineOption TCliCommand::OutOption(u"out"_s, u"pay-outs"_s);
const QCommandLineOption TCliCommand::CurrencyOption(u"currency"_s, u"only counts in this currency (PLN, EUR, ...)"_s,
                                                     u"CUR"_s);
const QCommandLineOption TCliCommand::PdfOption(u"pdf"_s, u"the PDF file to write"_s, u"FILE"_s);

TCliCommand::TCliCommand(const QString& name, const QString& summary, const QString& synopsis)
    : FName(name), FSummary(summary), FSynopsis(synopsis)
{
    // A second command of the same name would replace the first in the table. Only the pointer is
    // stored here; the subclass is not constructed yet, so its virtual methods cannot be called.
    registry().insert(name, this);
}

TCliCommand::~TCliCommand()
{
    registry().remove(FName);
}

QList<const TCliCommand*> TCliCommand::commands()
{
    QList<const TCliCommand*> list;
    // The map is sorted by key, so the help lists commands alphabetically whatever order they
    // registered in.
    for (const TCliCommand* command : std::as_const(registry()))
        if (!command->name().contains(u' '))
            list.append(command);
    return list;
}

TCliCommand* TCliCommand::find(const QString& name)
{
    return registry().value(name, nullptr);
}

QList<QCommandLineOption> TCliCommand::options() const
{
    return {};
}

QList<TCliCommand::TArgument> TCliCommand::arguments() const
{
    return {};
}

QString TCliCommand::details() const
{
    return QString();
}

QList<QCommandLineOption> TCliCommand::allOptions() const
{
    // Help goes last, so it closes the option list of each command.
    return options() << HelpOption;
}

int TCliCommand::execute(const QStringList& args)
{
    const QList<QCommandLineOption> accepted = allOptions();
    QCommandLineParser parser;
    // "-name" is read as "--name", so that a mistyped long option is named whole rather than letter by letter.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(accepted);
    // The parser takes the first entry for the program's name.
    if (!parser.parse(QStringList{u"kasjer-cli "_s + FName} + args))
        return usageError(refusal(parser, args, accepted));
    // Help is answered before positional arguments are checked, so a stray word beside --help does
    // no harm; an unknown option has already been refused above.
    if (parser.isSet(HelpOption)) {
        cliPrintLine(stdout, helpText());
        return 0;
    }
    // A command that declares arguments gets them unchecked and has to judge their number in
    // run().
    if (arguments().isEmpty() && !parser.positionalArguments().isEmpty())
        return usageError(u"unexpected argument %1"_s.arg(parser.positionalArguments().constFirst()));
    return run(parser);
}

QString TCliCommand::refusal(const QCommandLineParser& parser, const QStringList& args,
                             const QList<QCommandLineOption>& options)
{
    // The parser's own text names the option without its dashes; walk the arguments as it does to name the
    // argument as it was typed.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (arg == u"--"_s)
            break;
        // A lone "-" and plain words are positional, not options.
        if (arg.size() < 2 || !arg.startsWith(u'-'))
            continue;
        // "--pdf=a.pdf" is looked up and reported as "--pdf"; without an equals sign the index is
        // -1.
        const qsizetype equals = arg.indexOf(u'=');
        const QString written = equals > 0 ? arg.left(equals) : arg;
        const QString name = written.mid(written.startsWith(u"--"_s) ? 2 : 1);
        const QCommandLineOption* option = optionNamed(options, name);
        if (!option)
            return u"unknown option %1"_s.arg(written);
        if (option->valueName().isEmpty()) {
            if (equals > 0)
                return u"%1 takes no value"_s.arg(written);
        } else if (equals < 0) {
            if (i + 1 >= args.size())
                return u"%1 needs a value"_s.arg(written);
            // Steps over the option's value, so that a value starting with a dash is not taken for
            // an unknown option.
            ++i;
        }
    }
    // Reached when the walk finds no culprit; the parser's text then loses its full stop to read
    // like the messages above.
    QString text = parser.errorText();
    if (text.endsWith(u'.'))
        text.chop(1);
    return text;
}

QString TCliCommand::optionLines(const QList<QCommandLineOption>& options)
{
    QList<std::pair<QString, QString>> rows;
    for (const QCommandLineOption& option : options) {
        if (option.flags().testFlag(QCommandLineOption::HiddenFromHelp))
            continue;
        QStringList names;
        // One-letter names take one dash, longer ones two: "-h, --help".
        for (const QString& name : option.names())
            names << (name.size() == 1 ? u"-"_s : u"--"_s) + name;
        QString left = names.join(u", "_s);
        if (!option.valueName().isEmpty())
            left += u' ' + option.valueName();
        rows.append({left, option.description()});
    }
    return helpColumns(rows);
}

QString TCliCommand::helpText() const
{
    // The summary is a line of a list elsewhere; here it opens the description as a sentence.
    const QString sentence = FSummary.left(1).toUpper() + FSummary.mid(1) + u'.';
    QString text = u"usage: kasjer-cli "_s + FSynopsis + u"\n\n"_s + wrapped(sentence, 0) + u"\n\nOptions:\n"_s +
                   optionLines(allOptions());
    if (const QList<TArgument> positional = arguments(); !positional.isEmpty()) {
        QList<std::pair<QString, QString>> rows;
        for (const TArgument& argument : positional)
            rows.append({argument.syntax, argument.description});
        text += u"\nArguments:\n"_s + helpColumns(rows);
    }
    if (const QString more = details(); !more.isEmpty()) {
        // Split here because wrapped() would treat a line break as part of a word.
        for (const QString& paragraph : more.split(u'\n'))
            text += u'\n' + wrapped(paragraph, 0) + u'\n';
    }
    // Each section ends in a line break and cliPrintLine() adds its own, so the last one is
    // dropped.
    text.chop(1);
    return text;
}

int TCliCommand::usageError(const QString& problem) const
{
    return cliUsageError(FName, FSynopsis, problem);
}

int TCliCommand::failure(const QString& message) const
{
    return cliFailure(FName, message);
}

int TCliCommand::nothingMatched() const
{
    // The 1 returned by cliFailure() is dropped in favour of 3, which lets a script tell an empty
    // result from a failure.
    cliFailure(FName, QStringLiteral("nothing matched"));
    return 3;
}

QString TCliCommand::useDataDir(const QCommandLineParser& parser)
{
    const QString dir = parser.value(DataDirOption);
    // An option left out and one given an empty value look the same here; both keep the default
    // folder.
    if (dir.isEmpty())
        return QString();
    if (!QFileInfo(dir).isDir())
        return u"no data folder %1"_s.arg(dir);
    TDataFolder::setOverride(dir);
    return QString();
}

QString cliEmptyDatabaseLine(const QString& path)
{
    return QStringLiteral("the database %1 was empty (0 bytes); a new, empty database was made in it - if it held "
                          "counts, stop and restore it from a backup")
        .arg(path);
}

std::optional<QDate> cliDay(const QString& text)
{
    // Dates missing from the calendar are refused too: 2024-02-29 passes, 2023-02-29 gives none.
    const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
}
