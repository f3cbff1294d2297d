// The sorter server under 50 clients at once: round trip of "getstatus" (median and 99th percentile; goal
// p99 < 250 ms, against the 100 ms polling pass each request waits for), and the CPU the server burns while
// 50 connections sit idle.
#include "base/datafolder.h"
#include "integrations/sorterserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr int Clients = 50;
constexpr int RequestsPerClient = 20;
constexpr int ClientWaitMs = 10000;

std::unique_ptr<TNOESorter> startedServer()
{
    auto server = std::make_unique<TNOESorter>(0);
    server->setAppName(QStringLiteral("Norvex kasjer"));
    server->setAppVer(QStringLiteral("0.1"));
    server->setOnGetStatus([](const QString&, quint8& status, QString& statusMsg) {
        statusMsg.clear();
        status = 3;
    });
    server->StartServer();
    return server;
}

// One client on its own thread with a blocking socket: asks, waits for the whole answer, asks again.
void runClient(quint16 port, int index, std::vector<double>& latenciesMs, std::atomic<int>& failures)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(ClientWaitMs)) {
        ++failures;
        return;
    }
    const QByteArray request = "{\"cmd\":\"getstatus\",\"id\":\"c" + QByteArray::number(index) + "\"}";
    for (int n = 0; n < RequestsPerClient; ++n) {
        QElapsedTimer timer;
        timer.start();
        socket.write(request);
        socket.flush();
        QByteArray reply;
        // Replies carry no terminator: the answer is complete when it parses.
        while (QJsonDocument::fromJson(reply).isNull()) {
            if (!socket.waitForReadyRead(ClientWaitMs)) {
                ++failures;
                return;
            }
            reply += socket.readAll();
        }
        latenciesMs.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(rank, values.size() - 1)];
}

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_NoeRoundTrip(benchmark::State& state)
{
    const auto server = startedServer();
    const quint16 port = server->ListeningPort();
    std::vector<double> all;
    for (auto _ : state) {
        std::vector<std::vector<double>> latencies(Clients);
        std::atomic<int> failures{0};
        std::vector<std::unique_ptr<QThread>> threads;
        int ended = 0;
        // The events run on this thread, so it keeps its event loop going while the clients work.
        QEventLoop loop;
        for (int i = 0; i < Clients; ++i) {
            threads.emplace_back(QThread::create([port, i, &latencies, &failures] {
                runClient(port, i, latencies[static_cast<std::size_t>(i)], failures);
            }));
            QObject::connect(threads.back().get(), &QThread::finished, &loop, [&] {
                if (++ended == Clients)
                    loop.quit();
            });
        }
        for (const auto& thread : threads)
            thread->start();
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        loop.exec();
        for (const auto& thread : threads)
            thread->wait();
        if (failures > 0 || ended != Clients) {
            state.SkipWithError("a client got no answer");
            return;
        }
        for (const auto& perClient : latencies)
            all.insert(all.end(), perClient.begin(), perClient.end());
    }
    state.counters["requests"] = static_cast<double>(all.size());
    state.counters["p50_ms"] = percentile(all, 0.50);
    state.counters["p99_ms"] = percentile(all, 0.99);
}
BENCHMARK(BM_NoeRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_NoeIdleCpu(benchmark::State& state)
{
    const auto server = startedServer();
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < Clients; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, server->ListeningPort());
        if (!socket->waitForConnected(ClientWaitMs)) {
            state.SkipWithError("a client could not connect");
            return;
        }
        clients.push_back(std::move(socket));
    }
    const auto spin = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    // Let every connection thread start and settle before measuring.
    spin(500);
    if (server->ConnectionCount() != Clients) {
        state.SkipWithError("not every client is connected");
        return;
    }
    double cpuSeconds = 0;
    double wallSeconds = 0;
    for (auto _ : state) {
        QElapsedTimer wall;
        wall.start();
        const double cpuStart = processCpuSeconds();
        spin(3000);
        cpuSeconds += processCpuSeconds() - cpuStart;
        wallSeconds += static_cast<double>(wall.nsecsElapsed()) / 1e9;
    }
    state.counters["idle_cpu_percent"] = 100.0 * cpuSeconds / wallSeconds;
}
BENCHMARK(BM_NoeIdleCpu)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The traffic log goes to a folder of its own, not next to the program.
    QTemporaryDir dataDir;
    TDataFolder::setOverride(dataDir.path());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
