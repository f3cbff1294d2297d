#include "integrations/sortertrafficlog.h"

#include "base/clock.h"
#include "base/datafolder.h"
#include "base/journal.h"
#include "integrations/sorterascii.h"

#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

TNoeTrafficLog::TNoeTrafficLog(const QString& fileName) : FFile(fileName)
{
    makeFolder(QFileInfo(fileName).absolutePath());
    if (!FFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        AddToLog(TLogLevel::Warning, u"TNOESorter.Create"_s,
                 u"traffic log not opened: "_s + fileName + u", "_s + FFile.errorString());
    // What the day's file already holds (an earlier server of the same day) counts against the cap.
    FWindowBytes = FFile.isOpen() ? FFile.size() : 0;
    FWindowStart = TClock::now();
}

void TNoeTrafficLog::setCap(qint64 bytes)
{
    QMutexLocker lock(&FLock);
    FCap = bytes;
}

void TNoeTrafficLog::write(const QString& peer, const QString& event, const QByteArray& payload, bool withPayload)
{
    const QDateTime now = TClock::now();
    QByteArray line = noeAsciiBytes(TClock::formatStamp(now) + u' ' + peer + u' ' + event);
    if (withPayload) {
        line += ' ' + QByteArray::number(payload.size()) + ": ";
        // Line breaks and other control bytes are shown by number so that one event stays one line.
        for (const char c : payload) {
            const auto b = static_cast<unsigned char>(c);
            if (b < 32 || b >= 127)
                line += '<' + QByteArray::number(b) + '>';
            else
                line += c;
        }
    }
    line += '\n';
    QMutexLocker lock(&FLock);
    if (!FFile.isOpen())
        return;
    if (FPausedUntil.isValid()) {
        if (now < FPausedUntil)
            return;
        FPausedUntil = QDateTime();
        FWindowStart = now;
        FWindowBytes = 0;
        FAddressBytes.clear();
        FAddressPaused.clear();
    } else if (FWindowStart.secsTo(now) >= SecondsPerDay || now < FWindowStart) {
        FWindowStart = now;
        FWindowBytes = 0;
        FAddressBytes.clear();
        FAddressPaused.clear();
    }
    // "host:port", an IPv6 host with colons of its own.
    const QString address = peer.left(peer.lastIndexOf(u':'));
    if (const auto paused = FAddressPaused.constFind(address); paused != FAddressPaused.constEnd()) {
        if (now < *paused)
            return;
        FAddressPaused.erase(paused);
        FAddressBytes.remove(address);
    }
    const qint64 share = std::max<qint64>(FCap / 2, 1);
    qint64& fromAddress = FAddressBytes[address];
    if (fromAddress + line.size() > share) {
        const QDateTime until = now.addDays(1);
        FAddressPaused.insert(address, until);
        const QString notice = u"traffic log: "_s + address + u" over its share of "_s + QString::number(share) +
                               u" bytes, its lines left out until "_s + TClock::formatStamp(until);
        const QByteArray noticeLine = noeAsciiBytes(TClock::formatStamp(now) + u' ' + notice + u'\n');
        if (FWindowBytes + noticeLine.size() <= FCap)
            FWindowBytes += FFile.write(noticeLine);
        AddToLog(TLogLevel::Warning, u"TZerezServer.TrafficLog"_s, notice + u": "_s + FFile.fileName());
        return;
    }
    if (FWindowBytes + line.size() > FCap) {
        FPausedUntil = now.addDays(1);
        const QString notice = u"traffic log over "_s + QString::number(FCap) + u" bytes, paused until "_s +
                               TClock::formatStamp(FPausedUntil);
        FFile.write(noeAsciiBytes(TClock::formatStamp(now) + u' ' + notice + u'\n'));
        AddToLog(TLogLevel::Warning, u"TZerezServer.TrafficLog"_s, notice + u": "_s + FFile.fileName());
        return;
    }
    const qint64 written = FFile.write(line);
    FWindowBytes += written;
    fromAddress += std::max<qint64>(written, 0);
}
