#pragma once

#include "base/journal.h"

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QStringList>

#include <exception>

// Starting the desktop program at logon in background mode ("/silent"). One implementation per system:
// Windows keeps a value in the current user's Run key, Linux an XDG autostart entry. Every failure is
// logged and turned into a plain false, so a menu action can call it without guarding.
class TAutostart
{
public:
    // programPath: the desktop program to start; dataDir: its --data-dir, empty when none is in force.
    explicit TAutostart(const QString& programPath, const QString& dataDir = QString())
        : FProgramPath(programPath), FDataDir(dataDir)
    {
    }

    // The running program, with the --data-dir found in its arguments (given without the program name).
    static TAutostart ForThisProgram(const QStringList& arguments)
    {
        QString dataDir;
        for (qsizetype i = 0; i < arguments.size(); ++i) {
            const QString& a = arguments.at(i);
            if (a == QLatin1String("--data-dir") && i + 1 < arguments.size())
                dataDir = arguments.at(i + 1);
            else if (a.startsWith(QLatin1String("--data-dir=")))
                dataDir = a.mid(11);
        }
        // The entry runs from another working folder: a relative folder is pinned to where it pointed now.
        if (!dataDir.isEmpty())
            dataDir = QDir(dataDir).absolutePath();
        return TAutostart(QCoreApplication::applicationFilePath(), dataDir);
    }

    // Writes (wanted) or removes the entry. True when that worked; the reason of a failure is in the journal.
    bool setAutorunBackgroundMode(bool wanted)
    {
        try {
            if (wanted)
                writeEntry();
            else
                removeEntry();
            return true;
        } catch (const std::exception& e) {
            AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.setAutorunBackgroundMode"),
                     QString::fromUtf8(e.what()));
            return false;
        }
    }

    // True when the entry is there now.
    bool getAutorunBackgroundMode() const
    {
        try {
            return entryExists();
        } catch (const std::exception& e) {
            AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.getAutorunBackgroundMode"),
                     QString::fromUtf8(e.what()));
            return false;
        }
    }

    // Name of the registry value and of the autostart file.
    static QString EntryName() { return QStringLiteral("NorvexRozodo"); }
    // The command the entry runs, as written into it: the quoted program path, "/silent" and, when one is
    // in force, the data folder.
    QString CommandLine() const;
    // Where the entry lives: the registry key on Windows, the .desktop file elsewhere.
    static QString EntryLocation();

    QString programPath() const { return FProgramPath; }
    QString dataDir() const { return FDataDir; }

private:
    // Per system; they throw std::runtime_error with the reason.
    void writeEntry() const;
    void removeEntry() const;
    bool entryExists() const;

    QString FProgramPath;
    QString FDataDir;
};
