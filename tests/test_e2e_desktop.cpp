// The desktop program as a whole: started silently in background mode on a data folder of its own, fed a
// printout through a pseudo-terminal as a counting machine would, and judged by what lands in data.dbs.
#include "base/singleinstance.h"
#include "drawer/drawerbook.h"
#include "model/countingresult.h"
#include "storage/dbconnection.h"
#include "testsupport.h"
#include "users/userstore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtTest>

#include <termios.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The counting machine's end of the line, raw from the start.
const testsupport::TPtyPair::TOptions MachineLine{.raw = true};

QString programPath()
{
    // The directory comes from the environment. Without it the path would be relative to the
    // working directory, so initTestCase checks the program before any test starts it.
    return QDir(qEnvironmentVariable("KASJER_BIN_DIR")).filePath(u"kasjer"_s);
}

// data.dbs as a run of the program would find it at its first start after someone signed up.
bool seedDatabase(const QString& dataDir)
{
    // The connection must be closed before the program starts, because the program locks data.dbs
    // for itself.
    TDbConnection connection(u"e2e-seed"_s);
    if (!connection.startUp(QDir(dataDir).filePath(u"data.dbs"_s)))
        return false;
    TdmUsers users(connection.FDQuery1());
    users.Init();
    // This is the one user that storesPrintoutInBackground expects to find again when it counts
    // the users table.
    const bool added = users.AddNewUser(u"Ewa"_s, u"Kasprzak"_s, u"tajne"_s, QString(), 1);
    connection.close();
    return added;
}

// A data folder for the desktop program in background mode with the counting machine's line: a user signed up,
// the settings naming the given machine on the line's end, and debug entries in the journal (they carry the
// pipeline's progress, "commit ok", which the suite waits on).
struct TDesktopFolder
{
    QTemporaryDir dir;
    testsupport::TPtyPair line{MachineLine};

    // false when the folder, the line or any file could not be had.
    bool prepare(int device) const
    {
        return dir.isValid() && line.isOpen() && seedDatabase(dir.path()) &&
               testsupport::writeFile(
                   dir.filePath(u"kasjer.ini"_s),
                   u"[GENERAL]\ndevice=%1\nport=%2\ntask=1\n\n[general]\nenableBackgroundMode=1\n"_s.arg(device)
                       .arg(line.slavePath())
                       .toUtf8()) &&
               testsupport::writeFile(dir.filePath(u"kasjer.DEBUG"_s), QByteArray());
    }
};

// The desktop program started silently on a data folder, offscreen, its output and errors in one stream;
// killed at the end when it still runs.
class TSilentRun
{
public:
    explicit TSilentRun(const QString& dataDir) : FDataDir(dataDir)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        env.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
        FProcess.setProcessEnvironment(env);
        FProcess.setProcessChannelMode(QProcess::MergedChannels);
        FProcess.start(programPath(), {u"--data-dir"_s, dataDir, u"/silent"_s});
    }
    ~TSilentRun()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.kill();
            FProcess.waitForFinished(10000);
        }
    }
    TSilentRun(const TSilentRun&) = delete;
    TSilentRun& operator=(const TSilentRun&) = delete;

    QProcess& process() { return FProcess; }
    // Waits (a minute at most) until the journal says the program runs in background mode.
    bool waitInBackground()
    {
        return QTest::qWaitFor(
            [this] { return testsupport::journalTextIn(FDataDir).contains(u"run in background mode: ok"_s); }, 60000);
    }
    // The journal and what the program said so far, for a failure's message.
    QString told() { return testsupport::journalTextIn(FDataDir) + QString::fromLocal8Bit(FProcess.readAll()); }

private:
    QString FDataDir;
    QProcess FProcess;
};

} // namespace

class TestE2eDesktop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // If either check fails, Qt Test skips the remaining tests, so a missing program or driver
        // is reported once and not as a series of timeouts.
        QVERIFY2(QFileInfo(programPath()).isExecutable(), qPrintable(programPath()));
        QVERIFY(QSqlDatabase::isDriverAvailable(u"QSQLITE"_s));
    }

    // The command line is answered before a window is thought of, with or without a display: help and version
    // on standard output with exit code 0, a wrong one as kasjer-cli answers it (the problem and the usage line
    // on standard error, exit code 2). Without a display a start names what works without one.
    void commandLineIsAnsweredWithoutWindow_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("display");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        const QString usage = u"usage: kasjer [--data-dir DIR] [/silent]\n"_s;
        const QString version = u"kasjer %1\n"_s.arg(QStringLiteral(KASJER_VERSION));
        QTest::newRow("--help, no display") << QStringList{u"--help"_s} << false << 0 << usage << QString();
        QTest::newRow("--help with a display") << QStringList{u"--help"_s} << true << 0 << usage << QString();
        QTest::newRow("-h after --data-dir")
            << QStringList{u"--data-dir"_s, u"/nowhere"_s, u"-h"_s} << false << 0 << usage << QString();
        QTest::newRow("--version, no display") << QStringList{u"--version"_s} << false << 0 << version << QString();
        QTest::newRow("--version with a display") << QStringList{u"--version"_s} << true << 0 << version << QString();
        QTest::newRow("unknown option, no display") << QStringList{u"--port"_s, u"ttyS0"_s} << false << 2 << QString()
                                                    << u"kasjer: unknown option --port\n"_s + usage;
        QTest::newRow("unknown option with a display") << QStringList{u"/silent"_s, u"/quiet"_s} << true << 2
                                                       << QString() << u"kasjer: unknown option /quiet\n"_s + usage;
        QTest::newRow("an argument") << QStringList{u"count.txt"_s} << true << 2 << QString()
                                     << u"kasjer: unexpected argument count.txt\n"_s + usage;
        QTest::newRow("--data-dir without its value") << QStringList{u"--data-dir"_s} << false << 2 << QString()
                                                      << u"kasjer: --data-dir needs a value\n"_s + usage;
        QTest::newRow("a start without a display")
            << QStringList{u"--data-dir"_s, u"/nowhere"_s, u"-silent"_s} << false << 1 << QString()
            << u"kasjer: no display available; run the program in a desktop session (or set QT_QPA_PLATFORM), or "
               u"receive the counts without a window with kasjer-cli listen\n"_s;
    }

    void commandLineIsAnsweredWithoutWindow()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, display);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& name : {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"QT_QPA_PLATFORM"_s})
            env.remove(name);
        if (display)
            env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        // Nothing may be made anywhere: not in the per-user folder either.
        env.insert(u"XDG_DATA_HOME"_s, home.path());
        env.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(programPath(), args);
        QVERIFY(p.waitForFinished(60000));
        const QString stdOut = QString::fromUtf8(p.readAllStandardOutput());
        const QString stdErr = QString::fromUtf8(p.readAllStandardError());
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == exitCode, qPrintable(stdOut + stdErr));
        if (out == u"usage: kasjer [--data-dir DIR] [/silent]\n"_s) {
            QVERIFY2(stdOut.startsWith(out) && stdOut.contains(u"kasjer-cli listen"_s), qPrintable(stdOut));
            QVERIFY2(stdOut.contains(u"--data-dir DIR"_s) && stdOut.contains(u"/silent"_s), qPrintable(stdOut));
        } else {
            QCOMPARE(stdOut, out);
        }
        QCOMPARE(stdErr, err);
        QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    void storesPrintoutInBackground_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QByteArray>("endMarker");
        QTest::addColumn<QString>("countType");
        QTest::addColumn<QString>("currency");
        QTest::addColumn<double>("amount");
        QTest::addColumn<int>("serialNumbers");
        // The columns run from the device number written to the ini file to the number of serial
        // numbers expected in the stored JSON. The voucher row has no currency, which passes
        // whether the column holds NULL or an empty string.
        QTest::newRow("sarnix cash count") << 1 << u"printouts/sarnix/full.txt"_s << QByteArray("\r\n").repeated(6)
                                           << u"MIX"_s << u"PLN"_s << 3160.0 << 5;
        QTest::newRow("tornel voucher count") << 2 << u"printouts/tornel/voucher.txt"_s << QByteArray("\n").repeated(6)
                                              << u"Sodexo"_s << QString() << 75.5 << 3;
    }

    void storesPrintoutInBackground()
    {
        QFETCH(int, device);
        QFETCH(QString, fixture);
        QFETCH(QByteArray, endMarker);
        QFETCH(QString, countType);
        QFETCH(QString, currency);
        QFETCH(double, amount);
        QFETCH(int, serialNumbers);

        TDesktopFolder folder;
        QVERIFY(folder.prepare(device));
        auto& [dir, line] = folder;

        TSilentRun run(dir.path());
        QProcess& program = run.process();
        QVERIFY(program.waitForStarted(10000));

        QVERIFY2(run.waitInBackground(), qPrintable(run.told()));
        QByteArray printout = testsupport::readFixture(fixture);
        if (!printout.endsWith(endMarker))
            printout += endMarker;
        QVERIFY(line.send(printout));
        QTRY_VERIFY2_WITH_TIMEOUT(
            testsupport::journalTextIn(dir.path()).contains(u"TfrrMain.EditAndSaveReportInBackground - commit ok"_s),
            qPrintable(testsupport::journalTextIn(dir.path())), 60000);

        // The program holds data.dbs locked while it runs.
        program.terminate();
        QVERIFY(program.waitForFinished(30000));

        {
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"e2e-check"_s);
            db.setDatabaseName(dir.filePath(u"data.dbs"_s));
            QVERIFY2(db.open(), qPrintable(db.lastError().text()));
            QSqlQuery q(db);
            QVERIFY(q.exec(u"SELECT id, id_user, direction, count_type, currency, amount, isSN FROM reports"_s));
            QVERIFY(q.next());
            const int id = q.value(0).toInt();
            QVERIFY(id > 0);
            // Stored silently after a silent start: nobody is signed in and no direction was chosen.
            QVERIFY(q.value(1).isNull());
            QCOMPARE(q.value(2).toInt(), -1);
            QCOMPARE(q.value(3).toString(), countType);
            QCOMPARE(q.value(4).toString(), currency);
            QCOMPARE(q.value(5).toDouble(), amount);
            QCOMPARE(q.value(6).toInt(), 1);
            QVERIFY2(!q.next(), "one printout, one report");

            QVERIFY(q.exec(u"SELECT id_report, data FROM report_details"_s));
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toInt(), id);
            const QJsonObject stored = testsupport::parseJson(q.value(1).toString()).toObject();
            QCOMPARE(stored.value(u"id"_s).toInt(), id);
            QCOMPARE(stored.value(u"direction"_s).toInt(), -1);
            QCOMPARE(stored.value(u"data"_s).toObject().value(u"mode"_s).toString(), countType);
            QCOMPARE(stored.value(u"serialNo"_s).toArray().size(), serialNumbers);
            QVERIFY(!q.next());

            QVERIFY(q.exec(u"SELECT COUNT(*) FROM users"_s));
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toInt(), 1);
        }
        QSqlDatabase::removeDatabase(u"e2e-check"_s);
    }

    // The installer's request (kasjer-cli close) to the program in background mode: refused while a printout
    // is coming off the line, then, once it is stored, the program ends by itself and leaves the folder free.
    void closesOnRequestOnceThePrintoutIsIn()
    {
        TDesktopFolder folder;
        QVERIFY(folder.prepare(1));
        auto& [dir, line] = folder;

        TSilentRun run(dir.path());
        QProcess& program = run.process();
        QVERIFY(program.waitForStarted(10000));
        QVERIFY2(run.waitInBackground(), qPrintable(run.told()));

        const QByteArray printout =
            testsupport::readFixture(u"printouts/sarnix/full.txt"_s) + QByteArray("\r\n").repeated(6);
        QVERIFY(line.send(printout.left(printout.size() / 2)));
        QTRY_VERIFY_WITH_TIMEOUT(testsupport::partialInInbox(dir.path()), 20000);
        const testsupport::TCliResult busy =
            testsupport::runCli({u"close"_s, u"--data-dir"_s, dir.path(), u"--wait"_s, u"10"_s});
        QCOMPARE(busy.exitCode, 1);
        QCOMPARE(busy.err, u"Urządzenie właśnie przesyła wydruk do programu: poczekaj, aż skończy, i ponów "
                           u"instalację.\n"_s);
        QCOMPARE(program.state(), QProcess::Running);

        QVERIFY(line.send(printout.mid(printout.size() / 2)));
        QTRY_VERIFY2_WITH_TIMEOUT(
            testsupport::journalTextIn(dir.path()).contains(u"TfrrMain.EditAndSaveReportInBackground - commit ok"_s),
            qPrintable(testsupport::journalTextIn(dir.path())), 60000);
        const testsupport::TCliResult closed = testsupport::runCli({u"close"_s, u"--data-dir"_s, dir.path()});
        QCOMPARE(closed.exitCode, 0);
        QCOMPARE(closed.out, u"closed: "_s + QDir::toNativeSeparators(dir.path()) + u'\n');
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(
            testsupport::journalTextIn(dir.path())
                .contains(
                    u"[Info   ] TfrrMain.closeOnRequest - closed on request to close (an update or another program)"_s));
        // The folder is free for the next program, and the count is in it.
        QVERIFY(TSingleInstance(dir.path()).tryAcquire());
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"e2e-close"_s);
            db.setDatabaseName(dir.filePath(u"data.dbs"_s));
            QVERIFY2(db.open(), qPrintable(db.lastError().text()));
            QSqlQuery q(db);
            QVERIFY(q.exec(u"SELECT COUNT(*) FROM reports"_s));
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toInt(), 1);
        }
        QSqlDatabase::removeDatabase(u"e2e-close"_s);
    }

    // A close of the drawer is open when the program is killed: at the next start it is open again with the
    // count it had, and the counts of the new run join it; nothing of it is signed or lost on the way.
    void drawerCloseOpenAgainAfterAKill()
    {
        TDesktopFolder folder;
        QVERIFY(folder.prepare(1));
        auto& [dir, line] = folder;
        const QString dbPath = QDir(dir.path()).filePath(u"data.dbs"_s);
        {
            TDbConnection connection(u"e2e-drawer"_s);
            QVERIFY(connection.startUp(dbPath));
            TDrawerBook::createTables(connection.FDQuery1());
            TDrawerBook book(connection.database());
            book.reload();
            book.openSession(1, false);
            connection.close();
        }
        const QByteArray printout = testsupport::readFixture(u"printouts/sarnix/full.txt"_s);
        const QByteArray marker = QByteArray("\r\n").repeated(6);

        const auto runUntilStored = [&](int stored, bool kill) {
            TSilentRun run(dir.path());
            QProcess& program = run.process();
            QVERIFY(program.waitForStarted(10000));
            QTRY_VERIFY_WITH_TIMEOUT(
                testsupport::journalTextIn(dir.path()).count(u"run in background mode: ok"_s) == stored + 1, 60000);
            // Seconds apart on the printout: a new count, not a reprint of the first.
            QVERIFY(line.send(testsupport::printedLater(printout, stored) + marker));
            QTRY_VERIFY2_WITH_TIMEOUT(
                testsupport::journalTextIn(dir.path()).count(u"TfrrMain.EditAndSaveReportInBackground - commit ok"_s) ==
                    stored + 1,
                qPrintable(testsupport::journalTextIn(dir.path())), 60000);
            if (kill)
                program.kill();
            else
                program.terminate();
            QVERIFY(program.waitForFinished(30000));
            // Killed, the program has no say in it; the second run ends as the other runs here do.
            if (kill)
                QCOMPARE(program.exitStatus(), QProcess::CrashExit);
        };
        runUntilStored(0, true);
        if (QTest::currentTestFailed())
            return;
        runUntilStored(1, false);
        if (QTest::currentTestFailed())
            return;

        TDbConnection connection(u"e2e-drawer-check"_s);
        QVERIFY(connection.openReadOnly(dbPath));
        TDrawerBook book(connection.database());
        book.reload();
        QVERIFY(book.session());
        QCOMPARE(book.session()->counterId, 1);
        QCOMPARE(book.session()->counts, (QList<qint32>{1, 2}));
        QCOMPARE(book.session()->counted.value(u"PLN"_s).amount, 2 * 3160 * TCalculatingData::AmountScale);
        // The counted figure is no part of the period: the position has nothing of it.
        QCOMPARE(book.position().line(u"PLN"_s).undirected, 0);
        QVERIFY(book.closes().isEmpty());
        connection.close();
    }
};

// The test itself needs no display, only a core application. The GUI runs in the child process.
QTEST_GUILESS_MAIN(TestE2eDesktop)
#include "test_e2e_desktop.moc"
