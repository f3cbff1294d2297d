// Amounts as the operator reads them, with the unit they are counted in.
#include "model/amountformat.h"
#include "model/countingresult.h"

#include <QtTest>

using namespace Qt::StringLiterals;

// Checks how scaled integer amounts become text and which unit goes behind them. Each slot ending
// in _data fills a table, and the slot of the same name runs once per row, fetching the columns by
// name. An amount counts ten-thousandths of a unit, so 250005000 reads 25 000,50, and the expected
// texts have a decimal comma and two places.
class TestAmountFormat : public QObject
{
    Q_OBJECT

private slots:
    void format_data()
    {
        QTest::addColumn<qint64>("amount");
        QTest::addColumn<bool>("group");
        QTest::addColumn<QString>("text");
        QTest::newRow("thousands apart") << qint64(250005000) << true << QStringLiteral("25 000,50");
        QTest::newRow("millions") << qint64(12345678900000) << true << QStringLiteral("1 234 567 890,00");
        QTest::newRow("under a thousand") << qint64(9990000) << true << QStringLiteral("999,00");
        QTest::newRow("exactly a thousand") << qint64(10000000) << true << QStringLiteral("1 000,00");
        QTest::newRow("zero") << qint64(0) << true << QStringLiteral("0,00");
        // The expected sign is the typographic minus (U+2212), not the ASCII hyphen; a text with a
        // hyphen would not match.
        QTest::newRow("pay-out") << qint64(-15050000) << true << u"−1 505,00"_s;
        // 50 ten-thousandths are 0,005, exactly half of the last printed place. This row and the
        // next pin the tie to go away from zero on both sides.
        QTest::newRow("half a grosz rounds away from zero") << qint64(50) << true << QStringLiteral("0,01");
        QTest::newRow("negative half a grosz") << qint64(-50) << true << u"−0,01"_s;
        // -49 rounds to zero, so the sign has to follow the rounded value; taken from the input it
        // would give a minus before 0,00.
        QTest::newRow("less than half a grosz is no minus") << qint64(-49) << true << QStringLiteral("0,00");
        QTest::newRow("without grouping") << qint64(250005000) << false << QStringLiteral("25000,50");
        // -9223372036854775808 divided by 10000 is -922337203685477,5808, hence ,58 at the end.
        // Its magnitude does not fit in qint64, so a formatter that simply negates the amount
        // would overflow here.
        QTest::newRow("smallest value") << std::numeric_limits<qint64>::min() << true << u"−922 337 203 685 477,58"_s;
    }

    void format()
    {
        QFETCH(qint64, amount);
        QFETCH(bool, group);
        QFETCH(QString, text);
        QCOMPARE(FormatAmount(amount, group), text);
    }
    void formatMoney_data()
    {
        QTest::addColumn<qint64>("scaled");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("expected");
        // The rows are written in whole units times the model's own scale; what is added is the
        // fraction, as 5000 for ,50 or 100 for ,01.
        const qint64 s = TCalculatingData::AmountScale;
        QTest::newRow("euro pay-out") << 850 * s << u"EUR"_s << u"850,00 EUR"_s;
        QTest::newRow("vouchers, grouped") << 25000 * s + 5000 << u"BON"_s << u"25 000,50 BON"_s;
        QTest::newRow("zero") << qint64(0) << u"PLN"_s << u"0,00 PLN"_s;
        QTest::newRow("below a thousand") << 999 * s << u"PLN"_s << u"999,00 PLN"_s;
        QTest::newRow("exactly a thousand") << 1000 * s << u"PLN"_s << u"1 000,00 PLN"_s;
        QTest::newRow("millions") << 1234567 * s + 100 << u"PLN"_s << u"1 234 567,01 PLN"_s;
        QTest::newRow("half a grosz rounds up") << qint64(50) << u"PLN"_s << u"0,01 PLN"_s;
        QTest::newRow("below half a grosz") << qint64(49) << u"PLN"_s << u"0,00 PLN"_s;
        QTest::newRow("negative") << -1500 * s << u"PLN"_s << u"−1 500,00 PLN"_s;
        // An empty unit must leave no trailing blank after the number.
        QTest::newRow("no currency printed") << 70 * s << QString() << u"70,00"_s;
    }

    void formatMoney()
    {
        QFETCH(qint64, scaled);
        QFETCH(QString, unit);
        QFETCH(QString, expected);
        QCOMPARE(FormatMoney(scaled, unit), expected);
    }

    void unitOfACount_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("currency");
        QTest::addColumn<QString>("expected");
        QTest::newRow("cash") << u"MIX"_s << u"EUR"_s << u"EUR"_s;
        QTest::newRow("vouchers") << u"Sodexo"_s << QString() << u"BON"_s;
        // The voucher mode is matched with its exact case, so this spelling falls through to the
        // currency.
        QTest::newRow("mode in another case is cash") << u"sodexo"_s << u"PLN"_s << u"PLN"_s;
        // An empty currency stays empty rather than getting a default; FormatMoney then prints the
        // bare number.
        QTest::newRow("no currency") << u"MANUAL"_s << QString() << QString();
    }

    void unitOfACount()
    {
        QFETCH(QString, mode);
        QFETCH(QString, currency);
        QFETCH(QString, expected);
        TCalculatingData data;
        data.mode = mode;
        data.currency = currency;
        QCOMPARE(AmountUnit(data), expected);
    }
};

// No application object is created, so nothing tested here may depend on one.
QTEST_APPLESS_MAIN(TestAmountFormat)
#include "test_amountformat.moc"
