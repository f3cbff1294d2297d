#pragma once

#include "integrations/sorterserver.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QString>

#include <limits>

// Traffic log: one ASCII line per connect, disconnect, request and reply. It may grow by at most a cap
// within a day; past it one line says so and nothing more is written for a day, so a chatty or hostile
// client cannot fill the disk. One client address may take only half of that: past its share one line
// says so and its lines are left out for the rest of the day, while the others' are still written. Written
// from the network and request threads alike.
class TNoeTrafficLog
{
public:
    explicit TNoeTrafficLog(const QString& fileName);

    TNoeTrafficLog(const TNoeTrafficLog&) = delete;
    TNoeTrafficLog& operator=(const TNoeTrafficLog&) = delete;

    QString fileName() const { return FFile.fileName(); }
    void setCap(qint64 bytes);

    // "<stamp> <peer> <event>", and with the payload "<event> <size>: <bytes>".
    void write(const QString& peer, const QString& event, const QByteArray& payload = QByteArray(),
               bool withPayload = false);

private:
    static constexpr qint64 SecondsPerDay = 24 * 60 * 60;
    static constexpr qint64 NotPaused = std::numeric_limits<qint64>::min();
    struct TDayLater
    {
        qint64 msecs = 0;
        QString stamp;
    };

    void restartWindow(qint64 nowMs);
    static TDayLater dayLater(qint64 nowMs);

    QMutex FLock;
    QFile FFile;
    qint64 FCap = TNOESorter::DefaultTrafficLogCap;
    qint64 FWindowBytes = 0;
    // Instants as milliseconds since the epoch: a line compares them without a time-zone look-up.
    qint64 FWindowStartMs = 0;
    qint64 FPausedUntilMs = NotPaused;
    // Bytes written for each client address within the day, and the addresses past their share.
    QHash<QString, qint64> FAddressBytes;
    QHash<QString, qint64> FAddressPaused;
};
