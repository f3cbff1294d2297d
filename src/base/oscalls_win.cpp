/*
 * Gives the Windows answers to the same system questions, using Win32 calls for the account name,
 * disk sync and process check. File privacy and spare descriptors need no work here, so those
 * functions do nothing or return a fixed answer.
 */
#include "base/oscalls.h"

#include <windows.h>

#include <io.h>
#include <lmcons.h>

QString osAccountName()
{
    wchar_t name[UNLEN + 1] = {};
    DWORD size = UNLEN + 1;
    if (::GetUserNameW(name, &size))
        return QString::fromWCharArray(name);
    return QString();
}

bool syncToDisk(int fd)
{
    if (fd < 0)
        return false;
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    return handle != INVALID_HANDLE_VALUE && ::FlushFileBuffers(handle) != 0;
}

bool osProcessRunning(qint64 pid)
{
    if (pid <= 0)
        return false;
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr)
        // A process of another account is there all the same.
        return ::GetLastError() == ERROR_ACCESS_DENIED;
    // A process object is signalled once its process ends, so a zero wait that times out means it
    // still runs. The handle is closed before returning.
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
}

void osKeepNewFilesPrivate(bool /*withGroup*/)
{
}

bool osFolderSharedWithGroup(const QString& /*path*/)
{
    return false;
}

void osRestrictToOwner(const QString& /*path*/, bool /*withGroup*/)
{
}

bool osLimitsOpenFiles()
{
    return false;
}

QList<qintptr> osHoldSpareDescriptors(int)
{
    return {};
}

void osReleaseDescriptors(QList<qintptr>& held)
{
    held.clear();
}
