/*
 * Checks the in-memory list of print rows: its cursor, its total amount and its text of piece
 * counts. The helpers turn short texts such as "50:12" into counts held by unique_ptr, which the
 * tests hand over to a TCalculatingRptList or read directly through the static piece counter.
 * Money is compared in whole ten-thousandths, so no rounding enters the checks. The tests share no
 * state and need neither a database nor an application object.
 */
#include "model/printrows.h"

#include <QTest>

#include <stdexcept>

namespace {

// "denom:fit" per line; unfit and the printed amount play no part in the print rows.
std::unique_ptr<TCalculating> cashCount(const QStringList& lines, qint32 direction = 0)
{
    auto c = std::make_unique<TCalculating>();
    c->direction = direction;
    c->data.mode = QStringLiteral("MANUAL");
    c->data.currency = QStringLiteral("PLN");
    for (const QString& line : lines) {
        const QStringList p = line.split(QLatin1Char(':'));
        TCalculatingDenomItem item;
        item.denom = p.at(0);
        item.fit = p.at(1);
        // Decoy values: if unfit pieces were added, "50:12" would count 111 instead of 12.
        item.unfit = QStringLiteral("99");
        item.amount = QStringLiteral("1");
        c->data.items.append(item);
    }
    return c;
}

std::unique_ptr<TCalculating> voucherCount(const QString& amount)
{
    auto c = std::make_unique<TCalculating>();
    c->direction = 0;
    c->data.mode = QStringLiteral("Sodexo");
    TCalculatingDenomItem item;
    item.denom = QStringLiteral("BON");
    // Three pieces are set so that a piece count that took in vouchers would show up.
    item.fit = QStringLiteral("3");
    item.amount = amount;
    c->data.items.append(item);
    return c;
}

// Two blanks stand between denomination and count, and the last line ends in CRLF too. An arg call
// fills the lowest placeholder left, so the arguments must stay in column order.
QString denomsText(int n10, int n20, int n50, int n100, int n200, int n500)
{
    return QStringLiteral(
               "10  %1 szt.\r\n20  %2 szt.\r\n50  %3 szt.\r\n100  %4 szt.\r\n200  %5 szt.\r\n500  %6 szt.\r\n")
        .arg(n10)
        .arg(n20)
        .arg(n50)
        .arg(n100)
        .arg(n200)
        .arg(n500);
}

} // namespace

class TestPrintRows : public QObject
{
    Q_OBJECT

private slots:
    void cursorWrapsAround();
    void emptyList();
    void rowKeepsItsValues();
    void countPiecesOfDenom_data();
    void countPiecesOfDenom();
    void countPiecesRejectsBadFit();
    void totals_data();
    void totals();
};

void TestPrintRows::cursorWrapsAround()
{
    TCalculatingRptList list;
    for (const QString& name :
         {QStringLiteral("Anna Nowak"), QStringLiteral("Jan Kowalski"), QStringLiteral("Ewa Lis")})
        list.Add(cashCount({}), name, QDateTime());
    // Adding rows leaves the cursor on the first one.
    QCOMPARE(list.FCurrentIndex, 0);
    QStringList visited;
    // Four steps over three rows read indexes 0, 1, 2, 0 and leave the cursor on 1.
    for (int i = 0; i < 4; ++i) {
        visited << list.CurrentItem().OperatorName;
        list.Next();
    }
    QCOMPARE(visited, (QStringList{QStringLiteral("Anna Nowak"), QStringLiteral("Jan Kowalski"),
                                   QStringLiteral("Ewa Lis"), QStringLiteral("Anna Nowak")}));
    QCOMPARE(list.FCurrentIndex, 1);
}

void TestPrintRows::emptyList()
{
    TCalculatingRptList list;
    // With no row to refer to, CurrentItem throws, while Next and both totals below accept the
    // empty list.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, list.CurrentItem());
    list.Next();
    QCOMPARE(list.FCurrentIndex, 0);
    QCOMPARE(list.TotalAmount(), qint64(0));
    QCOMPARE(list.DenomsList(), denomsText(0, 0, 0, 0, 0, 0));
}

void TestPrintRows::rowKeepsItsValues()
{
    TCalculatingRptList list;
    auto count = cashCount({QStringLiteral("50:12")}, 1);
    // Taken before the move empties count; the equal address later shows that the list holds this
    // very object and no copy.
    const TCalculating* given = count.get();
    const QDateTime date(QDate(2019, 5, 30), QTime(10, 15, 9));
    list.Add(std::move(count), QStringLiteral("Jan Kowalski"), date);

    TCalculatingRpt& row = list.CurrentItem();
    QCOMPARE(row.Calculating.get(), given);
    QCOMPARE(row.OperatorName, QStringLiteral("Jan Kowalski"));
    QCOMPARE(row.ComputerDate, date);
    QCOMPARE(list.Count(), qsizetype(1));
}

void TestPrintRows::countPiecesOfDenom_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("denom");
    QTest::addColumn<qint64>("pieces");

    const QStringList twoFifties{QStringLiteral("50:12"), QStringLiteral("100:2"), QStringLiteral("50:3")};
    QTest::newRow("lines of one denomination are summed") << twoFifties << QStringLiteral("50") << qint64(15);
    QTest::newRow("no matching line") << twoFifties << QStringLiteral("200") << qint64(0);
    // -1 marks a denomination that is no plain integer, as opposed to 0 for one without lines.
    QTest::newRow("not an integer") << twoFifties << QStringLiteral("abc") << qint64(-1);
    QTest::newRow("blank around the number") << twoFifties << QStringLiteral(" 50") << qint64(-1);
    // Lines are matched by their text, so "050" and "50" differ although the numbers are equal.
    QTest::newRow("leading zero does not match")
        << QStringList{QStringLiteral("050:4")} << QStringLiteral("50") << qint64(0);
    // Fit is converted only on matching lines; the x would otherwise throw as in
    // countPiecesRejectsBadFit.
    QTest::newRow("bad fit elsewhere is not read")
        << QStringList{QStringLiteral("50:7"), QStringLiteral("20:x")} << QStringLiteral("50") << qint64(7);
    QTest::newRow("voucher line") << QStringList{QStringLiteral("BON:3")} << QStringLiteral("50") << qint64(0);
}

void TestPrintRows::countPiecesOfDenom()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, denom);
    QFETCH(qint64, pieces);
    QCOMPARE(TCalculatingRptList::CountPiecesOfDenom(cashCount(lines)->data, denom), pieces);
}

void TestPrintRows::countPiecesRejectsBadFit()
{
    const auto count = cashCount({QStringLiteral("50:12"), QStringLiteral("50:abc")});
    QVERIFY_THROWS_EXCEPTION(EConvertError, TCalculatingRptList::CountPiecesOfDenom(count->data, QStringLiteral("50")));
}

void TestPrintRows::totals_data()
{
    // Each row: "cash:<direction>:<denom>:<fit>[:<denom>:<fit>...]" or "voucher:<amount>".
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("denoms");

    // 12 x 50 + 3 x 10 = 630, held as 6300000.
    QTest::newRow("cash pay-in") << QStringList{QStringLiteral("cash:0:50:12:10:3")} << qint64(630) * 10000
                                 << denomsText(3, 0, 12, 0, 0, 0);
    // 12 x 50 + 2 x 100 + 1 x 500 = 1300: direction 1 changes no sign, neither in the amount nor
    // in the pieces.
    QTest::newRow("pay-out counts positive")
        << QStringList{QStringLiteral("cash:0:50:12"), QStringLiteral("cash:1:100:2:500:1")} << qint64(1300) * 10000
        << denomsText(0, 0, 12, 2, 0, 1);
    // 4 x 5 + 1 x 1000 + 2 x 200 = 1420 enters the total in full, but only the 200 has a column to
    // be printed in.
    QTest::newRow("denominations outside the columns") << QStringList{QStringLiteral("cash:0:5:4:1000:1:200:2")}
                                                       << qint64(1420) * 10000 << denomsText(0, 0, 0, 0, 2, 0);
    // 150.50 + 5 x 20 + 9.99 = 260.49, held as 2604900.
    QTest::newRow("vouchers add their value, no pieces")
        << QStringList{QStringLiteral("voucher:150.50"), QStringLiteral("cash:0:20:5"), QStringLiteral("voucher:9.99")}
        << qint64(2604900) << denomsText(0, 5, 0, 0, 0, 0);
}

void TestPrintRows::totals()
{
    QFETCH(QStringList, rows);
    QFETCH(qint64, total);
    QFETCH(QString, denoms);

    TCalculatingRptList list;
    for (const QString& row : rows) {
        const QStringList p = row.split(QLatin1Char(':'));
        if (p.at(0) == u"voucher") {
            list.Add(voucherCount(p.at(1)), QString(), QDateTime());
            continue;
        }
        QStringList lines;
        // Pairs start after "cash" and the direction: the six parts of "cash:0:50:12:10:3" give i
        // = 2 and 4. A denomination left without a fit at the end is dropped.
        for (qsizetype i = 2; i + 1 < p.size(); i += 2)
            lines << QString(p.at(i) + QLatin1Char(':') + p.at(i + 1));
        list.Add(cashCount(lines, p.at(1).toInt()), QString(), QDateTime());
    }
    QCOMPARE(list.TotalAmount(), total);
    QCOMPARE(list.DenomsList(), denoms);
}

QTEST_APPLESS_MAIN(TestPrintRows)
#include "test_printrows.moc"
