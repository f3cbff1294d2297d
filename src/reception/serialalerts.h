#pragma once

#include <QHash>
#include <QList>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <functional>

class TCalculating;
class TCalculatingSerialNo;
class TReportPipeline;

// One finding about a count that has just arrived: about one of its serial numbers, or (TotalsMismatch) a
// printout whose totals line disagrees with its denomination lines.
struct TSerialAlert
{
    // In order of weight: the operator reads them in this order.
    enum TKind { Suspect, StoredBefore, DuplicateInCount, TotalsMismatch };

    TKind kind = DuplicateInCount;
    QString serialNo; // normalized
    QString currency;
    QString denom;
    int times = 0;       // DuplicateInCount: how often the number stands in the count
    qint32 reportId = 0; // StoredBefore: the earlier count
    QString reportDate;  // StoredBefore: when it was stored
    QString source;      // StoredBefore: where it was seen when not in this file; Suspect: the list's note
    QString message;     // TotalsMismatch: the operator's text
    QString logMessage;  // TotalsMismatch: the journal's text

    // For the operator (dialog, tray).
    QString text() const;
    // For the journal and standard error.
    QString logText() const;
};

// Looks at an arriving count before it is confirmed: a number on the suspect list, a number already stored in
// an earlier count, a number twice in the count, and printed totals that disagree with the lines. Alerts come
// in that order, each line once. Never stops a count: a check that fails is logged and yields what it found
// so far.
class TSerialAlertCheck
{
public:
    // Further places where a number may have been seen before (a central record of several desks); given the
    // normalized numbers of the count, returns StoredBefore alerts. Called after the local lookups.
    using TExtraLookup = std::function<QList<TSerialAlert>(const QStringList& serials)>;

    explicit TSerialAlertCheck(const QSqlDatabase& database);

    void setExtraLookup(TExtraLookup lookup) { FExtraLookup = std::move(lookup); }
    // Earlier counts named per number at most.
    static constexpr int EarlierCountsPerSerial = 3;

    QList<TSerialAlert> check(const TCalculating& report);

    // Checks every new count of the pipeline before it is confirmed: the alerts go to the journal at level
    // Warning and, when there are any, to show (background: no dialog will follow).
    using TShowAlerts = std::function<void(const QList<TSerialAlert>& alerts, bool background)>;
    // keep, when given, is told of every arriving count and its alerts (none included), to store them with it.
    using TKeepAlerts =
        std::function<void(const TCalculating& report, const QList<TSerialAlert>& alerts, bool background)>;
    void attach(TReportPipeline& pipeline, TShowAlerts show, TKeepAlerts keep = nullptr);

    // Every alert at level Warning under "where".
    static void logAlerts(const QList<TSerialAlert>& alerts, const QString& where);
    // The operator's summary of alerts: a heading and one line per alert, at most maxLines of them and then how
    // many more there are and where they are all listed (a recount of a whole bundle repeats every number).
    // Suspect-list hits and totals mismatches are always listed, whatever maxLines says.
    static constexpr int SummaryLines = 5;
    static QString summary(const QList<TSerialAlert>& alerts, const QString& whereAll, int maxLines = SummaryLines);

private:
    // Duplicates in the count, earlier counts, the suspect list and the extra lookup, for distinct numbers.
    QList<TSerialAlert> checkSerials(const TCalculating& report, const QStringList& serials,
                                     const QHash<QString, int>& times,
                                     const QHash<QString, const TCalculatingSerialNo*>& firstNote);

    mutable QSqlQuery FQuery;
    TExtraLookup FExtraLookup;
};
