#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QEvent;
class QLocalServer;
class QLocalSocket;
class QLockFile;

// What a program working on a data folder said to a request to close, and what became of it.
enum class TCloseResult {
    // No program holds the folder's lock: nothing to close.
    NotRunning,
    // It answered "closing" and let go of the folder within the wait.
    Closed,
    // It answered "busy": it stays running, for the reason given.
    Busy,
    // It did not answer (a version that knows no such request, or one that hangs) or there is nothing to
    // ask; the lock is still held.
    NoAnswer,
    // It answered "closing" but still held the folder when the wait was over.
    StillRunning,
    // It answered "unable": it could not take the request (no free file descriptors) and stays running.
    Unable,
};

struct TCloseOutcome
{
    TCloseResult result = TCloseResult::NoAnswer;
    // Busy: the program's reason, for the cashier (Polish). Otherwise what the request met, for a log.
    QString reason;
};

// One running program per data folder. The first start holds a lock file in the folder and listens on a
// local socket named after the folder; a later start finds the lock taken, asks the first to come forward
// (unless told to stay quiet) and ends without touching the database.
// The socket also takes a request to close (the installer's, before it replaces the programs): one line
// "close", answered with one line, "closing" (the program then ends as after its own exit command, without
// questions), "busy <reason>" (it stays running) or "unable <reason>" (it could not take the request at all: a
// process at its limit of open files, which holds a few descriptors in reserve so that it can still accept the
// connection and say so). A version that knows no such request answers nothing.
class TSingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit TSingleInstance(const QString& dataFolder, QObject* parent = nullptr);
    ~TSingleInstance() override;

    // True when this process is the first for the folder; it then keeps the lock until destroyed.
    bool tryAcquire();
    // After a failed tryAcquire: true when another program holds the folder, false when the lock file could
    // not be made at all (an unwritable folder; see TDataFolder::unusableReason).
    bool heldByAnother() const { return FHeldByAnother; }
    // Then: the program that holds it (its application name, "kasjer-cli" for listen) and its process id; empty
    // and 0 when the lock file does not tell.
    QString holderName() const { return FHolderName; }
    qint64 holderPid() const { return FHolderPid; }
    // From a later start: asks the first one to bring its window forward. True when it took the request.
    bool signalFirstInstance();

    static QString serverName(const QString& dataFolder);
    static QString lockFileName(const QString& dataFolder);
    // A lock file that names no owner for this long was left by a start killed as it wrote it.
    static constexpr qint64 OwnerlessLockMs = 5000;

    // Decides a request to close: the empty text lets the program close, any other text is why it cannot
    // now (one line, for the cashier). Without one every request is answered "closing".
    using TCloseCheck = std::function<QString()>;
    void setCloseCheck(TCloseCheck check) { FCloseCheck = std::move(check); }

    // Asks the program working on dataFolder to close and waits, at most waitMs in all, for its answer and
    // then for the folder's lock to be free. The lock is taken only for a moment to see whether it is held,
    // never kept. A folder that does not exist has no program.
    static TCloseOutcome requestClose(const QString& dataFolder, int waitMs);
    // The request alone: the answer, without waiting for the program to end (Closed stands for "closing").
    static TCloseOutcome askToClose(const QString& dataFolder, int waitMs);
    // True when some program holds the folder's lock now.
    static bool lockHeld(const QString& dataFolder);

    // The refusal of both programs while a printout is coming off the line: cut off, it would be kept only as
    // incomplete and would have to be printed again.
    static QString printoutComingRefusal();

    static constexpr const char* CloseRequest = "close";
    static constexpr const char* ClosingAnswer = "closing";
    static constexpr const char* BusyAnswer = "busy";
    static constexpr const char* UnableAnswer = "unable";
    static constexpr const char* NoDescriptorsReason = "it has no free file descriptors";
    // Descriptors held in reserve: one for the connection, the rest room for answering it.
    static constexpr int SpareDescriptors = 4;

protected:
    // Frees the reserve just before the server accepts a connection.
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // A later start asked this one to come forward.
    void activationRequested();
    // A request to close was answered "closing": the program ends now, in its orderly way, asking nothing.
    void closeRequested();

private:
    void serve(QLocalSocket* socket);
    void answerClose(QLocalSocket* socket);
    // Writes the one line of the answer, sees it leave and hangs up.
    static void answer(QLocalSocket* socket, const QByteArray& line);
    // Takes the reserve back up to SpareDescriptors; false when the process has not that many and one more
    // free, and then holds none (what it took is left free to go on with). Always true, holding nothing, where
    // the system sets no such limit (Windows).
    bool refillSpare();

    QString FFolder;
    TCloseCheck FCloseCheck;
    std::unique_ptr<QLockFile> FLock;
    std::unique_ptr<QLocalServer> FServer;
    QList<qintptr> FSpare;
    bool FHeldByAnother = false;
    QString FHolderName;
    qint64 FHolderPid = 0;
};
