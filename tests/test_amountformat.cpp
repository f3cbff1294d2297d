// Amounts as the operator reads them.
#include "model/amountformat.h"

#include <QtTest>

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
        QTest::newRow("pay-out") << qint64(-15050000) << true << QStringLiteral("-1 505,00");
        QTest::newRow("half a grosz rounds away from zero") << qint64(50) << true << QStringLiteral("0,01");
        QTest::newRow("negative half a grosz") << qint64(-50) << true << QStringLiteral("-0,01");
        QTest::newRow("less than half a grosz is no minus") << qint64(-49) << true << QStringLiteral("0,00");
        QTest::newRow("printed report: no separators") << qint64(250005000) << false << QStringLiteral("25000,50");
        QTest::newRow("smallest value") << std::numeric_limits<qint64>::min() << true
                                        << QStringLiteral("-922 337 203 685 477,58");
    }

    void format()
    {
        QFETCH(qint64, amount);
        QFETCH(bool, group);
        QFETCH(QString, text);
        QCOMPARE(FormatAmount(amount, group), text);
    }
};

QTEST_APPLESS_MAIN(TestAmountFormat)
#include "test_amountformat.moc"
