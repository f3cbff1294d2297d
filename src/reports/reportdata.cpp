#include "reports/reportdata.h"

#include "base/clock.h"
#include "base/journal.h"
#include "drawer/countalerts.h"
#include "model/amountformat.h"
#include "model/serializer.h"
#include "storage/statements.h"

#include <QMap>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

const QString kWhereLoad = u"TfrmReport.loadDataFromDB"_s;

// The stored forms in the order they are tried; the date alone stands for a value at midnight.
QDateTime parseStoredDateSlowly(const QString& text)
{
    for (const QString& format : {u"yyyy-MM-dd hh:mm:ss.zzz"_s, u"yyyy-MM-dd hh:mm:ss"_s, u"yyyy-MM-dd hh:mm"_s}) {
        const QDateTime parsed = QDateTime::fromString(text, format);
        if (parsed.isValid())
            return parsed;
    }
    const QDate date = QDate::fromString(text, u"yyyy-MM-dd"_s);
    return date.isValid() ? QDateTime(date, QTime(0, 0)) : QDateTime();
}

// The digits at [at, at + count) as a number; -1 where one of them is not a digit.
int fixedDigits(QStringView text, qsizetype at, qsizetype count)
{
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

qint64 checkedAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        throw std::overflow_error("Integer overflow");
    return sum;
}

const QString kVoucherCurrency = u"BON"_s;

// Vouchers have no currency code of their own; their value is kept apart from every currency.
QString currencyOf(const TCalculating& count)
{
    return count.data.IsVoucherCount() ? kVoucherCurrency : count.data.currency;
}

bool isDirected(const TCalculating* count)
{
    return count && (count->direction == 0 || count->direction == 1);
}

// Running sums of one group, one per currency.
class TGroupSums
{
public:
    // pieces holds one value per piece column, null where the column is not one of the currency's.
    void add(const QString& currency, qint64 amount, const QList<QVariant>& pieces)
    {
        TSums& sums = FSums[currency];
        sums.amount = checkedAdd(sums.amount, amount);
        if (sums.pieces.size() < pieces.size())
            sums.pieces.resize(pieces.size());
        for (qsizetype i = 0; i < pieces.size(); ++i)
            if (!pieces[i].isNull())
                sums.pieces[i] = checkedAdd(sums.pieces[i].toLongLong(), pieces[i].toLongLong());
    }

    bool isEmpty() const { return FSums.isEmpty(); }
    QStringList currencies() const { return FSums.keys(); }

    // Currencies in alphabetical order, vouchers last; one line without a code when only one is listed.
    QList<TReportTotal> totals(const QString& labelStart, bool nameCurrency, qsizetype columns) const
    {
        QStringList order = FSums.keys();
        if (order.removeAll(kVoucherCurrency) > 0)
            order.append(kVoucherCurrency);
        // A report of nothing but rows without a counting result still ends with its (zero) sums.
        const bool nothing = order.isEmpty();
        if (nothing)
            order.append(QString());
        QList<TReportTotal> result;
        for (const QString& currency : std::as_const(order)) {
            const TSums sums = FSums.value(currency);
            TReportTotal total;
            if (!nameCurrency)
                total.label = labelStart + u':';
            else if (currency.isEmpty())
                total.label = labelStart + u" (bez waluty):"_s;
            else
                total.label = labelStart + u' ' + currency + u':';
            total.sums.currency = currency;
            total.sums.amount = formatReportAmount(sums.amount);
            for (qsizetype i = 0; i < columns; ++i) {
                const QVariant value = sums.pieces.value(i);
                total.sums.pieces.append(nothing ? u"0"_s : value.isNull() ? QString() : value.toString());
            }
            result.append(total);
        }
        return result;
    }

private:
    struct TSums
    {
        qint64 amount = 0;
        QList<QVariant> pieces;
    };
    QMap<QString, TSums> FSums;
};

// The denominations the cash counts of each currency hold, numbers only.
QMap<QString, QSet<int>> heldDenoms(TCalculatingRptList& rows)
{
    QMap<QString, QSet<int>> held;
    for (qsizetype i = 0; i < rows.Count(); ++i, rows.Next()) {
        const TCalculating* count = rows.CurrentItem().Calculating.get();
        if (!count)
            continue;
        QSet<int>& denoms = held[currencyOf(*count)];
        if (count->data.IsVoucherCount())
            continue;
        for (const TCalculatingDenomItem& item : count->data.items) {
            bool ok = false;
            const int denom = item.denom.toInt(&ok);
            if (ok && denom > 0)
                denoms.insert(denom);
        }
    }
    return held;
}

} // namespace

QDateTime storedDateTime(const QString& text)
{
    // Every stored date is written in one of the fixed-width forms: read by position, a count of thousands of
    // rows spends its time elsewhere than in the general date parser. Anything else takes the general way.
    const qsizetype length = text.size();
    if ((length == 10 || length == 16 || length == 19 || length == 23) && text[4] == u'-' && text[7] == u'-' &&
        (length == 10 || text[10] == u' ') && (length < 16 || text[13] == u':') && (length < 19 || text[16] == u':') &&
        (length < 23 || text[19] == u'.')) {
        const int year = fixedDigits(text, 0, 4);
        const QDate date(year, fixedDigits(text, 5, 2), fixedDigits(text, 8, 2));
        const int hour = length >= 16 ? fixedDigits(text, 11, 2) : 0;
        const int minute = length >= 16 ? fixedDigits(text, 14, 2) : 0;
        const int second = length >= 19 ? fixedDigits(text, 17, 2) : 0;
        const int millisecond = length == 23 ? fixedDigits(text, 20, 3) : 0;
        // A digit missing anywhere gives -1: no month, day or time takes it, and no year written in digits is it.
        if (year >= 0 && date.isValid() && QTime::isValid(hour, minute, second, millisecond)) {
            const QDateTime parsed(date, QTime(hour, minute, second, millisecond));
            if (parsed.isValid())
                return parsed;
        }
    }
    return parseStoredDateSlowly(text);
}

TWhereClause BuildWhereClause(const TReportFilter& filter)
{
    TWhereClause where;
    if (filter.FrepId != -1) {
        where.text = u"r.id = :id_report"_s;
        where.params.append({u"id_report"_s, filter.FrepId});
        return where;
    }

    // Stored dates are text in time order, so whole days are a text range. The bounds are the first day alone
    // and the day after the last: a count stored at midnight is written as its date alone and one in the last
    // second of a day carries milliseconds, and both still belong to their day.
    QStringList conditions{u"r.date >= :date_from AND r.date < :date_to"_s};
    where.params.append({u"date_from"_s, filter.dateFrom.toString(u"yyyy-MM-dd"_s)});
    where.params.append({u"date_to"_s, filter.dateTo.addDays(1).toString(u"yyyy-MM-dd"_s)});

    // Counts saved in background mode (direction -1) are neither pay-ins nor pay-outs: with both directions
    // chosen they are listed too, as a group of their own, so that no stored count is missing from the report.
    if (filter.payIn != filter.payOut) {
        conditions.append(u"r.direction = :direction"_s);
        where.params.append({u"direction"_s, filter.payIn ? 0 : 1});
    } else if (!filter.payIn) {
        conditions.append(u"0 = 1"_s);
    }

    if (filter.userId != 0) {
        conditions.append(u"r.id_user = :id_user"_s);
        where.params.append({u"id_user"_s, filter.userId});
    }
    if (!filter.currency.isEmpty()) {
        conditions.append(u"r.currency = :currency"_s);
        where.params.append({u"currency"_s, filter.currency});
    }
    where.text = conditions.join(u" AND "_s);
    return where;
}

QString reportRowsStatement(const QString& whereText)
{
    // Left join: a count stored in background mode has no user and is still listed by its number.
    return u"SELECT r.id, u.name, u.surname, rd.data, r.date\n"
           u"  FROM reports r\n"
           u"  JOIN report_details rd ON r.id = rd.id_report\n"
           u"  LEFT JOIN users u ON r.id_user = u.id\n"
           u" WHERE "_s +
           whereText + u"\n ORDER BY r.id DESC"_s;
}

int loadReportRows(QSqlQuery& query, const TReportFilter& filter, TCalculatingRptList& rows)
{
    rows = TCalculatingRptList();
    const TWhereClause where = BuildWhereClause(filter);
    const auto finish = qScopeGuard([&query] { query.finish(); });
    execSql(query, reportRowsStatement(where.text), where.params);
    while (query.next()) {
        std::unique_ptr<TCalculating> result = TSerializer::JSONToObject(query.value(3).toString());
        if (!result)
            AddToLog(TLogLevel::Warning, kWhereLoad,
                     u"report %1 holds no counting result; listed without amount and pieces"_s.arg(
                         query.value(0).toLongLong()));
        rows.Add(std::move(result), reportOperatorText(query.value(1), query.value(2)),
                 storedDateTime(query.value(4).toString()));
    }
    return static_cast<int>(rows.Count());
}

int loadDataFromDB(QSqlQuery& query, const TReportFilter& filter, TCalculatingRptList& rows)
{
    try {
        return loadReportRows(query, filter, rows);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, kWhereLoad, QString::fromUtf8(e.what()));
    }
    rows = TCalculatingRptList();
    return 0;
}

QStringList storedCurrencies(QSqlQuery& query)
{
    const auto finish = qScopeGuard([&query] { query.finish(); });
    execSql(query, TDaoSqlite::getCurrencues());
    QStringList codes;
    // Voucher counts carry an empty currency: that is no code to choose.
    while (query.next()) {
        const QString code = query.value(0).toString();
        if (!code.isEmpty())
            codes.append(code);
    }
    return codes;
}

QString reportSubHeader(bool payIn, bool payOut)
{
    if (!payIn)
        return u"WYPŁATA"_s;
    return payOut ? u"BILANS"_s : u"WPŁATA"_s;
}

QString denomFieldName(int denom)
{
    return u'n' + QString::number(denom);
}

void TReportDataSet::First()
{
    // A new row list starts at its first row; only the record count starts again.
    FRecNo = 0;
}

void TReportDataSet::Next()
{
    FRows.Next();
    ++FRecNo;
}

bool TReportDataSet::Eof() const
{
    return FRecNo >= FRows.Count();
}

QVariant TReportDataSet::GetValue(const QString& fieldName)
{
    const TCalculatingRpt& row = FRows.CurrentItem();
    if (fieldName.compare(u"cashier"_s, Qt::CaseInsensitive) == 0)
        return row.OperatorName;
    if (fieldName.compare(u"date"_s, Qt::CaseInsensitive) == 0)
        return row.ComputerDate.toString(u"yyyy-MM-dd hh:mm"_s);

    if (fieldName.compare(u"currency"_s, Qt::CaseInsensitive) == 0)
        return row.Calculating ? currencyOf(*row.Calculating) : QString();

    if (fieldName.compare(u"vouchers"_s, Qt::CaseInsensitive) == 0) {
        if (!row.Calculating || !row.Calculating->data.IsVoucherCount())
            return QVariant();
        qint64 vouchers = 0;
        for (const TCalculatingDenomItem& item : row.Calculating->data.items)
            if (item.denom == kVoucherCurrency)
                vouchers = checkedAdd(vouchers, textToInt32(item.fit));
        return QVariant::fromValue<qint64>(row.Calculating->direction == 1 ? -vouchers : vouchers);
    }

    const bool payOut = row.Calculating && row.Calculating->direction == 1;
    if (fieldName.compare(u"amount"_s, Qt::CaseInsensitive) == 0) {
        if (!row.Calculating)
            return QVariant::fromValue<qint64>(0);
        const qint64 amount = row.Calculating->data.TotalAmmount();
        return QVariant::fromValue<qint64>(payOut ? -amount : amount);
    }
    if (fieldName.startsWith(u'n')) {
        qint32 denom = 0;
        try {
            denom = textToInt32(fieldName.mid(1));
        } catch (const EConvertError&) {
            return u"NaN"_s;
        }
        if (!row.Calculating)
            return QVariant();
        const qint64 pieces = TCalculatingRptList::CountPiecesOfDenom(row.Calculating->data, QString::number(denom));
        return QVariant::fromValue<qint64>(payOut ? -pieces : pieces);
    }
    return QVariant();
}

// A report stored with no one signed in has no user row; it is listed as the report grid lists it.
QString reportOperatorText(const QVariant& name, const QVariant& surname)
{
    if (name.isNull() && surname.isNull())
        return u"(bez operatora)"_s;
    return name.toString() + u' ' + surname.toString();
}

QString TPieceColumn::caption() const
{
    return vouchers() ? kVoucherCurrency : QString::number(denom);
}

QList<int> reportDenomsOf(const QString& currency)
{
    if (currency == u"EUR")
        return {5, 10, 20, 50, 100, 200, 500};
    if (currency == u"PLN")
        return QList<int>(kReportDenoms.begin(), kReportDenoms.end());
    return {};
}

QString undirectedGroupCaption()
{
    return u"Bez typu operacji (zapisane w trybie pracy w tle)"_s;
}

TReportContent prepareReportContent(TCalculatingRptList& rows, const QString& subHeader, const QString& currencyText,
                                    bool undirectedApart)
{
    const QDateTime now = TClock::now();
    TReportContent content;
    content.lbHeader = u"Raport operacji kasowej"_s;
    content.lbSubHeader = subHeader;
    content.lbDateTime = now.toString(u"yyyy-MM-dd hh:mm:ss"_s);
    content.lbCounter = QString::number(rows.Count());
    content.lbCurrency = currencyText;
    content.lbCompany = u"Norvex kasjer © 2025"_s;
    content.companyLine = u"Norvex Sp. z o.o."_s;
    content.generated = u"wygenerowano "_s + now.toString(u"hh:mm:ss yyyy-MM-dd"_s);

    // Each currency's rows are given its own denominations; the columns are those of every currency listed.
    const QMap<QString, QSet<int>> held = heldDenoms(rows);
    QMap<QString, QSet<int>> denomsOf;
    QSet<int> columnDenoms;
    for (auto it = held.cbegin(); it != held.cend(); ++it) {
        if (it.key() == kVoucherCurrency)
            continue;
        QSet<int> denoms(it.value());
        const QList<int> fixed = reportDenomsOf(it.key());
        // PLN keeps the report's six columns; elsewhere whatever a count holds has a column too.
        if (it.key() == u"PLN")
            denoms = QSet<int>(fixed.begin(), fixed.end());
        else
            denoms.unite(QSet<int>(fixed.begin(), fixed.end()));
        denomsOf.insert(it.key(), denoms);
        columnDenoms.unite(denoms);
    }
    if (columnDenoms.isEmpty() && !held.contains(kVoucherCurrency))
        columnDenoms = QSet<int>(kReportDenoms.begin(), kReportDenoms.end());
    QList<int> sorted(columnDenoms.begin(), columnDenoms.end());
    std::sort(sorted.begin(), sorted.end());
    for (const int denom : std::as_const(sorted))
        content.pieceColumns.append(TPieceColumn{denom});
    if (held.contains(kVoucherCurrency))
        content.pieceColumns.append(TPieceColumn{0});

    TReportGroup directed;
    TReportGroup undirected;
    undirected.caption = undirectedGroupCaption();
    TGroupSums directedSums;
    TGroupSums undirectedSums;
    QSet<QString> currencies;

    TReportDataSet dataSet(rows);
    dataSet.First();
    while (!dataSet.Eof()) {
        const TCalculating* count = rows.CurrentItem().Calculating.get();
        const bool apart = undirectedApart && count && !isDirected(count);
        TReportRecord record;
        record.date = dataSet.GetValue(u"date"_s).toString();
        record.cashier = dataSet.GetValue(u"cashier"_s).toString();
        record.currency = dataSet.GetValue(u"currency"_s).toString();
        record.reportId = count ? count->id : 0;
        const qint64 amount = dataSet.GetValue(u"amount"_s).toLongLong();
        record.amount = formatReportAmount(amount);
        QList<QVariant> pieces;
        const QSet<int> ownDenoms = denomsOf.value(record.currency);
        for (const TPieceColumn& column : std::as_const(content.pieceColumns)) {
            QVariant value;
            if (!count)
                value = QVariant();
            else if (column.vouchers())
                value = dataSet.GetValue(u"vouchers"_s);
            else if (!count->data.IsVoucherCount() && ownDenoms.contains(column.denom))
                value = dataSet.GetValue(denomFieldName(column.denom));
            pieces.append(value);
            record.pieces.append(value.isNull() ? QString() : QString::number(value.toLongLong()));
        }
        // A row without a counting result adds nothing to any currency.
        if (count) {
            (apart ? undirectedSums : directedSums).add(record.currency, amount, pieces);
            currencies.insert(record.currency);
        }
        (apart ? undirected : directed).records.append(record);
        dataSet.Next();
    }

    content.showCurrency = currencies.size() > 1;
    if (!directed.records.isEmpty() || undirected.records.isEmpty()) {
        directed.totals = directedSums.totals(u"ŁĄCZNIE"_s, content.showCurrency, content.pieceColumns.size());
        content.groups.append(directed);
    }
    if (!undirected.records.isEmpty()) {
        undirected.totals =
            undirectedSums.totals(u"RAZEM BEZ TYPU"_s, content.showCurrency, content.pieceColumns.size());
        content.groups.append(undirected);
    }
    return content;
}

QString formatReportAmount(qint64 amount)
{
    // Read by a person like every amount on screen: thousands apart, a minus sign.
    return FormatAmount(amount);
}

QString alertListCaption()
{
    return u"Liczenia z alertami (oznaczone „!”):"_s;
}

QString alertMark()
{
    return u"!"_s;
}

void markCountAlerts(QSqlQuery& query, TReportContent& content)
{
    QList<qint32> ids;
    for (const TReportGroup& group : std::as_const(content.groups))
        for (const TReportRecord& record : group.records)
            if (record.reportId > 0)
                ids.append(record.reportId);
    if (ids.isEmpty())
        return;
    const QHash<qint32, QStringList> kinds = TCountAlerts::kindsByReport(query, ids);
    if (kinds.isEmpty())
        return;
    QList<qint32> listed;
    for (TReportGroup& group : content.groups)
        for (TReportRecord& record : group.records) {
            record.alerted = kinds.contains(record.reportId);
            if (record.alerted && !listed.contains(record.reportId))
                listed.append(record.reportId);
        }
    for (const qint32 id : std::as_const(listed)) {
        QString date;
        for (const TReportGroup& group : std::as_const(content.groups))
            for (const TReportRecord& record : group.records)
                if (record.reportId == id)
                    date = record.date;
        for (const TCountAlert& a : TCountAlerts::forReport(query, id))
            content.alertLines.append(u"nr %1, %2 – %3: %4 (%5)"_s.arg(
                QString::number(id), date, TCountAlert::kindName(a.kind), a.text, a.stateText()));
    }
}
