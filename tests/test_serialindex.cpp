// The serial-number index: kept by the store in the count's own transaction, searched exactly and by
// prefix, and filled once for the counts of a file that predates it, in steps that survive interruption.
#include "base/clock.h"
#include "base/datafolder.h"
#include "base/journal.h"
#include "model/countingresult.h"
#include "storage/dbconnection.h"
#include "storage/reportstore.h"
#include "storage/serialindex.h"
#include "storage/serialindexfill.h"
#include "storage/statements.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "testsupport.h"

namespace {

TCalculating countWith(const QString& currency, const QList<std::pair<QString, QString>>& denomSerials)
{
    TCalculating c;
    c.direction = 0;
    c.data.mode = QStringLiteral("MIX");
    c.data.currency = currency;
    for (const auto& [denom, serial] : denomSerials) {
        TCalculatingSerialNo s;
        s.currency = currency;
        s.denom = denom;
        s.serialNo = serial;
        c.serialNo.append(s);
    }
    return c;
}

QStringList hitKeys(const QList<TSerialHit>& hits)
{
    QStringList keys;
    for (const TSerialHit& h : hits)
        keys << h.serialNo + QLatin1Char('@') + QString::number(h.reportId);
    return keys;
}

} // namespace

class TestSerialIndex : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<TDbConnection> db;
    std::unique_ptr<TReportStore> store;
    int userId = 5;

    QString path() const { return dir->filePath(QStringLiteral("data.dbs")); }

    void open()
    {
        store.reset();
        db = std::make_unique<TDbConnection>(QStringLiteral("serialindex"));
        QVERIFY(db->startUp(path()));
        store = std::make_unique<TReportStore>(db->database(), [this] { return userId; });
    }

    void reopen()
    {
        store.reset();
        db.reset();
        open();
    }

    int scalar(const QString& sql) { return testsupport::scalar(db->database(), sql); }

    qint32 store1(TCalculating c, const QStringList& changes = {})
    {
        store->storeReport(&c, &changes);
        return c.id;
    }

    // Three counts of two users and one background count, stored at known times.
    void storeStandard()
    {
        TClock::setNowProvider([] { return QDateTime(QDate(2026, 3, 10), QTime(9, 0)); });
        userId = 5;
        store1(countWith(QStringLiteral("PLN"), {{QStringLiteral("100"), QStringLiteral("AB1234567")},
                                                 {QStringLiteral("50"), QStringLiteral("AB1234599")},
                                                 {QStringLiteral("20"), QStringLiteral("CD0000001")}}));
        TClock::setNowProvider([] { return QDateTime(QDate(2026, 3, 11), QTime(14, 30)); });
        userId = 6;
        TCalculating payOut = countWith(QStringLiteral("PLN"), {{QStringLiteral("100"), QStringLiteral("ab1234567")},
                                                                {QStringLiteral("200"), QStringLiteral("AB2000000")}});
        payOut.direction = 1;
        store1(payOut);
        userId = -1;
        TCalculating background = countWith(QStringLiteral("EUR"), {{QStringLiteral("500"), QStringLiteral("X0001")}});
        background.direction = -1;
        store1(background);
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(testsupport::openJournal(dir->path()));
        open();
        db->exec(QStringLiteral("INSERT INTO users (id, id_group, name, surname, active) VALUES "
                                "(5, 2, 'Jan', 'Kowalski', 1), (6, 2, 'Anna', 'Nowak', 1)"));
    }

    void cleanup()
    {
        store.reset();
        db.reset();
        TJournal::close();
        TClock::reset();
        TDataFolder::clearOverride();
        dir.reset();
    }

    void patternParsing_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("prefix");
        QTest::newRow("exact") << "AB1234567" << true << "AB1234567" << false;
        QTest::newRow("lower case and spaces") << "  ab12 " << true << "AB12" << false;
        QTest::newRow("prefix") << "ab*" << true << "AB" << true;
        QTest::newRow("bare star") << "*" << false << "" << false;
        QTest::newRow("empty") << "   " << false << "" << false;
        QTest::newRow("star inside") << "A*B" << false << "" << false;
        QTest::newRow("two stars") << "AB**" << false << "" << false;
    }

    void patternParsing()
    {
        QFETCH(QString, input);
        QFETCH(bool, valid);
        QString problem;
        const std::optional<TSerialPattern> p = TSerialPattern::parse(input, &problem);
        QCOMPARE(p.has_value(), valid);
        if (valid) {
            QFETCH(QString, text);
            QFETCH(bool, prefix);
            QCOMPARE(p->text, text);
            QCOMPARE(p->prefix, prefix);
        } else {
            QVERIFY(!problem.isEmpty());
        }
    }

    void searchAcrossCounts_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("exact, two counts, newest first")
            << "AB1234567" << QStringList{QStringLiteral("AB1234567@2"), QStringLiteral("AB1234567@1")};
        QTest::newRow("exact ignores case") << "cd0000001" << QStringList{QStringLiteral("CD0000001@1")};
        QTest::newRow("exact is not a prefix") << "AB123456" << QStringList{};
        QTest::newRow("prefix in number order, newest count first")
            << "AB12*"
            << QStringList{QStringLiteral("AB1234567@2"), QStringLiteral("AB1234567@1"), QStringLiteral("AB1234599@1")};
        QTest::newRow("prefix across all") << "A*"
                                           << QStringList{QStringLiteral("AB1234567@2"), QStringLiteral("AB1234567@1"),
                                                          QStringLiteral("AB1234599@1"), QStringLiteral("AB2000000@2")};
        QTest::newRow("background count") << "X0001" << QStringList{QStringLiteral("X0001@3")};
        QTest::newRow("nothing") << "ZZ*" << QStringList{};
    }

    void searchAcrossCounts()
    {
        QFETCH(QString, pattern);
        QFETCH(QStringList, expected);
        storeStandard();
        const QList<TSerialHit> hits = TSerialIndex::search(db->FDQuery1(), *TSerialPattern::parse(pattern));
        QCOMPARE(hitKeys(hits), expected);
    }

    void hitCarriesWhatTheGridShows()
    {
        storeStandard();
        const QList<TSerialHit> hits =
            TSerialIndex::search(db->FDQuery1(), *TSerialPattern::parse(QStringLiteral("AB1234567")));
        QCOMPARE(hits.size(), 2);
        QCOMPARE(hits[0].denom, QStringLiteral("100"));
        QCOMPARE(hits[0].currency, QStringLiteral("PLN"));
        QCOMPARE(hits[0].date, QStringLiteral("2026-03-11 14:30:00.000"));
        QCOMPARE(hits[0].operatorName, QStringLiteral("Anna Nowak"));
        QCOMPARE(hits[0].directionText(), QStringLiteral("wypłata"));
        QCOMPARE(hits[1].operatorName, QStringLiteral("Jan Kowalski"));
        QCOMPARE(hits[1].directionText(), QStringLiteral("wpłata"));
        // A count stored without a user is found too, with no operator and no direction text.
        const QList<TSerialHit> background =
            TSerialIndex::search(db->FDQuery1(), *TSerialPattern::parse(QStringLiteral("X0001")));
        QCOMPARE(background.size(), 1);
        QCOMPARE(background[0].operatorName, QString());
        QCOMPARE(background[0].directionText(), QString());
        QCOMPARE(background[0].currency, QStringLiteral("EUR"));
    }

    void limitCutsPrefixResults()
    {
        storeStandard();
        const QList<TSerialHit> hits =
            TSerialIndex::search(db->FDQuery1(), *TSerialPattern::parse(QStringLiteral("A*")), 2);
        QCOMPARE(hitKeys(hits), (QStringList{QStringLiteral("AB1234567@2"), QStringLiteral("AB1234567@1")}));
    }

    void recentRowsAreFoundBeforeAndAfterTheMerge()
    {
        storeStandard();
        const QStringList expected{QStringLiteral("AB1234567@2"), QStringLiteral("AB1234567@1"),
                                   QStringLiteral("AB1234599@1"), QStringLiteral("AB2000000@2")};
        const QStringList earlier{QStringLiteral("AB1234567@1"), QStringLiteral("X0001@3")};
        // The store leaves the numbers to indexNew; until it runs they are read from the counts' JSON.
        QCOMPARE(scalar(QStringLiteral("select count(*) from serial_numbers")), 0);
        QCOMPARE(hitKeys(TSerialIndex::search(db->FDQuery1(), *TSerialPattern::parse(QStringLiteral("AB*")))),
                 expected);
        QCOMPARE(hitKeys(TSerialIndex::findStored(db->FDQuery1(),
                                                  {QStringLiteral("AB1234567"), QStringLiteral("X0001")}, 0, 2)),
                 earlier);
        QCOMPARE(TSerialIndex::indexNew(db->FDQuery1()), scalar(QStringLiteral("select max(id) from reports")));
        QCOMPARE(TSerialIndex::indexNew(db->FDQuery1()), 0);
        // They go in as recent rows; searches and the earlier-count lookup see both halves.
        QCOMPARE(scalar(QStringLiteral("select count(*) from serial_numbers where merged = 0")), 6);
        QCOMPARE(TSerialIndex::mergeRecent(db->FDQuery1(), 4), 4);
        QCOMPARE(scalar(QStringLiteral("select count(*) from serial_numbers where merged = 0")), 2);
        QCOMPARE(hitKeys(TSerialIndex::search(db->FDQuery1(), *TSerialPattern::parse(QStringLiteral("AB*")))),
                 expected);
        QCOMPARE(hitKeys(TSerialIndex::findStored(db->FDQuery1(),
                                                  {QStringLiteral("AB1234567"), QStringLiteral("X0001")}, 0, 2)),
                 earlier);
        QCOMPARE(TSerialIndex::mergeRecent(db->FDQuery1(), 100), 2);
        QCOMPARE(TSerialIndex::mergeRecent(db->FDQuery1(), 100), 0);
        QCOMPARE(hitKeys(TSerialIndex::search(db->FDQuery1(), *TSerialPattern::parse(QStringLiteral("AB*")))),
                 expected);
        QCOMPARE(hitKeys(TSerialIndex::search(db->FDQuery1(), *TSerialPattern::parse(QStringLiteral("AB*")), 1)),
                 QStringList{expected.first()});
    }

    void editReindexesAndDeleteCascades()
    {
        storeStandard();
        // An edit of a count not indexed yet leaves it to indexNew, which reads the count as it stands then.
        std::unique_ptr<TCalculating> second = std::make_unique<TCalculating>(
            countWith(QStringLiteral("PLN"), {{QStringLiteral("50"), QStringLiteral("EF0000002")}}));
        second->id = 3;
        store->storeReport(second.get(), nullptr);
        QCOMPARE(scalar(QStringLiteral("select count(*) from serial_numbers")), 0);
        QVERIFY(TSerialIndex::indexNew(db->FDQuery1()) > 0);
        QCOMPARE(scalar(QStringLiteral("select count(*) from serial_numbers where id_report = 3")), 1);
        QCOMPARE(scalar(QStringLiteral("select count(*) from serial_numbers where serial_no = 'X0001'")), 0);
        QCOMPARE(hitKeys(TSerialIndex::search(db->FDQuery1(), *TSerialPattern::parse(QStringLiteral("EF0000002")))),
                 QStringList{QStringLiteral("EF0000002@3")});
        // An edit of an indexed count rewrites its rows at once, instead of adding to them.
        std::unique_ptr<TCalculating> first = std::make_unique<TCalculating>(
            countWith(QStringLiteral("PLN"), {{QStringLiteral("100"), QStringLiteral("AB1234567")}}));
        first->id = 1;
        store->storeReport(first.get(), nullptr);
        QCOMPARE(scalar(QStringLiteral("select count(*) from serial_numbers where id_report = 1")), 1);
        QCOMPARE(scalar(QStringLiteral("select count(*) from serial_numbers where serial_no = 'CD0000001'")), 0);
        db->exec(QStringLiteral("delete from reports where id = 2"));
        QCOMPARE(scalar(QStringLiteral("select count(*) from serial_numbers where id_report = 2")), 0);
    }

    void failedStoreLeavesNoSerialRows()
    {
        // The change texts are written after the index rows; their failure must take the rows back with it.
        db->exec(QStringLiteral("CREATE TRIGGER no_changes BEFORE INSERT ON report_change_items "
                                "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
        TCalculating c = countWith(QStringLiteral("PLN"), {{QStringLiteral("100"), QStringLiteral("AB1234567")}});
        const QStringList changes{QStringLiteral("Utworzenie raportu")};
        QVERIFY_THROWS_EXCEPTION(std::exception, store->storeReport(&c, &changes));
        QCOMPARE(scalar(QStringLiteral("select count(*) from serial_numbers")), 0);
        QCOMPARE(scalar(QStringLiteral("select count(*) from reports")), 0);
    }

    // The numbers of a count go in as one JSON text: whatever a number holds comes back as it was stored.
    void numbersWithQuotesAndLettersOfAnyKind()
    {
        userId = 5;
        const QStringList odd{QStringLiteral("AB\"12"), QStringLiteral("C\\D\\"), QStringLiteral("ŻÓŁW7"),
                              QStringLiteral("E\tF"), QStringLiteral("[1,2]")};
        QList<std::pair<QString, QString>> notes;
        for (const QString& number : odd)
            notes.append({QStringLiteral("10"), number});
        const qint32 id = store1(countWith(QStringLiteral("PL\"N"), notes));
        for (const QString& number : odd) {
            const QList<TSerialHit> hits = TSerialIndex::search(db->FDQuery1(), {number, false});
            QCOMPARE(hits.size(), qsizetype(1));
            QCOMPARE(hits.first().serialNo, number);
            QCOMPARE(hits.first().currency, QStringLiteral("PL\"N"));
            QCOMPARE(hits.first().reportId, id);
        }
    }

    // A file whose counts were indexed with their store (no "indexed" mark yet) counts as indexed up to its
    // last count: nothing is indexed twice, nothing is missed.
    void fileWithoutTheIndexedMark()
    {
        storeStandard();
        TSerialIndex::indexNew(db->FDQuery1());
        const int rows = scalar(QStringLiteral("select count(*) from serial_numbers"));
        db->exec(QStringLiteral("ALTER TABLE serial_index_fill DROP COLUMN indexed"));
        // A reading command on such a file takes the mark as standing at the last count.
        QCOMPARE(TSerialIndex::fillState(db->FDQuery1()).indexed,
                 scalar(QStringLiteral("select max(id) from reports")));
        QCOMPARE(hitKeys(TSerialIndex::search(db->FDQuery1(), *TSerialPattern::parse(QStringLiteral("X0001")))),
                 QStringList{QStringLiteral("X0001@3")});
        reopen();
        QCOMPARE(TSerialIndex::fillState(db->FDQuery1()).indexed,
                 scalar(QStringLiteral("select max(id) from reports")));
        QCOMPARE(TSerialIndex::indexNew(db->FDQuery1()), 0);
        QCOMPARE(scalar(QStringLiteral("select count(*) from serial_numbers")), rows);
        QCOMPARE(hitKeys(TSerialIndex::search(db->FDQuery1(), *TSerialPattern::parse(QStringLiteral("X0001")))),
                 QStringList{QStringLiteral("X0001@3")});
    }

    void newFileNeedsNoFill()
    {
        const TSerialFillState state = TSerialIndex::fillState(db->FDQuery1());
        QVERIFY(state.tablesExist);
        QVERIFY(state.done());
        QCOMPARE(TSerialIndex::fillStep(db->FDQuery1(), 10), 0);
    }

    void fillReadsDamagedJsonOneByOne()
    {
        // Text the tolerant reader still gets serial numbers from, though it is no valid JSON.
        db->exec(
            QStringLiteral("INSERT INTO reports (id_user, date, count_type, isSN, amount, direction, note, currency) "
                           "VALUES (5, '2026-03-01 10:00:00.000', 'MIX', 1, 0, 0, '', 'PLN')"));
        db->exec(
            QStringLiteral("INSERT INTO report_details (id_report, data) VALUES (1, :data)"),
            {{QStringLiteral("data"), QStringLiteral(R"({"id":1,"serialNo":[{"serialNo":" zz0000009 ","denom":"10",)"
                                                     R"("currency":"PLN"}],"note":"x" "time":)")}});
        db->exec(QStringLiteral("DROP TABLE serial_numbers"));
        db->exec(QStringLiteral("DROP TABLE serial_index_fill"));
        // Unstamped, as files were before they carried their schema version.
        db->exec(TDaoSqlite::setSchemaVersion(0));
        reopen();
        QCOMPARE(TSerialIndex::fillStep(db->FDQuery1(), 10), 1);
        // The counts are in; the next step builds their index.
        QVERIFY(!TSerialIndex::fillState(db->FDQuery1()).done());
        QCOMPARE(TSerialIndex::fillStep(db->FDQuery1(), 10), 1);
        QVERIFY(TSerialIndex::fillState(db->FDQuery1()).done());
        QCOMPARE(TSerialIndex::fillStep(db->FDQuery1(), 10), 0);
        QCOMPARE(hitKeys(TSerialIndex::search(db->FDQuery1(), *TSerialPattern::parse(QStringLiteral("ZZ0000009")))),
                 QStringList{QStringLiteral("ZZ0000009@1")});
        QVERIFY(testsupport::journalText().contains(QStringLiteral("reports 1 to 1 read one by one")));
    }

    // The filler's turns run on the main thread: while another program holds the write lock a turn waits a
    // moment, not the connection's busy timeout, and is put off without an error; once the lock is gone the
    // next turn does the work. The connection keeps its own timeout for everything else.
    void busyTurnIsPutOff_data()
    {
        QTest::addColumn<bool>("filling");
        QTest::newRow("fill of an older file") << true;
        QTest::newRow("new counts between counts") << false;
    }

    void busyTurnIsPutOff()
    {
        QFETCH(bool, filling);
        storeStandard();
        if (filling) {
            db->exec(QStringLiteral("DROP TABLE serial_numbers"));
            db->exec(QStringLiteral("DROP TABLE serial_index_fill"));
            // Unstamped, as files were before they carried their schema version.
            db->exec(TDaoSqlite::setSchemaVersion(0));
            reopen();
        }
        const auto work = [this, filling] {
            const TSerialFillState state = TSerialIndex::fillState(db->FDQuery1());
            return filling ? state.filled : state.indexed;
        };
        const int before = work();
        QCOMPARE(TDbConnection::busyTimeout(), 5000);
        QCOMPARE(scalar(QStringLiteral("PRAGMA busy_timeout")), 5000);
        {
            QFile marker(TDataFolder::debugMarkerPath());
            QVERIFY(marker.open(QIODevice::WriteOnly));
        }
        TSerialIndexFiller filler(db->database());
        QSignalSpy failed(&filler, &TSerialIndexFiller::failed);
        QCOMPARE(filler.start(), filling);
        // Turns are run by hand here.
        filler.stop();

        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("writer"));
        const auto dropOther = qScopeGuard([&other] {
            other.close();
            other = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("writer"));
        });
        other.setDatabaseName(path());
        QVERIFY(other.open());
        QSqlQuery writer(other);
        QVERIFY2(writer.exec(QStringLiteral("BEGIN IMMEDIATE")), qPrintable(writer.lastError().text()));

        QElapsedTimer took;
        took.start();
        QVERIFY(!filler.step());
        // Far below the five seconds the busy timeout would have held the window.
        QVERIFY2(took.elapsed() < 1000, qPrintable(QString::number(took.elapsed())));
        QCOMPARE(work(), before);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(scalar(QStringLiteral("PRAGMA busy_timeout")), 5000);
        const QString journal = testsupport::journalText();
        QVERIFY2(
            journal.contains(QStringLiteral("[DEBUG  ] TSerialIndexFiller.step - put off, the database is busy: ")),
            qPrintable(journal));
        QVERIFY2(!journal.contains(QStringLiteral("[Error  ]")) && !journal.contains(QStringLiteral("[Warning]")),
                 qPrintable(journal));

        QVERIFY(writer.exec(QStringLiteral("ROLLBACK")));
        QVERIFY(filler.step());
        QVERIFY2(work() > before, qPrintable(QString::number(work())));
        QCOMPARE(failed.size(), 0);
    }

    void upgradeFillIsInterruptedAndResumed()
    {
        storeStandard();
        TClock::setNowProvider([] { return QDateTime(QDate(2026, 3, 12), QTime(8, 0)); });
        userId = 5;
        store1(countWith(QStringLiteral("PLN"), {}));
        store1(countWith(QStringLiteral("PLN"), {{QStringLiteral("10"), QStringLiteral("AB1234567")}}));
        TSerialIndex::indexNew(db->FDQuery1());
        const int serialsBefore = scalar(QStringLiteral("select count(*) from serial_numbers"));
        QCOMPARE(serialsBefore, 7);
        // The file as an older program left it: counts with serial numbers in their JSON, no index.
        db->exec(QStringLiteral("DROP TABLE serial_numbers"));
        db->exec(QStringLiteral("DROP TABLE serial_index_fill"));
        db->exec(QStringLiteral("DROP TABLE suspect_serial_numbers"));
        // Unstamped, as files were before they carried their schema version.
        db->exec(TDaoSqlite::setSchemaVersion(0));
        reopen();
        TSerialFillState state = TSerialIndex::fillState(db->FDQuery1());
        QCOMPARE(state.fillUpTo, 5);
        QCOMPARE(state.filled, 0);
        QCOMPARE(scalar(QStringLiteral("select count(*) from serial_numbers")), 0);

        // Before any step, every hit is still found in the stored JSON.
        const QStringList expected{QStringLiteral("AB1234567@5"), QStringLiteral("AB1234567@2"),
                                   QStringLiteral("AB1234567@1")};
        QCOMPARE(hitKeys(TSerialIndex::search(db->FDQuery1(), *TSerialPattern::parse(QStringLiteral("AB1234567")))),
                 expected);

        // A count arriving during the fill is indexed by the store and not a second time by the fill.
        userId = 6;
        const qint32 during =
            store1(countWith(QStringLiteral("PLN"), {{QStringLiteral("20"), QStringLiteral("AB1234567")}}));
        QCOMPARE(during, 6);

        // One step, then the program stops.
        QCOMPARE(TSerialIndex::fillStep(db->FDQuery1(), 1), 1);
        reopen();
        state = TSerialIndex::fillState(db->FDQuery1());
        QCOMPARE(state.filled, 1);
        QVERIFY(!state.done());
        QCOMPARE(hitKeys(TSerialIndex::search(db->FDQuery1(), *TSerialPattern::parse(QStringLiteral("AB1234567")))),
                 QStringList{QStringLiteral("AB1234567@6")} + expected);

        // A step that fails part-way (here on the second count's numbers) leaves the file as it was.
        db->exec(QStringLiteral("CREATE TRIGGER stop_fill BEFORE INSERT ON serial_numbers WHEN NEW.serial_no = "
                                "'AB2000000' BEGIN SELECT RAISE(ABORT, 'interrupted'); END"));
        QVERIFY_THROWS_EXCEPTION(std::exception, TSerialIndex::fillStep(db->FDQuery1(), 10));
        QCOMPARE(TSerialIndex::fillState(db->FDQuery1()).filled, 1);
        // The first count's three numbers; the count stored meanwhile waits for indexNew (read from its JSON).
        QCOMPARE(scalar(QStringLiteral("select count(*) from serial_numbers")), 3);
        db->exec(QStringLiteral("DROP TRIGGER stop_fill"));

        // The filler goes on from there to the end and says so.
        TSerialIndexFiller filler(db->database());
        filler.setBatchSize(1);
        QSignalSpy finished(&filler, &TSerialIndexFiller::finished);
        QSignalSpy progress(&filler, &TSerialIndexFiller::progress);
        QVERIFY(filler.start());
        QVERIFY(finished.wait(5000));
        QVERIFY(progress.size() >= 2);
        QCOMPARE(progress.last().at(0).toInt(), 5);
        QCOMPARE(progress.last().at(1).toInt(), 5);
        QVERIFY(TSerialIndex::fillState(db->FDQuery1()).done());
        QCOMPARE(scalar(QStringLiteral("select count(*) from serial_numbers")), serialsBefore + 1);
        QCOMPARE(scalar(QStringLiteral("select count(*) from (select id_report, serial_no from serial_numbers "
                                       "group by id_report, serial_no having count(*) > 1)")),
                 0);
        QCOMPARE(hitKeys(TSerialIndex::search(db->FDQuery1(), *TSerialPattern::parse(QStringLiteral("AB1234567")))),
                 QStringList{QStringLiteral("AB1234567@6")} + expected);
        // The filled counts are found through the index now (no JSON is read), by prefix and by the alerts too.
        const QStringList byPrefix =
            hitKeys(TSerialIndex::search(db->FDQuery1(), *TSerialPattern::parse(QStringLiteral("AB123*"))));
        for (const QString& key : expected)
            QVERIFY2(byPrefix.contains(key), qPrintable(byPrefix.join(u' ')));
        QCOMPARE(TSerialIndex::findStored(db->FDQuery1(), {QStringLiteral("AB1234567")}, 0, 6).size(), expected.size());
        QVERIFY(!filler.start());
    }
};

QTEST_GUILESS_MAIN(TestSerialIndex)
#include "test_serialindex.moc"
