#include "base/logthrottle.h"

TLogThrottle::TLogThrottle(int firstFew, qint64 periodMs, std::function<qint64()> clockMs)
    : FFirstFew(firstFew), FPeriodMs(periodMs), FClockMs(std::move(clockMs))
{
    FTimer.start();
}

TLogThrottle::TVerdict TLogThrottle::admit(const QString& source)
{
    const qint64 now = FClockMs ? FClockMs() : FTimer.elapsed();
    QMutexLocker lock(&FLock);
    TVerdict verdict;
    auto it = FSources.find(source);
    if (it == FSources.end()) {
        // A flood of sources must not grow the table without end: the quiet ones with nothing left to tell are
        // forgotten.
        if (FSources.size() >= 4096) {
            for (auto old = FSources.begin(); old != FSources.end();)
                old = now - old->lastSeen >= FPeriodMs && old->leftOut == 0 ? FSources.erase(old) : std::next(old);
        }
        it = FSources.insert(source, TSource{0, 0, now, now});
    }
    TSource& s = *it;
    if (now - s.lastSeen >= FPeriodMs) {
        // Quiet for a whole period: what the last spell left out is told now, and a new spell begins.
        verdict.leftOut = s.leftOut;
        s = TSource{0, 0, now, now};
    }
    s.lastSeen = now;
    if (s.written < FFirstFew) {
        ++s.written;
        verdict.write = true;
        return verdict;
    }
    ++s.leftOut;
    if (now - s.periodStart >= FPeriodMs) {
        verdict.leftOut += s.leftOut;
        s.leftOut = 0;
        s.periodStart = now;
    }
    return verdict;
}

QList<QPair<QString, qint64>> TLogThrottle::takeLeftOut()
{
    QMutexLocker lock(&FLock);
    QList<QPair<QString, qint64>> left;
    for (auto it = FSources.begin(); it != FSources.end(); ++it) {
        if (it->leftOut > 0)
            left.append({it.key(), it->leftOut});
        it->leftOut = 0;
    }
    return left;
}
