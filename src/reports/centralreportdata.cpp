/*
 * Reads counts and drawer closes of several stations from the central database and shapes them for
 * a report. One filter becomes one condition, which selects both the single rows and the sums, so
 * the two describe the same counts. prepareCentralReportContent lets the desk's report code lay
 * out the rows, then adds each row's station and replaces the totals with the server's sums. It
 * needs rows and rowStations exactly as loadCentralReportRows filled them, because they are
 * matched by position. The drawer closes are a separate path with their own conditions, ending in
 * one line of text per close.
 */
#include "reports/centralreportdata.h"

#include <algorithm>

#include "base/journal.h"
#include "drawer/drawerclose.h"
#include "model/amountformat.h"
#include "model/serializer.h"

#include <QMap>
#include <QScopeGuard>

using namespace Qt::StringLiterals;

namespace {

const QString kWhere = u"TCentralReport.load"_s;

// numeric text from the server (never a double on the way): exact, as the amounts were written.
qint64 scaledAmount(const QVariant& value)
{
    // A NULL counts as 0. The queries cast their amounts to text for this function, so no rounding
    // can creep in before textToAmount.
    return value.isNull() ? 0 : textToAmount(value.toString());
}

QString currencyName(const QString& currency)
{
    return currency.isEmpty() ? u"bony"_s : currency;
}

} // namespace

TWhereClause buildCentralWhereClause(const TCentralReportFilter& filter)
{
    // The desk's own conditions fit the central columns of the same names.
    TReportFilter desk;
    desk.dateFrom = filter.dateFrom;
    desk.dateTo = filter.dateTo;
    desk.payIn = filter.payIn;
    desk.payOut = filter.payOut;
    desk.currency = filter.currency;
    // The result must hold at least one condition, because the station part is joined on with AND.
    // That part also names the alias r, so each query using this clause must call its main table
    // r.
    TWhereClause where = BuildWhereClause(desk);
    // An empty station list means no restriction. Two stations give "r.station IN (:station_0,
    // :station_1)", with the names themselves bound as parameters and not written into the SQL.
    if (!filter.stations.isEmpty()) {
        QStringList names;
        for (qsizetype i = 0; i < filter.stations.size(); ++i) {
            const QString name = u"station_%1"_s.arg(i);
            names.append(u':' + name);
            where.params.append({name, filter.stations[i]});
        }
        where.text += u" AND r.station IN ("_s + names.join(u", "_s) + u')';
    }
    return where;
}

int loadCentralReportRows(QSqlQuery& query, const TCentralReportFilter& filter, TCalculatingRptList& rows,
                          QStringList& rowStations)
{
    // Both outputs are emptied first, so nothing of an earlier load remains next to the new rows.
    rows = TCalculatingRptList();
    rowStations.clear();
    const TWhereClause where = buildCentralWhereClause(filter);
    const auto finish = qScopeGuard([&query] { query.finish(); });
    // User ids are matched together with the station, as the same id can stand for different
    // people at two desks. The LEFT JOIN keeps reports whose user is not in the central table.
    execSql(query,
            u"SELECT r.station, r.id, u.name, u.surname, r.data, r.date\n"
            u"  FROM central_reports r\n"
            u"  LEFT JOIN central_users u ON u.station = r.station AND u.id = r.id_user\n"
            u" WHERE "_s +
                where.text + u"\n ORDER BY r.date DESC, r.station, r.id DESC"_s,
            where.params);
    while (query.next()) {
        std::unique_ptr<TCalculating> result = TSerializer::JSONToObject(query.value(4).toString());
        if (!result)
            AddToLog(TLogLevel::Warning, kWhere,
                     u"report %1 of %2 holds no counting result; listed without amount and pieces"_s
                         .arg(query.value(1).toLongLong())
                         .arg(query.value(0).toString()));
        // A row is added even when its JSON gave no object. Leaving it out would shift the rows
        // that follow against rowStations.
        rows.Add(std::move(result), reportOperatorText(query.value(2), query.value(3)),
                 storedDateTime(query.value(5).toString()));
        // Entry i belongs to row i. prepareCentralReportContent depends on this pairing.
        rowStations.append(query.value(0).toString());
    }
    return static_cast<int>(rows.Count());
}

QList<TCentralTotals> loadCentralTotals(QSqlQuery& query, const TCentralReportFilter& filter)
{
    const TWhereClause where = buildCentralWhereClause(filter);
    // Both queries write into this map under the same key, so the amount and the pieces of one
    // station and currency meet in one entry, whichever query creates it.
    QMap<std::tuple<bool, QString, QString>, TCentralTotals> byStation;
    auto entry = [&](bool undirected, const QString& station, const QString& currency) -> TCentralTotals& {
        TCentralTotals& totals = byStation[{undirected, station, currency}];
        totals.undirected = undirected;
        totals.station = station;
        totals.currency = currency;
        return totals;
    };
    {
        // Pay-outs count negative, as in the rows.
        const auto finish = qScopeGuard([&query] { query.finish(); });
        // Direction 1 is subtracted and the rest added: a pay-in of 500 and a pay-out of 200 give
        // an amount of 300 with a count of 2. Directions other than 0 and 1 form their own group
        // and do not mix into that balance.
        execSql(query,
                u"SELECT r.station, r.currency, r.direction NOT IN (0, 1), count(*),\n"
                u"       CAST(sum(CASE WHEN r.direction = 1 THEN -r.amount ELSE r.amount END) AS text)\n"
                u"  FROM central_report_sums r\n WHERE "_s +
                    where.text + u"\n GROUP BY 1, 2, 3"_s,
                where.params);
        while (query.next()) {
            TCentralTotals& totals =
                entry(query.value(2).toBool(), query.value(0).toString(), query.value(1).toString());
            totals.counts = query.value(3).toLongLong();
            totals.amount = scaledAmount(query.value(4));
        }
    }
    {
        // Each currency's own denominations, as many as its counts hold.
        const auto finish = qScopeGuard([&query] { query.finish(); });
        // The pieces need a query of their own. The join repeats a sums row once per denomination,
        // so summing amounts or counting reports here would count them several times.
        execSql(query,
                u"SELECT r.station, r.currency, r.direction NOT IN (0, 1), p.denom,\n"
                u"       sum(CASE WHEN r.direction = 1 THEN -p.pieces ELSE p.pieces END)\n"
                u"  FROM central_report_sums r\n"
                u"  JOIN central_report_pieces p ON p.station = r.station AND p.id_report = r.id_report\n WHERE "_s +
                    where.text + u"\n GROUP BY 1, 2, 3, 4"_s,
                where.params);
        while (query.next()) {
            // A balance of zero, such as 10 pieces paid in and 10 paid out, leaves no entry. The
            // report later decides from the rows whether to print 0 or nothing for it.
            const qint64 pieces = query.value(4).toLongLong();
            if (pieces != 0)
                entry(query.value(2).toBool(), query.value(0).toString(), query.value(1).toString())
                    .pieces[query.value(3).toInt()] = pieces;
        }
    }

    auto currencyOrder = [](const QString& a, const QString& b) {
        // Vouchers, which have no currency code, come after the currencies.
        if (a.isEmpty() != b.isEmpty())
            return b.isEmpty();
        return a < b;
    };
    // The totals over all stations are added up from the station totals and not queried again, so
    // they agree with them by construction. Their station stays empty, which is how
    // centralTotalLabel recognizes them.
    QMap<QPair<bool, QString>, TCentralTotals> byCurrency;
    for (const TCentralTotals& totals : std::as_const(byStation)) {
        TCentralTotals& sum = byCurrency[{totals.undirected, totals.currency}];
        sum.undirected = totals.undirected;
        sum.currency = totals.currency;
        sum.counts += totals.counts;
        sum.amount += totals.amount;
        // Denominations that cancel out between stations are removed again, which keeps the rule
        // that pieces holds no zero entries.
        for (auto it = totals.pieces.cbegin(); it != totals.pieces.cend(); ++it)
            if ((sum.pieces[it.key()] += it.value()) == 0)
                sum.pieces.remove(it.key());
    }
    QList<TCentralTotals> grand = byCurrency.values();
    // The map's own order would put the empty currency first, so the list is sorted again to bring
    // vouchers to the end.
    std::stable_sort(grand.begin(), grand.end(), [&](const TCentralTotals& a, const TCentralTotals& b) {
        if (a.undirected != b.undirected)
            return b.undirected;
        return currencyOrder(a.currency, b.currency);
    });
    QList<TCentralTotals> stations = byStation.values();
    std::stable_sort(stations.begin(), stations.end(), [&](const TCentralTotals& a, const TCentralTotals& b) {
        if (a.undirected != b.undirected)
            return b.undirected;
        if (a.station != b.station)
            return a.station < b.station;
        return currencyOrder(a.currency, b.currency);
    });
    // Pay-ins and pay-outs first (all stations, then each), then the counts without a direction likewise.
    QList<TCentralTotals> result;
    for (const bool undirected : {false, true}) {
        for (const TCentralTotals& totals : std::as_const(grand))
            if (totals.undirected == undirected)
                result.append(totals);
        for (const TCentralTotals& totals : std::as_const(stations))
            if (totals.undirected == undirected)
                result.append(totals);
    }
    return result;
}

QString centralTotalLabel(const TCentralTotals& totals)
{
    // An empty station marks a total over all stations: such a PLN total reads "ŁĄCZNIE PLN:",
    // while that of a station A reads "A PLN:".
    const QString all = totals.undirected ? u"RAZEM BEZ TYPU"_s : u"ŁĄCZNIE"_s;
    return (totals.station.isEmpty() ? all : totals.station) + u' ' + currencyName(totals.currency) + u':';
}

TReportContent prepareCentralReportContent(TCalculatingRptList& rows, const QStringList& rowStations,
                                           const QList<TCentralTotals>& totals, const TCentralReportFilter& filter)
{
    // Counts without a direction are listed apart whenever both directions are asked for, as on the desk.
    const bool undirectedApart = filter.payIn && filter.payOut;
    TReportContent content =
        prepareReportContent(rows, reportSubHeader(filter.payIn, filter.payOut),
                             filter.currency.isEmpty() ? u"Wszystkie"_s : filter.currency, undirectedApart);
    content.stationTitle = u"Stanowisko"_s;
    // Without rows there may be no group at all, yet the totals need one to stand in, and the
    // fallback to the first group below requires that one exists.
    if (content.groups.isEmpty())
        content.groups.append(TReportGroup{});
    // prepareReportContent leaves out the pay-in and pay-out group when only undirected counts are there.
    TReportGroup* directed = nullptr;
    // Both pointers refer to elements of content.groups, so no group may be added or removed from
    // here on. Either can stay null when its group is absent.
    TReportGroup* undirected = nullptr;
    for (TReportGroup& group : content.groups)
        (undirectedApart && group.caption == undirectedGroupCaption() ? undirected : directed) = &group;
    // The groups keep the order of the rows: each row's station goes to the next record of its group.
    qsizetype nextDirected = 0;
    // Each group has its own position because the rows mix both kinds. Rows directed, undirected,
    // directed from stations A, B, C give A and C to the directed records and B to the undirected
    // one.
    qsizetype nextUndirected = 0;
    // The list is walked through its own cursor, which must start at the first row and move in
    // step with i, or stations would land on the wrong records.
    rows.FCurrentIndex = 0;
    for (qsizetype i = 0; i < rowStations.size() && i < rows.Count(); ++i, rows.Next()) {
        const TCalculating* count = rows.CurrentItem().Calculating.get();
        // This test must sort rows into groups just as prepareReportContent does. A row without a
        // counting result has no direction to look at and is taken as directed.
        const bool apart = undirectedApart && count && count->direction != 0 && count->direction != 1;
        TReportGroup* group = apart ? undirected : directed;
        qsizetype& next = apart ? nextUndirected : nextDirected;
        // The check skips a row whose group is missing or has no record left, so the index cannot
        // run past the end.
        if (group != nullptr && next < group->records.size())
            group->records[next++].station = rowStations[i];
    }
    // A currency's own columns are those its rows show a figure in (the desk's report decides which: PLN its six,
    // EUR 5 to 500 and whatever else its counts hold); a total shows its figure there and leaves the others empty.
    QMap<QString, QSet<qsizetype>> ownColumns;
    for (const TReportGroup& group : std::as_const(content.groups))
        for (const TReportRecord& record : group.records)
            for (qsizetype c = 0; c < record.pieces.size(); ++c)
                if (!record.pieces[c].isEmpty())
                    ownColumns[record.currency].insert(c);
    // The server's sums per currency and per station stand in for the groups' own totals.
    for (TReportGroup& group : content.groups)
        group.totals.clear();
    for (const TCentralTotals& sums : totals) {
        TReportTotal line;
        line.label = centralTotalLabel(sums);
        line.sums.amount = formatReportAmount(sums.amount);
        // Rows name vouchers "BON"; the central record keeps them without a currency code.
        const QSet<qsizetype> own = ownColumns.value(sums.currency.isEmpty() ? u"BON"_s : sums.currency);
        // One cell is added per column, blank ones included, so the cells stay aligned with
        // pieceColumns. If the rows use the 5 column but its balance is zero, the cell shows 0; a
        // column that neither the rows nor the sums of this currency use stays empty.
        for (qsizetype c = 0; c < content.pieceColumns.size(); ++c) {
            const int denom = content.pieceColumns[c].denom;
            line.sums.pieces.append(
                own.contains(c) || sums.pieces.contains(denom) ? QString::number(sums.pieces.value(denom)) : QString());
        }
        // When undirected counts are not listed apart there is no group for them, and their totals
        // join the directed group.
        TReportGroup* group = sums.undirected && undirected != nullptr ? undirected : directed;
        // Happens when the rows hold only undirected counts but a directed total has to be placed.
        if (group == nullptr)
            group = &content.groups.first();
        group->totals.append(line);
    }
    return content;
}

namespace {

void addStations(QString& where, TSqlParams& params, const QStringList& stations)
{
    // No stations means all of them. The text added below begins with AND, so the caller must
    // already have put a condition into where.
    if (stations.isEmpty())
        return;
    QStringList names;
    for (qsizetype i = 0; i < stations.size(); ++i) {
        names.append(u":station%1"_s.arg(i));
        params.append({u"station%1"_s.arg(i), stations[i]});
    }
    where += u" AND c.station IN (%1)"_s.arg(names.join(u", "_s));
}

// The currency lines (denomination empty) of the closes the condition keeps, in the given order.
QList<TCentralCloseLine> loadCloseLines(QSqlQuery& query, const QString& distinct, const QString& where,
                                        const TSqlParams& params, const QString& order)
{
    // Each close yields one row per currency line. The expected amount is worked out by the
    // server: opening 200, pay-ins 500 and pay-outs 100 give 600. distinct, where and order become
    // part of the SQL itself, so values belong in params.
    execSql(query,
            u"SELECT %1 c.station, c.id, c.closed_at, l.unit,\n"
            u"  CAST(l.opening_amount + l.payins_amount - l.payouts_amount AS text), CAST(l.counted_amount AS text),\n"
            u"  c.kind, coalesce(c.corrects, 0), c.counter_name, c.approver_name\n"
            u"FROM central_drawer_closes c JOIN central_drawer_close_lines l\n"
            u"  ON l.station = c.station AND l.id_close = c.id AND l.denom = ''\n"
            u"WHERE %2\n"
            u"ORDER BY %3"_s.arg(distinct, where, order),
            params);
    QList<TCentralCloseLine> closes;
    // The fields are filled by position and must follow the column order of the SELECT. A NULL in
    // corrects arrives as 0.
    while (query.next())
        closes.append(TCentralCloseLine{query.value(0).toString(), query.value(1).toInt(), query.value(2).toString(),
                                        query.value(3).toString(), scaledAmount(query.value(4)),
                                        scaledAmount(query.value(5)), query.value(6).toInt(), query.value(7).toInt(),
                                        query.value(8).toString(), query.value(9).toString()});
    query.finish();
    return closes;
}

// Currencies as a person reads them: alphabetical, vouchers last.
bool unitOrder(const QString& a, const QString& b)
{
    const bool aBon = a == u"BON"_s;
    const bool bBon = b == u"BON"_s;
    // If just one side is BON, the other comes first; otherwise the text decides. PLN, BON, EUR
    // becomes EUR, PLN, BON.
    return aBon != bBon ? bBon : a < b;
}

} // namespace

QList<TCentralCloseLine> loadCentralLastCloses(QSqlQuery& query, const TCentralReportFilter& filter)
{
    // Only closes of kind 0 can be the last one. The filter's dateFrom is not used, so a station
    // whose latest close lies before the period is still listed with it.
    QString where = u"c.kind = 0"_s;
    TSqlParams params;
    if (filter.dateTo.isValid()) {
        // The desk writes its times as text, "yyyy-MM-dd hh:mm:ss": the day after the last one sorts after it.
        where += u" AND c.closed_at < :before"_s;
        params.append({u"before"_s, filter.dateTo.addDays(1).toString(u"yyyy-MM-dd"_s)});
    }
    addStations(where, params, filter.stations);
    if (!filter.currency.isEmpty()) {
        where += u" AND l.unit = :unit"_s;
        params.append({u"unit"_s, filter.currency});
    }
    // DISTINCT ON keeps the first row of each station and unit, so the order must begin with those
    // two columns. The descending time then makes that row the latest, and the higher id wins
    // between equal times.
    QList<TCentralCloseLine> closes = loadCloseLines(query, u"DISTINCT ON (c.station, l.unit)"_s, where, params,
                                                     u"c.station, l.unit, c.closed_at DESC, c.id DESC"_s);
    // The query's order is bound to DISTINCT ON and treats BON like any other unit, so the
    // vouchers are moved behind the currencies here.
    std::stable_sort(closes.begin(), closes.end(), [](const TCentralCloseLine& a, const TCentralCloseLine& b) {
        return a.station != b.station ? a.station < b.station : unitOrder(a.unit, b.unit);
    });
    return closes;
}

QList<TCentralCloseLine> loadCentralDayCloses(QSqlQuery& query, const QDate& day, const QStringList& stations)
{
    // The range includes the start of the day and excludes the start of the next, so no time
    // within the day is missed. There is no condition on kind, so closes of every kind are
    // returned.
    QString where = u"c.closed_at >= :from AND c.closed_at < :before"_s;
    TSqlParams params{{u"from"_s, day.toString(u"yyyy-MM-dd"_s)},
                      {u"before"_s, day.addDays(1).toString(u"yyyy-MM-dd"_s)}};
    addStations(where, params, stations);
    // Currencies of a close alphabetical, vouchers last.
    return loadCloseLines(query, QString(), where, params, u"c.closed_at, c.station, c.id, l.unit = 'BON', l.unit"_s);
}

QString centralClosesCaption()
{
    return u"Ostatnie zamknięcia kas"_s;
}

QStringList centralCloseTexts(const QList<TCentralCloseLine>& closes)
{
    // Closes keep the order they came in, and an empty list gives no lines. The time is printed as
    // the desk wrote it, while the three amounts are formatted for the unit of the line.
    QStringList texts;
    for (const TCentralCloseLine& close : closes)
        texts.append(u"%1 %2: nr %3, %4, oczekiwano %5, policzono %6 – %7"_s.arg(
            close.station, close.unit, QString::number(close.id), close.closedAt,
            FormatMoney(close.expected, close.unit), FormatMoney(close.counted, close.unit),
            differenceText(close.difference(), close.unit)));
    return texts;
}
