#pragma once

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

// The address a client is known by. A listener on every interface, IPv4 and IPv6, sees an IPv4 client as
// an IPv4-mapped IPv6 address (::ffff:10.1.2.3); the allow list and the journal know it as 10.1.2.3.
QHostAddress noeClientAddress(const QHostAddress& peer);

// Which peers are served: addresses and CIDR ranges, IPv4 or IPv6. Parsed once; read by the network
// thread only.
class TNoeAllowList
{
public:
    // A comma-separated list; blank entries are skipped and an empty list serves everyone. Raises
    // ENOEServerError naming the first entry that does not parse.
    static std::shared_ptr<const TNoeAllowList> parse(const QString& list);

    bool allows(const QHostAddress& peer) const;

private:
    QList<QPair<QHostAddress, int>> FRanges;
};
