#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QQueue>
#include <QSet>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QObject;
class TCalculating;
class TDevController;
class TPrintoutInbox;
class TRS232;
class TReportStore;

// What to do with a parsed count: takes the counting result JSON and a read-only flag, returns true when
// the report was stored.
using TCalculatingActionMode = std::function<bool(const QString& json, bool readOnly)>;

// The road of one count: printout text → parser JSON → confirmation → one-transaction store → hand-off to
// the integrations. The confirmation step (the edit dialog) and everything else the window supplies are
// injected, so the road runs and is tested without a window. Main thread only.
class TReportPipeline
{
public:
    // Shows the count for confirmation, edits it in place and appends one text per change; returns the
    // modal result (1 = store).
    using TConfirmStep = std::function<int(TCalculating& report, bool readOnly, QStringList& changes)>;
    // Receives a count as it was stored.
    using TStoredHandler = std::function<void(const TCalculating& stored)>;

    TReportPipeline(const QSqlDatabase& database, TReportStore& store);
    ~TReportPipeline();

    void setDeviceController(std::function<TDevController*()> controller) { FController = std::move(controller); }
    void setConfirmStep(TConfirmStep step) { FConfirm = std::move(step); }
    void setDebugWindow(std::function<void(const QString&)> append) { FDebugWindow = std::move(append); }
    void setAfterStore(std::function<void()> refreshGrid) { FRefreshGrid = std::move(refreshGrid); }
    // Told of every count stored by the printout road. The peers are not called from here: their deliveries
    // were recorded with the count and go through the outbox.
    void setOnStored(TStoredHandler handler) { FOnStored = std::move(handler); }
    // Told of every new count before it is confirmed (background: no dialog follows). Whatever it does or
    // throws, the count goes on to be confirmed and stored.
    using TArrivalHandler = std::function<void(const TCalculating& report, bool background)>;
    void setOnArrival(TArrivalHandler handler) { FOnArrival = std::move(handler); }

    // FMethodAfterCalculating: the step in force (EditAndSaveReport, EditAndSaveReportInBackground or unset).
    void setMethodAfterCalculating(TCalculatingActionMode method) { FMethodAfterCalculating = std::move(method); }
    const TCalculatingActionMode& methodAfterCalculating() const { return FMethodAfterCalculating; }
    // The two steps ready to be put in force.
    TCalculatingActionMode editAction();
    TCalculatingActionMode backgroundAction();

    // The printout inbox: every printout is kept there before it is parsed, with its outcome.
    // The inbox every printout is kept in; it learns from this pipeline's database which printouts were stored.
    void setInbox(TPrintoutInbox* inbox);
    TPrintoutInbox* inbox() const { return FInbox; }
    // Who cancels a report dialog, as the inbox records it.
    void setOperatorName(std::function<QString()> name) { FOperatorName = std::move(name); }
    // Told of every printout that did not become a stored count for a reason other than the operator's
    // cancel: the reason and the inbox file that keeps it (empty when even that could not be written).
    using TNotStoredHandler = std::function<void(const QString& reason, const QString& inboxFile)>;
    void setOnNotStored(TNotStoredHandler handler) { FOnNotStored = std::move(handler); }
    // While nobody is signed in (and background mode is not running) printouts are kept pending in the
    // inbox, opened for no one and stored under no one, until takeUpPending.
    void setHoldPrintouts(bool hold);
    bool holdPrintouts() const { return FHold; }

    // Entry for every printout (serial reader, on-demand fetch, text file): kept in the inbox (source names
    // the road it came by), then parsed, confirmed and stored.
    void hndOnTaskNewReport(const QString& text) { setRawReportData(text); }
    void setRawReportData(const QString& text) { setRawReportData(text, QStringLiteral("serial")); }
    void setRawReportData(const QString& text, const QString& source);
    // Entry for a printout already in the inbox (the serial reader keeps it there before the hand-off); an
    // empty inboxFile when it could not be written there (it is then held in memory until it can).
    void takeUpPrintout(const QString& text, const QString& inboxFile,
                        const QString& source = QStringLiteral("serial"));
    // Joins an automatic-mode reader to this road: it keeps every printout in the inbox on its own thread as
    // the bytes come, posts it to takeUpPrintout without waiting, and reopens a lost port every reconnectMsecs.
    // Printouts posted before the reader goes away still arrive while this pipeline exists.
    void attachReader(TRS232& reader, int reconnectMsecs = ReconnectIntervalMs);
    static constexpr int ReconnectIntervalMs = 3000;
    // Opens a printout of the inbox for confirmation once more, on the operator's word: one cancelled, one that
    // failed, or one still waiting. One stored already is not stored again. False while a report is being
    // confirmed (it must be closed first); throws when the file cannot be read.
    bool reopenPrintout(const QString& inboxFile);
    // Every printout still pending in the inbox, oldest first. Stops at the first one whose store fails;
    // returns how many were taken up.
    int takeUpPending();
    // Pending printouts of the inbox.
    int pendingInInbox() const;

    // Taking up again, every few seconds (the desk's timer): printouts held in memory are written to the inbox
    // (and taken up), and with retryPending a store that failed earlier in this run is tried again, oldest
    // first. Nothing happens while a printout is being confirmed.
    void retryWaiting();
    void setRetryPending(bool retry) { FRetryPending = retry; }
    static constexpr int RetryIntervalMs = 5000;
    // Printouts that neither the inbox nor the database would take (a full disk): kept here, oldest first.
    int heldInMemory() const { return int(FHeld.size()); }
    // Told whenever that number changes.
    void setOnHeldChanged(std::function<void(int held)> handler) { FOnHeldChanged = std::move(handler); }
    // At exit: each printout still held is written wherever it can be (the inbox, the per-user data folder,
    // or else the journal as a Data line); returns where each went.
    QStringList saveHeld();

    // What became of the last printout taken up.
    enum class TOutcome {
        None,
        Stored,
        Cancelled,
        Held,
        Ignored,
        Refused,
        NotStored,
        // The parse holds no count (a fragment, a printout of another model): kept as failed, never stored.
        Incomplete,
        // The printout is stored already (lastStoredId names the count): not stored a second time.
        AlreadyStored,
        // The machine printed a stored count again (lastStoredId names it): kept in the inbox, not stored.
        Reprint,
    };
    // A printout whose parse holds no count: no denomination or voucher line, or no header of its model.
    static bool holdsCount(const TCalculating& report);
    // Inbox reason of such a printout.
    static const QString IncompleteReason;
    // Why a printout that came while nobody was signed in, and that the inbox could not keep, was not stored.
    static const QString NobodySignedInReason;
    // A printout whose bytes are those of a stored count's printout: the machine's key that prints the last
    // count again. Set while such a printout is being confirmed or stored, otherwise reportId is 0.
    struct TReprint
    {
        qint32 reportId = 0;
        QDateTime storedAt; // when report reportId was stored; invalid when unknown
    };
    const TReprint& reprint() const { return FReprint; }
    // The stored count a printout repeats, 0 when none. Only a printout that holds a count with its date and
    // time can be a reprint: without them two counts of the same notes print the same bytes. Throws when the
    // database cannot be asked.
    TReprint reprintOf(const QString& text);
    static bool carriesDateAndTime(const TCalculating& report);
    // Stores reprints as new counts without asking (kasjer-cli import --again).
    void setStoreReprints(bool store) { FStoreReprints = store; }
    TOutcome lastOutcome() const { return FLastOutcome; }
    QString lastReason() const { return FLastReason; }
    int lastStoredId() const { return FLastStoredId; }
    // True for a printout that holds nothing but blanks and line breaks (the model's end marker aside).
    static bool isBlankPrintout(const QString& text, const QString& endMarker);
    static QString escSpecialChars(const QString& text);

    bool EditAndSaveReport(const QString& json, bool readOnly);
    bool EditAndSaveReportInBackground(const QString& json, bool readOnly);

    // Answers for the sorter server; called on the main thread.
    std::unique_ptr<QMap<QString, QString>> hndNoeOnGetDevice();
    void hndNoeOnGetStatus(const QString& idDevice, quint8& status, QString& statusMsg);
    void hndNoeOnGetResult(const QString& idDevice, QString& jsonReports, quint8& count);
    void hndNoeOnClearResult();

    // True for an inbox file this run has taken to an end or is working on.
    bool takenUp(const QString& inboxFile) const { return FTaken.contains(inboxFile); }

    // Printouts waiting for the edit dialog to close.
    qsizetype pendingCount() const { return FPending.size(); }
    bool confirming() const { return FConfirming; }

private:
    struct TQueued
    {
        QString text;
        QString inboxFile;
        QString source;
    };
    struct THeld
    {
        QString text;
        QString source;
        // Empty for a printout still to be taken up; otherwise why it is no count (kept as failed).
        QString failure;
    };
    void drainQueue();
    // processPrintout, and a printout the inbox could not keep and the road did not take to an end is held.
    void takeUp(const QString& text, const QString& inboxFile, const QString& source);
    void processPrintout(const QString& text, const QString& inboxFile);
    void holdForSignIn(const QString& text, const QString& source);
    void holdInMemory(const THeld& held);
    void heldChanged();
    void recordOutcome(const QString& inboxFile, bool recordedWithCount = false);
    std::unique_ptr<TCalculating> reportFromJson(const QString& json) const;
    TReprint reprintOf(const QString& text, const QString& endMarker, const TCalculating& parsed);
    QDateTime reportStoredAt(qint32 reportId) const;
    void handOff(const TCalculating& stored);
    void arrived(const TCalculating& report, bool background);

    mutable QSqlQuery FQuery;
    TReportStore& FStore;
    std::function<TDevController*()> FController;
    TConfirmStep FConfirm;
    std::function<void(const QString&)> FDebugWindow;
    std::function<void()> FRefreshGrid;
    TStoredHandler FOnStored;
    TArrivalHandler FOnArrival;
    TCalculatingActionMode FMethodAfterCalculating;

    // The last count stored by this run's store call, handed to the integrations after the action returns.
    std::unique_ptr<TCalculating> FLastStored;
    bool FConfirming = false;
    bool FInPrintout = false;
    QQueue<TQueued> FPending;
    // Inbox files this run has taken to an end or is working on: a printout listed as pending while its
    // hand-off is still on the way must not be taken up twice.
    QSet<QString> FTaken;

    TPrintoutInbox* FInbox = nullptr;
    // Receives the printouts readers post to this pipeline; lives as long as it does.
    std::unique_ptr<QObject> FReaderContext;
    std::function<QString()> FOperatorName;
    TNotStoredHandler FOnNotStored;
    bool FHold = false;
    // Pending printouts not yet listed since holding ended: new ones wait behind them.
    bool FScanDue = false;
    // A store failed in this run: the inbox's pending printouts are tried again.
    bool FRetryDue = false;
    bool FRetryPending = false;
    QList<THeld> FHeld;
    // The reason each inbox file was last said not to be stored: trying again says it once, not every time.
    QHash<QString, QString> FSaid;
    std::function<void(int)> FOnHeldChanged;
    TOutcome FLastOutcome = TOutcome::None;
    QString FLastReason;
    int FLastStoredId = 0;
    TReprint FReprint;
    bool FStoreReprints = false;
    // The operator saw the reprint warning in the dialog: nothing more to say about it.
    bool FReprintShown = false;
};
