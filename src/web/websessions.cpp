/*
 * Keeps the page's sessions in a hash keyed by token and, apart from them, the failed sign-ins of
 * each role. Sign-out, expiry and shutdown all go through close(), which drops the entry and
 * passes its connection name on. open() checks neither the password nor waitMs(), so its caller
 * has to do both first.
 */
#include "web/websessions.h"

#include "users/userstore.h"

#include <QRandomGenerator>

using namespace Qt::StringLiterals;

QByteArray TWebSessions::open(const QString& role, const QString& password)
{
    QByteArray raw(32, Qt::Uninitialized);
    // Filled as eight 32-bit words, so the size must stay a multiple of four.
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(raw.data()),
                                         reinterpret_cast<quint32*>(raw.data() + raw.size()));
    const QByteArray token = raw.toHex();
    TWebSession session;
    session.role = role;
    session.password = password;
    // The counter only goes up, so one role signed in twice gets two connection names.
    session.connectionName = u"kasjer-web-%1"_s.arg(++FNextConnection);
    session.lastUse = now();
    FSessions.insert(token, session);
    return token;
}

TWebSession* TWebSessions::find(const QByteArray& token)
{
    auto it = FSessions.find(token);
    if (it == FSessions.end())
        return nullptr;
    const QDateTime at = now();
    // With a lifetime of 1800 s a session idle for 1800 s still lives; at 1801 s it ends.
    if (it->lastUse.secsTo(at) > FLifetimeSecs) {
        close(token);
        return nullptr;
    }
    it->lastUse = at;
    // Points into the hash: don't keep it across open(), close() or expire().
    return &it.value();
}

void TWebSessions::close(const QByteArray& token)
{
    const auto it = FSessions.find(token);
    if (it == FSessions.end())
        return;
    // Copied first, because erase() invalidates the iterator.
    const QString connection = it->connectionName;
    FSessions.erase(it);
    if (FOnEnd)
        FOnEnd(connection);
}

void TWebSessions::expire()
{
    const QDateTime at = now();
    QList<QByteArray> ended;
    // Tokens are collected before closing, since close() erases from the hash being walked.
    for (auto it = FSessions.cbegin(); it != FSessions.cend(); ++it)
        if (it->lastUse.secsTo(at) > FLifetimeSecs)
            ended.append(it.key());
    for (const QByteArray& token : ended)
        close(token);
}

void TWebSessions::closeAll()
{
    const QList<QByteArray> tokens = FSessions.keys();
    for (const QByteArray& token : tokens)
        close(token);
}

qint64 TWebSessions::waitMs(const QString& role) const
{
    const auto it = FFailures.constFind(role);
    if (it == FFailures.cend())
        return 0;
    const qint64 wait = TdmUsers::WaitAfterFailures(it->count);
    if (wait <= 0)
        return 0;
    // A wait of 4000 ms with the last failure 1500 ms ago leaves 2500 ms.
    const qint64 since = qMax<qint64>(0, it->last.msecsTo(now()));
    return qMax<qint64>(0, wait - since);
}

void TWebSessions::failed(const QString& role)
{
    TFailures& failures = FFailures[role];
    ++failures.count;
    failures.last = now();
    // Bounded: names tried by nobody who ever signs in are forgotten once there are very many.
    if (FFailures.size() > 10000)
        FFailures.clear();
}
