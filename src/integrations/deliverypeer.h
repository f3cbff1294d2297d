#pragma once

#include "model/countingresult.h"
#include "storage/deliverystore.h"

#include <QString>

#include <functional>
#include <utility>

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

// A peer that is switched on but cannot work as it is set up (a bank address the program refuses, central record
// settings that do not add up, a driver that is missing). Counts are recorded for it all the same and wait with the
// reason, visibly, until the settings are put right and the working peer of the same name takes its place: no count
// is left out because of a setting.
class TBlockedPeer : public TDeliveryPeer
{
public:
    using TTakes = std::function<bool(TDeliveryEvent, const TCalculating&)>;

    TBlockedPeer(QString name, TTakes takes, QString destination, QString reason)
        : FName(std::move(name)), FTakes(std::move(takes)), FDestination(std::move(destination)),
          FReason(std::move(reason))
    {
    }

    QString name() const override { return FName; }
    bool accepts(TDeliveryEvent event, const TCalculating& report) const override { return FTakes(event, report); }
    QString destination() const override { return FDestination; }
    void deliver(const TDelivery&, const TCalculating&, TDone done) override
    {
        done(TDeliveryOutcome::misconfigured(FReason));
    }
    QString reason() const { return FReason; }

private:
    QString FName;
    TTakes FTakes;
    QString FDestination;
    QString FReason;
};
