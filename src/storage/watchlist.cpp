/*
 * Parses a CSV of suspect serial numbers and keeps the accepted ones in a database table. ParseCsv
 * works on bytes alone and returns good entries beside the problems, so a caller can look at both
 * before Import writes anything. The database methods share the caller's query and finish it
 * before returning normally. Find looks up by number only; matches() then decides whether an
 * entry's currency and denomination fit the note at hand.
 */
#include "storage/watchlist.h"

#include "base/clock.h"
#include "base/codepage.h"
#include "storage/dbconnection.h"
#include "storage/serialindex.h"
#include "storage/serialstatements.h"
#include "storage/statements.h"

#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QStringDecoder>

namespace {

// The result has to be taken as a QString: decode() returns a proxy that does its work on
// conversion, and hasError() knows nothing before that.
bool isUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    [[maybe_unused]] const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

// Chosen anew for each line. The semicolon wins, so "AB1234;PLN;100;old, torn" keeps the comma
// inside its note.
QChar separatorOf(const QString& line)
{
    if (line.contains(QLatin1Char(';')))
        return QLatin1Char(';');
    if (line.contains(QLatin1Char(',')))
        return QLatin1Char(',');
    return QLatin1Char('\t');
}

QString unquote(QString field)
{
    // Outer blanks go first, or they would hide the quotes. The size test keeps a lone quote from
    // counting as both opening and closing one. With the quotes off, "a ""b""" becomes a "b".
    field = field.trimmed();
    if (field.size() >= 2 && field.startsWith(QLatin1Char('"')) && field.endsWith(QLatin1Char('"')))
        field = field.mid(1, field.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
    return field.trimmed();
}

QString key(const QString& serial, const QString& currency, const QString& denom)
{
    // The separator keeps the parts apart: without it, number AB12 with denomination 100 would
    // equal number AB12100 with none. The note is left out, so entries differing only in their
    // note count as one.
    return serial + QLatin1Char('\x1f') + currency + QLatin1Char('\x1f') + denom;
}

} // namespace

bool TSuspectSerial::matches(const QString& noteCurrency, const QString& noteDenom) const
{
    // An empty field of the entry accepts any note. The values are compared as text, without
    // regard to case.
    if (!currency.isEmpty() && currency.compare(noteCurrency.trimmed(), Qt::CaseInsensitive) != 0)
        return false;
    if (!denom.isEmpty() && denom.compare(noteDenom.trimmed(), Qt::CaseInsensitive) != 0)
        return false;
    return true;
}

TSuspectCsv TSuspectList::ParseCsv(const QByteArray& bytes)
{
    TSuspectCsv result;
    QByteArray body = bytes;
    // Removed before the encoding is judged, so that neither decoding sees the mark.
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    result.utf8 = isUtf8(body);
    const QString text = result.utf8 ? QString::fromUtf8(body) : decodeWindows1250(body);

    static const QRegularExpression serialForm(QStringLiteral("^[A-Z0-9]{4,40}$"));
    static const QRegularExpression currencyForm(QStringLiteral("^[A-Z]{3}$"));
    static const QRegularExpression denomForm(QStringLiteral("^[0-9]{1,6}$"));
    static const QRegularExpression digit(QStringLiteral("[0-9]"));

    // "\r\n" stands first in the pattern so that it counts as one break; otherwise the reported
    // line numbers would run ahead.
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int lineNo = static_cast<int>(i) + 1;
        const QString line = lines.at(i);
        if (line.trimmed().isEmpty())
            continue;
        QStringList fields = line.split(separatorOf(line));
        for (QString& f : fields)
            f = unquote(f);
        if (lineNo == 1 && !fields.first().contains(digit)) {
            result.header = true;
            continue;
        }
        const auto problem = [&](const QString& reason) { result.problems.append({lineNo, reason}); };
        // Empty fields count too: "AB1234;PLN;100;note;" has five and is refused.
        if (fields.size() > 4) {
            problem(QStringLiteral("za dużo kolumn (%1, najwyżej 4)").arg(fields.size()));
            continue;
        }
        TSuspectSerial entry;
        // value() gives an empty string for a column the line lacks, so a number alone makes an
        // entry for any currency and denomination.
        entry.serialNo = TSerialIndex::normalize(fields.value(0));
        entry.currency = fields.value(1).toUpper();
        entry.denom = fields.value(2);
        entry.note = fields.value(3);
        if (entry.serialNo.isEmpty()) {
            problem(QStringLiteral("brak numeru seryjnego"));
            continue;
        }
        if (!serialForm.match(entry.serialNo).hasMatch()) {
            problem(QStringLiteral("numer seryjny \"%1\" ma niedozwolone znaki lub złą długość").arg(fields.value(0)));
            continue;
        }
        if (!entry.currency.isEmpty() && !currencyForm.match(entry.currency).hasMatch()) {
            problem(QStringLiteral("waluta \"%1\" nie jest trzyliterowym kodem").arg(fields.value(1)));
            continue;
        }
        if (!entry.denom.isEmpty() && !denomForm.match(entry.denom).hasMatch()) {
            problem(QStringLiteral("nominał \"%1\" nie jest liczbą").arg(entry.denom));
            continue;
        }
        result.entries.append(entry);
    }
    return result;
}

int TSuspectList::Import(QSqlQuery& query, const QList<TSuspectSerial>& entries)
{
    // List returns a complete copy and finishes the query, which leaves it free for the inserts
    // below.
    QSet<QString> known;
    for (const TSuspectSerial& s : List(query))
        known.insert(key(s.serialNo, s.currency, s.denom));
    const QString now = formatDbDateTime(TClock::now());
    int added = 0;
    execSql(query, TDaoSqlite::beginTransaction());
    try {
        for (const TSuspectSerial& s : entries) {
            const QString k = key(s.serialNo, s.currency, s.denom);
            if (known.contains(k))
                continue;
            // Also catches repeats within the import itself: of three entries, one already listed
            // and two alike, one is added.
            known.insert(k);
            execSql(query, TDaoSerials::addSuspect(),
                    {{QStringLiteral("serial_no"), s.serialNo},
                     {QStringLiteral("currency"), s.currency},
                     {QStringLiteral("denom"), s.denom},
                     {QStringLiteral("note"), s.note},
                     {QStringLiteral("dt_add"), now}});
            ++added;
        }
        execSql(query, TDaoSqlite::commitTransaction());
    } catch (...) {
        // Releases the failed statement before the same query object runs the rollback.
        query.finish();
        try {
            execSql(query, TDaoSqlite::rollbackTransaction());
        } catch (const std::exception&) {
            // The import's own failure is the one to report.
        }
        throw;
    }
    query.finish();
    return added;
}

QList<TSuspectSerial> TSuspectList::List(QSqlQuery& query)
{
    QList<TSuspectSerial> list;
    execSql(query, TDaoSerials::listSuspects());
    while (query.next()) {
        list.append({query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
                     query.value(3).toString(), query.value(4).toString()});
    }
    query.finish();
    return list;
}

int TSuspectList::Clear(QSqlQuery& query)
{
    execSql(query, TDaoSerials::clearSuspects());
    // Must be read before finish(): an inactive query answers -1, as does a driver that cannot
    // tell, and the return below turns that into 0.
    const int removed = query.numRowsAffected();
    query.finish();
    return std::max(0, removed);
}

QList<TSuspectSerial> TSuspectList::Find(QSqlQuery& query, const QStringList& serials)
{
    QList<TSuspectSerial> list;
    if (serials.isEmpty())
        return list;
    // Prepared once and run again for each number. Entries come back in the order of the numbers,
    // and a number given twice brings its entries twice.
    if (!query.prepare(TDaoSerials::findSuspect()))
        throw EDatabaseError(query.lastError().text().toStdString());
    for (const QString& serial : serials) {
        query.bindValue(0, serial);
        if (!query.exec())
            throw EDatabaseError(query.lastError().text().toStdString());
        // One number may have several entries, for different currencies or denominations. The date
        // added is left empty here.
        while (query.next())
            list.append({query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
                         query.value(3).toString(), QString()});
    }
    query.finish();
    return list;
}
