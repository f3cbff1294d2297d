// The central record on a local PostgreSQL server started for the run:
// - replication: 20 desks (threads), each with its own data.dbs, store 500 counts and deliver each through the
//   central writer; every count must arrive once (arrived_once = 1); lag_p99_ms is the time from a count's
//   local commit to its central commit (goal: at most 2 000 ms);
// - branch report over 1 000 000 central counts (generated on the server): branch_totals_s sums all of them per
//   currency and station, branch_day_report_s loads one day's rows with totals as kasjer-cli does before
//   drawing (goal: at most 5 s);
// - serial search over 10 000 000 central serial numbers: serial_exact_ms, serial_prefix_ms (100 hits) and
//   seen_200_ms, the "already seen" question for a count of 200 notes (goal: at most 20 ms).
#include "base/clock.h"
#include "integrations/centralconnection.h"
#include "integrations/centralrecord.h"
#include "integrations/centralschema.h"
#include "integrations/centralsearch.h"
#include "model/serializer.h"
#include "pgcluster.h"
#include "reports/centralreportdata.h"
#include "storage/dbconnection.h"
#include "storage/reportstore.h"

#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kStations = 20;
constexpr int kCountsPerStation = 500;
constexpr int kSerialsPerCount = 20;

testsupport::TPgCluster* cluster = nullptr;

TCalculating typicalCount(int station, int number)
{
    TCalculating c;
    c.direction = number % 5 == 0 ? 1 : 0;
    c.title.title = u"RAPORT Z LICZENIA"_s;
    c.header = {u"0001"_s, u"01"_s, u"10:15:02"_s, u"2024-03-05"_s};
    c.data.mode = u"MIX"_s;
    c.data.currency = u"PLN"_s;
    for (const char* denom : {"10", "20", "50", "100", "200", "500"}) {
        TCalculatingDenomItem line;
        line.denom = QString::fromLatin1(denom);
        line.fit = u"3"_s;
        line.unfit = u"0"_s;
        line.amount = QString::number(3 * line.denom.toInt());
        c.data.items.append(line);
    }
    for (int i = 0; i < kSerialsPerCount; ++i)
        c.serialNo.append({u"S%1-%2-%3"_s.arg(station).arg(number).arg(i), u"100"_s, u"PLN"_s});
    c.note = u"zmiana poranna"_s;
    return c;
}

void adminRun(QSqlQuery& query, const QString& sql)
{
    if (!query.exec(sql))
        throw std::runtime_error(QString(sql + u": "_s + query.lastError().text()).toStdString());
}

QString freshDatabase(const QString& name)
{
    if (const QString problem = cluster->createDatabase(name); !problem.isEmpty())
        throw std::runtime_error(problem.toStdString());
    QSqlDatabase db = openCentralDatabase(cluster->settings(name, u"admin"_s), u"bench-schema"_s);
    TCentralSchema::Upgrade(db);
    db = QSqlDatabase();
    closeCentralDatabase(u"bench-schema"_s);
    return name;
}

void BM_Replication(benchmark::State& state)
{
    const QString database = freshDatabase(u"replication"_s);
    std::vector<double> lags;
    std::mutex lagsLock;
    std::atomic<int> retries{0};
    for (auto _ : state) {
        QTemporaryDir dir;
        std::vector<std::thread> desks;
        for (int s = 0; s < kStations; ++s) {
            desks.emplace_back([&, s] {
                const QString station = u"KASA-%1"_s.arg(s, 2, 10, QChar(u'0'));
                TDbConnection db(u"desk-"_s + station);
                if (!db.startUp(dir.filePath(station + u".dbs"_s)))
                    throw std::runtime_error("desk database");
                db.exec(
                    u"INSERT INTO users (id, id_group, name, surname, active) VALUES (5, 2, 'Jan', 'Kowalski', 1)"_s);
                TReportStore store(db.database(), [] { return 5; });
                TCentralRecord record(cluster->settings(database, station), u"central-"_s + station);
                std::vector<double> own;
                for (int i = 0; i < kCountsPerStation; ++i) {
                    TCalculating count = typicalCount(s, i);
                    store.storeReport(&count, nullptr);
                    const Clock::time_point stored = Clock::now();
                    while (record.deliver(db.FDQuery1(), count.id).outcome != TDeliveryResult::Delivered) {
                        ++retries;
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    }
                    own.push_back(std::chrono::duration<double, std::milli>(Clock::now() - stored).count());
                }
                std::lock_guard lock(lagsLock);
                lags.insert(lags.end(), own.begin(), own.end());
            });
        }
        for (std::thread& desk : desks)
            desk.join();
    }
    std::sort(lags.begin(), lags.end());
    QSqlDatabase db = openCentralDatabase(cluster->settings(database, u"admin"_s), u"bench-check"_s);
    {
        QSqlQuery query(db);
        adminRun(query, u"SELECT count(*), count(DISTINCT (station, id)) FROM central_reports"_s);
        query.next();
        const qint64 rows = query.value(0).toLongLong();
        const qint64 distinct = query.value(1).toLongLong();
        state.counters["counts_central"] = double(rows);
        state.counters["arrived_once"] = rows == kStations * kCountsPerStation && distinct == rows ? 1 : 0;
    }
    db = QSqlDatabase();
    closeCentralDatabase(u"bench-check"_s);
    state.counters["lag_p50_ms"] = lags[lags.size() / 2];
    state.counters["lag_p99_ms"] = lags[lags.size() * 99 / 100];
    state.counters["lag_max_ms"] = lags.back();
    state.counters["retries"] = retries.load();
}
BENCHMARK(BM_Replication)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// One million counts of 20 stations over 100 days and ten serial numbers each, made by the server itself.
QString bigDatabase()
{
    static QString name;
    if (!name.isEmpty())
        return name;
    name = freshDatabase(u"branch"_s);
    QSqlDatabase db = openCentralDatabase(cluster->settings(name, u"admin"_s), u"bench-fill"_s);
    {
        QSqlQuery query(db);
        const TCalculating sample = typicalCount(0, 1);
        adminRun(query, u"SET session_replication_role = replica"_s);
        adminRun(query, u"DROP INDEX central_serials_serial_no"_s);
        adminRun(query, u"INSERT INTO central_users (station, id, id_group, name, surname, active) "
                        u"SELECT 'KASA-' || lpad(CAST(s AS text), 2, '0'), 5, 2, 'Jan', 'Kowalski', 1 "
                        u"FROM generate_series(0, 19) s"_s);
        query.prepare(
            u"INSERT INTO central_reports (station, id, id_user, date, count_type, is_sn, amount, direction, "
            u"note, currency, data) "
            u"SELECT 'KASA-' || lpad(CAST(g % 20 AS text), 2, '0'), g / 20 + 1, 5, "
            u"to_char(timestamp '2024-01-01' + g * interval '8640 milliseconds', 'YYYY-MM-DD HH24:MI:SS.MS'), "
            u"'MIX', 1, 2640, CASE WHEN g % 5 = 0 THEN 1 ELSE 0 END, '', "
            u"CASE WHEN g % 10 = 3 THEN 'EUR' ELSE 'PLN' END, ? FROM generate_series(0, 999999) g"_s);
        query.addBindValue(TSerializer::ObjectToJSON(&sample));
        if (!query.exec())
            throw std::runtime_error(query.lastError().text().toStdString());
        adminRun(query, u"INSERT INTO central_report_sums (station, id_report, id_user, date, direction, currency, "
                        u"amount, n10, n20, n50, n100, n200, n500) SELECT station, id, id_user, date, direction, "
                        u"currency, amount, 3, 3, 3, 3, 3, 3 FROM central_reports"_s);
        // 7919 is prime to 10^8: every number is different, and neighbours in the index come from all over.
        adminRun(query, u"INSERT INTO central_serials (station, id_report, position, serial_no, denom, currency) "
                        u"SELECT 'KASA-' || lpad(CAST((g / 10) % 20 AS text), 2, '0'), (g / 10) / 20 + 1, g % 10, "
                        u"'AB' || lpad(CAST((g * 7919) % 100000000 AS text), 8, '0'), '100', 'PLN' "
                        u"FROM generate_series(CAST(0 AS bigint), 9999999) g"_s);
        adminRun(query, u"CREATE INDEX central_serials_serial_no ON central_serials (serial_no text_pattern_ops) "
                        u"INCLUDE (station, id_report, denom, currency)"_s);
        // Where the server's autovacuum would be after a bulk of inserts.
        adminRun(query, u"SET session_replication_role = DEFAULT"_s);
        adminRun(query, u"VACUUM ANALYZE"_s);
    }
    db = QSqlDatabase();
    closeCentralDatabase(u"bench-fill"_s);
    return name;
}

class TCentralSession
{
public:
    explicit TCentralSession(const QString& database)
        : FDb(openCentralDatabase(cluster->settings(database, u"KASA-19"_s), u"bench-read"_s))
    {
    }
    ~TCentralSession()
    {
        FDb = QSqlDatabase();
        closeCentralDatabase(u"bench-read"_s);
    }
    QSqlDatabase FDb;
};

void BM_BranchTotals(benchmark::State& state)
{
    TCentralSession session(bigDatabase());
    QSqlQuery query(session.FDb);
    query.setForwardOnly(true);
    TCentralReportFilter filter;
    filter.dateFrom = QDate(2024, 1, 1);
    filter.dateTo = QDate(2024, 12, 31);
    double seconds = 0;
    qint64 counts = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const QList<TCentralTotals> totals = loadCentralTotals(query, filter);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        counts = 0;
        for (const TCentralTotals& t : totals)
            if (t.station.isEmpty())
                counts += t.counts;
    }
    state.counters["branch_totals_s"] = seconds;
    state.counters["counts_summed"] = double(counts);
}
BENCHMARK(BM_BranchTotals)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_BranchDayReport(benchmark::State& state)
{
    TCentralSession session(bigDatabase());
    QSqlQuery query(session.FDb);
    query.setForwardOnly(true);
    TCentralReportFilter filter;
    filter.dateFrom = QDate(2024, 2, 1);
    filter.dateTo = QDate(2024, 2, 1);
    double seconds = 0;
    int rows = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        TCalculatingRptList list;
        QStringList stations;
        rows = loadCentralReportRows(query, filter, list, stations);
        const TReportContent content =
            prepareCentralReportContent(list, stations, loadCentralTotals(query, filter), filter);
        benchmark::DoNotOptimize(content.groups.size());
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.counters["branch_day_report_s"] = seconds;
    state.counters["day_rows"] = rows;
}
BENCHMARK(BM_BranchDayReport)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SerialSearch(benchmark::State& state)
{
    TCentralSession session(bigDatabase());
    QSqlQuery query(session.FDb);
    query.setForwardOnly(true);
    QStringList count200;
    for (int i = 0; i < 200; ++i)
        count200.append(u"AB%1"_s.arg((qint64(i) * 7919 * 4999) % 100000000, 8, 10, QChar(u'0')));
    std::vector<double> exactMs;
    std::vector<double> prefixMs;
    std::vector<double> seenMs;
    qsizetype prefixHits = 0;
    qsizetype exactHits = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        exactHits =
            searchCentralSerials(query, u"AB%1"_s.arg((qint64(4242) * 7919) % 100000000, 8, 10, QChar(u'0'))).size();
        exactMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        start = Clock::now();
        prefixHits = searchCentralSerials(query, u"AB00001*"_s).size();
        prefixMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        start = Clock::now();
        benchmark::DoNotOptimize(FindSeenElsewhere(query, u"KASA-99"_s, count200).size());
        seenMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    // Medians: a shared machine's scheduling spikes say nothing about the search.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["serial_exact_ms"] = median(exactMs);
    state.counters["serial_prefix_ms"] = median(prefixMs);
    state.counters["seen_200_ms"] = median(seenMs);
    state.counters["exact_hits"] = double(exactHits);
    state.counters["prefix_hits"] = double(prefixHits);
}
BENCHMARK(BM_SerialSearch)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testsupport::TPgCluster server;
    // Commits reach the disk, as on a branch's server.
    server.setDurable(true);
    if (const QString problem = server.start(); !problem.isEmpty()) {
        fprintf(stderr, "bench_central: %s\n", qPrintable(problem));
        return 1;
    }
    cluster = &server;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    cluster = nullptr;
    return 0;
}
