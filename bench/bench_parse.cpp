/*
 * Measures how fast a device controller turns a printout's text into JSON, for a full and a long
 * printout of four device types. The file is read and decoded once, before the timed loop, and one
 * controller serves all iterations, so only LoadData() is timed.
 */
#include "base/codepage.h"
#include "devices/devicecontroller.h"

#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

#include "benchscale.h"

#include <stdexcept>

namespace {

QByteArray readPrintout(const char* relative)
{
    QFile file(QDir(QStringLiteral(KASJER_TEST_DATA)).filePath(QString::fromLatin1(relative)));
    // Throws rather than measure an empty printout.
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(std::string("cannot read ") + relative);
    return file.readAll();
}

// line_time_ratio: parsing time over the time the printout takes on the line (10 bits a byte at 9600 baud).
void BM_LoadData(benchmark::State& state, quint8 deviceType, const char* printoutFile)
{
    const QByteArray bytes = readPrintout(printoutFile);
    const QString text = decodeWindows1250(bytes);
    auto controller = TDevController::CreateByType(deviceType, QStringLiteral("COM1"), false);
    for (auto _ : state) {
        QString json = controller->LoadData(text);
        benchmark::DoNotOptimize(json);
    }
    const double lineSeconds = static_cast<double>(bytes.size()) * 10.0 / 9600.0;
    // The flags make this elapsed time / (lineSeconds * iterations). A printout of 1920 bytes
    // takes 2 s on the line; 1000 parses in 2 s give 2 / 2000 = 0.001.
    state.counters["line_time_ratio"] =
        benchmark::Counter(lineSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
}

} // namespace

// The number selects the controller and has to fit the printout's folder.
BENCHMARK_CAPTURE(BM_LoadData, sarnix_full, 1, "printouts/sarnix/full.txt");
BENCHMARK_CAPTURE(BM_LoadData, sarnix_long, 1, "printouts/sarnix/long.txt");
BENCHMARK_CAPTURE(BM_LoadData, tornel_full, 2, "printouts/tornel/full.txt");
BENCHMARK_CAPTURE(BM_LoadData, tornel_long, 2, "printouts/tornel/long.txt");
BENCHMARK_CAPTURE(BM_LoadData, pelta_full, 3, "printouts/pelta/full.txt");
BENCHMARK_CAPTURE(BM_LoadData, pelta_long, 3, "printouts/pelta/long.txt");
BENCHMARK_CAPTURE(BM_LoadData, korvo_full, 4, "printouts/korvo/full.txt");
BENCHMARK_CAPTURE(BM_LoadData, korvo_long, 4, "printouts/korvo/long.txt");

BENCHMARK_MAIN();
