#pragma once

#include "model/countingresult.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

class QThread;
class TDefBankSender;

// How one send ended, as the back office or the network put it.
struct TDefBankResult
{
    // The HTTP status; 0 when no answer came (refused, closed, timed out, TLS or protocol failure).
    int status = 0;
    QString reason;
    // Why the send is no success; empty for 201.
    QString error;
    // What the back office wrote back (its reason for a 4xx), on one line, cut short, credentials masked.
    QString body;
    // The answer was cut off or never came complete: nothing can be said of what the back office did.
    bool transportFailure = false;
    // The back office's certificate or TLS version is one this client never accepts (host name, issuer, protocol):
    // no try will go until the settings or the server change.
    bool configurationFault = false;

    bool delivered() const { return status == 201 && error.isEmpty(); }
};
Q_DECLARE_METATYPE(TDefBankResult)

// Reports each stored banknote count to the defBank cash-box back office: one HTTPS POST with Basic
// authorisation per count, TLS 1.2 only, the server's certificate and host name verified.
//
// Requests go out one at a time, in the order they were handed over, from a thread of the client's own, so
// a slow or silent back office never holds up the caller. Every outcome is written to the journal; the
// password and the Authorization value never are.
class TDefBankRestClient : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultTimeoutMs = 5000;
    // The back office answers a POST with a few lines at most; anything bigger is refused, not buffered.
    static constexpr qint64 MaxResponseBytes = 64 * 1024;
    // The most of an answer's body that goes into the journal and a delivery's reason.
    static constexpr qsizetype MaxBodyText = 300;

    // AHostname: scheme, host and optional port ("https://host:port"), without a trailing slash.
    TDefBankRestClient(const QString& AUser, const QString& APassword, const QString& AHostname,
                       QObject* parent = nullptr);
    // Pending sends are dropped (their futures give false); one in flight is aborted.
    ~TDefBankRestClient() override;

    // Queues the count and returns at once; the future gives true when the back office answered 201.
    // Throws to the caller, with nothing queued, when the count cannot be put into the body.
    QFuture<bool> SendCalculationAsync(const QString& moneyCounterId, const TCalculating& calculation);
    // Same, with the status and the error text of the outcome. ARequestId goes out as X-Request-ID; empty, a new
    // one is made (MakeRequestId). A count sent again keeps the id of its first try.
    QFuture<TDefBankResult> SendCalculationResult(const QString& moneyCounterId, const TCalculating& calculation,
                                                  const QString& ARequestId = {});
    // Same, waiting for the answer (at most the connect and read timeouts). Blocks the calling thread,
    // so the window's thread uses SendCalculationAsync.
    bool SendCalculation(const QString& moneyCounterId, const TCalculating& calculation);

    // Certificates trusted in addition to the system's roots (a private CA of the back office).
    void setExtraCaCertificates(const QList<QSslCertificate>& certificates);
    // Connect and read timeout, each; applies to sends queued afterwards.
    void setTimeout(int milliseconds);
    int timeout() const { return FTimeoutMs; }

    // Compact UTF-8 JSON: "moneyCountedDateTime", "moneyCountedValue" {"currency", "amount"}, "operationType"
    // ("OUT" for direction 0, "IN" for 1, absent otherwise) and "nominals" [{"symbol", "volume"}] for lines with
    // a fit count of at least 1. Throws when a fit count is not a whole number or the total cannot be computed.
    static QByteArray MakeNominalsBody(const TCalculating& calculation);
    // "yyyyMMddhhmmsszzz-", the counter id when the whole still fits, then random lower-case hex digits:
    // always 31 characters.
    static QString MakeRequestId(const QString& moneyCounterId);
    // "<host>/api/cash-box/money-counters/{moneyCounterId}/nominals" with both placeholders replaced.
    static QString MakeUrl(const QString& hostname, const QString& moneyCounterId);
    // An answer's body as it may be shown: whitespace runs made one space, at most MaxBodyText characters
    // (then "…"), and each of the secrets replaced by "***".
    static QString BodyText(const QByteArray& body, const QStringList& secrets);

private:
    QByteArray MakeAuthorization() const;

    QString FUsername;
    QString FPassword;
    QString FHostname;
    QSslConfiguration FSslConfiguration;
    int FTimeoutMs = DefaultTimeoutMs;

    QThread* FThread = nullptr;
    TDefBankSender* FHttpClient = nullptr; // lives on FThread
};
