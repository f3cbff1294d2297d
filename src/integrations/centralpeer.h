#pragma once

#include "integrations/centralsender.h"
#include "integrations/deliverypeer.h"

#include <QSqlDatabase>

// The central record as the outbox's third peer: every stored count, every saved correction and every signed
// close of the drawer goes to the branch's PostgreSQL database. The count is read from the desk's database when its
// turn comes, so a delivery always carries the count as it stands then; the write runs on the sender's own thread.
class TCentralPeer : public TDeliveryPeer
{
public:
    TCentralPeer(TCentralSettings settings, const QSqlDatabase& local);

    QString name() const override { return TCentralRecord::PeerName(); }
    bool accepts(TDeliveryEvent event, const TCalculating& report) const override { return Takes(event, report); }
    // Counts, corrections and closes alike: the central copy follows every change.
    static bool Takes(TDeliveryEvent, const TCalculating&) { return true; }
    QString destination() const override { return FSender.Settings().station; }
    void deliver(const TDelivery& delivery, const TCalculating& report, TDone done) override;

    TCentralSender& sender() { return FSender; }

private:
    QSqlDatabase FLocal;
    TCentralSender FSender;
};
