#include "pgcluster.h"

#include "testsupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace testsupport {

namespace {

// The server programs are not on the search path on Debian: they live in a folder per major version.
QString findBinDir()
{
    QDir versions(u"/usr/lib/postgresql"_s);
    QStringList entries = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(entries.begin(), entries.end(), [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
    for (const QString& version : entries) {
        const QString bin = versions.filePath(version + u"/bin"_s);
        if (QFile::exists(bin + u"/initdb"_s) && QFile::exists(bin + u"/pg_ctl"_s))
            return bin;
    }
    const QString initdb = QStandardPaths::findExecutable(u"initdb"_s);
    return initdb.isEmpty() ? QString() : QFileInfo(initdb).absolutePath();
}

// pg_ctl's own limit is 60 s for a start or a stop; the direct mode waits as long for it.
constexpr int kServerTimeoutMs = 90000;
constexpr int kSignalTimeoutMs = 30000;

QString quoted(const QString& name)
{
    return u'"' + QString(name).replace(u'"', u"\"\""_s) + u'"';
}

} // namespace

TPgCluster::TPgCluster() = default;

TPgCluster::~TPgCluster()
{
    if (FRunning && !attached())
        stopServer();
}

QString TPgCluster::run(const QString& program, const QStringList& args, int timeoutMs)
{
    QProcess process;
    process.setWorkingDirectory(FDir->path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (FAsNobody)
        process.start(u"runuser"_s, QStringList{u"-u"_s, u"nobody"_s, u"--"_s, FBinDir + u'/' + program} + args);
    else
        process.start(FBinDir + u'/' + program, args);
    if (!process.waitForStarted(10000))
        return u"%1 does not start: %2"_s.arg(program, process.errorString());
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        return u"%1 did not finish in %2 ms"_s.arg(program).arg(timeoutMs);
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return u"%1 failed (%2): %3"_s.arg(program)
            .arg(process.exitCode())
            .arg(QString::fromLocal8Bit(process.readAll()));
    return QString();
}

QString TPgCluster::start()
{
    FServerDir = qEnvironmentVariable("KASJER_PG_SERVER_DIR");
    if (attached())
        return attach();
#ifdef Q_OS_WIN
    // initdb and pg_ctl are Linux programs that a Windows test under Wine cannot wait for.
    return u"KASJER_PG_SERVER_DIR is not set: run this suite through ctest, whose fixture starts the server "
           u"(tests/pgserver.sh)"_s;
#endif
    FBinDir = findBinDir();
    if (FBinDir.isEmpty())
        return u"PostgreSQL's server programs (initdb, pg_ctl) are not installed: install the postgresql package"_s;
    if (!QSqlDatabase::isDriverAvailable(u"QPSQL"_s))
        return u"Qt's PostgreSQL driver is not installed: install libqt6sql6-psql"_s;
    FDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + u"/kasjer-pg-XXXXXX"_s);
    if (!FDir->isValid())
        return u"no temporary folder"_s;
    const QString home = FDir->filePath(u"pg"_s);
    QDir().mkpath(home);
    const QString passwordFile = FDir->filePath(u"password"_s);
    {
        QFile file(passwordFile);
        if (!file.open(QIODevice::WriteOnly))
            return u"cannot write the password file"_s;
        file.write(adminPassword().toUtf8() + '\n');
    }
    // The server speaks TLS besides plain TCP, with the suites' test certificate for localhost and 127.0.0.1;
    // its key must be the server account's own and readable by nobody else.
    const QString certFile = home + u"/server.pem"_s;
    const QString keyFile = home + u"/server.key"_s;
    if (!QFile::copy(dataPath(u"tls/server.pem"_s), certFile) || !QFile::copy(dataPath(u"tls/server.key"_s), keyFile) ||
        !QFile::setPermissions(keyFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return u"cannot copy the test certificate into the cluster folder"_s;
#ifdef Q_OS_UNIX
    // The server refuses to run as root: the cluster then belongs to the unprivileged account "nobody".
    if (geteuid() == 0) {
        const passwd* nobody = getpwnam("nobody");
        if (!nobody)
            return u"the tests run as root and there is no account \"nobody\" to run the server"_s;
        FAsNobody = true;
        const auto handOver = [nobody](const QString& path) {
            return chown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid) == 0;
        };
        const QByteArray top = QFile::encodeName(FDir->path());
        if (chmod(top.constData(), 0711) != 0 || !handOver(home) || !handOver(certFile) || !handOver(keyFile) ||
            chmod(QFile::encodeName(passwordFile).constData(), 0644) != 0)
            return u"cannot hand the cluster folder to \"nobody\""_s;
    }
#endif
    FDataDir = home + u"/data"_s;
    const QString problem =
        run(u"initdb"_s,
            {u"-D"_s, FDataDir, u"-U"_s, adminUser(), u"--pwfile"_s, passwordFile, u"--auth-host=scram-sha-256"_s,
             u"--auth-local=trust"_s, u"-E"_s, u"UTF8"_s, u"--locale=C"_s, u"--no-sync"_s},
            120000);
    if (!problem.isEmpty())
        return problem;
    FPort = testsupport::freeTcpPort();
    if (FPort == 0)
        return u"no free loopback port"_s;
    return startServer();
}

QString TPgCluster::attach()
{
    if (!QSqlDatabase::isDriverAvailable(u"QPSQL"_s))
        return u"Qt's PostgreSQL driver is not installed"_s;
    QFile portFile(QDir(FServerDir).filePath(u"port"_s));
    if (!portFile.open(QIODevice::ReadOnly))
        return u"%1 holds no port: start the server with tests/pgserver.sh start %1"_s.arg(FServerDir);
    bool ok = false;
    FPort = QString::fromLatin1(portFile.readAll()).trimmed().toUShort(&ok);
    if (!ok || FPort == 0)
        return u"%1/port names no port"_s.arg(FServerDir);
    // A run that ended early may have left the server halted or stopped: it is woken (an answer that there is
    // nothing to wake does not matter) or started again.
    request(u"signal CONT"_s, kSignalTimeoutMs);
    if (const QString unreachable = adminExec({u"SELECT 1"_s}); !unreachable.isEmpty()) {
        if (const QString problem = request(u"start"_s, kServerTimeoutMs); !problem.isEmpty())
            return unreachable + u"; "_s + problem;
        if (const QString problem = adminExec({u"SELECT 1"_s}); !problem.isEmpty())
            return problem;
    }
    FRunning = true;
    return reset();
}

QStringList TPgCluster::adminColumn(const QString& sql, QString& problem)
{
    const QString name = u"kasjer-test-admin"_s;
    QStringList values;
    try {
        QSqlDatabase db = openCentralDatabase(settings(u"postgres"_s, u"admin"_s), name);
        QSqlQuery query(db);
        if (!query.exec(sql))
            problem = sql + u": "_s + query.lastError().text();
        while (query.next())
            values.append(query.value(0).toString());
    } catch (const std::exception& e) {
        problem = QString::fromUtf8(e.what());
    }
    closeCentralDatabase(name);
    return values;
}

QString TPgCluster::reset()
{
    QString problem;
    // A database still in use by a program that an earlier run left behind is dropped all the same (FORCE).
    const QStringList databases = adminColumn(
        u"SELECT datname FROM pg_database WHERE datname NOT IN ('postgres', 'template0', 'template1')"_s, problem);
    if (!problem.isEmpty())
        return problem;
    QStringList statements;
    for (const QString& database : databases)
        statements.append(u"DROP DATABASE %1 WITH (FORCE)"_s.arg(quoted(database)));
    if (!(problem = adminExec(statements)).isEmpty())
        return problem;
    // The server's own roles (pg_*) stay; the roles' grants on what is left go before them.
    const QStringList roles = adminColumn(
        u"SELECT rolname FROM pg_roles WHERE rolname <> current_user AND rolname NOT LIKE 'pg\\_%'"_s, problem);
    if (!problem.isEmpty())
        return problem;
    statements.clear();
    for (const QString& role : roles)
        statements << u"DROP OWNED BY %1"_s.arg(quoted(role)) << u"DROP ROLE %1"_s.arg(quoted(role));
    return adminExec(statements);
}

QString TPgCluster::request(const QString& what, int timeoutMs)
{
    // Wine hands out process numbers again soon: a number drawn once per process keeps a late answer to an
    // earlier suite's request from passing for one to this suite.
    static const quint32 process = QRandomGenerator::global()->generate();
    static int requests = 0;
    const QString id = u"%1-%2-%3"_s.arg(QCoreApplication::applicationPid()).arg(process).arg(++requests);
    const QDir dir(FServerDir);
    // Under another name until complete: the loop takes only a whole request.
    const QString writing = dir.filePath(u"writing-request-"_s + id);
    const QString requestPath = dir.filePath(u"request-"_s + id);
    {
        QFile file(writing);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(what.toUtf8() + '\n') < 0)
            return u"cannot write %1"_s.arg(writing);
    }
    if (!QFile::rename(writing, requestPath))
        return u"cannot rename %1"_s.arg(writing);
    const QString replyPath = dir.filePath(u"reply-"_s + id);
    const QDeadlineTimer deadline(timeoutMs);
    // The loop is a Linux program: a file is all that can be waited on.
    while (!QFile::exists(replyPath)) {
        if (deadline.hasExpired()) {
            QFile::remove(requestPath);
            return u"\"%1\": no answer from the control loop of tests/pgserver.sh in %2 within %3 ms"_s.arg(what)
                .arg(FServerDir)
                .arg(timeoutMs);
        }
        QThread::msleep(20);
    }
    QFile reply(replyPath);
    const QString answer =
        reply.open(QIODevice::ReadOnly) ? QString::fromUtf8(reply.readAll()).trimmed() : u"no reply to read"_s;
    reply.close();
    QFile::remove(replyPath);
    return answer.isEmpty() ? QString() : u"\"%1\": %2"_s.arg(what, answer);
}

QString TPgCluster::stop()
{
    if (!attached())
        return stopServer();
    // The next suite finds the server as the fixture started it.
    return FRunning ? QString() : startServer();
}

QString TPgCluster::startServer()
{
    if (attached()) {
        const QString problem = request(u"start"_s, kServerTimeoutMs);
        FRunning = problem.isEmpty();
        return problem;
    }
    // Durability is of no interest in a throw-away cluster; speed is.
    const QString home = FDir->filePath(u"pg"_s);
    // Logical replication on, so that a suite may make a branch and a head office of two clusters.
    QString options = u"-p %1 -k %2 -c listen_addresses=127.0.0.1 -c max_connections=%3 -c ssl=on "
                      u"-c wal_level=logical -c max_wal_senders=20 -c max_replication_slots=20 "
                      u"-c ssl_cert_file=%2/server.pem -c ssl_key_file=%2/server.key"_s.arg(FPort)
                          .arg(home)
                          .arg(FMaxConnections);
    if (!FDurable)
        options += u" -c fsync=off -c synchronous_commit=off -c full_page_writes=off"_s;
    const QString problem = run(u"pg_ctl"_s,
                                {u"-D"_s, FDataDir, u"-l"_s, FDir->filePath(u"pg/server.log"_s), u"-w"_s, u"-t"_s,
                                 u"60"_s, u"-o"_s, options, u"start"_s},
                                90000);
    FRunning = problem.isEmpty();
    return problem;
}

QString TPgCluster::stopServer()
{
    const QString problem =
        attached()
            ? request(u"stop"_s, kServerTimeoutMs)
            : run(u"pg_ctl"_s, {u"-D"_s, FDataDir, u"-m"_s, u"fast"_s, u"-w"_s, u"-t"_s, u"60"_s, u"stop"_s}, 90000);
    if (problem.isEmpty())
        FRunning = false;
    return problem;
}

QString TPgCluster::signalServer(TSignal which)
{
    if (attached())
        return request(which == TSignal::Stop ? u"signal STOP"_s : u"signal CONT"_s, kSignalTimeoutMs);
#ifdef Q_OS_UNIX
    const int signal = which == TSignal::Stop ? SIGSTOP : SIGCONT;
    QFile pidFile(FDataDir + u"/postmaster.pid"_s);
    if (!pidFile.open(QIODevice::ReadOnly))
        return u"the server's postmaster.pid cannot be read"_s;
    bool ok = false;
    const qint64 postmaster = QString::fromLatin1(pidFile.readLine()).trimmed().toLongLong(&ok);
    if (!ok || postmaster <= 1)
        return u"postmaster.pid names no process"_s;
    // The postmaster first: it forks no new server process while its children are looked for.
    if (::kill(static_cast<pid_t>(postmaster), signal) != 0)
        return u"cannot signal the postmaster %1"_s.arg(postmaster);
    QList<qint64> pids;
    const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        QFile stat(u"/proc/%1/stat"_s.arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks and parentheses, so it is read past its last ')'.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == postmaster)
            pids.append(entry.toLongLong());
    }
    for (const qint64 pid : std::as_const(pids))
        ::kill(static_cast<pid_t>(pid), signal);
    return QString();
#else
    return u"signals are a Unix matter"_s;
#endif
}

TCentralSettings TPgCluster::settings(const QString& database, const QString& station, const QString& user,
                                      const QString& password) const
{
    TCentralSettings settings;
    settings.active = true;
    settings.host = u"127.0.0.1"_s;
    settings.port = FPort;
    settings.database = database;
    settings.user = user;
    settings.password = password;
    settings.sslmode = u"disable"_s;
    settings.station = station;
    settings.connectTimeout = 2;
    return settings;
}

QString TPgCluster::adminExec(const QStringList& statements, const QString& database)
{
    const QString name = u"kasjer-test-admin"_s;
    QString problem;
    try {
        QSqlDatabase db =
            openCentralDatabase(settings(database.isEmpty() ? u"postgres"_s : database, u"admin"_s), name);
        QSqlQuery query(db);
        for (const QString& statement : statements) {
            if (!query.exec(statement)) {
                problem = statement + u": "_s + query.lastError().text();
                break;
            }
        }
    } catch (const std::exception& e) {
        problem = QString::fromUtf8(e.what());
    }
    closeCentralDatabase(name);
    return problem;
}

QString TPgCluster::psql(const QString& database, const QString& user, const QString& password, const QString& script,
                         const QByteArray& input, QString* output)
{
    if (FBinDir.isEmpty())
        return u"no psql beside an attached server"_s;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"PGPASSWORD"_s, password);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(FBinDir + u"/psql"_s,
                  {u"-X"_s, u"-q"_s, u"-v"_s, u"ON_ERROR_STOP=1"_s, u"-h"_s, u"127.0.0.1"_s, u"-p"_s,
                   QString::number(FPort), u"-U"_s, user, u"-d"_s, database, u"-c"_s, script});
    if (!process.waitForStarted(10000))
        return u"psql does not start: %1"_s.arg(process.errorString());
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        return u"psql did not finish"_s;
    }
    const QString text = QString::fromLocal8Bit(process.readAll());
    if (output)
        *output = text;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return u"psql failed (%1): %2"_s.arg(process.exitCode()).arg(text);
    return QString();
}

QString TPgCluster::createDatabase(const QString& name)
{
    return adminExec({u"CREATE DATABASE \"%1\""_s.arg(name)});
}

} // namespace testsupport
