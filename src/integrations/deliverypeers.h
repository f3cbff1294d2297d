#pragma once

#include "integrations/deliverypeer.h"

#include <QObject>
#include <QPointer>
#include <QString>

class TDefBankRestClient;

// The bank as a peer of the outbox: stored banknote counts (not vouchers, not corrections), one POST each.
// 201 is delivered; no answer, a timeout, 408, 429 and 5xx are tried again; any other answer needs a person.
class TDefBankPeer : public TDeliveryPeer
{
public:
    static inline const QString PeerName = QStringLiteral("defBank");

    // The client stays the caller's and must outlive the peer.
    TDefBankPeer(TDefBankRestClient& client, const QString& moneyCounterId);
    ~TDefBankPeer() override;

    QString name() const override { return PeerName; }
    bool accepts(TDeliveryEvent event, const TCalculating& report) const override;
    QString destination() const override { return FMoneyCounterId; }
    QString newRequestId(const TDelivery& delivery) const override;
    void deliver(const TDelivery& delivery, const TCalculating& report, TDone done) override;

    // Whether an answer with this status is worth another try.
    static bool IsTransientStatus(int status);

private:
    TDefBankRestClient& FClient;
    QString FMoneyCounterId;
    // Parent of the watchers that bring the answers to the main thread.
    QObject FContext;
};

// The cash desk as a peer of the outbox: stored cash counts (not vouchers, not corrections) as files in its
// folder. A write the folder or the disk refused is tried again; a count that cannot become a file needs a person.
class TSoftNetPeer : public TDeliveryPeer
{
public:
    static inline const QString PeerName = QStringLiteral("SoftNet");

    TSoftNetPeer(const QString& folder, const QString& cashierName);

    QString name() const override { return PeerName; }
    bool accepts(TDeliveryEvent event, const TCalculating& report) const override;
    // The cashier the count belongs to, fixed when it was stored.
    QString destination() const override { return FCashierName; }
    void deliver(const TDelivery& delivery, const TCalculating& report, TDone done) override;

private:
    QString FFolder;
    QString FCashierName;
};
