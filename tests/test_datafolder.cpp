// Where the program keeps its files, and what it says when it cannot keep them there.
#include "base/datafolder.h"
#include "base/singleinstance.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "testsupport.h"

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

    // An installed program whose folder cannot be written keeps its data in the per-user folder; a database
    // left in the program folder is named, so that nobody takes the empty start for lost counts.
    void fallbackNamesTheDatabaseLeftBehind()
    {
        QTemporaryDir program;
        QTemporaryDir userData;
        QVERIFY(program.isValid() && userData.isValid());
        const QString left = program.filePath(QStringLiteral("data.dbs"));
        {
            QFile f(left);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(userData.path()));
        const auto restore = qScopeGuard([savedDataHome] {
            if (savedDataHome.isNull())
                qunsetenv("XDG_DATA_HOME");
            else
                qputenv("XDG_DATA_HOME", savedDataHome);
        });
        testsupport::TUnwritable locked(program.path());
        QVERIFY2(locked.isActive(), qPrintable(locked.why()));
        TDataFolder::setProgramFolder(program.path());

#ifdef Q_OS_WIN
        // Windows names the per-user folder through the shell, not the environment; Qt's test mode moves it.
        QStandardPaths::setTestModeEnabled(true);
        const QString fallback = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                                     .filePath(QStringLiteral("kasjer"));
        const auto leaveTestMode = qScopeGuard([fallback] {
            QDir(fallback).removeRecursively();
            QStandardPaths::setTestModeEnabled(false);
        });
#else
        const QString fallback = userData.filePath(QStringLiteral("kasjer"));
#endif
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
        QTemporaryDir userData;
        QVERIFY(program.isValid() && userData.isValid());
        const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(userData.path()));
        const auto restore = qScopeGuard([savedDataHome] {
            if (savedDataHome.isNull())
                qunsetenv("XDG_DATA_HOME");
            else
                qputenv("XDG_DATA_HOME", savedDataHome);
        });
        const QString fallback = userData.filePath(QStringLiteral("kasjer"));
        TDataFolder::setProgramFolder(program.path(), true);
        QVERIFY(TDataFolder::installed());
        QCOMPARE(TDataFolder::path(), fallback);
        QCOMPARE(TDataFolder::unusableReason(), QString());
        QVERIFY(!TDataFolder::usesFallback());
        QCOMPARE(TDataFolder::fallbackNotice(), QString());
        QCOMPARE(QDir(program.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());

        const QString left = program.filePath(QStringLiteral("data.dbs"));
        {
            QFile f(left);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        TDataFolder::setProgramFolder(program.path(), true);
        QCOMPARE(TDataFolder::abandonedDatabase(), left);
        QCOMPARE(TDataFolder::fallbackNotice(),
                 QStringLiteral("the program folder holds the database %1 of an earlier version, which this run does "
                                "not use; counts are stored in %2/data.dbs")
                     .arg(left, fallback));
        // --data-dir decides alone: nothing to say about the program folder then.
        TDataFolder::setOverride(userData.filePath(QStringLiteral("elsewhere")));
        QCOMPARE(TDataFolder::fallbackNotice(), QString());

        // The same folder as a developer's build keeps the data beside the program.
        TDataFolder::clearOverride();
        TDataFolder::setProgramFolder(program.path(), false);
        QVERIFY(!TDataFolder::installed());
        QCOMPARE(TDataFolder::path(), program.path());
    }
#endif
};

QTEST_GUILESS_MAIN(TestDataFolder)
#include "test_datafolder.moc"
