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
#include <cstring>
#include <exception>

namespace {

// Where a graphical session exists the platform plugin can start; without one Qt would abort.
bool displayAvailable()
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    return true;
#else
    return qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsSet("DISPLAY") ||
           qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
#endif
}

QString dataDirArgument(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("--data-dir") && i + 1 < argc)
            return QString::fromLocal8Bit(argv[i + 1]);
        if (a.startsWith(QLatin1String("--data-dir=")))
            return a.mid(11);
    }
    return {};
}

} // namespace

int main(int argc, char* argv[])
{
    // Answered before anything else, without a display: the installer, the package and support ask it.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("kasjer %s\n", qPrintable(GetAppVersion()));
            return 0;
        }
    }
    if (!displayAvailable()) {
        std::fputs("kasjer: no display available; run the program in a desktop session (or set QT_QPA_PLATFORM), "
                   "or use ./kasjer run on a machine with a display\n",
                   stderr);
        return 1;
    }
    TKasjerApplication app(argc, argv);
    // Before the first dialog: Qt's own buttons and windows speak Polish too.
    const QString translations = installPolishTranslations(app);

    const QString dataDir = dataDirArgument(argc, argv);
    if (!dataDir.isEmpty())
        TDataFolder::setOverride(dataDir);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    const bool silent = TfrrMain::HasSilentSwitch(arguments);

    if (const QString problem = TDataFolder::unusableReason(); !problem.isEmpty()) {
        showDataFolderProblem(TDataFolder::path(), problem);
        return 1;
    }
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

    TJournal::open(TDataFolder::path(), TDataFolder::programName(), TDataFolder::programPath(),
                   TfrrMain::GetAppVersion());
    TJournal::routeQtMessages();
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
        TfrrMain window;
        QObject::connect(&instance, &TSingleInstance::activationRequested, &window, &TfrrMain::bringToFront);
        window.acceptCloseRequests(instance);
        if (window.FormCreate(arguments)) {
            window.show();
            code = app.exec();
        } else {
            code = window.exitCode();
        }
    } catch (const std::exception& e) {
        TKasjerApplication::hndOnException(QString::fromUtf8(e.what()));
        code = 1;
    }
    TJournal::close();
    return code;
}
