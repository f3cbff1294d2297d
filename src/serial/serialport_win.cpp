// The operating system's side of the serial reader on Windows: the communication functions on a port
// handle. Everything else of TRS232 (the reading loop, the receive buffer, the hand-off, reopening a lost
// port) is in serialreader.cpp and does not depend on the system.
#include "serial/serialreader.h"

#include "base/journal.h"

#include <QString>

#include <algorithm>
#include <cstring>

#include <windows.h>

using namespace Qt::StringLiterals;

namespace {

const QString ErrInvalidComHandle = u"InvalidComHandle"_s;
const QString ErrSetComState = u"SetComstate error"_s;
const QString ErrSetTimeouts = u"DoSetTiemouts error"_s;
const QString ErrSetupComm = u"SetupComm error"_s;
const QString ErrGetCommMask = u"GetCommMask error"_s;
const QString ErrSetCommMask = u"SetCommMask error"_s;

// EV_TXEMPTY | EV_CTS | EV_BREAK | EV_ERR (204), and EV_RXCHAR, which ends a wait on the port when bytes come.
constexpr DWORD ReaderEventMask = 204 | EV_RXCHAR;

HANDLE handleOf(qintptr value)
{
    return reinterpret_cast<HANDLE>(value);
}

// One overlapped call on the port, with an event of its own; the call is complete (or called off and waited
// for) before the object goes, so that the system never writes into a freed OVERLAPPED.
struct TOverlappedCall
{
    OVERLAPPED ov{};
    TOverlappedCall() { ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~TOverlappedCall()
    {
        if (ov.hEvent != nullptr)
            ::CloseHandle(ov.hEvent);
    }
    TOverlappedCall(const TOverlappedCall&) = delete;
    TOverlappedCall& operator=(const TOverlappedCall&) = delete;
    bool isValid() const { return ov.hEvent != nullptr; }
};

// Ends a pending call and waits until the system has let go of it.
void callOff(HANDLE port, TOverlappedCall& call)
{
    ::CancelIoEx(port, &call.ov);
    DWORD ignored = 0;
    ::GetOverlappedResult(port, &call.ov, &ignored, TRUE);
}

// The line settings from PortIni on a device control block that is otherwise fixed: binary, no parity
// check, no flow control of any kind, DTR and RTS off.
DCB deviceControlBlock(const TLineSettings& line)
{
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = line.BaudRate;
    dcb.fBinary = 1;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.XonLim = 128;
    dcb.XoffLim = 128;
    dcb.ByteSize = line.ByteSize;
    dcb.Parity = line.Parity;
    dcb.StopBits = line.StopBits;
    dcb.XonChar = 17;
    dcb.XoffChar = 19;
    dcb.EvtChar = 27;
    return dcb;
}

int lastError()
{
    return static_cast<int>(::GetLastError());
}

// The wait of a port whose driver has no comm events: a read of one byte, which the port's timeouts end on a
// quiet line, and the stop event, together. A byte that ends it (even one that came as the read was called
// off) is held for the next read.
int waitByRead(HANDLE port, HANDLE wake, TOverlappedCall& read, int msecs, QByteArray& ahead, int& osError)
{
    char byte = 0;
    DWORD got = 0;
    if (!::ReadFile(port, &byte, 1, nullptr, &read.ov) && ::GetLastError() != ERROR_IO_PENDING) {
        osError = lastError();
        return -1;
    }
    const HANDLE handles[2] = {read.ov.hEvent, wake};
    const DWORD count = wake == nullptr ? 1 : 2;
    const DWORD woken = ::WaitForMultipleObjects(count, handles, FALSE, msecs < 0 ? INFINITE : DWORD(msecs));
    if (woken != WAIT_OBJECT_0) {
        const int failure = woken == WAIT_FAILED ? lastError() : 0;
        ::CancelIoEx(port, &read.ov);
        if (::GetOverlappedResult(port, &read.ov, &got, TRUE) && got == 1)
            ahead.append(byte);
        if (failure != 0) {
            osError = failure;
            return -1;
        }
        return ahead.isEmpty() ? 0 : 1;
    }
    if (!::GetOverlappedResult(port, &read.ov, &got, FALSE)) {
        osError = lastError();
        return -1;
    }
    if (got == 0)
        return 0;
    ahead.append(byte);
    return 1;
}

} // namespace

// Here the error texts name the very calls that failed: they stand as they are.
QString TRS232::ErrorsInPlainWords() const
{
    return Errors();
}

bool TRS232::DoOpen()
{
    if (FComHandle != -1)
        return true;
    const QString path = QString::fromUtf8(FPortNum);
    // Overlapped, so that the reading thread waits on the port and on a stop at once.
    const HANDLE handle = ::CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()), GENERIC_READ | GENERIC_WRITE, 0,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SetError(ErrInvalidComHandle, lastError());
        return false;
    }
    FComHandle = reinterpret_cast<qintptr>(handle);
    FWaitByRead = false;
    FReadAhead.clear();
    if (!DoSetup()) {
        ::CloseHandle(handle);
        FComHandle = -1;
        return false;
    }
    return true;
}

bool TRS232::DoClose()
{
    FReadAhead.clear();
    if (FComHandle != -1) {
        ::CloseHandle(handleOf(FComHandle));
        FComHandle = -1;
    }
    FErrors.setValue(QString());
    return true;
}

bool TRS232::DoSetup()
{
    const HANDLE handle = handleOf(FComHandle);
    ::SetLastError(0);
    DCB dcb = deviceControlBlock(Fdcb);
    // What Windows' own drivers refuse is refused here as well, whatever driver (or Wine) is behind the port:
    // a PortIni that named no supported baud rate or byte size leaves them 0.
    const bool valid = dcb.BaudRate != 0 && dcb.ByteSize >= 5 && dcb.ByteSize <= 8;
    if (!valid)
        ::SetLastError(ERROR_INVALID_PARAMETER);
    if (!valid || !::SetCommState(handle, &dcb)) {
        SetError(ErrSetComState, lastError());
        return false;
    }
    ::SetLastError(0);
    if (!DoSetTimeouts()) {
        SetError(ErrSetTimeouts, lastError());
        return false;
    }
    if (!::SetupComm(handle, FReadBufSize, FWriteBufSize)) {
        SetError(ErrSetupComm, lastError());
        return false;
    }
    DWORD mask = 0;
    if (!::GetCommMask(handle, &mask)) {
        SetError(ErrGetCommMask, lastError());
        return false;
    }
    FEvtMask = mask;
    if (!::SetCommMask(handle, ReaderEventMask)) {
        SetError(ErrSetCommMask, lastError());
        return false;
    }
    return true;
}

bool TRS232::DoSetTimeouts()
{
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = FTimeouts.ReadIntervalTimeout;
    timeouts.ReadTotalTimeoutMultiplier = FTimeouts.ReadTotalTimeoutMultiplier;
    timeouts.ReadTotalTimeoutConstant = FTimeouts.ReadTotalTimeoutConstant;
    timeouts.WriteTotalTimeoutMultiplier = FTimeouts.WriteTotalTimeoutMultiplier;
    timeouts.WriteTotalTimeoutConstant = FTimeouts.WriteTotalTimeoutConstant;
    return ::SetCommTimeouts(handleOf(FComHandle), &timeouts) != 0;
}

int TRS232::PortBytesWaiting(int& osError)
{
    DWORD errors = 0;
    COMSTAT status{};
    if (FComHandle == -1) {
        osError = ERROR_INVALID_HANDLE;
        return -1;
    }
    // The byte that ended a wait by a read is the next to read, whatever the driver's queue says.
    if (!FReadAhead.isEmpty())
        return static_cast<int>(FReadAhead.size());
    if (!::ClearCommError(handleOf(FComHandle), &errors, &status)) {
        osError = lastError();
        return -1;
    }
    return static_cast<int>(status.cbInQue);
}

// A read ends as the port's timeouts say (a short gap after the last byte), as a plain read would.
qint64 TRS232::PortRead(char* buffer, qint64 size, int& osError)
{
    if (!FReadAhead.isEmpty()) {
        const qint64 taken = std::min<qint64>(size, FReadAhead.size());
        std::memcpy(buffer, FReadAhead.constData(), static_cast<size_t>(taken));
        FReadAhead.remove(0, taken);
        return taken;
    }
    const HANDLE port = handleOf(FComHandle);
    TOverlappedCall read;
    if (!read.isValid()) {
        osError = lastError();
        return -1;
    }
    DWORD got = 0;
    if (!::ReadFile(port, buffer, static_cast<DWORD>(size), nullptr, &read.ov) &&
        ::GetLastError() != ERROR_IO_PENDING) {
        osError = lastError();
        return -1;
    }
    if (!::GetOverlappedResult(port, &read.ov, &got, TRUE)) {
        osError = lastError();
        return -1;
    }
    return static_cast<qint64>(got);
}

// The stop event: manual reset, so that once set every wait of the stopping thread ends at once.
void TRS232::OpenWake()
{
    const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    FWakeHandle = event == nullptr ? -1 : reinterpret_cast<qintptr>(event);
}

void TRS232::CloseWake()
{
    if (FWakeHandle != -1)
        ::CloseHandle(handleOf(FWakeHandle));
    FWakeHandle = -1;
}

void TRS232::WakeReader()
{
    if (FWakeHandle != -1)
        ::SetEvent(handleOf(FWakeHandle));
}

// Waits on the port's events (bytes in, a break, a line error) and on the stop event together: a quiet line
// costs no wake-up but the caller's slice, and a stop ends the wait at once.
int TRS232::PortWaitReadable(int msecs, int& osError)
{
    const HANDLE port = handleOf(FComHandle);
    // Bytes already queued raise no new event; a failed look is for the caller's own to report.
    int queueError = 0;
    if (PortBytesWaiting(queueError) != 0)
        return 1;
    TOverlappedCall wait;
    if (!wait.isValid()) {
        osError = lastError();
        return -1;
    }
    if (FWaitByRead)
        return waitByRead(port, FWakeHandle == -1 ? nullptr : handleOf(FWakeHandle), wait, msecs, FReadAhead, osError);
    DWORD events = 0;
    if (::WaitCommEvent(port, &events, &wait.ov))
        return 1;
    const DWORD refused = ::GetLastError();
    if (refused == ERROR_NOT_SUPPORTED || refused == ERROR_INVALID_PARAMETER || refused == ERROR_INVALID_FUNCTION) {
        // A driver without comm events (some virtual ports; Wine's ports on a pseudo-terminal): the line is
        // fine, only this way of waiting is not, so the thread waits on a read from now on.
        AddToLog(TLogLevel::Information, u"TRS232.PortWaitReadable"_s,
                 u"port %1 cannot wait for its events (error %2): waiting on a read instead"_s.arg(
                     FPortCaption, QString::number(refused)));
        FWaitByRead = true;
        return waitByRead(port, FWakeHandle == -1 ? nullptr : handleOf(FWakeHandle), wait, msecs, FReadAhead, osError);
    }
    if (refused != ERROR_IO_PENDING) {
        osError = static_cast<int>(refused);
        return -1;
    }
    const HANDLE handles[2] = {wait.ov.hEvent, handleOf(FWakeHandle)};
    const DWORD count = FWakeHandle == -1 ? 1 : 2;
    const DWORD woken = ::WaitForMultipleObjects(count, handles, FALSE, msecs < 0 ? INFINITE : DWORD(msecs));
    if (woken != WAIT_OBJECT_0) {
        const int failure = woken == WAIT_FAILED ? lastError() : 0;
        callOff(port, wait);
        if (failure != 0) {
            osError = failure;
            return -1;
        }
        return 0;
    }
    DWORD ignored = 0;
    // A port that went away (an adapter pulled) ends the wait with an error: the caller reopens it.
    if (!::GetOverlappedResult(port, &wait.ov, &ignored, FALSE)) {
        osError = lastError();
        return -1;
    }
    return 1;
}

void TRS232::WaitForStop(int msecs)
{
    if (FWakeHandle == -1) {
        ::Sleep(static_cast<DWORD>(msecs));
        return;
    }
    ::WaitForSingleObject(handleOf(FWakeHandle), static_cast<DWORD>(msecs));
}

// The Windows rule for the Port value: a value without "COM" gets it in front (3 is COM3, com3 is COMcom3,
// which opens nothing), and the device path is the name in the device namespace. A name already in that
// namespace, as the port list gives ports from COM10 on, is taken as it is.
void TRS232::ResolvePortName(const QString& APortValue, QString& ACaption, QByteArray& APath)
{
    static const QString devicePrefix = u"\\\\.\\"_s;
    ACaption = APortValue.contains(u"COM"_s) ? APortValue : u"COM"_s + APortValue;
    APath = (ACaption.startsWith(devicePrefix) ? ACaption : devicePrefix + ACaption).toUtf8();
}
