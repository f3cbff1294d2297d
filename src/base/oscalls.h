#pragma once

#include <QString>

// The few operating-system calls the base layer needs beyond Qt; one file per system.

// The name of the account the program runs under, as the system knows it (not as the environment says).
QString osAccountName();
// Forces what was written through the file descriptor onto the disk. False when the system refuses.
bool syncToDisk(int fd);
// True while the process of that id (on this machine) has not ended; one that has ended but is not yet waited
// for by its parent holds nothing any more and counts as ended.
bool osProcessRunning(qint64 pid);
