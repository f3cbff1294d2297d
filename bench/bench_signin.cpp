// One sign-in with a password kept in the salted form, at the iteration count the program stores
// (signin_ms, goal 100-300 ms on a desk PC: quicker makes a copied file cheap to guess at, slower keeps the
// cashier waiting). Both the wall time and the processor time of the check are given; the goal speaks of the
// processor time, which other programs on the machine do not stretch.
#include "storage/dbconnection.h"
#include "users/passwordhash.h"
#include "users/userstore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "benchscale.h"

#include <ctime>
#include <stdexcept>

namespace {

double processMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1.0e6;
}

void BM_SignInCheck(benchmark::State& state)
{
    QTemporaryDir dir;
    TDbConnection db(QStringLiteral("bench_signin"));
    if (!db.startUp(QDir(dir.path()).filePath(QStringLiteral("data.dbs"))))
        throw std::runtime_error("cannot create the benchmark database");
    TdmUsers users(db.FDQuery1());
    users.Init();
    users.AddNewUser(QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("Poprawne1"), QString(), 1);
    const int id = users.UsersList().begin()->first;
    if (TPasswordHash::StoredIterations(users.UsersList().begin()->second->password) != TPasswordHash::kIterations)
        throw std::runtime_error("the stored value does not carry the program's iteration count");

    double wallMs = 0;
    double cpuMs = 0;
    for (auto _ : state) {
        QElapsedTimer wall;
        const double cpuStart = processMs();
        wall.start();
        const bool signedIn = users.hndOnPswdVerify(id, QStringLiteral("Poprawne1"));
        wallMs += static_cast<double>(wall.nsecsElapsed()) / 1.0e6;
        cpuMs += processMs() - cpuStart;
        if (!signedIn)
            throw std::runtime_error("the right password was refused");
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["signin_ms"] = cpuMs / runs;
    state.counters["signin_wall_ms"] = wallMs / runs;
    state.counters["pbkdf2_iterations"] = TPasswordHash::kIterations;
    db.close();
}

} // namespace

BENCHMARK(BM_SignInCheck)->Unit(benchmark::kMillisecond)->Iterations(benchIterations(10));

BENCHMARK_MAIN();
