// The drawer's position over a period of 100 000 counts. position_ms: the position computed from the
// period's counts (goal: at most 20 ms); panel_update_ms: what the main thread spends after one more count is
// stored, from the store's word of the commit to the "Stan kasy" panel redrawn with its chart (goal: at most
// 20 ms). file_read_ms: reading the whole period from data.dbs, as the program does once at its start and
// kasjer-cli position at each call.
#include "drawer/drawerbook.h"
#include "drawer/drawerposition.h"
#include "model/countingresult.h"
#include "storage/dbconnection.h"
#include "storage/reportstore.h"
#include "ui/drawerpanel.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

constexpr int kCounts = 100000;

TCalculating count(int i)
{
    TCalculating c;
    c.direction = i % 7 == 6 ? -1 : i % 3 == 2 ? 1 : 0;
    c.data.mode = QStringLiteral("MIX");
    c.data.currency = i % 10 == 0 ? QStringLiteral("EUR") : QStringLiteral("PLN");
    for (const int denom : {10, 20, 50, 100, 200, 500}) {
        TCalculatingDenomItem line;
        line.denom = QString::number(denom);
        line.fit = QString::number((i + denom) % 37);
        line.unfit = QStringLiteral("0");
        line.amount = QString::number(denom * ((i + denom) % 37));
        c.data.items.append(line);
    }
    return c;
}

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_PositionOf100000(benchmark::State& state)
{
    QList<TDrawerCount> counts;
    counts.reserve(kCounts);
    for (int i = 0; i < kCounts; ++i) {
        TCalculating c = count(i);
        c.id = i + 1;
        counts.append(TDrawerCount::fromReport(c, QStringLiteral("2027-01-04 10:00:00.000")));
    }
    TDrawerFigures opening;
    opening[QStringLiteral("PLN")].amount = 100000 * TCalculatingData::AmountScale;
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const TDrawerPosition position = TDrawerPosition::compute(opening, counts);
        total += msSince(t0);
        benchmark::DoNotOptimize(position.line(QStringLiteral("PLN")).expected().amount);
    }
    state.counters["position_ms"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PositionOf100000)->Unit(benchmark::kMillisecond)->Iterations(20);

// One file of 100 000 counts for the panel and the file reading, made once.
struct TDesk100000
{
    QTemporaryDir dir;
    TDbConnection db{QStringLiteral("bench-position")};
    std::unique_ptr<TReportStore> store;
    std::unique_ptr<TDrawerBook> book;

    bool make()
    {
        if (!db.startUp(dir.filePath(QStringLiteral("data.dbs"))))
            return false;
        store = std::make_unique<TReportStore>(db.database(), [] { return -1; });
        TDrawerBook::createTables(db.FDQuery1());
        store->beginTransaction();
        for (int i = 0; i < kCounts; ++i) {
            TCalculating c = count(i);
            store->saveReportToDb(&c);
        }
        store->commitTransaction();
        book = std::make_unique<TDrawerBook>(db.database());
        store->setDrawerInTransaction(
            [this](const TCalculating& r, bool inserted) { book->inTransaction(r, inserted); });
        store->setOnCommitted([this](const TCalculating& r, bool inserted) { book->committed(r, inserted); });
        return true;
    }
};

TDesk100000& desk()
{
    static TDesk100000 made;
    static const bool ok = made.make();
    if (!ok)
        throw std::runtime_error("the benchmark's database cannot be made");
    return made;
}

void BM_ReadPeriodOf100000(benchmark::State& state)
{
    TDesk100000& d = desk();
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        d.book->reload();
        total += msSince(t0);
    }
    state.counters["file_read_ms"] = total / static_cast<double>(state.iterations());
    state.counters["counts"] = static_cast<double>(d.book->ledger().size());
}
BENCHMARK(BM_ReadPeriodOf100000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PanelUpdate(benchmark::State& state)
{
    TDesk100000& d = desk();
    d.book->reload();
    TDrawerPanel panel(*d.book);
    panel.resize(300, 800);
    panel.show();
    QApplication::processEvents();
    double total = 0;
    qint32 id = kCounts;
    for (auto _ : state) {
        TCalculating c = count(id);
        c.id = ++id;
        c.direction = 0;
        // The store's word after its commit; the disk's own time is the store's, not the panel's.
        const auto t0 = Clock::now();
        d.book->committed(c, true);
        QApplication::processEvents();
        total += msSince(t0);
    }
    state.counters["panel_update_ms"] = total / static_cast<double>(state.iterations());
    state.counters["chart_points"] = panel.chartPoints(QStringLiteral("PLN"));
}
BENCHMARK(BM_PanelUpdate)->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace

int main(int argc, char** argv)
{
    int guiArgc = 3;
    char platformOption[] = "-platform";
    char platformName[] = "offscreen";
    char* guiArgv[] = {argv[0], platformOption, platformName, nullptr};
    QApplication app(guiArgc, guiArgv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
