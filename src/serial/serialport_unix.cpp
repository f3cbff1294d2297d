// The operating system's side of the serial reader on Linux and other Unix systems: opening, setting up,
// polling, reading and closing the port. Everything else of TRS232 (the reading loop, the receive buffer,
// the hand-off, reopening a lost port) is in serialreader.cpp and does not depend on the system.
#include "serial/serialreader.h"

#include <QString>

#include <cerrno>

// termios2 (any baud rate, through BOTHER) comes from the kernel's header, which cannot be combined
// with <termios.h>; everything below is done with ioctl calls.
#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString ErrInvalidComHandle = u"InvalidComHandle"_s;
const QString ErrSetComState = u"SetComstate error"_s;
const QString ErrSetTimeouts = u"DoSetTiemouts error"_s;

// The line settings as SetCommState would take them: a size of 5 to 8 bits, one and a half stop bits
// only with 5-bit bytes and two only with more. What the line does not accept fails with errno set.
bool applyLineSettings(int fd, const TLineSettings& dcb)
{
    errno = 0;
    const bool valid = dcb.BaudRate != 0 && dcb.ByteSize >= 5 && dcb.ByteSize <= 8 && dcb.Parity <= 4 &&
                       (dcb.StopBits == 0 || (dcb.StopBits == 1) == (dcb.ByteSize == 5));
    if (!valid)
        return false;
    termios2 tio{};
    if (::ioctl(fd, TCGETS2, &tio) == -1)
        return false;
    static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    static constexpr tcflag_t parities[] = {0, PARENB | PARODD, PARENB, PARENB | CMSPAR | PARODD, PARENB | CMSPAR};
    // Binary and raw: no input or output processing, no echo, no flow control, parity bits not checked.
    tio.c_iflag = 0;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    tio.c_cflag =
        CREAD | CLOCAL | BOTHER | sizes[dcb.ByteSize - 5] | parities[dcb.Parity] | (dcb.StopBits != 0 ? CSTOPB : 0);
    tio.c_ispeed = dcb.BaudRate;
    tio.c_ospeed = dcb.BaudRate;
    return ::ioctl(fd, TCSETS2, &tio) == 0;
}

} // namespace

// The port is a plain descriptor rather than a QSerialPort: a QSerialPort belongs to the thread that
// created it, while the port may be opened on the main thread and read on a pool thread (manual mode)
// or opened and read on the reading thread (automatic mode). A descriptor can be used from any thread.
// (Borrowing QSerialPort's descriptor does not work either: closing it puts back the settings it found.)
bool TRS232::DoOpen()
{
    if (FComHandle != -1)
        return true;
    FComHandle = ::open(FPortNum.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (FComHandle == -1) {
        SetError(ErrInvalidComHandle, errno);
        return false;
    }
    if (!DoSetup()) {
        ::close(FComHandle);
        FComHandle = -1;
        return false;
    }
    // Not shared while it is open (root is not held back by this).
    ::ioctl(FComHandle, TIOCEXCL);
    return true;
}

bool TRS232::DoClose()
{
    if (FComHandle != -1) {
        ::close(FComHandle);
        FComHandle = -1;
    }
    FErrors.setValue(QString());
    return true;
}

bool TRS232::DoSetup()
{
    if (!applyLineSettings(FComHandle, Fdcb)) {
        SetError(ErrSetComState, errno);
        return false;
    }
    // The machine needs neither modem line. Pseudo-terminals and some adapters refuse to drop them,
    // which costs nothing: the line reads on.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(FComHandle, TIOCMBIC, &lines);

    errno = 0;
    if (!DoSetTimeouts()) {
        SetError(ErrSetTimeouts, errno);
        return false;
    }
    // Driver queue sizes (FReadBufSize, FWriteBufSize: 0, left to the driver) and an event mask have no
    // counterpart on a Linux tty: the driver sizes its own queues and the reader polls instead of
    // waiting on line events.
    FEvtMask = 0;
    return true;
}

// The read timing (budget and gap) is kept by the reading loops themselves; the line only has to hand
// over what it holds without waiting, which is what VMIN 0 and VTIME 0 say.
bool TRS232::DoSetTimeouts()
{
    termios2 tio{};
    if (::ioctl(FComHandle, TCGETS2, &tio) == -1)
        return false;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    return ::ioctl(FComHandle, TCSETS2, &tio) == 0;
}

int TRS232::PortBytesWaiting(int& osError)
{
    int waiting = 0;
    if (FComHandle == -1 || ::ioctl(FComHandle, FIONREAD, &waiting) == -1) {
        osError = FComHandle == -1 ? EBADF : errno;
        return -1;
    }
    return waiting;
}

qint64 TRS232::PortRead(char* buffer, qint64 size, int& osError)
{
    const ssize_t got = ::read(FComHandle, buffer, size_t(size));
    if (got >= 0)
        return got;
    if (errno == EAGAIN || errno == EINTR)
        return 0;
    osError = errno;
    return -1;
}
