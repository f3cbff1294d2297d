// Printout text to committed report through the background action, against what it is made of: LoadData
// alone plus the same two inserts written by hand. The pipeline's time includes keeping the printout in the
// inbox (written and flushed to the disk) and recording its outcome there.
// pipeline_overhead = pipeline time / (parse + hand store) - 1 (goal: at most 0.15).
// On the serial line the reader's thread keeps the printout in the inbox before it hands it over, so the main
// thread's share is the take-up alone: receive_ms is the inbox write, main_thread_overhead = take-up / (parse +
// hand store) - 1.
// What a printout of the serial line costs the desk against the time the line takes to carry it: its bytes
// written to the inbox in the reader's 128-byte pieces and synced as the reader syncs them (within 250 ms of line
// time of the first unsynced byte, and at the end marker), the finish that makes it a printout of the inbox,
// and the pipeline's take-up and store. line_share = that time / (bytes * 10 / 9600 s) (goal: at most 0.01).
// Most of that time is spent waiting for the disk to confirm the syncs; line_share_cpu is the same share in
// processor time (Unix only).
// What recording the deliveries adds to the store: the same count stored into two databases, one with an outbox of
// two peers (as with the bank and the cash desk on) and one without. delivery_record_ratio = time with deliveries /
// time without - 1 (goal: at most 0.05).
#include "base/clock.h"
#include "base/codepage.h"
#include "devices/devicecontroller.h"
#include "model/countingresult.h"
#include "model/serializer.h"
#include "reception/outbox.h"
#include "reception/printoutinbox.h"
#include "reception/reportpipeline.h"
#include "serial/serialreader.h"
#include "storage/dbconnection.h"
#include "storage/reportstore.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "benchscale.h"

#include <chrono>
#include <stdexcept>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace {

QString fixture(const char* name)
{
    QFile f(QDir(QStringLiteral(KASJER_TEST_DATA)).filePath(QString::fromLatin1(name)));
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(std::string("missing fixture ") + name);
    return decodeWindows1250(f.readAll());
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
        FReport.bindValue(0, formatDbDateTime(TClock::now()));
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
    TReportStore store(db.database(), [] { return -1; });
    TReportPipeline pipeline(db.database(), store);
    TPrintoutInbox inbox(dir.path());
    pipeline.setInbox(&inbox);
    pipeline.setDeviceController([&controller] { return controller.get(); });
    pipeline.setMethodAfterCalculating(pipeline.backgroundAction());
    TByHand byHand(db.database(), *controller);
    const QString sample = fixture("printouts/sarnix/full.txt");

    using Clock = std::chrono::steady_clock;
    Clock::duration pipelineTime{};
    Clock::duration floorTime{};
    Clock::duration receiveTime{};
    Clock::duration takeUpTime{};
    int round = 0;
    for (auto _ : state) {
        // A printout of its own each round, as a machine prints them: the same one again is a reprint, rightly
        // not stored a second time.
        const QString printout = testsupport::printedLater(sample, round);
        const QByteArray bytes = encodeWindows1250(printout);
        // Every other round the printout arrives as from the serial line: kept first, then taken up.
        if (round++ % 2 == 0) {
            const auto t0 = Clock::now();
            pipeline.setRawReportData(printout);
            pipelineTime += Clock::now() - t0;
        } else {
            const auto t0 = Clock::now();
            const QString file = inbox.receive(bytes, QStringLiteral("serial"));
            const auto t1 = Clock::now();
            pipeline.takeUpPrintout(printout, file);
            const auto t2 = Clock::now();
            receiveTime += t1 - t0;
            takeUpTime += t2 - t1;
            pipelineTime += t2 - t0;
        }
        if (pipeline.lastOutcome() != TReportPipeline::TOutcome::Stored) {
            state.SkipWithError("the printout was not stored");
            return;
        }
        const auto t3 = Clock::now();
        byHand.store(printout);
        floorTime += Clock::now() - t3;
    }
    const double n = static_cast<double>(state.iterations());
    const double half = static_cast<double>(state.iterations() / 2);
    state.counters["receive_ms"] = std::chrono::duration<double, std::milli>(receiveTime).count() / half;
    state.counters["take_up_ms"] = std::chrono::duration<double, std::milli>(takeUpTime).count() / half;
    state.counters["main_thread_overhead"] = std::chrono::duration<double>(takeUpTime).count() / half /
                                                 (std::chrono::duration<double>(floorTime).count() / n) -
                                             1.0;
    state.counters["pipeline_ms"] = std::chrono::duration<double, std::milli>(pipelineTime).count() / n;
    state.counters["parse_and_store_ms"] = std::chrono::duration<double, std::milli>(floorTime).count() / n;
    state.counters["pipeline_overhead"] =
        std::chrono::duration<double>(pipelineTime).count() / std::chrono::duration<double>(floorTime).count() - 1.0;
}
BENCHMARK(BM_PipelineBackgroundStore)->Unit(benchmark::kMillisecond)->MinTime(benchMinTime(2.0));

// Processor time of the whole process so far, in seconds; 0 where it is not measured.
double processorSeconds()
{
#ifdef Q_OS_UNIX
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
#else
    return 0;
#endif
}

void BM_LineShare(benchmark::State& state)
{
    QTemporaryDir dir;
    TDbConnection db(QStringLiteral("bench_line"));
    if (!db.startUp(dir.filePath(QStringLiteral("data.dbs")))) {
        state.SkipWithError("cannot open the benchmark database");
        return;
    }
    std::unique_ptr<TDevController> controller = TDevController::CreateByType(TDeviceType::Sarnix, {}, false);
    TReportStore store(db.database(), [] { return -1; });
    TReportPipeline pipeline(db.database(), store);
    TPrintoutInbox inbox(dir.path());
    pipeline.setInbox(&inbox);
    pipeline.setDeviceController([&controller] { return controller.get(); });
    pipeline.setMethodAfterCalculating(pipeline.backgroundAction());
    const std::unique_ptr<TPrintoutSink> sink = inbox.lineSink();
    const QString sample = fixture("printouts/sarnix/full.txt");
    const qsizetype printoutSize = encodeWindows1250(sample).size();

    // 9600 baud, ten bits a byte.
    constexpr double ByteSeconds = 10.0 / 9600.0;
    constexpr qsizetype Piece = 128;
    const double lineSeconds = static_cast<double>(printoutSize) * ByteSeconds;
    using Clock = std::chrono::steady_clock;
    Clock::duration spent{};
    double processor = 0;
    int syncs = 0;
    int round = 0;
    for (auto _ : state) {
        // Each round a new printout (the same one again is a reprint, not stored).
        const QString printout = testsupport::printedLater(sample, round++);
        const QByteArray bytes = encodeWindows1250(printout);
        const auto t0 = Clock::now();
        const double p0 = processorSeconds();
        // Line time of the first byte not yet synced; negative while everything is.
        double unsyncedSince = -1;
        for (qsizetype at = 0; at < bytes.size(); at += Piece) {
            const QByteArray piece = bytes.mid(at, Piece);
            sink->append(piece);
            if (unsyncedSince < 0)
                unsyncedSince = static_cast<double>(at + 1) * ByteSeconds;
            const double lineNow = static_cast<double>(at + piece.size()) * ByteSeconds;
            if (lineNow - unsyncedSince >= TRS232::SyncDelayMs / 1000.0) {
                sink->sync();
                ++syncs;
                unsyncedSince = -1;
            }
        }
        const QString file = sink->finish(QString());
        pipeline.takeUpPrintout(printout, file);
        spent += Clock::now() - t0;
        processor += processorSeconds() - p0;
        if (pipeline.lastOutcome() != TReportPipeline::TOutcome::Stored) {
            state.SkipWithError("the printout was not stored");
            return;
        }
    }
    const double n = static_cast<double>(state.iterations());
    const double perPrintout = std::chrono::duration<double>(spent).count() / n;
    state.counters["printout_ms"] = perPrintout * 1000.0;
    state.counters["line_ms"] = lineSeconds * 1000.0;
    state.counters["syncs_per_printout"] = static_cast<double>(syncs) / n;
    state.counters["line_share"] = perPrintout / lineSeconds;
#ifdef Q_OS_UNIX
    state.counters["line_share_cpu"] = processor / n / lineSeconds;
#endif
}
BENCHMARK(BM_LineShare)->Unit(benchmark::kMillisecond)->MinTime(benchMinTime(2.0));

// Takes every count and never sends: only the recording is measured.
class TIdlePeer : public TDeliveryPeer
{
public:
    explicit TIdlePeer(QString name) : FName(std::move(name)) {}
    QString name() const override { return FName; }
    bool accepts(TDeliveryEvent event, const TCalculating&) const override { return event == TDeliveryEvent::Count; }
    QString destination() const override { return QStringLiteral("007"); }
    void deliver(const TDelivery&, const TCalculating&, TDone) override {}

private:
    QString FName;
};

void BM_StoreWithDeliveries(benchmark::State& state)
{
    QTemporaryDir dir;
    TDbConnection plainDb(QStringLiteral("bench_plain"));
    TDbConnection outboxDb(QStringLiteral("bench_outbox"));
    if (!plainDb.startUp(dir.filePath(QStringLiteral("plain.dbs"))) ||
        !outboxDb.startUp(dir.filePath(QStringLiteral("outbox.dbs")))) {
        state.SkipWithError("cannot open the benchmark databases");
        return;
    }
    TReportStore plain(plainDb.database(), [] { return -1; });
    TReportStore withDeliveries(outboxDb.database(), [] { return -1; });
    TOutbox outbox(outboxDb.database());
    outbox.addPeer(std::make_shared<TIdlePeer>(QStringLiteral("defBank")));
    outbox.addPeer(std::make_shared<TIdlePeer>(QStringLiteral("SoftNet")));
    withDeliveries.setInTransaction(
        [&outbox](const TCalculating& report, bool inserted) { outbox.recordStored(report, inserted); });

    std::unique_ptr<TDevController> controller = TDevController::CreateByType(TDeviceType::Sarnix, {}, false);
    const std::unique_ptr<const TCalculating> parsed =
        TSerializer::JSONToObject(controller->LoadData(fixture("printouts/sarnix/full.txt")));

    using Clock = std::chrono::steady_clock;
    Clock::duration plainTime{};
    Clock::duration outboxTime{};
    int round = 0;
    for (auto _ : state) {
        TCalculating a = *parsed;
        TCalculating b = *parsed;
        // Alternating which goes first keeps the page cache and the clock fair to both.
        const bool plainFirst = (round++ % 2) == 0;
        for (int k = 0; k < 2; ++k) {
            const auto t0 = Clock::now();
            if ((k == 0) == plainFirst) {
                plain.storeReport(&a, nullptr);
                plainTime += Clock::now() - t0;
            } else {
                withDeliveries.storeReport(&b, nullptr);
                outboxTime += Clock::now() - t0;
            }
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["store_ms"] = std::chrono::duration<double, std::milli>(plainTime).count() / n;
    state.counters["store_with_deliveries_ms"] = std::chrono::duration<double, std::milli>(outboxTime).count() / n;
    state.counters["delivery_record_ratio"] =
        std::chrono::duration<double>(outboxTime).count() / std::chrono::duration<double>(plainTime).count() - 1.0;
}
BENCHMARK(BM_StoreWithDeliveries)->Unit(benchmark::kMillisecond)->MinTime(benchMinTime(3.0));

} // namespace

// The outbox's timers want an application object, as in the programs.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
