// kasjer-cli serial and suspects, run as separate processes on a real data folder: output, exit codes, and
// reading commands that leave the database file untouched.
#include "base/clock.h"
#include "model/countingresult.h"
#include "storage/dbconnection.h"
#include "storage/reportstore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "testsupport.h"

// Before each test a fresh temporary folder is filled with two counts, taken a day apart at pinned
// times, and the connection is closed before a child process starts. Each test then starts the
// program through run(), which points it at that folder, and compares the exit code and the lines
// it printed. Around reading commands databaseDigest() is taken twice, so a write to the database
// file shows up as a changed hash. The exit codes checked are 0 for success, 1 for a database or
// file that can't be read, 2 for bad arguments, 3 for no hits and 4 for an import with bad lines.
class TestCliSerial : public QObject
{
    Q_OBJECT

    QString cli;
    std::unique_ptr<QTemporaryDir> dir;

    struct Run
    {
        int exitCode = -1;
        QStringList out;
        QString err;
    };

    // The arguments come by value, so the data folder is appended to a copy and the caller's list
    // stays as it was.
    Run run(QStringList args)
    {
        args << QStringLiteral("--data-dir") << dir->path();
        const testsupport::TCliResult r =
            testsupport::runCli(args, testsupport::TCliOptions().by(cli).withoutLeakCheck());
        // Skipping empty parts drops the piece after the last newline and turns empty output into
        // an empty list, which is what the rows expecting QStringList{} compare with.
        return {r.exitCode, r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts), r.err};
    }

    // Gives an empty array when the file can't be opened, which differs from the 32-byte hash of
    // an empty file.
    QByteArray databaseDigest() const
    {
        QFile f(dir->filePath(QStringLiteral("data.dbs")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    }

    // Builds a count of 100 PLN notes, one for each serial number. Direction 0 is printed as
    // wpłata and 1 as wypłata in the expected rows.
    static TCalculating count(qint32 direction, const QStringList& serials)
    {
        TCalculating c;
        c.direction = direction;
        c.data.mode = QStringLiteral("MIX");
        c.data.currency = QStringLiteral("PLN");
        for (const QString& s : serials)
            c.serialNo.append(TCalculatingSerialNo{s, QStringLiteral("100"), QStringLiteral("PLN")});
        return c;
    }

private slots:
    void initTestCase()
    {
        cli = testsupport::programPath(QStringLiteral("kasjer-cli"));
        QVERIFY2(QFile::exists(cli), qPrintable(cli));
    }

    // The two stores run in this order, so the counts get report numbers 1 and 2. AB1234567 is in
    // both, which lets the first search row check the sorting.
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        TDbConnection db(QStringLiteral("cliserial"));
        QVERIFY(db.startUp(dir->filePath(QStringLiteral("data.dbs"))));
        db.exec(QStringLiteral("INSERT INTO users (id, id_group, name, surname, active) VALUES (5, 2, 'Jan', "
                               "'Kowalski', 1)"));
        // The store asks this function for the user, so the id must match the user inserted above
        // for Jan Kowalski to appear in the output.
        TReportStore store(db.database(), [] { return 5; });
        TClock::setNowProvider([] { return QDateTime(QDate(2026, 3, 10), QTime(9, 0)); });
        TCalculating first = count(0, {QStringLiteral("AB1234567"), QStringLiteral("AB7654321")});
        store.storeReport(&first, nullptr);
        TClock::setNowProvider([] { return QDateTime(QDate(2026, 3, 11), QTime(9, 30)); });
        TCalculating second = count(1, {QStringLiteral("AB1234567"), QStringLiteral("ZZ0000001")});
        store.storeReport(&second, nullptr);
        // The pinned clock is static and would outlive this function. Closing the connection
        // leaves the file at rest before the child opens it and before the first digest is taken.
        TClock::reset();
        db.close();
    }

    void cleanup() { dir.reset(); }

    void searchOutputAndExitCodes_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("out");
        QTest::newRow("exact, newest first")
            << QStringList{QStringLiteral("ab1234567")} << 0
            << QStringList{QStringLiteral("AB1234567\t100\tPLN\t2\t2026-03-11 09:30:00.000\tJan Kowalski\twypłata"),
                           QStringLiteral("AB1234567\t100\tPLN\t1\t2026-03-10 09:00:00.000\tJan Kowalski\twpłata")};
        // Both patterns match AB7654321, yet one line is expected: hits are merged across
        // patterns.
        QTest::newRow("two patterns, a hit once")
            << QStringList{QStringLiteral("AB7*"), QStringLiteral("AB7654321")} << 0
            << QStringList{QStringLiteral("AB7654321\t100\tPLN\t1\t2026-03-10 09:00:00.000\tJan Kowalski\twpłata")};
        QTest::newRow("csv") << QStringList{QStringLiteral("--csv"), QStringLiteral("ZZ*")} << 0
                             << QStringList{
                                    QStringLiteral("numer_seryjny;nominal;waluta;numer_raportu;data;operator;operacja"),
                                    QStringLiteral("ZZ0000001;100;PLN;2;2026-03-11 09:30:00.000;Jan Kowalski;wypłata")};
        // A valid search without hits has its own code, 3, so a script can tell it from a wrong
        // call, 2.
        QTest::newRow("nothing matched") << QStringList{QStringLiteral("QQ*")} << 3 << QStringList{};
        QTest::newRow("no pattern") << QStringList{} << 2 << QStringList{};
        QTest::newRow("star inside") << QStringList{QStringLiteral("A*B")} << 2 << QStringList{};
        QTest::newRow("unknown option") << QStringList{QStringLiteral("--all"), QStringLiteral("AB*")} << 2
                                        << QStringList{};
    }

    void searchOutputAndExitCodes()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QStringList, out);
        const QByteArray before = databaseDigest();
        const Run r = run(QStringList{QStringLiteral("serial")} + args);
        QCOMPARE(r.exitCode, exitCode);
        QCOMPARE(r.out, out);
        QCOMPARE(databaseDigest(), before);
    }

    // A reading command must report the missing file and must not create an empty database in its
    // place, as SQLite does by default when it opens a path that doesn't exist.
    void missingDatabaseIsAFailure()
    {
        QFile::remove(dir->filePath(QStringLiteral("data.dbs")));
        const Run r = run({QStringLiteral("serial"), QStringLiteral("AB*")});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.contains(QStringLiteral("no database")));
        QVERIFY(!QFile::exists(dir->filePath(QStringLiteral("data.dbs"))));
    }

    void suspectsImportListClear()
    {
        const QString good = testsupport::dataPath(QStringLiteral("flagged/cp1250.csv"));
        Run r = run({QStringLiteral("suspects"), QStringLiteral("import"), good});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QStringList{QStringLiteral("imported 2, already listed 0, bad lines 0")});

        const QString bad = testsupport::dataPath(QStringLiteral("flagged/bad.csv"));
        r = run({QStringLiteral("suspects"), QStringLiteral("import"), bad});
        QCOMPARE(r.exitCode, 4);
        QCOMPARE(r.out, QStringList{QStringLiteral("imported 1, already listed 1, bad lines 5")});
        for (const int line : {3, 4, 5, 6, 7})
            QVERIFY2(r.err.contains(bad + QLatin1Char(':') + QString::number(line) + QStringLiteral(": ")),
                     qPrintable(r.err));

        const QByteArray before = databaseDigest();
        r = run({QStringLiteral("suspects"), QStringLiteral("list")});
        QCOMPARE(r.exitCode, 0);
        // Two entries from the first file and one new entry from the second; the one already
        // listed isn't added again.
        QCOMPARE(r.out.size(), 3);
        QVERIFY(r.out.first().startsWith(QStringLiteral("AB1234567\tPLN\t200\tZgłoszenie: Łódź, ul. Żółta\t")));
        QCOMPARE(databaseDigest(), before);

        r = run({QStringLiteral("suspects"), QStringLiteral("clear")});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QStringList{QStringLiteral("removed 3")});
        // An empty list is a success with code 0, unlike a serial search without hits.
        r = run({QStringLiteral("suspects"), QStringLiteral("list")});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.isEmpty());
    }

    void suspectsArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("no action") << QStringList{} << 2;
        QTest::newRow("unknown action") << QStringList{QStringLiteral("drop")} << 2;
        QTest::newRow("import without file") << QStringList{QStringLiteral("import")} << 2;
        QTest::newRow("list with file") << QStringList{QStringLiteral("list"), QStringLiteral("x.csv")} << 2;
        // The arguments are well formed here, so the failure to read the file gives 1 and not the
        // 2 of a wrong call.
        QTest::newRow("unreadable file") << QStringList{QStringLiteral("import"), QStringLiteral("/nonexistent.csv")}
                                         << 1;
    }

    void suspectsArguments()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QCOMPARE(run(QStringList{QStringLiteral("suspects")} + args).exitCode, exitCode);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestCliSerial)
#include "test_cli_serial.moc"
