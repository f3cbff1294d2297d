#pragma once

#include "model/countingresult.h"
#include "storage/deliverystore.h"

#include <QString>

#include <functional>

// How one attempt at a delivery ended.
struct TDeliveryOutcome
{
    enum TKind {
        Delivered,
        // Worth trying again by itself later (peer away, timeout, a full disk).
        Retry,
        // Will not go by trying again; a person has to look at it.
        Failed,
        // Not tried: the peer is not ready for it yet (the cash desk has not taken the previous file). It waits,
        // with the reason, and is offered again after delayMs; no attempt is counted.
        Later,
        // Will not go until a person puts the settings (or the peer) right; tried again now and then, since that
        // may happen without the program hearing of it.
        Misconfigured,
    };
    TKind kind = Delivered;
    QString reason;
    int delayMs = 0;

    static TDeliveryOutcome delivered() { return {Delivered, {}}; }
    static TDeliveryOutcome retry(const QString& why) { return {Retry, why}; }
    static TDeliveryOutcome failed(const QString& why) { return {Failed, why}; }
    static TDeliveryOutcome later(const QString& why, int delayMs) { return {Later, why, delayMs}; }
    static TDeliveryOutcome misconfigured(const QString& why) { return {Misconfigured, why}; }
};

// Somewhere stored counts have to reach: the bank, the cash desk, or any later one. The outbox records one
// delivery per peer that accepts an event, in the same transaction as the count, and hands them to the peer one
// at a time in the order of the counts. Everything here is called on the main thread.
class TDeliveryPeer
{
public:
    using TDone = std::function<void(const TDeliveryOutcome&)>;

    virtual ~TDeliveryPeer() = default;

    // Stored with each delivery; the same name must mean the same peer across runs.
    virtual QString name() const = 0;
    // Whether the peer takes this event for this count. Asked while the count is being stored.
    virtual bool accepts(TDeliveryEvent event, const TCalculating& report) const = 0;
    // Stored with the delivery when it is recorded and given back with it.
    virtual QString destination() const { return {}; }
    // The id a delivery keeps for all its attempts, made before the first one and stored with it; empty for a
    // peer that has none.
    virtual QString newRequestId(const TDelivery&) const { return {}; }
    // One attempt. done is called exactly once, on the main thread, now or later; the window must not wait for it.
    virtual void deliver(const TDelivery& delivery, const TCalculating& report, TDone done) = 0;
};
