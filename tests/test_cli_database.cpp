// How kasjer-cli's commands take up the data folder's database: damage found when the file is opened, a file
// cut to 0 bytes said aloud, a folder that cannot be written named as such, import's journal, and reading
// under an account that does not own the files. Each command runs as its own process, as a user runs it.
#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include "base/oscalls.h"
#include "storage/dbconnection.h"
#include "storage/statements.h"
#include "testsupport.h"

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

using TRun = testsupport::TCliResult;

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A small count as a Korvo machine prints it.
const QByteArray Printout("Data : 2026-12-16      10:15:02\r\nUzytkownik: Jan\r\nNr urzadzenia: 0001\r\n"
                          "Nr uzytkownika: 07\r\n------------------------------\r\n------ RAPORT ------\r\n"
                          "------------------------------\r\nWaluta: PLN\r\nTryb liczenia: MIX\r\nNominal Ilosc "
                          "Wartosc\r\n50 12 600\r\n------------------------------\r\nSuma 12 0 600\r\n"
                          "------------------------------\r\n\r\n\r\n\r\n\r\n\r\n\r\n");

} // namespace

class TestCliDatabase : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FDir;
    QString FCli;
    // The program as another account runs it: the build's folder may be closed to that account.
    std::unique_ptr<testsupport::TProgramCopy> FSharedCli;

    QString dataDir() const { return FDir->filePath(u"data"_s); }
    QString dbPath() const { return QDir(dataDir()).filePath(u"data.dbs"_s); }
    QString printoutPath() const { return FDir->filePath(u"count.txt"_s); }

    // asAccount: run under that Unix account (the caller is root), from the copy sharedCli() made.
    TRun run(QStringList args, const QString& asAccount = QString())
    {
        testsupport::TCliOptions options = testsupport::TCliOptions().by(FCli).in(FDir->path()).withoutLeakCheck();
        if (!asAccount.isEmpty()) {
            options.program = u"runuser"_s;
            args = QStringList{u"-u"_s, asAccount, u"--"_s, FSharedCli->path()} + args;
        }
        return testsupport::runCli(args, options);
    }

    // Empty when the copy of kasjer-cli that other accounts run is there, else why not.
    QString sharedCli()
    {
        if (!FSharedCli)
            FSharedCli = std::make_unique<testsupport::TProgramCopy>(u"kasjer-cli"_s);
        return FSharedCli->path().isEmpty() ? FSharedCli->why() : QString();
    }

    TRun import() { return run({u"import"_s, u"--device"_s, u"korvo"_s, u"--data-dir"_s, dataDir(), printoutPath()}); }

    // import writes the database; report and serial only read it.
    TRun runCommand(const QString& command)
    {
        if (command == u"import")
            return import();
        if (command == u"report")
            return run(
                {u"report"_s, u"--id"_s, u"1"_s, u"--pdf"_s, FDir->filePath(u"r.pdf"_s), u"--data-dir"_s, dataDir()});
        return run({u"serial"_s, u"AB123"_s, u"--data-dir"_s, dataDir()});
    }

    static void commandsThatOpenTheDatabase()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("import") << u"import"_s;
        QTest::newRow("report") << u"report"_s;
        QTest::newRow("serial") << u"serial"_s;
    }

private slots:
    void initTestCase()
    {
        FCli = QFileInfo(testsupport::programPath(u"kasjer-cli"_s)).absoluteFilePath();
        QVERIFY2(QFile::exists(FCli), qPrintable(FCli));
    }

    void init()
    {
        FDir = std::make_unique<QTemporaryDir>();
        QVERIFY(FDir->isValid());
        QVERIFY(QDir().mkpath(dataDir()));
        QVERIFY(testsupport::writeFile(printoutPath(), Printout));
    }

    void cleanup() { FDir.reset(); }

    // import keeps a journal of its own beside the program's, named the same way: its start, each file's
    // outcome and its end.
    // Nothing to show is said in kasjer-cli's own words, by each reading command alike (the window's Polish
    // sentence belongs to the window).
    void nothingMatchedIsSaidAlike_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("err");
        QTest::newRow("report") << QStringList{u"report"_s,     u"--from"_s, u"2020-01-01"_s, u"--to"_s,
                                               u"2020-01-02"_s, u"--pdf"_s,  u"r.pdf"_s}
                                << u"kasjer-cli report: nothing matched\n"_s;
        QTest::newRow("serial") << QStringList{u"serial"_s, u"QQ*"_s} << u"kasjer-cli serial: nothing matched\n"_s;
    }

    void nothingMatchedIsSaidAlike()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, err);
        QCOMPARE(import().exitCode, 0);
        const TRun r = run(args + QStringList{u"--data-dir"_s, dataDir()});
        QCOMPARE(r.exitCode, 3);
        QCOMPARE(r.err, err);
        QCOMPARE(r.out, QString());
    }

    void importKeepsAJournal()
    {
        const TRun first = import();
        QVERIFY2(first.exitCode == 0, qPrintable(first.out + first.err));
        const QString name = u"log/kasjer-cli_%1.mjf"_s.arg(QDate::currentDate().toString(u"yyyy-MM-dd"_s));
        const QString journal = testsupport::journalFileText(QDir(dataDir()).filePath(name));
        QVERIFY2(journal.contains(u"[Begin  ] TImport.run - "_s + printoutPath()), qPrintable(journal));
        QVERIFY2(journal.contains(u"[Info   ] TImport.run - "_s + printoutPath() + u": stored id=1"_s),
                 qPrintable(journal));
        QVERIFY2(journal.contains(u"[End    ] TImport.run - exit code 0"_s), qPrintable(journal));
        // A file that is not stored is said there too.
        const QString missing = FDir->filePath(u"missing.txt"_s);
        QCOMPARE(run({u"import"_s, u"--device"_s, u"korvo"_s, u"--data-dir"_s, dataDir(), missing}).exitCode, 1);
        const QString after = testsupport::journalFileText(QDir(dataDir()).filePath(name));
        QVERIFY2(after.contains(u"[Warning] TImport.run - "_s + missing + u": not stored: cannot read the file"_s),
                 qPrintable(after));
        QVERIFY(after.contains(u"[End    ] TImport.run - exit code 1"_s));
    }

    // A file cut to 0 bytes is not a first start: import goes on with a new, empty database and says so.
    void emptyDatabaseIsSaid()
    {
        QVERIFY(testsupport::writeFile(dbPath(), QByteArray()));
        const TRun r = import();
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.err, u"kasjer-cli import: the database %1 was empty (0 bytes); a new, empty database was made in it "
                        u"- if it held counts, stop and restore it from a backup\n"_s.arg(dbPath()));
        QVERIFY(QFileInfo(dbPath()).size() > 0);
    }

    // Damage inside the file is found when any command opens it, not at the first count: the file is refused
    // with the words used for a damaged file, and left as it was.
    void damagedDatabaseIsRefused_data() { commandsThatOpenTheDatabase(); }

    void damagedDatabaseIsRefused()
    {
        QFETCH(QString, command);
        QCOMPARE(import().exitCode, 0);
        QCOMPARE(testsupport::damageLastPage(dbPath()), QString());
        const QByteArray before = fileBytes(dbPath());
        const TRun r = runCommand(command);
        QCOMPARE(r.exitCode, 1);
        const QString expected = u"kasjer-cli %1: the file %2 is not a database of this program or is damaged "
                                 u"(quick check: "_s.arg(command, dbPath());
        QVERIFY2(r.err.startsWith(expected), qPrintable(r.err));
        QCOMPARE(fileBytes(dbPath()), before);
    }

    // A database a newer version has written is neither upgraded backwards nor read: every command refuses it
    // with the versions named, and leaves it as it was.
    void newerDatabaseIsRefused_data() { commandsThatOpenTheDatabase(); }

    void newerDatabaseIsRefused()
    {
        QFETCH(QString, command);
        QCOMPARE(import().exitCode, 0);
        const int newer = TDbConnection::SchemaVersion + 1;
        QCOMPARE(testsupport::runStatements(dbPath(), {TDaoSqlite::setSchemaVersion(newer)}), QString());
        const QByteArray before = fileBytes(dbPath());
        const TRun r = runCommand(command);
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err, u"kasjer-cli %1: the database %2 was written by a newer version of the program and is left as "
                        u"it is; use that version or a later one (schema version %3; this version knows up to %4)\n"_s
                            .arg(command, dbPath())
                            .arg(newer)
                            .arg(TDbConnection::SchemaVersion));
        QCOMPARE(fileBytes(dbPath()), before);
    }

    // A folder the command may not write in is named as such, not in SQLite's words: import needs to write
    // there; a reading command needs it only for a database with a write-ahead log whose -wal and -shm are
    // not there (no program has it open).
    void unwritableFolderIsNamed_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("message"); // %1 the data folder
        QTest::newRow("import") << u"import"_s << u"kasjer-cli import: the data folder %1 cannot be written ("_s;
#ifdef Q_OS_WIN
        // Windows has no read-only opening beside a write-ahead log that another account may not write: the
        // database is named instead.
        QTest::newRow("report") << u"report"_s
                                << u"kasjer-cli report: the database %1/data.dbs cannot be opened or created ("_s;
#else
        QTest::newRow("report") << u"report"_s
                                << u"kasjer-cli report: the data folder %1 cannot be written (data.dbs has a "
                                   u"write-ahead log and is read through data.dbs-wal and data.dbs-shm, which the "
                                   u"account "_s;
#endif
    }

    void unwritableFolderIsNamed()
    {
        QFETCH(QString, command);
        QFETCH(QString, message);
        QCOMPARE(import().exitCode, 0);
        QVERIFY(!QFile::exists(dbPath() + u"-wal"_s));
        const QByteArray before = fileBytes(dbPath());
        testsupport::TUnwritable locked(dataDir());
        QVERIFY2(locked.isActive(), qPrintable(locked.why()));
        const TRun r = command == u"import" ? import()
                                            : run({u"report"_s, u"--id"_s, u"1"_s, u"--pdf"_s,
                                                   FDir->filePath(u"r.pdf"_s), u"--data-dir"_s, dataDir()});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.startsWith(message.arg(dataDir())), qPrintable(r.err));
        QCOMPARE(fileBytes(dbPath()), before);
    }

#ifdef Q_OS_UNIX
    // The database is its owner's alone: another account is refused and told which rights it lacks. Given read
    // rights on purpose, it may read a database with a write-ahead log, read-only, while its -wal and -shm are
    // there (the program keeps them while it has the file open); without them it is told which rights it lacks.
    // The file is never changed by a reading command. Run as root, the reader is the account nobody; otherwise
    // the reader is this account and the folder is made one it may not write.
    void otherAccountReads_data()
    {
        QTest::addColumn<bool>("heldOpen");
        QTest::addColumn<bool>("granted");
        QTest::newRow("while the program has the file open") << true << true;
        QTest::newRow("with no program running") << false << true;
        QTest::newRow("files of the owner only") << true << false;
    }

    void otherAccountReads()
    {
        QFETCH(bool, heldOpen);
        QFETCH(bool, granted);
        const bool root = ::geteuid() == 0;
        const QString reader = root ? u"nobody"_s : osAccountName();
        if (root) {
            const QString problem = sharedCli();
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
        }
        QCOMPARE(import().exitCode, 0);
        QCOMPARE(QFile::permissions(dbPath()) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
        // Read rights given on purpose; the -wal and -shm the holder makes take the database file's.
        if (granted)
            QVERIFY(QFile::setPermissions(dbPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                        QFileDevice::ReadGroup | QFileDevice::ReadOther));
        QSqlDatabase holder = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"holder"_s);
        const auto dropHolder = qScopeGuard([&holder] {
            holder.close();
            holder = QSqlDatabase();
            QSqlDatabase::removeDatabase(u"holder"_s);
        });
        if (heldOpen) {
            holder.setDatabaseName(dbPath());
            QVERIFY(holder.open());
            QSqlQuery q(holder);
            QVERIFY(q.exec(u"SELECT COUNT(*) FROM reports"_s) && q.next());
            QVERIFY(QFile::exists(dbPath() + u"-shm"_s));
        }
        const QFileDevice::Permissions readable =
            QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther | QFileDevice::ExeOther;
        QVERIFY(QFile::setPermissions(FDir->path(), root ? readable | QFileDevice::WriteOwner : readable));
        const auto writableAgain = qScopeGuard([this] {
            QFile::setPermissions(FDir->path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        });
        const QByteArray before = fileBytes(dbPath());
        const TRun r = run({u"serial"_s, u"AB123"_s, u"--data-dir"_s, dataDir()}, root ? reader : QString());
        // The owner of the file reads it in a folder it may not write even with no -wal or -shm there (SQLite
        // keeps the shared index in memory then); another account is refused that and told why.
        if (!granted && root) {
            QVERIFY2(r.exitCode == 1, qPrintable(r.out + r.err));
            QVERIFY2(r.err.contains(u"cannot be read by this account (the account nobody may not read data.dbs"_s),
                     qPrintable(r.err));
        } else if (heldOpen || !root) {
            // No such number: exit 3 after a successful read.
            QVERIFY2(r.exitCode == 3 && !r.err.contains(u"readonly"_s), qPrintable(r.out + r.err));
        } else {
            QVERIFY2(r.exitCode == 1, qPrintable(r.out + r.err));
            QVERIFY2(r.err.startsWith(u"kasjer-cli serial: the data folder %1 cannot be written (data.dbs has a "
                                      u"write-ahead log and is read through data.dbs-wal and data.dbs-shm, which the "
                                      u"account %2 is not allowed to create there; "_s.arg(dataDir(), reader)),
                     qPrintable(r.err));
        }
        QCOMPARE(fileBytes(dbPath()), before);
    }

    // Installed (anywhere but the build's folder), kasjer-cli keeps its settings, database and journal in the
    // per-user folder even where it may write its own folder, as root may /usr/bin, and says nothing about it.
    void installedProgramKeepsOutOfItsFolder()
    {
        const QString problem = sharedCli();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        const QString programFolder = QFileInfo(FSharedCli->path()).absolutePath();
        const QString userData = FDir->filePath(u"home-data"_s);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
        env.insert(u"XDG_DATA_HOME"_s, userData);
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(FDir->path());
        p.start(FSharedCli->path(), {u"import"_s, u"--device"_s, u"korvo"_s, printoutPath()});
        QVERIFY(p.waitForFinished(60000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(p.exitCode() == 0, qPrintable(err));
        QVERIFY2(!err.contains(u"program folder"_s), qPrintable(err));
        QCOMPARE(QDir(programFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{u"kasjer-cli"_s});
        const QString data = QDir(userData).filePath(u"kasjer"_s);
        QVERIFY(QFile::exists(QDir(data).filePath(u"data.dbs"_s)));
        const QString journal = testsupport::journalFileText(
            QDir(data).filePath(u"log/kasjer-cli_%1.mjf"_s.arg(QDate::currentDate().toString(u"yyyy-MM-dd"_s))));
        QVERIFY2(journal.contains(u"[End    ] TImport.run - exit code 0"_s), qPrintable(journal));
        QVERIFY2(!journal.contains(u"not writable"_s), qPrintable(journal));
    }
#endif
};

QTEST_GUILESS_MAIN(TestCliDatabase)
#include "test_cli_database.moc"
