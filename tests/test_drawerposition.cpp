// The drawer's position: opening, pay-ins, pay-outs, counts without a direction, corrections, vouchers and
// several currencies, as a table of day stories.
#include "drawer/drawerposition.h"
#include "model/countingresult.h"

#include <QDateTime>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Amounts are whole numbers in units of 1/S. The voucher case in fromReport pins S at 10000, since
// 120.50 has to come out as 1205000. Figures in the table rows are in whole currency and get
// multiplied by S on both sides.
constexpr qint64 S = TCalculatingData::AmountScale;

// "PLN in 200x3 50x2": a count of unit, direction (in, out, none) and fit pieces per denomination; "BON in =150"
// a voucher count of that amount.
TDrawerCount count(qint32 id, const QString& text)
{
    const QStringList parts = text.split(u' ', Qt::SkipEmptyParts);
    TDrawerCount c;
    c.id = id;
    c.unit = parts.at(0);
    // Any word other than "in" or "out" ends up as -1, so a misspelt direction turns silently into
    // an undirected count. Unit and direction must both be present, as they are read by position.
    c.direction = parts.at(1) == u"in" ? 0 : parts.at(1) == u"out" ? 1 : -1;
    for (qsizetype i = 2; i < parts.size(); ++i) {
        if (parts.at(i).startsWith(u'=')) {
            // Adds value without any pieces, so "PLN =2500" gives an amount that no denomination
            // explains.
            c.amount += parts.at(i).mid(1).toLongLong() * S;
            continue;
        }
        const QStringList pair = parts.at(i).split(u'x');
        const qint64 denom = pair.at(0).toLongLong();
        const qint64 pieces = pair.at(1).toLongLong();
        // "200x3" becomes 3 pieces worth 200 * 3 * S under the key "200". The amount is not
        // touched here, so the expected totals also depend on addPieces.
        c.addPieces(pair.at(0), TDrawerPieces{pieces, denom * pieces * S});
    }
    return c;
}

// What one unit's line should show: "expected payins payouts undirected; denom=pieces ...".
struct TLineWanted
{
    qint64 expected;
    qint64 payins;
    qint64 payouts;
    int undirected;
    QMap<QString, qint64> pieces;
};

// The first half needs four numbers. The first three are amounts and are scaled by S; the fourth
// is a number of counts and stays as it is.
TLineWanted wanted(const QString& text)
{
    const QStringList halves = text.split(u';');
    const QStringList numbers = halves.at(0).split(u' ', Qt::SkipEmptyParts);
    TLineWanted w{numbers.at(0).toLongLong() * S,
                  numbers.at(1).toLongLong() * S,
                  numbers.at(2).toLongLong() * S,
                  numbers.at(3).toInt(),
                  {}};
    // Without a ";" the pieces stay empty, which makes position() demand that no denomination has
    // a nonzero count.
    if (halves.size() > 1)
        for (const QString& pair : halves.at(1).split(u' ', Qt::SkipEmptyParts))
            w.pieces.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1).toLongLong());
    return w;
}

} // namespace

// Each table row is replayed through a ledger event by event, then its final counts are loaded
// into a second ledger and folded by TDrawerPosition::compute. The histories must agree, and both
// positions must match the row. The remaining tests cover how counts are built from a report, the
// order of denominations and the reading of database times.
class TestDrawerPosition : public QObject
{
    Q_OBJECT

private slots:
    void position_data();
    void position();
    void fromReport();
    void denominationOrder();
    void databaseTime();
};

void TestDrawerPosition::position_data()
{
    // opening: "PLN 200x10" lines joined by "|"; events: "+id count" stores, "~id count" corrects, "-id" takes a
    // count out (counted at a close); lines: "UNIT:wanted" joined by "|".
    QTest::addColumn<QString>("opening");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("pay-ins and pay-outs from nothing")
        << QString() << QStringList{u"+1 PLN in 200x3 50x2"_s, u"+2 PLN out 200x1"_s}
        << QStringList{u"PLN:500 700 200 0; 200=2 50=2"_s};
    QTest::newRow("opening from a previous close")
        << u"PLN 100x10 20x5"_s << QStringList{u"+7 PLN out 100x4"_s, u"+8 PLN in 20x5"_s}
        << QStringList{u"PLN:800 100 400 0; 100=6 20=10"_s};
    // The amount is 2500 + 500 = 3000 while the known pieces are worth only 500: pieces need not
    // add up to the amount.
    QTest::newRow("opening entry without pieces")
        << u"PLN =2500"_s << QStringList{u"+1 PLN in 100x5"_s} << QStringList{u"PLN:3000 500 0 0; 100=5"_s};
    QTest::newRow("background counts stand apart")
        << u"PLN 50x10"_s << QStringList{u"+1 PLN none 200x5"_s, u"+2 PLN none 10x1"_s, u"+3 PLN in 50x2"_s}
        << QStringList{u"PLN:600 100 0 2; 50=12"_s};
    QTest::newRow("a background count given a direction")
        << QString() << QStringList{u"+1 PLN none 200x5"_s, u"~1 PLN in 200x5"_s}
        << QStringList{u"PLN:1000 1000 0 0; 200=5"_s};
    // The old pay-in has to be undone completely: 1000 - 300 = 700. Left in place, it would give
    // 900.
    QTest::newRow("a pay-in corrected to a pay-out of other pieces")
        << u"PLN 100x10"_s << QStringList{u"+4 PLN in 100x2"_s, u"~4 PLN out 100x3"_s}
        << QStringList{u"PLN:700 0 300 0; 100=7"_s};
    QTest::newRow("a correction that drops a denomination")
        << QString() << QStringList{u"+1 PLN in 100x1 10x2"_s, u"~1 PLN in 100x1"_s}
        << QStringList{u"PLN:100 100 0 0; 100=1"_s};
    QTest::newRow("vouchers are their own line")
        << u"BON =300"_s << QStringList{u"+1 BON in =150"_s, u"+2 PLN in 10x3"_s, u"+3 BON out =50"_s}
        << QStringList{u"BON:400 150 50 0"_s, u"PLN:30 30 0 0; 10=3"_s};
    // The PLN line must still exist although its expected amount is 0, because its pay-outs are
    // 100. EUR 20 goes to -1, since none were in the drawer.
    QTest::newRow("two currencies never mix")
        << u"PLN 100x1|EUR 50x2"_s << QStringList{u"+1 EUR in 50x1"_s, u"+2 PLN out 100x1"_s, u"+3 EUR out 20x1"_s}
        << QStringList{u"EUR:130 50 20 0; 50=3 20=-1"_s, u"PLN:0 0 100 0"_s};
    QTest::newRow("a count taken at the close leaves the period")
        << QString() << QStringList{u"+1 PLN in 100x2"_s, u"+2 PLN none 100x2"_s, u"-2"_s}
        << QStringList{u"PLN:200 200 0 0; 100=2"_s};
    QTest::newRow("pay-outs beyond the drawer go below zero")
        << u"PLN 100x1"_s << QStringList{u"+1 PLN out 100x3"_s} << QStringList{u"PLN:-200 0 300 0; 100=-2"_s};
}

void TestDrawerPosition::position()
{
    QFETCH(QString, opening);
    QFETCH(QStringList, events);
    QFETCH(QStringList, lines);

    TDrawerFigures openingFigures;
    for (const QString& line : opening.split(u'|', Qt::SkipEmptyParts)) {
        // The word "in" is put in only because count() expects a direction there; just the figure
        // is used. Units must not repeat within an opening, as insert would replace the earlier
        // entry.
        const TDrawerCount c = count(0, line.section(u' ', 0, 0) + u" in " + line.section(u' ', 1));
        openingFigures.insert(c.unit, c.figure());
    }
    TDrawerLedger ledger;
    ledger.reset(openingFigures, {});
    // Keyed by id, so a correction replaces the earlier count. values() comes out in id order,
    // which is also the order of arrival in these rows.
    QMap<qint32, TDrawerCount> final;
    for (const QString& event : events) {
        const qint32 id = event.mid(1).section(u' ', 0, 0).toInt();
        if (event.startsWith(u'-')) {
            ledger.drop(id);
            final.remove(id);
            continue;
        }
        const TDrawerCount c = count(id, event.section(u' ', 1));
        // Must run before put: "~" requires an id the ledger already holds, "+" one it does not.
        QCOMPARE(ledger.holds(id), event.startsWith(u'~'));
        ledger.put(c);
        final.insert(id, c);
    }

    // The chart's points kept up count by count are those made anew from the final counts.
    TDrawerLedger fresh;
    fresh.reset(openingFigures, final.values());
    // Reduces a history to its amounts per unit, in point order; nothing else in a point is
    // compared.
    const auto amounts = [](const TDrawerLedger& l) {
        QMap<QString, QList<qint64>> result;
        for (auto it = l.history().cbegin(); it != l.history().cend(); ++it)
            for (const TDrawerLedger::TPoint& point : it.value())
                result[it.key()].append(point.amount);
        return result;
    };
    QCOMPARE(amounts(ledger), amounts(fresh));

    // The ledger kept up count by count and a fold of the final counts agree.
    const TDrawerPosition folded = TDrawerPosition::compute(openingFigures, final.values());
    for (const TDrawerPosition* position : {&ledger.position(), &folded}) {
        // Catches a surplus unit, which the loop over the wanted lines would never visit.
        QCOMPARE(position->lines().size(), lines.size());
        for (const QString& lineText : lines) {
            const QString unit = lineText.section(u':', 0, 0);
            const TLineWanted w = wanted(lineText.section(u':', 1));
            QVERIFY2(position->lines().contains(unit), qPrintable(unit));
            const TDrawerLine line = position->line(unit);
            QCOMPARE(line.expected().amount, w.expected);
            QCOMPARE(line.payins.amount, w.payins);
            QCOMPARE(line.payouts.amount, w.payouts);
            QCOMPARE(line.undirected, w.undirected);
            QMap<QString, qint64> pieces;
            const TDrawerFigure expected = line.expected();
            for (auto it = expected.denominations.cbegin(); it != expected.denominations.cend(); ++it)
                if (it.value().pieces != 0)
                    pieces.insert(it.key(), it.value().pieces);
            QCOMPARE(pieces, w.pieces);
        }
    }
}

void TestDrawerPosition::fromReport()
{
    // A count's pieces are its fit notes, as its value is; a voucher count keeps only its amount.
    TCalculating cash;
    cash.id = 5;
    cash.direction = 1;
    cash.data.currency = u"PLN"_s;
    // In the 200 line, 3 is the fit pieces and 600 their value; the 9 must not be counted. The 100
    // line has no fit pieces and must leave no entry, hence the single denomination below.
    cash.data.items = {{{u"3"_s, u"9"_s, u"600"_s}, u"200"_s}, {{u"0"_s, u"4"_s, u"0"_s}, u"100"_s}};
    const TDrawerCount c = TDrawerCount::fromReport(cash, u"2027-01-04 10:00:00.000"_s);
    QCOMPARE(c.unit, u"PLN"_s);
    QCOMPARE(c.direction, 1);
    QCOMPARE(c.amount, 600 * S);
    QCOMPARE(c.pieces.size(), 1);
    QCOMPARE(c.figure().denominations.value(u"200"_s), (TDrawerPieces{3, 600 * S}));

    TCalculating vouchers;
    vouchers.data.mode = u"Sodexo"_s;
    vouchers.data.currency = u"PLN"_s;
    vouchers.data.items = {{{u"4"_s, u"0"_s, u"120.50"_s}, u"BON"_s}};
    const TDrawerCount v = TDrawerCount::fromReport(vouchers, QString());
    // The unit is BON even though the report's currency is PLN, which keeps vouchers out of the
    // cash line.
    QCOMPARE(v.unit, u"BON"_s);
    QCOMPARE(v.amount, 1205000);
    QVERIFY(v.pieces.isEmpty());
}

void TestDrawerPosition::denominationOrder()
{
    // Numbers run from high to low by value, not as text, which would put "50" ahead of "200". The
    // non-numeric name comes last.
    QCOMPARE(sortedDenominations({u"10"_s, u"BON"_s, u"200"_s, u"50"_s, u"500"_s}),
             (QStringList{u"500"_s, u"200"_s, u"50"_s, u"10"_s, u"BON"_s}));
}

void TestDrawerPosition::databaseTime()
{
    const QString text = u"2027-03-28 14:05:09.250"_s;
    // The expected value is built from the first 19 characters, so the .250 must be dropped, and
    // the text is read as local time.
    QCOMPARE(TDrawerLedger::dbTimeToMsecs(text),
             QDateTime::fromString(text.left(19), u"yyyy-MM-dd HH:mm:ss"_s).toMSecsSinceEpoch());
    // Month 13 and an empty text both give 0, so 0 stands for an unreadable time.
    QCOMPARE(TDrawerLedger::dbTimeToMsecs(u"2027-13-01 00:00:00"_s), 0);
    QCOMPARE(TDrawerLedger::dbTimeToMsecs(QString()), 0);
}

QTEST_GUILESS_MAIN(TestDrawerPosition)
#include "test_drawerposition.moc"
