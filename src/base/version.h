#pragma once

#include <QString>

// The program version as four numbers "major.minor.release.build"; "?" when it is not known.
QString GetAppVersion();

// The four-number form of a dotted version of one to four numbers (missing parts become 0);
// "?" for anything else.
QString formatAppVersion(const QString& version);
