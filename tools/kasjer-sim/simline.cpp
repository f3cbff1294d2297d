#include "simline.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;

TSimLine::~TSimLine()
{
    close();
}

bool TSimLine::fail(const QString& what, int osError)
{
    FError = what;
    if (osError != 0)
        FError += u": "_s + QString::fromLocal8Bit(std::strerror(osError));
    return false;
}

bool TSimLine::open(const QString& path)
{
    close();
    FPath = path;
    // Blocking writes: when the reading side falls behind, the simulator waits instead of dropping bytes.
    FFd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FFd == -1)
        return fail(u"cannot open "_s + path, errno);
    if (!::isatty(FFd)) {
        close();
        return fail(path + u" is not a serial device (not a terminal)"_s, 0);
    }
    termios tio{};
    if (::tcgetattr(FFd, &tio) != 0) {
        const int err = errno;
        close();
        return fail(u"cannot read the line settings of "_s + path, err);
    }
    // Raw: a pseudo-terminal would otherwise turn LF into CR LF and change what the program receives.
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~tcflag_t(PARENB | CSTOPB | CSIZE | CRTSCTS);
    tio.c_cflag |= tcflag_t(CS8 | CLOCAL | CREAD);
    tio.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    if (::tcsetattr(FFd, TCSANOW, &tio) != 0) {
        const int err = errno;
        close();
        return fail(u"cannot set 9600 8N1 raw mode on "_s + path, err);
    }
    return true;
}

void TSimLine::close()
{
    if (FFd != -1)
        ::close(FFd);
    FFd = -1;
}

bool TSimLine::send(const QByteArray& bytes)
{
    if (FFd == -1)
        return fail(u"the line is not open"_s, 0);
    // Paced against the start time rather than chunk by chunk, so sleeping late never adds up.
    const auto start = std::chrono::steady_clock::now();
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const qsizetype piece = std::min(ChunkSize, bytes.size() - sent);
        const ssize_t written = ::write(FFd, bytes.constData() + sent, size_t(piece));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail(u"cannot write to "_s + FPath, errno);
        }
        sent += written;
        std::this_thread::sleep_until(start + ByteTime * sent);
    }
    return true;
}
