// The central record on a local PostgreSQL server started for the run:
// - replication: 20 desks (threads), each with its own data.dbs, store 500 counts and deliver each through the
//   central writer; every count must arrive once (arrived_once = 1); lag_p99_ms is the time from a count's
//   local commit to its central commit (goal: at most 2 000 ms);
// - branch report over 1 000 000 central counts (generated on the server): branch_totals_s sums all of them per
//   currency and station, branch_day_report_s loads one day's rows with totals as kasjer-cli does before
//   drawing (goal: at most 5 s);
// - serial search over 10 000 000 central serial numbers: serial_exact_ms, serial_prefix_ms (100 hits) and
//   seen_200_ms, the "already seen" question for a count of 200 notes (goal: at most 20 ms);
// - national scale: 100 desks and KASJER_BENCH_SERIAL_ROWS serial numbers (100 000 000 unless set; 50 per count,
//   the counts spread over the twelve months of 2024), made on the server once in the partitioned record and once
//   in the unpartitioned one of the schema before, and measured side by side: scale_exact_ms (goal 20 ms),
//   scale_prefix_ms (100 hits, goal 50 ms), scale_day_report_s (goal 1 s), each with _partitioned,
//   _unpartitioned and the ratio unpartitioned / partitioned; scale_lag_p99_ms while 100 desks write into the
//   partitioned record (goal 2 000 ms; this program writes only the current schema, so there is no unpartitioned
//   figure for it); scale_rows_per_month and scale_mb_per_month, the sizing of a month.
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

#include "benchscale.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;

namespace {

// Measures the central record against a PostgreSQL server that main starts and the benchmarks
// reach through the cluster pointer. Data arrives by two routes: desk threads store counts in
// files of their own and push them through TCentralRecord, while the large databases are filled by
// SQL on the server and then read with the application's own search and report functions. Filling
// happens before the timed loops, and the three read benchmarks on the branch data share one
// database. The figures are timed by hand inside the loops and leave as counters.
const int kStations = benchSize(20, 2);
const int kCountsPerStation = benchSize(500, 10);
// Serial numbers that typicalCount puts into a count. scaleLagP99 starts its extra numbers at this
// value to fill the list up from 20 to 50.
constexpr int kSerialsPerCount = 20;

// Points at main's server while the benchmarks run and is null before and after. The functions
// here use it without a check, so they may run only inside a benchmark. Desk threads read it too,
// and nothing changes it while they live.
testsupport::TPgCluster* cluster = nullptr;

// Builds a count without an id. Six denominations at 3 notes each make 3 * 880 = 2640, the amount
// the bulk inserts write as a constant, so a change of the notes here has to be carried into their
// SQL (2640, and 3 for n10 to n500).
TCalculating typicalCount(int station, int number)
{
    TCalculating c;
    // Numbers 0, 5, 10 and so on get direction 1; the generated rows apply the same rule to g.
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
    // Station, count and position together keep the numbers of a run apart: station 3, count 7,
    // first note gives S3-7-0.
    for (int i = 0; i < kSerialsPerCount; ++i)
        c.serialNo.append({u"S%1-%2-%3"_s.arg(station).arg(number).arg(i), u"100"_s, u"PLN"_s});
    c.note = u"zmiana poranna"_s;
    return c;
}

// Runs one statement and turns a failure into an exception with the SQL and the server's message,
// so that a half-filled database is not measured. The result stays open in the query, and callers
// that select read it with next().
void adminRun(QSqlQuery& query, const QString& sql)
{
    if (!query.exec(sql))
        throw std::runtime_error(QString(sql + u": "_s + query.lastError().text()).toStdString());
}

// Creates the database, brings its schema up to date as admin and hands the name back. An empty
// string from createDatabase means success. The connection is closed again here; callers open
// their own with the role they need.
QString freshDatabase(const QString& name)
{
    if (const QString problem = cluster->createDatabase(name); !problem.isEmpty())
        throw std::runtime_error(problem.toStdString());
    QSqlDatabase db = openCentralDatabase(cluster->settings(name, u"admin"_s), u"bench-schema"_s);
    TCentralSchema::Upgrade(db);
    // Lets go of the handle before the connection is closed by name, because Qt wants no handle or
    // query left on a connection that is removed. The inner blocks in the functions below end
    // their QSqlQuery early for the same reason.
    db = QSqlDatabase();
    closeCentralDatabase(u"bench-schema"_s);
    return name;
}

void BM_Replication(benchmark::State& state)
{
    const QString database = freshDatabase(u"replication"_s);
    std::vector<double> lags;
    std::mutex lagsLock;
    // Raised by the desk threads at the same time, hence atomic.
    std::atomic<int> retries{0};
    for (auto _ : state) {
        QTemporaryDir dir;
        std::vector<std::thread> desks;
        for (int s = 0; s < kStations; ++s) {
            // s is captured by value because the loop goes on changing it while the threads run.
            // The rest is shared by reference, which holds because the threads are joined before
            // dir and the lags go away. A Qt connection belongs to the thread that opened it, so
            // each desk opens its own under a name containing its station.
            desks.emplace_back([&, s] {
                const QString station = u"KASA-%1"_s.arg(s, 2, 10, QChar(u'0'));
                TDbConnection db(u"desk-"_s + station);
                if (!db.startUp(dir.filePath(station + u".dbs"_s)))
                    throw std::runtime_error("desk database");
                // The callback given to the store returns 5, so a user with that id goes into the
                // desk's new file first.
                db.exec(
                    u"INSERT INTO users (id, id_group, name, surname, active) VALUES (5, 2, 'Jan', 'Kowalski', 1)"_s);
                TReportStore store(db.database(), [] { return 5; });
                TCentralRecord record(cluster->settings(database, station), u"central-"_s + station);
                std::vector<double> own;
                for (int i = 0; i < kCountsPerStation; ++i) {
                    TCalculating count = typicalCount(s, i);
                    // typicalCount sets no id, so count.id may be passed to deliver only after the
                    // count has been stored.
                    store.storeReport(&count, nullptr);
                    const Clock::time_point stored = Clock::now();
                    // Repeats until the count is delivered, without a limit. The start time is not
                    // reset, so a failed attempt adds its own duration and at least 20 ms of sleep
                    // to the lag of this count.
                    while (record.deliver(db.FDQuery1(), count.id).outcome != TDeliveryResult::Delivered) {
                        ++retries;
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    }
                    own.push_back(std::chrono::duration<double, std::milli>(Clock::now() - stored).count());
                }
                // The desk gathers its lags privately and takes the lock once at the end, so
                // waiting for other desks does not show up in the figures.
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
        // Both tests are needed. The row total, 20 * 500 = 10 000 at full size, shows a surplus or
        // a loss, but one lost count and one duplicate would cancel out in it; the distinct total
        // shows the duplicate.
        state.counters["arrived_once"] = rows == kStations * kCountsPerStation && distinct == rows ? 1 : 0;
    }
    db = QSqlDatabase();
    closeCentralDatabase(u"bench-check"_s);
    state.counters["lag_p50_ms"] = lags[lags.size() / 2];
    // The multiplication has to come first, since 99 / 100 is 0 in integers. With 10 000 lags the
    // index is 9900, which leaves 99 values above it.
    state.counters["lag_p99_ms"] = lags[lags.size() * 99 / 100];
    state.counters["lag_max_ms"] = lags.back();
    state.counters["retries"] = retries.load();
}
// Real time, because the work happens in the desk threads and the server, which the calling
// thread's CPU time would miss.
BENCHMARK(BM_Replication)->Unit(benchmark::kSecond)->Iterations(benchIterations(1))->UseRealTime();

// One million counts of 20 stations over 100 days and ten serial numbers each, made by the server itself.
QString bigDatabase()
{
    const qint64 counts = benchSize<qint64>(1'000'000, 2'000);
    // Kept for the life of the process: the first caller fills the database and later ones get the
    // name at once. The benchmarks using it must therefore leave its rows unchanged.
    static QString name;
    if (!name.isEmpty())
        return name;
    name = freshDatabase(u"branch"_s);
    QSqlDatabase db = openCentralDatabase(cluster->settings(name, u"admin"_s), u"bench-fill"_s);
    {
        QSqlQuery query(db);
        const TCalculating sample = typicalCount(0, 1);
        // In this role PostgreSQL fires no ordinary triggers and makes no foreign key checks for
        // the session, which speeds up the load. The companion tables get their rows from the
        // explicit statements below, which have to agree with each other.
        adminRun(query, u"SET session_replication_role = replica"_s);
        // The months have to be ready before rows are inserted. 1 000 000 counts run from 1
        // January to 9 April 2024, so four months are enough; a longer span needs a later end
        // here.
        adminRun(query, u"SELECT central_ensure_month(CAST(m AS date)) FROM generate_series(timestamp '2024-01-01', "
                        u"timestamp '2024-04-01', interval '1 month') m"_s);
        // Dropped for the load and built again afterwards: one build over the finished table costs
        // far less than placing millions of scattered numbers one by one.
        adminRun(query, u"DROP INDEX central_serials_serial_no"_s);
        adminRun(query, u"INSERT INTO central_users (station, id, id_group, name, surname, active) "
                        u"SELECT 'KASA-' || lpad(CAST(s AS text), 2, '0'), 5, 2, 'Jan', 'Kowalski', 1 "
                        u"FROM generate_series(0, 19) s"_s);
        // g numbers the counts: station g % 20 and id g / 20 + 1 make a unique pair, so g = 45 is
        // KASA-05 with id 3. A step of 8640 ms gives 10 000 counts a day. QString::arg fills %1
        // alone; the space in "g % 20" keeps that from being read as a placeholder.
        query.prepare(
            u"INSERT INTO central_reports (station, id, month, id_user, date, count_type, is_sn, amount, "
            u"direction, note, currency, data) "
            u"SELECT 'KASA-' || lpad(CAST(g % 20 AS text), 2, '0'), g / 20 + 1, "
            u"CAST(date_trunc('month', timestamp '2024-01-01' + g * interval '8640 milliseconds') AS date), 5, "
            u"to_char(timestamp '2024-01-01' + g * interval '8640 milliseconds', 'YYYY-MM-DD HH24:MI:SS.MS'), "
            u"'MIX', 1, 2640, CASE WHEN g % 5 = 0 THEN 1 ELSE 0 END, '', "
            u"CASE WHEN g % 10 = 3 THEN 'EUR' ELSE 'PLN' END, ? FROM generate_series(0, %1) g"_s.arg(counts - 1));
        // The same JSON goes into all rows. It gives them the bulk of a real count, but its
        // currency and direction stay PLN and 0 whatever the row's own columns say.
        query.addBindValue(TSerializer::ObjectToJSON(&sample));
        if (!query.exec())
            throw std::runtime_error(query.lastError().text().toStdString());
        adminRun(query, u"INSERT INTO central_report_keys (station, id, month) SELECT station, id, month FROM "
                        u"central_reports"_s);
        adminRun(query, u"INSERT INTO central_report_sums (station, id_report, month, id_user, date, direction, "
                        u"currency, amount, n10, n20, n50, n100, n200, n500) SELECT station, id, month, id_user, "
                        u"date, direction, currency, amount, 3, 3, 3, 3, 3, 3 FROM central_reports"_s);
        // Turns each count into six rows of 3 pieces, matching n10 to n500 in the sums above.
        adminRun(query, u"INSERT INTO central_report_pieces (station, id_report, denom, pieces) SELECT station, "
                        u"id_report, d, 3 FROM central_report_sums, unnest(ARRAY[10, 20, 50, 100, 200, 500]) d"_s);
        // 7919 is prime to 10^8: every number is different, and neighbours in the index come from all over.
        adminRun(query, u"INSERT INTO central_serials (station, id_report, month, position, serial_no, denom, "
                        u"currency) "
                        u"SELECT 'KASA-' || lpad(CAST((g / 10) % 20 AS text), 2, '0'), (g / 10) / 20 + 1, "
                        u"CAST(date_trunc('month', timestamp '2024-01-01' + (g / 10) * interval '8640 "
                        u"milliseconds') AS date), g % 10, "
                        u"'AB' || lpad(CAST((g * 7919) % 100000000 AS text), 8, '0'), '100', 'PLN' "
                        u"FROM generate_series(CAST(0 AS bigint), %1) g"_s.arg(counts * 10 - 1));
        // text_pattern_ops lets a LIKE with a fixed beginning use the index whatever the
        // database's collation. The INCLUDE columns let a search be answered from the index
        // without visiting the table.
        adminRun(query, u"CREATE INDEX central_serials_serial_no ON central_serials (serial_no text_pattern_ops) "
                        u"INCLUDE (station, id_report, denom, currency)"_s);
        // Where the server's autovacuum would be after a bulk of inserts.
        adminRun(query, u"SET session_replication_role = DEFAULT"_s);
        // ANALYZE gives the planner its statistics, and VACUUM sets the visibility map that
        // index-only scans rely on. VACUUM cannot run inside a transaction block, so no
        // transaction may be open here.
        adminRun(query, u"VACUUM ANALYZE"_s);
    }
    db = QSqlDatabase();
    closeCentralDatabase(u"bench-fill"_s);
    return name;
}

// Holds the reading connection for one benchmark and closes it on leaving. The connection name is
// fixed, so two sessions must not exist at once, and a QSqlQuery on FDb has to be declared after
// the session so that it is destroyed first.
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
    // The rows are read once from first to last, so Qt need not keep them for going back. The flag
    // has to be set before the query is executed.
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
        // Adds up only the totals without a station, since those with one would count the same
        // reports again. The counter shows how many counts the timed query covered.
        for (const TCentralTotals& t : totals)
            if (t.station.isEmpty())
                counts += t.counts;
    }
    state.counters["branch_totals_s"] = seconds;
    state.counters["counts_summed"] = double(counts);
}
BENCHMARK(BM_BranchTotals)->Unit(benchmark::kMillisecond)->Iterations(benchIterations(3))->UseRealTime();

void BM_BranchDayReport(benchmark::State& state)
{
    TCentralSession session(bigDatabase());
    QSqlQuery query(session.FDb);
    query.setForwardOnly(true);
    TCentralReportFilter filter;
    // Day 31 after 1 January: at full size it holds the counts g = 310 000 to 319 999, so day_rows
    // should be 10 000.
    filter.dateFrom = QDate(2024, 2, 1);
    filter.dateTo = QDate(2024, 2, 1);
    double seconds = 0;
    int rows = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        TCalculatingRptList list;
        QStringList stations;
        // Has to finish first, as it fills list and stations for the call below; the query is then
        // free for the totals. Rows, totals and preparation all fall inside the measured time, and
        // the counter keeps the last pass.
        rows = loadCentralReportRows(query, filter, list, stations);
        const TReportContent content =
            prepareCentralReportContent(list, stations, loadCentralTotals(query, filter), filter);
        benchmark::DoNotOptimize(content.groups.size());
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.counters["branch_day_report_s"] = seconds;
    state.counters["day_rows"] = rows;
}
BENCHMARK(BM_BranchDayReport)->Unit(benchmark::kMillisecond)->Iterations(benchIterations(3))->UseRealTime();

void BM_SerialSearch(benchmark::State& state)
{
    TCentralSession session(bigDatabase());
    QSqlQuery query(session.FDb);
    query.setForwardOnly(true);
    QStringList count200;
    // These are the numbers stored for g = i * 4999, so at full size all 200 exist, spread over
    // the first million rows: i = 1 gives AB39587081. The product reaches about 7.9 * 10^9, hence
    // the 64-bit i.
    for (int i = 0; i < 200; ++i)
        count200.append(u"AB%1"_s.arg((qint64(i) * 7919 * 4999) % 100000000, 8, 10, QChar(u'0')));
    std::vector<double> exactMs;
    std::vector<double> prefixMs;
    std::vector<double> seenMs;
    qsizetype prefixHits = 0;
    qsizetype exactHits = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        // Rebuilds the number stored for g = 4242: 4242 * 7919 = 33 592 398, so AB33592398. The
        // factor, the modulus and the width of 8 have to match the fill in bigDatabase, or the
        // search finds nothing.
        exactHits =
            searchCentralSerials(query, u"AB%1"_s.arg((qint64(4242) * 7919) % 100000000, 8, 10, QChar(u'0'))).size();
        exactMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        start = Clock::now();
        // Three digits stay open after the prefix, 1000 possible numbers. With 10^7 of 10^8
        // numbers stored, about 100 of them exist.
        prefixHits = searchCentralSerials(query, u"AB00001*"_s).size();
        prefixMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        start = Clock::now();
        // KASA-99 is none of the generated stations, 00 to 19, so the stored notes all belong to
        // others.
        benchmark::DoNotOptimize(FindSeenElsewhere(query, u"KASA-99"_s, count200).size());
        seenMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    // Medians: a shared machine's scheduling spikes say nothing about the search.
    auto median = [](std::vector<double> v) {
        // Sorts a copy, so the caller's vector keeps its order. It needs at least one value; with
        // an even number it takes the upper of the two middle ones.
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["serial_exact_ms"] = median(exactMs);
    state.counters["serial_prefix_ms"] = median(prefixMs);
    state.counters["seen_200_ms"] = median(seenMs);
    state.counters["exact_hits"] = double(exactHits);
    state.counters["prefix_hits"] = double(prefixHits);
}
BENCHMARK(BM_SerialSearch)->Unit(benchmark::kMillisecond)->Iterations(benchIterations(50))->UseRealTime();

// The national scale: kScaleDesks desks, serialRows serial numbers of 50 per count over 2024, made by the
// server in the current, partitioned record or in the unpartitioned one of schema version 3.
constexpr int kScaleDesks = 100;
constexpr int kScaleSerialsPerCount = 50;

// Has to give the same answer throughout a run, because measureScale works out the stored numbers
// from it again. An unset, unreadable or too small value falls back to the default. The minimum of
// 5000 keeps serials / 100 at 50 or more, so the remainder 7 that marks a ZP number can occur.
qint64 scaleSerialRows()
{
    bool ok = false;
    const qint64 rows = qEnvironmentVariable("KASJER_BENCH_SERIAL_ROWS").toLongLong(&ok);
    return ok && rows >= 100 * kScaleSerialsPerCount ? rows : benchSize<qint64>(100'000'000, 10'000);
}

// Fills one of the two records with the same counts and serial numbers, so that a difference in
// the figures comes from the schema. The month is the one extra column: its name and value are
// spliced into the SQL for the partitioned record and left out for the other.
QString scaleDatabase(bool partitioned)
{
    const QString name = partitioned ? u"scale_partitioned"_s : u"scale_unpartitioned"_s;
    if (partitioned) {
        freshDatabase(name);
    } else {
        if (const QString problem = cluster->createDatabase(name); !problem.isEmpty())
            throw std::runtime_error(problem.toStdString());
        // freshDatabase would bring the schema up to the current version, so the older one is put
        // together from its first three steps and marked as version 3.
        QStringList older;
        for (int version = 1; version <= 3; ++version)
            older << TCentralSchema::UpgradeStep(version);
        // The branch report reads each denomination's pieces from a table of their own, as in the current record.
        older << u"CREATE TABLE central_report_pieces (station text NOT NULL, id_report integer NOT NULL, "
                 u"denom integer NOT NULL, pieces bigint NOT NULL, PRIMARY KEY (station, id_report, denom))"_s;
        older << u"INSERT INTO central_version (version) VALUES (3)"_s;
        if (const QString problem = cluster->adminExec(older, name); !problem.isEmpty())
            throw std::runtime_error(problem.toStdString());
    }
    const qint64 serials = scaleSerialRows();
    const qint64 counts = serials / kScaleSerialsPerCount;
    // Seconds between two counts of the branch network, so that the counts fill the year.
    const double step = 366.0 * 86400.0 / double(counts);
    // The step is written with six decimals, PostgreSQL's microsecond resolution. The month, the
    // date and the serial numbers' month all use this same text; a different rounding in one could
    // put a count and its notes into different months.
    const QString month = partitioned ? u"CAST(date_trunc('month', timestamp '2024-01-01' + g * interval '%1 "
                                        u"seconds') AS date), "_s.arg(step, 0, 'f', 6)
                                      : QString();
    const QString monthColumn = partitioned ? u"month, "_s : QString();
    QSqlDatabase db = openCentralDatabase(cluster->settings(name, u"admin"_s), u"bench-scale"_s);
    {
        QSqlQuery query(db);
        const TCalculating sample = typicalCount(0, 1);
        adminRun(query, u"SET session_replication_role = replica"_s);
        if (partitioned)
            adminRun(query, u"SELECT central_ensure_month(CAST(m AS date)) FROM generate_series(timestamp "
                            u"'2024-01-01', timestamp '2024-12-01', interval '1 month') m"_s);
        adminRun(query, u"DROP INDEX central_serials_serial_no"_s);
        adminRun(query, u"INSERT INTO central_users (station, id, id_group, name, surname, active) "
                        u"SELECT 'D' || lpad(CAST(s AS text), 3, '0'), 5, 2, 'Jan', 'Kowalski', 1 "
                        u"FROM generate_series(0, %1) s"_s.arg(kScaleDesks - 1));
        // arg fills the lowest placeholder left, so the order of the calls matters and %2 is
        // filled in both places at once. The space in "%3 5" separates the month from the user id
        // 5; without it arg would read %35.
        query.prepare(
            u"INSERT INTO central_reports (station, id, %1id_user, date, count_type, is_sn, amount, "
            u"direction, note, currency, data) "
            u"SELECT 'D' || lpad(CAST(g % %2 AS text), 3, '0'), g / %2 + 1, %3 5, "
            u"to_char(timestamp '2024-01-01' + g * interval '%4 seconds', 'YYYY-MM-DD HH24:MI:SS.MS'), "
            u"'MIX', 1, 2640, CASE WHEN g % 5 = 0 THEN 1 ELSE 0 END, '', "
            u"CASE WHEN g % 10 = 3 THEN 'EUR' ELSE 'PLN' END, ? FROM generate_series(0, %5) g"_s.arg(monthColumn)
                .arg(kScaleDesks)
                .arg(month)
                .arg(step, 0, 'f', 6)
                .arg(counts - 1));
        query.addBindValue(TSerializer::ObjectToJSON(&sample));
        if (!query.exec())
            throw std::runtime_error(query.lastError().text().toStdString());
        if (partitioned)
            adminRun(query, u"INSERT INTO central_report_keys (station, id, month) SELECT station, id, month FROM "
                            u"central_reports"_s);
        adminRun(query, u"INSERT INTO central_report_sums (station, id_report, %1id_user, date, direction, "
                        u"currency, amount, n10, n20, n50, n100, n200, n500) SELECT station, id, %1id_user, date, "
                        u"direction, currency, amount, 3, 3, 3, 3, 3, 3 FROM central_reports"_s.arg(monthColumn));
        // Numbers unique and scattered (7919 is prime to 10^10); one in serials / 100 is a "ZP" number, so
        // that the prefix ZP has 100 hits spread over the whole year.
        const QString serialMonth =
            partitioned ? u"CAST(date_trunc('month', timestamp '2024-01-01' + (g / %1) * interval '%2 seconds') AS "
                          u"date), "_s.arg(kScaleSerialsPerCount)
                              .arg(step, 0, 'f', 6)
                        : QString();
        // g / 50 is the count a note belongs to, and from it come station, id and month as in the
        // reports above: g = 12345 is note 45 of count 246, so D046 with id 3. g has to be a
        // bigint, since g * 7919 leaves the 32-bit range after about 271 000 rows.
        adminRun(query, u"INSERT INTO central_serials (station, id_report, %1position, serial_no, denom, currency) "
                        u"SELECT 'D' || lpad(CAST((g / %2) % %3 AS text), 3, '0'), (g / %2) / %3 + 1, %4g % %2, "
                        u"CASE WHEN g % %5 = 7 THEN 'ZP' || lpad(CAST(g AS text), 10, '0') ELSE "
                        u"'AB' || lpad(CAST((g * 7919) % 10000000000 AS text), 10, '0') END, '100', 'PLN' "
                        u"FROM generate_series(CAST(0 AS bigint), %6) g"_s.arg(monthColumn)
                            .arg(kScaleSerialsPerCount)
                            .arg(kScaleDesks)
                            .arg(serialMonth)
                            .arg(serials / 100)
                            .arg(serials - 1));
        // Both records get the same index definition; on the partitioned table PostgreSQL builds
        // one such index per partition.
        adminRun(query, u"CREATE INDEX central_serials_serial_no ON central_serials (serial_no text_pattern_ops) "
                        u"INCLUDE (station, id_report, denom, currency)"_s);
        adminRun(query, u"SET session_replication_role = DEFAULT"_s);
        adminRun(query, u"VACUUM ANALYZE"_s);
    }
    db = QSqlDatabase();
    closeCentralDatabase(u"bench-scale"_s);
    return name;
}

// Medians of one record's timings; the hit counts come from the last search and show that it found
// rows.
struct TScaleFigures
{
    double exactMs = 0;
    double prefixMs = 0;
    double dayReportS = 0;
    qsizetype prefixHits = 0;
    qsizetype exactHits = 0;
};

// Runs the same searches and day reports on whichever record is named, so that the results of two
// calls can be compared directly.
TScaleFigures measureScale(const QString& database)
{
    TScaleFigures figures;
    QSqlDatabase db = openCentralDatabase(cluster->settings(database, u"D000"_s), u"bench-scale-read"_s);
    {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        std::vector<double> exact;
        std::vector<double> prefix;
        for (int i = 0; i < 31; ++i) {
            // Picks 31 different notes. For i = 0 that is g = 12345, stored as AB0097760055. The
            // remainder keeps g inside the table when fewer rows were asked for.
            const qint64 g = (qint64(i) * 104729 + 12345) % scaleSerialRows();
            // Mirrors the CASE in scaleDatabase that decides between ZP and AB; if the two differ,
            // the exact search looks for numbers that do not exist.
            const QString number = g % (scaleSerialRows() / 100) == 7
                                       ? u"ZP%1"_s.arg(g, 10, 10, QChar(u'0'))
                                       : u"AB%1"_s.arg((g * 7919) % 10000000000LL, 10, 10, QChar(u'0'));
            Clock::time_point start = Clock::now();
            figures.exactHits = searchCentralSerials(query, number).size();
            exact.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            start = Clock::now();
            figures.prefixHits = searchCentralSerials(query, u"ZP*"_s).size();
            prefix.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        figures.exactMs = median(exact);
        figures.prefixMs = median(prefix);
        std::vector<double> day;
        TCentralReportFilter filter;
        // One day inside June, so in the partitioned record its counts lie in a single month.
        filter.dateFrom = QDate(2024, 6, 12);
        filter.dateTo = QDate(2024, 6, 12);
        for (int i = 0; i < 3; ++i) {
            const Clock::time_point start = Clock::now();
            TCalculatingRptList list;
            QStringList stations;
            loadCentralReportRows(query, filter, list, stations);
            const TReportContent content =
                prepareCentralReportContent(list, stations, loadCentralTotals(query, filter), filter);
            benchmark::DoNotOptimize(content.groups.size());
            day.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
        figures.dayReportS = median(day);
    }
    db = QSqlDatabase();
    closeCentralDatabase(u"bench-scale-read"_s);
    return figures;
}

// 100 desks, each with its own data.dbs, deliver their counts into the record at once.
double scaleLagP99(const QString& database, int countsPerDesk)
{
    std::vector<double> lags;
    std::mutex lagsLock;
    QTemporaryDir dir;
    std::vector<std::thread> desks;
    for (int s = 0; s < kScaleDesks; ++s) {
        desks.emplace_back([&, s] {
            // Desks of their own beside the year's: their counts are this month's.
            const QString station = u"W%1"_s.arg(s, 3, 10, QChar(u'0'));
            TDbConnection db(u"scale-desk-"_s + station);
            if (!db.startUp(dir.filePath(station + u".dbs"_s)))
                throw std::runtime_error("desk database");
            db.exec(u"INSERT INTO users (id, id_group, name, surname, active) VALUES (5, 2, 'Jan', 'Kowalski', 1)"_s);
            TReportStore store(db.database(), [] { return 5; });
            TCentralRecord record(cluster->settings(database, station), u"scale-central-"_s + station);
            std::vector<double> own;
            for (int i = 0; i < countsPerDesk; ++i) {
                TCalculating count = typicalCount(s, i);
                // Adds 30 notes to the 20 of typicalCount, so a delivered count is as large as the
                // generated ones.
                for (int extra = kSerialsPerCount; extra < kScaleSerialsPerCount; ++extra)
                    count.serialNo.append({u"N%1-%2-%3"_s.arg(s).arg(i).arg(extra), u"100"_s, u"PLN"_s});
                store.storeReport(&count, nullptr);
                const Clock::time_point stored = Clock::now();
                while (record.deliver(db.FDQuery1(), count.id).outcome != TDeliveryResult::Delivered)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                own.push_back(std::chrono::duration<double, std::milli>(Clock::now() - stored).count());
            }
            std::lock_guard lock(lagsLock);
            lags.insert(lags.end(), own.begin(), own.end());
        });
    }
    for (std::thread& desk : desks)
        desk.join();
    std::sort(lags.begin(), lags.end());
    // 100 desks with 20 counts each give 2000 lags, so this is index 1980.
    return lags[lags.size() * 99 / 100];
}

// Builds both records before the timed loop, then measures them in turn. The desks write last, so
// their rows are not yet there when the searches and day reports are timed.
void BM_NationalScale(benchmark::State& state)
{
    const QString partitioned = scaleDatabase(true);
    const QString unpartitioned = scaleDatabase(false);
    TScaleFigures p;
    TScaleFigures u;
    double lag = 0;
    for (auto _ : state) {
        p = measureScale(partitioned);
        u = measureScale(unpartitioned);
        lag = scaleLagP99(partitioned, 20);
    }
    state.counters["scale_serial_rows"] = double(scaleSerialRows());
    state.counters["scale_exact_ms"] = p.exactMs;
    state.counters["scale_exact_ms_unpartitioned"] = u.exactMs;
    // Above 1 the partitioned record was the faster one.
    state.counters["scale_exact_ratio"] = u.exactMs / p.exactMs;
    state.counters["scale_prefix_ms"] = p.prefixMs;
    state.counters["scale_prefix_ms_unpartitioned"] = u.prefixMs;
    state.counters["scale_prefix_ratio"] = u.prefixMs / p.prefixMs;
    state.counters["scale_prefix_hits"] = double(p.prefixHits);
    state.counters["scale_exact_hits"] = double(p.exactHits);
    state.counters["scale_day_report_s"] = p.dayReportS;
    state.counters["scale_day_report_s_unpartitioned"] = u.dayReportS;
    state.counters["scale_day_report_ratio"] = u.dayReportS / p.dayReportS;
    state.counters["scale_lag_p99_ms"] = lag;
    // Sizing: one month's partitions of the partitioned record, rows and disk (tables and their indexes).
    QSqlDatabase db = openCentralDatabase(cluster->settings(partitioned, u"admin"_s), u"bench-size"_s);
    {
        QSqlQuery query(db);
        // The escaped underscores match literally, while the two at the end of y2024m__ stand for
        // any month. relkind 'r' leaves out the partitioned parents, and pg_total_relation_size
        // already includes indexes and TOAST. The third figure adds the tables that are not
        // partitions to the partitions of 2024.
        adminRun(query, u"SELECT (SELECT count(*) FROM central_serials WHERE month = '2024-06-01'), "
                        u"(SELECT sum(pg_total_relation_size(c.oid)) FROM pg_class c WHERE c.relname LIKE "
                        u"'central\\_%\\_y2024m06' AND c.relkind = 'r'), (SELECT sum(pg_total_relation_size(c.oid)) "
                        u"FROM pg_class c WHERE c.relname LIKE 'central\\_%' AND c.relkind = 'r' AND NOT "
                        u"c.relispartition) + (SELECT sum(pg_total_relation_size(c.oid)) FROM pg_class c WHERE "
                        u"c.relname LIKE 'central\\_%\\_y2024m__' AND c.relkind = 'r')"_s);
        if (query.next()) {
            state.counters["scale_serial_rows_per_month"] = query.value(0).toDouble();
            state.counters["scale_mb_per_month"] = query.value(1).toDouble() / 1048576.0;
            state.counters["scale_mb_total"] = query.value(2).toDouble() / 1048576.0;
        }
    }
    db = QSqlDatabase();
    closeCentralDatabase(u"bench-size"_s);
}
BENCHMARK(BM_NationalScale)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

// The application object comes first because Qt's SQL drivers need it. The server's settings are
// made before start, and cluster is set before the benchmarks run and cleared after them, while
// server is still alive. A failed start ends the program with 1 before anything is measured.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testsupport::TPgCluster server;
    // Commits reach the disk, as on a branch's server.
    server.setDurable(true);
    // 100 desks at once in the national scale case, the readers and the administrator beside them.
    server.setMaxConnections(130);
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
