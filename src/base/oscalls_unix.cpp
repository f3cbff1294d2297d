/*
 * Answers the base layer's system questions with POSIX calls: who the process runs as, whether
 * another process lives, how files are kept private, and how descriptors are held back. The
 * functions share no variables, but osKeepNewFilesPrivate sets the umask of the whole process, and
 * descriptors from osHoldSpareDescriptors stay open until osReleaseDescriptors closes them.
 */
#include "base/oscalls.h"

#include <QFile>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

QString osAccountName()
{
    const uid_t uid = ::geteuid();
    // sysconf gives -1 when the system names no limit, hence the fallback size. The buffer must
    // outlive found, whose pw_name points into it.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0)
        size = 16384;
    std::vector<char> buffer(static_cast<size_t>(size));
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    // An account without an entry in the user database still has its number.
    return QString::number(uid);
}

bool syncToDisk(int fd)
{
    if (fd < 0)
        return false;
#if defined(__APPLE__)
    return ::fsync(fd) == 0;
#else
    return ::fdatasync(fd) == 0;
#endif
}

bool osProcessRunning(qint64 pid)
{
    if (pid <= 0)
        return false;
    // Signal 0 delivers nothing and only checks the target; EPERM means the process exists under
    // another account.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
        return false;
    // The state follows the name in brackets, which may itself hold brackets: Z and X have ended.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        // In "42 (a) b) Z 1" only the last bracket ends the name, so the state is Z. Without a
        // readable /proc entry the answer of kill stands.
        const qsizetype nameEnd = line.lastIndexOf(')');
        if (nameEnd >= 0 && nameEnd + 2 < line.size()) {
            const char state = line.at(nameEnd + 2);
            return state != 'Z' && state != 'X';
        }
    }
    return true;
}

void osKeepNewFilesPrivate(bool withGroup)
{
    ::umask(withGroup ? 007 : 077);
}

bool osFolderSharedWithGroup(const QString& path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           (info.st_mode & S_ISGID) != 0;
}

void osRestrictToOwner(const QString& path, bool withGroup)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info = {};
    if (::lstat(name.constData(), &info) != 0 || S_ISLNK(info.st_mode) || info.st_uid != ::geteuid())
        return;
    const mode_t taken = withGroup ? mode_t(S_IRWXO) : mode_t(S_IRWXG | S_IRWXO);
    // Mode 0664 becomes 0660 with withGroup and 0600 without.
    if ((info.st_mode & taken) != 0)
        ::chmod(name.constData(), info.st_mode & ~taken & 07777);
}

bool osLimitsOpenFiles()
{
    return true;
}

QList<qintptr> osHoldSpareDescriptors(int count)
{
    QList<qintptr> held;
    for (int i = 0; i < count; ++i) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            break;
        held.append(fd);
    }
    return held;
}

void osReleaseDescriptors(QList<qintptr>& held)
{
    for (const qintptr fd : std::as_const(held))
        ::close(int(fd));
    held.clear();
}
