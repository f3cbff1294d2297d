#pragma once

#include <QString>

#include <exception>

// Why the database file could not be put to use, sorted into the cases a user can act on. The detail is
// the driver's own message (or the names of the missing tables), kept for the journal and for support.
enum class TDbFailureKind {
    None,
    Missing,    // a reading command found no file
    CannotOpen, // the file or its folder cannot be opened or created
    Damaged,    // not a database, or a damaged one
    Incomplete, // a database without some of the program's tables
    // written by a newer version of the program (its schema version is past the one this version knows):
    // neither used nor changed
    TooNew,
    NoAccess, // this account may not read the file (a reading command)
    // the data folder does not let this account make the files it needs there (a reading command on a
    // database with a write-ahead log)
    FolderNotWritable,
    Locked,   // another program holds the file
    ReadOnly, // the file cannot be written
    DiskFull,
    Other,
};

struct TDbOpenFailure
{
    TDbFailureKind kind = TDbFailureKind::None;
    QString detail;

    bool failed() const { return kind != TDbFailureKind::None; }
    // SQLite's result code (primary or extended) and message sorted into a kind.
    static TDbOpenFailure fromSqlite(int code, const QString& message);
    static TDbOpenFailure fromException(const std::exception& e);
    // One English line naming the file, what is wrong and the driver's detail, for standard error and the
    // journal: "the database /x/data.dbs is locked by another program (database is locked)".
    QString describe(const QString& path) const;
};
