#pragma once

#include "integrations/centralconnection.h"

#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace testsupport {

// A private PostgreSQL server for one suite: a fresh cluster in a temporary folder, listening on a free
// loopback port, run by an unprivileged account when the tests run as root (the server refuses root), and
// stopped and removed at the end. Passwords are checked on TCP as on a real server.
//
// Attached instead when KASJER_PG_SERVER_DIR names the folder of a server that tests/pgserver.sh started on
// Linux (always so in the Windows build: under Wine a test cannot wait for a Linux program). The suite then
// finds the server emptied of what earlier runs left, asks the script's control loop through files in that
// folder to stop, start or halt it, and leaves it running at the end.
class TPgCluster
{
public:
    enum class TSignal { Stop, Continue };

    TPgCluster();
    ~TPgCluster();
    TPgCluster(const TPgCluster&) = delete;
    TPgCluster& operator=(const TPgCluster&) = delete;

    static QString adminUser() { return QStringLiteral("kasjer_admin"); }
    static QString adminPassword() { return QStringLiteral("admin-secret"); }

    // Makes the cluster and starts the server (or attaches to the running one and empties it); empty on
    // success, otherwise what went wrong.
    QString start();
    // Ends the suite's use of the server: a private one stops (its folder goes with this object); an attached
    // one is left running for the next suite, as the fixture that started it stops it.
    QString stop();
    bool attached() const { return !FServerDir.isEmpty(); }
    // Keeps writes durable (fsync on), for measurements that should see a real server's commit cost.
    void setDurable(bool durable) { FDurable = durable; }
    // Connections the server takes (60 unless set), before it starts.
    void setMaxConnections(int connections) { FMaxConnections = connections; }
    // Stops the server (fast shutdown: open connections are cut) or starts it again on the same port.
    QString stopServer();
    QString startServer();
    bool running() const { return FRunning; }
    // Sends a signal to every process of this cluster's server (its postmaster and the postmaster's children),
    // none other: Stop (SIGSTOP) makes a server that keeps its connections and never answers, Continue
    // (SIGCONT) wakes it. Empty on success.
    QString signalServer(TSignal signal);

    quint16 port() const { return FPort; }
    // Settings of a desk that connects as the given account to the given database.
    TCentralSettings settings(const QString& database, const QString& station, const QString& user = adminUser(),
                              const QString& password = adminPassword()) const;

    // Runs statements as the administrator on a database ("postgres" when empty); empty on success.
    QString adminExec(const QStringList& statements, const QString& database = QString());
    // Runs a script through the server's own psql as the given account, with input on its standard input (for
    // COPY ... FROM STDIN); empty on success, otherwise psql's complaint. Not beside an attached server.
    QString psql(const QString& database, const QString& user, const QString& password, const QString& script,
                 const QByteArray& input = {}, QString* output = nullptr);
    // A new, empty database.
    QString createDatabase(const QString& name);

private:
    QString run(const QString& program, const QStringList& args, int timeoutMs);
    QString attach();
    // Drops every database and role that an earlier run left, so that the suite finds a fresh cluster.
    QString reset();
    // One value per row of a query run as the administrator on "postgres".
    QStringList adminColumn(const QString& sql, QString& problem);
    // Hands a request to pgserver.sh's control loop and waits for its answer; empty when carried out.
    QString request(const QString& what, int timeoutMs);

    QString FServerDir;
    std::unique_ptr<QTemporaryDir> FDir;
    QString FBinDir;
    QString FDataDir;
    quint16 FPort = 0;
    bool FRunning = false;
    bool FAsNobody = false;
    bool FDurable = false;
    int FMaxConnections = 60;
};

} // namespace testsupport
