// kasjer-cli parse --device <1-4|sarnix|tornel|pelta|korvo> [--report] FILE...
#include "base/codepage.h"
#include "cli/commands.h"
#include "devices/devicecontroller.h"
#include "model/serializer.h"

#include <QFile>

#include <cstdio>
#include <exception>
#include <optional>

namespace {

// Turns saved printouts into JSON on standard output, one result per file. The run method checks
// that a device and at least one file were given, then parseCommand resolves the device type,
// creates a single controller and uses it for the files in the order they were named. An unknown
// device or a controller that cannot be created ends the command before a file is opened, while a
// failure in one file is reported on standard error and the loop goes on.
const QCommandLineOption ReportOption(QStringLiteral("report"),
                                      QStringLiteral("prints the count as the program stores it"));

int parseCommand(const QString& device, bool report, const QStringList& files)
{
    const std::optional<quint8> type = cliDeviceType(device);
    if (!type) {
        cliPrintLine(stderr, QStringLiteral("kasjer-cli parse: unknown device \"%1\"; accepted: 1, 2, 3, 4, sarnix, "
                                            "tornel, pelta, korvo")
                                 .arg(device));
        return 2;
    }

    std::unique_ptr<TDevController> controller;
    try {
        // Manual reception: the reader exists but no port is opened.
        controller = TDevController::CreateByType(*type, QStringLiteral("COM1"), false);
    } catch (const std::exception& e) {
        cliPrintLine(stderr, QStringLiteral("kasjer-cli parse: cannot create the device controller: %1")
                                 .arg(QString::fromUtf8(e.what())));
        return 1;
    }

    // Once set to 1 it is not reset, so a later success does not hide an earlier failure: with
    // three files and an unreadable second one, the first and third are still printed and the
    // command returns 1.
    int status = 0;
    for (const QString& name : std::as_const(files)) {
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly)) {
            cliPrintLine(stderr, QStringLiteral("kasjer-cli parse: cannot read %1: %2").arg(name, file.errorString()));
            status = 1;
            continue;
        }
        try {
            // The bytes are decoded before the controller sees them, since LoadData works on text
            // and not on the machine's encoding.
            QString json = controller->LoadData(decodeWindows1250(file.readAll()));
            // With --report the controller's JSON goes through a TCalculating and back, so the
            // output has the serializer's form instead of the controller's. An exception on this
            // way counts as a failure of this file alone.
            if (report) {
                const std::unique_ptr<TCalculating> result = TSerializer::JSONToObject(json);
                json = TSerializer::ObjectToJSON(result.get());
            }
            // Printed last in the try block, so a file that throws leaves no JSON line on standard
            // output.
            cliPrintLine(stdout, json);
        } catch (const std::exception& e) {
            cliPrintLine(stderr, QStringLiteral("kasjer-cli parse: %1: %2").arg(name, QString::fromUtf8(e.what())));
            status = 1;
        }
    }
    return status;
}

class TParseCommand : public TCliCommand
{
public:
    TParseCommand()
        : TCliCommand(QStringLiteral("parse"),
                      QStringLiteral("parses printout files and prints one JSON line per file"),
                      QStringLiteral("parse --device <1-4|sarnix|tornel|pelta|korvo> [--report] FILE..."))
    {
    }

protected:
    QList<QCommandLineOption> options() const override { return {DeviceOption, ReportOption}; }
    QList<TArgument> arguments() const override
    {
        return {{QStringLiteral("FILE..."), QStringLiteral("printouts as the machine sent them (Windows-1250)")}};
    }
    QString details() const override
    {
        return QStringLiteral("Exit codes: 0 every file parsed, 1 a file could not be read or parsed (the others "
                              "still are), 2 wrong arguments or an unknown device.");
    }
    int run(const QCommandLineParser& parser) override
    {
        const QString device = parser.value(DeviceOption);
        // Testing the value instead of isSet also catches --device given with an empty string.
        if (device.isEmpty())
            return usageError(QStringLiteral("--device is missing"));
        if (parser.positionalArguments().isEmpty())
            return usageError(QStringLiteral("no printout file given"));
        return parseCommand(device, parser.isSet(ReportOption), parser.positionalArguments());
    }
};

TParseCommand parse;

} // namespace
