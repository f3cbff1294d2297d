// A printout's road through the program as a desk runs it: kasjer-cli listen reads a pseudo-terminal with its
// real serial reader and stores every count. last_byte_to_stored_ms is the time from the printout's last byte
// on the line to the "stored id=N" line that listen prints once the count is committed (median of the rounds;
// goal: at most 20 ms), last_byte_to_stored_p99_ms its 99th percentile. The body of each printout is on the
// line before its end, as a machine's printout is, so the figure is what the reader, the pipeline and the store
// add after the end has come in.
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include "benchscale.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;

const QByteArray kEot = QByteArray("\r\n").repeated(6);
// The part of a printout sent last: its end marker and the line before it.
constexpr qsizetype kTail = 16;

// The counting machine's end of the line, raw as a machine's; writes never block.
const testsupport::TPtyPair::TOptions MachineLine{.raw = true, .nonBlocking = true};

// Reads listen's standard output until a line starting with prefix has come, or the time is up.
bool waitForLine(QProcess& listen, QByteArray& pending, const QByteArray& prefix, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (line.startsWith(prefix))
                return true;
        }
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0 || listen.state() != QProcess::Running)
            return false;
        if (listen.waitForReadyRead(static_cast<int>(left)))
            pending += listen.readAllStandardOutput();
    }
}

double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

void BM_LastByteToStored(benchmark::State& state)
{
    QTemporaryDir dir;
    testsupport::TPtyPair line(MachineLine);
    if (!dir.isValid() || line.slavePath().isEmpty()) {
        state.SkipWithError("no temporary folder or no pseudo-terminal");
        return;
    }
    {
        QFile ini(dir.filePath(u"kasjer.ini"_s));
        if (!ini.open(QIODevice::WriteOnly) || ini.write("[GENERAL]\ndevice=1\nport=" + line.slavePath().toUtf8() +
                                                         "\ntask=1\n\n[general]\nenableBackgroundMode=1\n") < 0) {
            state.SkipWithError("cannot write kasjer.ini");
            return;
        }
    }
    QProcess listen;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
    listen.setProcessEnvironment(env);
    listen.start(QDir(QStringLiteral(KASJER_BIN_DIR)).filePath(u"kasjer-cli"_s),
                 {u"listen"_s, u"--data-dir"_s, dir.path()});
    QByteArray pending;
    if (!listen.waitForStarted(30000) || !waitForLine(listen, pending, "kasjer-cli listen: listening:", 60000)) {
        state.SkipWithError("kasjer-cli listen did not start listening");
        return;
    }

    QByteArray sample = testsupport::readFixture(u"printouts/sarnix/full.txt"_s);
    if (!sample.endsWith(kEot))
        sample += kEot;
    std::vector<double> latencies;
    int round = 0;
    for (auto _ : state) {
        // A count of its own each round: the same printout again would be a reprint, not stored.
        const QByteArray printout = testsupport::printedLater(sample, round++);
        if (!line.send(printout.left(printout.size() - kTail))) {
            state.SkipWithError("the line refused the printout");
            break;
        }
        // The body is read by now, as on a real line, where it takes most of a second to come.
        QThread::msleep(50);
        if (!line.send(printout.right(kTail))) {
            state.SkipWithError("the line refused the printout's end");
            break;
        }
        const Clock::time_point lastByte = Clock::now();
        if (!waitForLine(listen, pending, "stored id=", 30000)) {
            state.SkipWithError("the count was not stored");
            break;
        }
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - lastByte).count());
    }
    listen.terminate();
    if (!listen.waitForFinished(30000))
        listen.kill();
    if (latencies.empty())
        return;
    state.counters["last_byte_to_stored_ms"] = percentile(latencies, 0.5);
    state.counters["last_byte_to_stored_p99_ms"] = percentile(latencies, 0.99);
    state.counters["stored"] = static_cast<double>(latencies.size());
}
BENCHMARK(BM_LastByteToStored)->Unit(benchmark::kMillisecond)->Iterations(benchIterations(40))->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
