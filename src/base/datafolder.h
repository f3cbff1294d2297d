#pragma once

#include <QString>

// Makes the folder and its parents. True when the folder is there afterwards, also when another program or
// thread made it at the same moment: Windows can refuse the loser of that race for a moment (access denied
// while the winner's folder is being made), so a refusal is tried again for a short while before it counts.
bool makeFolder(const QString& path);

// The one place that decides where the program keeps its files: settings, database, journal, debug marker.
// --data-dir decides when given. Otherwise a program run from the folder it was built into (and on Windows any
// program) keeps them in its own folder, or in the per-user data folder when that folder cannot be written;
// an installed program (Linux: anywhere but its build folder) always keeps them in the per-user data folder,
// root included, and never writes into the program folder.
//
// The counts, serial numbers and password hashes are no one else's business: once the folder is decided,
// whatever this process creates is for its owner only, whatever the umask, and the data files already there
// (database, journals, printouts) are taken from everyone else. A folder with its set-group-id bit is shared
// with its group on purpose: then the group keeps its rights, and only others are shut out.
class TDataFolder
{
public:
    // Base name of the desktop program; kasjer-cli works on the same files.
    static QString programName() { return QStringLiteral("kasjer"); }

    static void setOverride(const QString& dir);
    static void clearOverride();

    static QString path();
    // True when the program runs installed (see above).
    static bool installed();
    // True when the program folder would have been used but was not writable, so the per-user folder is.
    static bool usesFallback();
    // With the per-user folder in use (fallback or installed): a database left in the program folder (by an
    // earlier version; its counts are not seen by this run), else empty.
    static QString abandonedDatabase();
    // The journal's words for that case, empty when it does not apply.
    static QString fallbackNotice();
    // Empty when the data folder exists (or can be made) and a file can be created in it; otherwise why
    // not, in the system's words ("Permission denied", "... is not a folder").
    static QString unusableReason();

    static QString filePath(const QString& fileName);
    static QString iniPath();
    static QString databasePath();
    static QString logFolder();
    // Marker file whose presence switches debug lines on ("kasjer.DEBUG"; on Windows "kasjer.exe.DEBUG").
    static QString debugMarkerPath();
    // Full path of the program as the journal reports it.
    static QString programPath();

    // The files and folders of the folder that hold data, tightened at start (kasjer.ini has its own rule).
    static QStringList dataEntries();

    // Test hook: the folder taken for the program's own (default: the executable's), and whether the program
    // counts as installed there (default: as it does from the executable's folder).
    static void setProgramFolder(const QString& dir, bool installed = false);
};
