#pragma once

#include <QDateTime>

#include <functional>

// Every "now" that lands in stored or printed output is taken from here, so tests can pin it.
class TClock
{
public:
    static QDateTime now();
    static void setNowProvider(std::function<QDateTime()> provider);
    static void reset();

    // "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3dZ" of local time; the Z stays although no conversion to UTC is made.
    static QString formatStamp(const QDateTime& local);

    // now() as milliseconds since the epoch with its formatStamp text, for lines written many times a second:
    // a local QDateTime asks the system for its time zone at each conversion, while here the local offset is
    // looked up once per second.
    struct TStampedNow
    {
        qint64 msecsSinceEpoch = 0;
        QString stamp;
    };
    static TStampedNow stampedNow();
    // formatStamp of the local time at that instant, through the same once-a-second offset.
    static QString stampAt(qint64 msecsSinceEpoch);
};
