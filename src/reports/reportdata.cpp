#include "reports/reportdata.h"

#include "base/clock.h"
#include "base/journal.h"
#include "model/serializer.h"
#include "storage/statements.h"

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

const QString kWhereLoad = u"TfrmReport.loadDataFromDB"_s;

// Stored dates are text: the full form, or the date alone for a value at midnight.
QDateTime parseStoredDate(const QVariant& value)
{
    const QString text = value.toString();
    for (const QString& format : {u"yyyy-MM-dd hh:mm:ss.zzz"_s, u"yyyy-MM-dd hh:mm:ss"_s, u"yyyy-MM-dd hh:mm"_s}) {
        const QDateTime parsed = QDateTime::fromString(text, format);
        if (parsed.isValid())
            return parsed;
    }
    const QDate date = QDate::fromString(text, u"yyyy-MM-dd"_s);
    return date.isValid() ? QDateTime(date, QTime(0, 0)) : QDateTime();
}

// A report stored with no one signed in has no user row; it is listed without an operator.
QString operatorText(const QVariant& name, const QVariant& surname)
{
    if (name.isNull() && surname.isNull())
        return QString();
    return name.toString() + u' ' + surname.toString();
}

class TFinishQuery
{
public:
    explicit TFinishQuery(QSqlQuery& query) : FQuery(query) {}
    ~TFinishQuery() { FQuery.finish(); }
    TFinishQuery(const TFinishQuery&) = delete;
    TFinishQuery& operator=(const TFinishQuery&) = delete;

private:
    QSqlQuery& FQuery;
};

qint64 checkedAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        throw std::overflow_error("Integer overflow");
    return sum;
}

} // namespace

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

    // Counts saved in background mode (direction -1) are neither pay-ins nor pay-outs.
    if (filter.payIn && filter.payOut) {
        conditions.append(u"r.direction IN (:direction_in, :direction_out)"_s);
        where.params.append({u"direction_in"_s, 0});
        where.params.append({u"direction_out"_s, 1});
    } else if (filter.payIn || filter.payOut) {
        conditions.append(u"r.direction = :direction"_s);
        where.params.append({u"direction"_s, filter.payIn ? 0 : 1});
    } else {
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

QString ReportRowsStatement(const QString& whereText)
{
    // Left join: a count stored in background mode has no user and is still listed by its number.
    return u"SELECT r.id, u.name, u.surname, rd.data, r.date\n"
           u"  FROM reports r\n"
           u"  JOIN report_details rd ON r.id = rd.id_report\n"
           u"  LEFT JOIN users u ON r.id_user = u.id\n"
           u" WHERE "_s +
           whereText + u"\n ORDER BY r.id DESC"_s;
}

int LoadReportRows(QSqlQuery& query, const TReportFilter& filter, TCalculatingRptList& rows)
{
    rows = TCalculatingRptList();
    const TWhereClause where = BuildWhereClause(filter);
    TFinishQuery finish(query);
    ExecSql(query, ReportRowsStatement(where.text), where.params);
    while (query.next()) {
        std::unique_ptr<TCalculating> result = TSerializer::JSONToObject(query.value(3).toString());
        if (!result)
            AddToLog(TLogLevel::Warning, kWhereLoad,
                     u"report %1 holds no counting result; listed without amount and pieces"_s.arg(
                         query.value(0).toLongLong()));
        rows.Add(std::move(result), operatorText(query.value(1), query.value(2)), parseStoredDate(query.value(4)));
    }
    return static_cast<int>(rows.Count());
}

int loadDataFromDB(QSqlQuery& query, const TReportFilter& filter, TCalculatingRptList& rows)
{
    try {
        return LoadReportRows(query, filter, rows);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, kWhereLoad, QString::fromUtf8(e.what()));
    }
    rows = TCalculatingRptList();
    return 0;
}

QStringList StoredCurrencies(QSqlQuery& query)
{
    TFinishQuery finish(query);
    ExecSql(query, TDaoSqlite::getCurrencues());
    QStringList codes;
    // Voucher counts carry an empty currency: that is no code to choose.
    while (query.next()) {
        const QString code = query.value(0).toString();
        if (!code.isEmpty())
            codes.append(code);
    }
    return codes;
}

QString ReportSubHeader(bool payIn, bool payOut)
{
    if (!payIn)
        return u"WYPŁATA"_s;
    return payOut ? u"BILANS"_s : u"WPŁATA"_s;
}

QString DenomFieldName(int denom)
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

TReportContent PrepareReportContent(TCalculatingRptList& rows, const QString& subHeader, const QString& currencyText)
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

    TReportDataSet dataSet(rows);
    qint64 amountSum = 0;
    std::array<qint64, kReportDenoms.size()> pieceSums{};
    dataSet.First();
    while (!dataSet.Eof()) {
        TReportRecord record;
        record.date = dataSet.GetValue(u"date"_s).toString();
        record.cashier = dataSet.GetValue(u"cashier"_s).toString();
        const qint64 amount = dataSet.GetValue(u"amount"_s).toLongLong();
        record.amount = FormatReportAmount(amount);
        amountSum = checkedAdd(amountSum, amount);
        for (std::size_t i = 0; i < kReportDenoms.size(); ++i) {
            const QVariant pieces = dataSet.GetValue(DenomFieldName(kReportDenoms[i]));
            if (pieces.isNull())
                continue;
            record.pieces[i] = QString::number(pieces.toLongLong());
            pieceSums[i] = checkedAdd(pieceSums[i], pieces.toLongLong());
        }
        content.records.append(record);
        dataSet.Next();
    }
    content.totals.amount = FormatReportAmount(amountSum);
    for (std::size_t i = 0; i < kReportDenoms.size(); ++i)
        content.totals.pieces[i] = QString::number(pieceSums[i]);
    return content;
}

QString FormatReportAmount(qint64 amount)
{
    // Unsigned magnitude: negating the minimum value would overflow. Hundredths round half away from zero.
    const quint64 magnitude = amount < 0 ? 0 - static_cast<quint64>(amount) : static_cast<quint64>(amount);
    const quint64 cents = (magnitude + 50) / 100;
    const QString text = QString::number(cents / 100) + u',' + QString::number(cents % 100).rightJustified(2, u'0');
    return amount < 0 && cents != 0 ? u'-' + text : text;
}
