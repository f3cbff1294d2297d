// Storing new reports one transaction each: the persistence class against the same two inserts written by
// hand on the same connection. store_ratio = persistence rate / hand-written rate.
#include "base/clock.h"
#include "model/countingresult.h"
#include "model/serializer.h"
#include "storage/dbconnection.h"
#include "storage/reportstore.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "benchscale.h"

#include <chrono>
#include <stdexcept>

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
    c.summary = {QStringLiteral("296"), QStringLiteral("8"), QStringLiteral("32079")};
    c.note = QStringLiteral("zmiana poranna");
    c.time = QStringLiteral("2024-03-05T10:15:09.417Z");
    return c;
}

void run(QSqlQuery& q, const QString& text)
{
    if (!q.exec(text))
        throw std::runtime_error(q.lastError().text().toStdString());
}

// The same rows the persistence class writes, by hand with statements prepared once.
class THandWritten
{
public:
    explicit THandWritten(const QSqlDatabase& db) : FReport(db), FDetail(db), FPlain(db)
    {
        FReport.prepare(QStringLiteral(
            R"(INSERT INTO "main"."reports" ("id_user", "date", "count_type", "isSN", "amount", "direction", "note", "currency") VALUES (?, ?, ?, ?, ?, ?, ?, ?))"));
        FDetail.prepare(QStringLiteral(R"(INSERT INTO "main"."report_details" ("id_report", "data") VALUES (?, ?))"));
    }

    void store(TCalculating& report)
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
        if (!FReport.exec())
            throw std::runtime_error(FReport.lastError().text().toStdString());
        report.id = FReport.lastInsertId().toInt();
        FDetail.bindValue(0, report.id);
        FDetail.bindValue(1, TSerializer::ObjectToJSON(&report));
        if (!FDetail.exec())
            throw std::runtime_error(FDetail.lastError().text().toStdString());
        run(FPlain, QStringLiteral("COMMIT TRANSACTION"));
    }

private:
    QSqlQuery FReport;
    QSqlQuery FDetail;
    QSqlQuery FPlain;
};

void BM_StoreNewReport(benchmark::State& state)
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

    using Clock = std::chrono::steady_clock;
    Clock::duration storeTime{};
    Clock::duration handTime{};
    // Both ways take turns in every iteration, so disk and cache conditions are shared evenly.
    for (auto _ : state) {
        TCalculating viaStore = prototype;
        const auto t0 = Clock::now();
        store.storeReport(&viaStore, nullptr);
        const auto t1 = Clock::now();
        TCalculating viaHand = prototype;
        byHand.store(viaHand);
        const auto t2 = Clock::now();
        storeTime += t1 - t0;
        handTime += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    const double storeRate = n / std::chrono::duration<double>(storeTime).count();
    const double handRate = n / std::chrono::duration<double>(handTime).count();
    state.counters["store_per_s"] = storeRate;
    state.counters["handwritten_per_s"] = handRate;
    state.counters["store_ratio"] = storeRate / handRate;
}
BENCHMARK(BM_StoreNewReport)->Unit(benchmark::kMillisecond)->MinTime(benchMinTime(2.0));

} // namespace

BENCHMARK_MAIN();
