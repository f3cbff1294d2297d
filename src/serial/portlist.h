#pragma once

#include <QStringList>

// Appends the serial ports that can be opened now, in the form the settings' Port value takes.
// The caller clears the list first.
void EnumComPorts(QStringList& AList);
