#include "serial/portlist.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <tuple>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

void EnumComPorts(QStringList& AList)
{
    static const QRegularExpression serialName(u"^(ttyS|ttyUSB|ttyACM|ttyAMA|rfcomm)([0-9]+)$"_s);
    struct Found
    {
        QString family;
        int number;
        QString path;
    };
    QList<Found> found;
    const QStringList entries = QDir(u"/dev"_s).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        const QRegularExpressionMatch match = serialName.match(entry);
        if (!match.hasMatch())
            continue;
        const QString path = u"/dev/"_s + entry;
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
}
