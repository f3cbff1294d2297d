#pragma once

#include "serial/printoutsink.h"
#include "serial/threadsafestring.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QMap>
#include <QMutex>
#include <QQueue>
#include <QRegularExpression>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

// Raised by Open and ReadBuffer; the message is the reader's error text.
class ERSException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

using TOnTaskEvent = std::function<void(const QString& AMessage)>;
using TOnChangeState = std::function<void(bool active)>;
// A complete printout and the inbox file that already keeps it (empty without an inbox, or when the disk
// refused it).
using TOnTaskPrintout = std::function<void(const QString& text, const QString& inboxFile)>;
// A printout that never reached its end marker: the head of a new printout came first, or the line stayed quiet.
// Its inbox file (empty when none keeps it) is already failed as incomplete; why says what cut it off.
using TOnTaskUnfinished = std::function<void(const QString& text, const QString& inboxFile, const QString& why)>;
// The line went away (up false, with the reason) or came back (up true).
using TOnLineState = std::function<void(bool up, const QString& reason)>;

// Line settings as read from PortIni; 0 where the text named no supported value. The numbering of
// parity (0 none, 1 odd, 2 even, 3 mark, 4 space) and stop bits (0 one, 1 one and a half, 2 two)
// is the one settings files written on Windows stations use.
struct TLineSettings
{
    quint32 BaudRate = 0;
    quint8 ByteSize = 0;
    quint8 Parity = 0;
    quint8 StopBits = 0;
};

// Milliseconds (the multipliers in milliseconds per byte).
struct TCommTimeouts
{
    quint32 ReadIntervalTimeout = 0;
    quint32 ReadTotalTimeoutMultiplier = 0;
    quint32 ReadTotalTimeoutConstant = 0;
    quint32 WriteTotalTimeoutMultiplier = 0;
    quint32 WriteTotalTimeoutConstant = 0;
};

class TPrintoutPost;

// One serial port and the printouts a counting machine sends on it. In automatic mode (run as task)
// the thread reads from the creator's next event-loop turn on and posts every complete printout to the
// thread that created the reader without waiting for it, so the line is read while a handler keeps a dialog
// open; in manual mode the thread never runs and ReadBuffer reads one printout on request.
// Create it on the main thread: every event is delivered there.
class TRS232 : public QThread
{
    Q_OBJECT

public:
    TRS232(const QString& AParams, const QByteArray& AEOT, bool AAsTask, QObject* parent = nullptr);
    ~TRS232() override;

    bool Active() const;
    // Opening may throw ERSException; closing in automatic mode first stops the reading thread.
    void setActive(bool value);
    bool RaiseException() const;
    void setRaiseException(bool value);
    quint32 ReadMaxCount() const;
    void setReadMaxCount(quint32 value);
    QString PortCaption() const;
    bool RunAsTask() const;
    QString Errors() const;
    // The error text as an operator should read it: on Linux the names of Windows calls in it are said in
    // plain words, the text itself in brackets. Unchanged on Windows.
    QString ErrorsInPlainWords() const;

    void setOnRsTaskError(TOnTaskEvent handler);
    void setOnTaskNewReport(TOnTaskEvent handler);
    void setOnChangeState(TOnChangeState handler);

    // Set these right after construction: the reading thread starts only when the creator is back in its
    // event loop.
    // With a printout handler, complete printouts go to it (with their inbox file) instead of OnTaskNewReport.
    // Either handler gets them one at a time, oldest first, never inside itself. They are posted through
    // context (the reader itself when none is given), which must outlive the reading thread: with one that
    // outlives the reader, printouts read before a stop still arrive. What is posted but never delivered is
    // journaled (the text too, when no inbox file keeps it).
    void setOnTaskNewPrintout(TOnTaskPrintout handler, QObject* context = nullptr);
    // Where the bytes of each printout are kept as they come off the line (synced at the end marker and
    // within SyncDelayMs of the first unsynced byte). Without one, or while it fails, printouts are held in
    // memory only.
    void setPrintoutSink(std::unique_ptr<TPrintoutSink> sink);
    // What the first lines of a printout of the model look like (a pattern of the device's header). A header
    // that begins after more than blanks of a printout whose end marker has not come ends that printout
    // there: it is kept as incomplete, never merged into the next one. Empty: printouts end at the marker only.
    void setPrintoutHead(const QString& pattern);
    // Told of every printout cut off before its end marker (by a header or a quiet line), through the same
    // hand-off and in the same order as the complete ones. Without it they are only journaled.
    void setOnTaskUnfinishedPrintout(TOnTaskUnfinished handler);
    // A printout whose bytes stop coming for this long before its end marker has ended: no machine pauses that
    // long inside one.
    void setQuietLineMs(int msecs);
    static constexpr int QuietLineMs = 5000;
    static constexpr int SyncDelayMs = 250;
    // Reopening: with an interval above 0 the reading thread does not end when the port cannot be opened
    // or is lost; it journals it, tells OnLineState (queued, not waited for) and tries again every interval
    // until the port is back. 0 (the default): the thread ends, as a reader without a supervisor should.
    void setReconnectInterval(int msecs);
    void setOnLineState(TOnLineState handler);
    // Tries of the reading thread to open the port so far: while the port is missing, the one sign that the
    // reader is still at it, since a loss is said only once.
    int openTries() const { return FOpenTries; }
    // How often the reading thread's wait for the line has ended so far: on a quiet line once a wait slice
    // (a second), or when a sync falls due; never once a tick.
    quint64 Wakeups() const { return FWakeups; }
    // The most a receive buffer may hold without an end marker. A printout past it is too long for the line:
    // it is no longer held in memory but still kept whole in its inbox file as it comes, up to its end marker
    // or a quiet line, and then failed with TooLongReason (a wrong device model, which never sends the marker
    // waited for, ends the same way). Without a working sink the buffer is given up as a failed piece.
    void setReceiveLimit(qsizetype chars);
    // The inbox's reason for a printout past the receive limit (followed by its length).
    static constexpr const char* TooLongReason = "wydruk za długi dla łącza";
    // A count of some 200 000 notes with their serial numbers (about 20 characters a note), far beyond a
    // machine's day: no printout a machine can print is given up for its length.
    static constexpr qsizetype DefaultReceiveLimit = 4 * 1024 * 1024;
    // A printout is coming off the line: more than blanks have arrived since the last end marker, the latest
    // of them within quietMs. Ending the program now would cut it off (its head is kept as incomplete and has
    // to be printed again); one stalled for longer is not waited for.
    bool ReceivingPrintout(int quietMs = ReceivingQuietMs) const;
    static constexpr int ReceivingQuietMs = 10000;

    bool Open();
    // One manual read; called from a worker thread, never from the reader's own thread.
    QByteArray ReadBuffer(const QByteArray& EOT);

    // What the settings string was read into.
    QMap<QString, QString> Params() const { return FParams; }
    TLineSettings LineSettings() const { return Fdcb; }
    TCommTimeouts Timeouts() const { return FTimeouts; }
    // The device the port name leads to on this system.
    QByteArray PortNum() const { return FPortNum; }

    // "Port" value -> (caption, device path). Unix: "3" -> ("COM3", "/dev/ttyS2"), "ttyUSB0" -> ("ttyUSB0",
    // "/dev/ttyUSB0"). Windows: "3" -> ("COM3", "\\.\COM3"), "\\.\COM12" -> unchanged both.
    static void ResolvePortName(const QString& APortValue, QString& ACaption, QByteArray& APath);

    static const char* const TaskErrorMessage; // "Błąd monitorowania portu RS232"
    // The inbox's reason for a printout cut off before its end marker.
    static constexpr const char* IncompleteReason = "niekompletny wydruk";

protected:
    virtual bool HasErrors() const;
    virtual bool DoOpen();
    virtual bool DoClose();
    virtual bool DoSetup();
    virtual bool DoSetTimeouts();

    void run() override;

    // Replaces the error text; a non-zero osError (errno, or GetLastError on Windows) adds
    // ", lastErrorCode = N, msg: ...".
    void SetError(const QString& AText, int osError);
    void CheckErrors();

    // The system's port calls (serialport_<system>.cpp). How many bytes wait in the driver's queue, -1 when
    // the status query fails; reads up to size bytes, 0 when none is ready, -1 when the read fails. A
    // failure gives the system's error code in osError.
    int PortBytesWaiting(int& osError);
    qint64 PortRead(char* buffer, qint64 size, int& osError);
    // Waits until the port has something to read (or has hung up), a stop is asked for, or msecs pass; the
    // thread sleeps in the system meanwhile. -1 when the wait itself fails.
    int PortWaitReadable(int msecs, int& osError);
    // Sleeps up to msecs unless a stop is asked for.
    void WaitForStop(int msecs);
    // Ends a wait of the reading thread at once; called by the stopping thread.
    void WakeReader();
    void OpenWake();
    void CloseWake();

private:
    struct TDuePrintout
    {
        QString text;
        QString inboxFile;
        // Empty for a complete printout; otherwise why it was cut off.
        QString why;
    };

    void ReadParams(const QString& AParams);
    void ReadPortIni(const QString& AValue);
    // Takes bytes read into the receive buffer and the sink; each end marker among them completes a printout
    // at once, which then waits in FDue for its hand-off.
    void TakeFromLine(const QByteArray& bytes);
    // Hands over the oldest complete printout, one per read.
    void ExtractReport();
    // Hands over every complete printout still waiting: no further read is coming for now.
    void HandOverDue();
    void StopReading();
    void NotifyChangeState(bool active);
    // Posts the error event to the owner's thread; dropped when a stop was asked for before it runs.
    void HandOffError();
    // Reading until an error or a stop; false after an error.
    bool ReadUntilError();
    // The sink's side of a printout (reading thread only).
    void KeepBytes(const QByteArray& bytes);
    void SyncIfDue();
    int NextWaitMs() const;
    QString FinishPrintout(const QString& failure);
    void SinkFailed(const QString& what);
    // The first position after which a header of a new printout begins inside the open one, 0 when none (only
    // a header whose match ends at or after searchFrom, before limit, is new).
    qsizetype NextHead(const QString& data, qsizetype searchFrom, qsizetype limit) const;
    // Ends the open printout at length characters (what follows belongs to the next one) as incomplete, and
    // queues it for the unfinished hand-off.
    void CutUnfinished(QString& data, qsizetype length, qsizetype& fresh, const QString& why);
    // The line has been quiet for QuietLineMs with a printout open: it has ended without its marker.
    void CutIfQuiet();
    // A printout past the receive limit: its bytes go to the sink only, up to its end marker.
    void TakeOverlong(const QByteArray& bytes);
    // Ends it, kept whole as failed with TooLongReason, and queues it for the unfinished hand-off; with a
    // length, at that many bytes of its file (what follows there is the next printout's head).
    void FinishOverlong(const QString& how, qsizetype length = -1);
    // What memory keeps of a printout past the limit: room for a header or an end marker split between reads.
    static constexpr qsizetype OverlongTailChars = 1024;
    // Gives up the receive buffer (no end marker will come) as a failed printout; returns its file. Bytes no
    // file keeps go to the journal, so that nothing read is gone unsaid.
    QString GiveUpBuffer(const QString& reason);
    void NotifyLineState(bool up, const QString& reason);
    // Sleeps up to msecs unless a stop is requested.
    void PauseUnlessStopped(int msecs);

    std::atomic<bool> FActive{false};
    TThreadSafeString FErrors;
    TThreadSafeString FrsData;
    TOnTaskEvent FOnTaskError;
    QByteArray FEOT;
    TOnTaskEvent FOnTaskNewReport;
    TOnChangeState FOnChangeState;
    QMap<QString, QString> FParams;
    // The open port: a file descriptor on Unix, a HANDLE on Windows; -1 while closed.
    qintptr FComHandle = -1;
    // What a stop writes to so that a waiting reading thread wakes at once (an event descriptor on Linux).
    qintptr FWakeHandle = -1;
    quint32 FReadBufSize = 0;
    quint32 FWriteBufSize = 0;
    quint32 FEvtMask = 0;
    // Windows: the port's driver cannot wait for the port's events, so the reading thread waits on a read of
    // one byte instead; the byte that ends such a wait is held here until the next read takes it.
    bool FWaitByRead = false;
    QByteArray FReadAhead;
    QByteArray FPortNum;
    QString FPortCaption;
    TLineSettings Fdcb;
    TCommTimeouts FTimeouts;
    std::atomic<bool> FRaiseException{true};
    std::atomic<quint32> FReadMaxCount{10000};
    bool FRunAsTask = false;
    TOnTaskPrintout FOnTaskNewPrintout;
    TOnLineState FOnLineState;
    std::atomic<int> FReconnectInterval{0};
    std::atomic<int> FOpenTries{0};
    std::atomic<quint64> FWakeups{0};
    std::atomic<qsizetype> FReceiveLimit{DefaultReceiveLimit};
    // When the latest bytes came off the line (QDeadlineTimer's clock, ms); 0 before any.
    std::atomic<qint64> FLastBytesAt{0};
    QRegularExpression FHeadRe;
    std::atomic<int> FQuietLineMs{QuietLineMs};
    // Bytes of the open printout the sink holds.
    qsizetype FSinkLength = 0;
    // The open printout is past the receive limit: only the sink keeps it. FOverlongTail is its last characters,
    // in which a header or an end marker split between reads begins.
    std::atomic<bool> FOverlong{false};
    qsizetype FOverlongChars = 0;
    QString FOverlongTail;

    // Printouts on their way to the owner's thread; shared with the posted calls, which may outlive the reader.
    std::shared_ptr<TPrintoutPost> FPost;
    // Reading thread only: complete printouts not yet handed over, and the sink's state of the open printout.
    QQueue<TDuePrintout> FDue;
    std::unique_ptr<TPrintoutSink> FSink;
    bool FSinkOpen = false;
    // The sink failed during the open printout: it stays in memory to its end.
    bool FSinkRefused = false;
    // A failure of the sink was journaled; said again only after it has worked in between.
    bool FSinkFailing = false;
    bool FUnsynced = false;
    QDeadlineTimer FSyncDue;

    QMutex FStopLock;
    bool FStopping = false;
};
