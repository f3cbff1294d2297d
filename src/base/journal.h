#pragma once

#include <QString>
#include <QVariantList>

#include <cstdint>

enum class TLogLevel : std::uint8_t {
    Start = 0,
    System = 1,
    Begin = 2,
    End = 3,
    Information = 4,
    Warning = 5,
    Error = 6,
    Data = 7,
    Action = 8,
    Debug = 9,
};

// Seven characters wide, as written into the journal file.
QString logLevelName(TLogLevel level);

// The log call. Safe from any thread; never throws. Does nothing while no journal is open.
void AddToLog(TLogLevel level, const QString& where, const QString& message = QString());
// Message built from a printf-like format (%s %d %u %x %f with flags, width and precision, %%);
// a format that does not fit its arguments logs "formatin error in AddToLog!!!" instead.
void AddToLogFmt(TLogLevel level, const QString& where, const QString& format, const QVariantList& args);
// Debug lines are written only while the marker file exists; it is looked for on every call.
bool IsDebugEnabled();

// Formats like AddToLogFmt; throws std::runtime_error when the format and the arguments do not fit.
QString formatLogMessage(const QString& format, const QVariantList& args);

// The daily journal file log/<program>_<yyyy-mm-dd>.mjf: UTF-16LE lines without BOM, flushed one by one;
// Warning and Error lines are also synced to the disk.
class TJournal
{
public:
    // Opens the journal in <folder>/log (creating it). When the folder cannot be made or the file
    // cannot be opened, the journal stays closed and every log call does nothing. Returns whether it opened.
    static bool open(const QString& dataFolder, const QString& programName, const QString& programPath,
                     const QString& version);
    static void close();
    // How large one day's file may grow. Past three quarters of it only Warning and Error lines are written,
    // past it only Error lines, up to an eighth more; one line says so at each step, and one at close how many
    // were left out. The settings' [GENERAL] journalmaxmb.
    static constexpr qint64 DefaultDailyCap = 64LL * 1024 * 1024;
    static void setDailyCap(qint64 bytes);
    static bool isOpen();
    static QString fileName();
    // How many entries of this run were forced onto the disk (Warning and Error entries are).
    static int diskSyncs();
    // Sends Qt's own warnings and errors to the journal at level Warning.
    static void routeQtMessages();
};
