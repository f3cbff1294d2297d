#pragma once

#include <QHash>
#include <QHostAddress>
#include <QSet>
#include <QSslConfiguration>
#include <QTcpServer>

#include <functional>

class QSslSocket;

// The page's listening socket: TLS 1.2 or newer on every connection (a plain HTTP request never gets past the
// handshake), and no client can hold the server. A connection that has had no answer from the page for the idle
// time (a handshake that never ends, a request sent a byte at a time, a connection that sends nothing) is closed;
// one address holds at most its share of the connections, the whole server at most its cap. What is refused or
// closed is said once per address.
class TWebListener : public QTcpServer
{
    Q_OBJECT
public:
    TWebListener(QSslConfiguration tls, int idleTimeoutMs, int maxClients, int maxPerAddress,
                 QObject* parent = nullptr);

    // Called with a line for standard error, once per address and kind of refusal.
    void setNotice(std::function<void(const QString&)> notice) { FNotice = std::move(notice); }
    int openConnections() const { return FOpen; }

protected:
    void incomingConnection(qintptr handle) override;

private:
    void watch(QSslSocket* socket);
    void checkFirstRequest(QSslSocket* socket);
    // The most a request's line and headers may take.
    static constexpr qsizetype kMaxHead = 16 * 1024;
    void sayOnce(const QString& kind, const QHostAddress& address, const QString& line);

    QSslConfiguration FTls;
    int FIdleTimeoutMs;
    int FMaxClients;
    int FMaxPerAddress;
    int FOpen = 0;
    QHash<QHostAddress, int> FPerAddress;
    QSet<QString> FSaid;
    std::function<void(const QString&)> FNotice;
};
