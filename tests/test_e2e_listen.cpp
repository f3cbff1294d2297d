// kasjer-cli listen as a whole: started on a data folder of its own, fed printouts through a pseudo-terminal
// as a counting machine would, stopped by signals, and judged by its output, its journal and data.dbs.
#include "base/singleinstance.h"
#include "devices/devicecontroller.h"
#include "model/countingresult.h"
#include "model/serializer.h"
#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHostAddress>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <limits>
#include <thread>

#include <algorithm>
#include <fcntl.h>

#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The counting machine's end of the line, raw from the start; writes never block the test.
const testsupport::TPtyPair::TOptions MachineLine{.raw = true, .nonBlocking = true};

// Journal entry that the tests count as one committed report. Its number of occurrences is
// compared with the rows in reports, so a change of wording in the program has to be made here
// too, or the count stays at 0 and the waits run out.
const QString CommitOk = u"TfrrMain.EditAndSaveReportInBackground - commit ok"_s;

// Plays printouts one after another on its own thread until told to stop or out of printouts; atLineSpeed, as
// fast as a 9600-baud line carries them (the listener takes whatever arrives at once, so only the line's own
// pace keeps a stream going for a while).
class TStreamWriter
{
public:
    TStreamWriter(const testsupport::TPtyPair& line, QList<QByteArray> printouts, bool atLineSpeed = false)
        : FThread([this, &line, atLineSpeed, printouts = std::move(printouts)] {
              // 96 bytes every 100 ms: ten bits a byte at 9600 baud.
              const qsizetype piece = atLineSpeed ? 96 : std::numeric_limits<qsizetype>::max();
              for (const QByteArray& p : printouts) {
                  for (qsizetype at = 0; at < p.size(); at += piece) {
                      if (!line.send(p.mid(at, piece), &FStop))
                          return;
                      if (atLineSpeed)
                          std::this_thread::sleep_for(std::chrono::milliseconds(100));
                  }
                  ++FSent;
              }
          })
    {
    }
    ~TStreamWriter() { stop(); }
    TStreamWriter(const TStreamWriter&) = delete;
    TStreamWriter& operator=(const TStreamWriter&) = delete;

    // May be called more than once: after the first join the thread is no longer joinable, and the
    // destructor's call then only sets the flag again.
    void stop()
    {
        // Set before the join. In the other order the join would last until all printouts were
        // out, or for good if nobody empties the line.
        FStop = true;
        if (FThread.joinable())
            FThread.join();
    }
    int sent() const { return FSent; }

private:
    // Atomic because the test's thread sets it while the writer's thread reads it. The counter
    // below goes the other way, written by the writer and read by the test.
    std::atomic<bool> FStop{false};
    std::atomic<int> FSent{0};
    // Declared last because members are initialised in the order of declaration: the thread reads
    // the flag and raises the counter at once, so both must exist before it starts.
    std::thread FThread;
};

// What one printout must look like once stored. The lists of printouts and of expected counts are
// filled in step, so the same index in both means the same count.
struct TExpectedCount
{
    QString mode;
    QString currency;
    // A scaled whole number as TotalAmmount() returns it. The column in the database is a
    // floating-point number, so the tests multiply it by AmountScale and round it before they
    // compare.
    qint64 amount = 0;
};

// Printouts of the Sarnix with their end marker, and what each must be stored as.
void sarnixPrintouts(int count, QList<QByteArray>& printouts, QList<TExpectedCount>& expected)
{
    const QByteArray eot = QByteArray("\r\n").repeated(6);
    // The expected values come from the program's own parser, given the same bytes the listener
    // will receive. The tests thus check the way from the line to the database and not the reading
    // of the printout itself.
    const std::unique_ptr<TDevController> parser = TDevController::CreateByType(TDeviceType::Sarnix, u"COM1"_s, false);
    const QString fixtures[] = {u"printouts/sarnix/full.txt"_s, u"printouts/sarnix/long.txt"_s};
    for (int i = 0; i < count; ++i) {
        // Each one a count of its own: the same bytes twice would be a reprint.
        QByteArray bytes = testsupport::printedLater(testsupport::readFixture(fixtures[i % 2]), i);
        // The marker is added only where the fixture does not end with it already, so each
        // printout in the stream carries it at its end and the next one starts as a printout of
        // its own.
        if (!bytes.endsWith(eot))
            bytes += eot;
        const std::unique_ptr<TCalculating> report =
            TSerializer::JSONToObject(parser->LoadData(testsupport::decodeMachineText(bytes)));
        printouts << bytes;
        expected << TExpectedCount{report->data.mode, report->data.currency, report->data.TotalAmmount()};
    }
}

// Settings with which the listener agrees to start: the rows of refuses_data() show that it turns
// down a folder without the device, the task or enableBackgroundMode. The extra text lands after
// the [general] section, so keys of another section have to bring their own header, as
// portDisappears() does.
QByteArray settingsFor(const QString& port, const QByteArray& extra = QByteArray())
{
    return "[GENERAL]\ndevice=1\nport=" + port.toUtf8() + "\ntask=1\n\n[general]\nenableBackgroundMode=1\n" + extra;
}

// A data folder of its own for a listener and the counting machine's line, the settings naming the line's end as
// the port (with debug entries in the journal when asked).
struct TListenFolder
{
    QTemporaryDir dir;
    testsupport::TPtyPair line{MachineLine};
    QList<QByteArray> printouts;
    QList<TExpectedCount> expected;

    // The settings written and count printouts made (see sarnixPrintouts); false when the folder, the line or
    // the files could not be had.
    bool prepare(int count = 0, bool debug = false)
    {
        sarnixPrintouts(count, printouts, expected);
        return dir.isValid() && line.isOpen() &&
               testsupport::writeFile(dir.filePath(u"kasjer.ini"_s), settingsFor(line.slavePath())) &&
               (!debug || testsupport::writeFile(dir.filePath(u"kasjer.DEBUG"_s), QByteArray()));
    }
};

// One row of reports as the tests need it. The user stays a QVariant because a missing user is
// stored as NULL, and a conversion to int would turn that into 0.
struct TStoredRow
{
    int id = 0;
    QVariant user;
    int direction = 0;
    QString mode;
    QString currency;
    double amount = 0;
};

// The reports of data.dbs in id order, and what SQLite says of the file's integrity.
bool readDatabase(const QString& dataDir, QList<TStoredRow>& rows, QString& integrity)
{
    // Each helper that opens data.dbs uses a connection name of its own, since addDatabase()
    // replaces an existing connection of the same name.
    const QString name = u"listen-check"_s;
    bool ok = false;
    {
        // The database handle and the query live in an inner block because both must be gone
        // before removeDatabase(); Qt otherwise warns that the connection is still in use and its
        // queries stop working.
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, name);
        db.setDatabaseName(QDir(dataDir).filePath(u"data.dbs"_s));
        if (db.open()) {
            QSqlQuery q(db);
            // SQLite answers with the single row "ok" or with descriptions of the damage. Here ok
            // only says that the check ran, so a damaged file may still give true, and the callers
            // compare the integrity text separately.
            ok = q.exec(u"PRAGMA integrity_check"_s) && q.next();
            integrity = ok ? q.value(0).toString() : q.lastError().text();
            // Runs on the same query object, which drops the result of the check; its text has
            // been copied by then. The order by id matters because the callers match rows with
            // expected counts by position.
            ok =
                ok && q.exec(u"SELECT id, id_user, direction, count_type, currency, amount FROM reports ORDER BY id"_s);
            // Rows are appended to what the list already holds, so the callers pass an empty one.
            while (ok && q.next())
                rows.append({q.value(0).toInt(), q.value(1), q.value(2).toInt(), q.value(3).toString(),
                             q.value(4).toString(), q.value(5).toDouble()});
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// data.dbs is intact and holds count reports; a failure is the calling case's.
void checkIntact(const QString& dataDir, qsizetype count)
{
    QList<TStoredRow> rows;
    QString integrity;
    QVERIFY(readDatabase(dataDir, rows, integrity));
    QCOMPARE(rows.size(), count);
    QCOMPARE(integrity, u"ok"_s);
}

// Reports whose serial numbers stand in the index (-1 when the file cannot be read).
int indexedReports(const QString& dataDir)
{
    const QString name = u"listen-index"_s;
    // Stays -1 when the file cannot be opened or the query fails. The caller polls until the
    // number fits, so such an attempt is simply followed by another.
    int reports = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, name);
        db.setDatabaseName(QDir(dataDir).filePath(u"data.dbs"_s));
        if (db.open()) {
            QSqlQuery q(db);
            // DISTINCT counts reports and not notes: 3 reports with 20 serial numbers each give 3,
            // not 60.
            if (q.exec(u"SELECT COUNT(DISTINCT id_report) FROM serial_numbers"_s) && q.next())
                reports = q.value(0).toInt();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return reports;
}

// Empty both for an empty file and for one that cannot be read. The callers compare with printouts
// that have content, so either case fails the comparison.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString storedLineFor(int id, const TExpectedCount& e)
{
    // The id is filled in first, and the other three values go in by one call, so that a percent
    // sign inside a mode or a currency is not taken for another placeholder.
    return u"stored id=%1 mode=%2 currency=%3 amount=%4"_s.arg(id).arg(e.mode, e.currency,
                                                                       TCalculatingData::AmountToText(e.amount));
}

// A program of an older version on a data folder, played by the test: it holds the folder's lock and listens
// where the program does, and to a request to close it either hangs up without a word or keeps still.
class TSilentProgram
{
public:
    TSilentProgram(const QString& dataDir, bool hangUp) : FLock(TSingleInstance::lockFileName(dataDir))
    {
        // Asks for the lock without waiting, so a folder that is already taken shows at once in
        // isReady().
        FLocked = FLock.tryLock(0);
        // A socket file left behind by an earlier program would make listen() fail on the same
        // name.
        QLocalServer::removeServer(TSingleInstance::serverName(dataDir));
        FListening = FServer.listen(TSingleInstance::serverName(dataDir));
        QObject::connect(&FServer, &QLocalServer::newConnection, &FServer, [this, hangUp] {
            // One signal may stand for several waiting connections, so the loop takes them until
            // none is left. Each one is counted even if it sends nothing.
            while (QLocalSocket* socket = FServer.nextPendingConnection()) {
                ++FConnections;
                // The request is read and thrown away in both variants. They differ in what the
                // other side sees: a connection that ends without an answer, or one that stays
                // open until the other side gives up.
                QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, hangUp] {
                    socket->readAll();
                    if (hangUp)
                        socket->disconnectFromServer();
                });
                QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    // Both halves are needed: the lock makes the folder look occupied, and the server gives the
    // closing command something to connect to.
    bool isReady() const { return FLocked && FListening; }
    int connections() const { return FConnections; }

private:
    QLockFile FLock;
    QLocalServer FServer;
    bool FLocked = false;
    bool FListening = false;
    int FConnections = 0;
};

} // namespace

class TestE2eListen : public QObject
{
    Q_OBJECT

private slots:
    // A failure here makes Qt Test leave out the test functions, so a wrong KASJER_BIN_DIR gives
    // one clear message with the path instead of a row of timeouts. The SQLite driver is needed by
    // the test itself, which reads data.dbs directly.
    void initTestCase()
    {
        const QString cli = QDir(qEnvironmentVariable("KASJER_BIN_DIR")).filePath(u"kasjer-cli"_s);
        QVERIFY2(QFileInfo(cli).isExecutable(), qPrintable(cli));
        QVERIFY(QSqlDatabase::isDriverAvailable(u"QSQLITE"_s));
    }

    void storesTenPrintoutsWithoutUser()
    {
        TListenFolder folder;
        QVERIFY(folder.prepare(10, true));
        auto& [dir, line, printouts, expected] = folder;

        testsupport::TListenerRun run({u"--data-dir"_s, dir.path()});
        QVERIFY2(run.waitListening(), qPrintable(run.both()));
        // The desktop program asks for the same lock and would be turned away.
        QVERIFY(!TSingleInstance(dir.path()).tryAcquire());

        TStreamWriter writer(line, printouts);
        QTRY_VERIFY2_WITH_TIMEOUT(run.storedIds().size() == 10, qPrintable(run.both()), 60000);
        QCOMPARE(writer.sent(), 10);
        // The listener puts each count's serial numbers into the index between counts.
        QTRY_COMPARE_WITH_TIMEOUT(indexedReports(dir.path()), 10, 20000);
        QVERIFY(run.stop());
        QCOMPARE(run.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.process().exitCode(), 0);
        QVERIFY2(run.out().endsWith(u"kasjer-cli listen: stopped on SIGTERM\n"_s), qPrintable(run.both()));
        // The same printouts come again and again: standard error carries their serial-number alerts and
        // nothing else.
        const QStringList errLines = run.err().split(u'\n', Qt::SkipEmptyParts);
        for (const QString& l : errLines)
            QVERIFY2(l.startsWith(u"kasjer-cli listen: alert: serial number "_s), qPrintable(l));
        QVERIFY2(
            std::any_of(errLines.begin(), errLines.end(),
                        [](const QString& l) {
                            return l.startsWith(
                                u"kasjer-cli listen: alert: serial number AB1234567 already stored in report 1 of "_s);
                        }),
            qPrintable(run.err()));

        QList<TStoredRow> rows;
        QString integrity;
        QVERIFY(readDatabase(dir.path(), rows, integrity));
        QCOMPARE(integrity, u"ok"_s);
        QCOMPARE(rows.size(), 10);
        const QStringList lines = run.storedLines();
        QCOMPARE(lines.size(), 10);
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const TStoredRow& r = rows.at(i);
            QVERIFY2(r.user.isNull(), "stored without a user");
            QCOMPARE(r.direction, -1);
            QCOMPARE(r.mode, expected.at(i).mode);
            QCOMPARE(r.currency, expected.at(i).currency);
            QCOMPARE(qRound64(r.amount * TCalculatingData::AmountScale), expected.at(i).amount);
            QCOMPARE(lines.at(i), storedLineFor(r.id, expected.at(i)));
        }
        const QString journal = testsupport::journalTextIn(dir.path());
        QCOMPARE(journal.count(CommitOk), 10);
        QVERIFY(journal.contains(u"TListener.run - run in background mode: ok"_s));
        QVERIFY(journal.contains(u"TListener.run - stop on SIGTERM"_s));
        // The folder is free again for the desktop program.
        QVERIFY(TSingleInstance(dir.path()).tryAcquire());
    }

    // SIGTERM and SIGINT can be caught and lead through the orderly stop. SIGKILL cannot, so its
    // row checks what the database alone guarantees.
    void signalInMidStream_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGKILL") << int(SIGKILL);
    }

    // Every count the journal reported as committed (and the output as stored) is in the file, and the file
    // is intact; a stop the program can see also stores nothing more than it reported.
    void signalInMidStream()
    {
        QFETCH(int, signal);
        const bool graceful = signal != SIGKILL;
        TListenFolder folder;
        QVERIFY(folder.prepare(40, true));
        auto& [dir, line, printouts, expected] = folder;

        auto run = std::make_unique<testsupport::TListenerRun>(QStringList{u"--data-dir"_s, dir.path()});
        QVERIFY2(run->waitListening(), qPrintable(run->both()));
        TStreamWriter writer(line, printouts, true);
        QTRY_VERIFY2_WITH_TIMEOUT(testsupport::journalTextIn(dir.path()).count(CommitOk) >= 3, qPrintable(run->both()),
                                  60000);
        run->signal(signal);
        QVERIFY(run->finish());
        writer.stop();
        QVERIFY2(writer.sent() < printouts.size(), "the signal came after the stream had ended");

        const int committed = int(testsupport::journalTextIn(dir.path()).count(CommitOk));
        const QList<int> reported = run->storedIds();
        QList<TStoredRow> rows;
        QString integrity;
        QVERIFY(readDatabase(dir.path(), rows, integrity));
        QCOMPARE(integrity, u"ok"_s);
        QList<int> ids;
        for (const TStoredRow& r : std::as_const(rows)) {
            ids << r.id;
            QVERIFY(r.user.isNull());
            QCOMPARE(r.direction, -1);
        }
        for (int id : reported)
            QVERIFY2(ids.contains(id), qPrintable(u"reported id %1 missing"_s.arg(id)));
        QVERIFY(rows.size() >= committed);
        QVERIFY(committed >= 3);

        if (graceful) {
            QCOMPARE(run->process().exitStatus(), QProcess::NormalExit);
            QCOMPARE(run->process().exitCode(), 0);
            const QString name = signal == SIGINT ? u"SIGINT"_s : u"SIGTERM"_s;
            QVERIFY2(run->out().endsWith(u"kasjer-cli listen: stopped on "_s + name + u'\n'), qPrintable(run->both()));
            QVERIFY(testsupport::journalTextIn(dir.path()).contains(u"TListener.run - stop on "_s + name));
            QCOMPARE(rows.size(), committed);
            QCOMPARE(reported.size(), committed);
        } else {
            QCOMPARE(run->process().exitStatus(), QProcess::CrashExit);
            // The lock of the killed run is stale: the next start takes the folder over and finds its file.
            run = std::make_unique<testsupport::TListenerRun>(QStringList{u"--data-dir"_s, dir.path()});
            QVERIFY2(run->waitListening(), qPrintable(run->both()));
            QVERIFY(run->stop());
            QCOMPARE(run->process().exitCode(), 0);
        }
    }

    // One row for each reason to turn down a start. Exit code 1 means that the settings or the
    // folder do not allow it, and 2 that the command line was wrong.
    void refuses_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<bool>("holdFolder");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        // %1 is the data folder.
        QTest::addColumn<QString>("message");

        const QString prefix = u"kasjer-cli listen: refused: background mode is not available with the settings in "
                               u"%1/kasjer.ini: "_s;
        QTest::newRow("background mode not allowed")
            << QByteArray("[GENERAL]\ndevice=1\nport=/dev/ttyS0\ntask=1\n") << false << QStringList() << 1
            << prefix + u"background mode is not allowed ([general] enableBackgroundMode is not 1)"_s;
        QTest::newRow("settings name no device")
            << QByteArray("[GENERAL]\nport=/dev/ttyS0\ntask=1\n[general]\nenableBackgroundMode=1\n") << false
            << QStringList() << 1 << prefix + u"the settings name no device ([GENERAL] device)"_s;
        // Empty settings mean that no file is written at all. The expected text lists the reasons
        // together in one line, so the user does not have to find them one start at a time.
        QTest::newRow("no settings file")
            << QByteArray() << false << QStringList() << 1
            << prefix + u"the settings name no device ([GENERAL] device); no serial port is set ([GENERAL] port); "
                        u"automatic reception is off ([GENERAL] task is not 1); background mode is not allowed "
                        u"([general] enableBackgroundMode is not 1)"_s;
        QTest::newRow("on-demand reception")
            << QByteArray("[GENERAL]\ndevice=1\nport=/dev/ttyS0\ntask=1\nautoconnect=1\n[general]\n"
                          "enableBackgroundMode=1\n")
            << false << QStringList() << 1 << prefix + u"on-demand reception is set ([GENERAL] autoconnect is 1)"_s;
        // Differs from the row without a device: the key is there, but its number is not one of
        // the four known, so the message shows the number and the choices instead of the usual
        // prefix.
        QTest::newRow("unknown device")
            << QByteArray("[GENERAL]\ndevice=9\nport=/dev/ttyS0\ntask=1\n[general]\nenableBackgroundMode=1\n") << false
            << QStringList() << 1
            << u"kasjer-cli listen: refused: the settings name no known device ([GENERAL] device=9 in "
               u"%1/kasjer.ini; 1 Sarnix, 2 Tornel, 3 Pelta, 4 Korvo)"_s;
        QTest::newRow("data folder held by the desktop program")
            << settingsFor(u"/dev/ttyS0"_s) << true << QStringList() << 1
            << u"kasjer-cli listen: refused: the data folder %1 is in use by the desktop program or another "
               u"listener"_s;
        // The settings are good here, so the refusal can only come from the argument. This message
        // has no place for the folder.
        QTest::newRow("unknown argument") << settingsFor(u"/dev/ttyS0"_s) << false << QStringList{u"--port"_s} << 2
                                          << u"kasjer-cli listen: unknown option --port\n"
                                             u"usage: kasjer-cli listen [--data-dir DIR]"_s;
    }

    void refuses()
    {
        QFETCH(QByteArray, settings);
        QFETCH(bool, holdFolder);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        if (!settings.isEmpty())
            QVERIFY(testsupport::writeFile(dir.filePath(u"kasjer.ini"_s), settings));
        TSingleInstance desktop(dir.path());
        if (holdFolder)
            QVERIFY(desktop.tryAcquire());

        testsupport::TListenerRun run(QStringList{u"--data-dir"_s, dir.path()} + arguments);
        QVERIFY(run.finish());
        QCOMPARE(run.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.process().exitCode(), exitCode);
        QCOMPARE(run.err(), (message.contains(u"%1"_s) ? message.arg(dir.path()) : message) + u'\n');
        QCOMPARE(run.out(), QString());
        // Turned away before the database is touched.
        QVERIFY(!QFileInfo::exists(dir.filePath(u"data.dbs"_s)));
        if (holdFolder)
            QVERIFY2(!QFileInfo::exists(dir.filePath(u"log"_s)),
                     "the journal belongs to the program holding the folder");
    }

    // Data the listener cannot use: it says what and why on standard error, exits 1, and leaves the file as
    // it found it.
    void refusesUnusableData_data()
    {
        QTest::addColumn<QString>("state");
        // %1 is the data folder, %2 the folder given on the command line.
        QTest::addColumn<QString>("message");
        // A path below a regular file cannot be made by any user. Missing write permission would
        // not stop a test run as root.
        QTest::newRow("data folder under a file")
            << "blocked"
            << u"kasjer-cli listen: refused: the data folder %2 cannot be written (%1/blocker is not a folder)"_s;
        // 4096 bytes of the letter x have the size of a database page but not the header SQLite
        // looks for.
        QTest::newRow("damaged database")
            << "damaged"
            << u"kasjer-cli listen: refused: the file %1/data.dbs is not a database of this program or is damaged "
               u"(file is not a database)"_s;
        // The file is a sound SQLite database with two tables of the program, rt_groups and users.
        // The message has to name the four that are absent.
        QTest::newRow("half-made database")
            << "incomplete"
            << u"kasjer-cli listen: refused: the database %1/data.dbs is incomplete (missing tables: reports, "
               u"report_details, report_changes, report_change_items)"_s;
    }

    void refusesUnusableData()
    {
        QFETCH(QString, state);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(testsupport::writeFile(dir.filePath(u"kasjer.ini"_s), settingsFor(u"/dev/ttyS0"_s)));
        QString dataDir = dir.path();
        const QString db = dir.filePath(u"data.dbs"_s);
        if (state == u"blocked") {
            QVERIFY(testsupport::writeFile(dir.filePath(u"blocker"_s), QByteArray("not a folder")));
            dataDir = dir.filePath(u"blocker/data"_s);
        } else if (state == u"damaged") {
            QVERIFY(testsupport::writeFile(db, QByteArray(4096, 'x')));
        } else {
            {
                QSqlDatabase raw = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"half"_s);
                raw.setDatabaseName(db);
                QVERIFY(raw.open());
                QSqlQuery q(raw);
                for (const char* statement : {"CREATE TABLE \"main\".\"rt_groups\" (\"id\"  INTEGER NOT NULL, "
                                              "\"descr\"  TEXT, PRIMARY KEY (\"id\"))",
                                              "CREATE TABLE \"main\".\"users\" (\"id\"  INTEGER PRIMARY KEY "
                                              "AUTOINCREMENT NOT NULL, \"id_group\"  "
                                              "INTEGER,\"name\"  TEXT)"})
                    QVERIFY(q.exec(QString::fromLatin1(statement)));
                q.finish();
                raw.close();
            }
            QSqlDatabase::removeDatabase(u"half"_s);
        }
        QFile original(db);
        const QByteArray before = original.open(QIODevice::ReadOnly) ? original.readAll() : QByteArray();
        original.close();

        testsupport::TListenerRun run({u"--data-dir"_s, dataDir});
        QVERIFY(run.finish());
        QCOMPARE(run.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.process().exitCode(), 1);
        QCOMPARE(run.err(), message.arg(dir.path(), dataDir) + u'\n');
        QCOMPARE(run.out(), QString());
        QFile now(db);
        QCOMPARE(now.open(QIODevice::ReadOnly) ? now.readAll() : QByteArray(), before);
    }

    void portDisappears()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        testsupport::TPtyPair line(MachineLine);
        QVERIFY(line.isOpen());
        const quint16 noePort = testsupport::freeTcpPort();
        QVERIFY(noePort != 0);
        QVERIFY(testsupport::writeFile(dir.filePath(u"kasjer.ini"_s),
                                       settingsFor(line.slavePath(), "[integration]\nnoeactive=1\nnoeport=" +
                                                                         QByteArray::number(noePort) + "\n")));
        QList<QByteArray> printouts;
        QList<TExpectedCount> expected;
        sarnixPrintouts(1, printouts, expected);

        testsupport::TListenerRun run({u"--data-dir"_s, dir.path()});
        QVERIFY2(run.waitListening(), qPrintable(run.both()));
        QVERIFY(run.out().contains(u"kasjer-cli listen: NOEServer: OK\n"_s));
        QVERIFY(line.send(printouts.first()));
        QTRY_VERIFY2_WITH_TIMEOUT(run.storedIds().size() == 1, qPrintable(run.both()), 30000);

        line.hangUp();
        QTRY_VERIFY2_WITH_TIMEOUT(run.err().contains(u"kasjer-cli listen: reception stopped ("_s),
                                  qPrintable(run.both()), 30000);
        QVERIFY2(run.err().startsWith(u"kasjer-cli listen: reception stopped (Błąd monitorowania portu RS232: "_s),
                 qPrintable(run.err()));
        QVERIFY2(run.err().endsWith(u"); the NOE server keeps running\n"_s), qPrintable(run.err()));
        QVERIFY(testsupport::journalTextIn(dir.path())
                    .contains(u"[Error  ] TListener.hndOnRsTaskError - reception stopped: Błąd monitorowania portu "
                              u"RS232: "_s));
        QVERIFY(run.running());

        // Its other duty goes on: the sorter server still answers.
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, noePort);
        QVERIFY(client.waitForConnected(10000));
        client.write("{\"cmd\":\"get\"}");
        QByteArray reply;
        QTRY_VERIFY_WITH_TIMEOUT((reply += client.readAll()).contains("}"), 10000);
        QCOMPARE(reply, QByteArray("{\"pro\":\"Norvex kasjer\",\"ver\":\"0.1\"}"));
        client.disconnectFromHost();

        QVERIFY(run.stop());
        QCOMPARE(run.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.process().exitCode(), 0);
        checkIntact(dir.path(), 1);
    }

    // The listener's start makes a settings file with a password in it readable by its owner only.
    void startProtectsTheSettingsFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        testsupport::TPtyPair line(MachineLine);
        QVERIFY(line.isOpen());
        const QString ini = dir.filePath(u"kasjer.ini"_s);
        QVERIFY(testsupport::writeFile(
            ini, settingsFor(line.slavePath(), "[defBankOptions]\nactive=0\npassword=Tajne#1\n")));
        QVERIFY(QFile::setPermissions(ini, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                               QFileDevice::ReadOther));

        testsupport::TListenerRun run({u"--data-dir"_s, dir.path()});
        QVERIFY2(run.waitListening(), qPrintable(run.both()));
        QCOMPARE(QFile::permissions(ini) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
        QVERIFY(run.stop());
        QCOMPARE(run.process().exitCode(), 0);
    }

    // The end-of-day report is printed while the listener keeps the database open, and the listener goes on
    // storing afterwards: neither waits for nor locks out the other.
    void reportWhileListening()
    {
        TListenFolder folder;
        QVERIFY(folder.prepare(2));
        auto& [dir, line, printouts, expected] = folder;

        testsupport::TListenerRun run({u"--data-dir"_s, dir.path()});
        QVERIFY2(run.waitListening(), qPrintable(run.both()));
        QVERIFY(line.send(printouts.at(0)));
        QTRY_VERIFY2_WITH_TIMEOUT(run.storedIds().size() == 1, qPrintable(run.both()), 30000);

        const QString pdf = dir.filePath(u"day.pdf"_s);
        QProcess report;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
        report.setProcessEnvironment(env);
        report.start(QDir(qEnvironmentVariable("KASJER_BIN_DIR")).filePath(u"kasjer-cli"_s),
                     {u"report"_s, u"--id"_s, QString::number(run.storedIds().first()), u"--pdf"_s, pdf,
                      u"--data-dir"_s, dir.path()});
        QVERIFY(report.waitForFinished(120000));
        QVERIFY2(report.exitCode() == 0, report.readAllStandardError().constData());
        QCOMPARE(QString::fromUtf8(report.readAllStandardOutput()), pdf + u": 1 reports, 1 pages\n"_s);
        QVERIFY(QFileInfo(pdf).size() > 0);

        QVERIFY(line.send(printouts.at(1)));
        QTRY_VERIFY2_WITH_TIMEOUT(run.storedIds().size() == 2, qPrintable(run.both()), 30000);
        QVERIFY(run.stop());
        QCOMPARE(run.process().exitCode(), 0);
        QCOMPARE(run.err(), QString());
        checkIntact(dir.path(), 2);
    }

    // A printout whose totals line disagrees with its lines is stored as printed and said on standard error.
    void totalsMismatchOnStandardError()
    {
        TListenFolder folder;
        QVERIFY(folder.prepare());
        auto& [dir, line, printouts, expected] = folder;
        QByteArray printout = testsupport::readFixture(u"printouts/sarnix/full.txt"_s);
        QVERIFY(printout.contains("Suma         30     3     3160"));
        printout.replace("Suma         30     3     3160", "Suma         31     3     3160");

        testsupport::TListenerRun run({u"--data-dir"_s, dir.path()});
        QVERIFY2(run.waitListening(), qPrintable(run.both()));
        QVERIFY(line.send(printout));
        QTRY_VERIFY2_WITH_TIMEOUT(run.storedIds().size() == 1, qPrintable(run.both()), 30000);
        QVERIFY(run.stop());
        QCOMPARE(run.process().exitCode(), 0);
        QCOMPARE(run.err(), u"kasjer-cli listen: alert: printed totals (accepted 31) do not match the denomination "
                            u"lines (accepted 30)\n"_s);
    }

    // What a supervisor reads on standard error: a sorter setting that does not parse (here the allow list) in
    // the words the other sorter settings use, and the bank's fault, once for its reason however many counts
    // meet it.
    void sorterAndBankFaultsOnStandardError()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        testsupport::TPtyPair line(MachineLine);
        QVERIFY(line.isOpen());
        const quint16 closed = testsupport::freeTcpPort();
        QVERIFY(closed != 0);
        QVERIFY(testsupport::writeFile(
            dir.filePath(u"kasjer.ini"_s),
            settingsFor(line.slavePath(), "\n[integration]\nnoeactive=1\nnoeport=0\n"
                                          "noeallow=127.0.0.1,10.0.0.300\n\n[defBankOptions]\nactive=1\n"
                                          "host=https://127.0.0.1:" +
                                              QByteArray::number(closed) +
                                              "\nuser=kasa\npassword=Sekret#1\nmoneyCounterId=17\n")));
        QList<QByteArray> printouts;
        QList<TExpectedCount> expected;
        sarnixPrintouts(2, printouts, expected);

        testsupport::TListenerRun run({u"--data-dir"_s, dir.path()});
        QTRY_VERIFY2_WITH_TIMEOUT(run.out().contains(u"kasjer-cli listen: listening: "_s), qPrintable(run.both()),
                                  30000);
        QVERIFY2(run.err().contains(u"kasjer-cli listen: refused: the NOE server is not started: invalid sorter "
                                    u"settings: invalid noeallow entry: 10.0.0.300 in "_s),
                 qPrintable(run.both()));
        QVERIFY(line.send(printouts.at(0)));
        QTRY_VERIFY2_WITH_TIMEOUT(run.err().contains(u"kasjer-cli listen: bank: "_s), qPrintable(run.both()), 30000);
        QVERIFY(line.send(printouts.at(1)));
        QTRY_VERIFY2_WITH_TIMEOUT(run.storedIds().size() == 2, qPrintable(run.both()), 30000);
        // The second count's attempt meets the same fault.
        QTRY_VERIFY2_WITH_TIMEOUT(testsupport::journalTextIn(dir.path()).count(u"not delivered to defBank"_s) >= 2,
                                  qPrintable(run.both()), 30000);
        run.signal(SIGTERM);
        QVERIFY(run.finish());
        QCOMPARE(run.err().count(u"kasjer-cli listen: bank: "_s), 1);
    }

    // A count the database refuses is said on standard error, kept in the inbox as sent, and stored later: by
    // kasjer-cli import once the cause is gone, or by the next start of the listener.
    void storeFailureIsSaidKeptAndStoredLater()
    {
        TListenFolder folder;
        QVERIFY(folder.prepare(2));
        auto& [dir, line, printouts, expected] = folder;

        // A first run makes the database; then its inserts are refused.
        {
            testsupport::TListenerRun first({u"--data-dir"_s, dir.path()});
            QVERIFY2(first.waitListening(u"listening: "_s), qPrintable(first.both()));
            QVERIFY(first.stop());
        }
        QVERIFY(testsupport::refuseInserts(dir.path(), true));

        auto run = std::make_unique<testsupport::TListenerRun>(QStringList{u"--data-dir"_s, dir.path()});
        QVERIFY2(run->waitListening(u"listening: "_s), qPrintable(run->both()));
        for (const QByteArray& p : std::as_const(printouts)) {
            QVERIFY(line.send(p));
            QTRY_VERIFY2_WITH_TIMEOUT(run->err().count(u"not stored: "_s) == printouts.indexOf(p) + 1,
                                      qPrintable(run->both()), 30000);
        }
        const QStringList errLines = run->err().split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(errLines.size(), qsizetype(2));
        static const QRegularExpression notStored(u"^not stored: (.*disk says no.*); the printout is kept in (.+)$"_s);
        QStringList files;
        for (const QString& l : errLines) {
            const QRegularExpressionMatch m = notStored.match(l);
            QVERIFY2(m.hasMatch(), qPrintable(l));
            files << m.captured(2);
        }
        QVERIFY(run->running());
        QVERIFY(run->storedIds().isEmpty());
        QCOMPARE(fileBytes(files.at(0)), printouts.at(0));
        QCOMPARE(fileBytes(files.at(1)), printouts.at(1));
        QVERIFY(files.at(0).startsWith(dir.filePath(u"printouts/"_s)));
        QVERIFY(run->stop());
        QCOMPARE(run->process().exitCode(), 0);

        testsupport::TCliResult listed =
            testsupport::runCli({u"printouts"_s, u"--pending"_s, u"--data-dir"_s, dir.path()});
        QCOMPARE(listed.exitCode, 0);
        QStringList rows = listed.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(rows.size(), qsizetype(2));
        QVERIFY2(rows.at(0).startsWith(files.at(0) + u"\tpending\t"_s), qPrintable(rows.at(0)));
        QVERIFY2(rows.at(0).contains(u"disk says no"_s), qPrintable(rows.at(0)));

        // While the cause is there, import fails too, and says why.
        testsupport::TCliResult imported = testsupport::runCli({u"import"_s, u"--data-dir"_s, dir.path(), files.at(0)});
        QCOMPARE(imported.exitCode, 1);
        QVERIFY2(imported.out.startsWith(files.at(0) + u": not stored: "_s), qPrintable(imported.out));

        QVERIFY(testsupport::refuseInserts(dir.path(), false));
        imported = testsupport::runCli({u"import"_s, u"--data-dir"_s, dir.path(), files.at(0)});
        QCOMPARE(imported.exitCode, 0);
        QCOMPARE(imported.out, files.at(0) + u": stored id=1\n"_s);
        // Once is enough: a second import is refused unless asked for.
        imported = testsupport::runCli({u"import"_s, u"--data-dir"_s, dir.path(), files.at(0)});
        QCOMPARE(imported.exitCode, 1);
        QCOMPARE(imported.out, files.at(0) + u": not stored: already stored as id=1 (--again stores it once more)\n"_s);

        // The next start takes up the other one by itself.
        run = std::make_unique<testsupport::TListenerRun>(QStringList{u"--data-dir"_s, dir.path()});
        QTRY_VERIFY2_WITH_TIMEOUT(run->storedIds() == QList<int>{2}, qPrintable(run->both()), 30000);
        QVERIFY(run->out().contains(u"kasjer-cli listen: taking up 1 pending printout(s) from "_s));
        QVERIFY(run->stop());

        listed = testsupport::runCli({u"printouts"_s, u"--data-dir"_s, dir.path()});
        rows = listed.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(rows.size(), qsizetype(2));
        QVERIFY2(rows.at(0).startsWith(files.at(0) + u"\tstored\t"_s) && rows.at(0).endsWith(u"\tid=1"_s),
                 qPrintable(rows.at(0)));
        QVERIFY2(rows.at(1).startsWith(files.at(1) + u"\tstored\t"_s) && rows.at(1).endsWith(u"\tid=2"_s),
                 qPrintable(rows.at(1)));
        QCOMPARE(testsupport::runCli({u"printouts"_s, u"--pending"_s, u"--data-dir"_s, dir.path()}).out, QString());
        QList<TStoredRow> stored;
        QString integrity;
        QVERIFY(readDatabase(dir.path(), stored, integrity));
        QCOMPARE(stored.size(), 2);
        QCOMPARE(qRound64(stored.at(0).amount * TCalculatingData::AmountScale), expected.at(0).amount);
        QCOMPARE(qRound64(stored.at(1).amount * TCalculatingData::AmountScale), expected.at(1).amount);
    }

    // kasjer-cli import writes to the database the listener holds open all day; both go on storing.
    void importWhileListening()
    {
        TListenFolder folder;
        QVERIFY(folder.prepare(2));
        auto& [dir, line, printouts, expected] = folder;
        const QString outside = dir.filePath(u"from-a-usb-stick.txt"_s);
        QVERIFY(testsupport::writeFile(outside, printouts.at(1)));

        testsupport::TListenerRun run({u"--data-dir"_s, dir.path()});
        QVERIFY2(run.waitListening(u"listening: "_s), qPrintable(run.both()));
        QVERIFY(line.send(printouts.at(0)));
        QTRY_VERIFY2_WITH_TIMEOUT(run.storedIds() == QList<int>{1}, qPrintable(run.both()), 30000);

        const testsupport::TCliResult imported =
            testsupport::runCli({u"import"_s, u"--device"_s, u"sarnix"_s, u"--data-dir"_s, dir.path(), outside});
        QVERIFY2(imported.exitCode == 0, qPrintable(imported.out + imported.err));
        static const QRegularExpression storedLine(u"^(.+): stored id=2 \\(kept in (.+)\\)\n$"_s);
        const QRegularExpressionMatch m = storedLine.match(imported.out);
        QVERIFY2(m.hasMatch(), qPrintable(imported.out));
        QCOMPARE(m.captured(1), outside);
        QCOMPARE(fileBytes(m.captured(2)), printouts.at(1));

        // The machine prints the first count again: said, kept, not stored.
        QVERIFY(line.send(printouts.at(0)));
        QTRY_VERIFY2_WITH_TIMEOUT(run.err().contains(u"not stored: reprint of report 1 (the machine printed a stored "
                                                     "count again; if it is a new count, store it with kasjer-cli "
                                                     "import --again); the printout is kept in "_s),
                                  qPrintable(run.both()), 30000);
        QVERIFY(line.send(testsupport::printedLater(printouts.at(0), 60)));
        QTRY_VERIFY2_WITH_TIMEOUT(run.storedIds() == (QList<int>{1, 3}), qPrintable(run.both()), 30000);
        QVERIFY(run.stop());
        // The same notes come round again, so the serial-number alerts speak; nothing else may but the reprint.
        QStringList otherLines = run.err().split(u'\n', Qt::SkipEmptyParts);
        otherLines.removeIf([](const QString& text) { return text.contains(QStringLiteral(": alert: ")); });
        QCOMPARE(otherLines.size(), qsizetype(1));
        QVERIFY(otherLines.first().startsWith(u"not stored: reprint of report 1 "_s));
        checkIntact(dir.path(), 3);
    }

    // The adapter is pulled and plugged back in under the same name: the listener says so and the next
    // printout is stored without a restart.
    void portComesBackUnderTheSameName()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString link = dir.filePath(u"ttyCounter"_s);
        auto first = std::make_unique<testsupport::TPtyPair>(MachineLine);
        QVERIFY(first->isOpen());
        QVERIFY(QFile::link(first->slavePath(), link));
        QVERIFY(testsupport::writeFile(dir.filePath(u"kasjer.ini"_s), settingsFor(link)));
        QList<QByteArray> printouts;
        QList<TExpectedCount> expected;
        sarnixPrintouts(2, printouts, expected);

        testsupport::TListenerRun run({u"--data-dir"_s, dir.path()});
        QVERIFY2(run.waitListening(u"listening: "_s), qPrintable(run.both()));
        QVERIFY(first->send(printouts.at(0)));
        QTRY_VERIFY2_WITH_TIMEOUT(run.storedIds() == QList<int>{1}, qPrintable(run.both()), 30000);

        first.reset();
        QTRY_VERIFY2_WITH_TIMEOUT(run.err().contains(u"kasjer-cli listen: reception stopped ("_s),
                                  qPrintable(run.both()), 30000);
        QVERIFY2(run.err().contains(u"; reopening the port every 3 s)"_s), qPrintable(run.err()));

        testsupport::TPtyPair second(MachineLine);
        QVERIFY(second.isOpen());
        QVERIFY(QFile::remove(link));
        QVERIFY(QFile::link(second.slavePath(), link));
        QTRY_VERIFY2_WITH_TIMEOUT(run.out().contains(u"kasjer-cli listen: reception resumed on "_s + link),
                                  qPrintable(run.both()), 30000);
        QVERIFY(second.send(printouts.at(1)));
        QTRY_VERIFY2_WITH_TIMEOUT(run.storedIds() == (QList<int>{1, 2}), qPrintable(run.both()), 30000);
        QVERIFY(run.stop());
        QCOMPARE(run.process().exitCode(), 0);
        const QString journal = testsupport::journalTextIn(dir.path());
        QVERIFY(journal.contains(u"[Error  ] TRS232.Execute - port "_s + link + u" lost: "_s));
        QVERIFY(journal.contains(u"[Info   ] TRS232.Execute - port "_s + link + u" is back, reception resumed"_s));
    }

    // kasjer-cli close (the installer's request) stops the listener the way SIGTERM does, and the folder is
    // free for the next program at once.
    void closeStopsTheListener()
    {
        TListenFolder folder;
        QVERIFY(folder.prepare(1));
        auto& [dir, line, printouts, expected] = folder;

        testsupport::TListenerRun run({u"--data-dir"_s, dir.path()});
        QVERIFY2(run.waitListening(), qPrintable(run.both()));
        QVERIFY(line.send(printouts.first()));
        QTRY_VERIFY2_WITH_TIMEOUT(run.storedIds() == QList<int>{1}, qPrintable(run.both()), 30000);

        const testsupport::TCliResult closed =
            testsupport::runCli({u"close"_s, u"--data-dir"_s, dir.path(), u"--wait"_s, u"30"_s});
        QCOMPARE(closed.exitCode, 0);
        QCOMPARE(closed.out, u"closed: "_s + QDir::toNativeSeparators(dir.path()) + u'\n');
        QCOMPARE(closed.err, QString());
        // The command waited for the end: the listener has gone, through its orderly stop.
        QVERIFY(run.finish(5000));
        QCOMPARE(run.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.process().exitCode(), 0);
        QVERIFY2(
            run.err().endsWith(u"kasjer-cli listen: stopped on request to close (an update or another program)\n"_s),
            qPrintable(run.both()));
        const QString journal = testsupport::journalTextIn(dir.path());
        QVERIFY(journal.contains(u"[Info   ] TSingleInstance.answerClose - request to close: closing"_s));
        QVERIFY(
            journal.contains(u"[Info   ] TListener.run - stop on request to close (an update or another program)"_s));
        QVERIFY(journal.contains(u"[End    ] TListener.run"_s));

        // A new listener takes the folder, and the count is there.
        testsupport::TListenerRun next({u"--data-dir"_s, dir.path()});
        QVERIFY2(next.waitListening(), qPrintable(next.both()));
        QVERIFY(next.stop());
        QCOMPARE(next.process().exitCode(), 0);
        QList<TStoredRow> rows;
        QString integrity;
        QVERIFY(readDatabase(dir.path(), rows, integrity));
        QCOMPARE(rows.size(), 1);
    }

    // A printout half off the line is not cut off: the listener says it is busy, and closes once it is stored.
    void closeWaitsForAPrintoutComingIn()
    {
        TListenFolder folder;
        QVERIFY(folder.prepare(1));
        auto& [dir, line, printouts, expected] = folder;
        const QByteArray& printout = printouts.first();

        testsupport::TListenerRun run({u"--data-dir"_s, dir.path()});
        QVERIFY2(run.waitListening(), qPrintable(run.both()));
        QVERIFY(line.send(printout.left(printout.size() / 2)));
        QTRY_VERIFY_WITH_TIMEOUT(testsupport::partialInInbox(dir.path()), 10000);

        const testsupport::TCliResult busy =
            testsupport::runCli({u"close"_s, u"--data-dir"_s, dir.path(), u"--wait"_s, u"10"_s});
        QCOMPARE(busy.exitCode, 1);
        QCOMPARE(busy.out, QString());
        QCOMPARE(busy.err, u"Urządzenie właśnie przesyła wydruk do programu: poczekaj, aż skończy, i ponów "
                           u"instalację.\n"_s);
        QVERIFY(run.running());

        QVERIFY(line.send(printout.mid(printout.size() / 2)));
        QTRY_VERIFY2_WITH_TIMEOUT(run.storedIds() == QList<int>{1}, qPrintable(run.both()), 30000);
        const testsupport::TCliResult closed = testsupport::runCli({u"close"_s, u"--data-dir"_s, dir.path()});
        QCOMPARE(closed.exitCode, 0);
        QVERIFY(run.finish(5000));
        QCOMPARE(run.process().exitCode(), 0);
        QVERIFY(testsupport::journalTextIn(dir.path())
                    .contains(u"[Info   ] TSingleInstance.answerClose - request to close refused: "
                              u"Urządzenie właśnie przesyła wydruk"_s));
        QList<TStoredRow> rows;
        QString integrity;
        QVERIFY(readDatabase(dir.path(), rows, integrity));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(qRound64(rows.first().amount * TCalculatingData::AmountScale), expected.first().amount);
    }

    void closeAtTheDescriptorLimit_data()
    {
        // Beside the files it has open: none free at all, and the limit below what is open.
        QTest::addColumn<int>("beside");
        QTest::newRow("limit at the files open") << 0;
        QTest::newRow("limit below them") << -2;
    }

    // A listener whose limit of open files is reached still takes the request to close: it answers why it
    // cannot close, keeps running, and closes once descriptors are free again.
    void closeAtTheDescriptorLimit()
    {
        QFETCH(int, beside);
        TListenFolder folder;
        QVERIFY(folder.prepare(1));
        auto& [dir, line, printouts, expected] = folder;

        testsupport::TListenerRun run({u"--data-dir"_s, dir.path()});
        QVERIFY2(run.waitListening(), qPrintable(run.both()));
        const pid_t pid = pid_t(run.process().processId());
        // What the listener holds once its start-up has settled: the work right after "listening" opens and
        // closes files for a while, and a limit set against those would leave room once they are closed.
        const auto openNow = [pid] {
            return QDir(u"/proc/%1/fd"_s.arg(pid))
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                .size();
        };
        qsizetype open = openNow();
        for (int steady = 0; steady < 10;) {
            QVERIFY2(run.running(), qPrintable(run.both()));
            QTest::qWait(100);
            const qsizetype now = openNow();
            steady = now == open ? steady + 1 : 0;
            open = now;
        }
        QVERIFY(open > 3);
        rlimit limit{};
        QCOMPARE(::prlimit(pid, RLIMIT_NOFILE, nullptr, &limit), 0);
        const rlim_t normal = limit.rlim_cur;
        limit.rlim_cur = rlim_t(open + beside);
        QCOMPARE(::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0);

        const QString refusal = u"kasjer-cli close: a program still works on "_s +
                                QDir::toNativeSeparators(dir.path()) +
                                u" and did not close (it could not take the request: it has no free file "
                                u"descriptors)\n"_s;
        // Asked twice: the first request does not use up what lets it answer the next.
        for (int round = 0; round < 2; ++round) {
            const testsupport::TCliResult refused =
                testsupport::runCli({u"close"_s, u"--data-dir"_s, dir.path(), u"--wait"_s, u"10"_s});
            QCOMPARE(refused.err, refusal);
            QCOMPARE(refused.exitCode, 1);
            QCOMPARE(refused.out, QString());
            QVERIFY2(run.running(), qPrintable(run.both()));
        }
        QVERIFY(testsupport::journalTextIn(dir.path())
                    .contains(u"TSingleInstance.serve - request to close refused: it has no free file descriptors"_s));

        limit.rlim_cur = normal;
        QCOMPARE(::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0);
        QVERIFY(line.send(printouts.first()));
        QTRY_VERIFY2_WITH_TIMEOUT(run.storedIds() == QList<int>{1}, qPrintable(run.both()), 30000);
        const testsupport::TCliResult closed =
            testsupport::runCli({u"close"_s, u"--data-dir"_s, dir.path(), u"--wait"_s, u"30"_s});
        QCOMPARE(closed.out, u"closed: "_s + QDir::toNativeSeparators(dir.path()) + u'\n');
        QCOMPARE(closed.exitCode, 0);
        QVERIFY(run.finish(5000));
        QCOMPARE(run.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.process().exitCode(), 0);
    }

    void closeWithNothingRunning_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::newRow("empty folder") << true;
        QTest::newRow("no such folder") << false;
    }

    // Nothing to close: said, exit code 0, and the folder is left as it was (not even made).
    void closeWithNothingRunning()
    {
        QFETCH(bool, exists);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = exists ? dir.path() : dir.filePath(u"never-made"_s);
        const testsupport::TCliResult result = testsupport::runCli({u"close"_s, u"--data-dir"_s, folder});
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.out, u"no program works on "_s + QDir::toNativeSeparators(folder) + u'\n');
        QCOMPARE(result.err, QString());
        QCOMPARE(QFileInfo::exists(folder), exists);
        if (exists)
            QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    void closeAgainstAProgramThatDoesNotAnswer_data()
    {
        QTest::addColumn<bool>("hangUp");
        QTest::newRow("older version hangs up") << true;
        QTest::newRow("keeps still") << false;
    }

    // A program that holds the folder but answers nothing is not closed: the command says so within its wait,
    // exits 1, and has not taken the folder from it.
    void closeAgainstAProgramThatDoesNotAnswer()
    {
        QFETCH(bool, hangUp);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        TSilentProgram program(dir.path(), hangUp);
        QVERIFY(program.isReady());

        QProcess close;
        close.start(QDir(qEnvironmentVariable("KASJER_BIN_DIR")).filePath(u"kasjer-cli"_s),
                    {u"close"_s, u"--data-dir"_s, dir.path(), u"--wait"_s, u"2"_s});
        QSignalSpy finished(&close, &QProcess::finished);
        // The test's own event loop serves the program's socket meanwhile.
        QVERIFY(finished.wait(30000));
        QCOMPARE(close.exitStatus(), QProcess::NormalExit);
        QCOMPARE(close.exitCode(), 1);
        QCOMPARE(program.connections(), 1);
        QCOMPARE(QString::fromUtf8(close.readAllStandardOutput()), QString());
        const QString err = QString::fromUtf8(close.readAllStandardError());
        QVERIFY2(err.startsWith(u"kasjer-cli close: a program still works on "_s +
                                QDir::toNativeSeparators(dir.path()) + u" and did not close ("_s),
                 qPrintable(err));
        QVERIFY2(err.contains(hangUp ? u"hung up without an answer"_s : u"no answer within the wait"_s),
                 qPrintable(err));
        QVERIFY(!TSingleInstance(dir.path()).tryAcquire());
    }
};

// Runs with a core application only, so the tests need no display.
QTEST_GUILESS_MAIN(TestE2eListen)
#include "test_e2e_listen.moc"
