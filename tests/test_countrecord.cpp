// What is kept beside a count: its alerts of every kind and the customer's declared amount with the seal number,
// written in the count's own transaction, following corrections, and found again.
#include "base/datafolder.h"
#include "base/journal.h"
#include "base/settingsfile.h"
#include "devices/devicecontroller.h"
#include "drawer/countalerts.h"
#include "drawer/declaredamount.h"
#include "model/countingresult.h"
#include "model/serializer.h"
#include "reception/countrecorder.h"
#include "reception/desk.h"
#include "reception/reportpipeline.h"
#include "reception/serialalerts.h"
#include "storage/dbconnection.h"
#include "storage/reportstore.h"
#include "storage/watchlist.h"

#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

#include "testsupport.h"

using namespace Qt::StringLiterals;

namespace {

// The count of repeated.txt with one line misread: 9 notes of 200 where the machine printed 2000 and a total of
// 30; correcting the line to 10 makes the rows agree with the printed totals again.
QString misreadPrintout()
{
    // The replaced line must match the fixture to the blank, since replace() changes nothing when
    // the text isn't found. Only the number of notes changes: 9 x 200 is 1 800 while the line
    // still says 2000, so the count comes to 2 960,00 where the correct printout gives 3 160,00.
    QString text = testsupport::decodeMachineText(testsupport::readFixture(u"printouts/sarnix/repeated.txt"_s));
    const QString line = u"  200        10     0     2000"_s;
    Q_ASSERT(text.contains(line));
    text.replace(line, u"  200         9     0     2000"_s);
    return text;
}

// Turns an amount in currency units into the scaled integer that the model stores. A value such as
// 1050.05 has no exact binary form, so the product is rounded; cutting it off could lose the last
// unit.
qint64 pln(double amount)
{
    return qRound64(amount * double(TCalculatingData::AmountScale));
}

} // namespace

// Each test works on a desk of its own with a new database in a temporary folder. Printouts go in
// through the pipeline's setRawReportData(), and the confirm step installed by init() plays the
// cashier: FEdit changes the count or gives a declared amount, and FAnswer decides what becomes of
// it. The tests then read the alerts, declared amounts and history back from the database. A
// stored count goes through the same confirm step again by way of reopen().
class TestCountRecord : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // Declared after dir and before desk, so that if cleanup() didn't run, destruction would still
    // take the desk first, then the settings, then the folder.
    std::unique_ptr<TConfiguration> settings;
    std::unique_ptr<TDesk> desk;
    // What the confirm step does to each count before it is stored.
    std::function<void(TCalculating&, QStringList&)> FEdit;
    // The answer the confirm step gives: with 1 the count is stored, with 2 it is dropped.
    int FAnswer = 1;

    // Duplicates are removed because a count can hold more than one alert of a kind. The sort
    // makes the result independent of the order forReport() gives, so an expected list must be
    // written in sorted order too.
    QStringList kindsOf(qint32 reportId)
    {
        QSqlQuery q(desk->connection().database());
        QStringList kinds;
        for (const TCountAlert& a : TCountAlerts::forReport(q, reportId))
            kinds << a.kind;
        kinds.removeDuplicates();
        kinds.sort();
        return kinds;
    }

    // Reads one number through a helper, apart from the statements a test holds open.
    int scalar(const QString& sql) { return testsupport::scalar(desk->connection().database(), sql); }

    // Opens a stored count in the confirm step as the grid's double click does.
    bool reopen(qint32 id) { return desk->pipeline().EditAndSaveReport(desk->store().getReportDetails(id), false); }

private slots:
    // The order matters: the journal and the data folder are set up before the settings and
    // database paths are used, and the database is open before user 7 is inserted. That user is
    // the one setCurrentUserId() names for the counts stored later.
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(testsupport::openJournal(dir->path()));
        settings = std::make_unique<TConfiguration>(TDataFolder::iniPath());
        desk = std::make_unique<TDesk>(TDeskRole::Desktop, *settings);
        QVERIFY(desk->open(TDataFolder::databasePath()));
        desk->createDevice(TDeviceType::Sarnix, QString(), false);
        QSqlQuery q(desk->connection().database());
        QVERIFY(q.exec(u"insert into users (id, id_group, name, surname) values (7, 1, 'Anna', 'Nowak')"_s));
        desk->setCurrentUserId([] { return 7; });
        desk->pipeline().setOperatorName([] { return u"Anna Nowak"_s; });
        desk->setReceptionMode(TReceptionMode::Confirmed);
        // Qt Test runs all test functions on one object, so both values would carry over. Some
        // edits hold references to locals of the test that set them, and those locals are gone by
        // the time the next test starts.
        FEdit = nullptr;
        FAnswer = 1;
        // The step looks up FEdit and FAnswer when it runs, so a test can change them between two
        // counts without installing a new step.
        desk->pipeline().setConfirmStep([this](TCalculating& report, bool, QStringList& changes) {
            // A negative direction is replaced by 0 before the edit runs. A reopened count that
            // already has 0 or a higher value keeps it.
            if (report.direction < 0)
                report.direction = 0;
            if (FEdit)
                FEdit(report, changes);
            return FAnswer;
        });
    }

    // Taken down in the reverse order of init(): the desk, which was built on the settings and may
    // still write to the journal, goes before both. Clearing the override keeps the next test from
    // looking in this one's folder.
    void cleanup()
    {
        desk.reset();
        settings.reset();
        TJournal::close();
        TDataFolder::setOverride(QString());
    }

    // The difference is counted minus declared. Declared 3110 against 3160 counted gives nadwyżka
    // 50,00, and declared 3180 gives niedobór 20,00. The unit is only appended, so vouchers in BON
    // follow the same rule as money. An empty field means that nothing was declared, which gives
    // no text at all and not a surplus of 100,00.
    void differenceOfDeclaredAndCounted_data()
    {
        QTest::addColumn<QString>("declared");
        QTest::addColumn<qint64>("counted");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("text");
        QTest::newRow("equal") << u"3 160,00"_s << pln(3160) << u"PLN"_s << u"zgodna"_s;
        QTest::newRow("over") << u"3110"_s << pln(3160) << u"PLN"_s << u"nadwyżka 50,00 PLN"_s;
        QTest::newRow("short") << u"3180.00"_s << pln(3160) << u"PLN"_s << u"niedobór 20,00 PLN"_s;
        QTest::newRow("thousands") << u"12 000"_s << pln(10000) << u"PLN"_s << u"niedobór 2 000,00 PLN"_s;
        QTest::newRow("vouchers") << u"150,5"_s << pln(150.5) << u"BON"_s << u"zgodna"_s;
        QTest::newRow("vouchers short") << u"200"_s << pln(150.5) << u"BON"_s << u"niedobór 49,50 BON"_s;
        QTest::newRow("EUR over") << u"95"_s << pln(100) << u"EUR"_s << u"nadwyżka 5,00 EUR"_s;
        QTest::newRow("no declared amount") << u""_s << pln(100) << u"PLN"_s << QString();
    }

    void differenceOfDeclaredAndCounted()
    {
        QFETCH(QString, declared);
        QFETCH(qint64, counted);
        QFETCH(QString, unit);
        QFETCH(QString, text);
        TDeclaredAmount value;
        // An empty text must come through the parser as no value and without an exception, or the
        // last row would fail here.
        value.declared = TDeclaredAmount::parseAmount(declared);
        QCOMPARE(value.differenceText(counted, unit), text);
    }

    // Blanks between digits, a comma and a unit at the end are accepted. A minus sign, a third
    // decimal, a second separator and plain letters are refused. In the refused rows the amount is
    // a filler that isn't compared.
    void amountsTheCashierTypes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("amount");
        QTest::newRow("whole") << u"1050"_s << true << pln(1050);
        QTest::newRow("comma") << u"1 050,50"_s << true << pln(1050.5);
        // The escape takes exactly four hexadecimal digits, so the text after the no-break space
        // begins with 050 and the whole reads 1 050,05 PLN.
        QTest::newRow("no-break space and unit") << u"1\u00a0050,05 PLN"_s << true << pln(1050.05);
        QTest::newRow("negative") << u"-10"_s << false << qint64(0);
        QTest::newRow("three decimals") << u"10,005"_s << false << qint64(0);
        QTest::newRow("two separators") << u"1,050,50"_s << false << qint64(0);
        QTest::newRow("letters") << u"sto"_s << false << qint64(0);
    }

    void amountsTheCashierTypes()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(qint64, amount);
        // A refused text must throw and not come back as an empty value, because empty stands for
        // a field left blank.
        if (!valid) {
            QVERIFY_THROWS_EXCEPTION(EConvertError, TDeclaredAmount::parseAmount(text));
            return;
        }
        QCOMPARE(TDeclaredAmount::parseAmount(text), std::optional<qint64>(amount));
    }

    // Every kind an arriving count can raise is kept with it, with the operator who confirmed it in sight.
    void everyKindIsStoredWithItsCount()
    {
        // The suspect entry has to be in the table before the printout arrives, since serial
        // numbers are checked on arrival.
        QSqlQuery q(desk->connection().database());
        QCOMPARE(TSuspectList::Import(q, {{u"CD7654321"_s, QString(), QString(), u"komunikat policji"_s, QString()}}),
                 1);
        // Plays the part of another desk's records. The hit is marked StoredBefore but names a
        // different desk as its source, and it is expected to be kept as OtherDesk. Report 41
        // doesn't exist in this database.
        desk->serialAlerts()->setExtraLookup([](const QStringList& serials) {
            QList<TSerialAlert> seen;
            if (serials.contains(u"GH9988776"_s)) {
                TSerialAlert a;
                a.kind = TSerialAlert::StoredBefore;
                a.serialNo = u"GH9988776"_s;
                a.reportId = 41;
                a.reportDate = u"2024-03-14 10:00:00"_s;
                a.source = u"stanowisko KASA-2"_s;
                seen << a;
            }
            return seen;
        });
        // The declared amount is handed to the recorder inside the confirm step, before the count
        // has an id, and is written when the count is stored.
        FEdit = [this](TCalculating& report, QStringList&) {
            TDeclaredAmount declared;
            declared.declared = pln(3000);
            declared.sealNo = u"PL 0042 77"_s;
            desk->countRecorder().setDeclared(report, declared);
        };
        const QString text = misreadPrintout();
        desk->pipeline().setRawReportData(text);
        QCOMPARE(desk->pipeline().lastOutcome(), TReportPipeline::TOutcome::Stored);
        // Uses the id kept by the pipeline when it is positive, and otherwise the last id added by
        // the store.
        const qint32 first =
            desk->pipeline().lastStoredId() > 0 ? desk->pipeline().lastStoredId() : desk->store().lastAddedReportId();
        // StoredBefore is absent: the database was empty, so the number known elsewhere counts
        // only as OtherDesk. Totals comes from the misread line and Declared from the amount given
        // in the edit.
        QCOMPARE(kindsOf(first), (QStringList{TCountAlert::Declared, TCountAlert::Duplicate, TCountAlert::OtherDesk,
                                              TCountAlert::Suspect, TCountAlert::Totals}));
        const QList<TCountAlert> alerts = TCountAlerts::forReport(q, first);
        for (const TCountAlert& a : alerts) {
            QCOMPARE(a.confirmedBy, u"Anna Nowak"_s);
            QVERIFY(a.raisedAt.isValid());
            QVERIFY(!a.resolved());
        }
        // The iterator is used without a check against end() because the comparison of kinds above
        // has already shown that a Declared alert is there.
        const auto declaredAlert = std::find_if(alerts.begin(), alerts.end(),
                                                [](const TCountAlert& a) { return a.kind == TCountAlert::Declared; });
        // Declared 3 000,00 less counted 2 960,00 leaves 40,00 missing.
        QVERIFY(declaredAlert->text.contains(u"niedobór 40,00 PLN"_s));
        const std::optional<TDeclaredAmount> stored = TDeclaredAmounts::find(q, first);
        QVERIFY(stored);
        QCOMPARE(stored->declared, std::optional<qint64>(pln(3000)));
        QCOMPARE(stored->sealNo, u"PL 0042 77"_s);

        // The same printout again, stored as new after the question: a reprint, and its numbers stored before.
        FEdit = nullptr;
        // With no edit, nothing is declared for this count. The checks below show that the first
        // count's amount and seal aren't carried over to it.
        desk->pipeline().setRawReportData(text);
        const qint32 second = desk->store().lastAddedReportId();
        QVERIFY(second > first);
        const QStringList kinds = kindsOf(second);
        QVERIFY2(kinds.contains(TCountAlert::Reprint), qPrintable(kinds.join(u',')));
        QVERIFY2(kinds.contains(TCountAlert::StoredBefore), qPrintable(kinds.join(u',')));
        QVERIFY(!kinds.contains(TCountAlert::Declared));
        QVERIFY(!TDeclaredAmounts::find(q, second));

        // Listed by day with their count, as the back office reads them.
        const QList<TCountAlerts::TListed> listed = TCountAlerts::list(q, QDate(), QDate());
        // Two null dates leave the period open at both ends, so the list must hold the alerts of
        // both counts together. The later count comes first.
        QCOMPARE(listed.size(), alerts.size() + TCountAlerts::forReport(q, second).size());
        QCOMPARE(listed.first().alert.reportId, second);
        QCOMPARE(TCountAlerts::kindsByReport(q).value(first).size(), 5);
    }

    // A reprint stored once more by kasjer-cli import --again says so among its alerts; a first import does not.
    void importAgainKeepsAReprintAlert()
    {
        // The desk from init() is closed before a second one opens the same database file.
        // cleanup() resets the empty pointer again, which does nothing.
        desk.reset();
        TDesk importer(TDeskRole::Import, *settings);
        QVERIFY(importer.open(TDataFolder::databasePath()));
        importer.createDevice(TDeviceType::Sarnix, QString(), false);
        QFile file(dir->filePath(u"liczenie.txt"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(testsupport::readFixture(u"printouts/sarnix/full.txt"_s));
        // Closing flushes the buffered bytes; without it the importer could read a file that is
        // still incomplete.
        file.close();
        // Three imports of one file: the first is stored, the second is turned down as already
        // known, and the third is stored because its last argument asks for that.
        const TDesk::TImported first = importer.importFile(file.fileName(), false);
        QVERIFY2(first.stored, qPrintable(first.text));
        QVERIFY(!importer.importFile(file.fileName(), false).stored);
        const TDesk::TImported again = importer.importFile(file.fileName(), true);
        QVERIFY2(again.stored, qPrintable(again.text));
        QSqlQuery q(importer.connection().database());
        QVERIFY(TCountAlerts::forReport(q, first.reportId).isEmpty());
        const QList<TCountAlert> alerts = TCountAlerts::forReport(q, again.reportId);
        // The reprint must be the one alert here, and its text must give the number of the first
        // report so that a reader can find the original.
        QCOMPARE(alerts.size(), 1);
        QCOMPARE(alerts.first().kind, TCountAlert::Reprint);
        QVERIFY2(alerts.first().text.contains(u"raport nr %1"_s.arg(first.reportId)), qPrintable(alerts.first().text));
        importer.shutDown();
    }

    // A count in background mode keeps its alerts too, confirmed by nobody.
    void backgroundAlertsAreKeptUnconfirmed()
    {
        desk->setReceptionMode(TReceptionMode::Background);
        desk->pipeline().setRawReportData(misreadPrintout());
        const qint32 id = desk->store().lastAddedReportId();
        QVERIFY(id > 0);
        QSqlQuery q(desk->connection().database());
        const QList<TCountAlert> alerts = TCountAlerts::forReport(q, id);
        // The misread line ensures that there is a totals alert. Without this check the loop below
        // would pass on an empty list.
        QVERIFY(!alerts.isEmpty());
        for (const TCountAlert& a : alerts)
            QVERIFY2(a.confirmedBy.isEmpty(), qPrintable(a.confirmedBy));
    }

    // An alert that cannot be written takes its count with it: the store is one transaction.
    void alertThatCannotBeWrittenTakesTheCountWithIt()
    {
        QSqlQuery q(desk->connection().database());
        // ABORT undoes just the failing insert and leaves the transaction open, so the row in
        // reports disappears only if the store itself rolls back. The misread printout matters
        // here: it raises a totals alert, and so the trigger is reached.
        QVERIFY(q.exec(u"CREATE TRIGGER no_alerts BEFORE INSERT ON count_alerts BEGIN SELECT RAISE(ABORT, 'no "
                       "room'); END"_s));
        desk->pipeline().setRawReportData(misreadPrintout());
        QCOMPARE(desk->pipeline().lastOutcome(), TReportPipeline::TOutcome::NotStored);
        // Counting both tables shows that neither a count without its alerts nor an alert without
        // its count is left behind.
        QCOMPARE(scalar(u"select count(*) from reports"_s), 0);
        QCOMPARE(scalar(u"select count(*) from count_alerts"_s), 0);
    }

    // Tables the file would not take when the desk opened are made with the first count, in its transaction.
    void missingTablesAreMadeWithTheCount()
    {
        // Opening the desk has already made both tables, so they are dropped to get the state of a
        // file that lacks them.
        QSqlQuery q(desk->connection().database());
        QVERIFY(q.exec(u"DROP TABLE count_alerts"_s));
        QVERIFY(q.exec(u"DROP TABLE declared_amounts"_s));
        q.finish();
        // This recorder is built after the tables are gone, and the edit below gives the declared
        // amount to it and not to the desk's own recorder.
        TCountRecorder late(desk->connection().database(), desk->store(), desk->pipeline(), [] { return u"X"_s; });
        FEdit = [&late](TCalculating& report, QStringList&) {
            TDeclaredAmount declared;
            declared.declared = pln(100);
            declared.sealNo = u"L-1"_s;
            late.setDeclared(report, declared);
        };
        desk->pipeline().setRawReportData(misreadPrintout());
        QCOMPARE(desk->pipeline().lastOutcome(), TReportPipeline::TOutcome::Stored);
        // Exactly one row in each query shows that the tables were made again and that nothing was
        // written twice. The alert arises because 100,00 declared is far from the 2 960,00
        // counted.
        QCOMPARE(scalar(u"select count(*) from declared_amounts"_s), 1);
        QCOMPARE(scalar(u"select count(*) from count_alerts where kind = 'declared'"_s), 1);
    }

    // The recorder writes through a statement of its own: a count stored while the connection's shared statement
    // (the one the window's grid and lists read through) is half read leaves that reading where it was.
    void countIsRecordedBesideAReadOfTheSharedStatement()
    {
        // A second user gives the shared statement two rows to read, 7 and then 8, so that it can
        // be stopped halfway.
        QSqlQuery q(desk->connection().database());
        QVERIFY(q.exec(u"insert into users (id, id_group, name, surname) values (8, 3, 'Ewa', 'Lis')"_s));
        q.finish();
        QSqlQuery& shared = desk->connection().FDQuery1();
        QVERIFY(shared.exec(u"select id from users where id in (7, 8) order by id"_s));
        // The shared statement now stands on the row of user 7 with one row still to come, and
        // stays so while the count is stored.
        QVERIFY(shared.next());
        QCOMPARE(shared.value(0).toInt(), 7);
        FEdit = [this](TCalculating& report, QStringList&) {
            TDeclaredAmount declared;
            declared.declared = pln(100);
            declared.sealNo = u"S-8"_s;
            desk->countRecorder().setDeclared(report, declared);
        };
        desk->pipeline().setRawReportData(misreadPrintout());
        QCOMPARE(desk->pipeline().lastOutcome(), TReportPipeline::TOutcome::Stored);
        QCOMPARE(scalar(u"select count(*) from declared_amounts"_s), 1);
        QCOMPARE(scalar(u"select count(*) from count_alerts where kind = 'declared'"_s), 1);
        // If the store had run or finished the shared statement, it would be inactive or would
        // hold another result. Moving on to 8 and then to the end shows that its position was
        // kept.
        QVERIFY(shared.isActive());
        QVERIFY(shared.next());
        QCOMPARE(shared.value(0).toInt(), 8);
        QVERIFY(!shared.next());
    }

    // The printed-totals check runs again after a correction: a correction that mends the rows resolves the
    // stored alert and names itself; one that does not leaves it open.
    void totalsAlertFollowsCorrections_data()
    {
        // The printed total of the line is 2000. With 10 notes 200 x 10 agrees with it; with 8 the
        // line comes to 1 600 and the alert must stay open.
        QTest::addColumn<QString>("corrected");
        QTest::addColumn<bool>("resolved");
        QTest::newRow("mended") << u"10"_s << true;
        QTest::newRow("still wrong") << u"8"_s << false;
    }

    void totalsAlertFollowsCorrections()
    {
        QFETCH(QString, corrected);
        QFETCH(bool, resolved);
        desk->pipeline().setRawReportData(misreadPrintout());
        const qint32 id = desk->store().lastAddedReportId();
        QVERIFY(kindsOf(id).contains(TCountAlert::Totals));

        // The first item is the line of 200 that was misread. Its number of notes and its amount
        // are changed together, as the amount isn't derived from the notes here. The old number
        // has to go into the history text before it is overwritten.
        FEdit = [&corrected](TCalculating& report, QStringList& changes) {
            TCalculatingDenomItem& line = report.data.items[0];
            changes << u"Nominał %1: przeliczone %2 -> %3"_s.arg(line.denom, line.fit, corrected);
            line.fit = corrected;
            line.amount = QString::number(200 * corrected.toInt());
        };
        // Reopening passes the stored count through the confirm step, where the edit above is
        // applied, and saves it as a correction.
        QVERIFY(reopen(id));
        QSqlQuery q(desk->connection().database());
        const QList<TCountAlert> alerts = TCountAlerts::forReport(q, id);
        const auto totals = std::find_if(alerts.begin(), alerts.end(),
                                         [](const TCountAlert& a) { return a.kind == TCountAlert::Totals; });
        QVERIFY(totals != alerts.end());
        // The alert stays listed after a correction that mends the rows; it is marked as resolved
        // and not deleted.
        QCOMPARE(totals->resolved(), resolved);
        if (resolved) {
            // The newest row of report_changes is the correction just saved, and the alert must
            // point to that one.
            QCOMPARE(totals->resolvedBy, qint64(scalar(u"select max(id) from report_changes"_s)));
            QVERIFY(totals->stateText().startsWith(u"zgodne po korekcie (zmiana nr "_s));
        }
        // Other alerts of the count do not depend on its rows.
        for (const TCountAlert& a : alerts)
            if (a.kind != TCountAlert::Totals)
                QVERIFY(!a.resolved());
    }

    // A declared amount changed in a correction goes into the history and moves the difference with it.
    void declaredAmountChangedInACorrection()
    {
        // 3 000,00 declared against 2 960,00 counted, so the first save raises a Declared alert
        // for the correction to clear.
        FEdit = [this](TCalculating& report, QStringList&) {
            TDeclaredAmount declared;
            declared.declared = pln(3000);
            desk->countRecorder().setDeclared(report, declared);
        };
        desk->pipeline().setRawReportData(misreadPrintout()); // counted 2 960,00
        const qint32 id = desk->store().lastAddedReportId();
        QSqlQuery q(desk->connection().database());
        QVERIFY(kindsOf(id).contains(TCountAlert::Declared));

        // The old value is rebuilt by hand to match what was stored. changeTexts() compares the
        // two and gives a line for the amount and a line for the seal, and the edit has to add
        // them to the changes for them to reach the history.
        FEdit = [this, id](TCalculating& report, QStringList& changes) {
            TDeclaredAmount before;
            before.reportId = id;
            before.declared = pln(3000);
            TDeclaredAmount after = before;
            after.declared = pln(2960);
            after.sealNo = u"B-17"_s;
            changes << TDeclaredAmounts::changeTexts(before, after, u"PLN"_s);
            desk->countRecorder().setDeclared(report, after);
        };
        QVERIFY(reopen(id));
        // Once the declared amount equals the counted 2 960,00, the alert is no longer listed for
        // the count. This differs from a totals alert, which stays and is marked as resolved.
        QVERIFY(!kindsOf(id).contains(TCountAlert::Declared));
        QCOMPARE(TDeclaredAmounts::find(q, id)->declared, std::optional<qint64>(pln(2960)));
        // The column is named chage in the table, so the query must spell it that way. Ordering by
        // rowid gives the lines in the order they were written.
        QVERIFY(q.exec(u"select chage from report_change_items order by rowid"_s));
        QStringList history;
        while (q.next())
            history << q.value(0).toString();
        QCOMPARE(history, (QStringList{u"Kwota deklarowana: 3 000,00 PLN -> 2 960,00 PLN"_s,
                                       u"Nr plomby / koperty: brak -> B-17"_s}));

        // A short one again: a new open alert with the new difference.
        FEdit = [this, id](TCalculating& report, QStringList&) {
            // 2 980,00 declared is 20,00 more than was counted. The seal is given again because
            // the value handed over describes the whole declaration and not just the changed part.
            // This edit adds no change text, and the alert must still be raised.
            TDeclaredAmount after;
            after.reportId = id;
            after.declared = pln(2980);
            after.sealNo = u"B-17"_s;
            desk->countRecorder().setDeclared(report, after);
        };
        QVERIFY(reopen(id));
        const QList<TCountAlert> alerts = TCountAlerts::forReport(q, id);
        const auto declared = std::find_if(alerts.begin(), alerts.end(),
                                           [](const TCountAlert& a) { return a.kind == TCountAlert::Declared; });
        QVERIFY(declared != alerts.end());
        QVERIFY2(declared->text.contains(u"niedobór 20,00 PLN"_s), qPrintable(declared->text));
    }

    // A declared amount given to a count that is then cancelled never reaches the next count.
    void cancelledCountLeavesNothingForTheNext()
    {
        // The edit still runs before the answer is given, so the recorder has already received the
        // amount when the count is dropped.
        FAnswer = 2;
        FEdit = [this](TCalculating& report, QStringList&) {
            TDeclaredAmount declared;
            declared.declared = pln(1);
            declared.sealNo = u"X1"_s;
            desk->countRecorder().setDeclared(report, declared);
        };
        desk->pipeline().setRawReportData(misreadPrintout());
        QCOMPARE(scalar(u"select count(*) from reports"_s), 0);
        FAnswer = 1;
        FEdit = nullptr;
        // A different printout with no edit. A leftover amount of 1,00 would show up as a row in
        // declared_amounts.
        desk->pipeline().setRawReportData(
            testsupport::decodeMachineText(testsupport::readFixture(u"printouts/sarnix/full.txt"_s)));
        QCOMPARE(scalar(u"select count(*) from reports"_s), 1);
        QCOMPARE(scalar(u"select count(*) from declared_amounts"_s), 0);
        // This printout is used unaltered, so its rows agree with its printed totals and no totals
        // alert is due.
        QCOMPARE(scalar(u"select count(*) from count_alerts where kind = 'totals'"_s), 0);
    }

    // A seal number is found as typed or by its beginning, whatever the blanks and the letter case.
    void sealNumberFoundExactlyAndByPrefix_data()
    {
        // The stored seals are PL 0042 77 and PL0042-80. With blanks and letter case set aside,
        // pl004277 equals the first, and PL 0042 begins both. As an exact search PL0042 finds
        // neither. The percent sign must be compared as itself: taken as an SQL wildcard, PL%
        // would find both.
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("prefix");
        QTest::addColumn<int>("hits");
        QTest::newRow("exact") << u"pl004277"_s << false << 1;
        QTest::newRow("exact is not a prefix") << u"PL0042"_s << false << 0;
        QTest::newRow("prefix") << u"PL 0042"_s << true << 2;
        QTest::newRow("wildcard is a character") << u"PL%"_s << true << 0;
        QTest::newRow("other") << u"XX"_s << true << 0;
    }

    void sealNumberFoundExactlyAndByPrefix()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, prefix);
        QFETCH(int, hits);
        QStringList seals{u"PL 0042 77"_s, u"PL0042-80"_s};
        // Each confirmed count takes the next seal from the list, so exactly two counts may pass
        // through this edit. No amount is set, which shows that a seal number alone is enough for
        // a row to be stored.
        FEdit = [this, &seals](TCalculating& report, QStringList&) {
            TDeclaredAmount declared;
            declared.sealNo = seals.takeFirst();
            desk->countRecorder().setDeclared(report, declared);
        };
        const QString text = testsupport::decodeMachineText(testsupport::readFixture(u"printouts/sarnix/full.txt"_s));
        desk->pipeline().setRawReportData(text);
        // The same printout is passed through printedLater() to make a second count. The check
        // below for two rows makes sure that both were stored before any search is tried.
        desk->pipeline().setRawReportData(testsupport::printedLater(text, 5));
        QCOMPARE(scalar(u"select count(*) from declared_amounts"_s), 2);
        QSqlQuery q(desk->connection().database());
        const QList<TDeclaredAmounts::TSealHit> found = TDeclaredAmounts::findSeal(q, pattern, prefix);
        QCOMPARE(found.size(), hits);
        // Each hit must lead back to a stored report and carry the full name of user 7. For the
        // rows that expect no hits the loop has nothing to check.
        for (const TDeclaredAmounts::TSealHit& hit : found) {
            QVERIFY(hit.reportId > 0);
            QCOMPARE(hit.operatorName, u"Anna Nowak"_s);
        }
    }
};

// The desk, pipeline and confirm step are driven without windows, so a QCoreApplication is enough
// and the tests run without a display.
QTEST_GUILESS_MAIN(TestCountRecord)
#include "test_countrecord.moc"
