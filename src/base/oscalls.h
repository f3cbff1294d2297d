#pragma once

#include <QString>

// The few operating-system calls the base layer needs beyond Qt; one file per system.

// The name of the account the program runs under, as the system knows it (not as the environment says).
QString osAccountName();
// Forces what was written through the file descriptor onto the disk. False when the system refuses.
bool syncToDisk(int fd);
