#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>

#include <functional>

// Who is signed in on the page. A session is a random token handed to the browser in a cookie; behind it the
// server keeps the reader's database role and password (in memory only, never written anywhere) so that its
// connection can be opened again after the central record was gone for a while. A session ends when its reader
// signs out or after a time without requests.
struct TWebSession
{
    QString role;
    QString password;
    QString connectionName;
    QDateTime lastUse;
};

class TWebSessions
{
public:
    explicit TWebSessions(int lifetimeMinutes) : FLifetimeSecs(qint64(lifetimeMinutes) * 60) {}

    // Where "now" comes from; tests move it.
    void setClock(std::function<QDateTime()> clock) { FClock = std::move(clock); }
    QDateTime now() const { return FClock ? FClock() : QDateTime::currentDateTimeUtc(); }

    // A new session for the role; returns its token (64 hexadecimal digits from the system's random source).
    QByteArray open(const QString& role, const QString& password);
    // The live session of the token, its use recorded; nullptr when there is none or it has expired.
    TWebSession* find(const QByteArray& token);
    // Ends the session; its connection name is handed to closed so that the caller closes it.
    void close(const QByteArray& token);
    // Ends every expired session.
    void expire();
    // Ends every session (the server stops).
    void closeAll();
    // Called with the connection name of every session that ends.
    void setOnEnd(std::function<void(const QString&)> onEnd) { FOnEnd = std::move(onEnd); }
    int count() const { return int(FSessions.size()); }
    int lifetimeSecs() const { return int(FLifetimeSecs); }

    // Wrong passwords slow the next attempt for that role: the desk's own rule (three free, then 1 s, 2 s, 4 s
    // ... up to 30 s after the last wrong one). A last failure "in the future" (the clock set back) counts as now.
    qint64 waitMs(const QString& role) const;
    void failed(const QString& role);
    void succeeded(const QString& role) { FFailures.remove(role); }

private:
    struct TFailures
    {
        int count = 0;
        QDateTime last;
    };

    qint64 FLifetimeSecs;
    quint64 FNextConnection = 0;
    QHash<QByteArray, TWebSession> FSessions;
    QHash<QString, TFailures> FFailures;
    std::function<QDateTime()> FClock;
    std::function<void(const QString&)> FOnEnd;
};
