#pragma once

#include "model/countingresult.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QSsl>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

class QProcess;
class QSqlDatabase;
class QSslCertificate;
class QSslKey;
class QSslSocket;
class QTcpServer;
class QTemporaryDir;
class TDbConnection;
class TDeliveryPeer;
class TReportPipeline;
class TReportStore;

// Helpers shared by the suites: fixture files and JSON comparison that ignores member order.
namespace testsupport {

// A suite's journal in dir, and dir as the data folder: what a suite whose code writes to the journal sets up
// first. False when the journal cannot be opened, or dir is empty (the path of a temporary folder that could
// not be made).
bool openJournal(const QString& dir);
// The same with debug entries on (the debug marker made there): for the suites that read their journal.
bool openDebugJournal(const QString& dir);
// The journal closed and the data folder given back: the end of either.
void closeJournal();

// One denomination line of a count, as a parser writes it (every value the printed text).
TCalculatingDenomItem denomLine(const QString& denom, const QString& fit, const QString& unfit, const QString& amount);
// The report dialog's standard count: 10 x 50 and 2 x 100 (one unfit), 700 in all, printed totals agreeing.
TCalculating dialogCount(qint32 id = 0, qint32 direction = -1);
// The time the window suites look at that count: its day, seconds after it was printed.
QDateTime dialogCountSeen();

QString dataPath(const QString& relative);
QByteArray readFixture(const QString& relative);
// One of the project's programs ("kasjer-cli"), in the build's program folder, with the system's suffix.
QString programPath(const QString& name);
// Starts the process's program as QProcess::start() does and waits until it runs. Under Wine a start now and
// then fails before the program has run a line (no exit code, "failed to start"); such a start is said and
// made again, twice at most. A program that ran is never started again, whatever its end.
bool startProgram(QProcess& process);
// The text of a PDF as pdftotext gives it with the given options (empty when it cannot be read). Under Wine
// pdftotext is a Linux program and is run as one.
QString pdfToText(const QString& pdf, const QStringList& options);
// Decodes bytes the way the program decodes what a counting machine sends (Windows-1250).
QString decodeMachineText(const QByteArray& bytes);
// The same count printed seconds later: the printout's first time of day (hh:mm:ss) moved on. Sent again
// unchanged, a printout is a reprint of the stored count and is not stored twice.
QByteArray printedLater(const QByteArray& printout, int seconds);
QString printedLater(const QString& printout, int seconds);

// The device type of a model's printout folder ("sarnix", "tornel", "pelta", "korvo"); 0 for any other name.
quint8 deviceTypeOfFolder(const QString& folder);

QJsonValue parseJson(const QString& text);

// The open journal file, read back as the program writes it (UTF-16LE); empty while none is open.
QString journalText();
// Waits out a quiet line of msecs and counts how often a reading thread's wait ended meanwhile (wakeups() read
// before and after): empty when that was at most once a second begun, one more for the slice under way, else
// what was seen.
QString quietLineWakeups(const std::function<quint64()>& wakeups, int msecs);
// The open journal's lines as they are written, time stamp and all (empty while none is open).
QStringList journalLines();
// The open journal's entries, one per line, with the time stamp cut off ("[Info   ] where - message").
QStringList journalEntries();
// The open journal's entries written since a mark, each without its time stamp: "[Info   ] where - message".
class TJournalReader
{
public:
    void mark() { FMark = journalEntries().size(); }
    QStringList since() const { return journalEntries().mid(FMark); }
    bool contains(const QString& entry) const { return since().contains(entry); }
    qsizetype count(const QString& entry) const { return since().count(entry); }

private:
    qsizetype FMark = 0;
};
// A journal file read back (UTF-16LE), open or not.
QString journalFileText(const QString& path);
// Every journal file in a data folder's log folder, oldest name first.
QString journalTextIn(const QString& dataDir);
// Gives the database at path (made by the program, closed) a table of a few pages and then overwrites its
// last page with garbage: the file still opens and its schema reads, only a check of its pages finds the damage.
// Empty when done; otherwise why not.
QString damageLastPage(const QString& path);
// Runs statements on a database file through a connection of its own, as another program (or an older
// version of this one) would, and closes it again; empty when all ran, otherwise the first error.
QString runStatements(const QString& path, const QStringList& statements);
// The database of a data folder turns every new count away ("disk says no"), as a full disk or a damaged file
// would, or takes counts again; through a connection of its own. False when that could not be set.
bool refuseInserts(const QString& dataDir, bool refuse);
// A connection a test's HTTPS server took (descriptor), set to speak TLS with the server's certificate and key
// without asking the client for one; nullptr when the descriptor would not take. The caller connects to it and
// then starts its encryption.
QSslSocket* tlsSocket(QObject* parent, qintptr descriptor, const QSslCertificate& certificate, const QSslKey& key,
                      QSsl::SslProtocol protocol);
// A test's server run on a thread of its own (so that the test may block on a synchronous call), listening on
// the loopback address; the thread takes the server over and deletes it at its end.
class TServerThread
{
public:
    explicit TServerThread(QTcpServer* server);
    ~TServerThread();
    TServerThread(const TServerThread&) = delete;
    TServerThread& operator=(const TServerThread&) = delete;

    bool isListening() const { return FListening; }
    quint16 port() const { return FPort; }

private:
    QThread FThread;
    bool FListening = false;
    quint16 FPort = 0;
};
// A free TCP port on the loopback address (0 when none could be had).
quint16 freeTcpPort();
// Empty when equal; otherwise a readable description of the first difference (objects compared by key).
QString jsonDifference(const QJsonValue& actual, const QJsonValue& expected, const QString& path = QStringLiteral("$"));

#ifdef Q_OS_WIN
// Under Wine: the Linux path of a Windows path (empty on Windows itself), and a Linux program started (Wine
// cannot wait for one; have it leave a file behind and watch for that).
QString wineUnixPath(const QString& path);
bool startUnixProgram(const QString& program, const QStringList& arguments);
#endif

// A copy of one of the build's programs in a temporary folder of its own that every account may enter, for a
// test that runs the program under another account: the build may lie where only its owner can go (a clone
// in a 0700 folder, /root). The copy goes with the object. path() is empty when it could not be made; why()
// says why.
class TProgramCopy
{
public:
    explicit TProgramCopy(const QString& name);
    ~TProgramCopy();
    TProgramCopy(const TProgramCopy&) = delete;
    TProgramCopy& operator=(const TProgramCopy&) = delete;

    QString path() const { return FPath; }
    QString why() const { return FWhy; }

private:
    QString FDir;
    QString FPath;
    QString FWhy;
};

// Makes a file or folder unwritable for the life of the object, and writable again after: for a normal user
// by its permissions, for root (whom permissions do not stop) by the file system's immutable flag. When
// neither works, isActive() is false and why() says so.
class TUnwritable
{
public:
    explicit TUnwritable(const QString& path);
    ~TUnwritable();
    TUnwritable(const TUnwritable&) = delete;
    TUnwritable& operator=(const TUnwritable&) = delete;

    bool isActive() const { return FActive; }
    QString why() const { return FWhy; }

private:
    QString FPath;
    bool FActive = false;
    bool FImmutable = false;
    QString FWhy;
};

// The per-user data folder moved into a temporary folder of its own for the life of the object: XDG_DATA_HOME,
// and on Windows (which names that folder through the shell) Qt's test mode, the folder removed again at the end.
// fallback() is the data folder a program that cannot keep its data beside it falls back to.
class TUserDataHome
{
public:
    TUserDataHome();
    ~TUserDataHome();
    TUserDataHome(const TUserDataHome&) = delete;
    TUserDataHome& operator=(const TUserDataHome&) = delete;

    bool isValid() const;
    // The folder that stands for the per-user data home.
    QString folder() const;
    QString fallback() const { return FFallback; }

private:
    std::unique_ptr<QTemporaryDir> FBase;
    QByteArray FSavedHome;
    QString FFallback;
};

// A database file of its own in a new temporary folder, opened as the program opens its file; false when
// either could not be had.
bool openFreshDatabase(std::unique_ptr<QTemporaryDir>& dir, std::unique_ptr<TDbConnection>& db);

// Hands a drawer close to a peer as the outbox does and waits (30 s at most) for its answer: empty when the peer
// took it, otherwise why not.
QString deliverClose(TDeliveryPeer& peer, qint32 closeId);

// The first column of the first row sql gives on database, as a number (-1 when it gives none).
int scalar(const QSqlDatabase& database, const QString& sql);

// How many users the database holds (-1 when it cannot say).
int storedUsers(TDbConnection& db);

// The road of a count on a data folder of its own: the folder with its journal, the database in it, the store
// and a pipeline on that database. The suites of that road keep theirs in one (they derive from it).
struct TStoreFixture
{
    TStoreFixture();
    ~TStoreFixture();
    TStoreFixture(const TStoreFixture&) = delete;
    TStoreFixture& operator=(const TStoreFixture&) = delete;

    // A new data folder and its journal (debug entries on when asked); false when either could not be had.
    bool openFolder(bool debug);
    // The database of the folder, opened on the named connection, with a store that stores in currentUser's
    // name and a pipeline on them; false when the database did not open.
    bool openStore(const QString& connection, std::function<int()> currentUser);
    // The pipeline, the store and the database gone, in that order.
    void closeStore();
    // The journal closed and the folder removed.
    void closeFolder();

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<TDbConnection> db;
    std::unique_ptr<TReportStore> store;
    std::unique_ptr<TReportPipeline> pipeline;
};

// Writes a whole file (its folder made first); false when any of it could not be written out.
bool writeFile(const QString& path, const QByteArray& bytes);
// A printout is coming off the line: the program keeps its head in a partial file of the data folder's inbox.
bool partialInInbox(const QString& dataDir);
// What a kasjer-cli command run to its end left: its exit code (-1 when it did not end normally) and output.
struct TCliResult
{
    int exitCode = -1;
    QString out;
    QString err;
};
// How a kasjer-cli run is made: by another program than the build's kasjer-cli (a copy, or runuser running
// one), in a working folder, without the sanitizers' leak check (for commands whose database drivers keep
// memory to the end).
struct TCliOptions
{
    QString program;
    QString workingDirectory;
    bool leakCheck = true;

    TCliOptions& by(const QString& path)
    {
        program = path;
        return *this;
    }
    TCliOptions& in(const QString& folder)
    {
        workingDirectory = folder;
        return *this;
    }
    TCliOptions& withoutLeakCheck()
    {
        leakCheck = false;
        return *this;
    }
};
// Runs a kasjer-cli command to its end (a minute at most), started as startProgram() starts it; a Windows
// console's CR LF comes back as LF.
TCliResult runCli(const QStringList& arguments, const TCliOptions& options = {});

#ifndef Q_OS_WIN
// Both ends of a pseudo-terminal: the test plays the counting machine on the master side, the program (or the
// reader) opens the slave path. The test keeps a slave descriptor too, so that the line stays up while the
// other side opens and closes its end, and to see what is still queued for it. Neither end reaches a program
// the test starts.
class TPtyPair
{
public:
    struct TOptions
    {
        // Raw at 9600 baud from the start: bytes written before the other side has set up its end must not
        // pass through a cooked line discipline (CR would become LF there).
        bool raw = false;
        // Writes never block the test (a full line is waited on), and readAvailable() takes what there is.
        bool nonBlocking = false;
    };

    TPtyPair() : TPtyPair(TOptions{}) {}
    explicit TPtyPair(TOptions options);
    ~TPtyPair() { hangUp(); }
    TPtyPair(const TPtyPair&) = delete;
    TPtyPair& operator=(const TPtyPair&) = delete;

    bool isOpen() const { return !FSlavePath.isEmpty(); }
    QString slavePath() const { return FSlavePath; }
    // The test's own slave descriptor, to look at the line settings the other side left.
    int slave() const { return FSlave; }
    // Sends everything unless stop becomes true first.
    bool send(const QByteArray& bytes, const std::atomic<bool>* stop = nullptr) const;
    // Bytes sent that the slave side has not read yet.
    int queued() const;
    // Waits (without running events) until the other side has taken everything sent so far.
    bool waitDrained() const;
    // Takes whatever the master side holds, waiting at most timeoutMs for the first byte (non-blocking only).
    QByteArray readAvailable(int timeoutMs) const;
    // The machine is switched off: the slave side reads the end of the line.
    void closeMaster();
    // The machine goes away: both ends the test holds are closed, so the other side's end is hung up.
    void hangUp();

private:
    int FMaster = -1;
    int FSlave = -1;
    QString FSlavePath;
};

// One run of kasjer-cli listen with its output collected as it comes; killed when still running at the end.
class TListenerRun
{
public:
    explicit TListenerRun(const QStringList& arguments);
    ~TListenerRun();
    TListenerRun(const TListenerRun&) = delete;
    TListenerRun& operator=(const TListenerRun&) = delete;

    QProcess& process() { return *FProcess; }
    bool running() const;
    void signal(int number) const;
    bool finish(int msecs = 30000);
    // Waits until the listener says it listens (its standard output shows text).
    bool waitListening(const QString& text = QStringLiteral("kasjer-cli listen: listening: "), int msecs = 30000);
    // Asked to stop as a service manager asks (SIGTERM), and waited for.
    bool stop(int msecs = 30000);

    QString out();
    QString err();
    QString both() { return out() + QStringLiteral("\n--- stderr:\n") + err(); }

    // Ids of the "stored id=..." lines; each line must also show the count's mode, currency and amount.
    QList<int> storedIds();
    QStringList storedLines();

private:
    std::unique_ptr<QProcess> FProcess;
    QString FOut;
    QString FErr;
};
#endif

} // namespace testsupport
