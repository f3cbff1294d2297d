// kasjer-cli: the program's functions without a window.
#include "base/version.h"
#include "cli/commands.h"
#include "devices/devicecontroller.h"

#include <QCoreApplication>
#ifdef KASJER_CLI_GUI
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#ifdef Q_OS_WIN
#include <QLoggingCategory>
#include <QStandardPaths>
#endif
#endif
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Known only to the program's own parser, so it has to stand before the command's name; after it,
// the command would have to declare it.
const QCommandLineOption VersionOption(u"version"_s, u"prints the program's version"_s);
const QString ProgramSynopsis = u"<command> [options] [arguments]"_s;

QString programHelp()
{
    // Filled from the registry, so a newly registered command appears here without a change. The
    // text ends without a line break, which cliPrintLine() supplies.
    QList<std::pair<QString, QString>> commands;
    for (const TCliCommand* command : TCliCommand::commands())
        commands.append({command->name(), command->summary()});
    return u"usage: kasjer-cli "_s + ProgramSynopsis + u"\n       kasjer-cli <command> --help\n"_s +
           u"       kasjer-cli --version\n\n"_s +
           u"The functions of Norvex kasjer without a window, on the desktop program's data folder.\n\n"_s +
           u"Commands:\n"_s + TCliCommand::helpColumns(commands) + u"\nOptions:\n"_s +
           TCliCommand::optionLines({TCliCommand::HelpOption, VersionOption}) +
           u"\n\"kasjer-cli <command> --help\" describes a command; the manual page kasjer-cli(1) describes them all."_s;
}

// Run without a command: every command's usage line, as a reminder.
int programUsage()
{
    cliPrintLine(stderr, u"usage:"_s);
    for (const TCliCommand* command : TCliCommand::commands())
        cliPrintLine(stderr, u"  kasjer-cli "_s + command->synopsis());
    cliPrintLine(stderr, u"  kasjer-cli --help | --version"_s);
    // The same code as for wrong arguments, as this also answers an unknown command.
    return 2;
}

// The program's own options come before the command; everything after the command's name is the command's.
int runCommandLine(const QStringList& arguments)
{
    const QList<QCommandLineOption> options{TCliCommand::HelpOption, VersionOption};
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Stops option parsing at the first word that is not an option. In "serial --csv AB12*" all
    // three words stay positional and --csv reaches the command; otherwise it would be refused
    // here as unknown.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    parser.addOptions(options);
    if (!parser.parse(arguments)) {
        // Only what comes before the command is the program's.
        QStringList own = arguments.mid(1);
        // Cuts the list at the first word without a dash: "--bogus serial --csv" leaves "--bogus".
        // This relies on the program's own options taking no value, since a separate value would
        // be mistaken for the command. With no command the whole list stays.
        const auto command =
            std::find_if(own.cbegin(), own.cend(), [](const QString& a) { return !a.startsWith(u'-'); });
        own.erase(command, own.cend());
        cliPrintLine(stderr, u"kasjer-cli: "_s + TCliCommand::refusal(parser, own, options));
        cliPrintLine(stderr, u"usage: kasjer-cli "_s + ProgramSynopsis);
        return 2;
    }
    // Checked first, so the version wins when help is asked for as well.
    if (parser.isSet(VersionOption)) {
        cliPrintLine(stdout, u"kasjer-cli "_s + GetAppVersion());
        return 0;
    }
    if (parser.isSet(TCliCommand::HelpOption)) {
        cliPrintLine(stdout, programHelp());
        return 0;
    }
    QStringList args = parser.positionalArguments();
    if (args.isEmpty())
        return programUsage();
    const QString name = args.takeFirst();
    // The registry also holds subcommands under names of two words. A quoted "central serial"
    // arrives as one argument and would be found there, so a name with a space is treated as
    // unknown; subcommands are reached through their command.
    TCliCommand* command = name.contains(u' ') ? nullptr : TCliCommand::find(name);
    if (!command) {
        cliPrintLine(stderr, u"kasjer-cli: unknown command \"%1\""_s.arg(name));
        return programUsage();
    }
    return command->execute(args);
}

} // namespace

void cliPrintLine(FILE* stream, const QString& text)
{
    // Writes the UTF-8 bytes as they are, without converting them to the terminal's encoding.
    // Flushing after the line keeps standard output and standard error in the order they were
    // written when both go to the same place.
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

int cliUsageError(const QString& command, const QString& usage, const QString& problem)
{
    cliPrintLine(stderr, QStringLiteral("kasjer-cli ") + command + QStringLiteral(": ") + problem);
    cliPrintLine(stderr, QStringLiteral("usage: kasjer-cli ") + usage);
    // Returned so that callers can report and leave in one statement, as TCliCommand::usageError()
    // does.
    return 2;
}

int cliFailure(const QString& command, const QString& message)
{
    // A free function, so that helpers outside a command class can report in the same form as
    // TCliCommand::failure().
    cliPrintLine(stderr, QStringLiteral("kasjer-cli ") + command + QStringLiteral(": ") + message);
    return 1;
}

std::optional<quint8> cliDeviceType(const QString& value)
{
    // Spaces around the value and letter case do not count: " Sarnix " is read as "sarnix".
    // Anything else than the listed numbers and names gives no value, and the message is left to
    // the caller.
    const QString v = value.trimmed().toLower();
    if (v == QLatin1String("1") || v == QLatin1String("sarnix") || v == QLatin1String("vendra"))
        return TDeviceType::Sarnix;
    if (v == QLatin1String("2") || v == QLatin1String("tornel"))
        return TDeviceType::Tornel;
    if (v == QLatin1String("3") || v == QLatin1String("pelta"))
        return TDeviceType::Pelta;
    if (v == QLatin1String("4") || v == QLatin1String("korvo"))
        return TDeviceType::Korvo;
    return std::nullopt;
}

int main(int argc, char* argv[])
{
    std::unique_ptr<QCoreApplication> app;
#ifdef KASJER_CLI_GUI
    // The report is drawn with Qt Gui's fonts; the offscreen platform needs no display.
    // A drawer's close is drawn too (kasjer-cli close --pdf FILE).
    bool closePdf = false;
    for (int i = 2; argc > 1 && QByteArray(argv[1]) == "close" && i < argc; ++i)
        closePdf = closePdf || QByteArray(argv[i]) == "--pdf" || QByteArray(argv[i]).startsWith("--pdf=");
    if (argc > 1 && (QByteArray(argv[1]) == "report" || QByteArray(argv[1]) == "protocol" || closePdf ||
                     (argc > 2 && QByteArray(argv[1]) == "central" && QByteArray(argv[2]) == "report"))) {
#ifdef Q_OS_WIN
        // Windows' own platform draws without a window. Qt's offscreen platform, when asked for, reads fonts
        // from Qt's own lib\fonts folder only, which no installation has: its PDFs would carry no text at all.
        // The system's font folder serves it as it serves Windows' platform.
        if (!qEnvironmentVariableIsSet("QT_QPA_FONTDIR")) {
            const QString fonts = QStandardPaths::writableLocation(QStandardPaths::FontsLocation);
            if (!fonts.isEmpty())
                qputenv("QT_QPA_FONTDIR", QDir::toNativeSeparators(fonts).toLocal8Bit());
        }
        // Windows' platform says on standard error when it cannot make the process aware of each monitor's
        // DPI (Wine, older Windows); a command that only draws PDFs has no monitor to care about.
        QLoggingCategory::setFilterRules(u"qt.qpa.windows.warning=false"_s);
#else
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
        // Run from a scheduler there is no session runtime folder; give the platform a private one so it
        // has nothing to warn about on standard error.
#ifdef Q_OS_UNIX
        if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
            const QByteArray runtime =
                QDir::tempPath().toLocal8Bit() + "/kasjer-runtime-" + QByteArray::number(getuid());
            if (QDir().mkpath(QString::fromLocal8Bit(runtime))) {
                QFile::setPermissions(QString::fromLocal8Bit(runtime),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
                qputenv("XDG_RUNTIME_DIR", runtime);
            }
        }
#endif
        app = std::make_unique<QGuiApplication>(argc, argv);
    }
#endif
    if (!app)
        app = std::make_unique<QCoreApplication>(argc, argv);
    return runCommandLine(QCoreApplication::arguments());
}
