#include "serial/serialreader.h"

#include "base/codepage.h"
#include "base/journal.h"

#include <QPointer>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <exception>

using namespace Qt::StringLiterals;

const char* const TRS232::TaskErrorMessage = "Błąd monitorowania portu RS232";

namespace {

constexpr unsigned long TickMs = 20;
// The longest the reading thread sleeps in one wait for the line; a stop or a byte wakes it sooner.
constexpr int WaitSliceMs = 1000;
constexpr int TaskReadSize = 128;

const QString ErrClearCommError = u"ClearCommError"_s;
const QString ErrReadFile = u"ReadFileError"_s;
const QString ErrEotNotReached = u"ReadCharTimeoutError, EOT not reached"_s;
const QString ErrReadTimeout = u"ReadTimeoutError"_s;
const QString Where = u"TRS232.Execute"_s;

// A printout in a journal line: every character outside printable ASCII as [code], so line breaks cannot
// split the entry and the text can be read back exactly.
QString escapedForJournal(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() < 32 || c.unicode() > 126 || c == u'[')
            out += u'[' + QString::number(c.unicode()) + u']';
        else
            out += c;
    }
    return out;
}

// Read from the line and kept nowhere else: the text goes into the journal (Data), said by the Warning or Error
// entry that follows it, which also forces both onto the disk.
void journalUnkept(const QString& text)
{
    AddToLog(TLogLevel::Data, Where, escapedForJournal(text));
}

QString keptWhere(const QString& file)
{
    return file.isEmpty() ? u"kept nowhere but in the journal (the data entry before this one)"_s
                          : u"kept as a failed printout: "_s + file;
}

TOnTaskPrintout effectiveHandler(const TOnTaskPrintout& printoutHandler, const TOnTaskEvent& reportHandler)
{
    if (printoutHandler || !reportHandler)
        return printoutHandler;
    return [reportHandler](const QString& text, const QString&) { reportHandler(text); };
}

quint32 timeoutValue(const QMap<QString, QString>& params, const QString& name)
{
    bool ok = false;
    const quint32 value = params.value(name).toUInt(&ok, 10);
    return ok ? value : 0;
}

// Takes the text before the next "," (trimmed) and removes it together with the ",".
QString takeField(QString& rest)
{
    const qsizetype comma = rest.indexOf(u',');
    if (comma < 0) {
        rest.clear();
        return QString();
    }
    const QString field = rest.left(comma).trimmed();
    rest.remove(0, comma + 1);
    return field;
}

} // namespace

// How complete printouts travel from the reading thread to the owner's: a queue the reading thread fills and
// a call posted to the context that empties it. Shared by the reader and the posted call, so a context that
// outlives the reader still receives what was read before a stop; whatever is left when the last of them
// lets go never reached a handler, and the journal says so.
class TPrintoutPost
{
public:
    struct TItem
    {
        QString text;
        QString inboxFile;
        QString why; // empty for a complete printout
    };

    explicit TPrintoutPost(QObject* context) : FContext(context), FAlive(context) {}
    ~TPrintoutPost()
    {
        for (const TItem& item : std::as_const(FQueue))
            journalUndelivered(item);
    }
    TPrintoutPost(const TPrintoutPost&) = delete;
    TPrintoutPost& operator=(const TPrintoutPost&) = delete;

    // Owner's thread, before the reading thread starts.
    void setContext(QObject* context)
    {
        QMutexLocker lock(&FLock);
        FContext = context;
        FAlive = context;
    }
    void setHandler(TOnTaskPrintout handler) { FHandler = std::move(handler); }
    void setUnfinishedHandler(TOnTaskUnfinished handler) { FUnfinished = std::move(handler); }

    // Reading thread: queued behind what is already on its way, never waited for.
    static void post(const std::shared_ptr<TPrintoutPost>& self, const QString& text, const QString& inboxFile,
                     const QString& why = QString())
    {
        QMutexLocker lock(&self->FLock);
        self->FQueue.enqueue({text, inboxFile, why});
        if (self->FPosted)
            return;
        self->FPosted = true;
        postDelivery(self);
    }

private:
    static void journalUndelivered(const TItem& item)
    {
        if (!item.why.isEmpty()) {
            // Failed already where it is kept; one that no file keeps goes to the journal.
            if (item.inboxFile.isEmpty())
                journalUnkept(item.text);
            return;
        }
        if (!item.inboxFile.isEmpty()) {
            AddToLog(TLogLevel::Warning, Where,
                     u"printout not handed over, the reader is stopping; it stays pending in the inbox: "_s +
                         item.inboxFile);
            return;
        }
        journalUnkept(item.text);
        AddToLog(TLogLevel::Warning, Where,
                 u"printout not handed over, the reader is stopping, and no inbox file keeps it: its text is the "
                 u"data entry before this one"_s);
    }

    // Owner's thread: one printout per call, so that a backlog does not hold up the owner's other events (a
    // stop request among them). No call is posted while a handler runs, so a handler that runs an event loop
    // of its own (a modal dialog) does not get the next printout inside it.
    static void deliver(const std::shared_ptr<TPrintoutPost>& self)
    {
        TItem item;
        {
            QMutexLocker lock(&self->FLock);
            if (self->FQueue.isEmpty()) {
                self->FPosted = false;
                return;
            }
            item = self->FQueue.dequeue();
        }
        const TOnTaskPrintout handler = self->FHandler;
        const TOnTaskUnfinished unfinished = self->FUnfinished;
        if (item.why.isEmpty() ? !handler : !unfinished) {
            journalUndelivered(item);
        } else {
            try {
                if (item.why.isEmpty())
                    handler(item.text, item.inboxFile);
                else
                    unfinished(item.text, item.inboxFile, item.why);
            } catch (const std::exception& e) {
                AddToLog(TLogLevel::Error, Where, QString::fromUtf8(e.what()));
            } catch (...) {
                AddToLog(TLogLevel::Error, Where, u"unknown exception"_s);
            }
        }
        // The handler may have destroyed the context, and with it what the handler works on: what is left stays
        // queued for the journal.
        if (!self->FAlive)
            return;
        QMutexLocker lock(&self->FLock);
        if (self->FQueue.isEmpty())
            self->FPosted = false;
        else
            postDelivery(self);
    }

    // Under FLock.
    static void postDelivery(const std::shared_ptr<TPrintoutPost>& self)
    {
        QMetaObject::invokeMethod(
            self->FContext, [self] { deliver(self); }, Qt::QueuedConnection);
    }

    QMutex FLock;
    // Guarded by FLock.
    QQueue<TItem> FQueue;
    bool FPosted = false;
    QObject* FContext;
    // Owner's thread only.
    QPointer<QObject> FAlive;
    TOnTaskPrintout FHandler;
    TOnTaskUnfinished FUnfinished;
};

TRS232::TRS232(const QString& AParams, const QByteArray& AEOT, bool AAsTask, QObject* parent)
    : QThread(parent), FEOT(AEOT), FRunAsTask(AAsTask), FPost(std::make_shared<TPrintoutPost>(this))
{
    setObjectName(u"kasjer rs233 thread"_s);
    OpenWake();
    ReadParams(AParams);
    setReadMaxCount(10000);
    setRaiseException(true);
    // The thread calls the virtual steps at once, so a subclass that overrides them must not run as a task.
    // It starts once the creator's thread is back in its event loop, so that the handlers and the reopening
    // interval given right after construction are in place before its first try: a port missing at start
    // would otherwise end a thread that was meant to wait for it. A reader stopped before then never starts.
    if (FRunAsTask)
        QMetaObject::invokeMethod(
            this,
            [this] {
                bool stopping = false;
                {
                    QMutexLocker lock(&FStopLock);
                    stopping = FStopping;
                }
                if (!stopping)
                    start();
            },
            Qt::QueuedConnection);
}

TRS232::~TRS232()
{
    StopReading();
    if (FComHandle != -1)
        TRS232::DoClose();
    FActive = false;
    CloseWake();
}

bool TRS232::Active() const
{
    return FActive;
}

void TRS232::setActive(bool value)
{
    if (value) {
        FActive = Open();
    } else {
        if (FRunAsTask && QThread::currentThread() != this)
            StopReading();
        DoClose();
        FActive = false;
    }
    NotifyChangeState(FActive);
}

bool TRS232::RaiseException() const
{
    return FRaiseException;
}

void TRS232::setRaiseException(bool value)
{
    FRaiseException = value;
}

quint32 TRS232::ReadMaxCount() const
{
    return FReadMaxCount;
}

void TRS232::setReadMaxCount(quint32 value)
{
    FReadMaxCount = value;
}

QString TRS232::PortCaption() const
{
    return FPortCaption;
}

bool TRS232::RunAsTask() const
{
    return FRunAsTask;
}

QString TRS232::Errors() const
{
    return FErrors.Value();
}

void TRS232::setOnRsTaskError(TOnTaskEvent handler)
{
    FOnTaskError = std::move(handler);
}

void TRS232::setOnTaskNewReport(TOnTaskEvent handler)
{
    FOnTaskNewReport = std::move(handler);
    FPost->setHandler(effectiveHandler(FOnTaskNewPrintout, FOnTaskNewReport));
}

void TRS232::setOnChangeState(TOnChangeState handler)
{
    FOnChangeState = std::move(handler);
}

void TRS232::setOnTaskNewPrintout(TOnTaskPrintout handler, QObject* context)
{
    FOnTaskNewPrintout = std::move(handler);
    FPost->setHandler(effectiveHandler(FOnTaskNewPrintout, FOnTaskNewReport));
    FPost->setContext(context ? context : this);
}

void TRS232::setPrintoutSink(std::unique_ptr<TPrintoutSink> sink)
{
    FSink = std::move(sink);
}

void TRS232::setPrintoutHead(const QString& pattern)
{
    FHeadRe =
        pattern.isEmpty() ? QRegularExpression() : QRegularExpression(pattern, QRegularExpression::MultilineOption);
}

void TRS232::setOnTaskUnfinishedPrintout(TOnTaskUnfinished handler)
{
    FPost->setUnfinishedHandler(std::move(handler));
}

void TRS232::setQuietLineMs(int msecs)
{
    FQuietLineMs = std::max(msecs, 1);
}

void TRS232::setReconnectInterval(int msecs)
{
    FReconnectInterval = std::max(msecs, 0);
}

void TRS232::setOnLineState(TOnLineState handler)
{
    FOnLineState = std::move(handler);
}

void TRS232::setReceiveLimit(qsizetype chars)
{
    FReceiveLimit = std::max<qsizetype>(chars, 1);
}

void TRS232::NotifyLineState(bool up, const QString& reason)
{
    QMetaObject::invokeMethod(
        this,
        [this, up, reason] {
            const TOnLineState handler = FOnLineState;
            try {
                if (handler)
                    handler(up, reason);
            } catch (const std::exception& e) {
                AddToLog(TLogLevel::Error, u"TRS232.Execute"_s, QString::fromUtf8(e.what()));
            }
        },
        Qt::QueuedConnection);
}

bool TRS232::Open()
{
    const bool opened = DoOpen();
    FActive = opened;
    CheckErrors();
    return opened;
}

bool TRS232::HasErrors() const
{
    return !FErrors.Value().isEmpty();
}

void TRS232::SetError(const QString& AText, int osError)
{
    if (osError == 0) {
        FErrors.setValue(AText);
        return;
    }
    FErrors.setValue(AText + u", lastErrorCode = "_s + QString::number(osError) + u", msg: "_s +
                     qt_error_string(osError));
}

void TRS232::CheckErrors()
{
    if (FRaiseException && HasErrors())
        throw ERSException(FErrors.Value().toStdString());
}

void TRS232::ReadParams(const QString& AParams)
{
    FParams = {
        {u"Port"_s, u"COM1"_s},
        {u"PortIni"_s, u"9600,8,N,1"_s},
        {u"ReadIntervalTimeout"_s, u"10"_s},
        {u"ReadTotalTimeoutConstant"_s, u"2000"_s},
        {u"ReadTotalTimeoutMultiplier"_s, u"0"_s},
        {u"WriteTotalTimeoutMultiplier"_s, u"10"_s},
        {u"WriteTotalTimeoutConstant"_s, u"2000"_s},
    };
    QString text = AParams;
    text.replace(u';', u'\n');
    static const QRegularExpression lineBreak(u"\r\n|\r|\n"_s);
    const QStringList lines = text.split(lineBreak, Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        FParams.insert(line.left(eq), line.mid(eq + 1));
    }

    ResolvePortName(FParams.value(u"Port"_s), FPortCaption, FPortNum);
    ReadPortIni(FParams.value(u"PortIni"_s));
    FTimeouts.ReadIntervalTimeout = timeoutValue(FParams, u"ReadIntervalTimeout"_s);
    FTimeouts.ReadTotalTimeoutConstant = timeoutValue(FParams, u"ReadTotalTimeoutConstant"_s);
    FTimeouts.ReadTotalTimeoutMultiplier = timeoutValue(FParams, u"ReadTotalTimeoutMultiplier"_s);
    FTimeouts.WriteTotalTimeoutMultiplier = timeoutValue(FParams, u"WriteTotalTimeoutMultiplier"_s);
    FTimeouts.WriteTotalTimeoutConstant = timeoutValue(FParams, u"WriteTotalTimeoutConstant"_s);
}

void TRS232::ReadPortIni(const QString& AValue)
{
    static const QStringList baudRates = {u"110"_s,   u"300"_s,   u"600"_s,    u"1200"_s,   u"2400"_s,
                                          u"4800"_s,  u"9600"_s,  u"14400"_s,  u"19200"_s,  u"38400"_s,
                                          u"56000"_s, u"57600"_s, u"115200"_s, u"128000"_s, u"256000"_s};
    static const QStringList dataBits = {u"5"_s, u"6"_s, u"7"_s, u"8"_s};
    static const QStringList parities = {u"N"_s, u"O"_s, u"E"_s, u"M"_s, u"S"_s};
    static const QStringList stopBits = {u"1"_s, u"1.5"_s, u"2"_s};

    QString rest = AValue.toUpper();
    if (!rest.endsWith(u','))
        rest += u',';
    const QString baud = takeField(rest);
    const QString bits = takeField(rest);
    const QString parity = takeField(rest);
    const QString stop = takeField(rest);

    Fdcb = TLineSettings();
    if (baudRates.contains(baud))
        Fdcb.BaudRate = baud.toUInt();
    if (dataBits.contains(bits))
        Fdcb.ByteSize = static_cast<quint8>(bits.toUInt());
    if (const qsizetype p = parities.indexOf(parity); p >= 0)
        Fdcb.Parity = static_cast<quint8>(p);
    if (const qsizetype s = stopBits.indexOf(stop); s >= 0)
        Fdcb.StopBits = static_cast<quint8>(s);
}

void TRS232::run()
{
    FErrors.setValue(QString());
    // The line is down and that has been said; said once per loss, not at every try.
    bool lost = false;
    while (!isInterruptionRequested()) {
        if (!FActive) {
            // A failed try leaves its text behind, which would fail the next one as well.
            FErrors.setValue(QString());
            try {
                ++FOpenTries;
                setActive(true);
            } catch (const ERSException&) {
                const int interval = FReconnectInterval;
                if (interval <= 0)
                    break;
                if (!lost) {
                    lost = true;
                    const QString reason = Errors();
                    AddToLog(TLogLevel::Error, Where,
                             u"port %1 cannot be opened: %2; trying again every %3 s"_s.arg(
                                 FPortCaption, reason, QString::number(interval / 1000.0)));
                    NotifyLineState(false, reason);
                }
                PauseUnlessStopped(interval);
                continue;
            }
            if (lost) {
                lost = false;
                AddToLog(TLogLevel::Information, Where, u"port %1 is back, reception resumed"_s.arg(FPortCaption));
                NotifyLineState(true, QString());
            }
        }
        if (ReadUntilError())
            break;
        // No read follows for a while: what is complete goes now.
        HandOverDue();
        const int interval = FReconnectInterval;
        if (interval <= 0)
            break;
        const QString reason = ErrorsInPlainWords();
        AddToLog(TLogLevel::Error, Where,
                 u"port %1 lost: %2; trying again every %3 s"_s.arg(FPortCaption, reason,
                                                                    QString::number(interval / 1000.0)));
        // Half a printout cannot be finished on a line that went away: it is kept, not dropped.
        const qsizetype partial = FrsData.Value().size();
        if (partial > 0) {
            const QString file = GiveUpBuffer(u"the line was lost before the end marker"_s);
            AddToLog(
                TLogLevel::Warning, Where,
                u"%1 characters received before the line was lost %2"_s.arg(QString::number(partial), keptWhere(file)));
        }
        DoClose();
        FActive = false;
        NotifyChangeState(false);
        lost = true;
        NotifyLineState(false, reason);
        PauseUnlessStopped(interval);
    }
    HandOverDue();
    // An unfinished printout stays where the sink keeps it, on the disk, for the next start to take up as
    // incomplete; one the sink does not hold would end with this thread.
    if (FSinkOpen && FUnsynced) {
        FSyncDue.setRemainingTime(0);
        SyncIfDue();
    }
    const QString open = FrsData.Value();
    if (!FSinkOpen && !open.isEmpty()) {
        journalUnkept(open);
        AddToLog(TLogLevel::Warning, Where,
                 u"%1 characters of an unfinished printout were read when reading ended; they are kept nowhere but "
                 u"in the journal (the data entry before this one)"_s.arg(open.size()));
    }
    // A port that could not be opened ends the thread without the event.
    if (FActive)
        HandOffError();
}

bool TRS232::ReadUntilError()
{
    try {
        QByteArray chunk(TaskReadSize, '\0');
        while (!isInterruptionRequested()) {
            int osError = 0;
            const int readable = PortWaitReadable(NextWaitMs(), osError);
            ++FWakeups;
            if (readable < 0) {
                SetError(ErrClearCommError, osError);
                return false;
            }
            if (isInterruptionRequested())
                break;
            SyncIfDue();
            CutIfQuiet();
            const int waiting = PortBytesWaiting(osError);
            if (waiting < 0) {
                SetError(ErrClearCommError, osError);
                return false;
            }
            if (waiting == 0)
                continue;
            const qint64 got = PortRead(chunk.data(), TaskReadSize, osError);
            if (got < 0) {
                SetError(ErrReadFile, osError);
                return false;
            }
            if (got == 0)
                continue;
            TakeFromLine(chunk.left(got));
            SyncIfDue();
            ExtractReport();
        }
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, Where, QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

void TRS232::PauseUnlessStopped(int msecs)
{
    if (!isInterruptionRequested())
        WaitForStop(msecs);
}

bool TRS232::ReceivingPrintout(int quietMs) const
{
    const qint64 last = FLastBytesAt;
    if (last == 0 || QDeadlineTimer::current().deadline() - last > quietMs)
        return false;
    // Paper fed on after an end marker is no printout.
    return FOverlong || !FrsData.Value().trimmed().isEmpty();
}

void TRS232::TakeFromLine(const QByteArray& bytes)
{
    FLastBytesAt = QDeadlineTimer::current().deadline();
    if (FOverlong) {
        TakeOverlong(bytes);
        return;
    }
    const QString eot = decodeWindows1250(FEOT);
    QString data = FrsData.Value();
    // Decoding is one byte to one character: a position in the text is a position in the bytes. fresh is
    // where this read begins in data, kept how many of its bytes the sink has.
    qsizetype fresh = data.size();
    data += decodeWindows1250(bytes);
    qsizetype kept = 0;
    // A marker already complete before this read would have ended its printout then.
    qsizetype from = std::max<qsizetype>(0, fresh - eot.size() + 1);
    for (;;) {
        const qsizetype pos = eot.isEmpty() ? -1 : data.indexOf(eot, from);
        // A header that begins before the marker ends the printout open so far there: its own end never came.
        const qsizetype head = NextHead(data, fresh, pos < 0 ? data.size() : pos);
        if (head > 0) {
            if (head > fresh) {
                KeepBytes(bytes.mid(kept, head - fresh - kept));
                kept = head - fresh;
            }
            CutUnfinished(data, head, fresh, u"a header of a new printout came before the end marker"_s);
            // What the sink held of the new printout went with the cut one: it is kept again for the new one.
            if (fresh > 0)
                KeepBytes(encodeWindows1250(data.left(fresh)));
            from = 0;
            continue;
        }
        if (pos < 0)
            break;
        const qsizetype end = pos + eot.size();
        KeepBytes(bytes.mid(kept, end - fresh - kept));
        kept = end - fresh;
        const QString file = FinishPrintout(QString());
        FDue.enqueue({data.left(end), file, QString()});
        data.remove(0, end);
        fresh -= end;
        from = 0;
    }
    KeepBytes(bytes.mid(kept));
    FrsData.setValue(data);
    if (data.size() > FReceiveLimit && FSink && FSinkOpen && !FSinkRefused) {
        // Its file has every byte so far: it goes on there, whole, and memory holds only its tail.
        FOverlong = true;
        FOverlongChars = data.size();
        FOverlongTail = data.right(OverlongTailChars);
        FrsData.setValue(FOverlongTail);
        AddToLog(TLogLevel::Error, Where,
                 u"%1 characters received on %2 without the device model's end marker: the printout is too long for "
                 u"the line (more than %3 characters); it is kept whole in the inbox as it comes, up to its end "
                 u"marker, and will not be a count. Is the right device model chosen?"_s.arg(
                     QString::number(data.size()), FPortCaption, QString::number(FReceiveLimit)));
        return;
    }
    if (data.size() > FReceiveLimit) {
        const QString file = GiveUpBuffer(u"no end marker within %1 characters"_s.arg(data.size()));
        AddToLog(TLogLevel::Error, Where,
                 u"%1 characters received on %2 without the device model's end marker: too long for the line "
                 u"for any printout; is the right device model chosen? The data is %3"_s.arg(
                     QString::number(data.size()), FPortCaption, keptWhere(file)));
    }
}

void TRS232::TakeOverlong(const QByteArray& bytes)
{
    const QString eot = decodeWindows1250(FEOT);
    const QString text = FOverlongTail + decodeWindows1250(bytes);
    const qsizetype tail = FOverlongTail.size();
    // The tail alone holds no whole marker: one found ends in the new bytes.
    const qsizetype pos = eot.isEmpty() ? -1 : text.indexOf(eot, std::max<qsizetype>(0, tail - eot.size() + 1));
    // A header of a new printout before it ends this one there, as below the limit.
    const qsizetype head = NextHead(text, tail, pos < 0 ? text.size() : pos);
    if (head > 0) {
        if (head > tail)
            KeepBytes(bytes.left(head - tail));
        FOverlongChars += head - tail;
        FinishOverlong(u"where a header of a new printout came, without its end marker"_s, FOverlongChars);
        TakeFromLine(encodeWindows1250(text.mid(head)));
        return;
    }
    if (pos < 0) {
        KeepBytes(bytes);
        FOverlongChars += bytes.size();
        FOverlongTail = text.right(OverlongTailChars);
        FrsData.setValue(FOverlongTail);
        return;
    }
    const qsizetype taken = pos + eot.size() - tail;
    KeepBytes(bytes.left(taken));
    FOverlongChars += taken;
    FinishOverlong(u"with its end marker"_s);
    if (taken < bytes.size())
        TakeFromLine(bytes.mid(taken));
}

void TRS232::FinishOverlong(const QString& how, qsizetype length)
{
    const qsizetype chars = FOverlongChars;
    FOverlong = false;
    FOverlongChars = 0;
    FOverlongTail.clear();
    FrsData.setValue(QString());
    const QString reason = u"%1: %2 znaków"_s.arg(QString::fromUtf8(TooLongReason), QString::number(chars));
    QString file;
    if (length >= 0 && FSink && FSinkOpen && !FSinkRefused && length < FSinkLength) {
        // The file has the head of the next printout already: it ends before it.
        FSinkOpen = false;
        FSinkRefused = false;
        FUnsynced = false;
        FSinkLength = 0;
        try {
            file = FSink->finishAt(length, reason);
        } catch (const std::exception& e) {
            SinkFailed(QString::fromUtf8(e.what()));
            FSinkRefused = false;
        }
    } else {
        file = FinishPrintout(reason);
    }
    AddToLog(TLogLevel::Error, Where,
             u"a printout of %1 characters ended on %2 %3: too long for the line (more than %4 characters), %5"_s.arg(
                 QString::number(chars), FPortCaption, how, QString::number(FReceiveLimit),
                 file.isEmpty() ? u"kept in the inbox's partial file for the next start"_s
                                : u"kept whole as a failed printout: "_s + file));
    // What the person is told; the text itself is in the file alone.
    if (!file.isEmpty())
        FDue.enqueue({QString(), file, reason});
}

qsizetype TRS232::NextHead(const QString& data, qsizetype searchFrom, qsizetype limit) const
{
    if (!FHeadRe.isValid() || FHeadRe.pattern().isEmpty())
        return 0;
    // A header is a few lines: one that ends in this read begins at most this far before it.
    constexpr qsizetype HeadReach = 512;
    qsizetype at = std::max<qsizetype>(0, searchFrom - HeadReach);
    for (auto it = FHeadRe.globalMatch(data, at); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const qsizetype start = m.capturedStart();
        if (start >= limit)
            break;
        if (start == 0 || m.capturedEnd() <= searchFrom - 1)
            continue;
        const bool blankBefore =
            std::all_of(data.cbegin(), data.cbegin() + start, [](QChar c) { return c.isSpace() || c.unicode() < 32; });
        if (!blankBefore)
            return start;
    }
    return 0;
}

void TRS232::CutUnfinished(QString& data, qsizetype length, qsizetype& fresh, const QString& why)
{
    const QString text = data.left(length);
    QString file;
    const bool open = FSinkOpen && !FSinkRefused;
    if (FSink && open && length < FSinkLength) {
        FSinkOpen = false;
        FSinkRefused = false;
        FUnsynced = false;
        try {
            file = FSink->finishAt(length, QString::fromLatin1(IncompleteReason));
        } catch (const std::exception& e) {
            SinkFailed(QString::fromUtf8(e.what()));
            FSinkRefused = false;
        }
    } else {
        file = FinishPrintout(QString::fromLatin1(IncompleteReason));
    }
    FSinkLength = 0;
    if (file.isEmpty())
        journalUnkept(text);
    AddToLog(TLogLevel::Warning, Where,
             u"%1 characters of a printout ended without the end marker (%2), %3"_s.arg(QString::number(length), why,
                                                                                        keptWhere(file)));
    FDue.enqueue({text, file, why});
    data.remove(0, length);
    fresh -= length;
}

void TRS232::CutIfQuiet()
{
    const qint64 last = FLastBytesAt;
    if (last == 0 || QDeadlineTimer::current().deadline() - last < FQuietLineMs)
        return;
    if (FOverlong) {
        FinishOverlong(u"after %1 s of a quiet line, without its end marker"_s.arg(FQuietLineMs / 1000.0));
        HandOverDue();
        return;
    }
    QString data = FrsData.Value();
    if (data.trimmed().isEmpty())
        return;
    qsizetype fresh = data.size();
    CutUnfinished(data, data.size(), fresh,
                  u"the line stayed quiet for %1 s before the end marker"_s.arg(FQuietLineMs / 1000.0));
    FrsData.setValue(data);
    HandOverDue();
}

// One printout per read, as the reader has always handed them over: two completed by one read go one now and
// one after the next read. Both are in the inbox already.
void TRS232::ExtractReport()
{
    // A piece cut off before its marker goes at once: it is not the read's one printout.
    while (!FDue.isEmpty()) {
        const TDuePrintout next = FDue.dequeue();
        TPrintoutPost::post(FPost, next.text, next.inboxFile, next.why);
        if (next.why.isEmpty())
            break;
    }
}

void TRS232::HandOverDue()
{
    while (!FDue.isEmpty())
        ExtractReport();
}

void TRS232::KeepBytes(const QByteArray& bytes)
{
    if (!FSink || FSinkRefused || bytes.isEmpty())
        return;
    try {
        if (!FSinkOpen)
            FSinkLength = 0;
        FSink->append(bytes);
        FSinkOpen = true;
        FSinkLength += bytes.size();
        if (!FUnsynced) {
            FUnsynced = true;
            FSyncDue.setRemainingTime(SyncDelayMs);
        }
    } catch (const std::exception& e) {
        SinkFailed(QString::fromUtf8(e.what()));
    }
}

void TRS232::SyncIfDue()
{
    if (!FUnsynced || !FSyncDue.hasExpired())
        return;
    FUnsynced = false;
    try {
        FSink->sync();
    } catch (const std::exception& e) {
        SinkFailed(QString::fromUtf8(e.what()));
    }
}

// A quiet line still gets its sync on time: the wait ends when it is due.
int TRS232::NextWaitMs() const
{
    if (!FUnsynced)
        return WaitSliceMs;
    return int(std::clamp<qint64>(FSyncDue.remainingTime(), 0, WaitSliceMs));
}

QString TRS232::FinishPrintout(const QString& failure)
{
    const bool open = FSinkOpen && !FSinkRefused;
    FSinkLength = 0;
    FSinkOpen = false;
    FSinkRefused = false;
    FUnsynced = false;
    if (!FSink || !open)
        return QString();
    try {
        const QString file = FSink->finish(failure);
        if (FSinkFailing && !file.isEmpty()) {
            FSinkFailing = false;
            AddToLog(TLogLevel::Information, Where, u"printouts are kept in the inbox again as they arrive"_s);
        }
        return file;
    } catch (const std::exception& e) {
        SinkFailed(QString::fromUtf8(e.what()));
        FSinkRefused = false;
    }
    return QString();
}

// Said once until the sink works again: a full disk would otherwise fill the journal at every printout. The
// printout itself still reaches its handler, whole, without a file.
void TRS232::SinkFailed(const QString& what)
{
    FSinkRefused = true;
    FSinkOpen = false;
    FUnsynced = false;
    if (FSinkFailing)
        return;
    FSinkFailing = true;
    AddToLog(TLogLevel::Error, Where,
             u"printouts cannot be kept in the inbox as they arrive (%1); each is held in memory until it is "
             u"complete and handed over without an inbox file"_s.arg(what));
}

QString TRS232::GiveUpBuffer(const QString& reason)
{
    FOverlong = false;
    FOverlongChars = 0;
    FOverlongTail.clear();
    const QString data = FrsData.Value();
    FrsData.setValue(QString());
    const QString file = FinishPrintout(reason);
    if (file.isEmpty())
        journalUnkept(data);
    return file;
}

// Stopping. The reading thread never waits for the owner's thread, so a stop is a plain request and a join:
// complete printouts are in the inbox (or on their way to a context that outlives the reader), and the head of
// an unfinished one is synced in its partial file before the thread ends.
void TRS232::StopReading()
{
    if (QThread::currentThread() == this)
        return;
    {
        QMutexLocker lock(&FStopLock);
        FStopping = true;
    }
    requestInterruption();
    WakeReader();
    wait();
}

void TRS232::HandOffError()
{
    {
        QMutexLocker lock(&FStopLock);
        if (FStopping)
            return;
    }
    QMetaObject::invokeMethod(
        this,
        [this] {
            {
                QMutexLocker lock(&FStopLock);
                if (FStopping)
                    return;
            }
            const TOnTaskEvent handler = FOnTaskError;
            try {
                if (handler)
                    handler(QString::fromUtf8(TaskErrorMessage));
            } catch (const std::exception& e) {
                AddToLog(TLogLevel::Error, Where, QString::fromUtf8(e.what()));
            }
        },
        Qt::QueuedConnection);
}

void TRS232::NotifyChangeState(bool active)
{
    if (QThread::currentThread() == thread()) {
        if (FOnChangeState)
            FOnChangeState(active);
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, active] {
            const TOnChangeState handler = FOnChangeState;
            try {
                if (handler)
                    handler(active);
            } catch (const std::exception& e) {
                AddToLog(TLogLevel::Error, u"TRS232.setActive"_s, QString::fromUtf8(e.what()));
            }
        },
        Qt::QueuedConnection);
}

QByteArray TRS232::ReadBuffer(const QByteArray& EOT)
{
    FErrors.setValue(QString());
    if (!FActive)
        setActive(true);
    QByteArray result;
    const quint32 maxCount = FReadMaxCount;
    if (maxCount == 0)
        return result;

    const qint64 budgetStart = FTimeouts.ReadTotalTimeoutConstant;
    const qint64 gapStart = qint64(FTimeouts.ReadIntervalTimeout) + qint64(TickMs);
    qint64 budget = budgetStart;
    qint64 gap = gapStart;
    QByteArray chunk;
    while (budget > 0) {
        QThread::msleep(TickMs);
        budget -= qint64(TickMs);
        int osError = 0;
        const int waiting = PortBytesWaiting(osError);
        if (waiting < 0) {
            SetError(ErrClearCommError, osError);
            break;
        }
        if (waiting > 0) {
            chunk.resize(qsizetype(maxCount));
            const qint64 got = PortRead(chunk.data(), qint64(maxCount), osError);
            if (got < 0) {
                SetError(ErrReadFile, osError);
                break;
            }
            result.append(chunk.constData(), std::max<qsizetype>(got, 0));
            budget = budgetStart;
            gap = gapStart;
        } else {
            gap -= qint64(TickMs);
        }
        if (result.isEmpty() || gap > 0)
            continue;
        // The line has been silent long enough.
        if (!EOT.isEmpty() && !result.endsWith(EOT))
            SetError(ErrEotNotReached, 0);
        break;
    }
    if (result.isEmpty() && budget <= 0)
        SetError(ErrReadTimeout, 0);
    CheckErrors();
    return result;
}
