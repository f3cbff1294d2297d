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
class TPgCluster
{
public:
    TPgCluster();
    ~TPgCluster();
    TPgCluster(const TPgCluster&) = delete;
    TPgCluster& operator=(const TPgCluster&) = delete;

    static QString adminUser() { return QStringLiteral("kasjer_admin"); }
    static QString adminPassword() { return QStringLiteral("admin-secret"); }

    // Makes the cluster and starts the server; empty on success, otherwise what went wrong.
    QString start();
    // Keeps writes durable (fsync on), for measurements that should see a real server's commit cost.
    void setDurable(bool durable) { FDurable = durable; }
    // Stops the server (fast shutdown: open connections are cut) or starts it again on the same port.
    QString stopServer();
    QString startServer();
    bool running() const { return FRunning; }
    // Sends a signal to every process of this cluster's server (its postmaster and the postmaster's children),
    // none other: SIGSTOP makes a server that keeps its connections and never answers, SIGCONT wakes it. Empty
    // on success.
    QString signalServer(int signal);

    quint16 port() const { return FPort; }
    // Settings of a desk that connects as the given account to the given database.
    TCentralSettings settings(const QString& database, const QString& station, const QString& user = adminUser(),
                              const QString& password = adminPassword()) const;

    // Runs statements as the administrator on a database ("postgres" when empty); empty on success.
    QString adminExec(const QStringList& statements, const QString& database = QString());
    // A new, empty database.
    QString createDatabase(const QString& name);

private:
    QString run(const QString& program, const QStringList& args, int timeoutMs);

    std::unique_ptr<QTemporaryDir> FDir;
    QString FBinDir;
    QString FDataDir;
    quint16 FPort = 0;
    bool FRunning = false;
    bool FAsNobody = false;
    bool FDurable = false;
};

} // namespace testsupport
