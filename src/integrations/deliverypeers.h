#pragma once

#include "integrations/deliverypeer.h"

#include <QElapsedTimer>
#include <QHash>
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
    bool accepts(TDeliveryEvent event, const TCalculating& report) const override { return Takes(event, report); }
    // Which counts go to the bank, whether or not the bank can be reached as it is set up.
    static bool Takes(TDeliveryEvent event, const TCalculating& report);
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
// Every count of a cashier and currency has the same file name, so a new file would replace one the cash desk has
// not read yet: the next one goes once the program has taken the previous file away, or, for a program that leaves
// its files in place, once the pace has passed since it was written. Until then the delivery is held back.
class TSoftNetPeer : public TDeliveryPeer
{
public:
    static inline const QString PeerName = QStringLiteral("SoftNet");
    static constexpr int DefaultPaceMs = 5000;
    // How soon a held-back delivery looks at the folder again.
    static constexpr int LookAgainMs = 200;

    TSoftNetPeer(const QString& folder, const QString& cashierName, int paceMs = DefaultPaceMs);

    QString name() const override { return PeerName; }
    bool accepts(TDeliveryEvent event, const TCalculating& report) const override { return Takes(event, report); }
    // Which counts go to the cash desk.
    static bool Takes(TDeliveryEvent event, const TCalculating& report);
    // The cashier the count belongs to, fixed when it was stored.
    QString destination() const override { return FCashierName; }
    void deliver(const TDelivery& delivery, const TCalculating& report, TDone done) override;

    // What the program has been seen to do with the files of this folder.
    enum class TReading {
        Unknown,
        TakesFilesAway,
        LeavesFilesInPlace,
    };
    TReading reading() const { return FReading; }

private:
    struct TLastFile
    {
        // Since this peer wrote it, or first saw it there when it was left from before.
        QElapsedTimer since;
        bool ours = false;
    };
    void noteReading(TReading reading, const QString& folder);

    QString FFolder;
    QString FCashierName;
    int FPaceMs;
    QHash<QString, TLastFile> FLastFiles;
    TReading FReading = TReading::Unknown;
};
