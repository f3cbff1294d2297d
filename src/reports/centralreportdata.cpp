#include "reports/centralreportdata.h"

#include "base/journal.h"
#include "model/serializer.h"

#include <QMap>

using namespace Qt::StringLiterals;

namespace {

const QString kWhere = u"TCentralReport.load"_s;

QDateTime parseDate(const QString& text)
{
    for (const QString& format : {u"yyyy-MM-dd hh:mm:ss.zzz"_s, u"yyyy-MM-dd hh:mm:ss"_s, u"yyyy-MM-dd hh:mm"_s}) {
        const QDateTime parsed = QDateTime::fromString(text, format);
        if (parsed.isValid())
            return parsed;
    }
    const QDate date = QDate::fromString(text, u"yyyy-MM-dd"_s);
    return date.isValid() ? QDateTime(date, QTime(0, 0)) : QDateTime();
}

// numeric text from the server (never a double on the way): exact, as the amounts were written.
qint64 scaledAmount(const QVariant& value)
{
    return value.isNull() ? 0 : textToAmount(value.toString());
}

class TFinish
{
public:
    explicit TFinish(QSqlQuery& query) : FQuery(query) {}
    ~TFinish() { FQuery.finish(); }
    TFinish(const TFinish&) = delete;
    TFinish& operator=(const TFinish&) = delete;

private:
    QSqlQuery& FQuery;
};

QString currencyName(const QString& currency)
{
    return currency.isEmpty() ? u"bony"_s : currency;
}

} // namespace

TWhereClause BuildCentralWhereClause(const TCentralReportFilter& filter)
{
    // The desk's own conditions fit the central columns of the same names.
    TReportFilter desk;
    desk.dateFrom = filter.dateFrom;
    desk.dateTo = filter.dateTo;
    desk.payIn = filter.payIn;
    desk.payOut = filter.payOut;
    desk.currency = filter.currency;
    TWhereClause where = BuildWhereClause(desk);
    // The branch report lists pay-ins and pay-outs only: its totals have no group for counts without a
    // direction yet.
    if (filter.payIn && filter.payOut)
        where.text += u" AND r.direction IN (0, 1)"_s;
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

int LoadCentralReportRows(QSqlQuery& query, const TCentralReportFilter& filter, TCalculatingRptList& rows,
                          QStringList& rowStations)
{
    rows = TCalculatingRptList();
    rowStations.clear();
    const TWhereClause where = BuildCentralWhereClause(filter);
    TFinish finish(query);
    ExecSql(query,
            u"SELECT r.station, r.id, u.name, u.surname, r.data, r.date\n"
            u"  FROM central_reports r\n"
            u"  LEFT JOIN central_users u ON u.station = r.station AND u.id = r.id_user\n"
            u" WHERE "_s + where.text + u"\n ORDER BY r.date DESC, r.station, r.id DESC"_s,
            where.params);
    while (query.next()) {
        std::unique_ptr<TCalculating> result = TSerializer::JSONToObject(query.value(4).toString());
        if (!result)
            AddToLog(TLogLevel::Warning, kWhere,
                     u"report %1 of %2 holds no counting result; listed without amount and pieces"_s
                         .arg(query.value(1).toLongLong())
                         .arg(query.value(0).toString()));
        QString operatorName;
        if (!query.value(2).isNull() || !query.value(3).isNull())
            operatorName = query.value(2).toString() + u' ' + query.value(3).toString();
        rows.Add(std::move(result), operatorName, parseDate(query.value(5).toString()));
        rowStations.append(query.value(0).toString());
    }
    return static_cast<int>(rows.Count());
}

QList<TCentralTotals> LoadCentralTotals(QSqlQuery& query, const TCentralReportFilter& filter)
{
    const TWhereClause where = BuildCentralWhereClause(filter);
    QMap<QPair<QString, QString>, TCentralTotals> byStation;
    auto entry = [&](const QString& station, const QString& currency) -> TCentralTotals& {
        TCentralTotals& totals = byStation[{station, currency}];
        totals.station = station;
        totals.currency = currency;
        return totals;
    };
    {
        // Pay-outs count negative, as in the rows.
        QString sums = u"CAST(sum(CASE WHEN r.direction = 1 THEN -r.amount ELSE r.amount END) AS text)"_s;
        for (const int denom : kReportDenoms)
            sums += u",\n       sum(CASE WHEN r.direction = 1 THEN -r.n%1 ELSE r.n%1 END)"_s.arg(denom);
        TFinish finish(query);
        ExecSql(query,
                u"SELECT r.station, r.currency, count(*), "_s + sums +
                    u"\n  FROM central_report_sums r\n WHERE "_s + where.text + u"\n GROUP BY 1, 2"_s,
                where.params);
        while (query.next()) {
            TCentralTotals& totals = entry(query.value(0).toString(), query.value(1).toString());
            totals.counts = query.value(2).toLongLong();
            totals.amount = scaledAmount(query.value(3));
            for (std::size_t i = 0; i < kReportDenoms.size(); ++i)
                totals.pieces[i] = query.value(4 + static_cast<int>(i)).toLongLong();
        }
    }

    auto currencyOrder = [](const QString& a, const QString& b) {
        // Vouchers, which have no currency code, come after the currencies.
        if (a.isEmpty() != b.isEmpty())
            return b.isEmpty();
        return a < b;
    };
    QMap<QString, TCentralTotals> byCurrency;
    for (const TCentralTotals& totals : std::as_const(byStation)) {
        TCentralTotals& sum = byCurrency[totals.currency];
        sum.currency = totals.currency;
        sum.counts += totals.counts;
        sum.amount += totals.amount;
        for (std::size_t i = 0; i < kReportDenoms.size(); ++i)
            sum.pieces[i] += totals.pieces[i];
    }
    QList<TCentralTotals> grand = byCurrency.values();
    std::stable_sort(grand.begin(), grand.end(),
                     [&](const TCentralTotals& a, const TCentralTotals& b) { return currencyOrder(a.currency, b.currency); });
    QList<TCentralTotals> stations = byStation.values();
    std::stable_sort(stations.begin(), stations.end(), [&](const TCentralTotals& a, const TCentralTotals& b) {
        if (a.station != b.station)
            return a.station < b.station;
        return currencyOrder(a.currency, b.currency);
    });
    return grand + stations;
}

QString CentralTotalLabel(const TCentralTotals& totals)
{
    return (totals.station.isEmpty() ? u"ŁĄCZNIE"_s : totals.station) + u' ' + currencyName(totals.currency) + u':';
}

TReportContent PrepareCentralReportContent(TCalculatingRptList& rows, const QStringList& rowStations,
                                           const QList<TCentralTotals>& totals, const TCentralReportFilter& filter)
{
    TReportContent content = PrepareReportContent(rows, ReportSubHeader(filter.payIn, filter.payOut),
                                                  filter.currency.isEmpty() ? u"Wszystkie"_s : filter.currency);
    content.stationTitle = u"Stanowisko"_s;
    // Every row is in one group here (the directions are not set apart); the server's sums per currency and
    // per station stand in for the group's own totals.
    if (content.groups.isEmpty())
        content.groups.append(TReportGroup{});
    TReportGroup& group = content.groups.first();
    for (qsizetype i = 0; i < group.records.size() && i < rowStations.size(); ++i)
        group.records[i].station = rowStations[i];
    group.totals.clear();
    for (const TCentralTotals& sums : totals) {
        TReportTotal line;
        line.label = CentralTotalLabel(sums);
        line.sums.amount = FormatReportAmount(sums.amount);
        for (std::size_t i = 0; i < kReportDenoms.size(); ++i)
            line.sums.pieces[i] = QString::number(sums.pieces[i]);
        group.totals.append(line);
    }
    return content;
}
