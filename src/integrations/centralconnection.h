#pragma once

#include <QMutex>
#include <QSqlDatabase>
#include <QString>

#include <chrono>
#include <stdexcept>

class QThread;

class TConfiguration;

// The central record is a PostgreSQL database shared by every desk of a branch. A failure to reach it or to
// write to it; the message never carries the password.
class ECentralError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The [central] settings. The password is kept for the connection only: it is never logged or shown.
struct TCentralSettings
{
    bool active = false;
    QString host;
    quint16 port = 5432;
    QString database;
    QString user;
    QString password;
    // PostgreSQL's sslmode values: disable, allow, prefer, require, verify-ca, verify-full.
    QString sslmode = QStringLiteral("prefer");
    // Name of this desk in the central record; the machine's host name unless set.
    QString station;
    // Seconds a connection attempt may take before the desk gives up for now.
    int connectTimeout = 5;
    // Seconds one statement of a delivery may run on the server ([central] timeout); an attempt that has no
    // answer within AttemptBoundMs() is cut off at the desk, whatever the server does.
    int timeout = 10;

    int AttemptBoundMs() const { return (qMax(2, connectTimeout) + qMax(1, timeout)) * 1000; }

    static TCentralSettings FromConfiguration(const TConfiguration& configuration);

    // Empty when the settings can be used to connect; otherwise what is wrong, in words for the journal.
    QString Problem() const;
    // "user@host:port/database" for messages: never the password.
    QString Describe() const;
};

// The machine's host name, the default station name.
QString defaultStationName();

// Opens a PostgreSQL connection under its own name (one per thread that uses it). Throws ECentralError with
// the server's reason; a connection that failed to open is removed again.
QSqlDatabase openCentralDatabase(const TCentralSettings& settings, const QString& connectionName);
// Closes and forgets a connection opened by openCentralDatabase; harmless for a name never opened.
void closeCentralDatabase(const QString& connectionName);

// The socket of an open central connection, kept so that another thread can cut it: a thread blocked in the
// driver on a server that no longer answers (stopped, or cut off without a word) is released with an error
// instead of waiting for ever. The thread that owns the connection arms it after opening and disarms it before
// closing; any thread may interrupt.
class TCentralInterrupt
{
public:
    void arm(const QSqlDatabase& db);
    void disarm();
    // Shuts the socket down; true when there was one. The statement under way fails at once.
    bool interrupt();

private:
    QMutex FLock;
    qintptr FSocket = -1;
};

// Ends a thread that runs central connections: stops its event loop, cuts its connection and waits at most
// bound. False when the thread is still running then (blocked where no cut reaches it, as in a connection
// attempt): its owner must leave the thread object alone, and the thread ends with the process.
bool stopCentralThread(QThread& thread, TCentralInterrupt& interrupt, std::chrono::milliseconds bound);
// Keeps a thread that stopCentralThread could not end, to end with the process: its object is never destroyed
// (that would end the program) and is not lost either.
void abandonCentralThread(QThread* thread);

// The state the status bar shows for the central record.
enum class TCentralState {
    Ok,      // the last delivery reached the central record
    Waiting, // deliveries wait to be sent
    Error    // the central record cannot be reached or refuses the desk; the reason is in the journal
};

// "Centrala: OK", "Centrala: czeka N" (N deliveries waiting), "Centrala: BŁĄD" or, with deliveries waiting
// behind an error, "Centrala: BŁĄD, czeka N". Waiting with none left reads as OK.
QString centralStatusText(TCentralState state, qint64 waiting);
