// The printed report over 10 000 stored reports: the query, reading every stored JSON, the row values, the
// layout of every page and writing the PDF. report_seconds is the time of one whole run (goal: below 2 s);
// peak_rss_growth_mb is how far the run raises the process's peak memory above what it used before.
#include "base/clock.h"
#include "model/countingresult.h"
#include "reports/reportdata.h"
#include "reports/reportrenderer.h"
#include "storage/dbconnection.h"
#include "storage/reportstore.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "benchscale.h"

#include <algorithm>
#include <chrono>

namespace {

const int kReports = benchSize(10000, 100);

TCalculating storedCount(int i)
{
    TCalculating c;
    c.direction = i % 4 == 3 ? 1 : 0;
    c.title.title = QStringLiteral("RAPORT Z LICZENIA");
    c.header = {QStringLiteral("0001"), QStringLiteral("01"), QStringLiteral("10:15:02"), QStringLiteral("2024-03-05")};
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
    c.summary = {QStringLiteral("120"), QStringLiteral("0"), QStringLiteral("12345")};
    c.note = QStringLiteral("zmiana poranna");
    c.time = QStringLiteral("2024-03-05T10:15:09.417Z");
    return c;
}

// Peak resident set size in kB (VmHWM); 0 where the kernel does not tell.
qint64 peakRssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// Lets the next peak be measured from the current size instead of the highest size so far.
void resetPeakRss()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

qint64 currentRssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

void BM_ReportOf10000(benchmark::State& state)
{
    QTemporaryDir dir;
    TDbConnection db(QStringLiteral("bench_report"));
    if (!db.startUp(dir.filePath(QStringLiteral("data.dbs")))) {
        state.SkipWithError("cannot open the benchmark database");
        return;
    }
    db.exec(QStringLiteral("INSERT INTO users (id, id_group, name, surname) VALUES (1, 1, 'Jan', 'Kowalski'), "
                           "(2, 1, 'Anna', 'Nowak')"));
    int user = 1;
    TReportStore store(db.database(), [&user] { return user; });
    store.beginTransaction();
    for (int i = 0; i < kReports; ++i) {
        // Spread over the month with every stored row in the range.
        const QDateTime at(QDate(2024, 3, 1 + i % 28), QTime(8, 0).addSecs(i % 36000));
        TClock::setNowProvider([at] { return at; });
        user = 1 + i % 2;
        TCalculating count = storedCount(i);
        store.saveReportToDb(&count);
    }
    store.commitTransaction();
    TClock::reset();

    TReportFilter filter;
    filter.dateFrom = QDate(2024, 3, 1);
    filter.dateTo = QDate(2024, 3, 31);
    const QString pdf = dir.filePath(QStringLiteral("report.pdf"));

    using Clock = std::chrono::steady_clock;
    Clock::duration total{};
    // Where the time goes: reading the rows, laying out the texts, drawing the pages into the PDF.
    Clock::duration loading{};
    Clock::duration preparing{};
    Clock::duration drawing{};
    qint64 peakGrowthKb = 0;
    int pages = 0;
    for (auto _ : state) {
        resetPeakRss();
        const qint64 before = currentRssKb();
        const auto t0 = Clock::now();
        TCalculatingRptList rows;
        if (loadReportRows(db.FDQuery1(), filter, rows) != kReports) {
            state.SkipWithError("not every stored report was read");
            return;
        }
        const auto t1 = Clock::now();
        const TReportContent content = prepareReportContent(rows, reportSubHeader(true, true), QStringLiteral("PLN"));
        const auto t2 = Clock::now();
        pages = TReportRenderer::SavePdf(content, pdf);
        const auto t3 = Clock::now();
        total += t3 - t0;
        loading += t1 - t0;
        preparing += t2 - t1;
        drawing += t3 - t2;
        peakGrowthKb = std::max(peakGrowthKb, peakRssKb() - before);
        benchmark::DoNotOptimize(pages);
    }
    state.counters["report_seconds"] =
        std::chrono::duration<double>(total).count() / static_cast<double>(state.iterations());
    const double n = static_cast<double>(state.iterations());
    state.counters["load_seconds"] = std::chrono::duration<double>(loading).count() / n;
    state.counters["prepare_seconds"] = std::chrono::duration<double>(preparing).count() / n;
    state.counters["draw_seconds"] = std::chrono::duration<double>(drawing).count() / n;
    state.counters["peak_rss_growth_mb"] = static_cast<double>(peakGrowthKb) / 1024.0;
    state.counters["pages"] = pages;
    state.counters["pdf_kb"] = static_cast<double>(QFile(pdf).size()) / 1024.0;
}
BENCHMARK(BM_ReportOf10000)->Unit(benchmark::kMillisecond)->Iterations(benchIterations(5));

} // namespace

int main(int argc, char** argv)
{
    // Fonts need the Gui application; the offscreen platform needs no display.
    int guiArgc = 3;
    char platformOption[] = "-platform";
    char platformName[] = "offscreen";
    char* guiArgv[] = {argv[0], platformOption, platformName, nullptr};
    QGuiApplication app(guiArgc, guiArgv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
