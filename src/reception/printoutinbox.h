#pragma once

#include "serial/printoutsink.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

enum class TPrintoutState {
    Pending,   // received, not yet taken to an end (also: its store failed and it waits to be tried again)
    Stored,    // stored as a report
    Cancelled, // the operator cancelled the report dialog
    Failed,    // cannot become a count (no end marker, no count in it); not taken up by itself
    Ignored,   // nothing but blanks and line breaks
    Reprint,   // the bytes of a stored count printed again (reportId names it); not taken up by itself
};

// One printout of the inbox and what became of it.
struct TInboxPrintout
{
    QString path; // absolute path of the printout file
    QString name; // "YYYY-MM-DD/<file>", relative to the inbox folder
    QDateTime received;
    QString source; // serial, fetch, file, import, ...
    TPrintoutState state = TPrintoutState::Pending;
    int reportId = 0; // Stored; Reprint: the count it repeats
    QString by;       // Cancelled: the operator
    QDateTime at;     // when the last outcome was recorded
    QString reason;   // Failed, Reprint; for Pending, why the last attempt did not store it
    // The inbox's own count of arrivals (0 for a printout received before it kept one): the order printouts
    // came in, whatever the clock said.
    qint64 sequence = 0;
};

// Every printout the program receives is first written here, with exactly the bytes the machine sent, to a
// file of its own under <data folder>/printouts/YYYY-MM-DD/, and flushed to the disk before anything else
// happens to it. What became of each printout is appended to that day's state file, inbox.log (one
// tab-separated line per event, the last line of a printout wins): appending one line costs far less than a
// file per outcome and stays whole when two programs (the listener and kasjer-cli import) write at once.
// Files only: the inbox keeps working when the database cannot be written. Safe from any thread and process.
// A printout still coming off the serial line is a partial file, <name>.part, beside them and outside every
// listing until its end marker makes it <name>.txt.
class TPrintoutInbox
{
public:
    explicit TPrintoutInbox(const QString& dataFolder);

    QString folder() const { return FRoot; }

    // The bytes of a printout file, whole; throws std::runtime_error when the file cannot be opened or read to
    // its end (a failed read is never an empty printout).
    static QByteArray readPrintout(const QString& path);

    // Writes the printout to a new file and flushes it; returns the file's path. Throws std::runtime_error
    // when the file cannot be written.
    QString receive(const QByteArray& bytes, const QString& source);

    // Keeps the printouts of the serial line as their bytes come: each in a partial file of the day it began,
    // synced when asked, renamed to a printout of this inbox (received from LineSource) when finished, failed
    // with the reason when given up. A failed call removes the partial file: the reader holds the bytes. A
    // printout left open when the sink goes stays a partial file for recoverPartials.
    std::unique_ptr<TPrintoutSink> lineSink();
    // Partial files an earlier run left behind (a stop or a crash before the end marker) become failed
    // printouts with the reason IncompleteReason, journaled one by one; empty ones are removed. Returns how many
    // were kept. For the program that owns the line only, before anything takes up pending printouts: a
    // partial file of a running reader is not left over.
    int recoverPartials();
    static constexpr const char* LineSource = "serial";
    static constexpr const char* IncompleteReason = "niekompletny wydruk";
    static constexpr const char* PartialSuffix = ".part";

    // Outcomes. False when the state file could not be written (the reason is in the journal).
    // recordedElsewhere: the database recorded the printout with the count, in the count's transaction (see
    // setStoredLookup), so the line need not be flushed on its own: lost in a crash, the lookup stands in for it.
    bool markStored(const QString& path, int reportId, bool recordedElsewhere = false);
    // Also kept as a mark file beside the printout (<name>.cancelled), which no state file can lose.
    bool markCancelled(const QString& path, const QString& by);
    // The operator takes a cancelled printout up again: its cancel mark goes.
    void reopened(const QString& path);
    static QString cancelMarkOf(const QString& path);
    static constexpr const char* CancelSuffix = ".cancelled";
    bool markFailed(const QString& path, const QString& reason);
    bool markPending(const QString& path, const QString& reason);
    // reason: what the printout was, when more than blank paper (an empty count).
    bool markIgnored(const QString& path, const QString& reason = QString());
    bool markReprint(const QString& path, int reportId);
    // Why a reprint was not stored, as the inbox and kasjer-cli say it.
    static QString reprintReason(int reportId);

    // True for a file inside this inbox's folder.
    bool holds(const QString& path) const;
    // What the inbox knows of one of its files (state Pending when it has recorded nothing).
    TInboxPrintout find(const QString& path) const;
    // Every printout, oldest first; only those waiting with pendingOnly.
    QList<TInboxPrintout> list(bool pendingOnly = false) const;
    // The printout a report was stored from, or the empty text.
    QString fileOfReport(int reportId) const;

    // The database's record of which report each printout became: given its name ("YYYY-MM-DD/<file>"), the
    // report stored from it, 0 for none; it throws when it cannot tell. A printout the state file still shows
    // as pending but the database knows as stored is listed as stored; one it cannot tell about is listed as
    // failed with the reason rather than taken up again. A printout the state file shows as stored as a report
    // the database does not link to it (a database restored from an older copy, where that number may now be
    // another count) is listed as stored as the report the database names, or as failed with the reason when
    // it names none: never under the number the state file gives. Asked on the thread that lists; a link
    // confirmed once is not asked again.
    void setStoredLookup(std::function<qint32(const QString& name)> lookup);
    // When a report was stored (invalid when there is no such report): a printout stored before the database
    // kept links has none, and its state file's report is trusted when that report was stored when the state
    // file says.
    void setReportTimeLookup(std::function<QDateTime(qint32 reportId)> lookup);
    // "YYYY-MM-DD/<file>" of a file in the inbox.
    static QString nameOf(const QString& path);
    // What identifies a printout's text whatever road brought it: SHA-256 (hex) of its bytes with line ends
    // made one, the end marker and the paper fed on after it left out.
    static QString digestOf(const QByteArray& bytes, const QByteArray& endMarker);

    static QString stateName(TPrintoutState state);
    static constexpr const char* StateFileName = "inbox.log";
    static constexpr const char* SequenceFileName = "sequence";

private:
    class TLineSink;

    // at: when it happened, now when invalid.
    bool append(const QString& path, const QString& event, const QStringList& fields, bool sync = true,
                const QDateTime& at = QDateTime()) const;
    // Opens a new file of the day's folder named <time of now>-NNN<suffix>, a name that neither a printout
    // nor a partial file of the folder has; returns its path. Throws when none can be made.
    QString createFile(QFile& file, const QString& suffix, const QDateTime& now, QIODevice::OpenMode extra = {});
    // The printout file a partial file becomes when its own name is free.
    static QString printoutOfPartial(const QString& partPath);
    // The lines of a printout from the line that ends (received, and failed with the reason when given);
    // throws when the failure cannot be recorded.
    void recordEnd(const QString& path, const QString& failure, qint64 sequence, const QDateTime& at = QDateTime());
    // The next number of the inbox's arrival count, shared by every program on the folder (0 when it cannot be
    // had: the printout is then ordered by its time).
    qint64 nextSequence();
    // Renames a partial file to the printout of its name, or of the next free number; returns the new path.
    QString completePartial(const QString& partPath);

    // Pending printouts the lookup knows as stored become Stored; their missing line is written once. Stored
    // ones are checked against the lookup.
    void resolve(QList<TInboxPrintout>& printouts) const;
    void checkStored(TInboxPrintout& printout) const;
    // Journals a printout's problem once per run.
    void reportOnce(const TInboxPrintout& printout, const QString& text) const;

    QString FRoot;
    mutable QMutex FLock;
    std::function<qint32(const QString&)> FStoredLookup;
    std::function<QDateTime(qint32)> FReportTimeLookup;
    // Links the database confirmed this run (name -> report), and the printouts already journalled.
    mutable QMutex FCheckLock;
    mutable QHash<QString, qint32> FConfirmed;
    mutable QSet<QString> FReported;
};
