/*
 * Serves the branch page and its JSON interface over HTTPS, reading the central database for each
 * user under that user's own role. Starting checks the settings and the TLS files, begins to
 * listen, and only then adds the routes and the expiry timer. Signing in proves the role and
 * password by opening a database connection with them, then hands out a cookie that names a
 * session. The state and search requests find the session by that cookie and run their queries
 * through withCentral, which keeps one named connection per session and drops it after an error. A
 * session's end closes its connection.
 */
#include "web/branchwebserver.h"

#include "integrations/centralconnection.h"
#include "web/branchdata.h"
#include "web/weblistener.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSslCertificate>
#include <QSslKey>
#include <QUrlQuery>

using namespace Qt::StringLiterals;
using TStatus = QHttpServerResponder::StatusCode;

namespace {

// Reads a page file compiled into the program as a Qt resource. A name that cannot be opened gives
// an empty body, not an error status.
QByteArray resource(const QString& name)
{
    QFile file(u":/web/"_s + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QHttpServerResponse message(const QString& text, TStatus status)
{
    return QHttpServerResponse(QJsonObject{{u"error"_s, text}}, status);
}

// PostgreSQL's answer to a wrong role or password, as opposed to a server that cannot be reached.
bool refusedCredentials(const QString& reason)
{
    // The choice made here decides what signIn does next: a match counts as a failed attempt for
    // the role and answers 401, anything else answers 503 and leaves the role's attempts alone. It
    // goes by the wording of the message, so it depends on English texts.
    return reason.contains(u"password authentication failed"_s) || reason.contains(u"does not exist"_s) ||
           reason.contains(u"no password supplied"_s) || reason.contains(u"pg_hba.conf"_s);
}

// QSslKey has to be told the algorithm and is null when the PEM does not fit it, so each kind is
// tried in turn. No passphrase is passed, so an encrypted key ends as null too.
QSslKey readKey(const QByteArray& pem)
{
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        QSslKey key(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            return key;
    }
    return QSslKey();
}

} // namespace

// FSessions reads the member FSettings because the parameter has already been moved from. Members
// are initialised in the order of their declaration, so FSettings must stay declared before
// FSessions.
TBranchWebServer::TBranchWebServer(TWebSettings settings, QObject* parent)
    : QObject(parent), FSettings(std::move(settings)), FSessions(FSettings.sessionMinutes)
{
    FSessions.setOnEnd([](const QString& connection) { closeCentralDatabase(connection); });
    // Once a minute, counted in milliseconds. The timer runs only after start has succeeded.
    FExpiry.setInterval(60 * 1000);
    connect(&FExpiry, &QTimer::timeout, this, [this] { FSessions.expire(); });
}

TBranchWebServer::~TBranchWebServer()
{
    FSessions.closeAll();
}

// Passes a line on only the first time it comes up, so a repeated sign-in problem does not fill
// the log. The memory is emptied once it holds more than 1024 lines, after which an old line can
// be said again.
void TBranchWebServer::say(const QString& line)
{
    if (FSaid.contains(line))
        return;
    if (FSaid.size() > 1024)
        FSaid.clear();
    FSaid.insert(line);
    if (FNotice)
        FNotice(line);
}

// Returns an empty text on success and otherwise the reason for the failure. The files are checked
// before the port is opened, so a bad certificate or key never leaves a listening server behind.
QString TBranchWebServer::start()
{
    if (const QString problem = FSettings.Problem(); !problem.isEmpty())
        return problem;
    QFile certificateFile(FSettings.certificateFile);
    if (!certificateFile.open(QIODevice::ReadOnly))
        return u"cannot read the certificate %1: %2"_s.arg(FSettings.certificateFile, certificateFile.errorString());
    // Reads every certificate in the file, so that intermediates are sent to the browser along
    // with the server's own, which has to come first.
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certificateFile.readAll(), QSsl::Pem);
    if (chain.isEmpty())
        return u"%1 holds no PEM certificate"_s.arg(FSettings.certificateFile);
    QFile keyFile(FSettings.keyFile);
    if (!keyFile.open(QIODevice::ReadOnly))
        return u"cannot read the key %1: %2"_s.arg(FSettings.keyFile, keyFile.errorString());
    const QSslKey key = readKey(keyFile.readAll());
    if (key.isNull())
        return u"%1 holds no unencrypted PEM private key"_s.arg(FSettings.keyFile);

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    // Browsers are not asked for a certificate; users are identified by role and password instead.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);

    FListener =
        new TWebListener(tls, FSettings.idleTimeout * 1000, FSettings.maxClients, FSettings.maxClientsPerAddress, this);
    // FNotice is looked up at the time of each call, so a handler set after start is used as well.
    FListener->setNotice([this](const QString& line) {
        if (FNotice)
            FNotice(line);
    });
    if (!FListener->listen(FSettings.address, FSettings.port))
        return u"cannot listen on %1:%2: %3"_s.arg(FSettings.address.toString())
            .arg(FSettings.port)
            .arg(FListener->errorString());
    addRoutes();
    // The listener must already be listening at this point, because QHttpServer does not call
    // listen itself.
    FServer.bind(FListener);
    FExpiry.start();
    return QString();
}

quint16 TBranchWebServer::serverPort() const
{
    return FListener ? FListener->serverPort() : 0;
}

// The page, script and style are served without a session, since the sign-in form needs them.
// Nothing common to the routes checks the session: state and search do it themselves, and a new
// route that returns data must do the same.
void TBranchWebServer::addRoutes()
{
    using Method = QHttpServerRequest::Method;
    FServer.route(u"/"_s, Method::Get,
                  [] { return QHttpServerResponse("text/html; charset=utf-8", resource(u"index.html"_s)); });
    FServer.route(u"/app.js"_s, Method::Get,
                  [] { return QHttpServerResponse("text/javascript; charset=utf-8", resource(u"app.js"_s)); });
    FServer.route(u"/app.css"_s, Method::Get,
                  [] { return QHttpServerResponse("text/css; charset=utf-8", resource(u"app.css"_s)); });
    FServer.route(u"/api/login"_s, Method::Post, [this](const QHttpServerRequest& request) { return signIn(request); });
    FServer.route(u"/api/logout"_s, Method::Post,
                  [this](const QHttpServerRequest& request) { return signOut(request); });
    FServer.route(u"/api/state"_s, Method::Get, [this](const QHttpServerRequest& request) { return state(request); });
    FServer.route(u"/api/search"_s, Method::Get, [this](const QHttpServerRequest& request) { return search(request); });
    // What a security review expects of every answer: nothing from elsewhere runs on the page, no frame holds
    // it, nothing with data is kept in a cache, and the browser stays on HTTPS.
    FServer.afterRequest([](QHttpServerResponse&& response) {
        // Everything is forbidden first and then allowed by kind from this server only. Inline
        // scripts and styles and data: images are therefore blocked by the browser, so additions
        // to the page belong in its own files.
        response.setHeader("Content-Security-Policy",
                           "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
                           "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
        response.setHeader("Cache-Control", "no-store");
        response.setHeader("X-Content-Type-Options", "nosniff");
        response.setHeader("X-Frame-Options", "DENY");
        response.setHeader("Referrer-Policy", "no-referrer");
        response.setHeader("Strict-Transport-Security", "max-age=31536000");
        return std::move(response);
    });
}

// Returns the session the request's cookie names, or null; the session remains owned by FSessions.
// The token is written only when a session is found and the caller asked for it.
TWebSession* TBranchWebServer::sessionOf(const QHttpServerRequest& request, QByteArray* token)
{
    const QByteArray prefix = QByteArray(kCookie) + '=';
    for (const auto& header : request.headers()) {
        if (header.first.compare("cookie", Qt::CaseInsensitive) != 0)
            continue;
        // One header can hold several cookies parted by semicolons. The prefix includes the equals
        // sign, so a cookie whose name merely begins the same way does not match. A value without
        // a session does not end the search, and a later cookie can still match.
        for (QByteArray part : header.second.split(';')) {
            part = part.trimmed();
            if (!part.startsWith(prefix))
                continue;
            const QByteArray value = part.mid(prefix.size());
            if (TWebSession* session = FSessions.find(value)) {
                if (token)
                    *token = value;
                return session;
            }
        }
    }
    return nullptr;
}

// The database server itself judges the password. The checks before that run from cheap to costly,
// so a malformed request or a role that has to wait never causes a connection.
QHttpServerResponse TBranchWebServer::signIn(const QHttpServerRequest& request)
{
    // Only the page's own script signs in (a JSON body): a form on another site cannot post it.
    if (!request.value("Content-Type").startsWith("application/json"))
        return message(u"Nieprawidłowe żądanie."_s, TStatus::BadRequest);
    QJsonParseError error;
    const QJsonDocument body = QJsonDocument::fromJson(request.body(), &error);
    if (error.error != QJsonParseError::NoError || !body.isObject())
        return message(u"Nieprawidłowe żądanie."_s, TStatus::BadRequest);
    const QString role = body[u"role"_s].toString().trimmed();
    const QString password = body[u"password"_s].toString();
    // One leading character and up to 62 more make 63, PostgreSQL's usual limit for a name.
    // Spaces, quotes and the "|" used in the state cache key cannot occur in a role that gets
    // through.
    static const QRegularExpression plainName(u"^[A-Za-z_][A-Za-z0-9_]{0,62}$"_s);
    if (role.isEmpty() || password.isEmpty())
        return message(u"Podaj nazwę użytkownika i hasło."_s, TStatus::BadRequest);
    // Asked before the password is tried, so an attempt during the wait is neither checked nor
    // counted. Seconds are rounded up: 1500 ms gives (1500 + 999) / 1000 = 2, and the last
    // millisecond still shows 1, not 0.
    if (const qint64 wait = FSessions.waitMs(role); wait > 0) {
        QHttpServerResponse response =
            message(u"Zbyt wiele błędnych haseł. Spróbuj ponownie za %1 s."_s.arg((wait + 999) / 1000),
                    TStatus::TooManyRequests);
        response.setHeader("Retry-After", QByteArray::number((wait + 999) / 1000));
        return response;
    }
    if (!plainName.match(role).hasMatch()) {
        // Counted and answered just like a wrong password, so the reply does not tell which of the
        // two was at fault.
        FSessions.failed(role);
        return message(u"Nieprawidłowa nazwa użytkownika lub hasło."_s, TStatus::Unauthorized);
    }
    TCentralSettings central = FSettings.central;
    central.user = role;
    central.password = password;
    // One fixed name is enough because the connection is closed on both paths below before the
    // method returns. The session gets its own connection later, at its first request for data.
    const QString probe = u"kasjer-web-signin"_s;
    try {
        openCentralDatabase(central, probe);
        closeCentralDatabase(probe);
    } catch (const ECentralError& e) {
        closeCentralDatabase(probe);
        const QString reason = QString::fromUtf8(e.what());
        if (refusedCredentials(reason)) {
            FSessions.failed(role);
            return message(u"Nieprawidłowa nazwa użytkownika lub hasło."_s, TStatus::Unauthorized);
        }
        say(u"central record: "_s + reason);
        return message(u"Brak połączenia z centralą. Spróbuj ponownie za chwilę."_s, TStatus::ServiceUnavailable);
    }
    FSessions.succeeded(role);
    // The password goes into the session because withCentral needs it whenever it has to open the
    // connection again.
    const QByteArray token = FSessions.open(role, password);
    QHttpServerResponse response(QJsonObject{{u"role"_s, role}});
    // Scripts cannot read the cookie, it travels only over HTTPS and not with requests coming from
    // other sites. Its lifetime is taken from FSessions, so the browser and the server use the
    // same figure.
    response.setHeader("Set-Cookie", QByteArray(kCookie) + '=' + token +
                                         "; Path=/; Max-Age=" + QByteArray::number(FSessions.lifetimeSecs()) +
                                         "; Secure; HttpOnly; SameSite=Strict");
    return response;
}

// Answers the same with or without a session, so signing out twice does no harm. The browser drops
// the cookie because Max-Age is 0, and the name and path must equal those set at sign-in for it to
// be the same cookie.
QHttpServerResponse TBranchWebServer::signOut(const QHttpServerRequest& request)
{
    QByteArray token;
    if (sessionOf(request, &token))
        FSessions.close(token);
    QHttpServerResponse response(QJsonObject{{u"signedOut"_s, true}});
    response.setHeader("Set-Cookie", QByteArray(kCookie) + "=; Path=/; Max-Age=0; Secure; HttpOnly; SameSite=Strict");
    return response;
}

// Runs work on the session's connection and turns its result into the response. TBranchData
// reports failed statements as ECentralError, so any of them ends in the handler below, which
// closes the connection and answers 503.
QHttpServerResponse TBranchWebServer::withCentral(TWebSession& session,
                                                  const std::function<QJsonObject(QSqlQuery&)>& work)
{
    TCentralSettings central = FSettings.central;
    central.user = session.role;
    central.password = session.password;
    try {
        // The false keeps Qt from reopening a closed connection by itself; a missing or closed one
        // goes through openCentralDatabase with the session's role and password.
        QSqlDatabase db = QSqlDatabase::database(session.connectionName, false);
        if (!db.isValid() || !db.isOpen())
            db = openCentralDatabase(central, session.connectionName);
        QJsonObject answer;
        {
            // The query lives in its own block and db inside the try, so both are gone before the
            // handler closes the connection; Qt expects no query to be using a connection that is
            // removed.
            QSqlQuery query(db);
            answer = work(query);
        }
        // Forgetting the problem after a success lets the same one be announced again if it
        // returns. While it lasts, only a change in its text is announced, however often pages
        // ask.
        FLastCentralProblem.clear();
        return QHttpServerResponse(answer);
    } catch (const ECentralError& e) {
        // The connection is opened anew at the next request: a server that came back is used again at once.
        closeCentralDatabase(session.connectionName);
        const QString reason = QString::fromUtf8(e.what()).simplified();
        if (reason != FLastCentralProblem) {
            FLastCentralProblem = reason;
            if (FNotice)
                FNotice(u"central record: "_s + reason);
        }
        return message(u"Brak połączenia z centralą: dane nie są aktualne. Strona spróbuje ponownie za chwilę."_s,
                       TStatus::ServiceUnavailable);
    }
}

QHttpServerResponse TBranchWebServer::state(const QHttpServerRequest& request)
{
    TWebSession* session = sessionOf(request);
    if (!session)
        return message(u"Zaloguj się."_s, TStatus::Unauthorized);
    QDate day = QDate::currentDate();
    if (const QString asked = request.query().queryItemValue(u"day"_s); !asked.isEmpty()) {
        day = QDate::fromString(asked, u"yyyy-MM-dd"_s);
        if (!day.isValid())
            return message(u"Nieprawidłowa data: podaj RRRR-MM-DD."_s, TStatus::BadRequest);
    }
    const QString role = session->role;
    // The role is part of the key because roles may be allowed to read different things; browsers
    // signed in under the same role share one answer, for example "anna|2027-01-04".
    const QString key = role + u'|' + day.toString(Qt::ISODate);
    // Looked up only after the session was found, so a cached answer also needs a valid sign-in.
    if (const auto cached = FStateCache.constFind(key);
        cached != FStateCache.cend() && cached->age.isValid() && cached->age.elapsed() < kStateFreshMs)
        return QHttpServerResponse(cached->state);
    // An exception from State leaves before the cache is touched, so a failed read is never
    // stored.
    return withCentral(*session, [this, day, role, key](QSqlQuery& query) {
        QJsonObject answer = TBranchData(query).State(day, QDateTime::currentDateTime());
        answer.insert(u"role"_s, role);
        // Old entries are not removed one by one; the whole cache is emptied once it exceeds 256.
        // This has to come before the reference below is taken, as clearing would leave it
        // dangling.
        if (FStateCache.size() > 256)
            FStateCache.clear();
        TCachedState& entry = FStateCache[key];
        entry.state = answer;
        // The age starts after the queries have finished, so a slow read does not use up the
        // answer's fresh time.
        entry.age.start();
        return answer;
    });
}

QHttpServerResponse TBranchWebServer::search(const QHttpServerRequest& request)
{
    TWebSession* session = sessionOf(request);
    if (!session)
        return message(u"Zaloguj się."_s, TStatus::Unauthorized);
    // Full decoding turns an encoded star back into the sign the search understands: "AB12%2A"
    // becomes "AB12*". The length is checked after decoding and trimming.
    const QString pattern = request.query().queryItemValue(u"q"_s, QUrl::FullyDecoded).trimmed();
    if (pattern.isEmpty() || pattern.size() > 64)
        return message(u"Podaj numer seryjny lub jego początek zakończony *."_s, TStatus::BadRequest);
    const bool seal = request.query().queryItemValue(u"seal"_s) == u"1"_s;
    // Both searches run with their default limit of 200. The pattern is captured by value, and the
    // work runs before withCentral returns.
    return withCentral(*session, [pattern, seal](QSqlQuery& query) {
        return seal ? TBranchData(query).SearchSeals(pattern) : TBranchData(query).Search(pattern);
    });
}
