#pragma once

#include "integrations/centralrecord.h"

#include <QObject>
#include <QSqlQuery>
#include <QTimer>

#include <functional>
#include <memory>

// The central writer on a thread of its own: a slow or absent server never holds the thread that hands counts
// over (the window's). The count is read at the desk on the caller's thread, written on the sender's thread,
// and the outcome comes back to the caller's thread. Writes go one after the other in the order handed over.
// No attempt holds the desk longer than the settings' bound, and a stop waits at most two seconds for the
// writer, whatever the server does.
class TCentralSender : public QObject
{
    Q_OBJECT

public:
    using TDone = std::function<void(const TDeliveryResult&)>;

    explicit TCentralSender(TCentralSettings settings, QObject* parent = nullptr);
    ~TCentralSender() override;

    // Reads the count through a query on the desk's database and hands it to the writer; done is called once,
    // on this object's thread, never before this call returns. A count that cannot be read is answered without
    // the server.
    void deliver(QSqlQuery& local, qint64 reportId, TDone done);
    // Hands a count read earlier to the writer.
    void write(TCentralCount count, TDone done);
    // Reads a signed close of the desk's drawer and hands it to the writer, as deliver does a count.
    void deliverClose(QSqlQuery& local, qint32 closeId, TDone done);
    // Tells the record what the desk has still to send, in the writer's turn; no watchdog, no state: it is
    // news for the branch page, not a delivery.
    void reportStatus(int waiting, int failed);
    // Connects in the writer's turn and sets the state by what the server says, with no count; given the desk's
    // identity, a station name held by another desk is said before the first count.
    void probe(const QString& deskIdentity = QString());

    const TCentralSettings& Settings() const { return FSettings; }
    // Ok or Error after the last write that came back (Error too while an attempt has had no answer within
    // the settings' bound: its connection is then cut); the reason of the last failure.
    TCentralState State() const { return FState; }
    QString LastError() const { return FLastError; }

signals:
    void stateChanged(TCentralState state, const QString& reason);

private:
    void finished(const TDeliveryResult& result, const TDone& done);
    // What could not be read at the desk is answered without the server, from the event loop.
    void answerUnsent(const TDeliveryResult& refused, TDone done);
    void startAttempt();
    void attemptOverdue();
    void setState(TCentralState state, const QString& reason);

    class TWorker;
    struct TLink;
    TCentralSettings FSettings;
    std::unique_ptr<TWorker> FWorker;
    std::shared_ptr<TLink> FLink;
    QTimer* FWatchdog = nullptr;
    int FAttempts = 0;
    TCentralState FState = TCentralState::Ok;
    QString FLastError;
};
