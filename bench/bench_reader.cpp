// The serial reader on a quiet line and on a printout: how often the reading thread wakes while nothing comes,
// and how long a printout takes from the line to the hand-off on the main thread. Runs on a pseudo-terminal.
#include "serial/serialreader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "benchscale.h"
#include "testsupport.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

const QByteArray kEot = QByteArrayLiteral("\r\n\r\n\r\n");

// Context switches of the whole process (the reading thread is the only one that runs while the line is quiet).
long contextSwitches()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

void spin(int msecs)
{
    QEventLoop loop;
    QTimer::singleShot(msecs, &loop, &QEventLoop::quit);
    loop.exec();
}

std::unique_ptr<TRS232> startReader(const testsupport::TPtyPair& pty, std::function<void(const QString&)> onReport)
{
    auto reader = std::make_unique<TRS232>(
        QStringLiteral("Port=") + pty.slavePath() + QStringLiteral(";PortIni=9600,8,N,1"), kEot, true);
    reader->setOnTaskNewReport(std::move(onReport));
    reader->setReconnectInterval(3000);
    // The thread starts when the event loop runs; let it open the port.
    spin(200);
    return reader;
}

// Goal: a quiet line costs (next to) nothing; figure idle_wakeups_per_s.
void BM_QuietLine(benchmark::State& state)
{
    testsupport::TPtyPair pty;
    if (!pty.isOpen()) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    auto reader = startReader(pty, [](const QString&) {});
    double wakeups = 0;
    for (auto _ : state) {
        const long before = contextSwitches();
        QElapsedTimer timer;
        timer.start();
        // Sleep the main thread itself so that only the reader can switch.
        ::usleep(2000 * 1000);
        wakeups = double(contextSwitches() - before) * 1000.0 / double(std::max<qint64>(timer.elapsed(), 1));
    }
    state.counters["idle_wakeups_per_s"] = wakeups;
    reader.reset();
}
BENCHMARK(BM_QuietLine)->Iterations(benchIterations(3))->Unit(benchmark::kMillisecond);

// Goal: a printout reaches the pipeline at once; figure line_to_handoff_ms.
void BM_PrintoutToHandOff(benchmark::State& state)
{
    testsupport::TPtyPair pty;
    if (!pty.isOpen()) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    int received = 0;
    QEventLoop* waiting = nullptr;
    auto reader = startReader(pty, [&](const QString&) {
        ++received;
        if (waiting)
            waiting->quit();
    });
    const QByteArray printout = QByteArrayLiteral("RAPORT\r\nPLN\r\n100 5 500.00\r\nSUMA 5 500.00") + kEot;
    double totalMs = 0;
    for (auto _ : state) {
        QEventLoop loop;
        waiting = &loop;
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        QElapsedTimer timer;
        timer.start();
        if (!pty.send(printout)) {
            state.SkipWithError("write to the line failed");
            break;
        }
        loop.exec();
        totalMs += double(timer.nsecsElapsed()) / 1e6;
        waiting = nullptr;
    }
    state.counters["line_to_handoff_ms"] = state.iterations() > 0 ? totalMs / double(state.iterations()) : 0;
    state.counters["received"] = received;
    reader.reset();
}
BENCHMARK(BM_PrintoutToHandOff)->Iterations(benchIterations(50))->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
