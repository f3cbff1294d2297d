// The branch report and the central commands of kasjer-cli, against a real PostgreSQL server started by the
// suite: two desks' counts in the central record, totals checked against a count by hand.
#include "integrations/centralconnection.h"
#include "integrations/centralrecord.h"
#include "integrations/centralschema.h"
#include "pgcluster.h"
#include "reportfixture.h"
#include "reports/centralreportdata.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;
using reportfixture::at;
using L = QList<std::pair<QString, QString>>;

namespace {

TCentralTotals totals(const QString& station, const QString& currency, qint64 counts, qint64 amount,
                      std::array<qint64, 6> pieces, bool undirected = false)
{
    return TCentralTotals{station, currency, undirected, counts, amount * TCalculatingData::AmountScale / 100, pieces};
}

// Counts stored in background mode, neither pay-ins nor pay-outs.
TCentralTotals undirected(const QString& station, const QString& currency, qint64 counts, qint64 amount,
                          std::array<qint64, 6> pieces)
{
    return totals(station, currency, counts, amount, pieces, true);
}

QStringList describe(const QList<TCentralTotals>& list)
{
    QStringList lines;
    for (const TCentralTotals& t : list) {
        QStringList pieces;
        for (const qint64 p : t.pieces)
            pieces.append(QString::number(p));
        lines.append(u"%1/%2%6: %3 counts, %4, pieces %5"_s.arg(t.station, t.currency)
                         .arg(t.counts)
                         .arg(t.amount)
                         .arg(pieces.join(u' '))
                         .arg(t.undirected ? u" without a direction"_s : QString()));
    }
    return lines;
}

} // namespace

Q_DECLARE_METATYPE(TCentralTotals)

class TestCentralReport : public QObject
{
    Q_OBJECT

    testsupport::TPgCluster FCluster;
    QTemporaryDir FDataDir;
    QString FCli;
    const QString FDatabase = u"branch"_s;

    struct Run
    {
        int exitCode = -1;
        QString out;
        QString err;
    };

    Run cli(const QStringList& args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
        p.setProcessEnvironment(env);
        p.start(FCli, args);
        Run r;
        if (!p.waitForFinished(60000))
            return r;
        r.exitCode = p.exitCode();
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    void writeIni(const QString& password)
    {
        QFile ini(FDataDir.filePath(u"kasjer.ini"_s));
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(
            u"[central]\nactive=1\nhost=127.0.0.1\nport=%1\ndatabase=%2\nuser=%3\npassword=%4\nsslmode=disable\n"_s
                .arg(FCluster.port())
                .arg(FDatabase, testsupport::TPgCluster::adminUser(), password)
                .toUtf8());
    }

    static QString pdfText(const QString& pdf) { return testsupport::pdfToText(pdf, {u"-layout"_s}); }

private slots:
    void initTestCase()
    {
        FCli = testsupport::programPath(u"kasjer-cli"_s);
        QVERIFY2(QFile::exists(FCli), qPrintable(FCli));
        const QString problem = FCluster.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(FCluster.createDatabase(FDatabase), QString());
        writeIni(testsupport::TPgCluster::adminPassword());

        // The schema comes from the command, as at a branch; a second run has nothing to do.
        Run init = cli({u"central"_s, u"init"_s, u"--data-dir"_s, FDataDir.path()});
        QVERIFY2(init.exitCode == 0, qPrintable(init.err));
        QVERIFY2(init.out.contains(u"schema version %1 (was 0)"_s.arg(TCentralSchema::CurrentVersion)),
                 qPrintable(init.out));
        init = cli({u"central"_s, u"init"_s, u"--data-dir"_s, FDataDir.path()});
        QVERIFY2(init.out.contains(u"nothing to do"_s), qPrintable(init.out));
        QVERIFY(!init.out.contains(testsupport::TPgCluster::adminPassword()));

        // KASA-1: the print suites' standard counts; KASA-2: three of its own.
        reportfixture::TReportDb one(u"kasa-1"_s);
        reportfixture::TReportDb two(u"kasa-2"_s);
        QVERIFY(one.isOpen() && two.isOpen());
        const reportfixture::TStandardReports ids = reportfixture::storeStandardReports(one);
        two.store(reportfixture::cashCount(0, u"PLN"_s, L{{u"100"_s, u"7"_s}}), at(4, 11, 0), 5);
        two.store(reportfixture::cashCount(1, u"PLN"_s, L{{u"50"_s, u"4"_s}}), at(5, 12, 0), 6);
        two.store(reportfixture::cashCount(1, u"EUR"_s, L{{u"500"_s, u"2"_s}}), at(6, 13, 0), 6);
        TCentralRecord first(FCluster.settings(FDatabase, u"KASA-1"_s), u"c1"_s);
        TCentralRecord second(FCluster.settings(FDatabase, u"KASA-2"_s), u"c2"_s);
        for (qint32 id = 1; id <= ids.dayAfter; ++id)
            QCOMPARE(first.deliver(one.query(), id).outcome, TDeliveryResult::Delivered);
        for (qint32 id = 1; id <= 3; ++id)
            QCOMPARE(second.deliver(two.query(), id).outcome, TDeliveryResult::Delivered);
        // The serial numbers of the suite's search case.
        TCalculating withSerials = reportfixture::cashCount(0, u"PLN"_s, L{{u"100"_s, u"2"_s}});
        withSerials.serialNo = {{u"QX0001"_s, u"100"_s, u"PLN"_s}, {u"QX0002"_s, u"100"_s, u"PLN"_s}};
        const qint32 serialCount = two.store(withSerials, at(20, 9, 0), 5);
        QCOMPARE(second.deliver(two.query(), serialCount).outcome, TDeliveryResult::Delivered);
    }

    void totalsAgainstAHandCount_data()
    {
        QTest::addColumn<QStringList>("stations");
        QTest::addColumn<QString>("currency");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QList<TCentralTotals>>("expected");

        // In 03-04..03-06, both directions: KASA-1 has 900 PLN in, 600 PLN out, 500 EUR in, vouchers worth
        // 150.50 and 50 PLN counted in background mode (the days around are outside); KASA-2 700 PLN in,
        // 200 PLN out and 1000 EUR out. Pieces of 10, 20, 50, 100, 200, 500, pay-outs negative.
        const auto k1eur = totals(u"KASA-1"_s, u"EUR"_s, 1, 50000, {0, 0, 0, 0, 0, 1});
        const auto k1pln = totals(u"KASA-1"_s, u"PLN"_s, 2, 30000, {0, -10, 12, 3, -2, 0});
        const auto k1bon = totals(u"KASA-1"_s, u""_s, 1, 15050, {0, 0, 0, 0, 0, 0});
        const auto k2eur = totals(u"KASA-2"_s, u"EUR"_s, 1, -100000, {0, 0, 0, 0, 0, -2});
        const auto k2pln = totals(u"KASA-2"_s, u"PLN"_s, 2, 50000, {0, 0, -4, 7, 0, 0});
        const auto background = undirected(u""_s, u"PLN"_s, 1, 5000, {5, 0, 0, 0, 0, 0});
        const auto k1background = undirected(u"KASA-1"_s, u"PLN"_s, 1, 5000, {5, 0, 0, 0, 0, 0});
        QTest::newRow("every station") << QStringList() << QString() << 8
                                       << QList<TCentralTotals>{
                                              totals(u""_s, u"EUR"_s, 2, -50000, {0, 0, 0, 0, 0, -1}),
                                              totals(u""_s, u"PLN"_s, 4, 80000, {0, -10, 8, 10, -2, 0}),
                                              totals(u""_s, u""_s, 1, 15050, {0, 0, 0, 0, 0, 0}),
                                              k1eur,
                                              k1pln,
                                              k1bon,
                                              k2eur,
                                              k2pln,
                                              background,
                                              k1background};
        QTest::newRow("one station") << QStringList{u"KASA-2"_s} << QString() << 3
                                     << QList<TCentralTotals>{totals(u""_s, u"EUR"_s, 1, -100000, {0, 0, 0, 0, 0, -2}),
                                                              totals(u""_s, u"PLN"_s, 2, 50000, {0, 0, -4, 7, 0, 0}),
                                                              k2eur, k2pln};
        QTest::newRow("one currency") << QStringList{u"KASA-1"_s, u"KASA-2"_s} << u"PLN"_s << 5
                                      << QList<TCentralTotals>{
                                             totals(u""_s, u"PLN"_s, 4, 80000, {0, -10, 8, 10, -2, 0}), k1pln, k2pln,
                                             background, k1background};
        QTest::newRow("unknown station") << QStringList{u"KASA-9"_s} << QString() << 0 << QList<TCentralTotals>{};
    }

    void totalsAgainstAHandCount()
    {
        QFETCH(QStringList, stations);
        QFETCH(QString, currency);
        QFETCH(QList<TCentralTotals>, expected);
        TCentralReportFilter filter;
        filter.stations = stations;
        filter.currency = currency;
        filter.dateFrom = QDate(2024, 3, 4);
        filter.dateTo = QDate(2024, 3, 6);
        QSqlDatabase db = openCentralDatabase(FCluster.settings(FDatabase, u"admin"_s), u"report"_s);
        {
            QSqlQuery query(db);
            const QList<TCentralTotals> actual = loadCentralTotals(query, filter);
            QCOMPARE(describe(actual), describe(expected));

            TCalculatingRptList rows;
            QStringList rowStations;
            QTEST(loadCentralReportRows(query, filter, rows, rowStations), "rows");
            // The rows add up to the server's totals, currency by currency, background counts apart.
            QMap<QPair<bool, QString>, qint64> fromRows;
            QStringList backgroundStations;
            for (qsizetype i = 0; i < rows.Count(); ++i) {
                const TCalculatingRpt& row = rows.CurrentItem();
                const qint64 amount = row.Calculating->data.TotalAmmount();
                const bool apart = row.Calculating->direction != 0 && row.Calculating->direction != 1;
                fromRows[{apart, row.Calculating->data.currency}] += row.Calculating->direction == 1 ? -amount : amount;
                if (apart)
                    backgroundStations.append(rowStations.at(i));
                rows.Next();
            }
            for (const TCentralTotals& sums : expected)
                if (sums.station.isEmpty())
                    QCOMPARE(fromRows.value({sums.undirected, sums.currency}), sums.amount);
            if (!stations.isEmpty())
                for (const QString& station : std::as_const(rowStations))
                    QVERIFY(stations.contains(station));

            // Background counts get a group of their own with their own totals, as on the desk's report; every
            // record keeps its station.
            const TReportContent content = prepareCentralReportContent(rows, rowStations, actual, filter);
            QCOMPARE(content.groups.size(), backgroundStations.isEmpty() ? 1 : 2);
            QStringList labels;
            for (const TCentralTotals& sums : expected)
                labels.append(centralTotalLabel(sums));
            QStringList shown;
            QStringList shownStations;
            for (const TReportGroup& group : content.groups) {
                for (const TReportTotal& line : group.totals)
                    shown.append(line.label);
                for (const TReportRecord& record : group.records)
                    shownStations.append(record.station);
            }
            QCOMPARE(shown, labels);
            if (!expected.isEmpty()) {
                QCOMPARE(content.stationTitle, u"Stanowisko"_s);
                QCOMPARE(content.groups.first().records.first().station, rowStations.first());
            }
            if (!backgroundStations.isEmpty()) {
                const TReportGroup& apart = content.groups.last();
                QCOMPARE(apart.caption, undirectedGroupCaption());
                QStringList apartStations;
                for (const TReportRecord& record : apart.records)
                    apartStations.append(record.station);
                QCOMPARE(apartStations, backgroundStations);
                QVERIFY(apart.totals.first().label.startsWith(u"RAZEM BEZ TYPU"_s));
            }
            QStringList sortedShown = shownStations;
            QStringList sortedRows = rowStations;
            sortedShown.sort();
            sortedRows.sort();
            QCOMPARE(sortedShown, sortedRows);
        }
        db = QSqlDatabase();
        closeCentralDatabase(u"report"_s);
    }

    void reportCommandPrintsStationsAndTotals()
    {
        const QString pdf = FDataDir.filePath(u"branch.pdf"_s);
        for (const QStringList& command :
             {QStringList{u"central"_s, u"report"_s}, QStringList{u"report"_s, u"--central"_s}}) {
            QFile::remove(pdf);
            const Run run = cli(command + QStringList{u"--from"_s, u"2024-03-04"_s, u"--to"_s, u"2024-03-06"_s,
                                                      u"--pdf"_s, pdf, u"--data-dir"_s, FDataDir.path()});
            QVERIFY2(run.exitCode == 0, qPrintable(run.err));
            QVERIFY2(run.out.contains(u"8 reports"_s), qPrintable(run.out));
            const QString text = pdfText(pdf);
            for (const QString& expected :
                 {u"Stanowisko"_s, u"KASA-1"_s, u"KASA-2"_s, u"ŁĄCZNIE PLN:"_s, u"800,00"_s, u"ŁĄCZNIE EUR:"_s,
                  u"−500,00"_s, u"ŁĄCZNIE bony:"_s, u"150,50"_s, u"KASA-2 EUR:"_s, u"−1 000,00"_s, u"BILANS"_s,
                  u"Bez typu operacji"_s, u"RAZEM BEZ TYPU PLN:"_s, u"50,00"_s})
                QVERIFY2(text.contains(expected), qPrintable(expected + u" not in:\n"_s + text));
        }

        Run run = cli({u"central"_s, u"report"_s, u"--station"_s, u"KASA-2"_s, u"--in"_s, u"--from"_s, u"2024-03-04"_s,
                       u"--to"_s, u"2024-03-06"_s, u"--pdf"_s, pdf, u"--data-dir"_s, FDataDir.path()});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QVERIFY2(run.out.contains(u"1 reports"_s), qPrintable(run.out));
        QVERIFY(!pdfText(pdf).contains(u"KASA-1"_s));

        run = cli({u"central"_s, u"report"_s, u"--from"_s, u"2023-01-01"_s, u"--to"_s, u"2023-01-02"_s, u"--pdf"_s, pdf,
                   u"--data-dir"_s, FDataDir.path()});
        QCOMPARE(run.exitCode, 3);
        run = cli({u"central"_s, u"report"_s, u"--from"_s, u"2024-03-04"_s, u"--pdf"_s, pdf, u"--data-dir"_s,
                   FDataDir.path()});
        QCOMPARE(run.exitCode, 2);
    }

    void serialCommandSearchesEveryStation()
    {
        Run run = cli({u"central"_s, u"serial"_s, u"--data-dir"_s, FDataDir.path(), u"QX*"_s});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.first().split(u'\t').mid(0, 5),
                 (QStringList{u"QX0001"_s, u"100"_s, u"PLN"_s, u"KASA-2"_s, u"4"_s}));
        QVERIFY(lines.first().contains(u"Jan Kowalski\twpłata"_s));
        QCOMPARE(cli({u"central"_s, u"serial"_s, u"--data-dir"_s, FDataDir.path(), u"QX9"_s}).exitCode, 3);
        QCOMPARE(cli({u"central"_s, u"serial"_s, u"--data-dir"_s, FDataDir.path(), u"Q*X*"_s}).exitCode, 2);
        // The desk's own search command goes to the central record with --central.
        const Run same = cli({u"serial"_s, u"--central"_s, u"--data-dir"_s, FDataDir.path(), u"QX*"_s});
        QCOMPARE(same.exitCode, 0);
        QCOMPARE(same.out, run.out);
        QCOMPARE(cli({u"serial"_s, u"--central"_s, u"--csv"_s, u"--data-dir"_s, FDataDir.path(), u"QX*"_s}).exitCode,
                 2);
    }

    void wrongPasswordIsAFailureWithoutThePassword()
    {
        writeIni(u"not-the-password"_s);
        const Run run = cli({u"central"_s, u"serial"_s, u"--data-dir"_s, FDataDir.path(), u"QX*"_s});
        writeIni(testsupport::TPgCluster::adminPassword());
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(u"password authentication failed"_s), qPrintable(run.err));
        QVERIFY(!run.err.contains(u"not-the-password"_s));
    }

    void cleanupTestCase() { QCOMPARE(FCluster.stop(), QString()); }
};

QTEST_GUILESS_MAIN(TestCentralReport)
#include "test_centralreport.moc"
