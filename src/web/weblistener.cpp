#include "web/weblistener.h"

#include <QRegularExpression>
#include <QSslSocket>
#include <QTimer>

using namespace Qt::StringLiterals;

TWebListener::TWebListener(QSslConfiguration tls, int idleTimeoutMs, int maxClients, int maxPerAddress, QObject* parent)
    : QTcpServer(parent), FTls(std::move(tls)), FIdleTimeoutMs(idleTimeoutMs), FMaxClients(maxClients),
      FMaxPerAddress(maxPerAddress)
{
}

void TWebListener::sayOnce(const QString& kind, const QHostAddress& address, const QString& line)
{
    const QString key = kind + u' ' + address.toString();
    if (FSaid.contains(key))
        return;
    // Bounded: an address that was said is forgotten again once many others were.
    if (FSaid.size() > 4096)
        FSaid.clear();
    FSaid.insert(key);
    if (FNotice)
        FNotice(line);
}

void TWebListener::incomingConnection(qintptr handle)
{
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        return;
    }
    const QHostAddress address = socket->peerAddress();
    if (FOpen >= FMaxClients) {
        sayOnce(u"full"_s, address,
                u"connection from %1 refused: %2 connections already open"_s.arg(address.toString()).arg(FOpen));
        socket->abort();
        socket->deleteLater();
        return;
    }
    if (FPerAddress.value(address) >= FMaxPerAddress) {
        sayOnce(u"share"_s, address,
                u"connection from %1 refused: that address already holds %2 connections"_s.arg(address.toString())
                    .arg(FMaxPerAddress));
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++FOpen;
    ++FPerAddress[address];
    connect(socket, &QObject::destroyed, this, [this, address] {
        --FOpen;
        if (--FPerAddress[address] <= 0)
            FPerAddress.remove(address);
    });
    socket->setSslConfiguration(FTls);
    watch(socket);
    connect(socket, &QSslSocket::encrypted, this, [this, socket] {
        checkFirstRequest(socket);
        addPendingConnection(socket);
    });
    // A socket that fails its handshake (plain HTTP, an old protocol) is closed and goes.
    connect(socket, &QAbstractSocket::disconnected, socket, [socket] {
        if (!socket->isEncrypted())
            socket->deleteLater();
    });
    connect(socket, &QSslSocket::sslErrors, socket, [socket](const QList<QSslError>&) { socket->abort(); });
    socket->startServerEncryption();
}

void TWebListener::checkFirstRequest(QSslSocket* socket)
{
    // The HTTP server closes a connection whose request it cannot read without a word; a browser or a script
    // that sent it deserves an answer. The head of the first request is looked at before the server reads it
    // (peeked, not taken): a request line or header it would refuse gets "400 Bad Request" and the connection
    // closes. Reading the request itself stays the server's.
    auto* done = new QObject(socket);
    connect(socket, &QIODevice::readyRead, done, [socket, done] {
        if (done->property("decided").toBool())
            return;
        const QByteArray head = socket->peek(kMaxHead + 4);
        const qsizetype end = head.indexOf("\r\n\r\n");
        if (end < 0 && head.size() <= kMaxHead && !head.contains('\n'))
            return; // the request line is still coming
        static const QRegularExpression requestLine(
            u"^(GET|HEAD|POST|PUT|DELETE|OPTIONS|PATCH) /[!-~]* HTTP/1\\.[01]$"_s);
        static const QRegularExpression header(u"^[!#$%&'*+.^_`|~0-9A-Za-z-]+:[\\t -~\\x80-\\xff]*$"_s);
        // The complete lines so far, each ending in CR LF (the block's last one loses its CR LF to the cut).
        const QByteArray block = end >= 0 ? head.left(end) + "\r" : head.left(head.lastIndexOf('\n'));
        const QList<QByteArray> lines = block.isEmpty() ? QList<QByteArray>() : block.split('\n');
        bool bad = head.size() > kMaxHead && end < 0;
        for (qsizetype i = 0; i < lines.size() && !bad; ++i) {
            const QByteArray& line = lines[i];
            if (!line.endsWith('\r')) {
                bad = true;
                break;
            }
            const QString text = QString::fromLatin1(line.chopped(1));
            if (i == 0 ? !requestLine.match(text).hasMatch() : !header.match(text).hasMatch())
                bad = true;
            else if (i > 0 && text.startsWith(u"content-length:"_s, Qt::CaseInsensitive)) {
                bool number = false;
                text.mid(15).trimmed().toULongLong(&number);
                bad = !number;
            }
        }
        if (bad) {
            const QByteArray body = QStringLiteral("Nieprawidłowe żądanie.").toUtf8();
            socket->write("HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
                          "Connection: close\r\nCache-Control: no-store\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body);
            socket->disconnectFromHost();
        }
        if (bad || end >= 0) {
            done->setProperty("decided", true);
            done->deleteLater();
        }
    });
}

void TWebListener::watch(QSslSocket* socket)
{
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    timer->setInterval(FIdleTimeoutMs);
    // Every answer the page writes gives the connection its time again: a request that takes longer than the
    // idle time to arrive is never answered, and its connection goes.
    connect(socket, &QIODevice::bytesWritten, timer, [timer] { timer->start(); });
    connect(timer, &QTimer::timeout, socket, [this, socket] {
        sayOnce(u"idle"_s, socket->peerAddress(),
                u"connection from %1 closed: nothing complete for %2 s"_s.arg(socket->peerAddress().toString())
                    .arg(FIdleTimeoutMs / 1000.0));
        socket->abort();
        if (!socket->isEncrypted())
            socket->deleteLater();
    });
    timer->start();
}
