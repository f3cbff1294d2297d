#include "integrations/bankclient.h"

#include "base/clock.h"
#include "base/journal.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QSslError>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>

namespace {

const QString cWhere = QStringLiteral("TDefBankRestClient.SendCalculation");

// Everything one send needs, fixed when it is queued, so later changes of the settings do not
// reach it. A QPromise cannot be copied, which is why jobs travel by shared pointer.
struct TDefBankJob
{
    QString url;
    QByteArray authorization;
    // Never to be shown, should the back office echo them in its answer.
    QStringList secrets;
    QString requestId;
    QByteArray body;
    QSslConfiguration ssl;
    int timeoutMs = TDefBankRestClient::DefaultTimeoutMs;
    QPromise<TDefBankResult> promise;
};

// A request body read once, front to back, that cannot be rewound.
class TOneShotBody : public QIODevice
{
public:
    explicit TOneShotBody(QByteArray bytes) : FBytes(std::move(bytes)) { open(QIODevice::ReadOnly); }

    bool isSequential() const override { return true; }
    bool seek(qint64 /*pos*/) override { return false; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override { return FBytes.size() - FRead + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 left = FBytes.size() - FRead;
        if (left <= 0)
            return -1;
        const qint64 n = std::min(left, maxSize);
        std::memcpy(data, FBytes.constData() + FRead, static_cast<std::size_t>(n));
        FRead += n;
        return n;
    }
    qint64 writeData(const char* /*data*/, qint64 /*maxSize*/) override { return -1; }

private:
    const QByteArray FBytes;
    qint64 FRead = 0;
};

} // namespace

// Owns the network access and the queue; lives on the client's thread, so every member is touched there only.
class TDefBankSender : public QObject
{
public:
    void enqueue(const std::shared_ptr<TDefBankJob>& job)
    {
        // A job that arrives after the shutdown is answered at once; left in the queue, its future
        // would never finish.
        if (FStopping) {
            complete(*job, stopped());
            return;
        }
        FQueue.push_back(job);
        startNext();
    }

    void shutdown()
    {
        // Set before anything else: startNext then sends nothing more, and onFinished can tell
        // this abort from a timeout, since Qt reports both as a cancelled operation.
        FStopping = true;
        while (!FQueue.empty()) {
            complete(*FQueue.front(), stopped());
            FQueue.pop_front();
        }
        if (FCurrentReply)
            FCurrentReply->abort();
    }

private:
    // Called once per job. The result must be added before finish(), as later results are ignored.
    // Synchronous continuations of the future run inside this call, on the sender's thread, and
    // hold up the queue while they last.
    static void complete(TDefBankJob& job, const TDefBankResult& result)
    {
        job.promise.addResult(result);
        job.promise.finish();
    }

    static TDefBankResult stopped()
    {
        TDefBankResult result;
        result.error = QStringLiteral("the bank client was stopped before the request went out");
        result.transportFailure = true;
        return result;
    }

    void startNext()
    {
        if (FCurrentReply || FQueue.empty() || FStopping)
            return;
        FCurrentJob = FQueue.front();
        FQueue.pop_front();
        FTooLarge = false;
        FSslErrors.clear();
        if (!FManager) {
            FManager = new QNetworkAccessManager(this);
            // A redirect would carry the credentials elsewhere; a 3xx answer simply is no success.
            FManager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        }
        const TDefBankJob& job = *FCurrentJob;
        AddToLogFmt(TLogLevel::Information, cWhere, QStringLiteral("Request: %s"), QVariantList{job.url});
        AddToLogFmt(TLogLevel::Debug, cWhere, QStringLiteral("X-Request-ID: %s, body: %s"),
                    QVariantList{job.requestId, QString::fromUtf8(job.body)});

        QNetworkRequest request{QUrl(job.url)};
        request.setRawHeader(QByteArrayLiteral("Authorization"), job.authorization);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json; charset=utf-8"));
        request.setRawHeader(QByteArrayLiteral("X-Request-ID"), job.requestId.toUtf8());
        request.setSslConfiguration(job.ssl);
        // No progress for this long, be it while connecting, in the handshake or while reading, ends the request.
        request.setTransferTimeout(job.timeoutMs);
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        // Each request stands alone: no cookies kept from one answer to the next request.
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

        // The body cannot be rewound, so Qt cannot send the request a second time by itself (it would after a
        // connection reset, unseen by the desk): what goes on the wire is the one attempt the outbox counts.
        request.setHeader(QNetworkRequest::ContentLengthHeader, job.body.size());
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        auto* body = new TOneShotBody(job.body);
        QNetworkReply* reply = FManager->post(request, body);
        body->setParent(reply);
        FCurrentReply = reply;
        connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received, qint64 total) {
            if (received > TDefBankRestClient::MaxResponseBytes || total > TDefBankRestClient::MaxResponseBytes) {
                FTooLarge = true;
                reply->abort();
            }
        });
        connect(reply, &QNetworkReply::sslErrors, this, [this, reply](const QList<QSslError>& errors) {
            if (reply == FCurrentReply)
                FSslErrors = errors;
        });
        connect(reply, &QNetworkReply::finished, this, [this, reply] { onFinished(reply); });
    }

    void onFinished(QNetworkReply* reply)
    {
        if (reply != FCurrentReply)
            return;
        // Cleared first, so that the sender is free for the next job. The reply is still read
        // below and its signal is still running, hence deleteLater and no direct delete.
        FCurrentReply = nullptr;
        reply->deleteLater();
        const std::shared_ptr<TDefBankJob> job = std::move(FCurrentJob);

        TDefBankResult result;
        // Without an answer the attribute is missing and toInt gives 0.
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        const QNetworkReply::NetworkError error = reply->error();
        // An answer outside 2xx stands for itself; otherwise a failure means the exchange broke off.
        const bool httpError = result.status >= 300;
        // Qt reports 4xx and 5xx as network errors too, so this alone does not mean a broken
        // connection. A 404 is both failed and an HTTP error; a refused connection has status 0
        // and is only failed.
        const bool failed = FTooLarge || error != QNetworkReply::NoError;
        // The body of a refusal says why (a 4xx "bad nominals"): kept, as well as that of a success.
        if (!FTooLarge && (!failed || httpError))
            result.body = TDefBankRestClient::BodyText(reply->readAll(), job->secrets);
        AddToLogFmt(TLogLevel::Information, cWhere, QStringLiteral("Response %d/%s (%s)"),
                    QVariantList{result.status, result.reason, result.body});
        if (failed) {
            if (FTooLarge)
                result.error =
                    QStringLiteral("response body exceeds %1 bytes").arg(TDefBankRestClient::MaxResponseBytes);
            else if (error == QNetworkReply::OperationCanceledError && !FStopping)
                result.error = QStringLiteral("no answer within %1 ms from %2").arg(job->timeoutMs).arg(job->url);
            else
                result.error = reply->errorString();
            // An oversized answer or one with a status from 300 up still shows that the back
            // office replied, so neither counts as a transport failure.
            result.transportFailure = !FTooLarge && !httpError;
            // A refused certificate or a TLS version the server does not speak: a handshake that will fail the
            // same way every time.
            if (error == QNetworkReply::SslHandshakeFailedError) {
                result.configurationFault = true;
                QStringList why;
                for (const QSslError& sslError : std::as_const(FSslErrors))
                    why.append(sslError.errorString());
                // The certificate errors say more than Qt's general text, which stays when none
                // were noted, as with a TLS version mismatch.
                if (!why.isEmpty())
                    result.error = why.join(QStringLiteral("; "));
            }
        } else if (result.status >= 300) {
            // Redirects are not followed (they would carry the credentials elsewhere), and are no success either.
            result.error = QStringLiteral("server replied: %1 %2").arg(result.status).arg(result.reason);
        } else if (result.status != 201) {
            result.error = QStringLiteral("server replied: %1 %2, expected 201").arg(result.status).arg(result.reason);
        }
        // Replaces the text set above once the server has given a reason: 422 with the body "bad
        // nominals" ends in ": bad nominals". Reason and body go in with one arg() call, so a "%2"
        // inside them is not taken for a place marker.
        if (httpError && !result.body.isEmpty())
            result.error =
                QStringLiteral("server replied: %1 %2: %3").arg(result.status).arg(result.reason, result.body);
        // Any answer outside 2xx is an error; a 2xx other than 201 is only no success.
        if (failed || result.status >= 300)
            AddToLog(TLogLevel::Error, cWhere, result.error);
        complete(*job, result);
        // The next send starts from the event loop, not from inside this reply's signal.
        QMetaObject::invokeMethod(
            this, [this] { startNext(); }, Qt::QueuedConnection);
    }

    QNetworkAccessManager* FManager = nullptr;
    std::deque<std::shared_ptr<TDefBankJob>> FQueue;
    // Set and cleared together with FCurrentReply; it keeps the job alive while its request is
    // under way.
    std::shared_ptr<TDefBankJob> FCurrentJob;
    QNetworkReply* FCurrentReply = nullptr;
    bool FTooLarge = false;
    bool FStopping = false;
    QList<QSslError> FSslErrors;
};

namespace {

QSslConfiguration makeSslConfiguration(const QList<QSslCertificate>& extraCaCertificates)
{
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // This value means version 1.2 alone; TlsV1_2OrLater would let 1.3 in as well.
    ssl.setProtocol(QSsl::TlsV1_2);
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Setting any CA list switches off the on-demand system roots, so they are listed explicitly.
    if (!extraCaCertificates.isEmpty())
        ssl.setCaCertificates(QSslConfiguration::systemCaCertificates() + extraCaCertificates);
    return ssl;
}

} // namespace

TDefBankRestClient::TDefBankRestClient(const QString& AUser, const QString& APassword, const QString& AHostname,
                                       QObject* parent)
    : QObject(parent), FUsername(AUser), FPassword(APassword), FHostname(AHostname),
      FSslConfiguration(makeSslConfiguration({}))
{
    FThread = new QThread(this);
    FThread->setObjectName(QStringLiteral("defBank"));
    // Made without a parent, because Qt does not move an object that has one to another thread.
    // The finished signal deletes it instead, on its own thread.
    FHttpClient = new TDefBankSender;
    FHttpClient->moveToThread(FThread);
    connect(FThread, &QThread::finished, FHttpClient, &QObject::deleteLater);
    FThread->start();
}

TDefBankRestClient::~TDefBankRestClient()
{
    // Waits until the sender has answered all open jobs. The client must therefore not be
    // destroyed on the sender's thread, for instance in a synchronous continuation: the call would
    // wait for itself.
    QMetaObject::invokeMethod(
        FHttpClient, [sender = FHttpClient] { sender->shutdown(); }, Qt::BlockingQueuedConnection);
    // A QThread destroyed while running ends the program, so the wait has to come before the base
    // class deletes this child.
    FThread->quit();
    FThread->wait();
}

void TDefBankRestClient::setExtraCaCertificates(const QList<QSslCertificate>& certificates)
{
    // Builds the configuration anew, so the list replaces an earlier one. Jobs already queued keep
    // their copy.
    FSslConfiguration = makeSslConfiguration(certificates);
}

void TDefBankRestClient::setTimeout(int milliseconds)
{
    // Zero turns Qt's transfer timeout off, and a silent server would then block the queue.
    FTimeoutMs = milliseconds;
}

QFuture<bool> TDefBankRestClient::SendCalculationAsync(const QString& moneyCounterId, const TCalculating& calculation)
{
    // The continuation runs on the thread that completes the promise, so it must stay short.
    return SendCalculationResult(moneyCounterId, calculation).then(QtFuture::Launch::Sync, [](const TDefBankResult& r) {
        return r.delivered();
    });
}

QFuture<TDefBankResult> TDefBankRestClient::SendCalculationResult(const QString& moneyCounterId,
                                                                  const TCalculating& calculation,
                                                                  const QString& ARequestId)
{
    auto job = std::make_shared<TDefBankJob>();
    // Can throw, and so comes before the promise is started and the job is posted.
    job->body = MakeNominalsBody(calculation);
    job->url = MakeUrl(FHostname, moneyCounterId);
    job->authorization = MakeAuthorization();
    // Masks the password and the Base64 part after "Basic ", which is six characters long. Empty
    // texts are left out because they would match at every position.
    for (const QString& secret : {FPassword, QString::fromLatin1(job->authorization.mid(6))})
        if (!secret.isEmpty())
            job->secrets.append(secret);
    job->requestId = ARequestId.isEmpty() ? MakeRequestId(moneyCounterId) : ARequestId;
    job->ssl = FSslConfiguration;
    job->timeoutMs = FTimeoutMs;
    job->promise.start();
    QFuture<TDefBankResult> future = job->promise.future();
    // From here on the job belongs to the sender's thread and is not touched here again.
    QMetaObject::invokeMethod(
        FHttpClient, [sender = FHttpClient, job] { sender->enqueue(job); }, Qt::QueuedConnection);
    return future;
}

bool TDefBankRestClient::SendCalculation(const QString& moneyCounterId, const TCalculating& calculation)
{
    QFuture<bool> future = SendCalculationAsync(moneyCounterId, calculation);
    future.waitForFinished();
    // A cancelled future has no result, and asking for one would be invalid. Must not be called on
    // the sender's thread, which has to be free to produce the answer.
    return future.resultCount() > 0 && future.result();
}

QByteArray TDefBankRestClient::MakeNominalsBody(const TCalculating& calculation)
{
    QJsonObject body;
    body.insert(QStringLiteral("moneyCountedDateTime"), calculation.time);
    // Integer division truncates toward zero: the back office takes whole units only.
    const qint64 amount = calculation.data.TotalAmmount() / TCalculatingData::AmountScale;
    body.insert(QStringLiteral("moneyCountedValue"),
                QJsonObject{{QStringLiteral("currency"), calculation.data.currency},
                            {QStringLiteral("amount"), QJsonValue(amount)}});
    // The back office reads the direction from the cash box's side, hence pay-in is "OUT".
    if (calculation.direction == 0)
        body.insert(QStringLiteral("operationType"), QStringLiteral("OUT"));
    else if (calculation.direction == 1)
        body.insert(QStringLiteral("operationType"), QStringLiteral("IN"));
    QJsonArray nominals;
    for (const TCalculatingDenomItem& item : calculation.data.items) {
        // Lines with fits "3" and "0" give one entry with volume 3. The array is sent even when it
        // is empty.
        const qint32 fit = textToInt32(item.fit);
        if (fit >= 1)
            nominals.append(QJsonObject{{QStringLiteral("symbol"), item.denom}, {QStringLiteral("volume"), fit}});
    }
    body.insert(QStringLiteral("nominals"), nominals);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QString TDefBankRestClient::MakeRequestId(const QString& moneyCounterId)
{
    constexpr qsizetype idLength = 31;
    QString id = TClock::now().toString(QStringLiteral("yyyyMMddhhmmsszzz")) + QLatin1Char('-');
    // The time and the dash take 18 characters, leaving 13. A counter id of 5 is followed by 8
    // random digits; one of 14 is left out whole, never cut, and 13 random digits follow.
    if (id.size() + moneyCounterId.size() <= idLength)
        id += moneyCounterId;
    static const QString hexDigits = QStringLiteral("0123456789abcdef");
    while (id.size() < idLength)
        id += hexDigits.at(QRandomGenerator::global()->bounded(16));
    return id;
}

QString TDefBankRestClient::MakeUrl(const QString& hostname, const QString& moneyCounterId)
{
    // Both values go in as they are, without percent-encoding, so they must already be fit for a
    // URL.
    return QStringLiteral("<host>/api/cash-box/money-counters/{moneyCounterId}/nominals")
        .replace(QStringLiteral("<host>"), hostname)
        .replace(QStringLiteral("{moneyCounterId}"), moneyCounterId);
}

QString TDefBankRestClient::BodyText(const QByteArray& body, const QStringList& secrets)
{
    QString text = QString::fromUtf8(body).simplified();
    // Masking comes before the cut: cutting first could leave the front part of a secret at the
    // end, where it no longer matches. With the ellipsis the text has at most 301 characters.
    for (const QString& secret : secrets)
        text.replace(secret, QStringLiteral("***"));
    if (text.size() > MaxBodyText)
        text = text.left(MaxBodyText) + QChar(0x2026);
    return text;
}

// The user name must hold no colon, since the server splits the pair at the first one.
// SendCalculationResult relies on the length of the prefix.
QByteArray TDefBankRestClient::MakeAuthorization() const
{
    // toBase64 never wraps lines, however long the credentials.
    return QByteArrayLiteral("Basic ") + QString(FUsername + QLatin1Char(':') + FPassword).toUtf8().toBase64();
}
