#pragma once

#include <QStringList>

// The central record's commands, also reachable as "report --central" and "serial --central".
int CentralReportCommand(const QStringList& args);
int CentralSerialCommand(const QStringList& args);
