#include "base/singleinstance.h"

#include "base/datafolder.h"
#include "base/journal.h"
#include "base/oscalls.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QSocketNotifier>
#include <QSysInfo>
#include <QThread>

#include <algorithm>

namespace {

// How often the lock is looked at while a program that said "closing" ends.
constexpr int LockPollMs = 100;

} // namespace

TSingleInstance::TSingleInstance(const QString& dataFolder, QObject* parent)
    : QObject(parent), FFolder(QDir(dataFolder).absolutePath())
{
}

TSingleInstance::~TSingleInstance()
{
    // The server's connections go first: each takes the reserve back as it goes.
    FServer.reset();
    osReleaseDescriptors(FSpare);
}

QString TSingleInstance::serverName(const QString& dataFolder)
{
    const QByteArray hash =
        QCryptographicHash::hash(QDir(dataFolder).absolutePath().toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("kasjer-") + QString::fromLatin1(hash.left(24));
}

QString TSingleInstance::lockFileName(const QString& dataFolder)
{
    return QDir(dataFolder).filePath(QStringLiteral("kasjer.lock"));
}

bool TSingleInstance::tryAcquire()
{
    makeFolder(FFolder);
    FLock = std::make_unique<QLockFile>(lockFileName(FFolder));
    // A lock left by a crashed run is taken over: QLockFile checks whether its owner still lives.
    FLock->setStaleLockTime(0);
    bool locked = FLock->tryLock(100);
    // A run killed between making the lock file and writing its owner into it leaves a file that names nobody,
    // which QLockFile never counts stale without an age limit. Once such a file is older than any start takes
    // to write it, it is taken over; the removal itself refuses while a live program holds the file.
    if (!locked && FLock->error() == QLockFile::LockFailedError) {
        qint64 pid = 0;
        QString host;
        QString name;
        const QFileInfo file(lockFileName(FFolder));
        if (!FLock->getLockInfo(&pid, &host, &name) && file.exists() &&
            file.lastModified().msecsTo(QDateTime::currentDateTime()) > OwnerlessLockMs && FLock->removeStaleLockFile())
            locked = FLock->tryLock(100);
    }
    if (!locked) {
        FHeldByAnother = FLock->error() == QLockFile::LockFailedError;
        QString host;
        if (!FHeldByAnother || !FLock->getLockInfo(&FHolderPid, &host, &FHolderName)) {
            FHolderName.clear();
            FHolderPid = 0;
        }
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
    // At its limit of open files the server could not accept a connection, and a failed accept ends its
    // listening for good: the caller would meet a program that hangs up without a word from then on. The
    // reserve is freed as the listening socket becomes readable, before the server accepts, and taken back once
    // the connection is in hand; what cannot be taken back tells that the process has no free descriptors.
    refillSpare();
    if (QSocketNotifier* notifier = FServer->findChild<QSocketNotifier*>())
        notifier->installEventFilter(this);
    connect(FServer.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = FServer->nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QObject::destroyed, this, [this] { refillSpare(); });
        }
        refillSpare();
    });
    return true;
}

// The notifier of the listening socket has no other events to speak of: the reserve is freed at any, first of
// all, since at the limit even the event's own checks may need a descriptor.
bool TSingleInstance::eventFilter(QObject* watched, QEvent* event)
{
    osReleaseDescriptors(FSpare);
    return QObject::eventFilter(watched, event);
}

bool TSingleInstance::refillSpare()
{
    // Without such a limit there is nothing to hold in reserve, and always room.
    if (!osLimitsOpenFiles())
        return true;
    const int missing = SpareDescriptors - int(FSpare.size());
    if (missing > 0)
        FSpare += osHoldSpareDescriptors(missing);
    // A full reserve with nothing free beside it is a process at its limit all the same.
    QList<qintptr> probe = osHoldSpareDescriptors(1);
    const bool room = FSpare.size() >= SpareDescriptors && !probe.isEmpty();
    osReleaseDescriptors(probe);
    if (room)
        return true;
    // At the limit what was taken is room to go on with, not a reserve.
    osReleaseDescriptors(FSpare);
    return false;
}

void TSingleInstance::serve(QLocalSocket* socket)
{
    // One request per connection, one line; a line still coming waits for its end.
    if (socket->property("served").toBool() || !socket->canReadLine())
        return;
    socket->setProperty("served", true);
    const QByteArray request = socket->readLine().trimmed();
    if (request == CloseRequest) {
        if (!refillSpare()) {
            // Nothing more can be opened: closing in order (the journal's last lines, printouts held in memory
            // written out) might fail half-way. The request is refused with the reason.
            answer(socket, QByteArray(UnableAnswer) + " " + NoDescriptorsReason);
            AddToLog(TLogLevel::Warning, QStringLiteral("TSingleInstance.serve"),
                     QStringLiteral("request to close refused: ") + QLatin1String(NoDescriptorsReason));
            return;
        }
        answerClose(socket);
        return;
    }
    if (request.contains("show"))
        emit activationRequested();
    socket->disconnectFromServer();
}

void TSingleInstance::answer(QLocalSocket* socket, const QByteArray& line)
{
    socket->write(line + '\n');
    // The answer must leave before the program starts to end: on Windows a pipe's write completes later.
    socket->flush();
    socket->waitForBytesWritten(1000);
    socket->disconnectFromServer();
}

void TSingleInstance::answerClose(QLocalSocket* socket)
{
    const QString where = QStringLiteral("TSingleInstance.answerClose");
    QString reason = FCloseCheck ? FCloseCheck() : QString();
    reason.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    answer(socket,
           reason.isEmpty() ? QByteArray(ClosingAnswer) : QByteArray(BusyAnswer) + ' ' + reason.trimmed().toUtf8());
    if (!reason.isEmpty()) {
        AddToLog(TLogLevel::Information, where, QStringLiteral("request to close refused: ") + reason);
        return;
    }
    AddToLog(TLogLevel::Information, where, QStringLiteral("request to close: closing"));
    emit closeRequested();
}

QString TSingleInstance::printoutComingRefusal()
{
    return QStringLiteral("Urządzenie właśnie przesyła wydruk do programu: poczekaj, aż skończy, i ponów instalację.");
}

bool TSingleInstance::lockHeld(const QString& dataFolder)
{
    const QString folder = QDir(dataFolder).absolutePath();
    // A missing folder is not made: nothing works on it.
    if (!QFileInfo(folder).isDir())
        return false;
    QLockFile lock(lockFileName(folder));
    lock.setStaleLockTime(0);
    if (lock.tryLock(0)) {
        // Let go at once, so that a program starting now finds the folder free.
        lock.unlock();
        return false;
    }
    // A folder where no lock file can be made is held by nobody who could have made one either.
    return lock.error() == QLockFile::LockFailedError;
}

TCloseOutcome TSingleInstance::askToClose(const QString& dataFolder, int waitMs)
{
    const QDeadlineTimer deadline(std::max(waitMs, 0));
    QLocalSocket socket;
    socket.connectToServer(serverName(dataFolder));
    if (!socket.waitForConnected(int(std::min<qint64>(deadline.remainingTime(), 5000))))
        return {TCloseResult::NoAnswer,
                QStringLiteral("it does not listen for requests (%1)").arg(socket.errorString())};
    socket.write(QByteArray(CloseRequest) + '\n');
    socket.flush();
    // One that hung up at once has nothing left to write to.
    if (socket.state() == QLocalSocket::ConnectedState)
        socket.waitForBytesWritten(int(std::min<qint64>(deadline.remainingTime(), 1000)));
    // An older version reads the request, answers nothing and hangs up.
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || socket.state() != QLocalSocket::ConnectedState)
            break;
        socket.waitForReadyRead(int(std::clamp<qint64>(deadline.remainingTime(), 1, 1000)));
    }
    if (!socket.canReadLine()) {
        const bool hungUp = socket.state() != QLocalSocket::ConnectedState;
        socket.abort();
        return {TCloseResult::NoAnswer, hungUp ? QStringLiteral("it hung up without an answer: an older version")
                                               : QStringLiteral("no answer within the wait")};
    }
    const QString line = QString::fromUtf8(socket.readLine()).trimmed();
    socket.abort();
    if (line == QLatin1String(ClosingAnswer))
        return {TCloseResult::Closed, QString()};
    const QString busy = QLatin1String(BusyAnswer);
    if (line == busy || line.startsWith(busy + QLatin1Char(' ')))
        return {TCloseResult::Busy, line.mid(busy.size()).trimmed()};
    const QString unable = QLatin1String(UnableAnswer);
    if (line == unable || line.startsWith(unable + QLatin1Char(' ')))
        return {TCloseResult::Unable,
                QStringLiteral("it could not take the request: ") + line.mid(unable.size()).trimmed()};
    return {TCloseResult::NoAnswer, QStringLiteral("an answer it should not give: ") + line};
}

TCloseOutcome TSingleInstance::requestClose(const QString& dataFolder, int waitMs)
{
    const QString folder = QDir(dataFolder).absolutePath();
    if (!lockHeld(folder))
        return {TCloseResult::NotRunning, QString()};
    const QDeadlineTimer deadline(std::max(waitMs, 0));
    // Whose lock it is, read before asking: the program's files are free only once its process has ended.
    qint64 pid = 0;
    QString host;
    QString application;
    if (!QLockFile(lockFileName(folder)).getLockInfo(&pid, &host, &application) ||
        host != QSysInfo::machineHostName() || pid == QCoreApplication::applicationPid())
        pid = 0;
    TCloseOutcome outcome = askToClose(folder, waitMs);
    if (outcome.result != TCloseResult::Closed) {
        // A program that has just ended may have hung up without its answer reaching us.
        if (outcome.result == TCloseResult::NoAnswer && !lockHeld(folder))
            return {TCloseResult::Closed, QString()};
        return outcome;
    }
    // Its end is when it lets go of the folder: the database closed, the journal written, the port released.
    while (lockHeld(folder)) {
        if (deadline.hasExpired())
            return {TCloseResult::StillRunning, QStringLiteral("it said it was closing but still holds the folder")};
        QThread::msleep(LockPollMs);
    }
    // The lock goes last but one: what remains is the process's own end.
    while (osProcessRunning(pid)) {
        if (deadline.hasExpired())
            return {TCloseResult::StillRunning,
                    QStringLiteral("it let go of the folder but its process %1 has not ended").arg(pid)};
        QThread::msleep(LockPollMs / 4);
    }
    return outcome;
}

bool TSingleInstance::signalFirstInstance()
{
    QLocalSocket socket;
    socket.connectToServer(serverName(FFolder));
    if (!socket.waitForConnected(1000))
        return false;
    socket.write("show\n");
    // On Windows a pipe's write completes only once the first program takes it, and a socket destroyed before
    // then drops the request: it has answered only when nothing is left to write.
    if (socket.bytesToWrite() > 0)
        socket.waitForBytesWritten(1000);
    const bool taken = socket.bytesToWrite() == 0;
    socket.disconnectFromServer();
    return taken;
}
