// The operating system's side of the serial reader on Windows: the communication functions on a port
// handle. Everything else of TRS232 (the reading loop, the receive buffer, the hand-off, reopening a lost
// port) is in serialreader.cpp and does not depend on the system.
#include "serial/serialreader.h"

#include <QString>

#include <windows.h>

using namespace Qt::StringLiterals;

namespace {

const QString ErrInvalidComHandle = u"InvalidComHandle"_s;
const QString ErrSetComState = u"SetComstate error"_s;
const QString ErrSetTimeouts = u"DoSetTiemouts error"_s;
const QString ErrSetupComm = u"SetupComm error"_s;
const QString ErrGetCommMask = u"GetCommMask error"_s;
const QString ErrSetCommMask = u"SetCommMask error"_s;

// EV_TXEMPTY | EV_CTS | EV_BREAK | EV_ERR
constexpr DWORD ReaderEventMask = 204;

HANDLE handleOf(qintptr value)
{
    return reinterpret_cast<HANDLE>(value);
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
    const HANDLE handle = ::CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()), GENERIC_READ | GENERIC_WRITE, 0,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SetError(ErrInvalidComHandle, lastError());
        return false;
    }
    FComHandle = reinterpret_cast<qintptr>(handle);
    if (!DoSetup()) {
        ::CloseHandle(handle);
        FComHandle = -1;
        return false;
    }
    return true;
}

bool TRS232::DoClose()
{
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
    if (!::ClearCommError(handleOf(FComHandle), &errors, &status)) {
        osError = lastError();
        return -1;
    }
    return static_cast<int>(status.cbInQue);
}

qint64 TRS232::PortRead(char* buffer, qint64 size, int& osError)
{
    DWORD got = 0;
    if (!::ReadFile(handleOf(FComHandle), buffer, static_cast<DWORD>(size), &got, nullptr)) {
        osError = lastError();
        return -1;
    }
    return static_cast<qint64>(got);
}

// The port is opened for plain (not overlapped) calls, so a wait on the comm event could not be ended by a stop;
// the reading thread looks at the driver's queue at a short pace instead.
void TRS232::OpenWake()
{
}

void TRS232::CloseWake()
{
}

void TRS232::WakeReader()
{
}

int TRS232::PortWaitReadable(int, int&)
{
    ::Sleep(20);
    return 1;
}

void TRS232::WaitForStop(int msecs)
{
    for (int waited = 0; waited < msecs && !isInterruptionRequested(); waited += 20)
        ::Sleep(20);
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
