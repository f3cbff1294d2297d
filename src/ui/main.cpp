// The desktop program.
#include "base/datafolder.h"
#include "base/journal.h"
#include "base/singleinstance.h"
#include "base/version.h"
#include "ui/application.h"
#include "ui/mainwindow.h"
#include "ui/polishtranslations.h"
#include "ui/startupmessages.h"

#include <QDir>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

// Where a graphical session exists the platform plugin can start; without one Qt would abort.
bool displayAvailable()
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    // Windows and macOS are taken to have a display without looking.
    return true;
#else
    // One of the three is enough. QT_QPA_PLATFORM is accepted because it can name a plugin that
    // needs no display server, such as offscreen. Only the presence of the variable counts, not
    // its value.
    return qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsSet("DISPLAY") ||
           qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
#endif
}

// Returns the value of the first --data-dir in either spelling, or an empty string when there is
// none, which main takes as no override. A missing value never gets this far, because
// readCommandLine has already refused it.
QString dataDirArgument(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("--data-dir") && i + 1 < argc)
            return QString::fromLocal8Bit(argv[i + 1]);
        // The prefix is 11 characters long, so "--data-dir=/srv/k" yields "/srv/k".
        if (a.startsWith(QLatin1String("--data-dir=")))
            return a.mid(11);
    }
    return {};
}

const char* const Usage = "usage: kasjer [--data-dir DIR] [/silent]\n";

void printHelp()
{
    std::fputs(Usage, stdout);
    std::fputs("Norvex kasjer, the desktop program: counts from banknote and voucher counting machines.\n"
               "  --data-dir DIR   keep the settings, database, journal and printouts in DIR\n"
               "  /silent          start in background mode in the tray (also -silent)\n"
               "  --version        print the version and end\n"
               "  -h, --help       print this help and end\n"
               "Without a window: kasjer-cli listen receives and stores the counts; kasjer-cli --help lists every "
               "command.\n",
               stdout);
}

// Qt's own options, which QApplication takes out of the command line itself (-platform offscreen, -style
// Fusion, ...); valueFollows: the value is the next argument.
bool isQtOption(const QString& option, bool& valueFollows)
{
    // Listed without dashes, because the dashes are cut off before the comparison.
    static const char* const withValue[] = {
        "platform",    "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
        "qwindowicon", "qwindowtitle",       "session",       "style",  "stylesheet",
        "display",     "geometry",           "qmljsdebugger", "name",   "title",
        "visual"};
    static const char* const withoutValue[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};
    // One or two leading dashes are accepted alike: "-style" and "--style" both become "style".
    QString name = option.mid(option.startsWith(QLatin1String("--")) ? 2 : 1);
    const qsizetype eq = name.indexOf(QLatin1Char('='));
    if (eq >= 0)
        name.truncate(eq);
    for (const char* known : withValue) {
        if (name == QLatin1String(known)) {
            // With "-style Fusion" the caller has to step over the next argument; with
            // "-style=Fusion" the value is already in this one and nothing may be skipped.
            valueFollows = eq < 0;
            return true;
        }
    }
    valueFollows = false;
    for (const char* known : withoutValue) {
        // A switch with a value attached, such as "-sync=1", does not match and is reported as an
        // unknown option.
        if (eq < 0 && name == QLatin1String(known))
            return true;
    }
    return false;
}

enum class TCommandLine { Run, Help, Version, Wrong };

// What the command line asks for, read before anything else so that it is answered with or without a display;
// a wrong one is said on standard error with the usage line, as kasjer-cli says it.
TCommandLine readCommandLine(int argc, char** argv)
{
    QString problem;
    // Stops at the first problem, so one message is printed. Order matters: "--help --bad" prints
    // the help, while "--bad --help" ends as a wrong command line.
    for (int i = 1; i < argc && problem.isEmpty(); ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        bool qtValue = false;
        if (a == QLatin1String("--help") || a == QLatin1String("-h"))
            return TCommandLine::Help;
        if (a == QLatin1String("--version"))
            return TCommandLine::Version;
        if (a == QLatin1String("--data-dir")) {
            if (i + 1 >= argc)
                problem = QStringLiteral("--data-dir needs a value");
            // Steps over the value, so that a folder name starting with a dash is not judged as an
            // option.
            ++i;
        } else if (a.startsWith(QLatin1String("--data-dir="))) {
            if (a.size() == 11)
                problem = QStringLiteral("--data-dir needs a value");
        } else if (a.startsWith(QLatin1Char('-')) && isQtOption(a, qtValue)) {
            if (qtValue)
                ++i;
        } else if (!TfrrMain::HasSilentSwitch({a})) {
            problem = a.startsWith(QLatin1Char('-')) || a.startsWith(QLatin1Char('/'))
                          ? QStringLiteral("unknown option ") + a
                          : QStringLiteral("unexpected argument ") + a;
        }
    }
    if (problem.isEmpty())
        return TCommandLine::Run;
    std::fprintf(stderr, "kasjer: %s\n", qPrintable(problem));
    std::fputs(Usage, stderr);
    return TCommandLine::Wrong;
}

} // namespace

// Exit code 2 stands for a wrong command line and 1 for a start that could not go on or an
// exception that reached this function; otherwise the code comes from the window or the event
// loop.
int main(int argc, char* argv[])
{
    // Answered before anything else, without a display: the installer, the package and support ask it.
    switch (readCommandLine(argc, argv)) {
    case TCommandLine::Help:
        printHelp();
        return 0;
    case TCommandLine::Version:
        std::printf("kasjer %s\n", qPrintable(GetAppVersion()));
        return 0;
    case TCommandLine::Wrong:
        return 2;
    case TCommandLine::Run:
        break;
    }
    if (!displayAvailable()) {
        std::fputs("kasjer: no display available; run the program in a desktop session (or set QT_QPA_PLATFORM), "
                   "or receive the counts without a window with kasjer-cli listen\n",
                   stderr);
        return 1;
    }
    // Has to exist before the message boxes below and before QCoreApplication::arguments() is
    // read.
    TKasjerApplication app(argc, argv);
    // Before the first dialog: Qt's own buttons and windows speak Polish too.
    const QString translations = installPolishTranslations(app);

    const QString dataDir = dataDirArgument(argc, argv);
    // Set before the first use of path(), so that the lock, the journal and the window all work on
    // the same folder.
    if (!dataDir.isEmpty())
        TDataFolder::setOverride(dataDir);
    // Taken from Qt rather than argv, because Qt has removed its own options by now; mid(1) drops
    // the program name.
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    const bool silent = TfrrMain::HasSilentSwitch(arguments);

    if (const QString problem = TDataFolder::unusableReason(); !problem.isEmpty()) {
        showDataFolderProblem(TDataFolder::path(), problem);
        return 1;
    }
    // The lock belongs to the data folder, not to the program, and the object lives until main
    // returns.
    TSingleInstance instance(TDataFolder::path());
    if (!instance.tryAcquire()) {
        if (!instance.heldByAnother()) {
            showDataFolderProblem(TDataFolder::path(), QStringLiteral("the lock file cannot be created"));
            return 1;
        }
        // Another program already works on this data folder: a desktop program comes forward, anything else (the
        // listen service) is named with what to do; its database is left alone either way.
        return refuseFolderHeld(TDataFolder::path(), instance, silent) ? 1 : 0;
    }

    // Opened only once the lock is held, so a start that is refused above leaves the running
    // program's journal alone.
    TJournal::open(TDataFolder::path(), TDataFolder::programName(), TDataFolder::programPath(),
                   TfrrMain::GetAppVersion());
    TJournal::routeQtMessages();
    // The translations were installed before there was a journal, so their absence can only be
    // recorded here.
    if (translations.isEmpty())
        AddToLog(TLogLevel::Warning, QStringLiteral("main"),
                 QStringLiteral("Polish Qt translations (qtbase_pl.qm) not found; Qt's own windows speak English"));
    if (TDataFolder::usesFallback())
        AddToLog(TLogLevel::Warning, QStringLiteral("main"),
                 QStringLiteral("program folder is not writable, data kept in ") + TDataFolder::path());
    if (const QString notice = TDataFolder::fallbackNotice(); !notice.isEmpty())
        AddToLog(TLogLevel::Warning, QStringLiteral("main"), notice);

    int code = 0;
    try {
        // The window lives inside the try block, so its destructor has finished before the journal
        // is closed and can still log.
        TfrrMain window;
        QObject::connect(&instance, &TSingleInstance::activationRequested, &window, &TfrrMain::bringToFront);
        window.acceptCloseRequests(instance);
        if (window.FormCreate(arguments)) {
            window.show();
            code = app.exec();
        } else {
            // The event loop is never entered when FormCreate gives up; the window says whether
            // that was a failure.
            code = window.exitCode();
        }
    } catch (const std::exception& e) {
        TKasjerApplication::hndOnException(QString::fromUtf8(e.what()));
        code = 1;
    }
    TJournal::close();
    return code;
}
