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

#include "storage/reportstore.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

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
    // throws, the count goes on to be confirmed and stored. report is the very object then confirmed and
    // stored; checked is what its checks read: the same count, with the totals line a model prints but its
    // layout does not parse added where the printout has one.
    using TArrivalHandler =
        std::function<void(const TCalculating& report, const TCalculating& checked, bool background)>;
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
    QString operatorName() const { return FOperatorName ? FOperatorName() : QString(); }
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
    // fromLine: the text came off the serial line, and may become a count only with the model's end marker.
    // again: stored as a new count even when the same printout text is a stored count (kasjer-cli import
    // --again); it is then a numbered copy of that printout.
    void takeUpPrintout(const QString& text, const QString& inboxFile, const QString& source = QStringLiteral("serial"),
                        bool fromLine = false, bool again = false);
    // Joins an automatic-mode reader to this road: it keeps every printout in the inbox on its own thread as
    // the bytes come, posts it to takeUpPrintout without waiting, and reopens a lost port every reconnectMsecs.
    // Printouts posted before the reader goes away still arrive while this pipeline exists.
    void attachReader(TRS232& reader, int reconnectMsecs = ReconnectIntervalMs);
    static constexpr int ReconnectIntervalMs = 3000;
    // Entry for a printout the reader cut off before its end marker (why says what cut it: a header of the next
    // printout, a quiet line). Its inbox file is failed as incomplete already; when its bytes are another
    // model's printout, that is what it is failed as, and either way it is said.
    void takeUpUnfinished(const QString& text, const QString& inboxFile, const QString& why);
    // The model whose printout the text is, when it is not the chosen one's: its layout holds a count, or the
    // text ends with its end marker. Empty when no other model claims it.
    QString otherModelOf(const QString& text);
    static QString otherModelReason(const QString& model, const QString& chosen);
    static bool isOtherModelReason(const QString& reason);
    // The model such a reason names ("Sarnix"); empty for any other reason.
    static QString otherModelIn(const QString& reason);
    // Takes a printout of the inbox up as a printout of the model named (as otherModelIn gives it), on the
    // operator's word: parsed, confirmed and stored like any other. False while a report is being confirmed;
    // throws when the file cannot be read or there is no such model.
    bool reopenPrintoutAs(const QString& inboxFile, const QString& model);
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
    // Of them, stored counts whose raw printout is in memory only: never fully kept until it is on disk.
    int storedAwaitingPrintout() const;
    // Told whenever that number changes.
    void setOnHeldChanged(std::function<void(int held)> handler) { FOnHeldChanged = std::move(handler); }
    // At exit: each printout still held is written wherever it can be (the inbox, the per-user data folder,
    // or else the journal as a Data line); returns where each went.
    QStringList saveHeld();
    // The per-user folder where saveHeld puts what the data folder's disk would not take (one per data folder).
    static QString heldFolder();
    // At start: printouts saveHeld left in that folder go back into the inbox, oldest first, as what they were
    // (a stored count's linked to it, a failed one failed), each journaled; returns how many.
    int takeBackHeld();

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
        // A complete printout of a count of nothing (header and zero totals): no count, nothing to print again.
        Empty,
    };
    // A printout whose parse holds no count: no denomination or voucher line, or no header of its model.
    static bool holdsCount(const TCalculating& report);
    // Inbox reason of such a printout.
    static const QString IncompleteReason;
    // Inbox reason of a complete printout that counted nothing.
    static const QString EmptyReason;
    // A printout with its header and totals of zero but no denomination line: the machine counted nothing.
    static bool isEmptyCount(const TCalculating& report);
    // Why a printout that came while nobody was signed in, and that the inbox could not keep, was not stored.
    static const QString NobodySignedInReason;
    // A printout whose bytes are those of a stored count's printout: the machine's key that prints the last
    // count again. Set while such a printout is being confirmed or stored, otherwise reportId is 0.
    struct TReprint
    {
        qint32 reportId = 0;
        QDateTime storedAt; // when report reportId was stored; invalid when unknown
    };
    const TReprint& reprint() const;
    // The stored count a printout repeats, 0 when none. Only a printout that holds a count with its date and
    // time can be a reprint: without them two counts of the same notes print the same bytes. Throws when the
    // database cannot be asked.
    TReprint reprintOf(const QString& text);
    static bool carriesDateAndTime(const TCalculating& report);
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
        bool fromLine = false;
        bool again = false;
    };
    // What judging a printout found that its store needs.
    struct TJudged
    {
        QString json;
        QString digest;
        TReprint reprint;
        // Only a count with its date and time can be a reprint: two counts of the same notes without them print
        // the same bytes, and each is a count of its own.
        bool dated = false;
    };
    // The printout being confirmed and stored: what its store records and whether it repeats a stored count.
    struct TInHand
    {
        TStoreRequest request;
        TReprint reprint;
    };
    struct THeld
    {
        QString text;
        QString source;
        // Empty for a printout still to be taken up; otherwise why it is no count (kept as failed).
        QString failure;
        // A stored count whose raw printout the inbox could not take: written as that count's printout.
        qint32 storedAs = 0;
    };
    void drainQueue();
    // processPrintout, and a printout the inbox could not keep and the road did not take to an end is held.
    void takeUp(const QString& text, const QString& inboxFile, const QString& source, bool fromLine = false,
                bool again = false);
    // fromLine: the text came off the serial line (or from an inbox file of no other known road); it may become
    // a count only when it ends with the model's end marker.
    // The road of one printout, in its steps: take in, judge, store, tell.
    // asModel: read with that model's controller instead of the chosen one's (the operator's word).
    void processPrintout(const QString& text, const QString& inboxFile, bool fromLine = false, bool again = false,
                         TDevController* asModel = nullptr);
    // False for an inbox file this run has taken up already.
    bool takeIn(const QString& inboxFile);
    // What the printout is: an outcome is set when it is no count to store (stored already, blank, held, empty,
    // incomplete, another model's); otherwise what its store needs. parsed: the parser has run.
    TJudged judge(const QString& text, const QString& inboxFile, bool fromLine, bool again, bool& parsed,
                  TDevController* asModel);
    // Confirmation and store through the step in force, with the printout in hand.
    void store(const TJudged& judged, const QString& inboxFile, bool again);
    // The inbox learns the outcome, and whoever listens is told what did not become a count.
    void tell(const QString& inboxFile);
    static QString alreadyStoredReason(qint32 reportId);
    // True when the store stored; otherwise the outcome says why not.
    bool takeStoreResult(const TStoreResult& result, const QString& where);
    void holdForSignIn(const QString& text, const QString& source);
    void holdInMemory(const THeld& held);
    // A held printout of a stored count, now in the inbox file: linked to its count and recorded as stored.
    void keepAsStored(const QString& file, qint32 reportId, const QString& where);
    void heldChanged();
    void recordOutcome(const QString& inboxFile, bool recordedWithCount = false);
    std::unique_ptr<TCalculating> reportFromJson(const QString& json) const;
    TReprint reprintOfDigest(const QString& digest, const TCalculating& parsed);
    // The other models' controllers, made when first asked for.
    std::vector<std::unique_ptr<TDevController>> FOtherModels;
    void makeModels();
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
    // The printout on its way while FInPrintout: the arrival check reads its totals line.
    QString FPrintoutText;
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
    std::optional<TInHand> FInHand;
    // The operator saw the reprint warning in the dialog: nothing more to say about it.
    bool FReprintShown = false;
};
