/*
 * Gives out the system's local time, or the result of a replacement function while one is set; a
 * single mutex guards that shared function.
 */
#include "base/clock.h"

#include <QMutex>

namespace {
QMutex providerLock;
std::function<QDateTime()>& provider()
{
    static std::function<QDateTime()> p;
    return p;
}
} // namespace

QDateTime TClock::now()
{
    QMutexLocker lock(&providerLock);
    // The replacement runs with the lock held, and the mutex is not recursive, so it must not call
    // TClock::now() or set a provider itself.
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
