// Amounts the way a Polish reader expects them on screen.
#include "model/amounttext.h"
#include "model/countingresult.h"

#include <QtTest>

using namespace Qt::StringLiterals;

// Checks the text shown for an amount with its unit, and the choice of that unit from a count's
// mode and currency. Each table slot supplies rows to the slot it is named after, which fetches
// the columns by name and compares one call's result with the expected text.
class TestAmountText : public QObject
{
    Q_OBJECT

private slots:
    void formatMoney_data()
    {
        QTest::addColumn<qint64>("scaled");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("expected");
        // The scale is 10000 to the unit, so one grosz is 100: 1234567 * s + 100 must end in ,01,
        // and 50 is the smallest amount that rounds up to a grosz.
        const qint64 s = TCalculatingData::AmountScale;
        QTest::newRow("euro pay-out") << 850 * s << u"EUR"_s << u"850,00 EUR"_s;
        QTest::newRow("vouchers, grouped") << 25000 * s + 5000 << u"BON"_s << u"25 000,50 BON"_s;
        QTest::newRow("zero") << qint64(0) << u"PLN"_s << u"0,00 PLN"_s;
        QTest::newRow("below a thousand") << 999 * s << u"PLN"_s << u"999,00 PLN"_s;
        QTest::newRow("exactly a thousand") << 1000 * s << u"PLN"_s << u"1 000,00 PLN"_s;
        QTest::newRow("millions") << 1234567 * s + 100 << u"PLN"_s << u"1 234 567,01 PLN"_s;
        QTest::newRow("half a grosz rounds up") << qint64(50) << u"PLN"_s << u"0,01 PLN"_s;
        QTest::newRow("below half a grosz") << qint64(49) << u"PLN"_s << u"0,00 PLN"_s;
        QTest::newRow("negative") << -1500 * s << u"PLN"_s << u"-1 500,00 PLN"_s;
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
        // Vouchers carry no currency of their own, so the mode alone has to yield BON.
        QTest::newRow("vouchers") << u"Sodexo"_s << QString() << u"BON"_s;
        QTest::newRow("mode in another case is cash") << u"sodexo"_s << u"PLN"_s << u"PLN"_s;
        QTest::newRow("no currency") << u"MANUAL"_s << QString() << QString();
    }

    void unitOfACount()
    {
        QFETCH(QString, mode);
        QFETCH(QString, currency);
        QFETCH(QString, expected);
        // Only these two fields are set, as the expected unit depends on nothing else in the
        // count.
        TCalculatingData data;
        data.mode = mode;
        data.currency = currency;
        QCOMPARE(AmountUnit(data), expected);
    }
};

QTEST_GUILESS_MAIN(TestAmountText)
#include "test_amounttext.moc"
