// kasjer-cli: the program's functions without a window.
#include "cli/commands.h"
#include "devices/devicecontroller.h"

#include <QCoreApplication>
#include <QMap>
#ifdef KASJER_CLI_GUI
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#endif
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include <cstdio>
#include <memory>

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

int CliUsageError(const QString& command, const QString& usage, const QString& problem)
{
    CliPrintLine(stderr, QStringLiteral("kasjer-cli ") + command + QStringLiteral(": ") + problem);
    CliPrintLine(stderr, QStringLiteral("usage: kasjer-cli ") + usage);
    return 2;
}

int CliFailure(const QString& command, const QString& message)
{
    CliPrintLine(stderr, QStringLiteral("kasjer-cli ") + command + QStringLiteral(": ") + message);
    return 1;
}

std::optional<quint8> CliDeviceType(const QString& value)
{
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
    if (argc > 1 && (QByteArray(argv[1]) == "report" || (argc > 2 && QByteArray(argv[1]) == "central" &&
                                                          QByteArray(argv[2]) == "report"))) {
#ifndef Q_OS_WIN
        // Windows' own platform draws without a window; the offscreen one finds no fonts there.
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
