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
};
