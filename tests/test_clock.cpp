// The time stamps of lines written many times a second: the same text as formatStamp of the local time,
// across a change of the clocks too.
#include "base/clock.h"

#include <QtTest>

#include <cstdlib>
#include <ctime>

using namespace Qt::StringLiterals;

class TestClock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Central European rules written out, so that no time-zone files are needed: the clocks go forward
        // at 01:00 UTC on the last Sunday of March and back at 01:00 UTC on the last Sunday of October.
        qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        tzset();
    }

    void cleanupTestCase()
    {
        qunsetenv("TZ");
        tzset();
        TClock::reset();
    }

    void stampAt_data()
    {
        QTest::addColumn<QDateTime>("change");
        QTest::newRow("clocks forward") << QDateTime(QDate(2031, 3, 30), QTime(1, 0), Qt::UTC);
        QTest::newRow("clocks back") << QDateTime(QDate(2031, 10, 26), QTime(1, 0), Qt::UTC);
        QTest::newRow("new year") << QDateTime(QDate(2031, 12, 31), QTime(23, 0), Qt::UTC);
        QTest::newRow("before 1970") << QDateTime(QDate(1969, 12, 31), QTime(22, 59, 59), Qt::UTC);
    }

    // Instant after instant as a server writes them, around the change and back again, so that the offset
    // looked up for one second must not be kept for the next.
    void stampAt()
    {
        QFETCH(QDateTime, change);
        const qint64 at = change.toMSecsSinceEpoch();
        const qint64 steps[] = {-3600000, -1500, -1000, -999, -1, 0, 1, 250, 999, 1000, 1001, 3600000, -1, 0, -2};
        for (const qint64 step : steps) {
            const qint64 instant = at + step;
            QCOMPARE(TClock::stampAt(instant), TClock::formatStamp(QDateTime::fromMSecsSinceEpoch(instant)));
        }
    }

    // The local times of a rule written in TZ: Windows' C runtime reads only the zone's names and offsets from
    // TZ and applies its own change dates, so there the rows above (each stamp against the local time the
    // system gives) are what holds.
#ifndef Q_OS_WIN
    void stampAtKnownTexts()
    {
        const qint64 forward = QDateTime(QDate(2031, 3, 30), QTime(1, 0), Qt::UTC).toMSecsSinceEpoch();
        QCOMPARE(TClock::stampAt(forward - 1), u"2031-03-30T01:59:59.999Z"_s);
        QCOMPARE(TClock::stampAt(forward), u"2031-03-30T03:00:00.000Z"_s);
        const qint64 back = QDateTime(QDate(2031, 10, 26), QTime(1, 0), Qt::UTC).toMSecsSinceEpoch();
        QCOMPARE(TClock::stampAt(back - 1), u"2031-10-26T02:59:59.999Z"_s);
        QCOMPARE(TClock::stampAt(back), u"2031-10-26T02:00:00.000Z"_s);
    }
#endif

    void stampedNowFollowsThePinnedClock()
    {
        const QDateTime pinned(QDate(2031, 5, 6), QTime(23, 59, 59, 500));
        TClock::setNowProvider([pinned] { return pinned; });
        const TClock::TStampedNow now = TClock::stampedNow();
        QCOMPARE(now.msecsSinceEpoch, pinned.toMSecsSinceEpoch());
        QCOMPARE(now.stamp, u"2031-05-06T23:59:59.500Z"_s);
        TClock::reset();

        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const TClock::TStampedNow live = TClock::stampedNow();
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(live.msecsSinceEpoch >= before && live.msecsSinceEpoch <= after);
        QCOMPARE(live.stamp, TClock::formatStamp(QDateTime::fromMSecsSinceEpoch(live.msecsSinceEpoch)));
    }
};

QTEST_APPLESS_MAIN(TestClock)
#include "test_clock.moc"
