/*
 * Checks how corrections to a count are turned into Polish change notes, both by TDenomsDiff alone
 * and by CollectChanges, which puts report-level changes in front of them. Tables of
 * "denom:fit:unfit" strings are replayed as before and after calls, and the resulting list is
 * compared whole, so wording and order both count. The before values must describe the count prior
 * to correction; the after values are the corrections in the order they were made. Tests share no
 * state: each row builds its own diff and its own report from the same stored pay-in.
 */
#include "model/denominationchanges.h"

#include <QTest>

#include <stdexcept>

namespace {

// "denom:fit:unfit" entries; each entry is one call, in order.
using Calls = QStringList;

// Splits each entry at the colons and hands the three parts on as text, so "50:12:1" becomes
// denomination 50, fit 12, unfit 1. An entry needs all three parts, because at() does not tolerate
// a missing index.
void addBefore(TDenomsDiff& diff, const Calls& calls)
{
    for (const QString& call : calls) {
        const QStringList p = call.split(QLatin1Char(':'));
        diff.AddBeforeValue(p.at(0), p.at(1), p.at(2));
    }
}

// The order of entries matters here: a later correction of the same denomination takes the place
// of an earlier one.
void addAfter(TDenomsDiff& diff, const Calls& calls)
{
    for (const QString& call : calls) {
        const QStringList p = call.split(QLatin1Char(':'));
        diff.AddAfterValue(p.at(0), p.at(1), p.at(2));
    }
}

// The baseline for the CollectChanges tests. Its values reappear as the old values in the expected
// sentences, so changing one here means changing the table too. The non-zero id makes it a stored
// report, and direction 0 is the pay-in.
TCalculating storedPayIn()
{
    TCalculating c;
    c.id = 17;
    c.direction = 0;
    c.title.title = QStringLiteral("RAPORT");
    // Filled by position: machineId, user, time, date.
    c.header = {QStringLiteral("0001"), QStringLiteral("01"), QStringLiteral("10:15:02"), QStringLiteral("2019-05-30")};
    c.data.mode = QStringLiteral("MANUAL");
    c.data.currency = QStringLiteral("PLN");
    c.note = QStringLiteral("Kasa główna");
    return c;
}

} // namespace

// Slots ending in _data supply the rows for the slot of the same name without the suffix; Qt Test
// runs that slot once per row.
class TestDenomsDiff : public QObject
{
    Q_OBJECT

private slots:
    void changedItems_data();
    void changedItems();
    void appendsToExistingList();
    void noListRaises();
    void directionName_data();
    void directionName();
    void collectChanges_data();
    void collectChanges();
    void collectChangesWithoutCopy();
};

void TestDenomsDiff::changedItems_data()
{
    // Calls is only another name for QStringList, so the column type and the type fetched in
    // changedItems() agree without any registration.
    QTest::addColumn<Calls>("before");
    QTest::addColumn<Calls>("after");
    QTest::addColumn<QStringList>("expected");

    const Calls lines{QStringLiteral("10:4:0"), QStringLiteral("20:0:0"), QStringLiteral("50:10:0")};
    QTest::newRow("no correction") << lines << Calls{} << QStringList{};
    QTest::newRow("corrected to the same values") << lines << Calls{QStringLiteral("50:10:0")} << QStringList{};
    // Only the last value counts against the before value: 10 to 12 to 10 leaves nothing to
    // report.
    QTest::newRow("changed and changed back")
        << lines << Calls{QStringLiteral("50:12:0"), QStringLiteral("50:10:0")} << QStringList{};
    QTest::newRow("accepted only") << lines << Calls{QStringLiteral("50:12:0")}
                                   << QStringList{QStringLiteral("zmiana ilości nominału 50 przeliczone z 10 na 12")};
    QTest::newRow("rejected only") << lines << Calls{QStringLiteral("20:0:2")}
                                   << QStringList{QStringLiteral("zmiana ilości nominału 20 odrzuty z 0 na 2")};
    QTest::newRow("both counts") << lines << Calls{QStringLiteral("50:12:1")}
                                 << QStringList{QStringLiteral(
                                        "zmiana ilości nominału 50 przeliczone z 10 na 12 oraz odrzuty z 0 na 1")};
    // Counts are compared as strings, so 07 and 7 differ although the number is the same.
    QTest::newRow("textual comparison") << Calls{QStringLiteral("100:07:0")} << Calls{QStringLiteral("100:7:0")}
                                        << QStringList{
                                               QStringLiteral("zmiana ilości nominału 100 przeliczone z 07 na 7")};
    // The steps 11 and 13 disappear, and so does the unfit count of 2, which is back at 0 in the
    // last correction.
    QTest::newRow("several corrections give one sentence to the last value")
        << lines << Calls{QStringLiteral("50:11:0"), QStringLiteral("50:13:2"), QStringLiteral("50:15:0")}
        << QStringList{QStringLiteral("zmiana ilości nominału 50 przeliczone z 10 na 15")};
    // 50 is corrected first, yet 10 is reported first, because sentences follow the order of the
    // before values.
    QTest::newRow("line order, not correction order")
        << lines << Calls{QStringLiteral("50:9:0"), QStringLiteral("10:5:0")}
        << QStringList{QStringLiteral("zmiana ilości nominału 10 przeliczone z 4 na 5"),
                       QStringLiteral("zmiana ilości nominału 50 przeliczone z 10 na 9")};
    // The before value ends as 12, equal to the correction; had the first 10 been kept, a change
    // from 10 to 12 would be listed.
    QTest::newRow("second before value replaces the first")
        << Calls{QStringLiteral("50:10:0"), QStringLiteral("50:12:0")} << Calls{QStringLiteral("50:12:0")}
        << QStringList{};
    // With nothing to compare against, both counts start from 0 and the sentence says the
    // denomination was added.
    QTest::newRow("denomination without before entry")
        << lines << Calls{QStringLiteral("200:3:1")}
        << QStringList{QStringLiteral("nominał 200 dodano, przeliczone z 0 na 3, odrzuty z 0 na 1")};
    // BON and bon are two denominations. The added one names both counts even where unfit stays at
    // 0, and BON, having no correction, gives no sentence.
    QTest::newRow("keys keep their letter case")
        << Calls{QStringLiteral("BON:3:0")} << Calls{QStringLiteral("bon:3:0")}
        << QStringList{QStringLiteral("nominał bon dodano, przeliczone z 0 na 3, odrzuty z 0 na 0")};
}

void TestDenomsDiff::changedItems()
{
    QFETCH(Calls, before);
    QFETCH(Calls, after);
    QFETCH(QStringList, expected);

    TDenomsDiff diff;
    addBefore(diff, before);
    addAfter(diff, after);
    QStringList list;
    diff.GetChangedItems(&list);
    QCOMPARE(list, expected);
}

// The caller's list may already hold entries; they must stay in front and unchanged.
void TestDenomsDiff::appendsToExistingList()
{
    TDenomsDiff diff;
    diff.AddBeforeValue(QStringLiteral("50"), QStringLiteral("10"), QStringLiteral("0"));
    diff.AddAfterValue(QStringLiteral("50"), QStringLiteral("12"), QStringLiteral("0"));
    QStringList list{QStringLiteral("uwagi")};
    diff.GetChangedItems(&list);
    QCOMPARE(list, (QStringList{QStringLiteral("uwagi"),
                                QStringLiteral("zmiana ilości nominału 50 przeliczone z 10 na 12")}));
}

void TestDenomsDiff::noListRaises()
{
    TDenomsDiff diff;
    // Caught by hand rather than with QVERIFY_THROWS_EXCEPTION because the message is compared as
    // well as the type.
    try {
        diff.GetChangedItems(nullptr);
        QFAIL("no error raised");
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("TDenomsDiff.GetChangedItems: List object not assigned"));
    }
}

void TestDenomsDiff::directionName_data()
{
    QTest::addColumn<qint32>("direction");
    QTest::addColumn<QString>("name");
    QTest::newRow("pay-in") << 0 << QStringLiteral("wpłata");
    QTest::newRow("pay-out") << 1 << QStringLiteral("wypłata");
    // Values on either side of the valid 0 and 1 get the same name instead of an error.
    QTest::newRow("not chosen") << -1 << QStringLiteral("nieznana");
    QTest::newRow("out of range") << 2 << QStringLiteral("nieznana");
}

void TestDenomsDiff::directionName()
{
    QFETCH(qint32, direction);
    QFETCH(QString, name);
    QCOMPARE(DirectionName(direction), name);
}

void TestDenomsDiff::collectChanges_data()
{
    // Changes applied to a copy of a stored pay-in report; "fit50" corrects its 50 line from 10.
    QTest::addColumn<qint32>("id");
    // Keys are the field names that collectChanges() knows how to apply; an unknown key fails the
    // row.
    QTest::addColumn<QVariantMap>("changes");
    QTest::addColumn<QString>("fit50");
    QTest::addColumn<QStringList>("expected");

    const QString created = QStringLiteral("Utworzenie raportu");
    // Id 0 stands for a report not stored yet: the creation note is the single entry added,
    // despite the new direction and the correction from 10 to 12.
    QTest::newRow("new result, corrections not itemised")
        << 0 << QVariantMap{{QStringLiteral("direction"), 1}} << QStringLiteral("12") << QStringList{created};
    // An empty fit50 means that no after value is added at all, not a correction to an empty
    // count.
    QTest::newRow("stored, nothing changed") << 17 << QVariantMap{} << QString() << QStringList{};
    QTest::newRow("pay-in to pay-out") << 17 << QVariantMap{{QStringLiteral("direction"), 1}} << QString()
                                       << QStringList{QStringLiteral("typ operacji: z wpłata na wypłata")};
    QTest::newRow("pay-in to unchosen") << 17 << QVariantMap{{QStringLiteral("direction"), -1}} << QString()
                                        << QStringList{QStringLiteral("typ operacji: z wpłata na nieznana")};
    QTest::newRow("note changed") << 17 << QVariantMap{{QStringLiteral("note"), QStringLiteral("Kasa 2")}} << QString()
                                  << QStringList{QStringLiteral("uwagi")};
    // Notes are compared without regard to case, and that includes the Polish letters ł and ó.
    QTest::newRow("note letter case only")
        << 17 << QVariantMap{{QStringLiteral("note"), QStringLiteral("KASA GŁÓWNA")}} << QString() << QStringList{};
    QTest::newRow("header letter case only")
        << 17 << QVariantMap{{QStringLiteral("title"), QStringLiteral("raport")}} << QString() << QStringList{};
    // QVariantMap sorts by key, so the fields are applied starting with date; the expected order,
    // title first, therefore comes from CollectChanges and not from the table.
    QTest::newRow("title and header fields, old value first")
        << 17
        << QVariantMap{{QStringLiteral("title"), QStringLiteral("RAPORT 2")},
                       {QStringLiteral("machineId"), QStringLiteral("0002")},
                       {QStringLiteral("user"), QStringLiteral("07")},
                       {QStringLiteral("time"), QStringLiteral("11:00:00")},
                       {QStringLiteral("date"), QStringLiteral("2019-05-31")}}
        << QString()
        << QStringList{QStringLiteral("tytuł raportu: z RAPORT na RAPORT 2"),
                       QStringLiteral("identyfikator urządzenia: z 0001 na 0002"),
                       QStringLiteral("identyfikator operatora urządzenia: z 01 na 07"),
                       QStringLiteral("czas raportu z urządzenia: z 10:15:02 na 11:00:00"),
                       QStringLiteral("data raportu z urządzenia: z 2019-05-30 na 2019-05-31")};
    QTest::newRow("direction, note, then counts")
        << 17 << QVariantMap{{QStringLiteral("direction"), 1}, {QStringLiteral("note"), QStringLiteral("poprawione")}}
        << QStringLiteral("12")
        << QStringList{QStringLiteral("typ operacji: z wpłata na wypłata"), QStringLiteral("uwagi"),
                       QStringLiteral("zmiana ilości nominału 50 przeliczone z 10 na 12")};
}

void TestDenomsDiff::collectChanges()
{
    QFETCH(qint32, id);
    QFETCH(QVariantMap, changes);
    QFETCH(QString, fit50);
    QFETCH(QStringList, expected);

    TCalculating backup = storedPayIn();
    // Set before the copy is made, so that report and backup carry the same id and differ only in
    // the listed changes.
    backup.id = id;
    TCalculating report = backup;
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        const QString value = it.value().toString();
        if (it.key() == u"direction")
            report.direction = it.value().toInt();
        else if (it.key() == u"note")
            report.note = value;
        else if (it.key() == u"title")
            report.title.title = value;
        else if (it.key() == u"machineId")
            report.header.machineId = value;
        else if (it.key() == u"user")
            report.header.user = value;
        else if (it.key() == u"time")
            report.header.time = value;
        else if (it.key() == u"date")
            report.header.date = value;
        else
            QFAIL("unknown field in the test table");
    }
    TDenomsDiff diff;
    // Present in every row; without an after value it must yield no sentence.
    diff.AddBeforeValue(QStringLiteral("50"), QStringLiteral("10"), QStringLiteral("0"));
    if (!fit50.isEmpty())
        diff.AddAfterValue(QStringLiteral("50"), fit50, QStringLiteral("0"));

    // Starts with an entry from elsewhere to show that CollectChanges appends and does not clear
    // the list.
    QStringList list{QStringLiteral("Wyeksportowano do pliku numery seryjne")};
    // A new report has no earlier copy to pass, hence the null pointer for id 0.
    CollectChanges(report, id == 0 ? nullptr : &backup, diff, list);
    QCOMPARE(list, QStringList{QStringLiteral("Wyeksportowano do pliku numery seryjne")} + expected);
}

// Id 17 marks the report as stored, so a null backup is an error here, unlike for id 0. The list
// must still be empty after the throw.
void TestDenomsDiff::collectChangesWithoutCopy()
{
    const TCalculating report = storedPayIn();
    QStringList list;
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, CollectChanges(report, nullptr, TDenomsDiff(), list));
    QVERIFY(list.isEmpty());
}

// No application object is created, as nothing here needs an event loop. The .moc include below is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_APPLESS_MAIN(TestDenomsDiff)
#include "test_denominationchanges.moc"
