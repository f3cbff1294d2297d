// The branch page under load: 50 signed-in pages asking for the branch's state at once, against a central
// record of 100 desks with a working day of counts each. Reports the p99 of a page update (one /api/state
// answer, signed-in, over TLS) and how much the process grew over the later rounds (a leak would grow it every
// round). The server runs on a thread of its own, as in kasjer-cli web it runs on the program's main loop.
#include "benchscale.h"
#include "integrations/centralconnection.h"
#include "integrations/centralschema.h"
#include "pgcluster.h"
#include "web/branchwebserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QSqlError>
#include <QSqlQuery>
#include <QSslCertificate>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// At full size the central record holds 100 x 300 = 30 000 counts, and as many rows of sums.
const int kDesks = benchSize(100, 5);
const int kCountsPerDesk = benchSize(300, 10);
const int kPages = benchSize(50, 3);

// Belongs to main, which sets it before the benchmarks run and clears it afterwards; a registered
// benchmark receives nothing but its state, so the cluster reaches it this way.
testsupport::TPgCluster* cluster = nullptr;

// Resident memory of this process in kB, or 0 when it cannot be read.
qint64 rssKb()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

void adminRun(QSqlQuery& query, const QString& sql)
{
    if (!query.exec(sql))
        throw std::runtime_error(QString(sql + u": "_s + query.lastError().text()).toStdString());
}

// 100 desks, each with a day of counts (and their sums) dated today, written on the server.
void fillBranch(const QString& database)
{
    // The order of the statements matters: the reports are made from the report keys and the sums
    // from the reports, so each step needs the rows of the one before.
    QSqlDatabase db = openCentralDatabase(cluster->settings(database, u"admin"_s), u"bench-web-fill"_s);
    TCentralSchema::Upgrade(db);
    {
        QSqlQuery query(db);
        const QString day = QDate::currentDate().toString(u"yyyy-MM-dd"_s);
        adminRun(query, u"INSERT INTO central_stations (station, desk_identity) SELECT 'KASA-' || lpad(s::text, 3, "
                        u"'0'), md5(s::text) FROM generate_series(1, %1) s"_s.arg(kDesks));
        // The two series are crossed, so every desk gets the ids 1 to kCountsPerDesk; desk 7 is
        // KASA-007.
        adminRun(query, u"INSERT INTO central_report_keys (station, id, month) SELECT 'KASA-' || lpad(s::text, 3, "
                        u"'0'), n, date_trunc('month', CAST('%1' AS date)) FROM generate_series(1, %2) s, "
                        u"generate_series(1, %3) n"_s.arg(day)
                            .arg(kDesks)
                            .arg(kCountsPerDesk));
        // All values follow from the id. Count 7 is dated 08:07:00.000, has amount 700, direction
        // 7 % 3 - 1 = 0 and currency EUR, as 7 divides by 7. The time of day wraps at midnight, so
        // ids from 960 up would fall before 08:00.
        adminRun(query, u"INSERT INTO central_reports (station, id, month, id_user, date, count_type, is_sn, amount, "
                        u"direction, currency, data) SELECT k.station, k.id, k.month, 5, '%1 ' || to_char(time "
                        u"'08:00' + k.id * interval '1 minute', 'HH24:MI:SS') || '.000', 'MIX', 0, k.id * 100, "
                        u"k.id % 3 - 1, CASE WHEN k.id % 7 = 0 THEN 'EUR' ELSE 'PLN' END, '{}' FROM "
                        u"central_report_keys k"_s.arg(day));
        // The sums match the amounts: count 7 has seven notes of 100, which make its 700.
        adminRun(query, u"INSERT INTO central_report_sums (station, id_report, month, id_user, date, direction, "
                        u"currency, amount, n10, n20, n50, n100, n200, n500) SELECT station, id, month, id_user, date, "
                        u"direction, currency, amount, 0, 0, 0, id, 0, 0 FROM central_reports"_s);
        // The name and password are the ones the pages post to api/login. A role belongs to the
        // whole cluster and not to one database, so this can succeed once per cluster.
        adminRun(query, u"CREATE ROLE bench_reader LOGIN PASSWORD 'bench-reader'"_s);
        adminRun(query, u"GRANT USAGE ON SCHEMA public TO bench_reader"_s);
        // The grant covers the tables that exist at this moment, so it must follow the schema's
        // upgrade.
        adminRun(query, u"GRANT SELECT ON ALL TABLES IN SCHEMA public TO bench_reader"_s);
        // Gives the planner statistics on the fresh rows at once, so the queries are not planned
        // as if the tables were still empty.
        adminRun(query, u"ANALYZE"_s);
    }
    // The query ended with the block above and the handle is dropped here, because Qt wants
    // neither alive when a connection is removed.
    db = QSqlDatabase();
    closeCentralDatabase(u"bench-web-fill"_s);
}

// The time limit makes a stalled request finish with an error after 30 seconds, so a round waiting
// for all its answers still ends. The caller disposes of the reply.
QNetworkReply* get(QNetworkAccessManager& page, const QString& url)
{
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(30000);
    return page.get(request);
}

void BM_PagesPolling(benchmark::State& state)
{
    const QString database = u"webbranch"_s;
    if (const QString problem = cluster->createDatabase(database); !problem.isEmpty()) {
        state.SkipWithError(problem.toUtf8().constData());
        return;
    }
    fillBranch(database);

    TWebSettings settings;
    settings.address = QHostAddress::LocalHost;
    // Port 0 lets the system pick a free one; the address is built from serverPort() after the
    // start.
    settings.port = 0;
    settings.certificateFile = QStringLiteral(KASJER_TEST_DATA "/tls/server.pem");
    settings.keyFile = QStringLiteral(KASJER_TEST_DATA "/tls/server.key");
    settings.central = cluster->settings(database, u"web"_s);
    settings.maxClientsPerAddress = 200;
    settings.maxClients = 400;
    QThread serverThread;
    // Carries calls to the server's thread: what is invoked on it runs there.
    QObject onServerThread;
    onServerThread.moveToThread(&serverThread);
    serverThread.start();
    TBranchWebServer* server = nullptr;
    QString startProblem;
    // The server is made on its own thread so that its events are handled there, apart from the
    // pages' loop. The blocking call returns after the function has run, so the captured locals
    // stay valid and both results are set.
    QMetaObject::invokeMethod(
        &onServerThread,
        [&] {
            server = new TBranchWebServer(settings);
            startProblem = server->start();
        },
        Qt::BlockingQueuedConnection);
    if (!startProblem.isEmpty()) {
        state.SkipWithError(startProblem.toUtf8().constData());
        serverThread.quit();
        serverThread.wait();
        return;
    }
    const QString base = u"https://127.0.0.1:%1/"_s.arg(server->serverPort());

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // The test certificate authority goes into the process-wide defaults before the first request,
    // so every page accepts the server's certificate.
    tls.setCaCertificates(QSslCertificate::fromPath(QStringLiteral(KASJER_TEST_DATA "/tls/ca.pem")));
    QSslConfiguration::setDefaultConfiguration(tls);
    std::vector<std::unique_ptr<QNetworkAccessManager>> pages;
    for (int i = 0; i < kPages; ++i) {
        auto page = std::make_unique<QNetworkAccessManager>();
        // Each page has its own cookies and so its own sign-in; the later requests for the state
        // carry nothing else to show who asks.
        page->setCookieJar(new QNetworkCookieJar(page.get()));
        QNetworkRequest request{QUrl(base + u"api/login"_s)};
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        QNetworkReply* reply = page->post(request, QByteArray(R"({"role":"bench_reader","password":"bench-reader"})"));
        // The sign-ins go one after another and outside the measured rounds.
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        if (reply->error() != QNetworkReply::NoError) {
            state.SkipWithError(QString(u"sign-in: "_s + reply->errorString()).toUtf8().constData());
            return;
        }
        reply->deleteLater();
        pages.push_back(std::move(page));
    }

    std::vector<double> ms;
    int failures = 0;
    int round = 0;
    qint64 rssAfterWarmUp = 0;
    for (auto _ : state) {
        // Every page asks at once, as 50 open browsers whose two-second timers happen to meet.
        int left = kPages;
        // The replies are handled only while this loop runs, and it runs until the last one is in,
        // so the handlers may refer to the locals of the round.
        QEventLoop loop;
        for (auto& page : pages) {
            QElapsedTimer clock;
            clock.start();
            QNetworkReply* reply = get(*page, base + u"api/state"_s);
            // The clock is captured by value, as each page's own ends with its turn of the loop.
            // The time is taken before the answer is parsed, though it includes any wait behind
            // other pages' handlers. A failed request, or an answer without "desks", counts as a
            // failure and its time is kept too.
            QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply, clock] {
                ms.push_back(double(clock.nsecsElapsed()) / 1e6);
                if (reply->error() != QNetworkReply::NoError ||
                    !QJsonDocument::fromJson(reply->readAll()).object().contains(u"desks"_s))
                    ++failures;
                reply->deleteLater();
                if (--left == 0)
                    loop.quit();
            });
        }
        loop.exec();
        // The first rounds fill caches and open connections, so growth is measured from the end of
        // the third, or of the last when there are fewer. Server and pages share this process, so
        // the figure covers both.
        if (++round == std::min(3, benchIterations(40)))
            rssAfterWarmUp = rssKb();
    }
    const qint64 rssEnd = rssKb();
    std::sort(ms.begin(), ms.end());
    // With 50 pages and 40 rounds there are 2000 times, and the p99 is the one at index 2000 * 99
    // / 100 = 1980 in rising order.
    state.counters["page_update_p99_ms"] = ms.empty() ? 0 : ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["page_update_median_ms"] = ms.empty() ? 0 : ms[ms.size() / 2];
    state.counters["failed_updates"] = failures;
    state.counters["rss_growth_kb"] = double(rssEnd - rssAfterWarmUp);
    state.counters["desks"] = kDesks;
    state.counters["pages"] = kPages;

    // The pages go first, then the server, deleted on its own thread while that thread still
    // handles events. Only then is the thread stopped, and it must have ended before its QThread
    // object is destroyed.
    pages.clear();
    QMetaObject::invokeMethod(
        &onServerThread, [&] { delete server; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
}
// The server works on another thread and the database in other processes, so wall time is what a
// page feels.
BENCHMARK(BM_PagesPolling)->Unit(benchmark::kMillisecond)->Iterations(benchIterations(40))->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The cluster is a local of main and so outlives every benchmark; if it does not start,
    // nothing is measured and the exit code is 1.
    testsupport::TPgCluster server;
    if (const QString problem = server.start(); !problem.isEmpty()) {
        fprintf(stderr, "bench_web: %s\n", qPrintable(problem));
        return 1;
    }
    cluster = &server;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    cluster = nullptr;
    return 0;
}
