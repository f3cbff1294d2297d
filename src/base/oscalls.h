#pragma once

#include <QList>
#include <QString>

// The few operating-system calls the base layer needs beyond Qt; one file per system.

// The name of the account the program runs under, as the system knows it (not as the environment says).
QString osAccountName();
// Forces what was written through the file descriptor onto the disk. False when the system refuses.
bool syncToDisk(int fd);
// True while the process of that id (on this machine) has not ended; one that has ended but is not yet waited
// for by its parent holds nothing any more and counts as ended.
bool osProcessRunning(qint64 pid);

// Files and folders this process creates from now on are for their owner only (with group: for the owner and
// the group), whatever the umask it was started with. Nothing on Windows, where the folder's lists decide.
void osKeepNewFilesPrivate(bool withGroup);
// Whether the folder is set up to be shared with its group on purpose (its set-group-id bit).
bool osFolderSharedWithGroup(const QString& path);
// Takes every right of others (and, without withGroup, of the group) from the file or folder, unless it is a
// symbolic link or another account's. Nothing on Windows.
void osRestrictToOwner(const QString& path, bool withGroup);

// Whether the system holds a process to a limit of open files that it can reach in its work: true on Linux
// (the descriptor limit), false on Windows, whose handles run out only with the machine's memory.
bool osLimitsOpenFiles();
// Descriptors held in reserve for a process at its limit of open files: freed for a moment, they let it take
// one more connection and answer it. Holds up to count (fewer when the limit leaves fewer) and returns them;
// nothing on Windows, which has no such limit (see osLimitsOpenFiles).
QList<qintptr> osHoldSpareDescriptors(int count);
// Gives the held ones back to the system and empties the list.
void osReleaseDescriptors(QList<qintptr>& held);
