/*
 * Builds each traffic line as text, then decides under one lock whether it may be written. The
 * checks run in a fixed order: pause of the whole log, age of the day's window, pause of the
 * address, share of the address, cap of the log. Only a line that passes them all reaches the file
 * and is added to both byte totals. The line that would cross a limit is replaced by a notice and
 * starts a pause.
 */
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
    // The window is a running day from this moment, not a calendar day.
    FWindowStartMs = TClock::stampedNow().msecsSinceEpoch;
}

void TNoeTrafficLog::setCap(qint64 bytes)
{
    QMutexLocker lock(&FLock);
    FCap = bytes;
}

void TNoeTrafficLog::write(const QString& peer, const QString& event, const QByteArray& payload, bool withPayload)
{
    const TClock::TStampedNow now = TClock::stampedNow();
    // The line is put together before the lock is taken, so threads wait for each other only
    // during the checks and the write.
    QByteArray line;
    line.reserve(now.stamp.size() + peer.size() + event.size() + (withPayload ? payload.size() + 16 : 0) + 3);
    line += noeAsciiBytes(now.stamp);
    line += ' ';
    line += noeAsciiBytes(peer);
    line += ' ';
    line += noeAsciiBytes(event);
    if (withPayload) {
        line += ' ';
        // The size counts the payload's raw bytes, not the escaped text: "A" and a line feed give
        // "2: A<10>".
        line += QByteArray::number(payload.size());
        line += ": ";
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
    const qint64 nowMs = now.msecsSinceEpoch;
    QMutexLocker lock(&FLock);
    // A log that could not be opened drops its lines here, so callers need no check.
    if (!FFile.isOpen())
        return;
    if (FPausedUntilMs != NotPaused) {
        if (nowMs < FPausedUntilMs)
            return;
        FPausedUntilMs = NotPaused;
        // A clock set back behind the window's start also begins a new window; otherwise the old
        // one would last longer than a day.
        restartWindow(nowMs);
    } else if (nowMs - FWindowStartMs >= SecondsPerDay * 1000 || nowMs < FWindowStartMs) {
        restartWindow(nowMs);
    }
    // "host:port", an IPv6 host with colons of its own.
    const QString address = peer.left(peer.lastIndexOf(u':'));
    if (const auto paused = FAddressPaused.constFind(address); paused != FAddressPaused.constEnd()) {
        if (nowMs < *paused)
            return;
        FAddressPaused.erase(paused);
        FAddressBytes.remove(address);
    }
    const qint64 share = std::max<qint64>(FCap / 2, 1);
    // The reference stays valid to the end because only FAddressPaused changes after this. With a
    // cap of 1000 the share is 500: an address at 450 may add 50 bytes, but 51 pause it.
    qint64& fromAddress = FAddressBytes[address];
    if (fromAddress + line.size() > share) {
        const TDayLater until = dayLater(nowMs);
        FAddressPaused.insert(address, until.msecs);
        const QString notice = u"traffic log: "_s + address + u" over its share of "_s + QString::number(share) +
                               u" bytes, its lines left out until "_s + until.stamp;
        const QByteArray noticeLine = noeAsciiBytes(now.stamp + u' ' + notice + u'\n');
        // The address notice counts against the cap and is left out when it no longer fits; the
        // journal gets it either way.
        if (FWindowBytes + noticeLine.size() <= FCap)
            FWindowBytes += FFile.write(noticeLine);
        AddToLog(TLogLevel::Warning, u"TZerezServer.TrafficLog"_s, notice + u": "_s + FFile.fileName());
        return;
    }
    if (FWindowBytes + line.size() > FCap) {
        const TDayLater until = dayLater(nowMs);
        FPausedUntilMs = until.msecs;
        const QString notice =
            u"traffic log over "_s + QString::number(FCap) + u" bytes, paused until "_s + until.stamp;
        // Written even though the cap is reached, but once per pause, as later calls return early.
        FFile.write(noeAsciiBytes(now.stamp + u' ' + notice + u'\n'));
        AddToLog(TLogLevel::Warning, u"TZerezServer.TrafficLog"_s, notice + u": "_s + FFile.fileName());
        return;
    }
    const qint64 written = FFile.write(line);
    FWindowBytes += written;
    fromAddress += std::max<qint64>(written, 0);
}

void TNoeTrafficLog::restartWindow(qint64 nowMs)
{
    FWindowStartMs = nowMs;
    FWindowBytes = 0;
    FAddressBytes.clear();
    FAddressPaused.clear();
}

// The same time of day on the next day (23 or 25 hours away across a change of the clocks), as the pinned
// clock of the tests reads it too.
TNoeTrafficLog::TDayLater TNoeTrafficLog::dayLater(qint64 nowMs)
{
    const QDateTime until = QDateTime::fromMSecsSinceEpoch(nowMs).addDays(1);
    return {until.toMSecsSinceEpoch(), TClock::formatStamp(until)};
}
