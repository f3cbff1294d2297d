#include "base/datafolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace {
QMutex folderLock;
QString overrideDir;
QString resolvedDir;
bool fallbackUsed = false;

bool isWritableFolder(const QString& dir)
{
    if (!QDir().mkpath(dir))
        return false;
    QTemporaryFile probe(QDir(dir).filePath(QStringLiteral(".kasjer-probe-XXXXXX")));
    return probe.open();
}

QString executableFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QDir::currentPath();
}
} // namespace

void TDataFolder::setOverride(const QString& dir)
{
    QMutexLocker lock(&folderLock);
    overrideDir = QDir(dir).absolutePath();
    resolvedDir.clear();
    fallbackUsed = false;
}

void TDataFolder::clearOverride()
{
    QMutexLocker lock(&folderLock);
    overrideDir.clear();
    resolvedDir.clear();
    fallbackUsed = false;
}

QString TDataFolder::path()
{
    QMutexLocker lock(&folderLock);
    if (!overrideDir.isEmpty()) {
        QDir().mkpath(overrideDir);
        return overrideDir;
    }
    if (resolvedDir.isEmpty()) {
        const QString exeDir = executableFolder();
        if (isWritableFolder(exeDir)) {
            resolvedDir = exeDir;
        } else {
            QString userDir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
            if (userDir.isEmpty())
                userDir = QDir::homePath() + QStringLiteral("/.local/share");
            resolvedDir = QDir(userDir).filePath(programName());
            QDir().mkpath(resolvedDir);
            fallbackUsed = true;
        }
    }
    return resolvedDir;
}

bool TDataFolder::usesFallback()
{
    path();
    QMutexLocker lock(&folderLock);
    return fallbackUsed;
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
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return filePath(programName());
}
