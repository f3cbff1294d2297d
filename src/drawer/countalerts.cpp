/*
 * Keeps the alerts raised for a count in the table count_alerts and reads them back for one count,
 * for a range of dates or as kinds per count. A row is open while resolved_by is NULL; resolve
 * closes it with a change set, while replaceOpen swaps or removes open rows and leaves resolved
 * ones alone. The methods work on the caller's query and start no transaction themselves, so a
 * write belongs to whatever transaction the caller has open. Reading methods first check that the
 * table exists and return nothing when it does not.
 */
#include "drawer/countalerts.h"

#include "base/clock.h"
#include "storage/dbconnection.h"

#include <QSet>

using namespace Qt::StringLiterals;

// These texts are what the kind column holds. Changing one would leave stored rows under the old
// text, which resolve and replaceOpen would no longer find and kindName would show as it stands.
const QString TCountAlert::Totals = u"totals"_s;
const QString TCountAlert::Duplicate = u"duplicate"_s;
const QString TCountAlert::StoredBefore = u"stored_before"_s;
const QString TCountAlert::OtherDesk = u"other_desk"_s;
const QString TCountAlert::Suspect = u"suspect"_s;
const QString TCountAlert::Reprint = u"reprint"_s;
const QString TCountAlert::Declared = u"declared"_s;

namespace {

QDateTime readDateTime(const QVariant& value)
{
    if (value.isNull())
        return QDateTime();
    // The second format takes a blank between date and time. Text that fits neither gives an
    // invalid QDateTime, not an error.
    QDateTime dt = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    if (!dt.isValid())
        dt = QDateTime::fromString(value.toString(), u"yyyy-MM-dd HH:mm:ss"_s);
    return dt;
}

// The order is fixed by readAlert, which reads by position 0 to 7. The list method appends the
// date of the count as column 8, so a new column here moves that index too. The prefix requires
// the table to be aliased as a.
constexpr auto kColumns =
    R"(a."id", a."id_report", a."kind", a."text", a."raised_at", a."confirmed_by", a."resolved_by", a."resolved_at")";

TCountAlert readAlert(const QSqlQuery& query)
{
    TCountAlert a;
    a.id = query.value(0).toLongLong();
    a.reportId = query.value(1).toInt();
    a.kind = query.value(2).toString();
    a.text = query.value(3).toString();
    a.raisedAt = readDateTime(query.value(4));
    a.confirmedBy = query.value(5).toString();
    // NULL converts to 0, the value that resolved() takes as open.
    a.resolvedBy = query.value(6).toLongLong();
    a.resolvedAt = readDateTime(query.value(7));
    return a;
}

} // namespace

QString TCountAlert::kindName(const QString& kind)
{
    static const QHash<QString, QString> names{
        {Totals, u"sumy z wydruku niezgodne z pozycjami"_s},
        {Duplicate, u"numer seryjny powtórzony w liczeniu"_s},
        {StoredBefore, u"numer seryjny już przyjęty"_s},
        {OtherDesk, u"numer seryjny przyjęty na innym stanowisku"_s},
        {Suspect, u"numer z listy podejrzanych"_s},
        {Reprint, u"powtórzony wydruk zapisany jako nowe liczenie"_s},
        {Declared, u"różnica wobec kwoty deklarowanej"_s},
    };
    return names.value(kind, kind);
}

QString TCountAlert::stateText() const
{
    if (!resolved())
        return u"otwarty"_s;
    return u"zgodne po korekcie (zmiana nr %1, %2)"_s.arg(resolvedBy)
        .arg(resolvedAt.toString(u"yyyy-MM-dd HH:mm:ss"_s));
}

QStringList TCountAlerts::createStatements()
{
    // The table comes before its index, so the statements must be run in this order. Deleting a
    // report takes its alerts along as far as SQLite's foreign key enforcement is on for the
    // connection.
    return {
        uR"(CREATE TABLE IF NOT EXISTS "main"."count_alerts" ("id" INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "id_report" INTEGER NOT NULL REFERENCES "reports" ("id") ON DELETE CASCADE, "kind" TEXT NOT NULL, "text" TEXT NOT NULL, "raised_at" DATETIME NOT NULL, "confirmed_by" TEXT, "resolved_by" INTEGER REFERENCES "report_changes" ("id"), "resolved_at" DATETIME))"_s,
        uR"(CREATE INDEX IF NOT EXISTS "idx_count_alerts_report" ON "count_alerts" ("id_report"))"_s,
    };
}

void TCountAlerts::add(QSqlQuery& query, qint32 reportId, QList<TCountAlert>& alerts)
{
    for (TCountAlert& a : alerts) {
        a.reportId = reportId;
        // An open alert must be stored with NULL in resolved_by, not 0: resolve and replaceOpen
        // look for IS NULL and would pass over a 0.
        execSql(
            query,
            uR"(INSERT INTO "count_alerts" ("id_report", "kind", "text", "raised_at", "confirmed_by", "resolved_by", "resolved_at") VALUES (:id_report, :kind, :text, :raised_at, :confirmed_by, :resolved_by, :resolved_at))"_s,
            {{u"id_report"_s, reportId},
             {u"kind"_s, a.kind},
             {u"text"_s, a.text},
             {u"raised_at"_s, formatDbDateTime(a.raisedAt)},
             {u"confirmed_by"_s, a.confirmedBy.isEmpty() ? QVariant() : QVariant(a.confirmedBy)},
             {u"resolved_by"_s, a.resolved() ? QVariant(a.resolvedBy) : QVariant()},
             {u"resolved_at"_s, a.resolved() ? QVariant(formatDbDateTime(a.resolvedAt)) : QVariant()}});
        // Has to be read before the next insert of the loop replaces it.
        a.id = LastInsertRowId(query);
    }
    query.finish();
}

QList<TCountAlert> TCountAlerts::forReport(QSqlQuery& query, qint32 reportId)
{
    QList<TCountAlert> alerts;
    // An id of 0 or less stands for a count not stored yet, which can have no rows.
    if (reportId <= 0 || !tableExists(query, u"count_alerts"_s))
        return alerts;
    execSql(query,
            u"SELECT %1 FROM \"count_alerts\" a WHERE a.\"id_report\" = :id_report ORDER BY a.\"id\""_s.arg(
                QLatin1String(kColumns)),
            {{u"id_report"_s, reportId}});
    while (query.next())
        alerts.append(readAlert(query));
    query.finish();
    return alerts;
}

int TCountAlerts::resolve(QSqlQuery& query, qint32 reportId, const QString& kind, qint64 changeSetId)
{
    // The time of resolution is copied from the change set, so its report_changes row must already
    // be there; otherwise the subselect yields NULL. Alerts resolved earlier keep their first
    // change set. The result is 0 when nothing was open.
    execSql(
        query,
        uR"(UPDATE "count_alerts" SET "resolved_by" = :resolved_by, "resolved_at" = (SELECT "date" FROM "report_changes" WHERE "id" = :change) WHERE "id_report" = :id_report AND "kind" = :kind AND "resolved_by" IS NULL)"_s,
        {{u"resolved_by"_s, changeSetId}, {u"change"_s, changeSetId}, {u"id_report"_s, reportId}, {u"kind"_s, kind}});
    const int rows = query.numRowsAffected();
    query.finish();
    return rows;
}

void TCountAlerts::replaceOpen(QSqlQuery& query, qint32 reportId, const QString& kind, const QString& text,
                               const QString& confirmedBy)
{
    execSql(
        query,
        uR"(SELECT "text" FROM "count_alerts" WHERE "id_report" = :id_report AND "kind" = :kind AND "resolved_by" IS NULL ORDER BY "id" DESC LIMIT 1)"_s,
        {{u"id_report"_s, reportId}, {u"kind"_s, kind}});
    const bool open = query.next();
    const QString openText = open ? query.value(0).toString() : QString();
    query.finish();
    // An unchanged text keeps the stored row with its original time and confirming person; the
    // confirmedBy passed in is then not written.
    if (open && openText == text)
        return;
    execSql(
        query,
        uR"(DELETE FROM "count_alerts" WHERE "id_report" = :id_report AND "kind" = :kind AND "resolved_by" IS NULL)"_s,
        {{u"id_report"_s, reportId}, {u"kind"_s, kind}});
    // An empty text means that there is nothing to report any more, so deleting the open rows was
    // all there was to do.
    if (text.isEmpty())
        return;
    TCountAlert a;
    a.kind = kind;
    a.text = text;
    a.raisedAt = TClock::now();
    a.confirmedBy = confirmedBy;
    // The add method writes the new id back into its list, so it needs a variable and not a
    // temporary.
    QList<TCountAlert> one{a};
    add(query, reportId, one);
}

QList<TCountAlerts::TListed> TCountAlerts::list(QSqlQuery& query, const QDate& from, const QDate& to)
{
    QList<TListed> listed;
    if (!tableExists(query, u"count_alerts"_s))
        return listed;
    QString where;
    TSqlParams params;
    if (from.isValid()) {
        where += u" AND r.\"date\" >= :from"_s;
        params.append({u"from"_s, from.toString(Qt::ISODate)});
    }
    // The upper limit is the start of the following day: for 2027-01-04 the test is < 2027-01-05,
    // which keeps a count stored at 2027-01-04 10:15:00. Comparing <= with the bare day would lose
    // it, as the text with a time sorts after it.
    if (to.isValid()) {
        where += u" AND r.\"date\" < :to"_s;
        params.append({u"to"_s, to.addDays(1).toString(Qt::ISODate)});
    }
    // The constant condition lets either filter, both or none follow, each bringing its own AND.
    execSql(
        query,
        u"SELECT %1, r.\"date\" FROM \"count_alerts\" a JOIN \"reports\" r ON r.\"id\" = a.\"id_report\" WHERE 1 = 1%2 "
        u"ORDER BY a.\"id_report\" DESC, a.\"id\""_s.arg(QLatin1String(kColumns), where),
        params);
    while (query.next())
        listed.append({readAlert(query), query.value(8).toString()});
    query.finish();
    return listed;
}

QHash<qint32, QStringList> TCountAlerts::kindsByReport(QSqlQuery& query, const QList<qint32>& reportIds)
{
    QHash<qint32, QStringList> kinds;
    if (!tableExists(query, u"count_alerts"_s))
        return kinds;
    // The whole table is read and filtered here, not in SQL. Counts without alerts get no key in
    // the result.
    const QSet<qint32> wanted(reportIds.begin(), reportIds.end());
    execSql(query, uR"(SELECT "id_report", "kind" FROM "count_alerts" ORDER BY "id_report", "id")"_s);
    while (query.next()) {
        const qint32 id = query.value(0).toInt();
        if (!wanted.isEmpty() && !wanted.contains(id))
            continue;
        const QString kind = query.value(1).toString();
        // Kinds stay in the order they were first raised: duplicate, totals, duplicate gives
        // duplicate and totals.
        QStringList& list = kinds[id];
        if (!list.contains(kind))
            list.append(kind);
    }
    query.finish();
    return kinds;
}
