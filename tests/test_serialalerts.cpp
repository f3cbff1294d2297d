// Alerts on the serial numbers of an arriving count, from real printouts through the pipeline: before the
// confirmation (dialog step) and in background mode. An alert never keeps a count from being stored.
#include "base/clock.h"
#include "base/codepage.h"
#include "base/datafolder.h"
#include "base/journal.h"
#include "devices/devicecontroller.h"
#include "model/countingresult.h"
#include "model/serializer.h"
#include "reception/reportpipeline.h"
#include "reception/serialalerts.h"
#include "storage/dbconnection.h"
#include "storage/reportstore.h"
#include "storage/serialindex.h"
#include "storage/watchlist.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include "testsupport.h"

using namespace Qt::StringLiterals;

// Feeds device printouts and hand-built counts through a real pipeline, store and database, then
// compares the alerts raised with the exact log and operator texts. Most tests pass raw text to
// the pipeline, whose attached check hands its findings to a handler that records them in shown;
// others call the check directly, or only its summary. Each test starts from a fresh folder and
// store under a frozen clock, so report ids start at 1 and dates can be spelled out. A test that
// uses the pipeline must call useBackground first, because that picks both the user id and the
// action run after a count is read.
class TestSerialAlerts : public QObject, testsupport::TStoreFixture
{
    Q_OBJECT

    std::unique_ptr<TDevController> controller;
    // Built on the same database as the store, so it sees what earlier steps of a test stored. Its
    // handler writes into this object, so cleanup drops the pipeline before it.
    std::unique_ptr<TSerialAlertCheck> check;
    // What reached the operator: one entry per count, with the mode it came in.
    QList<QList<TSerialAlert>> shown;
    // Runs parallel to shown: both are appended in the same handler call and must be cleared
    // together, or the indexes stop matching.
    QList<bool> shownInBackground;
    // The report id the confirmation step saw alerts before; -1 when it ran before any were shown.
    int confirmSawAlerts = -1;
    // The store asks for this through a lambda, so a change made between two counts applies to the
    // next one stored.
    int userId = -1;

    // Fixtures are raw bytes as a device sends them, in Windows-1250; the pipeline is given
    // decoded text.
    QString printout(const QString& fixture) { return decodeWindows1250(testsupport::readFixture(fixture)); }

    int scalar(const QString& sql) { return testsupport::scalar(db->database(), sql); }

    // Switches the pipeline between the two modes and may be called several times in one test, for
    // instance background to prepare the data and then dialog for the count under test.
    void useBackground(bool background)
    {
        // Background mode stores without a user; the dialog runs for a signed-in one.
        userId = background ? -1 : 1;
        if (background) {
            pipeline->setMethodAfterCalculating(pipeline->backgroundAction());
            return;
        }
        // Stands in for the operator's dialog. It notes how many alert lists had been shown by
        // then, sets the direction and adds one change text, so a count can go through with no
        // window.
        pipeline->setConfirmStep([this](TCalculating& r, bool, QStringList& changes) {
            // The alerts are there before the operator is asked.
            confirmSawAlerts = static_cast<int>(shown.size());
            r.direction = 0;
            changes << QStringLiteral("Utworzenie raportu");
            return 1;
        });
        pipeline->setMethodAfterCalculating(pipeline->editAction());
    }

    // A count of 100 PLN notes with the given numbers, as the machine printed them.
    static TCalculating countWithNumbers(const QStringList& numbers)
    {
        // Only the denomination line and the serial numbers are filled in; the printed summary
        // stays as a new count has it. No id is set either, so storing such a count adds a new
        // report.
        TCalculating count;
        count.data.mode = QStringLiteral("MIX");
        count.data.currency = QStringLiteral("PLN");
        // Pieces and amount are derived from the numbers, so the line agrees with them: two
        // numbers give 2 accepted, 0 in the third column and an amount of 200.
        count.data.items.append(testsupport::denomLine(QStringLiteral("100"), QString::number(numbers.size()),
                                                       QStringLiteral("0"), QString::number(numbers.size() * 100)));
        for (const QString& number : numbers)
            count.serialNo.append({number, QStringLiteral("100"), QStringLiteral("PLN")});
        return count;
    }

    // Stores directly, past the pipeline, so neither the confirmation step nor the after-count
    // action runs. The numbers also stay out of the index until indexNew is called, which lets a
    // test choose between indexed and fresh counts.
    qint32 storeNumbers(const QStringList& numbers)
    {
        // A named copy is needed because storeReport takes a pointer and writes the new report's
        // id back into the count.
        TCalculating count = countWithNumbers(numbers);
        store->storeReport(&count, nullptr);
        return count.id;
    }

    static QStringList logTexts(const QList<TSerialAlert>& alerts)
    {
        QStringList texts;
        for (const TSerialAlert& a : alerts)
            texts << a.logText();
        return texts;
    }

    QStringList warningLines() const
    {
        QStringList lines;
        // Reads the whole journal of the test so far, so a caller that has already stored counts
        // must skip the lines it had before.
        for (const QString& e : testsupport::journalEntries()) {
            // Both conditions matter: the level leaves out debug and error entries, the method
            // name leaves out warnings from elsewhere. section then keeps all that follows the
            // first " - ", so a later " - " inside a message would survive.
            if (e.startsWith(QStringLiteral("[Warning]")) && e.contains(QStringLiteral("TSerialAlertCheck.check")))
                lines << e.section(QStringLiteral(" - "), 1);
        }
        return lines;
    }

private slots:
    void init()
    {
        QVERIFY(openFolder(false));
        // Every report stored in a test gets this one time, which is why the expected texts can
        // end in 2026-12-16 10:15:09.417 down to the millisecond.
        TClock::setNowProvider([] { return QDateTime(QDate(2026, 12, 16), QTime(10, 15, 9, 417)); });
        QVERIFY(openStore(QStringLiteral("alerts"), [this] { return userId; }));
        // Dialog mode signs in as user 1, so that user has to exist before a count is stored in
        // his name.
        db->exec(QStringLiteral(
            "INSERT INTO users (id, id_group, name, surname, active) VALUES (1, 1, 'Jan', 'Kowalski', 1)"));
        // Sarnix is the default model. The pipeline fetches the controller through a lambda, so a
        // test may put another one in this member and the next printout is read with it, with no
        // new registration.
        controller = TDevController::CreateByType(TDeviceType::Sarnix, QStringLiteral("COM1"), false);
        pipeline->setDeviceController([this] { return controller.get(); });
        check = std::make_unique<TSerialAlertCheck>(db->database());
        check->attach(*pipeline, [this](const QList<TSerialAlert>& alerts, bool background) {
            shown << alerts;
            shownInBackground << background;
        });
        // Qt Test runs all functions and data rows on one object, so these members would otherwise
        // carry alerts over from the previous row.
        shown.clear();
        shownInBackground.clear();
        confirmSawAlerts = -1;
    }

    void cleanup()
    {
        // The order matters: the pipeline holds callbacks that reach the check and the controller,
        // so it goes first. The check was built on the database connection and has to go before
        // the store is closed.
        pipeline.reset();
        check.reset();
        closeStore();
        controller.reset();
        closeFolder();
        TClock::reset();
    }

    void threeKinds_data()
    {
        QTest::addColumn<QStringList>("earlier");
        QTest::addColumn<QString>("suspects");
        QTest::addColumn<QString>("arriving");
        QTest::addColumn<bool>("background");
        QTest::addColumn<QStringList>("expected");

        // The two fixtures carry the same four numbers; in repeated.txt AB1234567 is printed
        // twice, while full.txt has each number once and so raises nothing by itself.
        const QString full = QStringLiteral("printouts/sarnix/full.txt");
        const QString repeated = QStringLiteral("printouts/sarnix/repeated.txt");
        // Each case is run in both modes with the same expected texts, since the mode may change
        // who is asked but not what is found.
        for (const bool background : {false, true}) {
            const char* mode = background ? "background" : "dialog";
            QTest::addRow("twice in the count, %s", mode)
                << QStringList{} << QString() << repeated << background
                << QStringList{QStringLiteral("serial number AB1234567 appears 2 times in this count")};
            // Four numbers give five alerts. AB1234567 is printed twice yet is reported as stored
            // before just once, and its repetition follows as a separate alert after all the
            // earlier sightings.
            QTest::addRow("stored before, %s", mode)
                << QStringList{full} << QString() << repeated << background
                << QStringList{
                       QStringLiteral("serial number AB1234567 already stored in report 1 of 2026-12-16 10:15:09.417"),
                       QStringLiteral("serial number CD7654321 already stored in report 1 of 2026-12-16 10:15:09.417"),
                       QStringLiteral("serial number EF0011223 already stored in report 1 of 2026-12-16 10:15:09.417"),
                       QStringLiteral("serial number GH9988776 already stored in report 1 of 2026-12-16 10:15:09.417"),
                       QStringLiteral("serial number AB1234567 appears 2 times in this count"),
                   };
            // Three of the four numbers are listed. CD7654321 has no note, so its text ends
            // without a colon, and the Polish letters in the other notes must come through the
            // import intact.
            QTest::addRow("on the suspect list, %s", mode)
                << QStringList{} << QStringLiteral("flagged/utf8.csv") << full << background
                << QStringList{
                       QStringLiteral(
                           "serial number AB1234567 is on the suspect list: Komunikat NBP 12/2026 – fałszywka"),
                       QStringLiteral("serial number CD7654321 is on the suspect list"),
                       QStringLiteral("serial number GH9988776 is on the suspect list: zgłoszenie oddziału Łódź"),
                   };
            QTest::addRow("nothing to say, %s", mode)
                << QStringList{} << QString() << full << background << QStringList{};
        }
    }

    void threeKinds()
    {
        QFETCH(QStringList, earlier);
        QFETCH(QString, suspects);
        QFETCH(QString, arriving);
        QFETCH(bool, background);
        QFETCH(QStringList, expected);

        // The earlier counts go in through the background action, so preparing the data never
        // calls the confirmation step and confirmSawAlerts keeps its -1.
        useBackground(true);
        for (const QString& fixture : earlier)
            pipeline->setRawReportData(printout(fixture));
        if (!suspects.isEmpty())
            TSuspectList::Import(db->FDQuery1(), TSuspectList::ParseCsv(testsupport::readFixture(suspects)).entries);
        // Storing the earlier counts may itself have raised alerts, and only those of the arriving
        // count are to be compared.
        shown.clear();
        shownInBackground.clear();
        // The journal can't be cleared like the lists, so its length is remembered and the older
        // warnings are cut off with mid below.
        const int warningsBefore = static_cast<int>(warningLines().size());

        useBackground(background);
        pipeline->setRawReportData(printout(arriving));

        // The count is stored whatever was found.
        QCOMPARE(scalar(QStringLiteral("select count(*) from reports")), static_cast<int>(earlier.size()) + 1);
        QStringList journalled = warningLines().mid(warningsBefore);
        QCOMPARE(journalled, expected);
        // With nothing found the handler must not be called at all; a call with an empty list
        // would also fail here.
        if (expected.isEmpty()) {
            QVERIFY(shown.isEmpty());
            return;
        }
        // All findings of one count arrive in a single call, so five alerts still make one entry.
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shownInBackground.first(), background);
        QStringList shownLog;
        for (const TSerialAlert& a : shown.first())
            shownLog << a.logText();
        QCOMPARE(shownLog, expected);
        // The value is the size of shown at the moment of confirmation: 1 means the alerts came
        // first, 0 that the operator was asked too early, and -1 that the step never ran.
        if (!background)
            QCOMPARE(confirmSawAlerts, 1);
    }

    void summaryShowsAFewAndSaysHowManyMore_data()
    {
        QTest::addColumn<int>("alerts");
        // The heading counts as a line: 1 alert gives 2 lines and 5 give 6. From 6 alerts on it
        // stays at 7, made of the heading, five numbers and the closing line, so 200 alerts leave
        // 195 unnamed.
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("last");
        QTest::newRow("one") << 1 << 2 << u"Numer AB0000000 był już przyjęty: raport nr 7 z 2026-12-16 10:00:00"_s;
        QTest::newRow("as many as shown")
            << 5 << 6 << u"Numer AB0000004 był już przyjęty: raport nr 7 z 2026-12-16 10:00:00"_s;
        QTest::newRow("one more") << 6 << 7 << u"… i 1 więcej (gdzie wszystkie)"_s;
        QTest::newRow("a recounted bundle") << 200 << 7 << u"… i 195 więcej (gdzie wszystkie)"_s;
    }

    // A recount of a whole bundle repeats every number: the operator sees a few and how many more there are.
    void summaryShowsAFewAndSaysHowManyMore()
    {
        QFETCH(int, alerts);
        QFETCH(int, lines);
        QFETCH(QString, last);
        QList<TSerialAlert> list;
        for (int i = 0; i < alerts; ++i) {
            TSerialAlert a;
            a.kind = TSerialAlert::StoredBefore;
            // Pads the counter to seven digits, so i = 4 gives AB0000004, the last number named in
            // the five-alert row.
            a.serialNo = u"AB%1"_s.arg(i, 7, 10, QLatin1Char('0'));
            a.reportId = 7;
            a.reportDate = u"2026-12-16 10:00:00"_s;
            list << a;
        }
        const QStringList text = TSerialAlertCheck::summary(list, u"gdzie wszystkie"_s).split(u'\n');
        QCOMPARE(text.size(), lines);
        QCOMPARE(text.first(), u"Uwaga! Numery seryjne do sprawdzenia:"_s);
        QCOMPARE(text.last(), last);
    }

    void operatorTextsNameTheEarlierCount()
    {
        useBackground(true);
        pipeline->setRawReportData(printout(QStringLiteral("printouts/sarnix/full.txt")));
        pipeline->setRawReportData(testsupport::printedLater(printout(QStringLiteral("printouts/sarnix/full.txt")), 1));
        // The first count met an empty database and raised nothing, so the single entry belongs to
        // the second.
        QCOMPARE(shown.size(), 1);
        const QString summary = TSerialAlertCheck::summary(shown.first(), u"gdzie wszystkie"_s);
        QVERIFY2(
            summary.contains(QStringLiteral("Numer AB1234567 był już przyjęty: raport nr 1 z 2026-12-16 10:15:09.417")),
            qPrintable(summary));
        // The index of the new count holds its own numbers, so a third count names both earlier ones.
        pipeline->setRawReportData(testsupport::printedLater(printout(QStringLiteral("printouts/sarnix/full.txt")), 2));
        int earlierForAb = 0;
        for (const TSerialAlert& a : shown.last())
            earlierForAb += a.serialNo == QStringLiteral("AB1234567") ? 1 : 0;
        // One sighting each in reports 1 and 2. The printout holds the number once, so no alert
        // about a repetition within the count is mixed into this sum.
        QCOMPARE(earlierForAb, 2);
    }

    void failingLookupNeverStopsTheCount()
    {
        check->setExtraLookup(
            [](const QStringList&) -> QList<TSerialAlert> { throw std::runtime_error("central record unreachable"); });
        useBackground(false);
        pipeline->setRawReportData(printout(QStringLiteral("printouts/sarnix/repeated.txt")));
        QCOMPARE(scalar(QStringLiteral("select count(*) from reports")), 1);
        QVERIFY(testsupport::journalText().contains(
            QStringLiteral("TSerialAlertCheck.check - central record unreachable")));
        // What the local checks found still reached the operator.
        QCOMPARE(shown.size(), 1);
        // This is the repeated AB1234567, which the check found by itself; the exception from the
        // extra lookup must not throw it away.
        QCOMPARE(shown.first().size(), 1);

        // A handler that throws is logged and the count is stored all the same.
        pipeline->setOnArrival(
            [](const TCalculating&, const TCalculating&, bool) { throw std::runtime_error("tray gone"); });
        pipeline->setRawReportData(printout(QStringLiteral("printouts/sarnix/full.txt")));
        QCOMPARE(scalar(QStringLiteral("select count(*) from reports")), 2);
        QVERIFY(testsupport::journalText().contains(QStringLiteral("tray gone")));
    }

    void extraLookupAddsItsSightings()
    {
        QStringList asked;
        check->setExtraLookup([&asked](const QStringList& serials) {
            asked = serials;
            TSerialAlert a;
            a.kind = TSerialAlert::StoredBefore;
            // The made-up sighting is for the first number asked about, AB1234567, which is also
            // the one printed twice, so both kinds of alert are raised for the same number.
            a.serialNo = serials.first();
            a.reportId = 77;
            a.reportDate = QStringLiteral("2026-12-01 08:00:00.000");
            a.source = QStringLiteral("kasa 3");
            return QList<TSerialAlert>{a};
        });
        useBackground(true);
        pipeline->setRawReportData(printout(QStringLiteral("printouts/sarnix/repeated.txt")));
        // Each number once, in printed order.
        QCOMPARE(asked, (QStringList{QStringLiteral("AB1234567"), QStringLiteral("CD7654321"),
                                     QStringLiteral("EF0011223"), QStringLiteral("GH9988776")}));
        QCOMPARE(shown.size(), 1);
        // Among the numbers stored before, ahead of the number twice in this count.
        QCOMPARE(shown.first().first().text(),
                 QStringLiteral("Numer AB1234567 był już przyjęty (kasa 3): raport nr 77 z 2026-12-01 08:00:00.000"));
        QCOMPARE(shown.first().last().kind, TSerialAlert::DuplicateInCount);
    }

    void numbersInAnyLetterCase_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("indexed");
        QTest::addColumn<QString>("listed");
        QTest::addColumn<QString>("arriving");
        QTest::newRow("small letters arriving, earlier count indexed")
            << u"AB1234567"_s << true << u"AB1234567"_s << u"ab1234567"_s;
        QTest::newRow("small letters arriving, earlier count not indexed yet")
            << u"AB1234567"_s << false << u"AB1234567"_s << u"ab1234567"_s;
        QTest::newRow("small letters stored and indexed") << u"ab1234567"_s << true << u"AB1234567"_s << u"AB1234567"_s;
        QTest::newRow("small letters stored, not indexed yet")
            << u"ab1234567"_s << false << u"AB1234567"_s << u"AB1234567"_s;
        QTest::newRow("small letters on the suspect list")
            << u"AB1234567"_s << true << u"ab1234567"_s << u"AB1234567"_s;
        QTest::newRow("mixed everywhere, with blanks")
            << u" aB1234567"_s << true << u" Ab1234567 "_s << u"Ab1234567 "_s;
    }

    // The index and the suspect list keep numbers in capitals; a machine, a hand-edited count or the office's
    // list may have small letters. Either way the number is the same and the alerts name it in capitals.
    void numbersInAnyLetterCase()
    {
        QFETCH(QString, stored);
        QFETCH(bool, indexed);
        QFETCH(QString, listed);
        QFETCH(QString, arriving);
        const qint32 earlier = storeNumbers({stored});
        if (indexed)
            QCOMPARE(TSerialIndex::indexNew(db->FDQuery1()), 1);
        // One line of the list in its usual form: number, currency, denomination and note
        // separated by semicolons. The number keeps the letter case and blanks of the data row, so
        // the parser or the import has to tidy it.
        const TSuspectCsv list = TSuspectList::ParseCsv((listed + u";PLN;100;lista oddzialu\n"_s).toUtf8());
        QCOMPARE(TSuspectList::Import(db->FDQuery1(), list.entries), 1);

        // Calling the check directly leaves the arriving count unstored, so the earlier report is
        // the only one that can be named.
        const QList<TSerialAlert> alerts = check->check(countWithNumbers({arriving}));
        // The order is part of the expectation: the suspect alert comes ahead of the earlier
        // sighting of the same number.
        QCOMPARE(logTexts(alerts),
                 (QStringList{u"serial number AB1234567 is on the suspect list: lista oddzialu"_s,
                              u"serial number AB1234567 already stored in report %1 of 2026-12-16 10:15:09.417"_s.arg(
                                  earlier)}));
    }

    void earlierCountsPerNumberAreCapped_data()
    {
        QTest::addColumn<int>("indexedCounts");
        QTest::addColumn<int>("freshCounts");
        QTest::newRow("all indexed") << 4 << 0;
        QTest::newRow("none indexed yet") << 0 << 4;
        QTest::newRow("one indexed, three fresh") << 1 << 3;
        QTest::newRow("two and two") << 2 << 2;
        QTest::newRow("three indexed, one fresh") << 3 << 1;
        QTest::newRow("fewer than the cap") << 1 << 1;
    }

    // Each number names at most three earlier counts, the newest, whether they are read from the index or from
    // counts stored since it was last brought up to date.
    void earlierCountsPerNumberAreCapped()
    {
        QFETCH(int, indexedCounts);
        QFETCH(int, freshCounts);
        const QStringList numbers{u"CAP0001"_s, u"CAP0002"_s};
        QList<qint32> ids;
        // Prepending keeps the newest id in front, so the first three entries are the ones the cap
        // should leave.
        for (int i = 0; i < indexedCounts; ++i)
            ids.prepend(storeNumbers(numbers));
        // Indexing happens between the two loops, so the later counts are both newer and still
        // outside the index. With two and two, reports 4 and 3 must come from the fresh counts and
        // only 2 from the index.
        if (indexedCounts > 0)
            QCOMPARE(TSerialIndex::indexNew(db->FDQuery1()), indexedCounts);
        for (int i = 0; i < freshCounts; ++i)
            ids.prepend(storeNumbers(numbers));

        // The order is by number first, then newest count first: for four counts CAP0001:4,
        // CAP0001:3, CAP0001:2, then the same for CAP0002.
        QStringList expected;
        for (const QString& number : numbers)
            for (const qint32 id : ids.mid(0, TSerialAlertCheck::EarlierCountsPerSerial))
                expected << number + u':' + QString::number(id);
        QStringList found;
        for (const TSerialAlert& a : check->check(countWithNumbers(numbers)))
            if (a.kind == TSerialAlert::StoredBefore)
                found << a.serialNo + u':' + QString::number(a.reportId);
        QCOMPARE(found, expected);
    }

    // A suspect-list hit outweighs everything else: it is listed first and never folded into "… i N więcej".
    void suspectsAmongOthersAreNeverHidden()
    {
        QStringList others;
        // Eight ordinary hits are more than a summary names, so a suspect treated like the others
        // could drop out of it.
        for (int i = 1; i <= 8; ++i)
            others << u"OT%1"_s.arg(i, 7, 10, QLatin1Char('0'));
        const qint32 earlier = storeNumbers(others);
        const TSuspectCsv list =
            TSuspectList::ParseCsv("SU0000001;PLN;100;komunikat 1\nSU0000002;PLN;100;komunikat 2\n");
        QCOMPARE(TSuspectList::Import(db->FDQuery1(), list.entries), 2);

        const QList<TSerialAlert> alerts =
            check->check(countWithNumbers(others + QStringList{u"SU0000001"_s, u"SU0000002"_s}));
        QCOMPARE(alerts.size(), 10);
        QCOMPARE(alerts.at(0).kind, TSerialAlert::Suspect);
        QCOMPARE(alerts.at(1).kind, TSerialAlert::Suspect);
        // The five places go to the two suspects and three of the others, which leaves 10 - 5 = 5
        // for the closing line.
        const QStringList lines = TSerialAlertCheck::summary(alerts, u"gdzie wszystkie"_s).split(u'\n');
        QCOMPARE(lines.mid(1, 2), (QStringList{u"Numer SU0000001 jest na liście podejrzanych numerów: komunikat 1"_s,
                                               u"Numer SU0000002 jest na liście podejrzanych numerów: komunikat 2"_s}));
        QCOMPARE(lines.last(), u"… i 5 więcej (gdzie wszystkie)"_s);
        QVERIFY(
            lines.contains(u"Numer OT0000001 był już przyjęty: raport nr %1 z 2026-12-16 10:15:09.417"_s.arg(earlier)));

        // Whatever order a list comes in, the summary still names every suspect.
        QList<TSerialAlert> suspectsLast = alerts.mid(2) + alerts.mid(0, 2);
        // With a limit of 3 and the suspects at the end of the list, taking the first three would
        // miss both. They must take two places and one other number the third, so 10 - 3 = 7
        // remain.
        const QString text = TSerialAlertCheck::summary(suspectsLast, u"gdzie wszystkie"_s, 3);
        QVERIFY2(text.contains(u"SU0000001"_s) && text.contains(u"SU0000002"_s), qPrintable(text));
        QVERIFY2(text.contains(u"… i 7 więcej"_s), qPrintable(text));
    }

    void noLineTwice()
    {
        // The central record reports a sighting the local database also knows, twice over.
        const qint32 earlier = storeNumbers({u"AB1234567"_s});
        check->setExtraLookup([earlier](const QStringList&) {
            TSerialAlert a;
            a.kind = TSerialAlert::StoredBefore;
            a.serialNo = u"AB1234567"_s;
            a.reportId = earlier;
            a.reportDate = u"2026-12-16 10:15:09.417"_s;
            return QList<TSerialAlert>{a, a};
        });
        // The same sighting comes in three times, once from the local database and twice from the
        // lookup, and has to end as one line. The report id and date are equal in all three, so
        // the texts are identical.
        const QList<TSerialAlert> alerts = check->check(countWithNumbers({u"AB1234567"_s}));
        QCOMPARE(logTexts(alerts),
                 QStringList{
                     u"serial number AB1234567 already stored in report %1 of 2026-12-16 10:15:09.417"_s.arg(earlier)});
    }

    void totalsMismatch_data()
    {
        QTest::addColumn<bool>("background");
        QTest::addColumn<quint8>("deviceType");
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("printed");
        QTest::addColumn<QString>("changed");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("operatorText");
        QTest::addColumn<QString>("storedFit");
        QTest::addColumn<int>("storedLines");
        QTest::addColumn<qint64>("storedAmount");
        const QString sarnixExpected =
            u"printed totals (accepted 31) do not match the denomination lines (accepted 30)"_s;
        const QString sarnixText = u"Suma z wydruku (przyjęte 31 szt.) nie zgadza się z pozycjami (przyjęte 30 szt.) "
                                   u"– sprawdź wydruk i popraw ilości"_s;
        for (const bool background : {false, true}) {
            const char* mode = background ? "background" : "dialog";
            // Only the printed piece count is altered, from 30 to 31, while the amount of 3160
            // still agrees. The alert therefore names pieces alone, and the stored summary keeps
            // the printed 31 beside lines that add up to 30.
            QTest::addRow("sarnix, %s", mode)
                << background << quint8(TDeviceType::Sarnix) << u"printouts/sarnix/full.txt"_s
                << u"Suma         30     3     3160"_s << u"Suma         31     3     3160"_s << sarnixExpected
                << sarnixText << u"31"_s << 4 << qint64(3160);
            // The Pelta's layout has no summary: its printed totals line is read for the check only, and the
            // stored count keeps what the parser made of it.
            QTest::addRow("pelta lost a row, %s", mode)
                << background << quint8(TDeviceType::Pelta) << u"printouts/pelta/full.txt"_s
                << u"   50        4       200\r\n"_s << QString()
                << u"printed totals (accepted 19, amount 2700) do not match the denomination lines (accepted 15, "
                   u"amount 2500)"_s
                << u"Suma z wydruku (przyjęte 19 szt., kwota 2 700,00 PLN) nie zgadza się z pozycjami (przyjęte 15 "
                   u"szt., kwota 2 500,00 PLN) – sprawdź wydruk i popraw ilości"_s
                << QString() << 2 << qint64(2500);
        }
    }

    // A printout whose totals line disagrees with its lines is stored as printed, with an alert on the way.
    void totalsMismatch()
    {
        QFETCH(bool, background);
        QFETCH(quint8, deviceType);
        QFETCH(QString, fixture);
        QFETCH(QString, printed);
        QFETCH(QString, changed);
        QFETCH(QString, expected);
        QFETCH(QString, operatorText);
        QFETCH(QString, storedFit);
        QFETCH(int, storedLines);
        QFETCH(qint64, storedAmount);
        // Must be replaced before the printout is handed over, because the pipeline asks for the
        // current controller.
        controller = TDevController::CreateByType(deviceType, QStringLiteral("COM1"), false);
        QString text = printout(fixture);
        // If the fixture no longer held this text, the replacement would do nothing and an intact
        // printout would be tested instead.
        QVERIFY2(text.contains(printed), qPrintable(printed));
        // An empty replacement deletes the row. For the Pelta that takes away 4 notes worth 200,
        // so the lines fall from 19 to 15 pieces and from 2700 to 2500, while the totals line
        // stays as printed.
        text.replace(printed, changed);
        useBackground(background);
        pipeline->setRawReportData(text);

        QCOMPARE(scalar(QStringLiteral("select count(*) from reports")), 1);
        QCOMPARE(warningLines(), QStringList{expected});
        QCOMPARE(shown.size(), 1);
        QCOMPARE(logTexts(shown.first()), QStringList{expected});
        QCOMPARE(shown.first().first().text(), operatorText);
        // The heading speaks of the printout here, not of serial numbers, because a totals
        // mismatch is the only finding.
        QCOMPARE(TSerialAlertCheck::summary(shown.first(), u"gdzie wszystkie"_s).split(u'\n').first(),
                 u"Uwaga! Wydruk do sprawdzenia:"_s);
        // Stored as printed: the totals and the lines are what the machine said.
        const std::unique_ptr<TCalculating> stored = TSerializer::JSONToObject(store->getReportDetails(1));
        // The count is read back from the stored JSON, so the comparisons below cover what was
        // saved and not what was in memory.
        QVERIFY(stored);
        QCOMPARE(stored->summary.fit, storedFit);
        // Printed piece count and amount are kept or missing together: both for the Sarnix row,
        // neither for the Pelta row.
        QCOMPARE(stored->summary.amount.isEmpty(), storedFit.isEmpty());
        QCOMPARE(stored->data.items.size(), storedLines);
        // The total is kept in scaled units, so the plain amount of the data row is multiplied by
        // the same scale before comparing.
        QCOMPARE(stored->data.TotalAmmount(), storedAmount * TCalculatingData::AmountScale);
    }

    // Every printout of every model kept for tests arrives without a word.
    void intactPrintoutsAreSilent_data()
    {
        QTest::addColumn<quint8>("deviceType");
        QTest::addColumn<QString>("fixture");
        // The rows come from the folders on disk, one per text file, so a new printout is tested
        // as soon as it is added. Its folder name decides which device reads it.
        const QDir root(testsupport::dataPath(u"printouts"_s));
        for (const QString& model : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QDir folder(root.filePath(model));
            for (const QString& file : folder.entryList({u"*.txt"_s}, QDir::Files, QDir::Name))
                QTest::addRow("%s/%s", qPrintable(model), qPrintable(file))
                    << testsupport::deviceTypeOfFolder(model) << u"printouts/%1/%2"_s.arg(model, file);
        }
    }

    void intactPrintoutsAreSilent()
    {
        QFETCH(quint8, deviceType);
        QFETCH(QString, fixture);
        controller = TDevController::CreateByType(deviceType, QStringLiteral("COM1"), false);
        useBackground(true);
        pipeline->setRawReportData(printout(fixture));
        QCOMPARE(scalar(QStringLiteral("select count(*) from reports")), 1);
        // Numbers repeated within one printout are a finding of their own, not of the totals.
        for (const QList<TSerialAlert>& alerts : std::as_const(shown))
            for (const TSerialAlert& a : alerts)
                QVERIFY2(a.kind != TSerialAlert::TotalsMismatch, qPrintable(a.logText()));
    }

    void reopenedReportIsNotChecked()
    {
        useBackground(true);
        pipeline->setRawReportData(printout(QStringLiteral("printouts/sarnix/repeated.txt")));
        // Storing the printout raised the alert for its repeated number, and that must not be
        // mistaken for one from the reopening.
        shown.clear();
        useBackground(false);
        // Report 1 still holds AB1234567 twice, so a check run on reopening would have something
        // to show and the empty list below proves that none ran.
        QVERIFY(pipeline->EditAndSaveReport(store->getReportDetails(1), false));
        QVERIFY(shown.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSerialAlerts)
#include "test_serialalerts.moc"
