// Storing new counts one transaction each: the store against the same rows written by hand on the same connection,
// with the rows' statements prepared once, as a careful programmer would write them. Two kinds of count:
// - BM_StoreNewReport: a count with its serial numbers and nothing beside it (the report and its JSON);
// - BM_StorePrintoutCount: a count as the desk stores one from a printout of the inbox, with the printout's link,
//   its digest and the operator's corrections (the report, its JSON, a change set with its texts, the printout link
//   and the digest row). Whether the printout or its text is a count already is left to the database's unique
//   keys both ways: the store looks the earlier count up only when a key refuses its row.
// store_ratio = store rate / hand-written rate (goal: at least 1.0), the rates over each way's stores but its
// slowest 1% (the disk's stalls); store_ratio_all the same over every store. Each iteration stores one count each
// way, in turn first and second, so the disk's and the cache's conditions and the log's checkpoints fall on both
// evenly. The disk's confirmation of each commit is most of the time; store_cpu_ratio = hand-written processor
// time / the store's (at least 1.0: the store spends no more than the hand-written form).
#include "base/clock.h"
#include "model/countingresult.h"
#include "model/serializer.h"
#include "storage/dbconnection.h"
#include "storage/reportstore.h"

#include <QCryptographicHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "benchscale.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <stdexcept>
#include <vector>

namespace {

TCalculating typicalCount()
{
    TCalculating c;
    c.direction = 0;
    c.title.title = QStringLiteral("RAPORT Z LICZENIA");
    c.header = {QStringLiteral("0001"), QStringLiteral("01"), QStringLiteral("10:15:02"), QStringLiteral("2024-03-05")};
    c.data.mode = QStringLiteral("MIX");
    c.data.currency = QStringLiteral("PLN");
    for (const char* denom : {"10", "20", "50", "100", "200", "500", "1", "2"}) {
        TCalculatingDenomItem line;
        line.denom = QString::fromLatin1(denom);
        line.fit = QStringLiteral("37");
        line.unfit = QStringLiteral("1");
        line.amount = QString::number(37 * line.denom.toInt());
        c.data.items.append(line);
    }
    // The serial numbers of the high notes, as a machine with a reader prints them.
    for (int i = 0; i < 74; ++i)
        c.serialNo.append({QStringLiteral("AB%1").arg(4711000 + i, 7, 10, QLatin1Char('0')),
                           i < 37 ? QStringLiteral("200") : QStringLiteral("500"), QStringLiteral("PLN")});
    c.summary = {QStringLiteral("296"), QStringLiteral("8"), QStringLiteral("32079")};
    c.note = QStringLiteral("zmiana poranna");
    c.time = QStringLiteral("2024-03-05T10:15:09.417Z");
    return c;
}

// What a count comes from and what the operator corrected; empty for a count with nothing beside it.
struct TBeside
{
    QString printout;
    QString digest;
    QStringList changes;
};

TBeside besideOf(bool fromPrintout, const char* way, int round)
{
    if (!fromPrintout)
        return {};
    const QString name = QStringLiteral("%1-%2").arg(QLatin1String(way)).arg(round);
    return {QStringLiteral("2024-03-05/%1.txt").arg(name),
            QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex()),
            {QStringLiteral("Nominał 100: sztuk 37 -> 36"), QStringLiteral("Nominał 200: sztuk 37 -> 38"),
             QStringLiteral("Uwagi: \"\" -> \"zmiana poranna\"")}};
}

void run(QSqlQuery& q, const QString& text)
{
    // QSqlQuery reports failure only through its return value; throwing stops the benchmark
    // instead of letting it time statements that did nothing.
    if (!q.exec(text))
        throw std::runtime_error(q.lastError().text().toStdString());
}

void prepared(QSqlQuery& q, const QString& text)
{
    if (!q.prepare(text))
        throw std::runtime_error(q.lastError().text().toStdString());
}

void execPrepared(QSqlQuery& q)
{
    if (!q.exec())
        throw std::runtime_error(q.lastError().text().toStdString());
}

// The same rows the store writes, by hand with statements prepared once.
class THandWritten
{
public:
    explicit THandWritten(const QSqlDatabase& db)
        : FReport(db), FDetail(db), FChanges(db), FChangeItem(db), FPrintout(db), FDigest(db), FPlain(db)
    {
        prepared(
            FReport,
            QStringLiteral(
                R"(INSERT INTO "main"."reports" ("id_user", "date", "count_type", "isSN", "amount", "direction", "note", "currency") VALUES (?, ?, ?, ?, ?, ?, ?, ?))"));
        prepared(FDetail, QStringLiteral(R"(INSERT INTO "main"."report_details" ("id_report", "data") VALUES (?, ?))"));
        prepared(
            FChanges,
            QStringLiteral(R"(INSERT INTO "main"."report_changes" ("id_report", "id_user", "date") VALUES (?, ?, ?))"));
        prepared(
            FChangeItem,
            QStringLiteral(R"(INSERT INTO "main"."report_change_items" ("id_report_change", "chage") VALUES (?, ?))"));
        prepared(FPrintout,
                 QStringLiteral(R"(INSERT INTO "main"."printout_reports" ("printout", "id_report") VALUES (?, ?))"));
        prepared(FDigest,
                 QStringLiteral(R"(INSERT INTO "main"."printout_digests" ("digest", "id_report") VALUES (?, ?))"));
    }

    void store(TCalculating& report, const TBeside& beside)
    {
        run(FPlain, QStringLiteral("BEGIN TRANSACTION"));
        FReport.bindValue(0, 1);
        FReport.bindValue(1, formatDbDateTime(TClock::now()));
        FReport.bindValue(2, report.data.mode);
        FReport.bindValue(3, report.serialNo.isEmpty() ? 0 : 1);
        FReport.bindValue(4, static_cast<double>(report.data.TotalAmmount()) / 10000.0);
        FReport.bindValue(5, report.direction);
        FReport.bindValue(6, report.note);
        FReport.bindValue(7, report.data.currency.left(3));
        execPrepared(FReport);
        report.id = FReport.lastInsertId().toInt();
        FDetail.bindValue(0, report.id);
        FDetail.bindValue(1, TSerializer::ObjectToJSON(&report));
        execPrepared(FDetail);
        if (!beside.changes.isEmpty()) {
            FChanges.bindValue(0, report.id);
            FChanges.bindValue(1, 1);
            FChanges.bindValue(2, formatDbDateTime(TClock::now()));
            execPrepared(FChanges);
            const qint64 changeSet = FChanges.lastInsertId().toLongLong();
            for (const QString& text : beside.changes) {
                FChangeItem.bindValue(0, changeSet);
                FChangeItem.bindValue(1, text);
                execPrepared(FChangeItem);
            }
        }
        if (!beside.printout.isEmpty()) {
            FPrintout.bindValue(0, beside.printout);
            FPrintout.bindValue(1, report.id);
            execPrepared(FPrintout);
        }
        if (!beside.digest.isEmpty()) {
            FDigest.bindValue(0, beside.digest);
            FDigest.bindValue(1, report.id);
            execPrepared(FDigest);
        }
        run(FPlain, QStringLiteral("COMMIT TRANSACTION"));
    }

private:
    QSqlQuery FReport;
    QSqlQuery FDetail;
    QSqlQuery FChanges;
    QSqlQuery FChangeItem;
    QSqlQuery FPrintout;
    QSqlQuery FDigest;
    // Runs the BEGIN and COMMIT texts. Executing a text on FReport or FDetail would replace its
    // prepared statement, and the next bind and exec would no longer insert a row.
    QSqlQuery FPlain;
};

// Processor time of the calling thread.
std::chrono::nanoseconds cpuNow()
{
#ifdef CLOCK_THREAD_CPUTIME_ID
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
#else
    return std::chrono::nanoseconds(static_cast<long long>(std::clock() * (1e9 / CLOCKS_PER_SEC)));
#endif
}

void compareStores(benchmark::State& state, bool fromPrintout)
{
    QTemporaryDir dir;
    TDbConnection db(QStringLiteral("bench_store"));
    if (!db.startUp(dir.filePath(QStringLiteral("data.dbs")))) {
        state.SkipWithError("cannot open the benchmark database");
        return;
    }
    db.exec(QStringLiteral("INSERT INTO users (id, id_group, name, surname) VALUES (1, 1, 'Jan', 'Kowalski')"));
    TReportStore store(db.database(), [] { return 1; });
    THandWritten byHand(db.database());
    const TCalculating prototype = typicalCount();

    const auto viaStore = [&](int round) {
        TCalculating count = prototype;
        const TBeside beside = besideOf(fromPrintout, "store", round);
        const auto t0 = std::chrono::steady_clock::now();
        const auto c0 = cpuNow();
        const TStoreResult result = store.storeReport(&count, beside.changes.isEmpty() ? nullptr : &beside.changes,
                                                      {beside.printout, beside.digest, false});
        const auto c1 = cpuNow();
        const auto t1 = std::chrono::steady_clock::now();
        if (result.what != TStoreResult::TWhat::Stored || count.id == 0)
            throw std::runtime_error("the store did not store the count");
        return std::make_pair(t1 - t0, c1 - c0);
    };
    const auto viaHand = [&](int round) {
        TCalculating count = prototype;
        const TBeside beside = besideOf(fromPrintout, "hand", round);
        const auto t0 = std::chrono::steady_clock::now();
        const auto c0 = cpuNow();
        byHand.store(count, beside);
        const auto c1 = cpuNow();
        const auto t1 = std::chrono::steady_clock::now();
        return std::make_pair(t1 - t0, c1 - c0);
    };

    std::chrono::steady_clock::duration storeTime{};
    std::chrono::steady_clock::duration handTime{};
    std::chrono::nanoseconds storeCpu{};
    std::chrono::nanoseconds handCpu{};
    std::vector<double> storeTimes;
    std::vector<double> handTimes;
    int round = 0;
    try {
        // Once each way untimed: the first store of a run prepares its statements, as the hand-written form does
        // before its first count.
        viaStore(round);
        viaHand(round);
        ++round;
        for (auto _ : state) {
            const bool storeFirst = round % 2 == 0;
            const auto first = storeFirst ? viaStore(round) : viaHand(round);
            const auto second = storeFirst ? viaHand(round) : viaStore(round);
            const auto& s = storeFirst ? first : second;
            const auto& h = storeFirst ? second : first;
            storeTime += s.first;
            storeCpu += s.second;
            handTime += h.first;
            handCpu += h.second;
            storeTimes.push_back(std::chrono::duration<double>(s.first).count());
            handTimes.push_back(std::chrono::duration<double>(h.first).count());
            ++round;
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    if (storeTimes.empty())
        return;
    // The disk now and then holds a commit back for milliseconds, whichever way wrote it; a few such stalls
    // would sway the figure by more than the difference being measured. Each way's slowest 1% is left out.
    const auto typical = [](std::vector<double> seconds) {
        std::sort(seconds.begin(), seconds.end());
        const size_t kept = std::max<size_t>(1, seconds.size() * 99 / 100);
        double sum = 0;
        for (size_t i = 0; i < kept; ++i)
            sum += seconds[i];
        return sum / static_cast<double>(kept);
    };
    const double storeRate = 1.0 / typical(storeTimes);
    const double handRate = 1.0 / typical(handTimes);
    state.counters["store_per_s"] = storeRate;
    state.counters["handwritten_per_s"] = handRate;
    state.counters["store_ratio"] = storeRate / handRate;
    // The same over every store, stalls included.
    state.counters["store_ratio_all"] =
        std::chrono::duration<double>(handTime).count() / std::chrono::duration<double>(storeTime).count();
    state.counters["store_cpu_ratio"] =
        std::chrono::duration<double>(handCpu).count() / std::chrono::duration<double>(storeCpu).count();
}

void BM_StoreNewReport(benchmark::State& state)
{
    compareStores(state, false);
}
BENCHMARK(BM_StoreNewReport)->Unit(benchmark::kMillisecond)->MinTime(benchMinTime(3.0));

void BM_StorePrintoutCount(benchmark::State& state)
{
    compareStores(state, true);
}
BENCHMARK(BM_StorePrintoutCount)->Unit(benchmark::kMillisecond)->MinTime(benchMinTime(3.0));

} // namespace

BENCHMARK_MAIN();
