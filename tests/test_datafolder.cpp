// Where the program keeps its files, and what it says when it cannot keep them there.
#include "base/datafolder.h"
#include "base/journal.h"
#include "base/singleinstance.h"
#include "reception/printoutinbox.h"
#include "storage/dbconnection.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "testsupport.h"

#ifndef Q_OS_WIN
#include <QDirIterator>

#include <sys/stat.h>

namespace {
mode_t modeOf(const QString& path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : mode_t(07777);
}

// Every entry below the folder, with the bits of the mask it carries (none expected).
QStringList entriesWith(const QString& folder, mode_t mask)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (modeOf(path) & mask)
            found << QStringLiteral("%1 %2").arg(path).arg(modeOf(path), 4, 8, QLatin1Char('0'));
    }
    return found;
}

bool writeWithMode(const QString& path, mode_t mode)
{
    QFile f(path);
    return QDir().mkpath(QFileInfo(path).path()) && f.open(QIODevice::WriteOnly) && f.write("x") == 1 &&
           ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}
} // namespace
#endif

class TestDataFolder : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        TDataFolder::setProgramFolder(QString());
        TDataFolder::clearOverride();
    }

    void writableFolderHasNoProblem()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        TDataFolder::setOverride(dir.filePath(QStringLiteral("new/deeper")));
        QCOMPARE(TDataFolder::unusableReason(), QString());
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("new/deeper"))).isDir());
        // The check leaves nothing behind.
        QCOMPARE(QDir(dir.filePath(QStringLiteral("new/deeper")))
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    // A file standing where the folder should be stops root as well: the reason names it.
    void fileInTheWay()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString blocker = dir.filePath(QStringLiteral("blocker"));
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        TDataFolder::setOverride(blocker + QStringLiteral("/data"));
        QCOMPARE(TDataFolder::unusableReason(), blocker + QStringLiteral(" is not a folder"));

        // The single-instance lock cannot be made there either, and that is not "in use by another program".
        TSingleInstance instance(TDataFolder::path());
        QVERIFY(!instance.tryAcquire());
        QVERIFY(!instance.heldByAnother());
    }

    void lockedFolderIsNotInUse()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        TDataFolder::setOverride(dir.path());
        TSingleInstance unwritable(dir.path());
        {
            testsupport::TUnwritable locked(dir.path());
            QVERIFY2(locked.isActive(), qPrintable(locked.why()));
            QVERIFY(!TDataFolder::unusableReason().isEmpty());
            QVERIFY(!unwritable.tryAcquire());
            QVERIFY(!unwritable.heldByAnother());
        }
        QCOMPARE(TDataFolder::unusableReason(), QString());
        TSingleInstance first(dir.path());
        QVERIFY(first.tryAcquire());
        TSingleInstance second(dir.path());
        QVERIFY(!second.tryAcquire());
        QVERIFY(second.heldByAnother());
    }

    // A run killed between making the lock file and writing its owner into it leaves a file that names nobody:
    // the next start takes the folder over once the file is older than any start takes to write it, and a
    // fresh one (a start writing it right now) still keeps the folder.
    void ownerlessLockLeftByAKilledStart_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("ageSeconds");
        QTest::addColumn<bool>("taken");
        QTest::newRow("empty, old") << QByteArray() << 60 << true;
        QTest::newRow("torn owner line, old") << QByteArray("12") << 60 << true;
        QTest::newRow("empty, being written") << QByteArray() << 0 << false;
    }
    void ownerlessLockLeftByAKilledStart()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, ageSeconds);
        QFETCH(bool, taken);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile lock(TSingleInstance::lockFileName(dir.path()));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        QCOMPARE(lock.write(content), content.size());
        QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime));
        lock.close();
        TSingleInstance instance(dir.path());
        QCOMPARE(instance.tryAcquire(), taken);
        QCOMPARE(instance.heldByAnother(), !taken);
    }

    // An installed program whose folder cannot be written keeps its data in the per-user folder; a database
    // left in the program folder is named, so that nobody takes the empty start for lost counts.
    void fallbackNamesTheDatabaseLeftBehind()
    {
        QTemporaryDir program;
        const testsupport::TUserDataHome home;
        QVERIFY(program.isValid() && home.isValid());
        const QString left = program.filePath(QStringLiteral("data.dbs"));
        QVERIFY(testsupport::writeFile(left, QByteArray()));
        testsupport::TUnwritable locked(program.path());
        QVERIFY2(locked.isActive(), qPrintable(locked.why()));
        TDataFolder::setProgramFolder(program.path());

        const QString fallback = home.fallback();
        QCOMPARE(TDataFolder::path(), fallback);
        QVERIFY(TDataFolder::usesFallback());
        QCOMPARE(TDataFolder::abandonedDatabase(), left);
        QCOMPARE(TDataFolder::fallbackNotice(),
                 QStringLiteral("the program folder is not writable and holds the database %1, which this run does "
                                "not use; counts are stored in %2/data.dbs")
                     .arg(left, fallback));

        // Without a database in the program folder there is nothing to say.
        TDataFolder::setProgramFolder(fallback);
        QVERIFY(!TDataFolder::usesFallback());
        QCOMPARE(TDataFolder::fallbackNotice(), QString());
    }

#ifndef Q_OS_WIN
    // An installed program keeps its data in the per-user folder even where it could write its own folder (root
    // and /usr/bin): nothing is made there, and that is no fallback worth a warning at every start. A database an
    // earlier version left there is named.
    void installedProgramKeepsOutOfItsFolder()
    {
        QTemporaryDir program;
        const testsupport::TUserDataHome home;
        QVERIFY(program.isValid() && home.isValid());
        const QString fallback = home.fallback();
        TDataFolder::setProgramFolder(program.path(), true);
        QVERIFY(TDataFolder::installed());
        QCOMPARE(TDataFolder::path(), fallback);
        QCOMPARE(TDataFolder::unusableReason(), QString());
        QVERIFY(!TDataFolder::usesFallback());
        QCOMPARE(TDataFolder::fallbackNotice(), QString());
        QCOMPARE(QDir(program.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());

        const QString left = program.filePath(QStringLiteral("data.dbs"));
        QVERIFY(testsupport::writeFile(left, QByteArray()));
        TDataFolder::setProgramFolder(program.path(), true);
        QCOMPARE(TDataFolder::abandonedDatabase(), left);
        QCOMPARE(TDataFolder::fallbackNotice(),
                 QStringLiteral("the program folder holds the database %1 of an earlier version, which this run does "
                                "not use; counts are stored in %2/data.dbs")
                     .arg(left, fallback));
        // --data-dir decides alone: nothing to say about the program folder then.
        TDataFolder::setOverride(QDir(home.folder()).filePath(QStringLiteral("elsewhere")));
        QCOMPARE(TDataFolder::fallbackNotice(), QString());

        // The same folder as a developer's build keeps the data beside the program.
        TDataFolder::clearOverride();
        TDataFolder::setProgramFolder(program.path(), false);
        QVERIFY(!TDataFolder::installed());
        QCOMPARE(TDataFolder::path(), program.path());
    }

    // A new data folder under the usual umask 022: the database with its WAL files, the journal, the printouts
    // and the lock, folders and files, are for the owner alone.
    void newDataFolderIsTheOwnersOnly()
    {
        const mode_t before = ::umask(022);
        const auto restore = qScopeGuard([before] { ::umask(before); });
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.filePath(QStringLiteral("desk"));
        TDataFolder::setOverride(folder);
        QCOMPARE(TDataFolder::path(), folder);
        QVERIFY(TJournal::open(folder, QStringLiteral("kasjer"), QStringLiteral("kasjer"), QStringLiteral("1")));
        const auto closeJournal = qScopeGuard([] { TJournal::close(); });
        AddToLog(TLogLevel::Warning, QStringLiteral("test"), QStringLiteral("a line"));
        TSingleInstance instance(folder);
        TDbConnection db(QStringLiteral("private"));
        QVERIFY(db.startUp(TDataFolder::databasePath()));
        db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS probe (x INTEGER)"));
        db.exec(QStringLiteral("INSERT INTO probe VALUES (1)"));
        TPrintoutInbox inbox(folder);
        QVERIFY(!inbox.receive(QByteArray("printout\r\n"), QStringLiteral("test")).isEmpty());

        QVERIFY(QFileInfo::exists(TDataFolder::databasePath() + QStringLiteral("-wal")));
        QVERIFY(QFileInfo(TJournal::fileName()).exists());
        QVERIFY(QFileInfo(QDir(folder).filePath(QStringLiteral("printouts"))).isDir());
        QCOMPARE(entriesWith(folder, 077), QStringList());
        QCOMPARE(modeOf(folder) & 077, mode_t(0));
    }

    // Files an older version left readable by everyone are the owner's again at start; what else lies in the
    // folder (it may be the program's own) is left as it is.
    void existingDataFilesTightened()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.path();
        for (const QString& name :
             {QStringLiteral("data.dbs"), QStringLiteral("data.dbs-wal"), QStringLiteral("log/kasjer_2026-12-16.mjf"),
              QStringLiteral("log/zerezTcp_2026-12-16.log"), QStringLiteral("printouts/2026-12-16/101502-000-001.txt")})
            QVERIFY(writeWithMode(QDir(folder).filePath(name), 0644));
        QVERIFY(writeWithMode(QDir(folder).filePath(QStringLiteral("kasjer-cli")), 0755));
        QVERIFY(writeWithMode(QDir(folder).filePath(QStringLiteral("README.txt")), 0644));
        QCOMPARE(::chmod(QFile::encodeName(QDir(folder).filePath(QStringLiteral("log"))).constData(), 0755), 0);

        const mode_t before = ::umask(022);
        const auto restore = qScopeGuard([before] { ::umask(before); });
        TDataFolder::setOverride(folder);
        QCOMPARE(TDataFolder::path(), folder);
        for (const QString& name :
             {QStringLiteral("data.dbs"), QStringLiteral("data.dbs-wal"), QStringLiteral("log/kasjer_2026-12-16.mjf"),
              QStringLiteral("printouts/2026-12-16/101502-000-001.txt")})
            QCOMPARE(modeOf(QDir(folder).filePath(name)), mode_t(0600));
        QCOMPARE(modeOf(QDir(folder).filePath(QStringLiteral("log"))), mode_t(0700));
        QCOMPARE(modeOf(QDir(folder).filePath(QStringLiteral("printouts/2026-12-16"))) & 077, mode_t(0));
        QCOMPARE(modeOf(QDir(folder).filePath(QStringLiteral("kasjer-cli"))), mode_t(0755));
        QCOMPARE(modeOf(QDir(folder).filePath(QStringLiteral("README.txt"))), mode_t(0644));
    }

    // A folder given to a group on purpose (its set-group-id bit): the group keeps its rights, new files are
    // made for it too, and others still get nothing.
    void folderSharedWithItsGroup()
    {
        const mode_t before = ::umask(022);
        const auto restore = qScopeGuard([before] { ::umask(before); });
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.path();
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 02770), 0);
        QVERIFY(writeWithMode(QDir(folder).filePath(QStringLiteral("data.dbs")), 0664));
        TDataFolder::setOverride(folder);
        QCOMPARE(TDataFolder::path(), folder);
        QCOMPARE(modeOf(QDir(folder).filePath(QStringLiteral("data.dbs"))), mode_t(0660));
        QVERIFY(QDir().mkpath(TDataFolder::logFolder()));
        QFile made(QDir(folder).filePath(QStringLiteral("made.txt")));
        QVERIFY(made.open(QIODevice::WriteOnly));
        made.close();
        QCOMPARE(modeOf(made.fileName()), mode_t(0660));
        QCOMPARE(modeOf(TDataFolder::logFolder()) & 0777, mode_t(0770));
    }
#endif
};

QTEST_GUILESS_MAIN(TestDataFolder)
#include "test_datafolder.moc"
