#include "base/singleinstance.h"

#include "base/datafolder.h"
#include "base/journal.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

TSingleInstance::TSingleInstance(const QString& dataFolder, QObject* parent)
    : QObject(parent), FFolder(QDir(dataFolder).absolutePath())
{
}

TSingleInstance::~TSingleInstance() = default;

QString TSingleInstance::serverName(const QString& dataFolder)
{
    const QByteArray hash =
        QCryptographicHash::hash(QDir(dataFolder).absolutePath().toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("kasjer-") + QString::fromLatin1(hash.left(24));
}

bool TSingleInstance::tryAcquire()
{
    makeFolder(FFolder);
    FLock = std::make_unique<QLockFile>(QDir(FFolder).filePath(QStringLiteral("kasjer.lock")));
    // A lock left by a crashed run is taken over: QLockFile checks whether its owner still lives.
    FLock->setStaleLockTime(0);
    if (!FLock->tryLock(100)) {
        FHeldByAnother = FLock->error() == QLockFile::LockFailedError;
        FLock.reset();
        return false;
    }
    FServer = std::make_unique<QLocalServer>();
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = serverName(FFolder);
    QLocalServer::removeServer(name);
    if (!FServer->listen(name)) {
        AddToLog(TLogLevel::Warning, QStringLiteral("TSingleInstance.tryAcquire"), FServer->errorString());
        return true; // the lock alone still keeps a second program out
    }
    connect(FServer.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = FServer->nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().contains("show"))
                    emit activationRequested();
                socket->disconnectFromServer();
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    return true;
}

bool TSingleInstance::signalFirstInstance()
{
    QLocalSocket socket;
    socket.connectToServer(serverName(FFolder));
    if (!socket.waitForConnected(1000))
        return false;
    socket.write("show\n");
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    return true;
}
