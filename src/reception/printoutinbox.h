#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QString>

enum class TPrintoutState {
    Pending,   // received, not yet taken to an end (also: its store failed and it waits to be tried again)
    Stored,    // stored as a report
    Cancelled, // the operator cancelled the report dialog
    Failed,    // cannot become a count (no end marker, no count in it); not taken up by itself
    Ignored,   // nothing but blanks and line breaks
};

// One printout of the inbox and what became of it.
struct TInboxPrintout
{
    QString path;     // absolute path of the printout file
    QString name;     // "YYYY-MM-DD/<file>", relative to the inbox folder
    QDateTime received;
    QString source;   // serial, fetch, file, import, ...
    TPrintoutState state = TPrintoutState::Pending;
    int reportId = 0; // Stored
    QString by;       // Cancelled: the operator
    QDateTime at;     // when the last outcome was recorded
    QString reason;   // Failed; for Pending, why the last attempt did not store it
};

// Every printout the program receives is first written here, with exactly the bytes the machine sent, to a
// file of its own under <data folder>/printouts/YYYY-MM-DD/, and flushed to the disk before anything else
// happens to it. What became of each printout is appended to that day's state file, inbox.log (one
// tab-separated line per event, the last line of a printout wins): appending one line costs far less than a
// file per outcome and stays whole when two programs (the listener and kasjer-cli import) write at once.
// Files only: the inbox keeps working when the database cannot be written. Safe from any thread and process.
class TPrintoutInbox
{
public:
    explicit TPrintoutInbox(const QString& dataFolder);

    QString folder() const { return FRoot; }

    // Writes the printout to a new file and flushes it; returns the file's path. Throws std::runtime_error
    // when the file cannot be written.
    QString receive(const QByteArray& bytes, const QString& source);

    // Outcomes. False when the state file could not be written (the reason is in the journal).
    bool markStored(const QString& path, int reportId);
    bool markCancelled(const QString& path, const QString& by);
    bool markFailed(const QString& path, const QString& reason);
    bool markPending(const QString& path, const QString& reason);
    bool markIgnored(const QString& path);

    // True for a file inside this inbox's folder.
    bool holds(const QString& path) const;
    // What the inbox knows of one of its files (state Pending when it has recorded nothing).
    TInboxPrintout find(const QString& path) const;
    // Every printout, oldest first; only those waiting with pendingOnly.
    QList<TInboxPrintout> list(bool pendingOnly = false) const;
    // The printout a report was stored from, or the empty text.
    QString fileOfReport(int reportId) const;

    static QString stateName(TPrintoutState state);
    static constexpr const char* StateFileName = "inbox.log";

private:
    bool append(const QString& path, const QString& event, const QStringList& fields, bool sync = true);

    QString FRoot;
    mutable QMutex FLock;
};
