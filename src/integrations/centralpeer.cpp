#include "integrations/centralpeer.h"

#include <QSqlQuery>

TCentralPeer::TCentralPeer(TCentralSettings settings, const QSqlDatabase& local)
    : FLocal(local), FSender(std::move(settings))
{
}

void TCentralPeer::deliver(const TDelivery& delivery, const TCalculating&, TDone done)
{
    QSqlQuery local(FLocal);
    local.setForwardOnly(true);
    auto answer = [done = std::move(done)](const TDeliveryResult& result) {
        switch (result.outcome) {
        case TDeliveryResult::Delivered:
            done(TDeliveryOutcome::delivered());
            break;
        case TDeliveryResult::Retry:
            done(TDeliveryOutcome::retry(result.reason));
            break;
        case TDeliveryResult::Failed:
            done(TDeliveryOutcome::failed(result.reason));
            break;
        case TDeliveryResult::Refused:
            // Another desk holds the station name: nothing goes until a person renames this desk or frees the
            // name; it waits, and is tried again now and then.
            done(TDeliveryOutcome::misconfigured(result.reason));
            break;
        }
    };
    // A drawer's close carries its own number in place of a count's.
    if (delivery.event == TDeliveryEvent::Close)
        FSender.deliverClose(local, delivery.idReport, std::move(answer));
    else
        FSender.deliver(local, delivery.idReport, std::move(answer));
}
