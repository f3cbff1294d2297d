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

TRS232::TRS232(const QString& AParams, const QByteArray& AEOT, bool AAsTask, QObject* parent)
    : QThread(parent), FEOT(AEOT), FRunAsTask(AAsTask)
{
    setObjectName(u"tallivo rs233 thread"_s);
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
                    QMutexLocker lock(&FHandOffLock);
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
}

void TRS232::setOnChangeState(TOnChangeState handler)
{
    FOnChangeState = std::move(handler);
}

void TRS232::setOnTaskNewPrintout(TOnTaskPrintout handler)
{
    FOnTaskNewPrintout = std::move(handler);
}

void TRS232::setInboxWriter(TInboxWriter writer)
{
    FInboxWriter = std::move(writer);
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
                    return;
                if (!lost) {
                    lost = true;
                    const QString reason = Errors();
                    AddToLog(TLogLevel::Error, u"TRS232.Execute"_s,
                             u"port %1 cannot be opened: %2; trying again every %3 s"_s.arg(
                                 FPortCaption, reason, QString::number(interval / 1000.0)));
                    NotifyLineState(false, reason);
                }
                PauseUnlessStopped(interval);
                continue;
            }
            if (lost) {
                lost = false;
                AddToLog(TLogLevel::Information, u"TRS232.Execute"_s,
                         u"port %1 is back, reception resumed"_s.arg(FPortCaption));
                NotifyLineState(true, QString());
            }
        }
        if (ReadUntilError())
            break;
        const int interval = FReconnectInterval;
        if (interval <= 0)
            break;
        const QString reason = Errors();
        AddToLog(TLogLevel::Error, u"TRS232.Execute"_s,
                 u"port %1 lost: %2; trying again every %3 s"_s.arg(FPortCaption, reason,
                                                                    QString::number(interval / 1000.0)));
        // Half a printout cannot be finished on a line that went away: it is kept, not dropped.
        const QString partial = FrsData.Value();
        FrsData.setValue(QString());
        if (!partial.isEmpty()) {
            const QString file = KeepInInbox(partial, u"the line was lost before the end marker"_s);
            AddToLog(TLogLevel::Warning, u"TRS232.Execute"_s,
                     u"%1 characters received before the line was lost kept as a failed printout: %2"_s.arg(
                         QString::number(partial.size()), file));
        }
        DoClose();
        FActive = false;
        NotifyChangeState(false);
        lost = true;
        NotifyLineState(false, reason);
        PauseUnlessStopped(interval);
    }
    HandOff(false, QString::fromUtf8(TaskErrorMessage));
}

bool TRS232::ReadUntilError()
{
    try {
        QByteArray chunk(TaskReadSize, '\0');
        while (!isInterruptionRequested()) {
            int osError = 0;
            if (PortWaitReadable(WaitSliceMs, osError) < 0) {
                SetError(ErrClearCommError, osError);
                return false;
            }
            if (isInterruptionRequested())
                break;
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
            FrsData.setValue(FrsData.Value() + decodeWindows1250(chunk.left(got)));
            ExtractReport();
        }
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, u"TRS232.Execute"_s, QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

void TRS232::PauseUnlessStopped(int msecs)
{
    if (!isInterruptionRequested())
        WaitForStop(msecs);
}

QString TRS232::KeepInInbox(const QString& text, const QString& failure)
{
    if (!FInboxWriter)
        return QString();
    try {
        // Decoding was one byte to one character: encoding gives back the bytes the machine sent.
        return FInboxWriter(encodeWindows1250(text), failure);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, u"TRS232.Execute"_s,
                 u"printout not kept in the inbox: "_s + QString::fromUtf8(e.what()));
    }
    return QString();
}

void TRS232::ExtractReport()
{
    const QString eot = decodeWindows1250(FEOT);
    const QString data = FrsData.Value();
    const qsizetype pos = eot.isEmpty() ? -1 : data.indexOf(eot);
    if (pos < 0) {
        if (data.size() > FReceiveLimit) {
            FrsData.setValue(QString());
            const QString file = KeepInInbox(data, u"no end marker within %1 characters"_s.arg(data.size()));
            AddToLog(TLogLevel::Error, u"TRS232.Execute"_s,
                     u"%1 characters received on %2 without the device model's end marker; is the right device "
                     u"model chosen? The data is kept as a failed printout: %3"_s.arg(QString::number(data.size()),
                                                                                      FPortCaption, file));
        }
        return;
    }
    const qsizetype end = pos + eot.size();
    FrsData.setValue(data.mid(end));
    const QString printout = data.left(end);
    // On disk before the hand-off: a stop while the main thread is busy leaves it pending, not lost.
    const QString file = KeepInInbox(printout, QString());
    HandOff(true, printout, file);
}

// Stopping and the synchronous hand-off. The reading thread waits for the owner's thread while a
// handler runs there; the owner, in turn, waits for the reading thread when it closes or destroys the
// reader. To keep the two waits from meeting, a stop cancels the hand-off instead of serving it: the
// thread is released at once, a printout not yet handed over is written to the journal rather than
// delivered (the pipeline must not run on a reader that is going away), and no further hand-off starts.
// A handler that is already running when the stop comes runs to its end; RunPendingHandOff then checks
// that the reader still exists before it touches it again.
void TRS232::StopReading()
{
    if (QThread::currentThread() == this)
        return;
    {
        QMutexLocker lock(&FHandOffLock);
        FStopping = true;
        if (FHandOffPending) {
            if (FHandOffIsReport && !FHandOffRunning) {
                if (FHandOffInboxFile.isEmpty())
                    AddToLog(TLogLevel::Warning, u"TRS232.StopReading"_s,
                             u"printout not handed over, the reader is stopping: "_s + FHandOffMessage);
                else
                    AddToLog(TLogLevel::Warning, u"TRS232.StopReading"_s,
                             u"printout not handed over, the reader is stopping; it stays pending in the inbox: "_s +
                                 FHandOffInboxFile);
            }
            FHandOffPending = false;
            FHandOffRunning = false;
            FHandOffMessage.clear();
            FHandOffInboxFile.clear();
            FHandOffDone.wakeAll();
        }
    }
    requestInterruption();
    WakeReader();
    wait();
}

void TRS232::HandOff(bool AIsReport, const QString& AMessage, const QString& AInboxFile)
{
    QMutexLocker lock(&FHandOffLock);
    if (FStopping) {
        if (AIsReport)
            AddToLog(TLogLevel::Warning, u"TRS232.Execute"_s,
                     AInboxFile.isEmpty()
                         ? u"printout not handed over, the reader is stopping: "_s + AMessage
                         : u"printout not handed over, the reader is stopping; it stays pending in the inbox: "_s +
                               AInboxFile);
        return;
    }
    FHandOffPending = true;
    FHandOffRunning = false;
    FHandOffIsReport = AIsReport;
    FHandOffMessage = AMessage;
    FHandOffInboxFile = AInboxFile;
    // Posted to the reader object, which lives on the owner's thread; destroying the reader drops the call.
    QMetaObject::invokeMethod(
        this, [this] { RunPendingHandOff(); }, Qt::QueuedConnection);
    while (FHandOffPending)
        FHandOffDone.wait(&FHandOffLock);
}

void TRS232::RunPendingHandOff()
{
    bool isReport = false;
    QString message;
    QString inboxFile;
    {
        QMutexLocker lock(&FHandOffLock);
        if (!FHandOffPending || FHandOffRunning)
            return;
        FHandOffRunning = true;
        isReport = FHandOffIsReport;
        message = FHandOffMessage;
        inboxFile = FHandOffInboxFile;
    }
    // Copies: the handler may destroy the reader, and with it the member it was called through.
    const TOnTaskEvent handler = isReport ? FOnTaskNewReport : FOnTaskError;
    const TOnTaskPrintout printoutHandler = isReport ? FOnTaskNewPrintout : TOnTaskPrintout();
    const QPointer<TRS232> alive(this);
    try {
        if (printoutHandler)
            printoutHandler(message, inboxFile);
        else if (handler)
            handler(message);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, u"TRS232.Execute"_s, QString::fromUtf8(e.what()));
    } catch (...) {
        AddToLog(TLogLevel::Error, u"TRS232.Execute"_s, u"unknown exception"_s);
    }
    if (!alive)
        return;
    QMutexLocker lock(&FHandOffLock);
    if (FHandOffRunning) {
        FHandOffPending = false;
        FHandOffRunning = false;
        FHandOffMessage.clear();
        FHandOffInboxFile.clear();
        FHandOffDone.wakeAll();
    }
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
