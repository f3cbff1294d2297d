#pragma once

#include "drawer/drawerclose.h"
#include "drawer/drawerposition.h"

#include <QList>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

class TCalculating;
class TDualApproval;

// A close refused for a reason the person at the desk must read (Polish): nothing was stored.
class EDrawerRefused : public std::runtime_error
{
public:
    explicit EDrawerRefused(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString text() const { return QString::fromUtf8(what()); }
};

// A close being made: opened by the counting cashier, kept in the file until it is signed or given up, so
// that a stopped program finds it open again with what was counted.
struct TDrawerSession
{
    qint32 id = 0;
    int kind = TDrawerCloseRecord::Close;
    qint32 corrects = 0;
    QString openedAt;
    qint32 counterId = 0;
    bool blind = false;
    // Counts stored while it was open: the counted figure, whatever direction they were given.
    QList<qint32> counts;
    // Amounts entered by hand per unit (coins, an opening without a count); part of the counted figure.
    QMap<QString, qint64> entered;
    TDrawerFigures counted;
};

// The drawer of one desk in its database: the open period's position, kept up to date with every stored or
// corrected count, the close being made, and the signed closes. Its tables are created IF NOT EXISTS by
// createTables, in one transaction; a file without them has a drawer that was never closed.
class TDrawerBook : public QObject
{
    Q_OBJECT

public:
    // Works on its own query of the connection (the count's transaction is that connection's).
    explicit TDrawerBook(const QSqlDatabase& database, QObject* parent = nullptr);

    static void createTables(QSqlQuery& query);
    static bool hasTables(QSqlQuery& query);

    // Reads the open period again from the file. Throws when it cannot be read.
    void reload();
    const TDrawerLedger& ledger() const { return FLedger; }
    const TDrawerPosition& position() const { return FLedger.position(); }
    // The last signed close (the opening of the open period); none before the first.
    const std::optional<TDrawerCloseRecord>& lastClose() const { return FLastClose; }

    // The report store's hooks: inside the count's transaction (a new count joins an open close there), and
    // after its commit (the position follows).
    void inTransaction(const TCalculating& report, bool inserted);
    void committed(const TCalculating& report, bool inserted);

    // The close being made; none when no close is open.
    const std::optional<TDrawerSession>& session() const { return FSession; }
    // Opens a close (or, before any close, with kind Opening, the opening count) for the counting cashier;
    // corrects: the signed close a correcting close replaces. Throws EDrawerRefused when one is open already.
    const TDrawerSession& openSession(qint32 counterId, bool blind, int kind = TDrawerCloseRecord::Close,
                                      qint32 corrects = 0);
    // Enters an amount of a unit by hand for the open close (0 takes the entry back); it joins the counted
    // figure without pieces. Throws EDrawerRefused when no close is open or the unit is no currency code.
    void setEntry(const QString& unit, qint64 amount);
    // Gives the open close up: its counts stay stored, without a direction until a cashier gives them one.
    void cancelSession();
    // What the open close would sign now.
    TDrawerCloseUnits sessionUnits() const;

    // Signs the open close with the second person's approval. shownExpected: the expected figures the two
    // people saw; a count stored since then refuses the signature. A difference needs an explanation.
    // Stored whole in one transaction or not at all. Throws EDrawerRefused (nothing stored) or on failure.
    TDrawerCloseRecord sign(const TDualApproval& approval, const TDrawerFigures& shownExpected,
                            const QString& explanation);

    // Called inside a signature's transaction with the new close's number (its deliveries are recorded there);
    // a throw undoes the signature.
    void setSignedInTransaction(std::function<void(qint32 closeId)> hook) { FSignedInTransaction = std::move(hook); }

    // Signed closes, newest first (lines included).
    QList<TDrawerCloseRecord> closes();
    // One signed close with what became of its period since; none when there is no such close.
    std::optional<TDrawerCloseRecord> close(qint32 id);

    // The same, on any query (a reading command's connection).
    static QList<TDrawerCloseRecord> readCloses(QSqlQuery& query);
    static std::optional<TDrawerCloseRecord> readClose(QSqlQuery& query, qint32 id);
    // The open period: the opening from the last close and every count since. Throws when it cannot be read.
    static void readPeriod(QSqlQuery& query, std::optional<TDrawerCloseRecord>& lastClose, TDrawerFigures& opening,
                           QList<TDrawerCount>& counts);

signals:
    void positionChanged();
    void sessionChanged();
    void closesChanged();
    // A count of a closed period was corrected: that close now shows "zmieniono po zamknięciu".
    void closedPeriodChanged(qint32 closeId);

private:
    void reloadSession();
    static std::optional<TDrawerSession> readSession(QSqlQuery& query);

    QSqlQuery FQuery;
    TDrawerLedger FLedger;
    std::optional<TDrawerCloseRecord> FLastClose;
    std::optional<TDrawerSession> FSession;
    // For a correcting close: the corrected close's period as its counts give it now.
    TDrawerPosition FCorrectedPeriod;
    // Set inside a count's transaction when the count joined the open close.
    bool FJoinedSession = false;
    std::function<void(qint32)> FSignedInTransaction;
};
