// Opening the main window's report grid on a large file: time to the first 100 rows, and the file size a
// stored report costs.
#include "model/countingresult.h"
#include "model/serializer.h"
#include "storage/dbconnection.h"
#include "storage/statements.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlQueryModel>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "benchscale.h"

#include <stdexcept>

namespace {

// Fills a new SQLite file with many reports and times how the grid's query model opens it and
// reads its first rows. gridFile builds the file on first use and keeps it, so repeated runs of
// the benchmark measure the same data. The constructor does the filling through the application's
// own statements and serializer, which makes the file size per report meaningful.
const int ReportCount = benchSize(100000, 500);
// Must not exceed the smaller ReportCount, 500, or the row check in the benchmark fails.
constexpr int FirstRows = 100;

// A typical cash count: eight denomination lines, no serial numbers.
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
        // Counts the 37 fit notes without the unfit one: 37 * 10 = 370 for the first line.
        line.amount = QString::number(37 * line.denom.toInt());
        c.data.items.append(line);
    }
    c.summary = {QStringLiteral("296"), QStringLiteral("8"), QStringLiteral("32079")};
    c.note = QStringLiteral("zmiana poranna");
    c.time = QStringLiteral("2024-03-05T10:15:09.417Z");
    return c;
}

// dir is declared before db, so on destruction the database is closed before its directory is
// removed.
struct TGridFile
{
    QTemporaryDir dir;
    TDbConnection db{QStringLiteral("bench_grid")};
    QString path;

    TGridFile()
    {
        path = dir.filePath(QStringLiteral("data.dbs"));
        if (!db.startUp(path))
            throw std::runtime_error("cannot open the benchmark database");
        db.exec(QStringLiteral("INSERT INTO users (id, id_group, name, surname) VALUES (1, 1, 'Jan', 'Kowalski')"));
        TCalculating report = typicalCount();
        QSqlQuery& q = db.FDQuery1();
        // One transaction around all inserts; otherwise SQLite would commit each of the two
        // statements per report separately, which is far slower.
        db.exec(TDaoSqlite::beginTransaction());
        for (int id = 1; id <= ReportCount; ++id) {
            // The report insert is given no id, while the detail row gets the loop's, so the
            // pairing rests on the new file numbering its reports from 1.
            report.id = id;
            report.direction = id % 2;
            db.exec(TDaoSqlite::addNewReport(false), {{QStringLiteral("id_user"), 1},
                                                      {QStringLiteral("dt"), QStringLiteral("2024-03-05 10:15:09.417")},
                                                      {QStringLiteral("count_type"), report.data.mode},
                                                      {QStringLiteral("isSn"), 0},
                                                      {QStringLiteral("amount"), 32079.0},
                                                      {QStringLiteral("direction"), report.direction},
                                                      {QStringLiteral("note"), report.note},
                                                      {QStringLiteral("currency"), report.data.currency}});
            db.exec(TDaoSqlite::addNewReportDetail(),
                    {{QStringLiteral("id"), id}, {QStringLiteral("data"), TSerializer::ObjectToJSON(&report)}});
        }
        // Leaves no statement of this query active when the commit runs.
        q.finish();
        db.exec(TDaoSqlite::commitTransaction());
    }
};

TGridFile& gridFile()
{
    // The benchmark library may call the function several times while it looks for an iteration
    // count; the static keeps the fill to one.
    static TGridFile file;
    return file;
}

void BM_ReportGridFirstRows(benchmark::State& state)
{
    TGridFile& file = gridFile();
    double totalMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // The grid's own way in: a query model that fetches its first batch, then the visible cells.
        QSqlQueryModel model;
        model.setQuery(TDaoSqlite::reportGridAllCounts(), file.db.database());
        // SQLite does not report a result's size, so the model counts just the batch fetched so
        // far, up to 255 rows. A failed query gives 0 and is caught here too.
        if (model.rowCount() < FirstRows)
            state.SkipWithError("the grid returned too few rows");
        for (int row = 0; row < FirstRows; ++row) {
            for (int col = 0; col < model.columnCount(); ++col)
                benchmark::DoNotOptimize(model.data(model.index(row, col)));
        }
        // Read before the model is destroyed, so first_rows_ms leaves out the clean-up that the
        // library's own time includes.
        totalMs += static_cast<double>(timer.nsecsElapsed()) / 1e6;
    }
    state.counters["first_rows_ms"] = totalMs / static_cast<double>(state.iterations());
    // The whole file is divided, so indexes and the fixed schema pages count towards a report as
    // well.
    state.counters["bytes_per_report"] =
        static_cast<double>(QFileInfo(file.path).size()) / static_cast<double>(ReportCount);
}
BENCHMARK(BM_ReportGridFirstRows)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
