#pragma once

#include <QString>

// The one place that decides where the program keeps its files: settings, database, journal, debug marker.
// Default: the folder of the executable; --data-dir overrides it; a program folder that cannot be written
// falls back to the per-user data folder.
class TDataFolder
{
public:
    // Base name of the desktop program; kasjer-cli works on the same files.
    static QString programName() { return QStringLiteral("kasjer"); }

    static void setOverride(const QString& dir);
    static void clearOverride();

    static QString path();
    // True when the program folder was not writable and the per-user folder is used instead.
    static bool usesFallback();

    static QString filePath(const QString& fileName);
    static QString iniPath();
    static QString databasePath();
    static QString logFolder();
    // Marker file whose presence switches debug lines on ("kasjer.DEBUG"; on Windows "kasjer.exe.DEBUG").
    static QString debugMarkerPath();
    // Full path of the program as the journal reports it.
    static QString programPath();
};
