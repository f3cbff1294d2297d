#pragma once

#include <QSqlDatabase>
#include <QString>

#include <stdexcept>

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

// The state the status bar shows for the central record.
enum class TCentralState {
    Ok,      // the last delivery reached the central record
    Waiting, // deliveries wait to be sent
    Error    // the central record cannot be reached or refuses the desk; the reason is in the journal
};

// "Centrala: OK", "Centrala: czeka N" (N deliveries waiting), "Centrala: BŁĄD" or, with deliveries waiting
// behind an error, "Centrala: BŁĄD, czeka N". Waiting with none left reads as OK.
QString centralStatusText(TCentralState state, qint64 waiting);
