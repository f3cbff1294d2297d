/*
 * Searches the central record for banknote serial numbers and seal numbers, and answers whether
 * other stations have already counted given serials. The searches run on the caller's query, block
 * until the database answers, and report failures as ECentralError. The lookup at the end wraps
 * the same serial query in a worker thread with its own connection: the caller puts a question,
 * waits at most its budget, and gets either hits or nullopt. Nullopt means "not known" (busy, late
 * or failed), whereas an empty list means that no other station has the serials.
 */
#include "integrations/centralsearch.h"

#include "base/journal.h"
#include "drawer/declaredamount.h"
#include "integrations/centralrecord.h"
#include "storage/dbconnection.h"

#include <QAtomicInteger>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QThread>

#include <future>

using namespace Qt::StringLiterals;

namespace {

// Numbers per statement in the "already seen" question.
constexpr qsizetype kSerialsPerQuestion = 500;

// The column order is a contract with readHits, which reads by index. The inner join drops a
// serial whose report has no row in central_report_sums, while the left join keeps hits whose
// operator is not in central_users. It ends after the joins, so each caller appends its own WHERE
// and ORDER BY.
const QString kHitColumns = u"SELECT s.serial_no, s.denom, s.currency, s.station, s.id_report, r.date, r.direction,\n"
                            u"       u.name, u.surname\n"
                            u"  FROM central_serials s\n"
                            u"  JOIN central_report_sums r ON r.station = s.station AND r.id_report = s.id_report\n"
                            u"  LEFT JOIN central_users u ON u.station = r.station AND u.id = r.id_user\n"_s;

QList<TCentralSerialHit> readHits(QSqlQuery& query)
{
    QList<TCentralSerialHit> hits;
    while (query.next()) {
        TCentralSerialHit hit;
        hit.serialNo = query.value(0).toString();
        hit.denom = query.value(1).toString();
        hit.currency = query.value(2).toString();
        hit.station = query.value(3).toString();
        hit.idReport = query.value(4).toLongLong();
        hit.date = query.value(5).toString();
        hit.direction = query.value(6).toInt();
        // Both parts are null when the left join found no user; the name then stays empty instead
        // of becoming a lone space.
        if (!query.value(7).isNull() || !query.value(8).isNull())
            hit.operatorName = query.value(7).toString() + u' ' + query.value(8).toString();
        hits.append(hit);
    }
    // Releases the result set so the same query object can run the next statement, as
    // FindSeenElsewhere does batch after batch.
    query.finish();
    return hits;
}

// Turns the storage layer's EDatabaseError into ECentralError, so callers of the searches have one
// exception type to handle for a failed statement.
void execCentral(QSqlQuery& query, const QString& text, const TSqlParams& params)
{
    try {
        execSql(query, text, params);
    } catch (const EDatabaseError& e) {
        throw ECentralError(e.what());
    }
}

// Makes typed text literal inside a LIKE pattern by putting a backslash, PostgreSQL's default
// escape character, before the backslash and both wildcards: A_1 becomes A\_1 and no longer
// matches AB1. The caller adds its own % afterwards, so that one stays a wildcard.
QString likeEscaped(const QString& text)
{
    QString escaped;
    for (const QChar c : text) {
        if (c == u'\\' || c == u'%' || c == u'_')
            escaped.append(u'\\');
        escaped.append(c);
    }
    return escaped;
}

} // namespace

// Returns an empty string for a usable pattern, otherwise the message to show. Only one trailing *
// is taken off before the checks: AB* leaves AB and passes, * alone leaves nothing and is refused,
// and both A*B and AB** still hold a * and are refused.
QString centralSerialPatternProblem(const QString& given)
{
    const QString pattern = centralSerialForm(given);
    const QString stem = pattern.endsWith(u'*') ? pattern.chopped(1) : pattern;
    if (stem.isEmpty())
        return u"a serial number, or its beginning followed by *, is needed"_s;
    if (stem.contains(u'*'))
        return u"\"*\" may only end a pattern: \"%1\""_s.arg(pattern);
    for (const QChar c : stem)
        if (c.category() == QChar::Other_Control)
            return u"a serial number holds no control characters"_s;
    return QString();
}

QList<TCentralSerialHit> searchCentralSerials(QSqlQuery& query, const QString& given, int limit)
{
    const QString pattern = centralSerialForm(given);
    if (const QString problem = centralSerialPatternProblem(pattern); !problem.isEmpty())
        throw ECentralError(problem.toStdString());
    // After the check above a * can only be the last character, so this one test separates a
    // prefix search from an exact one.
    const bool prefix = pattern.endsWith(u'*');
    if (!prefix) {
        execCentral(query,
                    kHitColumns +
                        u" WHERE s.serial_no = :pattern\n ORDER BY s.serial_no, s.station, r.date LIMIT :limit"_s,
                    {{u"pattern"_s, pattern}, {u"limit"_s, limit}});
        return readHits(query);
    }
    // A prefix is also given as a range of the index, which a plan made once for any value can still use;
    // LIKE keeps the exact meaning. The upper bound is the prefix followed by the last code point.
    const QString stem = pattern.chopped(1);
    // For AB* the bounds are AB and AB followed by U+10FFFF, and the LIKE pattern is AB%. The ~>=~
    // and ~<~ operators compare character by character regardless of the database's collation, so
    // the range agrees with what a prefix means; ordinary >= and < could follow language rules and
    // miss matches.
    execCentral(query,
                kHitColumns + u" WHERE s.serial_no ~>=~ :low AND s.serial_no ~<~ :high AND s.serial_no LIKE :pattern\n"
                              u" ORDER BY s.serial_no, s.station, r.date LIMIT :limit"_s,
                {{u"low"_s, stem},
                 {u"high"_s, QString(stem + QString::fromUcs4(U"\U0010FFFF"))},
                 {u"pattern"_s, QString(likeEscaped(stem) + u'%')},
                 {u"limit"_s, limit}});
    return readHits(query);
}

QList<TCentralSealHit> searchCentralSeals(QSqlQuery& query, const QString& given, int limit)
{
    // The * is found and taken off before normalizeSeal, so that only the number itself is
    // normalized. It is compared with seal_key, while the hit shows seal_no.
    const QString trimmed = given.trimmed();
    const bool prefix = trimmed.endsWith(u'*');
    const QString seal = TDeclaredAmount::normalizeSeal(prefix ? trimmed.chopped(1) : trimmed);
    if (seal.isEmpty() || seal.contains(u'*'))
        throw ECentralError("a seal number, or its beginning followed by *, is needed");
    // Without a trailing % the escaped pattern holds no wildcard, so LIKE matches the whole key
    // only and one statement serves both kinds of search. The amounts are cast to text so they
    // arrive as the database's decimal digits, with no rounding through a double. The newest
    // reports come first, so the limit cuts off the oldest.
    execCentral(query,
                u"SELECT d.seal_no, d.station, d.id_report, r.date, CAST(d.declared AS text), CAST(r.amount AS text), "
                u"r.currency, u.name, u.surname\n"
                u"  FROM central_declared_amounts d\n"
                u"  JOIN central_report_sums r ON r.station = d.station AND r.id_report = d.id_report\n"
                u"  LEFT JOIN central_users u ON u.station = r.station AND u.id = r.id_user\n"
                u" WHERE d.seal_key LIKE :pattern\n"
                u" ORDER BY r.date DESC, d.station LIMIT :limit"_s,
                {{u"pattern"_s, prefix ? QString(likeEscaped(seal) + u'%') : likeEscaped(seal)}, {u"limit"_s, limit}});
    QList<TCentralSealHit> hits;
    while (query.next()) {
        TCentralSealHit hit;
        hit.sealNo = query.value(0).toString();
        hit.station = query.value(1).toString();
        hit.idReport = query.value(2).toLongLong();
        hit.date = query.value(3).toString();
        hit.declared = query.value(4).toString();
        hit.counted = query.value(5).toString();
        hit.currency = query.value(6).toString();
        if (!query.value(7).isNull() || !query.value(8).isNull())
            hit.operatorName = query.value(7).toString() + u' ' + query.value(8).toString();
        hits.append(hit);
    }
    query.finish();
    return hits;
}

// Asks in batches of at most kSerialsPerQuestion: 1200 distinct serials make three statements of
// 500, 500 and 200. Hits are sorted within a batch, not across the whole list. With nothing left
// to ask after cleaning, no statement is run and the list is empty.
QList<TCentralSerialHit> FindSeenElsewhere(QSqlQuery& query, const QString& ownStation, const QStringList& serials)
{
    QList<TCentralSerialHit> hits;
    QStringList distinct;
    for (const QString& serial : serials)
        distinct.append(centralSerialForm(serial));
    // Empty and repeated entries go only after centralSerialForm, since two different inputs may
    // become equal in that form.
    distinct.removeAll(QString());
    distinct.removeDuplicates();
    for (qsizetype first = 0; first < distinct.size(); first += kSerialsPerQuestion) {
        const qsizetype last = qMin(distinct.size(), first + kSerialsPerQuestion);
        QStringList names;
        TSqlParams params{{u"station"_s, ownStation}};
        for (qsizetype i = first; i < last; ++i) {
            // Placeholder names restart at s0 in every batch; only the names are joined into the
            // SQL text, the serials themselves are bound as values.
            const QString name = u"s%1"_s.arg(i - first);
            names.append(u':' + name);
            params.append({name, distinct[i]});
        }
        execCentral(query,
                    kHitColumns + u" WHERE s.serial_no IN ("_s + names.join(u", "_s) +
                        u") AND s.station <> :station\n ORDER BY s.serial_no, s.station, r.date"_s,
                    params);
        hits.append(readHits(query));
    }
    return hits;
}

// Lives on its own thread, where its connection was opened.
class TCentralSeenLookup::TWorker : public QThread
{
public:
    // The object's address in hexadecimal makes the connection name, so two workers alive at once
    // never share a connection.
    explicit TWorker(TCentralSettings settings)
        : FSettings(std::move(settings)),
          FConnectionName(u"kasjer-central-seen-%1"_s.arg(reinterpret_cast<quintptr>(this), 0, 16))
    {
    }

    // A QThread must not be destroyed while it runs, so destruction blocks until run() has
    // returned.
    ~TWorker() override { wait(); }

    TCentralInterrupt& interrupt() { return FInterrupt; }

    std::optional<QList<TCentralSerialHit>> ask(const QStringList& serials, std::chrono::milliseconds budget)
    {
        // One question at a time: one still running means the server is slow, and this one would be late too.
        if (!FBusy.testAndSetOrdered(0, 1)) {
            // A question running this long is stuck on a server that does not answer (the statement timeout
            // would have ended it otherwise): its connection is cut, and the next question connects anew.
            if (FAsked.isValid() && FAsked.elapsed() > kStuckMs)
                FInterrupt.interrupt();
            return std::nullopt;
        }
        // Started only after the busy flag was won, so refused questions do not restart the clock
        // that measures the one under way.
        FAsked.start();
        // Shared with the queued call, because the caller may give up first: the worker then still
        // has a valid promise to fulfil, and the late answer is simply dropped.
        auto promise = std::make_shared<std::promise<std::optional<QList<TCentralSerialHit>>>>();
        std::future<std::optional<QList<TCentralSerialHit>>> answer = promise->get_future();
        QMetaObject::invokeMethod(FContext, [this, promise, serials] {
            std::optional<QList<TCentralSerialHit>> hits = answerOnThread(serials);
            // Cleared before the answer is handed over. In the other order the caller could wake,
            // ask again at once and be refused as busy.
            FBusy.storeRelease(0);
            promise->set_value(std::move(hits));
        });
        if (answer.wait_for(budget) != std::future_status::ready)
            return std::nullopt;
        return answer.get();
    }

    void startWorker()
    {
        // FContext belongs to the worker thread, so calls invoked on it are queued to that
        // thread's event loop. It is set before the start, and a question posted before the loop
        // runs waits in the queue.
        FContext = new QObject;
        FContext->moveToThread(this);
        start();
    }

protected:
    void run() override
    {
        exec();
        // Runs on the worker thread once the event loop has ended: the interrupt lets go of the
        // connection before it is closed, and the connection is closed on the thread that opened
        // it.
        FInterrupt.disarm();
        closeCentralDatabase(FConnectionName);
        delete FContext;
    }

private:
    std::optional<QList<TCentralSerialHit>> answerOnThread(const QStringList& serials)
    {
        try {
            // The connection is opened by the first question and kept for later ones; after a
            // failure it is closed below, so the next question finds it not open and connects
            // again.
            if (!QSqlDatabase::database(FConnectionName, false).isOpen()) {
                QSqlDatabase db = openCentralDatabase(FSettings, FConnectionName);
                FInterrupt.arm(db);
                // A question that cannot be answered at once is of no use to a count waiting for it.
                QSqlQuery setup(db);
                // The limit is in milliseconds, holds for the whole session and applies to each
                // statement, so a question of several batches may take longer in total.
                if (!setup.exec(u"SET statement_timeout = 1000"_s))
                    throw ECentralError(setup.lastError().text().toStdString());
            }
            QSqlDatabase db = QSqlDatabase::database(FConnectionName, false);
            QSqlQuery query(db);
            query.setForwardOnly(true);
            return FindSeenElsewhere(query, FSettings.station, serials);
        } catch (const std::exception& e) {
            // No exception may leave this function, since the promise would stay unfulfilled and
            // the busy flag set; every failure becomes nullopt.
            FInterrupt.disarm();
            closeCentralDatabase(FConnectionName);
            const QString reason = QString::fromUtf8(e.what()).trimmed();
            // A server that stays down gives the same reason at each question; it is logged once,
            // not every time.
            if (reason != FLastError)
                AddToLog(TLogLevel::Warning, u"TCentralSeenLookup.Lookup"_s,
                         u"the central record cannot say which serial numbers it has seen: "_s + reason);
            FLastError = reason;
            return std::nullopt;
        }
    }

    TCentralSettings FSettings;
    QString FConnectionName;
    QObject* FContext = nullptr;
    // 1 from the moment a question is accepted until the worker has finished it, even when the
    // caller stopped waiting long before.
    QAtomicInteger<int> FBusy{0};
    static constexpr qint64 kStuckMs = 5000;
    // When the question under way was put (main thread only).
    QElapsedTimer FAsked;
    // Armed and disarmed on the worker thread, fired from the asking thread.
    TCentralInterrupt FInterrupt;
    QString FLastError;
};

TCentralSeenLookup::TCentralSeenLookup(TCentralSettings settings)
    : FWorker(std::make_unique<TWorker>(std::move(settings)))
{
    FWorker->startWorker();
}

TCentralSeenLookup::~TCentralSeenLookup()
{
    // A question stuck on a server that does not answer never holds up the desk's stop or a sign-in.
    if (!stopCentralThread(*FWorker, FWorker->interrupt(), std::chrono::milliseconds(2000)))
        abandonCentralThread(FWorker.release());
}

std::optional<QList<TCentralSerialHit>> TCentralSeenLookup::Lookup(const QStringList& serials,
                                                                   std::chrono::milliseconds budget)
{
    // Nothing asked is a known answer, so it is an empty list rather than nullopt, and the worker
    // is not disturbed.
    if (serials.isEmpty())
        return QList<TCentralSerialHit>();
    return FWorker->ask(serials, budget);
}
