#include "serial/portlist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <tuple>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

void EnumComPorts(QStringList& AList)
{
    enumComPortsUnder(u"/dev"_s, AList);
}

void enumComPortsUnder(const QString& devRoot, QStringList& AList)
{
    static const QRegularExpression serialName(u"^(ttyS|ttyUSB|ttyACM|ttyAMA|rfcomm)([0-9]+)$"_s);
    struct Found
    {
        QString family;
        int number;
        QString path;
    };
    QList<Found> found;
    const QStringList entries = QDir(devRoot).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        const QRegularExpressionMatch match = serialName.match(entry);
        if (!match.hasMatch())
            continue;
        const QString path = devRoot + u'/' + entry;
        // A UART slot without hardware behind it exists in /dev but refuses to open.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd == -1)
            continue;
        ::close(fd);
        found.append({match.captured(1), match.captured(2).toInt(), path});
    }
    // ttyS2 before ttyS10.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return std::tie(a.family, a.number) < std::tie(b.family, b.number);
    });
    for (const Found& port : std::as_const(found))
        AList.append(port.path);
    // USB adapters also by their maker and serial number: that name stays the same when the adapter is
    // plugged into another socket and comes back as another ttyUSBn.
    const QFileInfoList stable = QDir(devRoot + u"/serial/by-id"_s)
                                     .entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& link : stable) {
        const int fd = ::open(QFile::encodeName(link.absoluteFilePath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd == -1)
            continue;
        ::close(fd);
        AList.append(link.absoluteFilePath());
    }
}
