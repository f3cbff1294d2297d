/*
 * Builds the JSON answers for the branch page from the central record. The state answer is
 * assembled in a map of desks keyed by station: the first query fills it, and the later ones add
 * the day's totals, the drawer position and the delivery status to the same entries, while counts,
 * alerts and closes become lists of their own. All statements share one query object, so each
 * result must be read to its end and finished before the next starts. Amounts travel as whole
 * numbers scaled by 10000 and become text only when put into the JSON. The two searches leave the
 * lookup to the central search functions and only shape their hits.
 */
#include "web/branchdata.h"

#include "drawer/countalerts.h"
#include "integrations/centralconnection.h"
#include "integrations/centralsearch.h"
#include "model/amountformat.h"
#include "storage/dbconnection.h"

#include <QJsonArray>
#include <QMap>

using namespace Qt::StringLiterals;

namespace {

// Turns the database layer's exception into ECentralError, the one type the web server catches
// around this class; an EDatabaseError let through here would pass that handler by.
void run(QSqlQuery& query, const QString& text, const TSqlParams& params = {})
{
    try {
        execSql(query, text, params);
    } catch (const EDatabaseError& e) {
        throw ECentralError(e.what());
    }
}

// Amounts come from the server scaled to four decimals as whole numbers, as the desk keeps them.
QString money(qint64 scaled, const QString& currency)
{
    return FormatMoney(scaled, currency);
}

// "1650.5000" (numeric text from the server) scaled to four decimals, exactly; 0 for no number.
qint64 scaledNumeric(const QString& text)
{
    // The sign is taken off before the split because a whole part of "-0" would parse to plain 0
    // and lose it: "-0.5" gives whole part 0 and fraction 5000, and only the last line makes it
    // -5000.
    const QString trimmed = text.trimmed();
    const bool negative = trimmed.startsWith(u'-');
    const QStringList parts = (negative ? trimmed.mid(1) : trimmed).split(u'.');
    bool ok = false;
    qint64 scaled = parts.value(0).toLongLong(&ok) * 10000;
    if (!ok)
        return 0;
    // Padding and then cutting gives exactly four digits whatever the length: "1650.5" has
    // fraction "5", padded to "50000" and cut to "5000", so the result is 16500000 + 5000 =
    // 16505000. Digits beyond the fourth are dropped, not rounded.
    const QString fraction = QString(parts.value(1) + u"0000"_s).left(4);
    scaled += fraction.toLongLong();
    return negative ? -scaled : scaled;
}

QString directionText(int direction)
{
    switch (direction) {
    case 0:
        return u"wpłata"_s;
    case 1:
        return u"wypłata"_s;
    default:
        return u"bez kierunku"_s;
    }
}

// "2027-01-04 09:15:02.123" → "09:15:02"; the desk's local time as it stored it.
QString timeOf(const QString& date)
{
    // The first 11 characters are the date and the separator, the next 8 are HH:mm:ss;
    // milliseconds fall off the end. A text shorter than that gives an empty result, not an error.
    return date.mid(11, 8);
}

QString operatorName(const QVariant& name, const QVariant& surname)
{
    // Both are null when the LEFT JOIN finds no user for the count. With only one of them null,
    // the trim removes the space left beside the missing part.
    if (name.isNull() && surname.isNull())
        return u"(bez operatora)"_s;
    return QString(name.toString() + u' ' + surname.toString()).trimmed();
}

// Totals of one desk in one currency for the day. The pay-ins and pay-outs are amounts scaled by
// 10000, but undirected is a number of counts; count includes those undirected ones as well.
struct TCurrencyDay
{
    qint64 payins = 0;
    qint64 payouts = 0;
    qint64 undirected = 0;
    int count = 0;
};

} // namespace

// Lets State leave out a section whose table the record does not have. PostgreSQL's to_regclass
// gives NULL for an unknown name where selecting from the table would raise an error. It runs on
// the shared FQuery, so it may be called only when no earlier result is still being read.
bool TBranchData::hasTable(const QString& name)
{
    run(FQuery, u"SELECT to_regclass(:name) IS NOT NULL"_s, {{u"name"_s, name}});
    const bool exists = FQuery.next() && FQuery.value(0).toBool();
    FQuery.finish();
    return exists;
}

QJsonObject TBranchData::State(const QDate& day, const QDateTime& now)
{
    // The day is the half-open range from its own date up to, but not including, the next one. For
    // 2027-01-04 a count at 23:59:59.999 belongs to it, and one at 2027-01-05 00:00:00.000 does
    // not.
    const QString from = day.toString(u"yyyy-MM-dd"_s);
    const QString to = day.addDays(1).toString(u"yyyy-MM-dd"_s);
    // The oldest moment that still counts as working, written in the same layout as the stored
    // dates. With 15 minutes and now at 09:20:00.000 it ends in 09:05:00.000.
    const QString working = now.addSecs(-60 * kWorkingMinutes).toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s);

    // Every desk the record knows, with its last count (its highest number) and when that came in.
    run(FQuery,
        u"SELECT s.station, r.id, r.date, CAST(r.amount * 10000 AS bigint), r.currency, r.direction, r.count_type\n"
        u"  FROM central_stations s\n"
        u"  LEFT JOIN LATERAL (SELECT id, date, amount, currency, direction, count_type FROM central_reports\n"
        u"                      WHERE station = s.station ORDER BY id DESC LIMIT 1) r ON true\n"
        u" WHERE s.desk_identity NOT LIKE 'released:%'\n"
        u" ORDER BY s.station"_s);
    // Keyed by station, so the later sections can find a desk again, and the final list comes out
    // in station order.
    QMap<QString, QJsonObject> desks;
    while (FQuery.next()) {
        QJsonObject desk{{u"station"_s, FQuery.value(0).toString()}};
        // The LEFT JOIN keeps a desk that has no count at all; its report columns are then null,
        // and it gets a state but no "last" object.
        if (!FQuery.value(1).isNull()) {
            const QString date = FQuery.value(2).toString();
            const QString currency = FQuery.value(4).toString();
            desk.insert(u"last"_s, QJsonObject{{u"id"_s, FQuery.value(1).toLongLong()},
                                               {u"date"_s, date},
                                               {u"amount"_s, money(FQuery.value(3).toLongLong(), currency)},
                                               {u"direction"_s, directionText(FQuery.value(5).toInt())}});
            // This compares text, not times. It works because both sides run from year to
            // millisecond with fixed widths, so alphabetical order is also time order; changing
            // the layout on one side would break it.
            desk.insert(u"state"_s, date >= working ? u"pracuje"_s : u"bez ruchu"_s);
        } else {
            desk.insert(u"state"_s, u"brak wydruków"_s);
        }
        desks.insert(FQuery.value(0).toString(), desk);
    }
    FQuery.finish();

    // The day per desk and currency: pay-ins, pay-outs, and counts nobody gave a direction, which move nothing.
    run(FQuery,
        u"SELECT station, currency, direction, count(*), CAST(sum(amount) * 10000 AS bigint)\n"
        u"  FROM central_report_sums WHERE date >= :from AND date < :to\n"
        u" GROUP BY station, currency, direction ORDER BY station, currency"_s,
        {{u"from"_s, from}, {u"to"_s, to}});
    QMap<QString, QMap<QString, TCurrencyDay>> days;
    while (FQuery.next()) {
        // The query gives a separate row for each direction, so several rows of one station and
        // currency are folded into the same entry. The map creates that entry with zeros on first
        // use.
        TCurrencyDay& d = days[FQuery.value(0).toString()][FQuery.value(1).toString()];
        const int direction = FQuery.value(2).toInt();
        const qint64 sum = FQuery.value(4).toLongLong();
        d.count += FQuery.value(3).toInt();
        // Only directions 0 and 1 add their sum. Pay-ins of 500 and 200, a pay-out of 300 and one
        // undirected count of 100 end as payins 700, payouts 300, undirected 1 and count 4, and
        // the balance shown is 400.
        if (direction == 0)
            d.payins += sum;
        else if (direction == 1)
            d.payouts += sum;
        else
            d.undirected += FQuery.value(3).toInt();
    }
    FQuery.finish();
    for (auto it = days.cbegin(); it != days.cend(); ++it) {
        QJsonArray currencies;
        int counts = 0;
        for (auto c = it->cbegin(); c != it->cend(); ++c) {
            counts += c->count;
            currencies.append(QJsonObject{{u"currency"_s, c.key()},
                                          {u"payins"_s, money(c->payins, c.key())},
                                          {u"payouts"_s, money(c->payouts, c.key())},
                                          {u"balance"_s, money(c->payins - c->payouts, c.key())},
                                          {u"undirected"_s, int(c->undirected)}});
        }
        // Creates the entry when the desk list above left the station out, as it does for a
        // released desk that still has counts on this day. Such an entry starts empty, hence the
        // station name is added below; it carries no last count and no state.
        QJsonObject& desk = desks[it.key()];
        if (!desk.contains(u"station"_s))
            desk.insert(u"station"_s, it.key());
        desk.insert(u"currencies"_s, currencies);
        desk.insert(u"counts"_s, counts);
    }

    // The day's latest counts, newest first.
    run(FQuery,
        u"SELECT r.station, r.id_report, r.date, CAST(r.amount * 10000 AS bigint), r.currency, r.direction, u.name, "
        u"u.surname\n"
        u"  FROM central_report_sums r\n"
        u"  LEFT JOIN central_users u ON u.station = r.station AND u.id = r.id_user\n"
        u" WHERE r.date >= :from AND r.date < :to\n"
        u" ORDER BY r.date DESC, r.station LIMIT 100"_s,
        {{u"from"_s, from}, {u"to"_s, to}});
    // At most 100 rows are listed here, while the totals per desk cover the whole day, so a desk's
    // number of counts can exceed the rows shown. Users are matched by station and id together,
    // and a count without a matching user stays in the list.
    QJsonArray counts;
    while (FQuery.next()) {
        const QString currency = FQuery.value(4).toString();
        counts.append(QJsonObject{{u"station"_s, FQuery.value(0).toString()},
                                  {u"id"_s, FQuery.value(1).toLongLong()},
                                  {u"time"_s, timeOf(FQuery.value(2).toString())},
                                  {u"amount"_s, money(FQuery.value(3).toLongLong(), currency)},
                                  {u"direction"_s, directionText(FQuery.value(5).toInt())},
                                  {u"operator"_s, operatorName(FQuery.value(6), FQuery.value(7))}});
    }
    FQuery.finish();

    // The day's counts with alerts, where the record keeps them: what the cashier confirmed despite a warning.
    QJsonArray alerts;
    // The inner join to the day's counts gives an alert its date; an alert whose count is not
    // found there is not listed. One with a resolving entry is shown as settled, the others as
    // open.
    if (hasTable(u"central_count_alerts"_s)) {
        run(FQuery,
            u"SELECT a.station, a.id_report, r.date, a.kind, a.text, a.resolved_by IS NOT NULL\n"
            u"  FROM central_count_alerts a\n"
            u"  JOIN central_report_sums r ON r.station = a.station AND r.id_report = a.id_report\n"
            u" WHERE r.date >= :from AND r.date < :to\n"
            u" ORDER BY r.date DESC, a.station, a.position LIMIT 200"_s,
            {{u"from"_s, from}, {u"to"_s, to}});
        while (FQuery.next())
            alerts.append(QJsonObject{{u"station"_s, FQuery.value(0).toString()},
                                      {u"id"_s, FQuery.value(1).toLongLong()},
                                      {u"time"_s, timeOf(FQuery.value(2).toString())},
                                      {u"kind"_s, TCountAlert::kindName(FQuery.value(3).toString())},
                                      {u"text"_s, FQuery.value(4).toString()},
                                      {u"state"_s, FQuery.value(5).toBool() ? u"zgodne po korekcie"_s : u"otwarty"_s}});
        FQuery.finish();
    }

    // Each drawer's position where the record holds its closes: the last signed close's counted figure per
    // currency (vouchers "BON"), moved by the pay-ins and pay-outs stored since; and the day's closes with
    // their differences.
    QJsonArray closes;
    if (hasTable(u"central_drawer_closes"_s)) {
        run(FQuery,
            u"SELECT c.station, c.id, c.closed_at, c.counter_name, c.approver_name, l.unit,\n"
            u"       CAST(l.counted_amount * 10000 AS bigint),\n"
            u"       CAST((l.opening_amount + l.payins_amount - l.payouts_amount) * 10000 AS bigint)\n"
            u"  FROM central_drawer_closes c\n"
            u"  JOIN central_drawer_close_lines l ON l.station = c.station AND l.id_close = c.id AND l.denom = ''\n"
            u" WHERE c.closed_at >= :from AND c.closed_at < :to\n"
            u" ORDER BY c.closed_at DESC, c.station, l.unit LIMIT 200"_s,
            {{u"from"_s, from}, {u"to"_s, to}});
        // Each row is one unit of one close, so a close with several units yields several entries
        // with the same id, and the limit of 200 applies to these rows rather than to closes.
        while (FQuery.next()) {
            const QString unit = FQuery.value(5).toString();
            // Counted minus expected, where expected is opening plus pay-ins minus pay-outs.
            // Opening 1000, pay-ins 500 and pay-outs 300 expect 1200; a count of 1190 gives -10,
            // shown as a shortage of 10. The sign is turned for shortages because the word already
            // tells the direction.
            const qint64 difference = FQuery.value(6).toLongLong() - FQuery.value(7).toLongLong();
            closes.append(
                QJsonObject{{u"station"_s, FQuery.value(0).toString()},
                            {u"id"_s, FQuery.value(1).toLongLong()},
                            {u"time"_s, timeOf(FQuery.value(2).toString())},
                            {u"people"_s, QString(FQuery.value(3).toString() + u" / "_s + FQuery.value(4).toString())},
                            {u"unit"_s, unit},
                            {u"counted"_s, money(FQuery.value(6).toLongLong(), unit)},
                            {u"difference"_s, difference == 0  ? u"zgodna"_s
                                              : difference > 0 ? QString(u"nadwyżka "_s + money(difference, unit))
                                                               : QString(u"niedobór "_s + money(-difference, unit))}});
        }
        FQuery.finish();

        // The newest close of each station is the starting point, whatever day was asked for. Only
        // counts numbered above that close's last_report move it: 1200 counted, then 300 paid in
        // and 100 paid out, gives 1400. Undirected counts add 0, and Sodexo counts go to the unit
        // BON. The FULL JOIN keeps units that were only counted or only moved; a station without a
        // close gets no position.
        run(FQuery, u"WITH last AS (SELECT DISTINCT ON (station) station, id, last_report, closed_at\n"
                    u"                FROM central_drawer_closes ORDER BY station, closed_at DESC, id DESC),\n"
                    u"     opening AS (SELECT l.station, l.unit, l.counted_amount FROM last\n"
                    u"                   JOIN central_drawer_close_lines l ON l.station = last.station AND l.id_close "
                    u"= last.id\n"
                    u"                    AND l.denom = ''),\n"
                    u"     moved AS (SELECT s.station, CASE WHEN r.count_type = 'Sodexo' THEN 'BON' ELSE s.currency "
                    u"END AS unit,\n"
                    u"                      sum(CASE s.direction WHEN 0 THEN s.amount WHEN 1 THEN -s.amount ELSE 0 "
                    u"END) AS amount\n"
                    u"                 FROM central_report_sums s\n"
                    u"                 JOIN last ON last.station = s.station AND s.id_report > last.last_report\n"
                    u"                 JOIN central_reports r ON r.station = s.station AND r.id = s.id_report AND "
                    u"r.month = s.month\n"
                    u"                GROUP BY 1, 2)\n"
                    u"SELECT coalesce(o.station, m.station), coalesce(o.unit, m.unit),\n"
                    u"       CAST((coalesce(o.counted_amount, 0) + coalesce(m.amount, 0)) * 10000 AS bigint)\n"
                    u"  FROM opening o FULL JOIN moved m ON m.station = o.station AND m.unit = o.unit\n"
                    u" ORDER BY 1, 2"_s);
        QMap<QString, QJsonArray> positions;
        while (FQuery.next()) {
            const QString unit = FQuery.value(1).toString();
            positions[FQuery.value(0).toString()].append(
                QJsonObject{{u"unit"_s, unit}, {u"expected"_s, money(FQuery.value(2).toLongLong(), unit)}});
        }
        FQuery.finish();
        // Checked first because indexing the map would create an entry holding a position but no
        // station name.
        for (auto it = positions.cbegin(); it != positions.cend(); ++it)
            if (desks.contains(it.key()))
                desks[it.key()].insert(u"position"_s, it.value());
    }

    // What each desk has still to send, as it last told the record.
    if (hasTable(u"central_desk_status"_s)) {
        run(FQuery, u"SELECT station, waiting, failed, to_char(reported, 'YYYY-MM-DD HH24:MI:SS') "
                    u"FROM central_desk_status"_s);
        while (FQuery.next()) {
            const QString station = FQuery.value(0).toString();
            // A status row alone does not put a desk on the page; it only adds to one that is
            // already listed.
            if (!desks.contains(station))
                continue;
            const int waiting = FQuery.value(1).toInt();
            const int failed = FQuery.value(2).toInt();
            QString text = waiting == 0 ? u"wszystko wysłane"_s : u"do wysłania: %1"_s.arg(waiting);
            if (failed > 0)
                text += u", nieudane: %1"_s.arg(failed);
            desks[station].insert(u"deliveries"_s, text);
            // The number for the page counts failed deliveries as still to be sent: 3 waiting and
            // 1 failed give 4, beside the text that names them separately.
            desks[station].insert(u"deliveriesWaiting"_s, waiting + failed);
        }
        FQuery.finish();
    }

    QJsonArray deskList;
    for (const QJsonObject& desk : std::as_const(desks))
        deskList.append(desk);
    QJsonObject state{{u"day"_s, from},       {u"generated"_s, now.toString(u"HH:mm:ss"_s)},
                      {u"desks"_s, deskList}, {u"counts"_s, counts},
                      {u"alerts"_s, alerts},  {u"closes"_s, closes}};
    return state;
}

// The hits carry amounts as numeric text, so they pass through scaledNumeric before formatting.
// The limit is sent back with the rows, so the reader of the answer can see when the list may have
// been cut short.
QJsonObject TBranchData::SearchSeals(const QString& pattern, int limit)
{
    QJsonArray hits;
    for (const TCentralSealHit& hit : searchCentralSeals(FQuery, pattern, limit)) {
        const qint64 counted = scaledNumeric(hit.counted);
        QJsonObject row{{u"sealNo"_s, hit.sealNo},
                        {u"station"_s, hit.station},
                        {u"id"_s, hit.idReport},
                        {u"date"_s, hit.date.left(19)},
                        {u"counted"_s, money(counted, hit.currency)},
                        {u"operator"_s, hit.operatorName.isEmpty() ? u"(bez operatora)"_s : hit.operatorName}};
        // Left out when there is no declared amount: scaledNumeric gives 0 for empty text, and the
        // page would then show a declared zero.
        if (!hit.declared.isEmpty())
            row.insert(u"declared"_s, money(scaledNumeric(hit.declared), hit.currency));
        hits.append(row);
    }
    return QJsonObject{{u"seals"_s, hits}, {u"limit"_s, limit}};
}

QJsonObject TBranchData::Search(const QString& pattern, int limit)
{
    // A bad pattern is answered with an "error" field instead of an exception. An ECentralError
    // would make the web server close the session's connection and report the central record as
    // unreachable.
    if (const QString problem = centralSerialPatternProblem(pattern); !problem.isEmpty())
        return QJsonObject{{u"error"_s, u"Nieprawidłowy wzorzec: podaj numer lub jego początek zakończony *."_s}};
    QJsonArray hits;
    // The date is cut to 19 characters, which keeps "2027-01-04 09:15:02" and drops the
    // milliseconds.
    for (const TCentralSerialHit& hit : searchCentralSerials(FQuery, pattern, limit)) {
        hits.append(QJsonObject{{u"serialNo"_s, hit.serialNo},
                                {u"denom"_s, hit.denom},
                                {u"currency"_s, hit.currency},
                                {u"station"_s, hit.station},
                                {u"id"_s, hit.idReport},
                                {u"date"_s, hit.date.left(19)},
                                {u"direction"_s, directionText(hit.direction)},
                                {u"operator"_s, hit.operatorName.isEmpty() ? u"(bez operatora)"_s : hit.operatorName}});
    }
    return QJsonObject{{u"hits"_s, hits}, {u"limit"_s, limit}};
}
