/*
 * Gives the current time and its text form, from the system or from a provider set in its place.
 * now() and stampedNow() ask the provider first, under providerLock. Without one, stampedNow()
 * takes raw milliseconds and stampAt() turns them into text by adding the cached local offset,
 * which offsetLock guards.
 */
#include "base/clock.h"

#include <QMutex>

#include <limits>

namespace {
QMutex providerLock;
std::function<QDateTime()>& provider()
{
    static std::function<QDateTime()> p;
    return p;
}

// The local offset of the last second asked for. Offsets change only at whole seconds, so one look-up
// serves every instant of that second.
QMutex offsetLock;
// No real instant has this second, so the first call looks the offset up.
qint64 offsetSecond = std::numeric_limits<qint64>::min();
qint64 offsetMs = 0;

// Rounds towards minus infinity, where C++ division rounds towards zero: -1 by 1000 gives -1, not
// 0, so instants before 1970 fall into the right second and day.
qint64 floorDiv(qint64 value, qint64 by)
{
    const qint64 quotient = value / by;
    return (value % by != 0 && (value < 0) != (by < 0)) ? quotient - 1 : quotient;
}

qint64 localOffsetMs(qint64 msecsSinceEpoch)
{
    const qint64 second = floorDiv(msecsSinceEpoch, 1000);
    QMutexLocker lock(&offsetLock);
    if (second != offsetSecond) {
        offsetMs = qint64(QDateTime::fromMSecsSinceEpoch(second * 1000).offsetFromUtc()) * 1000;
        offsetSecond = second;
    }
    return offsetMs;
}

// Fills the field from its last digit back, with leading zeros, and moves out past it: 7 in width
// 3 gives 007.
void putDigits(char*& out, int value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out += width;
}
} // namespace

QDateTime TClock::now()
{
    // The provider runs with this lock held and QMutex is not recursive, so it must not call now()
    // or set another provider.
    QMutexLocker lock(&providerLock);
    if (provider())
        return provider()();
    return QDateTime::currentDateTime();
}

void TClock::setNowProvider(std::function<QDateTime()> p)
{
    QMutexLocker lock(&providerLock);
    provider() = std::move(p);
}

void TClock::reset()
{
    setNowProvider({});
}

QString TClock::formatStamp(const QDateTime& local)
{
    const QDate d = local.date();
    const QTime t = local.time();
    return QString::asprintf("%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3dZ", d.year(), d.month(), d.day(), t.hour(), t.minute(),
                             t.second(), t.msec());
}

TClock::TStampedNow TClock::stampedNow()
{
    {
        QMutexLocker lock(&providerLock);
        if (provider()) {
            const QDateTime pinned = provider()();
            return {pinned.toMSecsSinceEpoch(), formatStamp(pinned)};
        }
    }
    const qint64 msecs = QDateTime::currentMSecsSinceEpoch();
    return {msecs, stampAt(msecs)};
}

QString TClock::stampAt(qint64 msecsSinceEpoch)
{
    constexpr qint64 MsPerDay = 24 * 60 * 60 * 1000;
    constexpr qint64 UnixEpochJulianDay = 2440588;
    const qint64 local = msecsSinceEpoch + localOffsetMs(msecsSinceEpoch);
    const qint64 day = floorDiv(local, MsPerDay);
    const QDate d = QDate::fromJulianDay(UnixEpochJulianDay + day);
    const int ms = static_cast<int>(local - day * MsPerDay);
    // The buffer below has room for a four-digit year; other years take the slower way.
    if (d.year() < 0 || d.year() > 9999)
        return formatStamp(QDateTime(d, QTime::fromMSecsSinceStartOfDay(ms)));
    // 17 digits and 7 separators, the Z included, fill it exactly; the length is passed on, so no
    // terminator is needed.
    char text[24];
    char* out = text;
    putDigits(out, d.year(), 4);
    *out++ = '-';
    putDigits(out, d.month(), 2);
    *out++ = '-';
    putDigits(out, d.day(), 2);
    *out++ = 'T';
    putDigits(out, ms / 3600000, 2);
    *out++ = ':';
    putDigits(out, ms / 60000 % 60, 2);
    *out++ = ':';
    putDigits(out, ms / 1000 % 60, 2);
    *out++ = '.';
    putDigits(out, ms % 1000, 3);
    *out++ = 'Z';
    return QString::fromLatin1(text, out - text);
}
