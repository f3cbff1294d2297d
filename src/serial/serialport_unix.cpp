// The operating system's side of the serial reader on Linux and other Unix systems: opening, setting up,
// polling, reading and closing the port. Everything else of TRS232 (the reading loop, the receive buffer,
// the hand-off, reopening a lost port) is in serialreader.cpp and does not depend on the system.
#include "serial/serialreader.h"

#include <QFile>
#include <QList>
#include <QPair>
#include <QRegularExpression>
#include <QString>

#include <cerrno>

// termios2 (any baud rate, through BOTHER) comes from the kernel's header, which cannot be combined
// with <termios.h>; everything below is done with ioctl calls.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString ErrInvalidComHandle = u"InvalidComHandle"_s;
const QString ErrSetComState = u"SetComstate error"_s;
const QString ErrSetTimeouts = u"DoSetTiemouts error"_s;

// The reader's error texts name the Windows calls they stand for; here the calls are others, so the operator
// reads what failed, and the text the tests and older journals know stays in brackets.
const QList<QPair<QString, QString>> PlainWords = {
    {u"ClearCommError"_s, u"the line's status cannot be read"_s},
    {u"ReadFileError"_s, u"the line cannot be read"_s},
};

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
    const int fd = ::open(FPortNum.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1) {
        SetError(ErrInvalidComHandle, errno);
        return false;
    }
    FComHandle = fd;
    if (!DoSetup()) {
        ::close(fd);
        FComHandle = -1;
        return false;
    }
    // Not shared while it is open (root is not held back by this).
    ::ioctl(fd, TIOCEXCL);
    return true;
}

QString TRS232::ErrorsInPlainWords() const
{
    const QString text = Errors();
    for (const auto& [name, words] : PlainWords) {
        if (text == name || text.startsWith(name + u','))
            return words + u" ("_s + text + u')';
    }
    return text;
}

bool TRS232::DoClose()
{
    if (FComHandle != -1) {
        ::close(int(FComHandle));
        FComHandle = -1;
    }
    FErrors.setValue(QString());
    return true;
}

bool TRS232::DoSetup()
{
    if (!applyLineSettings(int(FComHandle), Fdcb)) {
        SetError(ErrSetComState, errno);
        return false;
    }
    // The machine needs neither modem line. Pseudo-terminals and some adapters refuse to drop them,
    // which costs nothing: the line reads on.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(int(FComHandle), TIOCMBIC, &lines);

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
    const int fd = int(FComHandle);
    if (::ioctl(fd, TCGETS2, &tio) == -1)
        return false;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    return ::ioctl(fd, TCSETS2, &tio) == 0;
}

int TRS232::PortBytesWaiting(int& osError)
{
    int waiting = 0;
    if (FComHandle == -1 || ::ioctl(int(FComHandle), FIONREAD, &waiting) == -1) {
        osError = FComHandle == -1 ? EBADF : errno;
        return -1;
    }
    return waiting;
}

qint64 TRS232::PortRead(char* buffer, qint64 size, int& osError)
{
    const ssize_t got = ::read(int(FComHandle), buffer, size_t(size));
    if (got >= 0)
        return got;
    if (errno == EAGAIN || errno == EINTR)
        return 0;
    osError = errno;
    return -1;
}

namespace {

// A wake left from an earlier stop would end every wait of a reader started again: it is taken away unless
// the stop is still asked for.
void drainWake(qintptr handle, bool stopping)
{
    if (stopping)
        return;
    eventfd_t value = 0;
    [[maybe_unused]] const ssize_t got = ::read(int(handle), &value, sizeof value);
}

} // namespace

void TRS232::OpenWake()
{
    FWakeHandle = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void TRS232::CloseWake()
{
    if (FWakeHandle != -1)
        ::close(int(FWakeHandle));
    FWakeHandle = -1;
}

void TRS232::WakeReader()
{
    if (FWakeHandle == -1)
        return;
    const eventfd_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(int(FWakeHandle), &one, sizeof one);
}

int TRS232::PortWaitReadable(int msecs, int& osError)
{
    pollfd fds[2] = {{int(FComHandle), POLLIN, 0}, {int(FWakeHandle), POLLIN, 0}};
    const nfds_t count = FWakeHandle == -1 ? 1 : 2;
    const int ready = ::poll(fds, count, msecs);
    if (ready < 0) {
        if (errno == EINTR)
            return 0;
        osError = errno;
        return -1;
    }
    if (count == 2 && (fds[1].revents & POLLIN) != 0)
        drainWake(FWakeHandle, isInterruptionRequested());
    // A line that hung up (the other end of a pseudo-terminal gone, an adapter on its way out) stays
    // "ready" with nothing to read; the reading loop then looks at it at its old pace, not in a busy loop.
    if ((fds[0].revents & (POLLHUP | POLLERR)) != 0 && (fds[0].revents & POLLIN) == 0)
        WaitForStop(20);
    return ready > 0 ? 1 : 0;
}

void TRS232::WaitForStop(int msecs)
{
    if (FWakeHandle == -1) {
        QThread::msleep(static_cast<unsigned long>(msecs));
        return;
    }
    pollfd wake{int(FWakeHandle), POLLIN, 0};
    if (::poll(&wake, 1, msecs) > 0)
        drainWake(FWakeHandle, isInterruptionRequested());
}

void TRS232::ResolvePortName(const QString& APortValue, QString& ACaption, QByteArray& APath)
{
    static const QRegularExpression digitsOnly(u"^[0-9]+$"_s);
    static const QRegularExpression windowsName(u"^COM([0-9]+)$"_s);
    static const QString devicePrefix = u"\\\\.\\"_s;

    ACaption = digitsOnly.match(APortValue).hasMatch() ? u"COM"_s + APortValue : APortValue;

    QString name = ACaption;
    if (name.startsWith(devicePrefix))
        name.remove(0, devicePrefix.size());
    // Settings copied from a Windows station keep meaning the same port: COMn is the n-th built-in UART.
    const QRegularExpressionMatch com = windowsName.match(name);
    const int comNumber = com.hasMatch() ? com.captured(1).toInt() : 0;
    QString path;
    if (comNumber >= 1)
        path = u"/dev/ttyS"_s + QString::number(comNumber - 1);
    else if (name.startsWith(u'/'))
        path = name;
    else
        path = u"/dev/"_s + name;
    APath = QFile::encodeName(path);
}
