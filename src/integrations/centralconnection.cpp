/*
 * Reads and checks the [central] settings, opens and closes named PostgreSQL connections through
 * Qt, and lets another thread cut a connection that hangs. Reading does not reject a bad number:
 * it becomes 0, the check turns that into a message, and opening turns the message into an
 * exception. Opening and closing work on Qt's registry of connection names, so the local handles
 * are dropped before a name is removed. The socket kept for cutting is shared between threads
 * under a mutex, and a thread that will not end in time is set aside instead of destroyed.
 */
#include "integrations/centralconnection.h"

#include "base/settingsfile.h"

#include <QHostInfo>
#include <QLibrary>
#include <QSqlDriver>
#include <QSqlError>
#include <QStringList>
#include <QThread>
#include <QVariant>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#else
#include <winsock2.h>
#endif

using namespace Qt::StringLiterals;

namespace {

const QString kSection = u"central"_s;

// Prefers the server's own words, then the driver's. The result is never empty, so a message built
// from it always gives some reason.
QString sqlErrorText(const QSqlError& error)
{
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.driverText().trimmed();
    return text.isEmpty() ? u"unknown error"_s : text;
}

} // namespace

QString defaultStationName()
{
    const QString name = QHostInfo::localHostName().trimmed();
    return name.isEmpty() ? u"desk"_s : name;
}

// An empty port, sslmode or timeout keeps the default of the struct; a value that cannot be used
// is left for Problem() to report.
TCentralSettings TCentralSettings::FromConfiguration(const TConfiguration& configuration)
{
    TCentralSettings settings;
    auto read = [&](const QString& key) { return configuration.ReadSettings(kSection, key).trimmed(); };
    bool ok = false;
    // Only a whole number equal to 1 switches the central record on; "yes" or "true" fails the
    // conversion and leaves it off.
    settings.active = read(u"active"_s).toInt(&ok) == 1 && ok;
    settings.host = read(u"host"_s);
    const QString port = read(u"port"_s);
    if (!port.isEmpty()) {
        const uint value = port.toUInt(&ok);
        // 0 marks a port that cannot be used: both "abc" and "70000" end up here as 0, and the
        // range check must come before the cast, which would cut 70000 down to 4464.
        settings.port = ok && value >= 1 && value <= 65535 ? static_cast<quint16>(value) : 0;
    }
    settings.database = read(u"database"_s);
    settings.user = read(u"user"_s);
    // Read without the trimming the other keys get, because blanks at either end may belong to the
    // password.
    settings.password = configuration.ReadSettings(kSection, u"password"_s);
    if (const QString mode = read(u"sslmode"_s); !mode.isEmpty())
        settings.sslmode = mode;
    settings.station = read(u"station"_s);
    if (settings.station.isEmpty())
        settings.station = defaultStationName();
    if (const QString timeout = read(u"timeout"_s); !timeout.isEmpty()) {
        const int value = timeout.toInt(&ok);
        settings.timeout = ok && value >= 1 && value <= 300 ? value : 0;
    }
    return settings;
}

// Gives the first problem found, in the order of the checks, and does not look at active.
QString TCentralSettings::Problem() const
{
    static const QStringList modes{u"disable"_s, u"allow"_s,     u"prefer"_s,
                                   u"require"_s, u"verify-ca"_s, u"verify-full"_s};
    if (host.isEmpty())
        return u"[central] host is not set"_s;
    if (port == 0)
        return u"[central] port must be a number from 1 to 65535"_s;
    if (database.isEmpty())
        return u"[central] database is not set"_s;
    if (user.isEmpty())
        return u"[central] user is not set"_s;
    // The connect options reach the driver as written, so sslmode must be one of the known words.
    if (!modes.contains(sslmode))
        return u"[central] sslmode \"%1\" is none of %2"_s.arg(sslmode, modes.join(u", "_s));
    if (station.isEmpty() || station.size() > 64)
        return u"[central] station must be a name of 1 to 64 characters"_s;
    if (timeout < 1 || timeout > 300)
        return u"[central] timeout must be a number of seconds from 1 to 300"_s;
    return QString();
}

QString TCentralSettings::Describe() const
{
    return u"%1@%2:%3/%4"_s.arg(user, host).arg(port).arg(database);
}

QSqlDatabase openCentralDatabase(const TCentralSettings& settings, const QString& connectionName)
{
    if (const QString problem = settings.Problem(); !problem.isEmpty())
        throw ECentralError(problem.toStdString());
    if (!QSqlDatabase::isDriverAvailable(u"QPSQL"_s))
        throw ECentralError("the PostgreSQL driver of Qt (QPSQL) is not installed (on Debian: the package "
                            "libqt6sql6-psql)");
    // A connection left under this name is dropped first, so that addDatabase does not have to
    // replace one that is still registered.
    closeCentralDatabase(connectionName);
    QSqlDatabase db = QSqlDatabase::addDatabase(u"QPSQL"_s, connectionName);
    db.setHostName(settings.host);
    db.setPort(settings.port);
    db.setDatabaseName(settings.database);
    db.setUserName(settings.user);
    db.setPassword(settings.password);
    // Keepalives find a server whose network went away without a word; connect_timeout bounds the attempt.
    db.setConnectOptions(u"sslmode=%1;connect_timeout=%2;application_name=kasjer;keepalives=1;keepalives_idle=10;"
                         u"keepalives_interval=5;keepalives_count=3"_s.arg(settings.sslmode)
                             .arg(qMax(2, settings.connectTimeout)));
    if (!db.open()) {
        // The reason is taken before the handle is reset, because the error goes with it.
        const QString reason = sqlErrorText(db.lastError());
        // Qt expects no handle to a connection when its name is removed, so the local one is
        // emptied first.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName);
        throw ECentralError(u"cannot connect to %1: %2"_s.arg(settings.Describe(), reason).toStdString());
    }
    return db;
}

void closeCentralDatabase(const QString& connectionName)
{
    if (!QSqlDatabase::contains(connectionName))
        return;
    {
        // The false keeps Qt from opening a closed connection just to fetch it. The inner block
        // ends this handle before removeDatabase runs.
        QSqlDatabase db = QSqlDatabase::database(connectionName, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
}

namespace {

// The driver's socket call, taken from the client library the PostgreSQL driver has loaded: the program does
// not link the library itself.
using TPQsocket = int (*)(const void*);

// Looked up once, at the first call, and kept. Null when the library or the symbol is not found;
// arm() then stores no socket.
TPQsocket pqSocketCall()
{
    static const TPQsocket call = [] {
#ifdef Q_OS_WIN
        return reinterpret_cast<TPQsocket>(QLibrary::resolve(u"libpq"_s, "PQsocket"));
#else
        // Version 5 asks for libpq.so.5, the name present at run time even without the development
        // package.
        return reinterpret_cast<TPQsocket>(QLibrary::resolve(u"pq"_s, 5, "PQsocket"));
#endif
    }();
    return call;
}

} // namespace

// When the handle is not recognised, -1 is stored, which also replaces the socket of an earlier
// connection; interrupt() then does nothing.
void TCentralInterrupt::arm(const QSqlDatabase& db)
{
    qintptr socket = -1;
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    // The driver hands its connection out under the name of the client library's struct.
    if (handle.isValid() &&
        (qstrcmp(handle.typeName(), "PGconn*") == 0 || qstrcmp(handle.typeName(), "pg_conn*") == 0)) {
        // The variant holds the pointer itself, so constData() is the address of a pointer and has
        // to be read through once more.
        const void* connection = *static_cast<void* const*>(handle.constData());
        if (const TPQsocket call = pqSocketCall(); call && connection)
            socket = call(connection);
    }
    QMutexLocker lock(&FLock);
    FSocket = socket;
}

void TCentralInterrupt::disarm()
{
    QMutexLocker lock(&FLock);
    FSocket = -1;
}

bool TCentralInterrupt::interrupt()
{
    // Under the lock: the owner cannot close the socket (and the number be given to another file) meanwhile.
    QMutexLocker lock(&FLock);
    if (FSocket < 0)
        return false;
#ifdef Q_OS_UNIX
    // Shutting down rather than closing leaves the descriptor to the client library, which still
    // owns it and closes it later.
    return ::shutdown(static_cast<int>(FSocket), SHUT_RDWR) == 0;
#else
    return ::shutdown(static_cast<SOCKET>(FSocket), SD_BOTH) == 0;
#endif
}

bool stopCentralThread(QThread& thread, TCentralInterrupt& interrupt, std::chrono::milliseconds bound)
{
    // quit() only takes effect once the thread is back in its event loop. The cut that follows
    // frees a blocked statement so that it can get there, and the exit request is already waiting.
    thread.quit();
    interrupt.interrupt();
    return thread.wait(QDeadlineTimer(bound));
}

void abandonCentralThread(QThread* thread)
{
    static QMutex lock;
    // The list is allocated and never freed, so no destructor at program exit touches the list.
    static auto* abandoned = new QList<QThread*>;
    QMutexLocker locker(&lock);
    abandoned->append(thread);
}

QString centralStatusText(TCentralState state, qint64 waiting)
{
    // Counts that wait are named even behind an error: the operator sees how much the outage holds back.
    if (state == TCentralState::Error)
        return waiting > 0 ? u"Centrala: BŁĄD, czeka %1"_s.arg(waiting) : u"Centrala: BŁĄD"_s;
    // Only Waiting and Error look at the number: Ok with 5 waiting still reads as OK.
    if (state == TCentralState::Waiting && waiting > 0)
        return u"Centrala: czeka %1"_s.arg(waiting);
    return u"Centrala: OK"_s;
}
