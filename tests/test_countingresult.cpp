/*
 * Checks the count model in memory: its defaults, its equality, the totals of cash and voucher
 * counts, and the conversion between amounts and text. Amounts are qint64 values in
 * ten-thousandths, so 600 is held as 6000000. The mode decides how a total is made: cash
 * multiplies denom by fit on each line, while a voucher count takes the printed amount of its last
 * BON line. Text that cannot be read and totals that do not fit are expected to throw, with the
 * exact message compared.
 */
#include "model/countingresult.h"

#include <QTest>

#include <limits>

namespace {

// Builds a line from texts, since the model keeps numbers as text until a total is asked for. Cash
// rows leave amount empty, which shows that their total does not read it.
TCalculatingDenomItem line(const QString& denom, const QString& fit, const QString& amount = QString())
{
    TCalculatingDenomItem item;
    item.denom = denom;
    item.fit = fit;
    item.unfit = QStringLiteral("0");
    item.amount = amount;
    return item;
}

using Lines = QList<TCalculatingDenomItem>;

} // namespace

// Lets QList of this type serve as a test data column. The macro specialises a Qt template, so it
// has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(TCalculatingDenomItem)

class TestCalculating : public QObject
{
    Q_OBJECT

private slots:
    void constructionDefaults();
    void equalityCoversEveryLevel();
    void voucherMode_data();
    void voucherMode();
    void totalAmount_data();
    void totalAmount();
    void totalAmountFailure_data();
    void totalAmountFailure();
    void amountText_data();
    void amountText();
    void textToAmountRounding_data();
    void textToAmountRounding();
};

// A new count has direction -1, distinct from the 0 and 1 used for stored counts, so a direction
// that was not set cannot pass for either.
void TestCalculating::constructionDefaults()
{
    const TCalculating c;
    QCOMPARE(c.direction, -1);
    QCOMPARE(c.id, 0);
    QVERIFY(c.title.title.isEmpty());
    QVERIFY(c.header.machineId.isEmpty() && c.header.user.isEmpty() && c.header.time.isEmpty() &&
            c.header.date.isEmpty());
    QVERIFY(c.data.mode.isEmpty() && c.data.currency.isEmpty());
    QVERIFY(c.data.items.isEmpty());
    QVERIFY(c.serialNo.isEmpty());
    QVERIFY(c.summary.fit.isEmpty() && c.summary.unfit.isEmpty() && c.summary.amount.isEmpty());
    QVERIFY(c.note.isEmpty() && c.time.isEmpty());
}

// Changes one member at a time, in a list element of data, in a serial number and in the header. b
// is copied from a again before each change, so every inequality has a single cause.
void TestCalculating::equalityCoversEveryLevel()
{
    TCalculating a;
    a.data.items = {line(QStringLiteral("50"), QStringLiteral("12"))};
    a.serialNo.append(TCalculatingSerialNo{QStringLiteral("AB123"), QStringLiteral("50"), QStringLiteral("PLN")});
    TCalculating b = a;
    QVERIFY(a == b);

    // A difference in an inherited member of a list element must count.
    b.data.items[0].unfit = QStringLiteral("1");
    QVERIFY(!(a == b));
    b = a;
    b.serialNo[0].currency = QStringLiteral("EUR");
    QVERIFY(!(a == b));
    b = a;
    b.header.date = QStringLiteral("2019-05-30");
    QVERIFY(!(a == b));
}

// The mode is compared exactly, with no folding of case and no trimming. Whatever is not "Sodexo"
// letter for letter, the empty text included, counts as cash.
void TestCalculating::voucherMode_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("voucher");
    QTest::newRow("Sodexo") << QStringLiteral("Sodexo") << true;
    QTest::newRow("lower case") << QStringLiteral("sodexo") << false;
    QTest::newRow("upper case") << QStringLiteral("SODEXO") << false;
    QTest::newRow("trailing space") << QStringLiteral("Sodexo ") << false;
    QTest::newRow("cash mode") << QStringLiteral("MANUAL") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestCalculating::voucherMode()
{
    QFETCH(QString, mode);
    QFETCH(bool, voucher);
    TCalculatingData data;
    data.mode = mode;
    QCOMPARE(data.IsVoucherCount(), voucher);
}

void TestCalculating::totalAmount_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<Lines>("items");
    QTest::addColumn<qint64>("expected");

    const QString cash = QStringLiteral("MANUAL");
    const QString voucher = QStringLiteral("Sodexo");

    // Adding the 3 unfit notes would give 7500000, and using the printed amount would give
    // 9990000; only 50 x 12 = 600 gives the expected 6000000.
    TCalculatingDenomItem printedAmountIgnored =
        line(QStringLiteral("50"), QStringLiteral("12"), QStringLiteral("999"));
    printedAmountIgnored.unfit = QStringLiteral("3");
    QTest::newRow("cash: denom x fit, unfit and printed amount ignored")
        << cash << Lines{printedAmountIgnored} << qint64(6000000);
    // 10 x 3 + 200 x 2 + 500 x 0 = 430, held as 4300000.
    QTest::newRow("cash: several lines") << cash
                                         << Lines{line(QStringLiteral("10"), QStringLiteral("3")),
                                                  line(QStringLiteral("200"), QStringLiteral("2")),
                                                  line(QStringLiteral("500"), QStringLiteral("0"))}
                                         << qint64(4300000);
    QTest::newRow("cash: no lines") << cash << Lines{} << qint64(0);
    // The fit is the largest 32-bit value. The product 1073741823500 no longer fits 32 bits, so
    // the multiplication must be done in 64 bits, and scaling by 10000 still fits there.
    QTest::newRow("cash: sum beyond 32 bits")
        << cash << Lines{line(QStringLiteral("500"), QStringLiteral("2147483647"))} << qint64(10737418235000000);
    // Either factor may carry a sign: +20 x -1 = -20.
    QTest::newRow("cash: signed factors")
        << cash << Lines{line(QStringLiteral("+20"), QStringLiteral("-1"))} << qint64(-200000);

    // The amount is already the sum for the line: 150.50 is not multiplied by the fit of 3, which
    // would give 4515000.
    QTest::newRow("voucher: decimal amount")
        << voucher << Lines{line(QStringLiteral("BON"), QStringLiteral("3"), QStringLiteral("150.50"))}
        << qint64(1505000);
    QTest::newRow("voucher: whole amount")
        << voucher << Lines{line(QStringLiteral("BON"), QStringLiteral("1"), QStringLiteral("20"))} << qint64(200000);
    QTest::newRow("voucher: four decimals exact")
        << voucher << Lines{line(QStringLiteral("BON"), QStringLiteral("1"), QStringLiteral("0.0001"))} << qint64(1);
    // Only the last BON line is converted, so the "x" before it raises no error. Adding up the BON
    // lines or converting them on the way would break this row.
    QTest::newRow("voucher: last BON line wins, malformed earlier one unread")
        << voucher
        << Lines{line(QStringLiteral("BON"), QStringLiteral("1"), QStringLiteral("x")),
                 line(QStringLiteral("BON"), QStringLiteral("2"), QStringLiteral("40.25"))}
        << qint64(402500);
    // The BON line is found between others, and the text "zz" is not parsed because its denom is
    // not BON.
    QTest::newRow("voucher: other lines ignored")
        << voucher
        << Lines{line(QStringLiteral("50"), QStringLiteral("2")),
                 line(QStringLiteral("BON"), QStringLiteral("1"), QStringLiteral("7.5")),
                 line(QStringLiteral("zz"), QStringLiteral("zz"))}
        << qint64(75000);
    // A voucher count without a BON line totals zero and does not fail.
    QTest::newRow("voucher: no BON line")
        << voucher << Lines{line(QStringLiteral("50"), QStringLiteral("2"))} << qint64(0);
}

void TestCalculating::totalAmount()
{
    QFETCH(QString, mode);
    QFETCH(Lines, items);
    QFETCH(qint64, expected);
    TCalculatingData data;
    data.mode = mode;
    data.items = items;
    QCOMPARE(data.TotalAmmount(), expected);
}

// The offending text is quoted in the message as it stands, blanks included, which shows which
// field was refused.
void TestCalculating::totalAmountFailure_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<Lines>("items");
    QTest::addColumn<QString>("message");

    const QString cash = QStringLiteral("MANUAL");
    const QString voucher = QStringLiteral("Sodexo");

    // The lower-case mode leads to the cash path, where BON is read as an integer denom. The valid
    // amount of 150.50 is never looked at.
    QTest::newRow("lower-case sodexo is cash and fails on BON")
        << QStringLiteral("sodexo") << Lines{line(QStringLiteral("BON"), QStringLiteral("3"), QStringLiteral("150.50"))}
        << QStringLiteral("'BON' is not a valid integer value in method TCalculatingData.TotalAmmount");
    // An empty fit is an error, not a zero.
    QTest::newRow("empty fit") << cash << Lines{line(QStringLiteral("50"), QString())}
                               << QStringLiteral(
                                      "'' is not a valid integer value in method TCalculatingData.TotalAmmount");
    QTest::newRow("fit with trailing text")
        << cash << Lines{line(QStringLiteral("10"), QStringLiteral("12a"))}
        << QStringLiteral("'12a' is not a valid integer value in method TCalculatingData.TotalAmmount");
    QTest::newRow("fit with blanks")
        << cash << Lines{line(QStringLiteral("10"), QStringLiteral(" 12"))}
        << QStringLiteral("' 12' is not a valid integer value in method TCalculatingData.TotalAmmount");
    // One more than the largest 32-bit integer. The product would fit 64 bits, but each factor has
    // to fit 32 bits by itself.
    QTest::newRow("denom beyond 32 bits")
        << cash << Lines{line(QStringLiteral("2147483648"), QStringLiteral("1"))}
        << QStringLiteral("'2147483648' is not a valid integer value in method TCalculatingData.TotalAmmount");
    QTest::newRow("sign alone") << cash << Lines{line(QStringLiteral("-"), QStringLiteral("1"))}
                                << QStringLiteral(
                                       "'-' is not a valid integer value in method TCalculatingData.TotalAmmount");
    // One product is 4611686014132420609. Two of them still fit qint64, three do not, so the total
    // overflows even before scaling; it must be reported, not wrapped to a wrong sum.
    QTest::newRow("sum beyond 64 bits") << cash
                                        << Lines{line(QStringLiteral("2147483647"), QStringLiteral("2147483647")),
                                                 line(QStringLiteral("2147483647"), QStringLiteral("2147483647")),
                                                 line(QStringLiteral("2147483647"), QStringLiteral("2147483647"))}
                                        << QStringLiteral("Integer overflow in method TCalculatingData.TotalAmmount");
    // The decimal separator is a point, so a comma is refused instead of being read as 150 or
    // 15050.
    QTest::newRow("voucher amount with comma")
        << voucher << Lines{line(QStringLiteral("BON"), QStringLiteral("3"), QStringLiteral("150,50"))}
        << QStringLiteral("'150,50' is not a valid floating point value in method TCalculatingData.TotalAmmount");
    QTest::newRow("voucher amount empty")
        << voucher << Lines{line(QStringLiteral("BON"), QStringLiteral("3"), QString())}
        << QStringLiteral("'' is not a valid floating point value in method TCalculatingData.TotalAmmount");
    QTest::newRow("voucher amount with thousands separator")
        << voucher << Lines{line(QStringLiteral("BON"), QStringLiteral("3"), QStringLiteral("1 150.50"))}
        << QStringLiteral("'1 150.50' is not a valid floating point value in method TCalculatingData.TotalAmmount");
    QTest::newRow("voucher amount with two points")
        << voucher << Lines{line(QStringLiteral("BON"), QStringLiteral("3"), QStringLiteral("1.2.3"))}
        << QStringLiteral("'1.2.3' is not a valid floating point value in method TCalculatingData.TotalAmmount");
    // Scaled by 10000 this is 9223372036854770000, which qint64 could still hold. The accepted
    // range ends just below it, at 922337203685476.9999, as the last row of
    // textToAmountRounding_data() shows.
    QTest::newRow("voucher amount beyond the fixed-point range")
        << voucher << Lines{line(QStringLiteral("BON"), QStringLiteral("1"), QStringLiteral("922337203685477"))}
        << QStringLiteral(
               "'922337203685477' is not a valid floating point value in method TCalculatingData.TotalAmmount");
}

// The message is compared only when a std::runtime_error arrives. If a value is returned instead,
// it is put into the failure text, so a row that was wrongly accepted shows what it was read as.
void TestCalculating::totalAmountFailure()
{
    QFETCH(QString, mode);
    QFETCH(Lines, items);
    QFETCH(QString, message);
    TCalculatingData data;
    data.mode = mode;
    data.items = items;
    try {
        const qint64 value = data.TotalAmmount();
        QFAIL(qPrintable(QStringLiteral("no failure, value %1").arg(value)));
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString::fromUtf8(e.what()), message);
    }
}

// Trailing zeros of the fraction are dropped, and the point goes with them when nothing is left.
void TestCalculating::amountText_data()
{
    QTest::addColumn<qint64>("amount");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << QStringLiteral("0");
    QTest::newRow("whole") << qint64(6000000) << QStringLiteral("600");
    QTest::newRow("trailing zeros dropped") << qint64(1505000) << QStringLiteral("150.5");
    QTest::newRow("smallest unit") << qint64(1) << QStringLiteral("0.0001");
    // The remainder 203 has to be padded to four digits, 0203, or the text would read 1.203.
    QTest::newRow("inner zeros kept") << qint64(10203) << QStringLiteral("1.0203");
    // The whole part of -5000 / 10000 is 0 and loses the sign, so the minus must come from the
    // amount itself.
    QTest::newRow("negative fraction") << qint64(-5000) << QStringLiteral("-0.5");
    // The smallest qint64 has no positive counterpart, so negating it first to print the digits
    // would overflow.
    QTest::newRow("minimum") << std::numeric_limits<qint64>::min() << QStringLiteral("-922337203685477.5808");
}

void TestCalculating::amountText()
{
    QFETCH(qint64, amount);
    QFETCH(QString, text);
    QCOMPARE(TCalculatingData::AmountToText(amount), text);
}

// Digits beyond the fourth decimal are rounded, with halves going away from zero.
void TestCalculating::textToAmountRounding_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("amount");
    QTest::newRow("fifth decimal rounds up") << QStringLiteral("1.23455") << qint64(12346);
    // In units this is 12345.49, so it goes down. Rounding in two steps would make it 1.23455
    // first and then 12346.
    QTest::newRow("fifth decimal rounds down") << QStringLiteral("1.234549") << qint64(12345);
    // Half a unit below zero becomes -1, not 0, so negative amounts mirror positive ones.
    QTest::newRow("negative rounds away from zero") << QStringLiteral("-0.00005") << qint64(-1);
    // Digits may be missing on one side of the point: .5 is 0.5 and 5. is 5.
    QTest::newRow("leading point") << QStringLiteral(".5") << qint64(5000);
    QTest::newRow("trailing point") << QStringLiteral("5.") << qint64(50000);
    // Every digit must survive. A double cannot hold this many, so a conversion by way of floating
    // point would miss the expected value.
    QTest::newRow("largest whole accepted") << QStringLiteral("922337203685476.9999") << qint64(9223372036854769999);
}

void TestCalculating::textToAmountRounding()
{
    QFETCH(QString, text);
    QFETCH(qint64, amount);
    QCOMPARE(textToAmount(text), amount);
}

// The model needs no application object or event loop, so the test runs without either.
QTEST_APPLESS_MAIN(TestCalculating)
#include "test_countingresult.moc"
