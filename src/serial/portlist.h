#pragma once

#include <QStringList>

// Appends the serial ports that can be opened now, in the form the settings' Port value takes; on Linux
// followed by the /dev/serial/by-id names of USB adapters.
// The caller clears the list first.
void EnumComPorts(QStringList& AList);

#ifndef Q_OS_WIN
// The same over another device folder than /dev.
void enumComPortsUnder(const QString& devRoot, QStringList& AList);
#endif
