/*
 * Decides which client addresses are served. A comma-separated list becomes pairs of address and
 * prefix length, and a peer is let in when it falls inside one of them, once an IPv4-mapped
 * address has been turned into plain IPv4.
 */
#include "integrations/sorterallowlist.h"

#include "integrations/sorterserver.h"

#include <algorithm>

using namespace Qt::StringLiterals;

QHostAddress noeClientAddress(const QHostAddress& peer)
{
    // The flag tells a failed conversion, which also gives 0, from the real address 0.0.0.0.
    bool isV4 = false;
    const quint32 v4 = peer.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : peer;
}

std::shared_ptr<const TNoeAllowList> TNoeAllowList::parse(const QString& list)
{
    auto result = std::make_shared<TNoeAllowList>();
    for (const QString& raw : list.split(u',', Qt::SkipEmptyParts)) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty())
            continue;
        QPair<QHostAddress, int> range;
        if (entry.contains(u'/')) {
            range = QHostAddress::parseSubnet(entry);
        } else {
            const QHostAddress address(entry);
            const int bits = address.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128;
            range = {address, bits};
        }
        // A failed parse shows as a null address, for a subnet also as length -1.
        if (range.first.isNull() || range.second < 0)
            throw ENOEServerError(u"invalid noeallow entry: %1"_s.arg(entry).toStdString());
        result->FRanges.append(range);
    }
    return result;
}

bool TNoeAllowList::allows(const QHostAddress& peer) const
{
    if (FRanges.isEmpty())
        return true;
    // An IPv4 range never contains an IPv6 address, the mapped form of an IPv4 one included.
    const QHostAddress address = noeClientAddress(peer);
    return std::any_of(FRanges.begin(), FRanges.end(),
                       [&](const QPair<QHostAddress, int>& range) { return address.isInSubnet(range); });
}
