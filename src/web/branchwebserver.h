#pragma once

#include "web/websessions.h"
#include "web/websettings.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHttpServer>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <functional>
#include <memory>

class QHttpServerRequest;
class QHttpServerResponse;
class TWebListener;

// The branch page: one HTTPS server over the central record. A reader signs in with their own database role and
// password; the page then reads with that role's connection, so PostgreSQL decides what the reader sees. The
// page's JavaScript asks for the branch's state every two seconds and redraws it, so a new count at any desk
// shows within seconds without a reload.
class TBranchWebServer : public QObject
{
    Q_OBJECT
public:
    explicit TBranchWebServer(TWebSettings settings, QObject* parent = nullptr);
    ~TBranchWebServer() override;

    // Reads the certificate and key and starts listening; empty on success, otherwise why not.
    QString start();
    quint16 serverPort() const;
    // A line for standard error (a refused connection, a lost central record): said once per reason.
    void setNotice(std::function<void(const QString&)> notice) { FNotice = std::move(notice); }
    TWebSessions& sessions() { return FSessions; }

    static constexpr const char* kCookie = "kasjer_session";

private:
    void addRoutes();
    QHttpServerResponse signIn(const QHttpServerRequest& request);
    QHttpServerResponse signOut(const QHttpServerRequest& request);
    QHttpServerResponse state(const QHttpServerRequest& request);
    QHttpServerResponse search(const QHttpServerRequest& request);
    // The session of the request's cookie; nullptr when it has none (the answer is then 401).
    TWebSession* sessionOf(const QHttpServerRequest& request, QByteArray* token = nullptr);
    // Runs work on the session's connection, opening it when needed; a lost central record is a Polish message
    // for the page (503) and one line on standard error, and the connection is opened anew next time.
    QHttpServerResponse withCentral(TWebSession& session, const std::function<QJsonObject(QSqlQuery&)>& work);
    void say(const QString& line);

    // The day's state as last read for a role: the pages of one role that ask within a second get the same
    // answer without asking the central record again (50 open pages cost one query a second, not fifty).
    struct TCachedState
    {
        QJsonObject state;
        QElapsedTimer age;
    };
    static constexpr qint64 kStateFreshMs = 1000;
    QHash<QString, TCachedState> FStateCache;

    TWebSettings FSettings;
    TWebSessions FSessions;
    QHttpServer FServer;
    TWebListener* FListener = nullptr;
    QTimer FExpiry;
    QString FLastCentralProblem;
    QSet<QString> FSaid;
    std::function<void(const QString&)> FNotice;
};
