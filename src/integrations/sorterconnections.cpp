/*
 * Accepts TCP clients, cuts their byte streams into requests and writes the replies back. Bytes go
 * from pump() through the JSON scan to take(), which hands a request to the sink; the answer
 * returns through deliver(), which then reads on. A connection has at most one request out at a
 * time, marked by inFlight. Timers, socket signals and replies carry the connection's id instead
 * of a pointer, so one that comes late simply finds nothing. A connection ends in forget(), or
 * together with all others in closeAll().
 */
#include "integrations/sorterconnections.h"

#include "base/clock.h"
#include "base/journal.h"
#include "integrations/sorterallowlist.h"
#include "integrations/sorterascii.h"
#include "integrations/sortertrafficlog.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdlib>
#include <utility>

using namespace Qt::StringLiterals;

TNoeNetwork::TNoeNetwork(const TNOESorter& owner, TNoeTrafficLog& log, TNoeNetSettings settings,
                         std::function<void(TNoeRequest)> sink, std::atomic<int>& count)
    : FOwner(owner), FLog(log), FSettings(std::move(settings)), FSink(std::move(sink)), FCount(count),
      FTcp(new QTcpServer(this))
{
    connect(FTcp, &QTcpServer::newConnection, this, [this] { accept(); });
}

// On success port receives the number really bound, which differs from the setting when that is 0
// and the system picks one. On failure only error is written.
bool TNoeNetwork::listen(QString& error, quint16& port)
{
    if (!FTcp->listen(FSettings.bind, FSettings.port)) {
        error = FTcp->errorString();
        return false;
    }
    port = FTcp->serverPort();
    return true;
}

// Does not wait for requests in flight. Their replies find no entry in deliver() later, and as
// FLastId is not reset, an old id cannot match a newer connection.
void TNoeNetwork::closeAll()
{
    FTcp->close();
    for (auto& [id, connection] : FConnections) {
        QTcpSocket* socket = connection->socket;
        // Cut first: the disconnected signal would otherwise lead through startClosing() to
        // forget(), which erases from FConnections while this loop walks it.
        QObject::disconnect(socket, nullptr, this, nullptr);
        endDropping(*connection);
        FOwner.hndOnDisconnect(connection->host, connection->peer, connection->journalled);
        // An orderly close first; abort() follows only where unsent bytes keep the socket from
        // closing at once.
        socket->disconnectFromHost();
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->abort();
        // The idle and quiet timers are children of the socket and go with it.
        delete socket;
    }
    FConnections.clear();
    FPerAddress.clear();
    FCount = 0;
}

// Uses the connection map without a lock, so it must run on the network thread. An empty reply
// still has to be delivered, because it ends the request.
void TNoeNetwork::deliver(quint64 id, const QByteArray& reply)
{
    TConnection* connection = find(id);
    if (!connection)
        return;
    // Cleared before the steps below: pump() returns at once while it is set.
    connection->inFlight = false;
    if (!reply.isEmpty())
        send(*connection, reply);
    // A closing connection reads its remaining bytes in finishClosing(). Otherwise bytes that came
    // during the request are read here, since their readyRead was passed over by pump() and no
    // further signal need follow.
    if (connection->closing)
        finishClosing(*connection);
    else if (connection->socket->bytesAvailable() > 0)
        pump(*connection);
}

TNoeNetwork::TConnection* TNoeNetwork::find(quint64 id)
{
    const auto entry = FConnections.find(id);
    return entry == FConnections.end() ? nullptr : entry->second.get();
}

void TNoeNetwork::accept()
{
    while (QTcpSocket* socket = FTcp->nextPendingConnection()) {
        const QHostAddress address = noeClientAddress(socket->peerAddress());
        const QString host = address.toString();
        if (!FSettings.allow->allows(address)) {
            refuse(socket, u"allow "_s + host, u"address not allowed, connection refused: %s"_s, {host});
            continue;
        }
        if (static_cast<int>(FConnections.size()) >= FSettings.maxClients) {
            refuse(socket, u"cap "_s + host, u"too many clients (%d), connection refused: %s"_s,
                   {FSettings.maxClients, host});
            continue;
        }
        // A new address starts at 0 here. The count goes up only after the last check and comes
        // down again in forget().
        int& fromHost = FPerAddress[host];
        if (fromHost >= FSettings.maxPerAddress) {
            refuse(socket, u"share "_s + host, u"too many clients from one address (%d), connection refused: %s"_s,
                   {FSettings.maxPerAddress, host});
            continue;
        }
        ++fromHost;
        auto connection = std::make_unique<TConnection>();
        const quint64 id = ++FLastId;
        connection->id = id;
        connection->socket = socket;
        connection->host = host;
        connection->peer = host + u':' + QString::number(socket->peerPort());
        // Takes the socket out of the server's ownership; from here forget() or closeAll() deletes
        // it.
        socket->setParent(nullptr);
        // Nothing is read while a request is in flight, so this limits what a client can pile up
        // meanwhile. Once the buffer is full, TCP holds the client back.
        socket->setReadBufferSize(TNOESorter::MaxRequestBytes);
        // A reply leaves at once even while the client has not yet acknowledged the one before it.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::readyRead, this, [this, id] {
            if (TConnection* c = find(id)) {
                if (FOwner.HasExternalLog())
                    FOwner.DoExternalLog(u"on execute: "_s + c->host);
                pump(*c);
            }
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, id] {
            if (TConnection* c = find(id))
                startClosing(*c);
        });
        connection->idle = new QTimer(socket);
        connection->idle->setSingleShot(true);
        connect(connection->idle, &QTimer::timeout, this, [this, id] {
            if (TConnection* c = find(id))
                idlePassed(*c);
        });
        connection->idle->start(FSettings.idleTimeoutMs);
        FConnections.emplace(id, std::move(connection));
        FCount = static_cast<int>(FConnections.size());
        // The local pointer was moved into the map above, hence the lookup by id.
        FConnections[id]->journalled = FOwner.hndOnConnect(host, FConnections[id]->peer);
        // Bytes may have come with the connection itself.
        if (socket->bytesAvailable() > 0)
            pump(*FConnections[id]);
    }
}

// Once per address and reason an hour in the journal, so a client knocking again and again cannot fill it;
// the traffic log sees every refusal.
void TNoeNetwork::refuse(QTcpSocket* socket, const QString& key, const QString& format, const QVariantList& args)
{
    // The key joins the reason and the address, so an address refused for two reasons gets a line
    // for each.
    if (firstThisHour(key))
        AddToLogFmt(TLogLevel::Warning, u"TZerezServer.hndOnConnect"_s, format, args);
    // Written before abort(), which clears the peer's address and port.
    FLog.write(socket->peerAddress().toString() + u':' + QString::number(socket->peerPort()), u"Refused"_s);
    socket->abort();
    socket->deleteLater();
}

// True when the key was not journalled within the last hour, and the time is then stored. A repeat
// that returns false leaves the stored time alone, so steady knocking still gives one line an
// hour.
bool TNoeNetwork::firstThisHour(const QString& key)
{
    const QDateTime now = TClock::now();
    // Keeps the map from growing with every address ever seen. Only entries older than the hour
    // go, as younger ones still hold back their lines.
    if (FRefusals.size() > 4096) {
        for (auto entry = FRefusals.begin(); entry != FRefusals.end();)
            entry = std::abs(entry->second.secsTo(now)) >= RefusalLogSeconds ? FRefusals.erase(entry) : ++entry;
    }
    const auto last = FRefusals.find(key);
    // The absolute value copes with a clock set back. After a step of two hours secsTo() gives
    // about -7200, which counts as expired; without abs() the key would stay silent until the
    // clock caught up.
    if (last != FRefusals.end() && std::abs(last->second.secsTo(now)) < RefusalLogSeconds)
        return false;
    FRefusals[key] = now;
    return true;
}

// Nothing whole has come for the whole timeout: the slot goes back, said once an hour per address. A request
// being answered is let finish first.
void TNoeNetwork::idlePassed(TConnection& connection)
{
    // Started again because the timer is single-shot, and take() renews it only for whole
    // requests.
    if (connection.inFlight) {
        connection.idle->start(FSettings.idleTimeoutMs);
        return;
    }
    // The seconds are rounded up: a timeout of 1500 ms is reported as 2 s.
    if (firstThisHour(u"idle "_s + connection.host))
        AddToLogFmt(TLogLevel::Warning, u"TZerezServer.hndOnExecute"_s,
                    u"no whole request from %s within %d s, connection closed"_s,
                    {connection.host, (FSettings.idleTimeoutMs + 999) / 1000});
    FLog.write(connection.peer, u"Closed (no whole request within the idle timeout)"_s);
    QTcpSocket* socket = connection.socket;
    // Cut before abort(), whose disconnected signal would otherwise run startClosing() and could
    // destroy the connection while this method still uses it.
    QObject::disconnect(socket, nullptr, this, nullptr);
    endDropping(connection);
    socket->abort();
    forget(connection);
}

// Erasing the map entry destroys the connection, so callers must not touch it afterwards. The
// socket is left to deleteLater() because this can run inside a signal of the socket or of one of
// its timers.
void TNoeNetwork::forget(TConnection& connection)
{
    FOwner.hndOnDisconnect(connection.host, connection.peer, connection.journalled);
    if (const auto entry = FPerAddress.find(connection.host); entry != FPerAddress.end() && --entry->second <= 0)
        FPerAddress.erase(entry);
    connection.socket->deleteLater();
    FConnections.erase(connection.id);
    FCount = static_cast<int>(FConnections.size());
}

void TNoeNetwork::restartQuiet(TConnection& connection)
{
    if (!connection.quiet) {
        connection.quiet = new QTimer(connection.socket);
        connection.quiet->setSingleShot(true);
        const quint64 id = connection.id;
        connect(connection.quiet, &QTimer::timeout, this, [this, id] {
            if (TConnection* c = find(id))
                quietPassed(*c);
        });
    }
    // start() on a running timer begins the interval anew, so it measures the silence since the
    // last bytes.
    connection.quiet->start(QuietMs);
}

// Silence ends either an oversized burst or a request whose JSON never closed. The latter is taken
// as not whole, so a client sending only fragments does not renew its idle time.
void TNoeNetwork::quietPassed(TConnection& connection)
{
    if (connection.dropping)
        endDropping(connection);
    else if (!connection.inFlight && !connection.pending.isEmpty())
        take(connection, false);
}

// Reads what has arrived and decides whether a request is complete. Not while a request of the same
// connection is being answered: replies leave in order, and what comes meanwhile waits in the socket.
void TNoeNetwork::pump(TConnection& connection)
{
    if (connection.inFlight)
        return;
    const QByteArray part = connection.socket->readAll();
    if (part.isEmpty())
        return;
    // The rest of an oversized burst is counted and thrown away. A client that never pauses for
    // QuietMs stays in this state until its idle timer closes the connection.
    if (connection.dropping) {
        connection.dropped += part.size();
        restartQuiet(connection);
        return;
    }
    connection.pending += part;
    // A request of exactly MaxRequestBytes still passes. The count starts with everything pending,
    // not just the excess, because all of it is discarded.
    if (connection.pending.size() > TNOESorter::MaxRequestBytes) {
        connection.dropping = true;
        connection.dropped = connection.pending.size();
        connection.pending.clear();
        connection.scan = TJsonScan();
        restartQuiet(connection);
        return;
    }
    // Only the new part is fed, as the scan remembers what came before. It must therefore be reset
    // whenever pending is emptied.
    switch (connection.scan.feed(part)) {
    case TJsonScan::TState::Complete:
        take(connection, true);
        break;
    case TJsonScan::TState::NotJsonValue:
        // More bytes cannot turn this into a JSON value, so it is handed on at once instead of
        // after the quiet time.
        take(connection, false);
        break;
    case TJsonScan::TState::Open:
        restartQuiet(connection);
        break;
    case TJsonScan::TState::Blank:
        // Only line breaks or spaces so far: harmless, they lead the next request.
        break;
    }
}

// The connection must have no request in flight. The quiet timer is stopped so that it cannot fire
// for bytes already taken.
void TNoeNetwork::take(TConnection& connection, bool whole)
{
    if (connection.quiet)
        connection.quiet->stop();
    if (whole)
        connection.idle->start(FSettings.idleTimeoutMs);
    // Everything pending goes out as one request, including whatever followed the end of a JSON
    // value in the same read.
    const QByteArray bytes = std::exchange(connection.pending, QByteArray());
    connection.scan = TJsonScan();
    // Set before the sink is called, so that a reply coming straight back is not overwritten.
    connection.inFlight = true;
    FLog.write(connection.peer, u"Recv"_s, bytes, true);
    const QString text = noeAsciiText(bytes);
    if (FOwner.HasExternalLog())
        FOwner.DoExternalLog(u"data: "_s + text);
    // Each request must come back through deliver(). Until then the connection reads nothing, and
    // neither the idle timer nor the client's leaving removes it.
    FSink(TNoeRequest{connection.id, text, connection.host});
}

// An oversized burst is logged once, with its size, when it is over.
void TNoeNetwork::endDropping(TConnection& connection)
{
    // Callers may call this without asking first whether a burst is being dropped.
    if (!connection.dropping)
        return;
    AddToLogFmt(TLogLevel::Warning, u"TZerezServer.hndOnExecute"_s,
                u"request too large (over %d bytes) from %s, %d bytes ignored"_s,
                {qint64(TNOESorter::MaxRequestBytes), connection.host, connection.dropped});
    FLog.write(connection.peer, u"Ignored "_s + QString::number(connection.dropped) + u" bytes (request too large)"_s);
    connection.dropping = false;
    connection.dropped = 0;
}

// False when the reply is lost: the client is gone or has left too many replies unread.
bool TNoeNetwork::send(TConnection& connection, const QByteArray& bytes)
{
    QTcpSocket* socket = connection.socket;
    if (socket->state() != QAbstractSocket::ConnectedState)
        return false;
    // Measures what earlier replies left unsent, so a single reply larger than the limit still
    // goes out.
    if (socket->bytesToWrite() > TNOESorter::MaxUnsentBytes) {
        AddToLogFmt(TLogLevel::Warning, u"TZerezServer.hndOnExecute"_s,
                    u"client %s does not read its replies, reply dropped"_s, {connection.host});
        return false;
    }
    socket->write(bytes);
    socket->flush();
    FLog.write(connection.peer, u"Sent"_s, bytes, true);
    return true;
}

void TNoeNetwork::startClosing(TConnection& connection)
{
    if (connection.closing)
        return;
    // With a request in flight the entry stays, and deliver() completes the closing.
    connection.closing = true;
    if (!connection.inFlight)
        finishClosing(connection);
}

// What arrived before the client left is still a request (its reply is lost); then the connection ends.
void TNoeNetwork::finishClosing(TConnection& connection)
{
    // Can run twice for one connection: take() sends the last bytes out as a request, and its
    // deliver() comes back here, finds nothing left and reaches forget().
    const QByteArray rest = connection.socket->readAll();
    if (connection.dropping) {
        connection.dropped += rest.size();
        endDropping(connection);
    } else {
        connection.pending += rest;
        // Line breaks or spaces alone are not worth a request.
        if (!connection.pending.trimmed().isEmpty()) {
            take(connection, false);
            return;
        }
    }
    forget(connection);
}
