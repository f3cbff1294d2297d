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

int usage()
{
    CliPrintLine(stderr,
                 QStringLiteral("usage: kasjer-cli parse --device <1-4|sarnix|tornel|pelta|korvo> [--report] FILE..."));
    return 2;
}

int parseCommand(const QStringList& args)
{
    QString device;
    bool report = false;
    QStringList files;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == QLatin1String("--device")) {
            if (i + 1 >= args.size())
                return usage();
            device = args.at(++i);
        } else if (a.startsWith(QLatin1String("--device="))) {
            device = a.mid(9);
        } else if (a == QLatin1String("--report")) {
            report = true;
        } else if (a.startsWith(QLatin1String("--")) && a.size() > 2) {
            CliPrintLine(stderr, QStringLiteral("kasjer-cli parse: unknown option %1").arg(a));
            return usage();
        } else {
            files << a;
        }
    }
    if (device.isEmpty() || files.isEmpty())
        return usage();
    const std::optional<quint8> type = CliDeviceType(device);
    if (!type) {
        CliPrintLine(stderr, QStringLiteral("kasjer-cli parse: unknown device \"%1\"; accepted: 1, 2, 3, 4, sarnix, "
                                            "tornel, pelta, korvo")
                                 .arg(device));
        return 2;
    }

    std::unique_ptr<TDevController> controller;
    try {
        // Manual reception: the reader exists but no port is opened.
        controller = TDevController::CreateByType(*type, QStringLiteral("COM1"), false);
    } catch (const std::exception& e) {
        CliPrintLine(stderr, QStringLiteral("kasjer-cli parse: cannot create the device controller: %1")
                                 .arg(QString::fromUtf8(e.what())));
        return 1;
    }

    int status = 0;
    for (const QString& name : std::as_const(files)) {
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly)) {
            CliPrintLine(stderr, QStringLiteral("kasjer-cli parse: cannot read %1: %2").arg(name, file.errorString()));
            status = 1;
            continue;
        }
        try {
            QString json = controller->LoadData(DecodeWindows1250(file.readAll()));
            if (report) {
                const std::unique_ptr<TCalculating> result = TSerializer::JSONToObject(json);
                json = TSerializer::ObjectToJSON(result.get());
            }
            CliPrintLine(stdout, json);
        } catch (const std::exception& e) {
            CliPrintLine(stderr, QStringLiteral("kasjer-cli parse: %1: %2").arg(name, QString::fromUtf8(e.what())));
            status = 1;
        }
    }
    return status;
}

const TCliCommand parse(QStringLiteral("parse"),
                        QStringLiteral("parse --device <1-4|sarnix|tornel|pelta|korvo> [--report] FILE..."),
                        parseCommand);

} // namespace
