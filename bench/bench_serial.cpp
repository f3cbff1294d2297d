// The serial-number index at the size of a busy office: 10 000 000 serial numbers stored.
//   exact_ms        one exact search (goal: at most 5 ms)
//   prefix100_ms    a prefix search returning 100 hits (goal: at most 20 ms)
//   check_ms        the alert checks on a count of 200 notes (goal: at most 10 ms)
//   store_ratio     storing a 200-note count as the program does / the store as it was before the index (goal: at
//                   most 1.10); the numbers go into the index between counts (index_later_ms: both counts'
//                   numbers, the one stored the old way included) and under the big index later (merge_ms)
//   fill_per_s      serial numbers per second of the one-time fill (goal: at least 200 000)
// The 10 000 000 rows are generated once per run on a temporary file, in one transaction with prepared
// inserts and the indexes built afterwards; they stand under the big index, as merged rows of earlier counts.
#include "base/clock.h"
#include "base/codepage.h"
#include "devices/devicecontroller.h"
#include "model/countingresult.h"
#include "model/serializer.h"
#include "reception/serialalerts.h"
#include "storage/dbconnection.h"
#include "storage/reportstore.h"
#include "storage/serialindex.h"
#include "storage/serialstatements.h"
#include "storage/watchlist.h"

#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "benchscale.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

const qint64 StoredSerials = benchSize<qint64>(10'000'000, 20'000);
constexpr int SerialsPerReport = 200;

void run(QSqlQuery& q, const QString& text)
{
    if (!q.exec(text))
        throw std::runtime_error(q.lastError().text().toStdString() + " in " + text.toStdString());
}

// Two letters and eight digits, all distinct for i below 10^8, spread over the letter pairs and digits.
QString serialOf(qint64 i)
{
    const int pair = static_cast<int>(i % 676);
    const qint64 digits = (i * 7919) % 100'000'000;
    return QString(QChar(u'A' + pair / 26)) + QChar(u'A' + pair % 26) +
           QStringLiteral("%1").arg(digits, 8, 10, QLatin1Char('0'));
}

QString fixture(const char* name)
{
    QFile f(QDir(QStringLiteral(KASJER_TEST_DATA)).filePath(QString::fromLatin1(name)));
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(std::string("missing fixture ") + name);
    return decodeWindows1250(f.readAll());
}

// The 200-note count of a real printout.
std::unique_ptr<TCalculating> longCount()
{
    const std::unique_ptr<TDevController> controller =
        TDevController::CreateByType(TDeviceType::Sarnix, QStringLiteral("COM1"), false);
    std::unique_ptr<TCalculating> c =
        TSerializer::JSONToObject(controller->LoadData(fixture("printouts/sarnix/long.txt")));
    if (!c || c->serialNo.size() != SerialsPerReport)
        throw std::runtime_error("long.txt is not a 200-note count");
    return c;
}

// One database for the whole run.
class TBigIndex
{
public:
    static TBigIndex& instance()
    {
        static TBigIndex big;
        return big;
    }

    TDbConnection& db() { return *FDb; }
    QSqlQuery& query() { return FDb->FDQuery1(); }
    double generationSeconds() const { return FGeneration; }

private:
    TBigIndex()
    {
        if (!FDir.isValid())
            throw std::runtime_error("no temporary folder");
        FDb = std::make_unique<TDbConnection>(QStringLiteral("bench_serial"));
        if (!FDb->startUp(FDir.filePath(QStringLiteral("data.dbs"))))
            throw std::runtime_error("cannot open the benchmark database");
        const auto t0 = Clock::now();
        QSqlQuery plain(FDb->database());
        run(plain, QStringLiteral("INSERT INTO users (id, id_group, name, surname) VALUES (1, 1, 'Jan', 'Kowalski')"));
        // Generation only: the indexes are built once the rows are in, and nothing is synced until the end.
        run(plain, QStringLiteral("PRAGMA synchronous = OFF"));
        run(plain, QStringLiteral("DROP INDEX idx_serial_numbers_serial_no"));
        run(plain, QStringLiteral("DROP INDEX idx_serial_numbers_id_report"));
        run(plain, QStringLiteral("BEGIN TRANSACTION"));
        QSqlQuery report(FDb->database());
        report.prepare(QStringLiteral("INSERT INTO reports (id, id_user, date, count_type, isSN, amount, direction, "
                                      "note, currency) VALUES (?, 1, '2026-01-01 08:00:00.000', 'MIX', 1, 0, 0, '', "
                                      "'PLN')"));
        QSqlQuery detail(FDb->database());
        detail.prepare(QStringLiteral("INSERT INTO report_details (id_report, data) VALUES (?, '{}')"));
        QSqlQuery serial(FDb->database());
        serial.prepare(
            QStringLiteral("INSERT INTO serial_numbers (id_report, currency, denom, serial_no, merged) VALUES (?, "
                           "'PLN', '100', ?, 1)"));
        const qint64 reports = StoredSerials / SerialsPerReport;
        for (qint64 r = 1; r <= reports; ++r) {
            report.bindValue(0, r);
            detail.bindValue(0, r);
            if (!report.exec() || !detail.exec())
                throw std::runtime_error(report.lastError().text().toStdString());
            for (qint64 k = 0; k < SerialsPerReport; ++k) {
                serial.bindValue(0, r);
                serial.bindValue(1, serialOf((r - 1) * SerialsPerReport + k));
                if (!serial.exec())
                    throw std::runtime_error(serial.lastError().text().toStdString());
            }
        }
        run(plain, QStringLiteral("UPDATE serial_index_fill SET indexed = (SELECT MAX(id) FROM reports)"));
        run(plain, QStringLiteral("COMMIT TRANSACTION"));
        for (const QString& statement : TDaoSerials::newStructure())
            run(plain, statement);
        run(plain, QStringLiteral("PRAGMA synchronous = FULL"));
        run(plain, QStringLiteral("ANALYZE"));
        FGeneration = std::chrono::duration<double>(Clock::now() - t0).count();
        std::fprintf(stderr, "generated %lld serial numbers in %.1f s\n", static_cast<long long>(StoredSerials),
                     FGeneration);
    }

    QTemporaryDir FDir;
    std::unique_ptr<TDbConnection> FDb;
    double FGeneration = 0;
};

void BM_ExactSearch(benchmark::State& state)
{
    TBigIndex& big = TBigIndex::instance();
    std::mt19937_64 random(42);
    std::uniform_int_distribution<qint64> pick(0, StoredSerials - 1);
    qint64 found = 0;
    Clock::duration total{};
    for (auto _ : state) {
        const TSerialPattern pattern{serialOf(pick(random)), false};
        const auto t0 = Clock::now();
        found += TSerialIndex::search(big.query(), pattern).size();
        total += Clock::now() - t0;
    }
    if (found != static_cast<qint64>(state.iterations()))
        state.SkipWithError("an exact search did not find its number");
    state.counters["exact_ms"] = std::chrono::duration<double, std::milli>(total).count() / double(state.iterations());
    state.counters["stored_serials"] = double(StoredSerials);
}
BENCHMARK(BM_ExactSearch)->Unit(benchmark::kMicrosecond)->MinTime(benchMinTime(1.0));

void BM_PrefixSearch100(benchmark::State& state)
{
    TBigIndex& big = TBigIndex::instance();
    std::mt19937_64 random(7);
    std::uniform_int_distribution<int> pair(0, 675);
    std::uniform_int_distribution<int> digit(0, 9);
    qint64 hits = 0;
    Clock::duration total{};
    for (auto _ : state) {
        // Two letters and two digits hold about 150 numbers; the search window shows a limited list.
        const int p = pair(random);
        const TSerialPattern pattern{QString(QChar(u'A' + p / 26)) + QChar(u'A' + p % 26) +
                                         QString::number(digit(random)) + QString::number(digit(random)),
                                     true};
        const auto t0 = Clock::now();
        hits += TSerialIndex::search(big.query(), pattern, 100).size();
        total += Clock::now() - t0;
    }
    state.counters["prefix100_ms"] =
        std::chrono::duration<double, std::milli>(total).count() / double(state.iterations());
    state.counters["hits"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_PrefixSearch100)->Unit(benchmark::kMicrosecond)->MinTime(benchMinTime(1.0));

void BM_AlertCheck200(benchmark::State& state)
{
    TBigIndex& big = TBigIndex::instance();
    // A suspect list of 10 000 numbers, none of them in the count.
    QList<TSuspectSerial> suspects;
    for (int i = 0; i < 10000; ++i)
        suspects.append({QStringLiteral("QX%1").arg(i, 8, 10, QLatin1Char('0')), QString(), QString(), QString(), {}});
    TSuspectList::Clear(big.query());
    TSuspectList::Import(big.query(), suspects);
    TSerialAlertCheck check(big.db().database());
    const std::unique_ptr<TCalculating> count = longCount();
    Clock::duration total{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(check.check(*count));
        total += Clock::now() - t0;
    }
    state.counters["check_ms"] = std::chrono::duration<double, std::milli>(total).count() / double(state.iterations());
}
BENCHMARK(BM_AlertCheck200)->Unit(benchmark::kMillisecond)->MinTime(benchMinTime(1.0));

// The store as it was before the index: the report row and its details in one transaction.
class TStoreWithoutIndex
{
public:
    explicit TStoreWithoutIndex(TReportStore& store, QSqlQuery& query) : FStore(store), FQuery(query) {}
    void store(TCalculating& report)
    {
        FStore.beginTransaction();
        FStore.saveReportToDb(&report);
        const QStringList none;
        FStore.saveReportChanges(report.id, &none);
        FStore.commitTransaction();
        FQuery.finish();
    }

private:
    TReportStore& FStore;
    QSqlQuery& FQuery;
};

void BM_Store200NoteCount(benchmark::State& state)
{
    TBigIndex& big = TBigIndex::instance();
    TReportStore store(big.db().database(), [] { return 1; });
    TStoreWithoutIndex before(store, big.query());
    const std::unique_ptr<TCalculating> prototype = longCount();
    std::mt19937_64 random(3);
    Clock::duration withIndex{};
    Clock::duration withoutIndex{};
    Clock::duration merge{};
    Clock::duration indexLater{};
    int round = 0;
    // New numbers each time, as new notes would bring; both ways take turns under the same disk conditions.
    for (auto _ : state) {
        TCalculating a = *prototype;
        TCalculating b = *prototype;
        const qint64 base = StoredSerials + qint64(random() % 80'000'000);
        for (int k = 0; k < SerialsPerReport; ++k) {
            a.serialNo[k].serialNo = serialOf(base + k);
            b.serialNo[k].serialNo = serialOf(base + SerialsPerReport + k);
        }
        // Which way goes first alternates: the first store after the merge may pay for a checkpoint.
        const bool programFirst = (round++ % 2) == 0;
        Clock::duration tookProgram{};
        Clock::duration tookBefore{};
        for (int k = 0; k < 2; ++k) {
            const auto t0 = Clock::now();
            if ((k == 0) == programFirst) {
                store.storeReport(&a, nullptr);
                tookProgram = Clock::now() - t0;
            } else {
                before.store(b);
                tookBefore = Clock::now() - t0;
            }
        }
        const auto t2 = Clock::now();
        // Between counts the program puts new numbers into the index and moves them under the big index; so
        // does the benchmark, timed apart.
        TSerialIndex::indexNew(big.query());
        const auto t3 = Clock::now();
        TSerialIndex::mergeRecent(big.query(), 2 * SerialsPerReport);
        const auto t4 = Clock::now();
        withIndex += tookProgram;
        withoutIndex += tookBefore;
        indexLater += t3 - t2;
        merge += t4 - t3;
    }
    const double n = double(state.iterations());
    state.counters["index_later_ms"] = std::chrono::duration<double, std::milli>(indexLater).count() / n;
    state.counters["store_ms"] = std::chrono::duration<double, std::milli>(withIndex).count() / n;
    state.counters["store_without_index_ms"] = std::chrono::duration<double, std::milli>(withoutIndex).count() / n;
    state.counters["merge_ms"] = std::chrono::duration<double, std::milli>(merge).count() / n;
    state.counters["store_ratio"] =
        std::chrono::duration<double>(withIndex).count() / std::chrono::duration<double>(withoutIndex).count();
}
BENCHMARK(BM_Store200NoteCount)->Unit(benchmark::kMillisecond)->MinTime(benchMinTime(3.0));

// The one-time fill on a file of its own: 2 000 stored counts of 200 notes each, read from their JSON.
void BM_UpgradeFill(benchmark::State& state)
{
    QTemporaryDir dir;
    TDbConnection db(QStringLiteral("bench_serial_fill"));
    if (!db.startUp(dir.filePath(QStringLiteral("data.dbs")))) {
        state.SkipWithError("cannot open the fill database");
        return;
    }
    QSqlQuery plain(db.database());
    run(plain, QStringLiteral("INSERT INTO users (id, id_group, name, surname) VALUES (1, 1, 'Jan', 'Kowalski')"));
    TReportStore store(db.database(), [] { return 1; });
    const std::unique_ptr<TCalculating> prototype = longCount();
    const int Reports = benchSize(2000, 20);
    run(plain, QStringLiteral("PRAGMA synchronous = OFF"));
    for (int r = 0; r < Reports; ++r) {
        TCalculating c = *prototype;
        for (int k = 0; k < SerialsPerReport; ++k)
            c.serialNo[k].serialNo = serialOf(qint64(r) * SerialsPerReport + k);
        store.storeReport(&c, nullptr);
    }
    run(plain, QStringLiteral("PRAGMA synchronous = FULL"));
    qint64 filled = 0;
    Clock::duration total{};
    for (auto _ : state) {
        // Back to a file that has never seen the index.
        run(plain, QStringLiteral("DELETE FROM serial_numbers"));
        run(plain, QStringLiteral("DROP INDEX IF EXISTS idx_serial_numbers_filled"));
        run(plain,
            QStringLiteral("UPDATE serial_index_fill SET fill_upto = (SELECT MAX(id) FROM reports), filled = 0"));
        const auto t0 = Clock::now();
        while (TSerialIndex::fillStep(db.FDQuery1(), 50) > 0) {
        }
        total += Clock::now() - t0;
        filled += qint64(Reports) * SerialsPerReport;
    }
    state.counters["fill_per_s"] = double(filled) / std::chrono::duration<double>(total).count();
}
BENCHMARK(BM_UpgradeFill)->Unit(benchmark::kMillisecond)->Iterations(benchIterations(3));

} // namespace

BENCHMARK_MAIN();
