#pragma once

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

// One alert raised for a count, kept with it: what it was, the operator's text, when it was raised, who
// confirmed the count with it in sight (empty when nobody did: background mode) and, for printed totals that
// disagreed, the correction after which the rows agreed with them.
struct TCountAlert
{
    // The kinds, as the table keeps them.
    static const QString Totals;       // printed totals that disagree with the rows
    static const QString Duplicate;    // a serial number twice in the count
    static const QString StoredBefore; // a serial number of a count stored earlier at this desk
    static const QString OtherDesk;    // a serial number seen at another desk of the branch
    static const QString Suspect;      // a serial number on the suspect list
    static const QString Reprint;      // a reprint stored as a new count after the question
    static const QString Declared;     // counted differs from declared

    qint64 id = 0;
    qint32 reportId = 0;
    QString kind;
    QString text;
    QDateTime raisedAt;
    QString confirmedBy;
    // The change set (report_changes.id) after which the alert no longer held; 0 while it holds.
    qint64 resolvedBy = 0;
    QDateTime resolvedAt;

    bool resolved() const { return resolvedBy != 0; }
    // The kind in words, for tooltips, lists and the protocol.
    static QString kindName(const QString& kind);
    // "otwarty" or "zgodne po korekcie (zmiana nr 12, 2027-01-04 10:15:00)".
    QString stateText() const;
};

// The table of alerts, written in the transaction of the count they belong to.
class TCountAlerts
{
public:
    static QStringList createStatements();

    // Appends alerts to a count (ids and reportId of the list are filled in). Throws EDatabaseError.
    static void add(QSqlQuery& query, qint32 reportId, QList<TCountAlert>& alerts);
    // The alerts of a count, oldest first; none where the file has no such table. Throws EDatabaseError.
    static QList<TCountAlert> forReport(QSqlQuery& query, qint32 reportId);
    // The open alerts of a kind of a count are marked resolved by a change set. Throws EDatabaseError.
    static int resolve(QSqlQuery& query, qint32 reportId, const QString& kind, qint64 changeSetId);
    // The declared-difference alert of a count is replaced by text (none: removed while open; a resolved one
    // stays as the record of what was). Throws EDatabaseError.
    static void replaceOpen(QSqlQuery& query, qint32 reportId, const QString& kind, const QString& text,
                            const QString& confirmedBy);

    // The alerts of the counts stored from "from" to "to" (invalid: unbounded), newest count first; each with
    // its count's date. Throws EDatabaseError.
    struct TListed
    {
        TCountAlert alert;
        QString reportDate;
    };
    static QList<TListed> list(QSqlQuery& query, const QDate& from, const QDate& to);

    // Count id -> the distinct kinds of its alerts, for the counts of the list (all of them when empty).
    static QHash<qint32, QStringList> kindsByReport(QSqlQuery& query, const QList<qint32>& reportIds = {});
};
