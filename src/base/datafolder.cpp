/*
 * Decides which folder holds the program's data and builds the data paths from it. path() is the
 * centre: an override wins, otherwise the installed state and a write probe choose between the
 * program folder and the per-user one, and the choice stays cached until a setter clears it. On
 * the way the data entries are restricted to their owner. The helpers that read the shared state
 * expect folderLock held, while path() and the methods built on it take it themselves and must not
 * be called under it.
 */
#include "base/datafolder.h"

#include "base/oscalls.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QThread>

bool makeFolder(const QString& path)
{
    // Twenty tries with 10 ms between them sleep about 190 ms in all before giving up.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (attempt > 0)
            QThread::msleep(10);
        if (QDir().mkpath(path) || QFileInfo(path).isDir())
            return true;
    }
    return false;
}

namespace {
QMutex folderLock;
QString overrideDir;
QString resolvedDir;
QString programDirForTest;
bool installedForTest = false;
bool fallbackUsed = false;
// The folder tightened last. path() runs again for each file path asked for, and this keeps the
// walk over the data files from being repeated.
QString protectedDir;

// Only the data the program keeps is touched: the folder may be the program's own, whose files others run.
void protectFolder(const QString& dir)
{
    if (protectedDir == dir)
        return;
    protectedDir = dir;
    const bool shared = osFolderSharedWithGroup(dir);
    osKeepNewFilesPrivate(shared);
    for (const QString& name : TDataFolder::dataEntries()) {
        const QString entry = QDir(dir).filePath(name);
        const QFileInfo info(entry);
        // A link is left alone, since its target may lie outside the data folder.
        if (!info.exists() || info.isSymLink())
            continue;
        osRestrictToOwner(entry, shared);
        if (!info.isDir())
            continue;
        QDirIterator inside(entry, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
        while (inside.hasNext())
            osRestrictToOwner(inside.next(), shared);
    }
}

// Empty when a file can be created in dir (made first when missing); else the reason.
QString folderProblem(const QString& dir)
{
    QString probeDir = dir;
    if (!makeFolder(dir)) {
        // Name the first part of the path that stands in the way.
        probeDir = QDir::cleanPath(dir);
        // For /a/b/c with just /a present this stops at /a. The root is its own parent, which ends
        // the loop.
        while (!QFileInfo::exists(probeDir) && QFileInfo(probeDir).path() != probeDir)
            probeDir = QFileInfo(probeDir).path();
        if (!QFileInfo(probeDir).isDir())
            return QStringLiteral("%1 is not a folder").arg(probeDir);
    }
    // Creating a real file shows what permission bits alone may not, such as a read-only file
    // system. The destructor removes the probe again.
    QTemporaryFile probe(QDir(probeDir).filePath(QStringLiteral(".kasjer-probe-XXXXXX")));
    if (!probe.open())
        return probe.errorString();
    // The nearest existing folder accepts files, yet dir itself could not be made.
    if (probeDir != dir && !QFileInfo(dir).isDir())
        return QStringLiteral("the folder cannot be created");
    return QString();
}

QString executableFolder()
{
    if (!programDirForTest.isEmpty())
        return programDirForTest;
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QDir::currentPath();
}

// Only the build folder is known for certain to be a developer's: a program folder that root may write
// (/usr/bin) says nothing about whether data belongs there.
bool runsInstalled()
{
    if (!programDirForTest.isEmpty())
        return installedForTest;
#ifdef KASJER_BUILD_BIN_DIR
    const QString built = QFileInfo(QStringLiteral(KASJER_BUILD_BIN_DIR)).canonicalFilePath();
    // A build folder missing on this machine gives an empty path and counts as installed. Both
    // sides are canonical, so a link to the build folder still matches it.
    return built.isEmpty() || QFileInfo(executableFolder()).canonicalFilePath() != built;
#else
    return false;
#endif
}

QString userDataFolder()
{
    QString userDir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (userDir.isEmpty())
        userDir = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir(userDir).filePath(TDataFolder::programName());
}
} // namespace

void TDataFolder::setProgramFolder(const QString& dir, bool installed)
{
    QMutexLocker lock(&folderLock);
    // overrideDir is kept, so an override still wins over the folder set here.
    programDirForTest = dir;
    installedForTest = installed;
    resolvedDir.clear();
    protectedDir.clear();
    fallbackUsed = false;
}

void TDataFolder::setOverride(const QString& dir)
{
    QMutexLocker lock(&folderLock);
    // Made absolute now, so that a later change of the working folder does not move the data. An
    // empty dir means the working folder; it takes clearOverride() to remove an override.
    overrideDir = QDir(dir).absolutePath();
    resolvedDir.clear();
    protectedDir.clear();
    fallbackUsed = false;
}

void TDataFolder::clearOverride()
{
    QMutexLocker lock(&folderLock);
    overrideDir.clear();
    resolvedDir.clear();
    protectedDir.clear();
    fallbackUsed = false;
}

QString TDataFolder::path()
{
    QMutexLocker lock(&folderLock);
    if (!overrideDir.isEmpty()) {
        // Protection comes before creation, so that a folder made here starts out private.
        protectFolder(overrideDir);
        makeFolder(overrideDir);
        return overrideDir;
    }
    if (resolvedDir.isEmpty()) {
        const QString exeDir = executableFolder();
        if (runsInstalled()) {
            resolvedDir = userDataFolder();
            protectFolder(resolvedDir);
            makeFolder(resolvedDir);
        } else if (folderProblem(exeDir).isEmpty()) {
            // folderProblem() has already made the folder if needed and created a file in it.
            resolvedDir = exeDir;
        } else {
            resolvedDir = userDataFolder();
            protectFolder(resolvedDir);
            makeFolder(resolvedDir);
            fallbackUsed = true;
        }
    }
    // Also reached with a cached folder; protectFolder() then returns at once.
    protectFolder(resolvedDir);
    return resolvedDir;
}

bool TDataFolder::installed()
{
    QMutexLocker lock(&folderLock);
    return runsInstalled();
}

bool TDataFolder::usesFallback()
{
    // path() sets fallbackUsed, so it has to run first, and before the lock is taken, because it
    // takes the lock itself.
    path();
    QMutexLocker lock(&folderLock);
    return fallbackUsed;
}

QString TDataFolder::abandonedDatabase()
{
    // Both calls take the lock, so they come before it is taken here. When the program's own
    // folder is in use, its database is the current one and nothing was left behind.
    if (!usesFallback() && !installed())
        return QString();
    QMutexLocker lock(&folderLock);
    if (!overrideDir.isEmpty())
        return QString();
    const QString left = QDir(executableFolder()).filePath(QStringLiteral("data.dbs"));
    return QFileInfo::exists(left) ? left : QString();
}

QString TDataFolder::fallbackNotice()
{
    const QString left = abandonedDatabase();
    if (left.isEmpty())
        return QString();
    if (installed())
        return QStringLiteral("the program folder holds the database %1 of an earlier version, which this run does "
                              "not use; counts are stored in %2")
            .arg(left, databasePath());
    return QStringLiteral("the program folder is not writable and holds the database %1, which this run does not "
                          "use; counts are stored in %2")
        .arg(left, databasePath());
}

QString TDataFolder::unusableReason()
{
    // The choice of folder is cached but the probe is not, so the answer follows a change of
    // rights or a disk that has filled up.
    const QString folder = path();
    return folderProblem(folder);
}

// protectFolder() tightens just these names: a new file or folder with private data has to be
// added here.
QStringList TDataFolder::dataEntries()
{
    return {QStringLiteral("data.dbs"),
            QStringLiteral("data.dbs-wal"),
            QStringLiteral("data.dbs-shm"),
            QStringLiteral("data.dbs-journal"),
            QStringLiteral("log"),
            QStringLiteral("printouts"),
            programName() + QStringLiteral(".lock")};
}

QString TDataFolder::filePath(const QString& fileName)
{
    return QDir(path()).filePath(fileName);
}

QString TDataFolder::iniPath()
{
    return filePath(programName() + QStringLiteral(".ini"));
}

QString TDataFolder::databasePath()
{
    return filePath(QStringLiteral("data.dbs"));
}

QString TDataFolder::logFolder()
{
    return filePath(QStringLiteral("log"));
}

QString TDataFolder::debugMarkerPath()
{
#ifdef Q_OS_WIN
    return filePath(programName() + QStringLiteral(".exe.DEBUG"));
#else
    return filePath(programName() + QStringLiteral(".DEBUG"));
#endif
}

QString TDataFolder::programPath()
{
    // Without an application object the answer is a name inside the data folder, and asking for it
    // resolves and may create that folder.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return filePath(programName());
}
