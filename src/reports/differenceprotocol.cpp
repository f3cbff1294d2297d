/*
 * Turns one stored count into the finished texts of a difference protocol. The count, its JSON and
 * the cashier's name come from one statement; the same query object then serves the declared
 * amount and the alerts, so the first result is copied out and finished before those calls.
 */
#include "reports/differenceprotocol.h"

#include "base/clock.h"
#include "drawer/countalerts.h"
#include "drawer/declaredamount.h"
#include "model/amountformat.h"
#include "model/countingresult.h"
#include "model/serializer.h"
#include "storage/dbconnection.h"
#include "storage/statements.h"

#include <stdexcept>

using namespace Qt::StringLiterals;

TDifferenceProtocol loadDifferenceProtocol(QSqlQuery& query, qint32 reportId, const QString& desk)
{
    // The left join keeps a count whose user is missing, with an empty cashier name; a count
    // without details yields no row.
    execSql(
        query,
        uR"(SELECT r."date", TRIM(COALESCE(u."name", '') || ' ' || COALESCE(u."surname", '')), rd."data" FROM "reports" r JOIN "report_details" rd ON rd."id_report" = r."id" LEFT JOIN "users" u ON u."id" = r."id_user" WHERE r."id" = :id)"_s,
        {{u"id"_s, reportId}});
    if (!query.next()) {
        query.finish();
        throw std::runtime_error(u"no report %1"_s.arg(reportId).toStdString());
    }
    const QString storedAt = query.value(0).toString();
    const QString cashier = query.value(1).toString();
    const std::unique_ptr<TCalculating> count = TSerializer::JSONToObject(query.value(2).toString());
    query.finish();
    if (!count)
        throw std::runtime_error(u"report %1 holds no counting result"_s.arg(reportId).toStdString());

    TDifferenceProtocol p;
    p.title = u"Protokół różnicy"_s;
    p.desk = desk;
    // Desk "KASA-1" and machine "7" give "KASA-1, urządzenie nr 7"; without a desk name the comma
    // is dropped.
    if (!count->header.machineId.isEmpty())
        p.desk += (desk.isEmpty() ? u"urządzenie nr "_s : u", urządzenie nr "_s) + count->header.machineId;
    p.reportNo = QString::number(reportId);
    p.countedAt = storedAt.left(19);
    p.unit = AmountUnit(count->data);
    for (const TCalculatingDenomItem& line : count->data.items) {
        qint64 amount = 0;
        try {
            // A voucher line carries its own amount; otherwise denomination times fit, so 50 with
            // 3 pieces shows 150.
            amount = count->data.IsVoucherCount() ? textToAmount(line.amount)
                                                  : textToAmount(line.denom) * textToInt32(line.fit);
        } catch (const EConvertError&) {
            // Unreadable numbers show as 0 in this row only; the total below is computed
            // separately.
            amount = 0;
        }
        p.rows.append({line.denom, line.fit, FormatMoney(amount, p.unit)});
    }
    const qint64 counted = count->data.TotalAmmount();
    p.counted = FormatMoney(counted, p.unit);
    const TDeclaredAmount declared = TDeclaredAmounts::find(query, reportId).value_or(TDeclaredAmount());
    p.sealNo = declared.sealNo.isEmpty() ? u"–"_s : declared.sealNo;
    p.declared = declared.declared ? FormatMoney(*declared.declared, p.unit) : u"–"_s;
    p.difference = declared.declared ? declared.differenceText(counted, p.unit) : u"–"_s;
    for (const TCountAlert& a : TCountAlerts::forReport(query, reportId)) {
        QString state = a.stateText();
        if (!a.confirmedBy.isEmpty())
            state += u", zatwierdził: "_s + a.confirmedBy;
        p.alerts.append({TCountAlert::kindName(a.kind), a.text, state});
    }
    p.cashier = cashier;
    p.secondPerson = declared.secondPerson;
    p.generated = u"wygenerowano "_s + TClock::now().toString(u"hh:mm:ss yyyy-MM-dd"_s);
    // Compares with the wording of differenceText, so changing that text there means changing it
    // here.
    p.warranted = !p.alerts.isEmpty() || (declared.declared && p.difference != u"zgodna"_s);
    return p;
}
