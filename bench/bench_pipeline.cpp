// Printout text to committed report through the background action, against what it is made of: LoadData
// alone plus the same two inserts written by hand. The pipeline's time includes keeping the printout in the
// inbox (written and flushed to the disk) and recording its outcome there.
// pipeline_overhead = pipeline time / (parse + hand store) - 1 (goal: at most 0.15).
#include "base/clock.h"
#include "base/codepage.h"
#include "reception/printoutinbox.h"
#include "reception/reportpipeline.h"
#include "devices/devicecontroller.h"
#include "model/countingresult.h"
#include "model/serializer.h"
#include "storage/dbconnection.h"
#include "storage/reportstore.h"

#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>

namespace {

QString fixture(const char* name)
{
    QFile f(QDir(QStringLiteral(KASJER_TEST_DATA)).filePath(QString::fromLatin1(name)));
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(std::string("missing fixture ") + name);
    return DecodeWindows1250(f.readAll());
}

void run(QSqlQuery& q, const QString& text)
{
    if (!q.exec(text))
        throw std::runtime_error(q.lastError().text().toStdString());
}

// Parse and store by hand: the floor the pipeline is measured against.
class TByHand
{
public:
    TByHand(const QSqlDatabase& db, TDevController& controller)
        : FController(controller), FReport(db), FDetail(db), FPlain(db)
    {
        FReport.prepare(QStringLiteral(
            R"(INSERT INTO "main"."reports" ("id_user", "date", "count_type", "isSN", "amount", "direction", "note", "currency") VALUES (NULL, ?, ?, ?, ?, ?, ?, ?))"));
        FDetail.prepare(QStringLiteral(R"(INSERT INTO "main"."report_details" ("id_report", "data") VALUES (?, ?))"));
    }

    void store(const QString& printout)
    {
        const std::unique_ptr<TCalculating> report = TSerializer::JSONToObject(FController.LoadData(printout));
        run(FPlain, QStringLiteral("BEGIN TRANSACTION"));
        FReport.bindValue(0, FormatDbDateTime(TClock::now()));
        FReport.bindValue(1, report->data.mode);
        FReport.bindValue(2, report->serialNo.isEmpty() ? 0 : 1);
        FReport.bindValue(3, static_cast<double>(report->data.TotalAmmount()) / 10000.0);
        FReport.bindValue(4, report->direction);
        FReport.bindValue(5, report->note);
        FReport.bindValue(6, report->data.currency.left(3));
        if (!FReport.exec())
            throw std::runtime_error(FReport.lastError().text().toStdString());
        report->id = FReport.lastInsertId().toInt();
        FDetail.bindValue(0, report->id);
        FDetail.bindValue(1, TSerializer::ObjectToJSON(report.get()));
        if (!FDetail.exec())
            throw std::runtime_error(FDetail.lastError().text().toStdString());
        run(FPlain, QStringLiteral("COMMIT TRANSACTION"));
    }

private:
    TDevController& FController;
    QSqlQuery FReport;
    QSqlQuery FDetail;
    QSqlQuery FPlain;
};

void BM_PipelineBackgroundStore(benchmark::State& state)
{
    QTemporaryDir dir;
    TDbConnection db(QStringLiteral("bench_pipeline"));
    if (!db.startUp(dir.filePath(QStringLiteral("data.dbs")))) {
        state.SkipWithError("cannot open the benchmark database");
        return;
    }
    std::unique_ptr<TDevController> controller = TDevController::CreateByType(TDeviceType::Sarnix, {}, false);
    TReportStore store(db.FDQuery1(), [] { return -1; });
    TReportPipeline pipeline(db.FDQuery1(), store);
    TPrintoutInbox inbox(dir.path());
    pipeline.setInbox(&inbox);
    pipeline.setDeviceController([&controller] { return controller.get(); });
    pipeline.setMethodAfterCalculating(pipeline.backgroundAction());
    TByHand byHand(db.database(), *controller);
    const QString printout = fixture("printouts/sarnix/full.txt");

    using Clock = std::chrono::steady_clock;
    Clock::duration pipelineTime{};
    Clock::duration floorTime{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        pipeline.setRawReportData(printout);
        const auto t1 = Clock::now();
        byHand.store(printout);
        const auto t2 = Clock::now();
        pipelineTime += t1 - t0;
        floorTime += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["pipeline_ms"] = std::chrono::duration<double, std::milli>(pipelineTime).count() / n;
    state.counters["parse_and_store_ms"] = std::chrono::duration<double, std::milli>(floorTime).count() / n;
    state.counters["pipeline_overhead"] =
        std::chrono::duration<double>(pipelineTime).count() / std::chrono::duration<double>(floorTime).count() - 1.0;
}
BENCHMARK(BM_PipelineBackgroundStore)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
