#pragma once

#include "integrations/sorterserver.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QString>

// Traffic log: one ASCII line per connect, disconnect, request and reply. It may grow by at most a cap
// within a day; past it one line says so and nothing more is written for a day, so a chatty or hostile
// client cannot fill the disk. Written from the network and request threads alike.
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

    QMutex FLock;
    QFile FFile;
    qint64 FCap = TNOESorter::DefaultTrafficLogCap;
    qint64 FWindowBytes = 0;
    QDateTime FWindowStart;
    QDateTime FPausedUntil;
};
