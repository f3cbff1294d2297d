// The sorter server under 500 clients (the connection cap raised to 600 for it):
// - round trip of "getstatus" while the 500 take turns, one request at a time (goal p99 <= 5 ms), and while
//   all 500 ask at once, each again as soon as its answer is in;
// - the threads and the memory the server holds with 500 idle clients (goal: threads <= 8, RSS growth
//   <= 20 MB), and the CPU it burns meanwhile;
// - 500 well-formed clients (from five addresses) taking turns beside 200 slow ones from one address that
//   hold their connections and send a byte a second, with the server's own share per address (cap 700):
//   p99 of the well-formed (goal <= 5 ms, besides_slow_p99_ms) and how many of them were refused (goal 0).
// Clients are plain sockets on a thread of their own, so they add no Qt objects and no memory to the figures.
#include "base/datafolder.h"
#include "integrations/sorterserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "benchscale.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The caps passed to startedServer() must leave room for this many: 600 where these clients are
// alone, 700 where 200 slow ones join them, which at 500 leaves no place to spare.
const int Clients = benchSize(500, 20);
constexpr int ClientWaitMs = 10000;

// perAddress 0: the server's own share of the cap per address.
std::unique_ptr<TNOESorter> startedServer(int cap = 600, int perAddress = 600)
{
    auto server = std::make_unique<TNOESorter>(0);
    server->setAppName(QStringLiteral("Norvex kasjer"));
    server->setAppVer(QStringLiteral("0.1"));
    server->setMaxClients(cap);
    server->setMaxClientsPerAddress(perAddress);
    server->setOnGetStatus([](const QString&, quint8& status, QString& statusMsg) {
        statusMsg.clear();
        // replyTail() looks for this very status, so the two have to change together; with another
        // value the clients would wait for an end that does not come.
        status = 3;
    });
    server->StartServer();
    return server;
}

// from: the loopback address the client connects from (0: any).
int connectTo(quint16 port, in_addr_t from = 0)
{
    // The descriptor is the caller's to close; on failure it is closed here and -1 comes back.
    // connect() blocks, yet it may run on the server's own thread, because the kernel completes
    // the handshake for a listening socket before the program accepts it. A good descriptor
    // therefore does not yet mean that the server has taken the client on.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    if (from != 0) {
        // The address is given in host byte order, so 0x7F000002 becomes 127.0.0.2. The port stays
        // 0, which lets the kernel pick a free one for each client.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(from);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // Without this the kernel may hold back a small write while an earlier one is unacknowledged,
    // and that wait would be counted as the server's.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Owns its descriptors and closes them when it goes. The benchmarks declare it after the server,
// so the clients hang up while the server still exists. A copy would close the same descriptors
// twice.
struct TClients
{
    std::vector<int> fds;
    explicit TClients(quint16 port)
    {
        // Stops at the first failure, leaving fds short; callers check complete() before they
        // index fds up to Clients.
        for (int i = 0; i < Clients; ++i) {
            const int fd = connectTo(port);
            if (fd < 0)
                return;
            fds.push_back(fd);
        }
    }
    ~TClients()
    {
        for (const int fd : fds)
            ::close(fd);
    }
    bool complete() const { return static_cast<int>(fds.size()) == Clients; }
};

std::string requestFor(int client)
{
    return "{\"cmd\":\"getstatus\",\"id\":\"c" + std::to_string(client) + "\"}";
}

// The reply to requestFor(client) ends with this; replies carry no terminator.
std::string replyTail()
{
    // Depends on status being the last field of the reply and on the 3 set in startedServer().
    return "\"status\":3}";
}

double nowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Reads until the reply is complete; false on timeout or a closed connection.
bool readReply(int fd, std::string& buffer)
{
    // The buffer must come in empty, as a finished reply left in it would count as the new one.
    // Looking at the end alone is enough because a client has one request open at a time. A reply
    // split into pieces, say one ending in "sta" and then "tus":3}, matches only after the second
    // read.
    const std::string tail = replyTail();
    char chunk[512];
    while (buffer.size() < tail.size() || buffer.compare(buffer.size() - tail.size(), tail.size(), tail) != 0) {
        pollfd p{fd, POLLIN, 0};
        // The time limit is for each wait, not for the whole reply, so a reply coming in pieces
        // may take longer than ClientWaitMs.
        if (::poll(&p, 1, ClientWaitMs) <= 0)
            return false;
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

double percentile(std::vector<double> values, double p)
{
    // With no values, size() - 1 below would wrap round to a huge index.
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Nearest rank: for 2000 values and p = 0.99, 0.99 * 1999 + 0.5 = 1979.51, cut to index 1979,
    // the 1980th smallest. The median of the same set is index 1000.
    const auto rank = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(rank, values.size() - 1)];
}

// Runs the clients on their own thread while this (the owner's) thread serves the server's events.
template <typename Work> bool runClients(Work work)
{
    // The client thread only sets this flag; the timer on the owner's thread sees it and quits the
    // loop, so no Qt object is touched from the other thread. The end is noticed some 5 ms late at
    // worst on an idle loop, which lengthens the iteration but not the latencies, as the work
    // takes those itself.
    std::atomic<bool> done{false};
    bool ok = false;
    std::thread clients([&] {
        ok = work();
        done = true;
    });
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done)
            loop.quit();
    });
    poll.start(5);
    loop.exec();
    // ok is a plain bool and the work fills the caller's vectors by reference; the join is what
    // makes both fit to read here.
    clients.join();
    return ok;
}

void BM_NoeInTurn(benchmark::State& state)
{
    const auto server = startedServer();
    TClients clients(server->ListeningPort());
    if (!clients.complete()) {
        state.SkipWithError("a client could not connect");
        return;
    }
    std::vector<double> all;
    for (auto _ : state) {
        const bool ok = runClients([&] {
            // Four rounds over 500 clients give 2000 latencies an iteration. The next request
            // waits for the reply to the last, so the server has one request at a time while the
            // other connections stay open.
            for (int round = 0; round < 4; ++round) {
                for (int i = 0; i < Clients; ++i) {
                    const std::string request = requestFor(i);
                    const double start = nowMs();
                    if (::write(clients.fds[static_cast<std::size_t>(i)], request.data(), request.size()) < 0)
                        return false;
                    std::string reply;
                    if (!readReply(clients.fds[static_cast<std::size_t>(i)], reply))
                        return false;
                    all.push_back(nowMs() - start);
                }
            }
            return true;
        });
        if (!ok) {
            state.SkipWithError("a client got no answer");
            return;
        }
    }
    state.counters["requests"] = static_cast<double>(all.size());
    state.counters["p50_ms"] = percentile(all, 0.50);
    state.counters["p99_ms"] = percentile(all, 0.99);
}
BENCHMARK(BM_NoeInTurn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(benchIterations(1));

void BM_NoeAllAtOnce(benchmark::State& state)
{
    constexpr int RequestsPerClient = 10;
    const auto server = startedServer();
    TClients clients(server->ListeningPort());
    if (!clients.complete()) {
        state.SkipWithError("a client could not connect");
        return;
    }
    std::vector<double> all;
    for (auto _ : state) {
        const bool ok = runClients([&] {
            // polls, buffers, started and answered share the client's index, and polls keeps its
            // entries to the end so that the index holds.
            std::vector<pollfd> polls;
            std::vector<std::string> buffers(Clients);
            std::vector<double> started(Clients);
            std::vector<int> answered(Clients, 0);
            const std::string tail = replyTail();
            for (int i = 0; i < Clients; ++i) {
                polls.push_back({clients.fds[static_cast<std::size_t>(i)], POLLIN, 0});
                const std::string request = requestFor(i);
                // The clock starts before this client's own write, while the replies are read only
                // after the last client has written. The first latencies thus include the time
                // spent sending the other requests.
                started[static_cast<std::size_t>(i)] = nowMs();
                if (::write(polls.back().fd, request.data(), request.size()) < 0)
                    return false;
            }
            int finished = 0;
            char chunk[512];
            while (finished < Clients) {
                if (::poll(polls.data(), polls.size(), ClientWaitMs) <= 0)
                    return false;
                for (std::size_t i = 0; i < polls.size(); ++i) {
                    if ((polls[i].revents & POLLIN) == 0)
                        continue;
                    const ssize_t n = ::read(polls[i].fd, chunk, sizeof chunk);
                    if (n <= 0)
                        return false;
                    std::string& buffer = buffers[i];
                    buffer.append(chunk, static_cast<std::size_t>(n));
                    // Only part of the reply is in: keep it and go on with the other clients until
                    // poll() reports more.
                    if (buffer.size() < tail.size() ||
                        buffer.compare(buffer.size() - tail.size(), tail.size(), tail) != 0)
                        continue;
                    all.push_back(nowMs() - started[i]);
                    buffer.clear();
                    if (++answered[i] == RequestsPerClient) {
                        ++finished;
                        // A client with its ten answers stays in the array but is no longer polled
                        // for input, so the loop ends when the slowest one is done.
                        polls[i].events = 0;
                        continue;
                    }
                    const std::string request = requestFor(static_cast<int>(i));
                    started[i] = nowMs();
                    if (::write(polls[i].fd, request.data(), request.size()) < 0)
                        return false;
                }
            }
            return true;
        });
        if (!ok) {
            state.SkipWithError("a client got no answer");
            return;
        }
    }
    state.counters["requests"] = static_cast<double>(all.size());
    state.counters["p50_ms"] = percentile(all, 0.50);
    state.counters["p99_ms"] = percentile(all, 0.99);
}
BENCHMARK(BM_NoeAllAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(benchIterations(1));

// One figure of /proc/self/status ("Threads", "VmRSS" in kB).
double statusField(const char* name)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // With the colon in the key, a longer field name that begins the same does not match. From
    // "VmRSS:", blanks and "51200 kB" the trim and split leave 51200; a field that is not found
    // gives 0.
    const QByteArray key = QByteArray(name) + ':';
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toDouble();
    }
    return 0;
}

double processCpuSeconds()
{
    timespec ts{};
    // Counts the processor time of all threads of the process, so any thread the server may run is
    // included.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Burns no processor time itself: it runs the event loop for about ms milliseconds, during which
// the server on this thread can accept and answer.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_NoeIdleClients(benchmark::State& state)
{
    const auto server = startedServer();
    // Lets the server's start-up settle, so that its memory falls into the figure before the
    // clients and not into the growth.
    spin(200);
    const double rssBeforeKb = statusField("VmRSS");
    TClients clients(server->ListeningPort());
    if (!clients.complete()) {
        state.SkipWithError("a client could not connect");
        return;
    }
    QElapsedTimer settle;
    settle.start();
    // The connections are made in the kernel by now, but the server takes them up only while the
    // event loop runs, hence the spin between the checks.
    while (server->ConnectionCount() != Clients && settle.elapsed() < ClientWaitMs)
        spin(20);
    if (server->ConnectionCount() != Clients) {
        state.SkipWithError("not every client is connected");
        return;
    }
    spin(500);
    double cpuSeconds = 0;
    double wallSeconds = 0;
    for (auto _ : state) {
        QElapsedTimer wall;
        wall.start();
        const double cpuStart = processCpuSeconds();
        // No client thread runs here, so the processor time is that of the server and the event
        // loop. 0.03 s of it in 3 s of wall time gives 1 percent.
        spin(3000);
        cpuSeconds += processCpuSeconds() - cpuStart;
        wallSeconds += static_cast<double>(wall.nsecsElapsed()) / 1e9;
    }
    state.counters["threads"] = statusField("Threads");
    state.counters["rss_growth_mb"] = (statusField("VmRSS") - rssBeforeKb) / 1024.0;
    state.counters["idle_cpu_percent"] = 100.0 * cpuSeconds / wallSeconds;
}
BENCHMARK(BM_NoeIdleClients)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(benchIterations(1));

void BM_NoeBesideSlowClients(benchmark::State& state)
{
    constexpr int Slow = 200;
    constexpr in_addr_t SlowFrom = 0x7F000002; // 127.0.0.2
    const auto server = startedServer(700, 0);
    const quint16 port = server->ListeningPort();
    std::vector<int> slow;
    for (int i = 0; i < Slow; ++i) {
        const int fd = connectTo(port, SlowFrom);
        if (fd >= 0)
            slow.push_back(fd);
    }
    // The well-formed ones, 100 from each of 127.0.0.3 to 127.0.0.7.
    std::vector<int> good;
    // A failed connection stays in the list as -1, so that the index still names the client and
    // its requests are counted as refused below.
    for (int i = 0; i < Clients; ++i)
        good.push_back(connectTo(port, 0x7F000003 + static_cast<in_addr_t>(i / 100)));
    // Declared after the server, so the sockets are closed before the server goes.
    const auto closeAll = qScopeGuard([&] {
        for (const int fd : slow)
            ::close(fd);
        for (const int fd : good)
            if (fd >= 0)
                ::close(fd);
    });
    std::atomic<bool> stop{false};
    std::thread dribble([&] {
        while (!stop) {
            // The requests of the slow clients are never completed. MSG_NOSIGNAL matters when the
            // server has closed one of them: a plain write would raise SIGPIPE and end the whole
            // benchmark.
            for (const int fd : slow)
                (void)::send(fd, "{", 1, MSG_NOSIGNAL);
            // The second is slept in tenths so that the join below waits about 100 ms, not a full
            // second.
            for (int i = 0; i < 10 && !stop; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::vector<double> all;
    int refused = 0;
    for (auto _ : state) {
        runClients([&] {
            for (int round = 0; round < 4; ++round) {
                for (int i = 0; i < Clients; ++i) {
                    const int fd = good[static_cast<std::size_t>(i)];
                    if (fd < 0) {
                        // Counts requests, not clients: one that could not connect adds 4 in an
                        // iteration, one for each round. Closed connections and timeouts are
                        // counted the same way below, and the run goes on with the next client.
                        ++refused;
                        continue;
                    }
                    const std::string request = requestFor(i);
                    const double start = nowMs();
                    std::string reply;
                    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0 || !readReply(fd, reply)) {
                        ++refused;
                        continue;
                    }
                    all.push_back(nowMs() - start);
                }
            }
            return true;
        });
    }
    // The thread has to be joined before the function returns: it uses slow and stop, and
    // destroying a joinable std::thread ends the program.
    stop = true;
    dribble.join();
    state.counters["requests"] = static_cast<double>(all.size());
    state.counters["besides_slow_p50_ms"] = percentile(all, 0.50);
    state.counters["besides_slow_p99_ms"] = percentile(all, 0.99);
    state.counters["refused_well_formed"] = refused;
    // Takes all well-formed clients as connected: 700 connections at 500 clients mean 200 slow
    // ones held, 650 mean 150. A well-formed client that was dropped lowers the figure too.
    state.counters["slow_held"] = server->ConnectionCount() - Clients;
}
BENCHMARK(BM_NoeBesideSlowClients)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The traffic log goes to a folder of its own, not next to the program.
    QTemporaryDir dataDir;
    // Has to come before the benchmarks run, since they create the servers.
    TDataFolder::setOverride(dataDir.path());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
