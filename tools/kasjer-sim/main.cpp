// kasjer-sim: plays a counting machine. It sends printouts to a serial device (in practice one end of a
// pseudo-terminal pair whose other end the desktop program reads) as the chosen model would.
//   kasjer-sim --device <1-4|sarnix|tornel|pelta|korvo> --port <device path>
//              [--repeat N] [--interval SECONDS] [FILE...]
// Exit codes: 0 sent, 1 a file or the device failed, 2 wrong arguments.
#include "simline.h"
#include "simmodels.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

void printLine(FILE* stream, const QString& text)
{
    // Written with fputs, so a percent sign in a file name is not taken for a format.
    std::fputs((u"kasjer-sim: "_s + text + u"\n"_s).toLocal8Bit().constData(), stream);
    // Output to a pipe is held back in blocks; flushing lets a script reading it see each line at
    // once.
    std::fflush(stream);
}

// Returns the exit code so that main can report and leave in one statement.
int usageError(const QString& text)
{
    printLine(stderr, text + u" (see kasjer-sim --help)"_s);
    return ExitUsage;
}

// name appears only in the report line; bytes is what goes down the line, end marker included.
struct TPrintout
{
    QString name;
    QByteArray bytes;
};

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"kasjer-sim"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Sends counting-machine printouts to a serial device at 9600 baud, 8N1. Without FILE the model's "
        "built-in samples are sent. The model's end marker is added to a printout that lacks it."_s);
    parser.addHelpOption();
    const QCommandLineOption deviceOption(u"device"_s, u"Machine model: 1-4, sarnix, tornel, pelta or korvo."_s,
                                          u"model"_s);
    const QCommandLineOption portOption(u"port"_s, u"Serial device path, e.g. one end of a pty pair."_s, u"path"_s);
    const QCommandLineOption repeatOption(
        u"repeat"_s, u"Send the printouts N times (default 1); 0 repeats until stopped."_s, u"N"_s, u"1"_s);
    const QCommandLineOption intervalOption(u"interval"_s, u"Pause between two printouts, in seconds (default 1)."_s,
                                            u"seconds"_s, u"1"_s);
    parser.addOptions({deviceOption, portOption, repeatOption, intervalOption});
    parser.addPositionalArgument(u"FILE"_s, u"Printout files to send, in this order."_s, u"[FILE...]"_s);

    // parse() is used because process() would end the program by itself on an error, with its own
    // exit code. The help options therefore have to be handled by hand below.
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    // Comes before the checks for required options, so --help works alone.
    if (parser.isSet(u"help"_s) || parser.isSet(u"help-all"_s)) {
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (!parser.isSet(deviceOption))
        return usageError(u"--device is missing"_s);
    if (!parser.isSet(portOption) || parser.value(portOption).isEmpty())
        return usageError(u"--port is missing"_s);

    const std::optional<TSimModel> model = SimModelFromArgument(parser.value(deviceOption));
    if (!model)
        return usageError(u"unknown device \""_s + parser.value(deviceOption) +
                          u"\"; accepted: 1, 2, 3, 4, sarnix, tornel, pelta, korvo"_s);
    // toInt gives 0 for text that is not a number, and 0 means repeat for ever, so ok must be
    // checked as well as the range.
    bool ok = false;
    const int repeat = parser.value(repeatOption).toInt(&ok);
    if (!ok || repeat < 0)
        return usageError(u"--repeat needs a whole number of 0 or more, not \""_s + parser.value(repeatOption) +
                          u"\""_s);
    // Fractions are accepted; the upper limit of 86400 seconds is one day.
    const double interval = parser.value(intervalOption).toDouble(&ok);
    if (!ok || interval < 0 || interval > 86400)
        return usageError(u"--interval needs a number of seconds from 0 to 86400, not \""_s +
                          parser.value(intervalOption) + u"\""_s);

    // Everything is read before the line is touched, so a bad file name never leaves half a run behind.
    QStringList sources = parser.positionalArguments();
    // Remembered before sources is filled with the samples, because the names shown later depend
    // on it.
    const bool builtIn = sources.isEmpty();
    if (builtIn)
        sources = SimSamplePaths(*model);
    // Reached only when the model has no samples. The arguments were valid, so this counts as a
    // failure and not as wrong usage.
    if (sources.isEmpty()) {
        printLine(stderr, u"no built-in samples for "_s + model->caption);
        return ExitFailure;
    }
    QList<TPrintout> printouts;
    for (const QString& source : std::as_const(sources)) {
        QFile file(source);
        if (!file.open(QIODevice::ReadOnly)) {
            printLine(stderr, u"cannot read "_s + source + u": "_s + file.errorString());
            return ExitFailure;
        }
        // Built-in samples are shown as the model's key and the file name, files from the command
        // line just as they were typed.
        const QString name = builtIn ? model->key + u"/"_s + QFileInfo(source).fileName() : source;
        // The end marker is added once while loading, so every repeat sends the same bytes.
        printouts.append({name, WithEndMarker(file.readAll(), *model)});
    }

    TSimLine line;
    const QString port = parser.value(portOption);
    if (!line.open(port)) {
        printLine(stderr, line.error());
        return ExitFailure;
    }

    // A duration in double keeps fractions: 0.5 waits half a second.
    const auto pause = std::chrono::duration<double>(interval);
    // Pauses fall only between printouts, also from one round to the next, not before the first or
    // after the last: two files with --repeat 2 make four printouts and three pauses.
    bool first = true;
    // With repeat at 0 the condition stays true, so the run ends only when a send fails or the
    // program is stopped.
    for (int round = 0; repeat == 0 || round < repeat; ++round) {
        for (const TPrintout& printout : std::as_const(printouts)) {
            if (!first)
                std::this_thread::sleep_for(pause);
            first = false;
            // A failed send ends the whole run; what went out before it has already been reported.
            if (!line.send(printout.bytes)) {
                printLine(stderr, line.error());
                return ExitFailure;
            }
            printLine(stdout, u"sent %1 as %2 (%3 bytes) to %4"_s.arg(printout.name, model->caption)
                                  .arg(printout.bytes.size())
                                  .arg(port));
        }
    }
    return 0;
}
