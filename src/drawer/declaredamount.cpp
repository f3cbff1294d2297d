/*
 * Holds the amount declared for a count and its seal number, compares the declared amount with the
 * counted one, and stores, describes and searches these values. TDeclaredAmount does the
 * arithmetic and the reading of typed text; TDeclaredAmounts keeps one table row per count.
 * Amounts are scaled integers, and a missing amount is an empty optional, or NULL in the table,
 * which is different from a declared zero. The seal is stored twice, as typed and in the form
 * normalizeSeal gives, and save and findSeal must both use that form for a search to succeed.
 */
#include "drawer/declaredamount.h"

#include "base/clock.h"
#include "model/amountformat.h"
#include "model/countingresult.h"
#include "storage/dbconnection.h"

using namespace Qt::StringLiterals;

std::optional<qint64> TDeclaredAmount::difference(qint64 counted) const
{
    // No declared amount is not the same as a difference of zero, so the caller has to test for a
    // value.
    if (!declared)
        return std::nullopt;
    return counted - *declared;
}

QString TDeclaredAmount::differenceText(qint64 counted, const QString& unit) const
{
    const std::optional<qint64> diff = difference(counted);
    if (!diff)
        return QString();
    // What the operator reads is what the booking will say: a hundredth is the least that differs.
    const qint64 cents = (*diff < 0 ? -*diff + 50 : *diff + 50) / 100;
    // The division by 100 rounds half up to hundredths of the currency unit: a difference of 49
    // gives 99 / 100 = 0 and counts as equal, 50 gives 100 / 100 = 1 and is reported. The sign was
    // taken off first, so a shortage is rounded like a surplus.
    if (cents == 0)
        return u"zgodna"_s;
    return (*diff > 0 ? u"nadwyżka "_s : u"niedobór "_s) + FormatMoney(*diff < 0 ? -*diff : *diff, unit);
}

std::optional<qint64> TDeclaredAmount::parseAmount(const QString& text)
{
    QString plain;
    for (const QChar c : text) {
        // Thousands set apart by a space, a no-break space or a narrow one, as amounts are shown.
        if (!c.isSpace() && c != QChar(0x00a0) && c != QChar(0x202f))
            plain.append(c);
    }
    if (plain.isEmpty())
        return std::nullopt;
    if (plain.endsWith(u"PLN"_s, Qt::CaseInsensitive) || plain.endsWith(u"EUR"_s, Qt::CaseInsensitive) ||
        plain.endsWith(u"BON"_s, Qt::CaseInsensitive))
        plain.chop(3);
    // From here on a comma and a point mean the same. "1 050,50 PLN" has become "1050.50", which
    // has two digits after the point and passes.
    plain.replace(u',', u'.');
    // Only one separator is allowed and it is a decimal one, so a text with thousands marks is
    // refused instead of misread: "1.050,50" has two points by now, and "1,234" has three
    // decimals. The message quotes the text as it was typed.
    if (plain.startsWith(u'-') || plain.startsWith(u'+') || plain.count(u'.') > 1 || plain.startsWith(u'.') ||
        plain.endsWith(u'.') || (plain.contains(u'.') && plain.size() - plain.indexOf(u'.') - 1 > 2))
        throw EConvertError(("'" + text.toStdString() + "' is not a valid amount"));
    const qint64 value = textToAmount(plain);
    if (value < 0)
        throw EConvertError(("'" + text.toStdString() + "' is not a valid amount"));
    return value;
}

QString TDeclaredAmount::normalizeSeal(const QString& text)
{
    // Only blanks and case are levelled, so "ab 12-3" gives "AB12-3" with the dash kept. The
    // stored seal_key values were made by this rule; if it changes, they have to be computed
    // again.
    QString key;
    for (const QChar c : text)
        if (!c.isSpace())
            key.append(c.toUpper());
    return key;
}

QStringList TDeclaredAmounts::createStatements()
{
    // The primary key on id_report is what limits a count to one row and lets save replace it.
    return {
        uR"(CREATE TABLE IF NOT EXISTS "main"."declared_amounts" ("id_report" INTEGER PRIMARY KEY NOT NULL REFERENCES "reports" ("id") ON DELETE CASCADE, "declared" INTEGER, "currency" TEXT, "seal_no" TEXT, "seal_key" TEXT, "second_person" TEXT, "changed_at" DATETIME))"_s,
        uR"(CREATE INDEX IF NOT EXISTS "idx_declared_amounts_seal" ON "declared_amounts" ("seal_key"))"_s,
    };
}

std::optional<TDeclaredAmount> TDeclaredAmounts::find(QSqlQuery& query, qint32 reportId)
{
    if (reportId <= 0 || !tableExists(query, u"declared_amounts"_s))
        return std::nullopt;
    execSql(
        query,
        uR"(SELECT "declared", "seal_no", "second_person" FROM "declared_amounts" WHERE "id_report" = :id_report)"_s,
        {{u"id_report"_s, reportId}});
    if (!query.next()) {
        query.finish();
        return std::nullopt;
    }
    TDeclaredAmount value;
    value.reportId = reportId;
    // NULL leaves declared empty; reading it straight as a number would turn "not given" into 0.
    if (!query.value(0).isNull())
        value.declared = query.value(0).toLongLong();
    value.sealNo = query.value(1).toString();
    value.secondPerson = query.value(2).toString();
    query.finish();
    return value;
}

void TDeclaredAmounts::save(QSqlQuery& query, const TDeclaredAmount& value, const QString& currency)
{
    // A second person alone does not keep a row: without an amount and a seal the row is removed.
    if (value.isEmpty()) {
        execSql(query, uR"(DELETE FROM "declared_amounts" WHERE "id_report" = :id_report)"_s,
                {{u"id_report"_s, value.reportId}});
        return;
    }
    // Replaces the complete row, so value must carry everything that is to remain; a field left
    // empty overwrites the stored one with NULL.
    execSql(
        query,
        uR"(INSERT OR REPLACE INTO "declared_amounts" ("id_report", "declared", "currency", "seal_no", "seal_key", "second_person", "changed_at") VALUES (:id_report, :declared, :currency, :seal_no, :seal_key, :second_person, :changed_at))"_s,
        {{u"id_report"_s, value.reportId},
         {u"declared"_s, value.declared ? QVariant(*value.declared) : QVariant()},
         {u"currency"_s, currency},
         {u"seal_no"_s, value.sealNo.isEmpty() ? QVariant() : QVariant(value.sealNo)},
         {u"seal_key"_s, value.sealNo.isEmpty() ? QVariant() : QVariant(TDeclaredAmount::normalizeSeal(value.sealNo))},
         {u"second_person"_s, value.secondPerson.isEmpty() ? QVariant() : QVariant(value.secondPerson)},
         {u"changed_at"_s, formatDbDateTime(TClock::now())}});
}

QStringList TDeclaredAmounts::changeTexts(const TDeclaredAmount& before, const TDeclaredAmount& after,
                                          const QString& unit)
{
    QStringList texts;
    const auto amountText = [&unit](const std::optional<qint64>& amount) {
        return amount ? FormatMoney(*amount, unit) : u"brak"_s;
    };
    if (before.declared != after.declared)
        texts.append(u"Kwota deklarowana: %1 -> %2"_s.arg(amountText(before.declared), amountText(after.declared)));
    // Taking the second person away produces no text; only a newly named one is recorded.
    if (before.secondPerson != after.secondPerson && !after.secondPerson.isEmpty())
        texts.append(u"Potwierdzenie różnicy – druga osoba: %1"_s.arg(after.secondPerson));
    if (before.sealNo != after.sealNo)
        texts.append(u"Nr plomby / koperty: %1 -> %2"_s.arg(before.sealNo.isEmpty() ? u"brak"_s : before.sealNo,
                                                            after.sealNo.isEmpty() ? u"brak"_s : after.sealNo));
    return texts;
}

QList<TDeclaredAmounts::TSealHit> TDeclaredAmounts::findSeal(QSqlQuery& query, const QString& sealNo, bool prefix,
                                                             int limit)
{
    QList<TSealHit> hits;
    const QString key = TDeclaredAmount::normalizeSeal(sealNo);
    // An empty key with prefix would become the pattern "%" and match every stored seal.
    if (key.isEmpty() || !tableExists(query, u"declared_amounts"_s))
        return hits;
    QString escaped = key;
    // The backslash must be doubled first, or the ones added before % and _ would be doubled as
    // well. "A_1" becomes "A\_1", where the underscore matches only itself.
    escaped.replace(u"\\"_s, u"\\\\"_s).replace(u"%"_s, u"\\%"_s).replace(u"_"_s, u"\\_"_s);
    // SQLite takes a LIMIT of -1 as no limit. The left join keeps counts whose user is not found,
    // with an empty operator name.
    execSql(
        query,
        uR"(SELECT d."id_report", d."seal_no", r."date", d."declared", r."amount", r."currency", TRIM(COALESCE(u."name", '') || ' ' || COALESCE(u."surname", '')) FROM "declared_amounts" d JOIN "reports" r ON r."id" = d."id_report" LEFT JOIN "users" u ON u."id" = r."id_user" WHERE d."seal_key" LIKE :pattern ESCAPE '\' ORDER BY d."id_report" DESC LIMIT :limit)"_s,
        {{u"pattern"_s, prefix ? escaped + u'%' : escaped}, {u"limit"_s, limit > 0 ? limit : -1}});
    while (query.next()) {
        TSealHit hit;
        hit.reportId = query.value(0).toInt();
        hit.sealNo = query.value(1).toString();
        hit.date = query.value(2).toString();
        if (!query.value(3).isNull())
            hit.declared = query.value(3).toLongLong();
        hit.counted = query.value(4).toDouble();
        hit.currency = query.value(5).toString();
        hit.operatorName = query.value(6).toString();
        hits.append(hit);
    }
    query.finish();
    return hits;
}
