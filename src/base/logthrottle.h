#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>

#include <functional>

// Keeps a warning that one source (a client address) can cause at will from flooding the journal: the first few
// of a spell are journalled one by one, the rest only counted and told as one line a period. A source quiet for a
// whole period starts a new spell. Safe from any thread.
class TLogThrottle
{
public:
    static constexpr int DefaultFirstFew = 5;
    static constexpr qint64 DefaultPeriodMs = 60 * 1000;

    // clockMs gives a monotonic time in milliseconds (tests set their own).
    explicit TLogThrottle(int firstFew = DefaultFirstFew, qint64 periodMs = DefaultPeriodMs,
                          std::function<qint64()> clockMs = {});

    struct TVerdict
    {
        // Journal this occurrence.
        bool write = false;
        // Occurrences of this source left out since the last summary, due now (0: no summary line).
        qint64 leftOut = 0;
    };
    TVerdict admit(const QString& source);
    // What was left out and not yet told, per source (at a stop); the counts start again.
    QList<QPair<QString, qint64>> takeLeftOut();

private:
    struct TSource
    {
        int written = 0;
        qint64 leftOut = 0;
        qint64 periodStart = 0;
        qint64 lastSeen = 0;
    };
    int FFirstFew;
    qint64 FPeriodMs;
    std::function<qint64()> FClockMs;
    QElapsedTimer FTimer;
    QMutex FLock;
    QHash<QString, TSource> FSources;
};
