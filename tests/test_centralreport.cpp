// The branch report and the central commands of kasjer-cli, against a real PostgreSQL server started by the
// suite: two desks' counts in the central record, totals checked against a count by hand, and the drawers' last
// closes beside them.
#include "drawer/declaredamount.h"
#include "integrations/centralconnection.h"
#include "integrations/centralpeer.h"
#include "integrations/centralrecord.h"
#include "integrations/centralschema.h"
#include "pgcluster.h"
#include "reception/countrecorder.h"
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
// Amounts are held as whole numbers of 1/AmountScale of a currency unit, so dividing by S gives
// whole units; the closes compared that way below have no fraction to lose.
constexpr qint64 S = TCalculatingData::AmountScale;

namespace {

// pieces: of 10, 20, 50, 100, 200 and 500.
TCentralTotals totals(const QString& station, const QString& currency, qint64 counts, qint64 amount,
                      std::array<qint64, 6> pieces, bool undirected = false)
{
    // A denomination whose pieces net to zero gets no entry, so the loaded totals must leave it
    // out too. For {0, -10, 12, 3, -2, 0} the map holds 20, 50, 100 and 200 only.
    QMap<int, qint64> byDenom;
    for (std::size_t i = 0; i < pieces.size(); ++i)
        if (pieces[i] != 0)
            byDenom.insert(kReportDenoms[i], pieces[i]);
    // The amount comes in hundredths, 30000 for 300,00, and is multiplied by the scale before the
    // division by 100, so that no fraction is cut off on the way.
    return TCentralTotals{station, currency, undirected, counts, amount * TCalculatingData::AmountScale / 100, byDenom};
}

// Voucher counts: no currency code, the number of vouchers as the pieces of "denomination" 0.
TCentralTotals vouchers(const QString& station, qint64 counts, qint64 amount, qint64 pieces)
{
    // The empty braces give six zeros, so the map starts with no banknote entries and the voucher
    // pieces are its only one.
    TCentralTotals t = totals(station, QString(), counts, amount, {});
    t.pieces.insert(0, pieces);
    return t;
}

// Counts stored in background mode, neither pay-ins nor pay-outs.
TCentralTotals undirected(const QString& station, const QString& currency, qint64 counts, qint64 amount,
                          std::array<qint64, 6> pieces)
{
    // The same fields as a directed total; only the flag differs, and it is what keeps these sums
    // apart from a directed total of the same station and currency.
    return totals(station, currency, counts, amount, pieces, true);
}

// Totals are compared as text so that a failing QCOMPARE prints the differing line in readable
// form. A QMap iterates in key order, so the pieces come out by rising denomination and equal
// totals give equal lines.
QStringList describe(const QList<TCentralTotals>& list)
{
    QStringList lines;
    for (const TCentralTotals& t : list) {
        QStringList pieces;
        for (auto it = t.pieces.cbegin(); it != t.pieces.cend(); ++it)
            pieces.append(u"%1x%2"_s.arg(it.value()).arg(it.key()));
        // The two-argument arg() fills %1 and %2 together and each later call fills the lowest
        // number left, so the flag's text, given last as %6, still lands right after the currency.
        // One 500-euro pay-in at KASA-1 reads "KASA-1/EUR: 1 counts, ..., pieces 1x500".
        lines.append(u"%1/%2%6: %3 counts, %4, pieces %5"_s.arg(t.station, t.currency)
                         .arg(t.counts)
                         .arg(t.amount)
                         .arg(pieces.join(u' '))
                         .arg(t.undirected ? u" without a direction"_s : QString()));
    }
    return lines;
}

} // namespace

// Lets the type travel through the QVariant-based test data table, where the "expected" column
// holds lists of it. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(TCentralTotals)

class TestCentralReport : public QObject
{
    Q_OBJECT

    testsupport::TPgCluster FCluster;
    // The data folder given to the central commands: it holds kasjer.ini with the server's address
    // and takes the PDFs the tests write. It is deleted with the test object.
    QTemporaryDir FDataDir;
    // Set once in initTestCase; cli() cannot run before that.
    QString FCli;
    const QString FDatabase = u"branch"_s;
    // Number of the count that came in the sealed bag, set at the end of initTestCase and expected
    // in the seal search's output.
    qint32 FSealCount = 0;

    // The exit code stays -1 when the program did not start or did not end in time. No test
    // expects -1, so such a run fails at its exit code check.
    struct Run
    {
        int exitCode = -1;
        QString out;
        QString err;
    };

    // Runs kasjer-cli to its end and hands back the exit code and both streams. In the tests 0 is
    // success, 1 a failure such as a refused login, 2 a refused command line and 3 nothing found.
    Run cli(const QStringList& args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // In a build with AddressSanitizer a leak reported at exit would change the exit code and
        // add text to the error stream, and the tests compare both.
        env.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
        p.setProcessEnvironment(env);
        p.setProgram(FCli);
        p.setArguments(args);
        Run r;
        // On a timeout the process may still be running; the QProcess destructor kills it when p
        // goes out of scope, so it does not outlive this call.
        if (!testsupport::startProgram(p) || !p.waitForFinished(60000))
            return r;
        r.exitCode = p.exitCode();
        // Windows' console streams end lines with CR LF.
        r.out = QString::fromUtf8(p.readAllStandardOutput()).replace(u"\r\n"_s, u"\n"_s);
        r.err = QString::fromUtf8(p.readAllStandardError()).replace(u"\r\n"_s, u"\n"_s);
        return r;
    }

    // Replaces the whole file. Each command is a new process, so a test can change the password
    // for a single run, but it has to write the right one back for the tests after it.
    void writeIni(const QString& password)
    {
        QFile ini(FDataDir.filePath(u"kasjer.ini"_s));
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The port is filled in first as %1; database, user and password then go in by one call,
        // which does not look for placeholders inside the values it inserts. A password with "%4"
        // in it would be written as it is.
        ini.write(
            u"[central]\nactive=1\nhost=127.0.0.1\nport=%1\ndatabase=%2\nuser=%3\npassword=%4\nsslmode=disable\n"_s
                .arg(FCluster.port())
                .arg(FDatabase, testsupport::TPgCluster::adminUser(), password)
                .toUtf8());
    }

    // The layout option keeps the cells of a table row on one text line, which reading a total
    // line's figures depends on.
    static QString pdfText(const QString& pdf) { return testsupport::pdfToText(pdf, {u"-layout"_s}); }

private slots:
    // Runs once, and all tests share the database it fills. The totals tests count on 4 to 6 March
    // 2024 for every station, so counts added by other tests must stay off those days: KASA-3 uses
    // the 10th, KASA-5 the 12th and the serial number count the 20th.
    void initTestCase()
    {
        FCli = testsupport::programPath(u"kasjer-cli"_s);
        QVERIFY2(QFile::exists(FCli), qPrintable(FCli));
        const QString problem = FCluster.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // The cluster's helpers return the problem as text, so an empty string means success.
        QCOMPARE(FCluster.createDatabase(FDatabase), QString());
        // Must come before the first command, which takes the server's address and password from
        // this file.
        writeIni(testsupport::TPgCluster::adminPassword());

        // The schema comes from the command, as at a branch; a second run has nothing to do.
        Run init = cli({u"central"_s, u"init"_s, u"--data-dir"_s, FDataDir.path()});
        QVERIFY2(init.exitCode == 0, qPrintable(init.err));
        // A database just created has no schema yet, which the command reports as version 0.
        QVERIFY2(init.out.contains(u"schema version %1 (was 0)"_s.arg(TCentralSchema::CurrentVersion)),
                 qPrintable(init.out));
        init = cli({u"central"_s, u"init"_s, u"--data-dir"_s, FDataDir.path()});
        QVERIFY2(init.out.contains(u"nothing to do"_s), qPrintable(init.out));
        // The command reads the password from the ini file; what it prints must not repeat it.
        QVERIFY(!init.out.contains(testsupport::TPgCluster::adminPassword()));

        // KASA-1: the print suites' standard counts; KASA-2: three of its own.
        reportfixture::TReportDb one(u"kasa-1"_s);
        reportfixture::TReportDb two(u"kasa-2"_s);
        QVERIFY(one.isOpen() && two.isOpen());
        // The standard counts include days on both sides of 4 to 6 March, so the totals also show
        // that the date limits hold. The returned ids name the single counts; dayAfter is the last
        // one delivered below.
        const reportfixture::TStandardReports ids = reportfixture::storeStandardReports(one);
        // The first argument of cashCount is the direction, 0 for a pay-in and 1 for a pay-out;
        // at() takes the day of March 2024, the hour and the minute. 7 x 100 is the 700 PLN in,
        // and 4 x 50 and 2 x 500 below are the 200 PLN and 1000 EUR out.
        two.store(reportfixture::cashCount(0, u"PLN"_s, L{{u"100"_s, u"7"_s}}), at(4, 11, 0), 5);
        two.store(reportfixture::cashCount(1, u"PLN"_s, L{{u"50"_s, u"4"_s}}), at(5, 12, 0), 6);
        two.store(reportfixture::cashCount(1, u"EUR"_s, L{{u"500"_s, u"2"_s}}), at(6, 13, 0), 6);
        TCentralRecord first(FCluster.settings(FDatabase, u"KASA-1"_s), u"c1"_s);
        TCentralRecord second(FCluster.settings(FDatabase, u"KASA-2"_s), u"c2"_s);
        // Delivery goes by the id in the desk's own database. Ids start at 1 in a new database, so
        // the loop reaches every count up to and including dayAfter.
        for (qint32 id = 1; id <= ids.dayAfter; ++id)
            QCOMPARE(first.deliver(one.query(), id).outcome, TDeliveryResult::Delivered);
        for (qint32 id = 1; id <= 3; ++id)
            QCOMPARE(second.deliver(two.query(), id).outcome, TDeliveryResult::Delivered);
        // The serial numbers of the suite's search case.
        TCalculating withSerials = reportfixture::cashCount(0, u"PLN"_s, L{{u"100"_s, u"2"_s}});
        // One serial number for each of the two notes, both with the prefix QX that the search
        // test looks for.
        withSerials.serialNo = {{u"QX0001"_s, u"100"_s, u"PLN"_s}, {u"QX0002"_s, u"100"_s, u"PLN"_s}};
        // The fourth count in this database, hence the number 4 in the serial search's output. The
        // 20th keeps it out of the totals' days.
        const qint32 serialCount = two.store(withSerials, at(20, 9, 0), 5);
        // It came in a sealed bag with a slip.
        TCountRecorder::ensureTables(two.query());
        // The slip declares 250 PLN while 2 x 100 = 200 PLN were counted, so the seal search has
        // two different amounts to show and a mix-up of the two columns would be noticed.
        TDeclaredAmount slip;
        slip.reportId = serialCount;
        slip.declared = 250 * TCalculatingData::AmountScale;
        slip.sealNo = u"QB 17"_s;
        // The slip is saved before the count is delivered. This is the count's only delivery, so a
        // slip stored later would not be in the central record for the seal search.
        TDeclaredAmounts::save(two.query(), slip, u"PLN"_s);
        QCOMPARE(second.deliver(two.query(), serialCount).outcome, TDeliveryResult::Delivered);
        FSealCount = serialCount;
    }

    void totalsAgainstAHandCount_data()
    {
        // An empty station list means every station and an empty currency every currency. "rows"
        // is the number of single counts behind the totals, and "expected" also fixes the order of
        // the totals.
        QTest::addColumn<QStringList>("stations");
        QTest::addColumn<QString>("currency");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QList<TCentralTotals>>("expected");

        // In 03-04..03-06, both directions: KASA-1 has 900 PLN in, 600 PLN out, 500 EUR in, vouchers worth
        // 150.50 and 50 PLN counted in background mode (the days around are outside); KASA-2 700 PLN in,
        // 200 PLN out and 1000 EUR out. Pieces of 10, 20, 50, 100, 200, 500, pay-outs negative.
        const auto k1eur = totals(u"KASA-1"_s, u"EUR"_s, 1, 50000, {0, 0, 0, 0, 0, 1});
        // Pay-ins less pay-outs: 900 - 600 = 300 PLN. The pieces agree: -10 x 20 + 12 x 50 + 3 x
        // 100 - 2 x 200 = -200 + 600 + 300 - 400 = 300.
        const auto k1pln = totals(u"KASA-1"_s, u"PLN"_s, 2, 30000, {0, -10, 12, 3, -2, 0});
        const auto k1bon = vouchers(u"KASA-1"_s, 1, 15050, 3);
        const auto k2eur = totals(u"KASA-2"_s, u"EUR"_s, 1, -100000, {0, 0, 0, 0, 0, -2});
        // 7 x 100 paid in less 4 x 50 paid out: 700 - 200 = 500 PLN from two counts.
        const auto k2pln = totals(u"KASA-2"_s, u"PLN"_s, 2, 50000, {0, 0, -4, 7, 0, 0});
        // An empty station name marks a total over all chosen stations. Background counts have no
        // direction and so no sign: 5 x 10 = 50 PLN.
        const auto background = undirected(u""_s, u"PLN"_s, 1, 5000, {5, 0, 0, 0, 0, 0});
        const auto k1background = undirected(u"KASA-1"_s, u"PLN"_s, 1, 5000, {5, 0, 0, 0, 0, 0});
        // The eight rows are two EUR, four PLN, one voucher and one background count. Totals over
        // all stations come first, then each station's, then the background ones in the same
        // order. PLN is 300 + 500 = 800, with 12 - 4 = 8 fifties and 3 + 7 = 10 hundreds; EUR is
        // 500 - 1000 = -500.
        QTest::newRow("every station") << QStringList() << QString() << 8
                                       << QList<TCentralTotals>{
                                              totals(u""_s, u"EUR"_s, 2, -50000, {0, 0, 0, 0, 0, -1}),
                                              totals(u""_s, u"PLN"_s, 4, 80000, {0, -10, 8, 10, -2, 0}),
                                              vouchers(u""_s, 1, 15050, 3),
                                              k1eur,
                                              k1pln,
                                              k1bon,
                                              k2eur,
                                              k2pln,
                                              background,
                                              k1background};
        // With a single station the overall totals are still listed and equal the station's own.
        // No voucher or background line appears, since KASA-2 has neither.
        QTest::newRow("one station") << QStringList{u"KASA-2"_s} << QString() << 3
                                     << QList<TCentralTotals>{totals(u""_s, u"EUR"_s, 1, -100000, {0, 0, 0, 0, 0, -2}),
                                                              totals(u""_s, u"PLN"_s, 2, 50000, {0, 0, -4, 7, 0, 0}),
                                                              k2eur, k2pln};
        // Vouchers carry no currency code, so a currency filter drops them; the background count
        // in PLN stays. That leaves four directed rows and one background row.
        QTest::newRow("one currency") << QStringList{u"KASA-1"_s, u"KASA-2"_s} << u"PLN"_s << 5
                                      << QList<TCentralTotals>{
                                             totals(u""_s, u"PLN"_s, 4, 80000, {0, -10, 8, 10, -2, 0}), k1pln, k2pln,
                                             background, k1background};
        // A station without counts gives an empty list, not totals of zero.
        QTest::newRow("unknown station") << QStringList{u"KASA-9"_s} << QString() << 0 << QList<TCentralTotals>{};
    }

    // Checks one filter in three steps: the totals summed by the server, the single rows added up
    // here, and the report content built from both. An error in one step shows as a disagreement
    // with the others or with the count by hand.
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
            // The query lives in this inner block so that it is gone before the connection is
            // closed; Qt wants no query left on a connection that is removed.
            QSqlQuery query(db);
            const QList<TCentralTotals> actual = loadCentralTotals(query, filter);
            QCOMPARE(describe(actual), describe(expected));

            TCalculatingRptList rows;
            QStringList rowStations;
            // QTEST compares the number of loaded rows with the "rows" column. The list and
            // rowStations run side by side, so entry i of one belongs to entry i of the other.
            QTEST(loadCentralReportRows(query, filter, rows, rowStations), "rows");
            // The rows add up to the server's totals, currency by currency, background counts apart.
            QMap<QPair<bool, QString>, qint64> fromRows;
            // Stations of the background rows in loading order, to be compared with the records of
            // the report's second group.
            QStringList backgroundStations;
            for (qsizetype i = 0; i < rows.Count(); ++i) {
                // The list is read through its own cursor, which Next() moves on at the end of
                // each round; skipping it would pair a row with another row's station.
                const TCalculatingRpt& row = rows.CurrentItem();
                const qint64 amount = row.Calculating->data.TotalAmmount();
                // Any direction other than 0 and 1 counts as background.
                const bool apart = row.Calculating->direction != 0 && row.Calculating->direction != 1;
                // The stored amount has no sign for its direction, so a pay-out is subtracted
                // here: KASA-2's PLN rows give 700 - 200 = 500. The flag in the key keeps the 50
                // PLN of background from being added to the 800 PLN of directed counts.
                fromRows[{apart, row.Calculating->data.currency}] += row.Calculating->direction == 1 ? -amount : amount;
                if (apart)
                    backgroundStations.append(rowStations.at(i));
                rows.Next();
            }
            // The sums above are kept per currency and not per station, so only the totals over
            // all stations have a counterpart in them.
            for (const TCentralTotals& sums : expected)
                if (sums.station.isEmpty())
                    QCOMPARE(fromRows.value({sums.undirected, sums.currency}), sums.amount);
            if (!stations.isEmpty())
                for (const QString& station : std::as_const(rowStations))
                    QVERIFY(stations.contains(station));

            // Background counts get a group of their own with their own totals, as on the desk's report; every
            // record keeps its station.
            const TReportContent content = prepareCentralReportContent(rows, rowStations, actual, filter);
            // One group is expected even when no row matched, as for the unknown station; a second
            // one exists only when there are background rows.
            QCOMPARE(content.groups.size(), backgroundStations.isEmpty() ? 1 : 2);
            QStringList labels;
            // Labels are compared across all groups in one list, which also fixes their order: the
            // directed totals first, the background ones after them.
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
            // Without rows there is no first record to look at. With rows, the first one loaded is
            // a directed count in these cases and so opens the first group.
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
            // Grouping moves background records behind the directed ones, so the order may differ
            // from the loading order. Sorted lists still show that no record was lost, doubled or
            // given another station.
            QStringList sortedShown = shownStations;
            QStringList sortedRows = rowStations;
            sortedShown.sort();
            sortedRows.sort();
            QCOMPARE(sortedShown, sortedRows);
        }
        // Lets go of the last handle on the connection; closing it by name while db still refers
        // to it would leave it in use.
        db = QSqlDatabase();
        closeCentralDatabase(u"report"_s);
    }

    // A euro count with 5-euro notes and a count stored with no one signed in, printed by the desk and by the
    // branch: the branch's totals carry the euro's own denominations as the desk's do (their pieces add up to
    // the amount), and the count without an operator reads "(bez operatora)" in both.
    void branchTotalsMatchTheDesks()
    {
        const QString day = u"2024-03-10"_s;
        const QString deskPdf = FDataDir.filePath(u"desk.pdf"_s);
        const QString branchPdf = FDataDir.filePath(u"branch-eur.pdf"_s);
        {
            reportfixture::TReportDb three(u"kasa-3"_s);
            QVERIFY(three.isOpen());
            // 3 x 500 + 1 x 50 + 2 x 20 + 12 x 5 = 1500 + 50 + 40 + 60 = 1650 EUR, in four
            // different denominations so that a dropped column shows.
            const qint32 eur = three.store(
                reportfixture::cashCount(
                    0, u"EUR"_s, L{{u"500"_s, u"3"_s}, {u"50"_s, u"1"_s}, {u"20"_s, u"2"_s}, {u"5"_s, u"12"_s}}),
                at(10, 9, 0), 5);
            // The first -1 is the direction, neither in nor out; the last one stands for no
            // operator.
            const qint32 background =
                three.store(reportfixture::cashCount(-1, u"PLN"_s, L{{u"100"_s, u"4"_s}}), at(10, 9, 30), -1);
            TCentralRecord third(FCluster.settings(FDatabase, u"KASA-3"_s), u"c3"_s);
            QCOMPARE(third.deliver(three.query(), eur).outcome, TDeliveryResult::Delivered);
            QCOMPARE(third.deliver(three.query(), background).outcome, TDeliveryResult::Delivered);
            // The test's own connection is closed before the command opens the same desk database.
            three.close();
            // The desk's report reads the folder of kasa-3 itself, while the branch's report below
            // goes by the ini file in FDataDir to the central record.
            const Run desk = cli(
                {u"report"_s, u"--from"_s, day, u"--to"_s, day, u"--pdf"_s, deskPdf, u"--data-dir"_s, three.folder()});
            QVERIFY2(desk.exitCode == 0, qPrintable(desk.err));
        }
        const Run branch = cli({u"central"_s, u"report"_s, u"--station"_s, u"KASA-3"_s, u"--from"_s, day, u"--to"_s,
                                day, u"--pdf"_s, branchPdf, u"--data-dir"_s, FDataDir.path()});
        QVERIFY2(branch.exitCode == 0, qPrintable(branch.err));
        const QString deskText = pdfText(deskPdf);
        const QString branchText = pdfText(branchPdf);
        // The figures of a total line, label left out.
        const auto figures = [](const QString& text, const QString& label) {
            // The label is escaped, so its characters are matched as they stand, and the multiline
            // option lets ^ and $ match at each line of the page text.
            const QRegularExpression line(u"^\\s*"_s + QRegularExpression::escape(label) + u"(.*)$"_s,
                                          QRegularExpression::MultilineOption);
            const QRegularExpressionMatch m = line.match(text);
            // Splitting at spaces also splits the thousands: "1 650,00" becomes "1" and "650,00".
            // A missing line gives a marker of its own, distinct from a line with no figures.
            return m.hasMatch() ? m.captured(1).split(u' ', Qt::SkipEmptyParts) : QStringList{u"(no line)"_s};
        };
        const QStringList deskEur = figures(deskText, u"ŁĄCZNIE EUR:"_s);
        // 1 650,00: 3 x 500, 1 x 50, 2 x 20 and 12 x 5, in the columns 5, 20, 50 and 500.
        QCOMPARE(deskEur, (QStringList{u"1"_s, u"650,00"_s, u"12"_s, u"0"_s, u"2"_s, u"1"_s, u"0"_s, u"0"_s, u"3"_s}));
        // KASA-3 is the only station asked for, so the overall line and the station's own line
        // must both equal the desk's total.
        QCOMPARE(figures(branchText, u"ŁĄCZNIE EUR:"_s), deskEur);
        QCOMPARE(figures(branchText, u"KASA-3 EUR:"_s), deskEur);
        QCOMPARE(figures(branchText, u"RAZEM BEZ TYPU PLN:"_s), figures(deskText, u"RAZEM BEZ TYPU PLN:"_s));
        QVERIFY2(deskText.contains(u"(bez operatora)"_s), qPrintable(deskText));
        // The branch's narrower cashier column breaks the words onto two lines.
        QVERIFY2(branchText.contains(u"(bez"_s) && branchText.contains(u"operatora)"_s), qPrintable(branchText));
    }

    void reportCommandPrintsStationsAndTotals()
    {
        const QString pdf = FDataDir.filePath(u"branch.pdf"_s);
        for (const QStringList& command :
             {QStringList{u"central"_s, u"report"_s}, QStringList{u"report"_s, u"--central"_s}}) {
            // The file of the first spelling is removed, so the second cannot pass on a PDF it did
            // not write itself.
            QFile::remove(pdf);
            const Run run = cli(command + QStringList{u"--from"_s, u"2024-03-04"_s, u"--to"_s, u"2024-03-06"_s,
                                                      u"--pdf"_s, pdf, u"--data-dir"_s, FDataDir.path()});
            QVERIFY2(run.exitCode == 0, qPrintable(run.err));
            QVERIFY2(run.out.contains(u"8 reports"_s), qPrintable(run.out));
            const QString text = pdfText(pdf);
            // Negative amounts are printed with the minus sign U+2212 and not a hyphen, and the
            // expected texts use the same character. The −500,00 is the EUR balance over both
            // stations.
            for (const QString& expected :
                 {u"Stanowisko"_s, u"KASA-1"_s, u"KASA-2"_s, u"ŁĄCZNIE PLN:"_s, u"800,00"_s, u"ŁĄCZNIE EUR:"_s,
                  u"−500,00"_s, u"ŁĄCZNIE bony:"_s, u"150,50"_s, u"KASA-2 EUR:"_s, u"−1 000,00"_s, u"BILANS"_s,
                  u"Bez typu operacji"_s, u"RAZEM BEZ TYPU PLN:"_s, u"50,00"_s})
                QVERIFY2(text.contains(expected), qPrintable(expected + u" not in:\n"_s + text));
        }

        // With --in only pay-ins are taken, and KASA-2 has a single one in these days, the 700
        // PLN.
        Run run = cli({u"central"_s, u"report"_s, u"--station"_s, u"KASA-2"_s, u"--in"_s, u"--from"_s, u"2024-03-04"_s,
                       u"--to"_s, u"2024-03-06"_s, u"--pdf"_s, pdf, u"--data-dir"_s, FDataDir.path()});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QVERIFY2(run.out.contains(u"1 reports"_s), qPrintable(run.out));
        QVERIFY(!pdfText(pdf).contains(u"KASA-1"_s));

        // A valid period without counts is told apart by exit code 3 and a message on the error
        // stream.
        run = cli({u"central"_s, u"report"_s, u"--from"_s, u"2023-01-01"_s, u"--to"_s, u"2023-01-02"_s, u"--pdf"_s, pdf,
                   u"--data-dir"_s, FDataDir.path()});
        QCOMPARE(run.exitCode, 3);
        QCOMPARE(run.err.trimmed(), u"kasjer-cli central report: nothing matched"_s);
        // A start date without an end date is refused with exit code 2, a different answer from
        // finding nothing.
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
        // The first five tab-separated fields are serial number, denomination, currency, station
        // and the number of the count at that station.
        QCOMPARE(lines.first().split(u'\t').mid(0, 5),
                 (QStringList{u"QX0001"_s, u"100"_s, u"PLN"_s, u"KASA-2"_s, u"4"_s}));
        QVERIFY(lines.first().contains(u"Jan Kowalski\twpłata"_s));
        // Without the asterisk the whole number has to match, so QX9 finds nothing.
        QCOMPARE(cli({u"central"_s, u"serial"_s, u"--data-dir"_s, FDataDir.path(), u"QX9"_s}).exitCode, 3);
        // An asterisk at the end is accepted, as above, but this pattern with one in the middle is
        // refused as a wrong command line.
        QCOMPARE(cli({u"central"_s, u"serial"_s, u"--data-dir"_s, FDataDir.path(), u"Q*X*"_s}).exitCode, 2);
        // The desk's own search command goes to the central record with --central.
        const Run same = cli({u"serial"_s, u"--central"_s, u"--data-dir"_s, FDataDir.path(), u"QX*"_s});
        QCOMPARE(same.exitCode, 0);
        QCOMPARE(same.out, run.out);
        // The CSV option is refused together with --central.
        QCOMPARE(cli({u"serial"_s, u"--central"_s, u"--csv"_s, u"--data-dir"_s, FDataDir.path(), u"QX*"_s}).exitCode,
                 2);
    }

    // A sealed deposit is found by its seal number in every station's counts, as serial numbers are.
    void sealSearchesEveryStation()
    {
        // The seal was stored as "QB 17", so finding it by "qb*" shows that upper and lower case
        // are treated alike.
        const Run run = cli({u"central"_s, u"serial"_s, u"--seal"_s, u"--data-dir"_s, FDataDir.path(), u"qb*"_s});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        // The fields are seal number, station, count number, time, declared amount, counted
        // amount, currency and operator. The declared 250,00 stands before the counted 200,00.
        const QString expected = QStringList{u"QB 17"_s,
                                             u"KASA-2"_s,
                                             QString::number(FSealCount),
                                             u"2024-03-20 09:00:00.000"_s,
                                             u"250,00 PLN"_s,
                                             u"200,00 PLN"_s,
                                             u"PLN"_s,
                                             u"Jan Kowalski"_s}
                                     .join(u'\t');
        QCOMPARE(run.out.split(u'\n', Qt::SkipEmptyParts), QStringList{expected});
        // The space in the stored "QB 17" does not matter either: "QB17" gives the same line.
        const Run same = cli({u"serial"_s, u"--central"_s, u"--seal"_s, u"--data-dir"_s, FDataDir.path(), u"QB17"_s});
        QCOMPARE(same.exitCode, 0);
        QCOMPARE(same.out, run.out);
        // Without an asterisk the seal has to match as a whole, so the beginning "QB1" finds
        // nothing.
        QCOMPARE(cli({u"central"_s, u"serial"_s, u"--seal"_s, u"--data-dir"_s, FDataDir.path(), u"QB1"_s}).exitCode, 3);
    }

    void wrongPasswordIsAFailureWithoutThePassword()
    {
        writeIni(u"not-the-password"_s);
        const Run run = cli({u"central"_s, u"serial"_s, u"--data-dir"_s, FDataDir.path(), u"QX*"_s});
        // The right password goes back before the checks, because a failing check leaves the
        // function at once and the later tests would then run with the wrong one.
        writeIni(testsupport::TPgCluster::adminPassword());
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(u"password authentication failed"_s), qPrintable(run.err));
        QVERIFY(!run.err.contains(u"not-the-password"_s));
    }

    // A desk's closes reach the central record through its peer, a delivery of their own; the branch report lists
    // each desk's last close per currency with its difference, kasjer-cli close --central every close of a day.
    void lastClosesInTheBranchReport()
    {
        const QString day = u"2024-03-12"_s;
        const QString pdf = FDataDir.filePath(u"branch-closes.pdf"_s);
        reportfixture::TReportDb five(u"kasa-5"_s);
        QVERIFY(five.isOpen());
        // Only the ordinary counts are gathered here; the counts made for the closes are told from
        // them by number further down.
        QList<qint32> counts;
        counts << five.store(reportfixture::cashCount(0, u"PLN"_s, L{{u"100"_s, u"5"_s}}), at(12, 9, 0), 5)
               << five.store(reportfixture::cashCount(1, u"PLN"_s, L{{u"50"_s, u"2"_s}}), at(12, 10, 0), 5)
               << five.store(reportfixture::cashCount(0, u"EUR"_s, L{{u"20"_s, u"3"_s}}), at(12, 10, 30), 5);
        // Expected 400,00 PLN and 60,00 EUR; 350,00 PLN and 60,00 EUR are in the drawer.
        const QList<TCalculating> shortByFifty{
            reportfixture::cashCount(-1, u"PLN"_s, L{{u"100"_s, u"3"_s}, {u"50"_s, u"1"_s}}),
            reportfixture::cashCount(-1, u"EUR"_s, L{{u"20"_s, u"3"_s}})};
        // In PLN 5 x 100 in less 2 x 50 out leaves 400 expected, and 3 x 100 + 1 x 50 = 350 are
        // counted, so 50 are missing and an explanation goes with the close.
        const TDrawerCloseRecord first =
            reportfixture::signDrawerClose(five, shortByFifty, at(12, 12, 0), u"Brak 50 zł"_s);
        // The next period opens from what was counted: 350,00 PLN, then a pay-in of 100,00 PLN, all of it there.
        counts << five.store(reportfixture::cashCount(0, u"PLN"_s, L{{u"100"_s, u"1"_s}}), at(12, 13, 0), 5);
        // 350 carried over plus 100 paid in makes 450 expected, and 4 x 100 + 1 x 50 = 450 are
        // counted. No euros moved in this period, so the 60 EUR from the first close are expected
        // again.
        const TDrawerCloseRecord second = reportfixture::signDrawerClose(
            five,
            {reportfixture::cashCount(-1, u"PLN"_s, L{{u"100"_s, u"4"_s}, {u"50"_s, u"1"_s}}),
             reportfixture::cashCount(-1, u"EUR"_s, L{{u"20"_s, u"3"_s}})},
            at(12, 17, 30));
        // Each close refers to the one before it, and that is where the next period's opening
        // amounts come from.
        QCOMPARE(second.previous, first.id);

        TCentralRecord record(FCluster.settings(FDatabase, u"KASA-5"_s), u"c5"_s);
        execSql(five.query(), u"SELECT id FROM reports ORDER BY id"_s);
        QList<qint32> all;
        while (five.query().next())
            all.append(five.query().value(0).toInt());
        // Ends the SELECT before the same query object is handed to the deliveries below.
        five.query().finish();
        // Each of the two closes also stored a count per currency, PLN and EUR, so four rows come
        // on top of the four ordinary counts.
        QCOMPARE(all.size(), counts.size() + 4);
        for (const qint32 id : std::as_const(all))
            QCOMPARE(record.deliver(five.query(), id).outcome, TDeliveryResult::Delivered);
        TCentralPeer peer(FCluster.settings(FDatabase, u"KASA-5"_s), five.database());
        for (const TDrawerCloseRecord& close : {first, second}) {
            // Delivered twice, as after an answer lost on the way: the close is there once, as signed.
            for (int attempt = 0; attempt < 2; ++attempt) {
                // For a Close event idReport carries the number of the close and not of a count,
                // and the count passed to deliver() is left empty.
                TDelivery delivery;
                delivery.idReport = close.id;
                delivery.peer = peer.name();
                delivery.event = TDeliveryEvent::Close;
                std::optional<TDeliveryOutcome> outcome;
                peer.deliver(delivery, TCalculating(), [&outcome](const TDeliveryOutcome& o) { outcome = o; });
                // The answer arrives through the callback, which may run only once the event loop
                // turns; this macro keeps it turning for up to 30 seconds. The callback writes to
                // a local variable, so the loop must not go on before it has been called.
                QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 30000);
                QVERIFY2(outcome->kind == TDeliveryOutcome::Delivered, qPrintable(outcome->reason));
            }
        }
        {
            QSqlDatabase db = openCentralDatabase(FCluster.settings(FDatabase, u"KASA-5"_s), u"closes"_s);
            QSqlQuery query(db);
            // Four deliveries must leave two rows. The sum counts the rows with the explanation,
            // which only the first close has, so it is 1.
            QVERIFY(query.exec(u"SELECT count(*), sum(CAST(explanation = 'Brak 50 zł' AS integer)) FROM "
                               u"central_drawer_closes WHERE station = 'KASA-5'"_s));
            QVERIFY(query.next());
            QCOMPARE(query.value(0).toInt(), 2);
            QCOMPARE(query.value(1).toInt(), 1);
            // Per denomination as at the desk: three of the five 100s paid in were counted.
            QVERIFY(query.exec(
                u"SELECT counted_pieces, CAST(counted_amount AS text) FROM central_drawer_close_lines "
                u"WHERE station = 'KASA-5' AND id_close = %1 AND unit = 'PLN' AND denom = '100'"_s.arg(first.id)));
            QVERIFY(query.next());
            QCOMPARE(query.value(0).toLongLong(), 3);
            QCOMPARE(query.value(1).toString(), u"300.0000"_s);
            // One line per close and currency. The amounts are shown in whole units, so 450,00 PLN
            // reads 450.
            const auto describe = [](const QList<TCentralCloseLine>& closes) {
                QStringList lines;
                for (const TCentralCloseLine& c : closes)
                    lines.append(u"%1 nr %2 %3 %4: %5 expected, %6 counted, %7 by %8 and %9"_s.arg(c.station)
                                     .arg(c.id)
                                     .arg(c.closedAt, c.unit)
                                     .arg(c.expected / S)
                                     .arg(c.counted / S)
                                     .arg(c.kind)
                                     .arg(c.counterName, c.approverName));
                return lines;
            };
            // Only the end date is set, since the last close is looked for up to a day and not
            // within a period. Both closes were made on 12 March, so a filter ending on the 11th
            // finds none.
            const auto dayFilter = [](const QDate& to) {
                TCentralReportFilter filter;
                filter.stations = {u"KASA-5"_s};
                filter.dateTo = to;
                return filter;
            };
            const QString last = u"nr %1 %2"_s.arg(second.id).arg(second.closedAt);
            QCOMPARE(describe(loadCentralLastCloses(query, dayFilter(QDate(2024, 3, 12)))),
                     (QStringList{
                         u"KASA-5 %1 EUR: 60 expected, 60 counted, 0 by Jan Kowalski and Ewa Skarbnik"_s.arg(last),
                         u"KASA-5 %1 PLN: 450 expected, 450 counted, 0 by Jan Kowalski and Ewa Skarbnik"_s.arg(last)}));
            // Up to a day before the second close's: the first one is the last.
            QCOMPARE(loadCentralLastCloses(query, dayFilter(QDate(2024, 3, 11))).size(), 0);
        }
        closeCentralDatabase(u"closes"_s);

        const Run branch = cli({u"central"_s, u"report"_s, u"--station"_s, u"KASA-5"_s, u"--from"_s, day, u"--to"_s,
                                day, u"--pdf"_s, pdf, u"--data-dir"_s, FDataDir.path()});
        QVERIFY2(branch.exitCode == 0, qPrintable(branch.err));
        // Runs of spaces and line breaks become single spaces, so a sentence that wraps in the PDF
        // can still be found whole.
        const QString text = pdfText(pdf).simplified();
        for (const QString& expected :
             {u"Ostatnie zamknięcia kas"_s,
              u"KASA-5 EUR: nr %1, %2, oczekiwano 60,00 EUR, policzono 60,00 EUR – bez różnicy"_s.arg(second.id).arg(
                  second.closedAt),
              u"KASA-5 PLN: nr %1, %2, oczekiwano 450,00 PLN, policzono 450,00 PLN – bez różnicy"_s.arg(second.id).arg(
                  second.closedAt)})
            QVERIFY2(text.contains(expected), qPrintable(expected + u" not in:\n"_s + text));
        // The missing 50 PLN belong to the first close. The report lists only the last one per
        // currency, which balanced, so the word for a shortage must not appear.
        QVERIFY2(!text.contains(u"niedobór"_s), qPrintable(text));

        const Run closes = cli({u"close"_s, u"--central"_s, u"--day"_s, day, u"--data-dir"_s, FDataDir.path()});
        QVERIFY2(closes.exitCode == 0, qPrintable(closes.err));
        const QString tab = u"\t"_s;
        // The day's list, unlike the report, holds both closes, one line per currency: by close
        // number, then EUR before PLN. The first close shows its shortage here, 400 - 350 = 50.
        QCOMPARE(
            closes.out.split(u'\n', Qt::SkipEmptyParts),
            (QStringList{
                QStringList{u"KASA-5"_s, QString::number(first.id), first.closedAt, u"Zamknięcie kasy"_s, u"EUR"_s,
                            u"60,00 EUR"_s, u"60,00 EUR"_s, u"bez różnicy"_s, u"Jan Kowalski"_s, u"Ewa Skarbnik"_s}
                    .join(tab),
                QStringList{u"KASA-5"_s, QString::number(first.id), first.closedAt, u"Zamknięcie kasy"_s, u"PLN"_s,
                            u"400,00 PLN"_s, u"350,00 PLN"_s, u"niedobór 50,00 PLN"_s, u"Jan Kowalski"_s,
                            u"Ewa Skarbnik"_s}
                    .join(tab),
                QStringList{u"KASA-5"_s, QString::number(second.id), second.closedAt, u"Zamknięcie kasy"_s, u"EUR"_s,
                            u"60,00 EUR"_s, u"60,00 EUR"_s, u"bez różnicy"_s, u"Jan Kowalski"_s, u"Ewa Skarbnik"_s}
                    .join(tab),
                QStringList{u"KASA-5"_s, QString::number(second.id), second.closedAt, u"Zamknięcie kasy"_s, u"PLN"_s,
                            u"450,00 PLN"_s, u"450,00 PLN"_s, u"bez różnicy"_s, u"Jan Kowalski"_s, u"Ewa Skarbnik"_s}
                    .join(tab)}));
        // The day after has no closes, which is exit code 3 as with the other searches.
        const Run none =
            cli({u"close"_s, u"--central"_s, u"--day"_s, u"2024-03-13"_s, u"--data-dir"_s, FDataDir.path()});
        QCOMPARE(none.exitCode, 3);
        // The same day without --central is refused with exit code 2 in this folder, so the
        // branch's closes are shown only when asked for.
        QCOMPARE(cli({u"close"_s, u"--day"_s, day, u"--data-dir"_s, FDataDir.path()}).exitCode, 2);
    }

    // Runs after the last test; an empty text means the server stopped without a problem.
    void cleanupTestCase() { QCOMPARE(FCluster.stop(), QString()); }
};

// The guiless main sets up a core application only: processes and the wait for the peer's answer
// need an event loop, but no display. The moc file is included below because the class with
// Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(TestCentralReport)
#include "test_centralreport.moc"
