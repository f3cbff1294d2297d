// One sign-in with a password kept in the program's form, Argon2id at the cost the program stores
// (signin_ms, goal 100-300 ms on a desk PC: quicker makes a copied file cheap to guess at, slower keeps the
// cashier waiting), beside the same check made by a plain loop over the library (argon2_loop_ms) and their
// ratio (signin_ratio, goal <= 1.2: whoever guesses at a copied file pays what the desk pays). Both the wall
// time and the processor time are given; the goals speak of the processor time, which other programs on the
// machine do not stretch. The two are taken in turn, so a spell of load falls on both.
#include "storage/dbconnection.h"
#include "users/passwordhash.h"
#include "users/userstore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <argon2.h>
#include <benchmark/benchmark.h>

#include "benchscale.h"

#include <cstring>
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
    const QByteArray stored = users.UsersList().begin()->second->password.toLatin1();
    if (!(TPasswordHash::StoredCost(QString::fromLatin1(stored)) == TPasswordHash::kCost))
        throw std::runtime_error("the stored value does not carry the program's cost");
    const char* password = "Poprawne1";

    double wallMs = 0;
    double cpuMs = 0;
    double loopCpuMs = 0;
    for (auto _ : state) {
        QElapsedTimer wall;
        double cpuStart = processMs();
        wall.start();
        const bool signedIn = users.hndOnPswdVerify(id, QStringLiteral("Poprawne1"));
        wallMs += static_cast<double>(wall.nsecsElapsed()) / 1.0e6;
        cpuMs += processMs() - cpuStart;
        if (!signedIn)
            throw std::runtime_error("the right password was refused");

        cpuStart = processMs();
        const int verdict = argon2id_verify(stored.constData(), password, std::strlen(password));
        loopCpuMs += processMs() - cpuStart;
        if (verdict != ARGON2_OK)
            throw std::runtime_error("the library's own check refused the right password");
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["signin_ms"] = cpuMs / runs;
    state.counters["signin_wall_ms"] = wallMs / runs;
    state.counters["argon2_loop_ms"] = loopCpuMs / runs;
    state.counters["signin_ratio"] = cpuMs / loopCpuMs;
    state.counters["argon2_memory_kib"] = TPasswordHash::kCost.memoryKiB;
    state.counters["argon2_passes"] = TPasswordHash::kCost.passes;
    db.close();
}

} // namespace

BENCHMARK(BM_SignInCheck)->Unit(benchmark::kMillisecond)->Iterations(benchIterations(10));

BENCHMARK_MAIN();
