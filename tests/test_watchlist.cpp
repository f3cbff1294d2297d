// The suspect list: its CSV form in both encodings, bad lines named by number, and keeping it in the file.
#include "base/clock.h"
#include "storage/dbconnection.h"
#include "storage/watchlist.h"

#include <QTemporaryDir>
#include <QtTest>

#include "testsupport.h"

// QtTest runs each plain slot once for every row of the _data slot with the same name, and once in
// all when there is none. Only importListClear needs a database, which it creates in a temporary
// folder.
class TestSuspectList : public QObject
{
    Q_OBJECT

private slots:
    void parseFixtures_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<bool>("utf8");
        QTest::addColumn<bool>("header");
        QTest::addColumn<QStringList>("serials");
        QTest::addColumn<QStringList>("notes");
        // Line numbers are kept as text because parseFixtures turns each problem's line into a
        // string before comparing.
        QTest::addColumn<QStringList>("problemLines");

        // An entry without a note still holds a place in the notes column, as an empty string, so
        // the serials and notes lists stay parallel.
        QTest::newRow("UTF-8 with header and Polish letters")
            << "flagged/utf8.csv" << true << true
            << QStringList{QStringLiteral("AB1234567"), QStringLiteral("CD7654321"), QStringLiteral("GH9988776")}
            << QStringList{QStringLiteral("Komunikat NBP 12/2026 – fałszywka"), QString(),
                           QStringLiteral("zgłoszenie oddziału Łódź")}
            << QStringList{};
        // The first note has a comma inside it and must arrive whole. The Polish letters check the
        // Windows-1250 decoding, which the parser has to choose by itself, since the test gives it
        // bytes alone.
        QTest::newRow("Windows-1250 without header, comma line")
            << "flagged/cp1250.csv" << false << false
            << QStringList{QStringLiteral("AB1234567"), QStringLiteral("EF0011223")}
            << QStringList{QStringLiteral("Zgłoszenie: Łódź, ul. Żółta"), QStringLiteral("źródło: policja")}
            << QStringList{};
        // Five bad lines in a row, 3 to 7, must neither stop the parser nor cost it the two good
        // entries.
        QTest::newRow("bad lines reported, good ones kept")
            << "flagged/bad.csv" << true << true
            << QStringList{QStringLiteral("AB1234567"), QStringLiteral("XY0000001")}
            << QStringList{QStringLiteral("bulletin 7"), QString()}
            << QStringList{QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5"), QStringLiteral("6"),
                           QStringLiteral("7")};
    }

    void parseFixtures()
    {
        QFETCH(QString, fixture);
        QFETCH(bool, utf8);
        QFETCH(bool, header);
        QFETCH(QStringList, serials);
        QFETCH(QStringList, notes);
        QFETCH(QStringList, problemLines);

        // readFixture throws when the file cannot be read, so a missing fixture cannot pass for an
        // empty list.
        const TSuspectCsv csv = TSuspectList::ParseCsv(testsupport::readFixture(fixture));
        QCOMPARE(csv.utf8, utf8);
        QCOMPARE(csv.header, header);
        // Flattened into string lists, which QCOMPARE checks element by element, so the order of
        // the entries counts too.
        QStringList gotSerials;
        QStringList gotNotes;
        for (const TSuspectSerial& s : csv.entries) {
            gotSerials << s.serialNo;
            gotNotes << s.note;
        }
        QCOMPARE(gotSerials, serials);
        QCOMPARE(gotNotes, notes);
        QStringList gotLines;
        for (const TSuspectCsvProblem& p : csv.problems) {
            gotLines << QString::number(p.line);
            // The wording of a reason is left free; it only has to be there.
            QVERIFY(!p.reason.isEmpty());
        }
        QCOMPARE(gotLines, problemLines);
    }

    void optionalColumnsNarrowTheMatch_data()
    {
        QTest::addColumn<QString>("currency");
        QTest::addColumn<QString>("denom");
        QTest::addColumn<QString>("noteCurrency");
        QTest::addColumn<QString>("noteDenom");
        QTest::addColumn<bool>("matches");
        // An empty currency or denomination in the entry leaves that column open, so a number
        // alone matches a 5 EUR note.
        QTest::newRow("number only") << ""
                                     << ""
                                     << "EUR"
                                     << "5" << true;
        // "PLN" against "pln" fixes that the case of the currency code does not matter.
        QTest::newRow("same currency and denomination") << "PLN"
                                                        << "200"
                                                        << "pln"
                                                        << "200" << true;
        // The entry's denomination is empty here, so the currency alone must cause the mismatch.
        QTest::newRow("other currency") << "PLN"
                                        << ""
                                        << "EUR"
                                        << "200" << false;
        // The currencies agree, so 200 against 100 alone decides.
        QTest::newRow("other denomination") << "PLN"
                                            << "200"
                                            << "PLN"
                                            << "100" << false;
    }

    void optionalColumnsNarrowTheMatch()
    {
        QFETCH(QString, currency);
        QFETCH(QString, denom);
        QFETCH(QString, noteCurrency);
        QFETCH(QString, noteDenom);
        QFETCH(bool, matches);
        // The note's serial number is not passed to matches(): it judges currency and denomination
        // only.
        TSuspectSerial s{QStringLiteral("AB1"), currency, denom, QString(), QString()};
        QCOMPARE(s.matches(noteCurrency, noteDenom), matches);
    }

    void importListClear()
    {
        QTemporaryDir dir;
        // Declared after dir and so destroyed before it: the connection object is gone when the
        // folder is deleted.
        TDbConnection db(QStringLiteral("suspects"));
        QVERIFY(db.startUp(dir.filePath(QStringLiteral("data.dbs"))));
        // The time is fixed before the import so that the dateAdded stored with an entry can be
        // compared to the millisecond below.
        TClock::setNowProvider([] { return QDateTime(QDate(2026, 12, 16), QTime(12, 0)); });
        const TSuspectCsv csv = TSuspectList::ParseCsv(testsupport::readFixture(QStringLiteral("flagged/utf8.csv")));
        QCOMPARE(TSuspectList::Import(db.FDQuery1(), csv.entries), 3);
        // Importing the same file again adds nothing.
        QCOMPARE(TSuspectList::Import(db.FDQuery1(), csv.entries), 0);
        const QList<TSuspectSerial> listed = TSuspectList::List(db.FDQuery1());
        QCOMPARE(listed.size(), 3);
        QCOMPARE(listed[0].serialNo, QStringLiteral("AB1234567"));
        QCOMPARE(listed[0].currency, QStringLiteral("PLN"));
        QCOMPARE(listed[0].denom, QStringLiteral("200"));
        QCOMPARE(listed[0].dateAdded, QStringLiteral("2026-12-16 12:00:00.000"));
        // One of the two numbers is listed and the other is not: an unknown number simply adds
        // nothing to the result.
        QCOMPARE(TSuspectList::Find(db.FDQuery1(), {QStringLiteral("GH9988776"), QStringLiteral("ZZ1")}).size(), 1);
        // Clear returns how many entries it removed.
        QCOMPARE(TSuspectList::Clear(db.FDQuery1()), 3);
        QVERIFY(TSuspectList::List(db.FDQuery1()).isEmpty());
        // The provider is set through a static call and would otherwise outlive this test.
        TClock::reset();
    }
};

QTEST_GUILESS_MAIN(TestSuspectList)
#include "test_watchlist.moc"
