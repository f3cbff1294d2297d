#include "reception/outbox.h"

#include "base/clock.h"
#include "base/journal.h"
#include "model/serializer.h"
#include "storage/dbconnection.h"
#include "storage/statements.h"

#include <QPointer>
#include <QSqlQuery>

namespace {

const QString cWhere = QStringLiteral("TOutbox");

QString where(const char* method)
{
    return cWhere + QLatin1Char('.') + QLatin1String(method);
}

} // namespace

TOutbox::TOutbox(const QSqlDatabase& database, QObject* parent) : QObject(parent), FDatabase(database), FStore(database)
{
    FPoll.setInterval(DefaultPollMs);
    connect(&FPoll, &QTimer::timeout, this, [this] {
        // A wake on its way turns to every peer; a turn before it would try the same delivery twice.
        if (FWakePending)
            return;
        // Every change this outbox makes is counted at once, so fewer failed or more waiting deliveries at a
        // look are another program's doing: a failed one queued again (kasjer-cli deliveries --retry) or a
        // count stored (import). Those go at once, as they would when asked here, even to a peer that is
        // waiting out its retry delay.
        const bool known = FCountsKnown;
        const TDeliveryCounts before = FCounts;
        refreshCounts();
        if (known && (FCounts.failed < before.failed || FCounts.pending > before.pending)) {
            wake();
            return;
        }
        for (auto it = FPeers.cbegin(); it != FPeers.cend(); ++it)
            if (!it->busy && !it->retryTimer->isActive())
                pump(it.key());
        refreshCounts();
    });
    FPoll.start();
    refreshCounts();
    if (FCounts.pending > 0 || FCounts.failed > 0)
        AddToLogFmt(TLogLevel::Information, where("Create"),
                    QStringLiteral("deliveries from an earlier run, waiting: %d, failed: %d"),
                    {FCounts.pending, FCounts.failed});
}

TOutbox::~TOutbox()
{
    FPoll.stop();
    // Nothing waiting is lost on the way out: it stays in the table and goes at the next start.
    try {
        // The desktop program closes the database before it lets go of the integrations; the last count seen
        // then stands for what is left.
        const TDeliveryCounts left = databaseOpen() ? FStore.counts() : FCounts;
        if (left.pending > 0 && !FRecordOnly)
            AddToLogFmt(TLogLevel::Information, where("Destroy"),
                        QStringLiteral("deliveries still waiting: %d, they go at the next start"), {left.pending});
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, where("Destroy"), QString::fromUtf8(e.what()));
    }
    FPeers.clear();
}

QString TOutbox::now()
{
    return formatDbDateTime(TClock::now());
}

bool TOutbox::databaseOpen() const
{
    return FDatabase.isValid() && FDatabase.isOpen();
}

int TOutbox::retryDelayMs(int failuresInRow) const
{
    qint64 delay = FFirstRetryMs;
    for (int i = 1; i < failuresInRow && delay < FLongestRetryMs; ++i)
        delay *= 2;
    return static_cast<int>(std::min<qint64>(delay, FLongestRetryMs));
}

int TOutbox::nextTryMs(int failuresInRow) const
{
    return std::min(retryDelayMs(failuresInRow), FProbeMs);
}

void TOutbox::setRetryDelays(int firstMs, int longestMs)
{
    FFirstRetryMs = firstMs;
    FLongestRetryMs = longestMs;
}

void TOutbox::setPollInterval(int ms)
{
    FPoll.setInterval(ms);
}

void TOutbox::setRecordOnly(bool recordOnly)
{
    FRecordOnly = recordOnly;
    if (recordOnly)
        FPoll.stop();
    else
        FPoll.start();
}

void TOutbox::addPeer(std::shared_ptr<TDeliveryPeer> peer)
{
    if (!peer)
        return;
    const QString name = peer->name();
    removePeer(name);
    TPeerState state;
    state.peer = std::move(peer);
    state.generation = ++FGenerations;
    state.retryTimer = new QTimer(this);
    state.retryTimer->setSingleShot(true);
    connect(state.retryTimer, &QTimer::timeout, this, [this, name] { pump(name); });
    FPeers.insert(name, state);
    schedulePump(name);
}

void TOutbox::removePeer(const QString& name)
{
    const auto it = FPeers.find(name);
    if (it == FPeers.end())
        return;
    delete it->retryTimer;
    // The attempt under way, if any, is forgotten with its generation; its delivery stays waiting in the table.
    FPeers.erase(it);
}

void TOutbox::recordStored(const TCalculating& report, bool inserted)
{
    record(inserted ? TDeliveryEvent::Count : TDeliveryEvent::Correction, report.id, report);
}

void TOutbox::recordClose(qint32 closeId)
{
    // A close is no count: the peers are asked with an empty one, and only the central record takes it.
    TCalculating none;
    none.id = closeId;
    record(TDeliveryEvent::Close, closeId, none);
}

void TOutbox::record(TDeliveryEvent event, qint32 id, const TCalculating& report)
{
    QList<TDeliveryStore::TNewDelivery> deliveries;
    for (const TPeerState& state : std::as_const(FPeers)) {
        if (state.peer->accepts(event, report))
            deliveries.append({state.peer->name(), state.peer->destination()});
    }
    if (deliveries.isEmpty())
        return;
    // Journalled when they are settled, outside the store.
    FStore.record(id, event, deliveries);
    // The transaction is still open here; the senders start once it is committed. One wake serves every count
    // stored before the event loop comes round.
    if (!FWakePending) {
        FWakePending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                FWakePending = false;
                wake();
            },
            Qt::QueuedConnection);
    }
}

void TOutbox::wake()
{
    for (auto it = FPeers.begin(); it != FPeers.end(); ++it) {
        it->retryTimer->stop();
        if (!it->busy)
            pump(it.key());
    }
    refreshCounts();
}

bool TOutbox::retry(qint64 id)
{
    const QString w = where("retry");
    try {
        if (!FStore.requeue(id, now()))
            return false;
        AddToLogFmt(TLogLevel::Information, w, QStringLiteral("delivery %d queued again"), {id});
        emit deliveryChanged(id);
        wake();
        return true;
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, w, QString::fromUtf8(e.what()));
        return false;
    }
}

void TOutbox::schedulePump(const QString& name)
{
    QMetaObject::invokeMethod(
        this,
        [this, name] {
            const auto it = FPeers.constFind(name);
            if (!FWakePending && it != FPeers.constEnd() && !it->busy && !it->retryTimer->isActive())
                pump(name);
        },
        Qt::QueuedConnection);
}

bool TOutbox::settleRecorded()
{
    if (!databaseOpen())
        return false;
    try {
        const int made = FStore.settleRecorded(now());
        if (made > 0)
            AddToLogFmt(TLogLevel::Debug, where("settle"), QStringLiteral("deliveries recorded with counts: %d"),
                        {made});
        if (FSettleFailing) {
            FSettleFailing = false;
            AddToLog(TLogLevel::Information, where("settle"),
                     QStringLiteral("deliveries recorded with counts are taken up again"));
        }
        return true;
    } catch (const std::exception& e) {
        // They stay recorded and counted as waiting; the next turn tries again. Said once, not at every turn.
        const QString reason = QString::fromUtf8(e.what());
        AddToLog(FSettleFailing ? TLogLevel::Debug : TLogLevel::Error, where("settle"), reason);
        if (!FSettleFailing) {
            FSettleFailing = true;
            emit settlingFailed(reason);
        }
        return false;
    }
}

void TOutbox::pump(const QString& name)
{
    auto it = FPeers.find(name);
    if (FRecordOnly || it == FPeers.end() || it->busy || !databaseOpen())
        return;
    settleRecorded();
    const QString w = where("deliver");
    std::optional<TDelivery> next;
    try {
        next = FStore.nextPending(name);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, w, QString::fromUtf8(e.what()));
        return;
    }
    if (!next)
        return;

    std::unique_ptr<TCalculating> report;
    try {
        if (next->event == TDeliveryEvent::Close) {
            // The peer reads the close itself; there is no count to hand it.
            report = std::make_unique<TCalculating>();
            report->id = next->idReport;
        } else {
            QSqlQuery query(FDatabase);
            query.setForwardOnly(true);
            execSql(query, TDaoSqlite::getReportDetails(), {{QStringLiteral("idReport"), next->idReport}});
            const QString json = query.next() ? query.value(0).toString() : QString();
            query.finish();
            if (!json.isEmpty())
                report = TSerializer::JSONToObject(json);
        }
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, w, QString::fromUtf8(e.what()));
        return;
    }

    // The id is stored before it is first sent: an answer lost on the way, or a restart, cannot make it anew.
    TDelivery delivery = *next;
    if (delivery.requestId.isEmpty() && report) {
        const QString requestId = it->peer->newRequestId(delivery);
        if (!requestId.isEmpty()) {
            try {
                if (!FStore.setRequestId(delivery.id, requestId))
                    throw EDatabaseError("the request id of the delivery cannot be kept");
                delivery.requestId = requestId;
            } catch (const std::exception& e) {
                // Not sent without its id: the poll tries again.
                AddToLog(TLogLevel::Error, w, QString::fromUtf8(e.what()));
                return;
            }
        }
    }

    it->busy = true;
    const quint64 generation = it->generation;
    if (!report) {
        onOutcome(name, generation, delivery,
                  TDeliveryOutcome::failed(
                      QStringLiteral("report %1 cannot be read from the database").arg(delivery.idReport)));
        return;
    }
    if (it->heldId != delivery.id)
        AddToLogFmt(TLogLevel::Debug, w, QStringLiteral("delivery %d: report %d to %s, attempt %d"),
                    {delivery.id, delivery.idReport, name, delivery.attempts + 1});
    const QPointer<TOutbox> self(this);
    const std::shared_ptr<TDeliveryPeer> peer = it->peer;
    try {
        peer->deliver(delivery, *report, [self, name, generation, delivery](const TDeliveryOutcome& outcome) {
            if (self)
                self->onOutcome(name, generation, delivery, outcome);
        });
    } catch (const std::exception& e) {
        onOutcome(name, generation, delivery, TDeliveryOutcome::failed(QString::fromUtf8(e.what())));
    }
}

void TOutbox::onOutcome(const QString& name, quint64 generation, const TDelivery& delivery,
                        const TDeliveryOutcome& outcome)
{
    const auto it = FPeers.find(name);
    // An answer for a peer that was replaced or removed since: its delivery is still waiting and goes again.
    if (it == FPeers.end() || it->generation != generation || !it->busy)
        return;
    it->busy = false;
    const int attempt = delivery.attempts + 1;
    const QString w = where("deliver");
    if (outcome.kind == TDeliveryOutcome::Later) {
        it->retryTimer->start(std::max(0, outcome.delayMs));
        it->heldId = delivery.id;
        // Offered again every few hundred milliseconds: the row and the journal change only when the reason does.
        if (outcome.reason == delivery.lastError)
            return;
        try {
            FStore.markWaiting(delivery.id, outcome.reason, now());
        } catch (const std::exception& e) {
            AddToLog(TLogLevel::Error, w, QString::fromUtf8(e.what()));
        }
        AddToLogFmt(TLogLevel::Information, w, QStringLiteral("report %d waits to go to %s (delivery %d): %s"),
                    {delivery.idReport, name, delivery.id, outcome.reason});
        emit deliveryChanged(delivery.id);
        refreshCounts();
        return;
    }
    it->heldId = 0;
    try {
        switch (outcome.kind) {
        case TDeliveryOutcome::Later:
            break;
        case TDeliveryOutcome::Delivered:
            FStore.markDelivered(delivery.id, now());
            it->failuresInRow = 0;
            it->misconfiguration.clear();
            it->problem.clear();
            AddToLogFmt(TLogLevel::Information, w,
                        QStringLiteral("report %d delivered to %s (delivery %d, attempt %d)"),
                        {delivery.idReport, name, delivery.id, attempt});
            schedulePump(name);
            break;
        case TDeliveryOutcome::Retry: {
            FStore.markAttemptFailed(delivery.id, false, outcome.reason, now());
            ++it->failuresInRow;
            const int delay = nextTryMs(it->failuresInRow);
            AddToLogFmt(TLogLevel::Warning, w,
                        QStringLiteral("report %d not delivered to %s, next try in %d s (delivery %d, attempt %d): %s"),
                        {delivery.idReport, name, (delay + 999) / 1000, delivery.id, attempt, outcome.reason});
            it->retryTimer->start(delay);
            break;
        }
        case TDeliveryOutcome::Misconfigured: {
            FStore.markAttemptFailed(delivery.id, false, outcome.reason, now());
            const int delay = FMisconfiguredRetryMs;
            AddToLogFmt(TLogLevel::Error, w,
                        QStringLiteral("report %d not delivered to %s, its settings need a person, next try in %d s "
                                       "(delivery %d, attempt %d): %s"),
                        {delivery.idReport, name, (delay + 999) / 1000, delivery.id, attempt, outcome.reason});
            it->retryTimer->start(delay);
            if (it->misconfiguration != outcome.reason) {
                it->misconfiguration = outcome.reason;
                emit peerMisconfigured(name, outcome.reason);
            }
            break;
        }
        case TDeliveryOutcome::Failed:
            FStore.markAttemptFailed(delivery.id, true, outcome.reason, now());
            AddToLogFmt(TLogLevel::Error, w,
                        QStringLiteral("report %d could not be delivered to %s and waits for a person (delivery %d, "
                                       "attempt %d): %s"),
                        {delivery.idReport, name, delivery.id, attempt, outcome.reason});
            emit deliveryFailed(delivery.idReport, name, outcome.reason);
            // The ones behind it are not held up by it.
            schedulePump(name);
            break;
        }
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, w, QString::fromUtf8(e.what()));
        it->retryTimer->start(nextTryMs(std::max(1, it->failuresInRow)));
    }
    if (outcome.kind != TDeliveryOutcome::Delivered && it->problem != outcome.reason) {
        it->problem = outcome.reason;
        emit peerProblem(name, outcome.reason);
    }
    emit deliveryChanged(delivery.id);
    refreshCounts();
}

void TOutbox::refreshCounts()
{
    if (!databaseOpen())
        return;
    try {
        const TDeliveryCounts counts = FStore.counts();
        if (!FCountsKnown || counts.pending != FCounts.pending || counts.failed != FCounts.failed) {
            FCounts = counts;
            FCountsKnown = true;
            emit countsChanged(counts.pending, counts.failed);
        }
    } catch (const std::exception& e) {
        // A file whose schema check failed has no outbox table; that was logged at start-up.
        if (FCountsKnown)
            AddToLog(TLogLevel::Error, where("counts"), QString::fromUtf8(e.what()));
        FCountsKnown = true;
    }
}
