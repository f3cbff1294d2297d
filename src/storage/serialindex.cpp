#include "storage/serialindex.h"

#include "base/journal.h"

#include "model/countingresult.h"
#include "model/serializer.h"
#include "storage/dbconnection.h"
#include "storage/serialstatements.h"
#include "storage/statements.h"

#include <QSqlError>

#include <QHash>
#include <QSet>

#include <algorithm>
#include <functional>
#include <limits>

namespace {

void run(QSqlQuery& query)
{
    if (!query.exec())
        throw EDatabaseError(query.lastError().text().toStdString());
}

void prepare(QSqlQuery& query, const QString& text)
{
    if (!query.prepare(text))
        throw EDatabaseError(query.lastError().text().toStdString());
}

bool hasIndexedColumn(QSqlQuery& query)
{
    execSql(query, TDaoSerials::columnExists(), {{QStringLiteral("name"), QStringLiteral("indexed")}});
    const bool exists = query.next() && query.value(0).toInt() > 0;
    query.finish();
    return exists;
}

bool indexExists(QSqlQuery& query, const QString& name)
{
    execSql(query, TDaoSerials::indexExists(), {{QStringLiteral("name"), name}});
    const bool exists = query.next() && query.value(0).toInt() > 0;
    query.finish();
    return exists;
}

QString operatorName(const QVariant& name, const QVariant& surname)
{
    if (name.isNull() && surname.isNull())
        return QString();
    return QString(name.toString() + QLatin1Char(' ') + surname.toString()).trimmed();
}

TSerialHit hitFromRow(const QSqlQuery& q)
{
    TSerialHit hit;
    hit.serialNo = q.value(0).toString();
    hit.denom = q.value(1).toString();
    hit.currency = q.value(2).toString();
    hit.reportId = q.value(3).toInt();
    hit.date = q.value(4).toString();
    hit.operatorName = operatorName(q.value(5), q.value(6));
    hit.direction = q.value(7).isNull() ? -1 : q.value(7).toInt();
    return hit;
}

// The first text that sorts after every text starting with the prefix.
QString prefixEnd(const QString& prefix)
{
    QString end = prefix;
    while (!end.isEmpty()) {
        const char16_t last = end.back().unicode();
        if (last < 0xFFFF) {
            end.back() = QChar(char16_t(last + 1));
            return end;
        }
        end.chop(1);
    }
    return QString();
}

bool matches(const TSerialPattern& pattern, const QString& normalized)
{
    return pattern.prefix ? normalized.startsWith(pattern.text) : normalized == pattern.text;
}

// Reads the counts with an id in (after, upTo] from their JSON and keeps the numbers that match.
void searchJson(QSqlQuery& query, qint32 after, qint32 upTo, const TSerialPattern& pattern, QList<TSerialHit>& hits)
{
    execSql(query, TDaoSerials::pendingReports(),
            {{QStringLiteral("filled"), after}, {QStringLiteral("fill_upto"), upTo}});
    while (query.next()) {
        const std::unique_ptr<TCalculating> report = TSerializer::JSONToObject(query.value(5).toString());
        if (!report)
            continue;
        for (const TCalculatingSerialNo& serial : report->serialNo) {
            const QString normalized = TSerialIndex::normalize(serial.serialNo);
            if (normalized.isEmpty() || !matches(pattern, normalized))
                continue;
            TSerialHit hit;
            hit.serialNo = normalized;
            hit.denom = serial.denom;
            hit.currency = serial.currency;
            hit.reportId = query.value(0).toInt();
            hit.date = query.value(1).toString();
            hit.operatorName = operatorName(query.value(2), query.value(3));
            hit.direction = query.value(4).isNull() ? -1 : query.value(4).toInt();
            hits.append(hit);
        }
    }
    query.finish();
}

// Counts that are not in the index (yet) are searched in their stored JSON, the way they will be indexed:
// those the one-time fill has not reached and those stored since the last indexNew.
void searchPending(QSqlQuery& query, const TSerialFillState& state, const TSerialPattern& pattern,
                   QList<TSerialHit>& hits)
{
    constexpr qint32 Last = std::numeric_limits<qint32>::max();
    if (!state.tablesExist) {
        searchJson(query, 0, Last, pattern, hits);
        return;
    }
    // The fill's rows are found through their index only once it is built; until then their counts are
    // read from the JSON too.
    if (!state.done())
        searchJson(query, state.filledIndexed ? state.filled : 0, state.fillUpTo, pattern, hits);
    searchJson(query, std::max(state.indexed, state.fillUpTo), Last, pattern, hits);
}

} // namespace

QString TSerialHit::directionText() const
{
    if (direction == 0)
        return QStringLiteral("wpłata");
    if (direction == 1)
        return QStringLiteral("wypłata");
    return QString();
}

std::optional<TSerialPattern> TSerialPattern::parse(const QString& input, QString* problem)
{
    const auto fail = [problem](const QString& why) {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    QString text = TSerialIndex::normalize(input);
    TSerialPattern pattern;
    if (text.endsWith(QLatin1Char('*'))) {
        pattern.prefix = true;
        text.chop(1);
    }
    if (text.contains(QLatin1Char('*')))
        return fail(QStringLiteral("Gwiazdka może stać tylko na końcu numeru."));
    if (text.isEmpty())
        return fail(QStringLiteral("Podaj numer seryjny lub jego początek zakończony gwiazdką."));
    pattern.text = text;
    return pattern;
}

QString TSerialIndex::normalize(const QString& serialNo)
{
    return serialNo.trimmed().toUpper();
}

void TSerialIndex::checkStructure(QSqlQuery& query)
{
    const bool existed = tableExists(query, QStringLiteral("serial_numbers"));
    const bool complete = existed && tableExists(query, QStringLiteral("suspect_serial_numbers"));
    if (!complete) {
        for (const QString& statement : TDaoSerials::newStructure())
            execSql(query, statement);
    }
    if (!hasIndexedColumn(query)) {
        for (const QString& statement : TDaoSerials::addIndexedColumn())
            execSql(query, statement);
    }
    if (!existed)
        execSql(query, TDaoSerials::startFill());
    // A fill with nothing left to do gets the index over its rows now: a new file has nothing to fill, and a
    // file from before the fill kept its rows apart has them under the big index already (the index over the
    // fill's rows stays empty there). Without it every search would read those counts from their JSON as well
    // and show each of their hits twice.
    const TSerialFillState state = fillState(query);
    if (state.filled >= state.fillUpTo && !state.filledIndexed)
        execSql(query, TDaoSerials::createFilledIndex());
    query.finish();
}

namespace {

// A JSON string literal of the text.
void appendJsonString(QString& out, const QString& text)
{
    out += QLatin1Char('"');
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'"' || u == u'\\') {
            out += QLatin1Char('\\');
            out += c;
        } else if (u < 0x20) {
            out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    out += QLatin1Char('"');
}

} // namespace

void TSerialIndex::indexReport(QSqlQuery& query, const TCalculating& report, TPart part)
{
    execSql(query, TDaoSerials::deleteReportSerials(), {{QStringLiteral("id_report"), report.id}});
    query.finish();
    // One statement for the whole count: a count of a few hundred notes would otherwise be a few hundred
    // executions, each dearer than the insert it makes.
    QString rows;
    rows.reserve(report.serialNo.size() * 32 + 2);
    rows += QLatin1Char('[');
    qsizetype added = 0;
    for (const TCalculatingSerialNo& serial : report.serialNo) {
        const QString normalized = normalize(serial.serialNo);
        if (normalized.isEmpty())
            continue;
        rows += added++ == 0 ? QStringLiteral("[") : QStringLiteral(",[");
        appendJsonString(rows, serial.currency);
        rows += QLatin1Char(',');
        appendJsonString(rows, serial.denom);
        rows += QLatin1Char(',');
        appendJsonString(rows, normalized);
        rows += QLatin1Char(']');
    }
    rows += QLatin1Char(']');
    if (added == 0)
        return;
    execSql(query, TDaoSerials::addReportSerials(),
            {{QStringLiteral("id_report"), report.id},
             {QStringLiteral("rows"), rows},
             {QStringLiteral("merged"), static_cast<int>(part)}});
    query.finish();
}

TSerialFillState TSerialIndex::fillState(QSqlQuery& query)
{
    TSerialFillState state;
    state.tablesExist = tableExists(query, QStringLiteral("serial_index_fill"));
    if (!state.tablesExist)
        return state;
    // A file opened only for reading may not have been given "indexed" yet: its counts were indexed with
    // their store, so the mark stands at the fill's end.
    execSql(query, hasIndexedColumn(query) ? TDaoSerials::fillState() : TDaoSerials::fillStateWithoutIndexed());
    if (query.next()) {
        state.fillUpTo = query.value(0).toInt();
        state.filled = query.value(1).toInt();
        state.indexed = query.value(2).toInt();
    }
    query.finish();
    state.filledIndexed = indexExists(query, TDaoSerials::filledIndexName());
    return state;
}

namespace {

void rollbackQuietly(QSqlQuery& query)
{
    query.finish();
    try {
        execSql(query, TDaoSqlite::rollbackTransaction());
    } catch (const std::exception&) {
        // The step's own failure is the one to report.
    }
}

// The counts in (from, to] through SQLite's JSON reader, as rows of the given part, and the mark that says so
// (done) in the same transaction; false (and nothing written) when a stored text is not valid JSON.
bool batchInSql(QSqlQuery& query, qint32 from, qint32 to, TSerialIndex::TPart part, const std::function<void()>& done)
{
    execSql(query, TDaoSqlite::beginTransaction());
    try {
        const TSqlParams range{{QStringLiteral("filled"), from}, {QStringLiteral("reached"), to}};
        execSql(query, TDaoSerials::deleteRangeSerials(), range);
        execSql(query, TDaoSerials::fillRangeFromJson(), range + TSqlParams{{QStringLiteral("merged"), int(part)}});
        done();
        execSql(query, TDaoSqlite::commitTransaction());
        query.finish();
        return true;
    } catch (const std::exception& e) {
        rollbackQuietly(query);
        // Another program's lock says nothing of the texts: reading them one by one would only wait again.
        if (isBusyError(e))
            throw;
        AddToLog(TLogLevel::Warning, QStringLiteral("TSerialIndex.fillStep"),
                 QStringLiteral("reports %1 to %2 read one by one: %3")
                     .arg(QString::number(from + 1), QString::number(to), QString::fromUtf8(e.what())));
        return false;
    }
}

// The same counts read by the program's own tolerant reader, for texts SQLite refuses.
void batchOneByOne(QSqlQuery& query, qint32 from, qint32 to, TSerialIndex::TPart part,
                   const std::function<void()>& done)
{
    execSql(query, TDaoSqlite::beginTransaction());
    try {
        execSql(query, TDaoSerials::fillBatch(),
                {{QStringLiteral("filled"), from}, {QStringLiteral("fill_upto"), to}, {QStringLiteral("batch"), -1}});
        QList<std::pair<qint32, QString>> batch;
        while (query.next())
            batch.append({query.value(0).toInt(), query.value(1).toString()});
        query.finish();
        execSql(query, TDaoSerials::deleteRangeSerials(),
                {{QStringLiteral("filled"), from}, {QStringLiteral("reached"), to}});
        for (const auto& [id, json] : batch) {
            std::unique_ptr<TCalculating> report = TSerializer::JSONToObject(json);
            if (!report)
                continue;
            report->id = id;
            TSerialIndex::indexReport(query, *report, part);
        }
        done();
        execSql(query, TDaoSqlite::commitTransaction());
        query.finish();
    } catch (...) {
        rollbackQuietly(query);
        throw;
    }
}

} // namespace

int TSerialIndex::fillStep(QSqlQuery& query, int maxReports)
{
    const TSerialFillState state = fillState(query);
    if (!state.tablesExist || state.done())
        return 0;
    if (state.filled >= state.fillUpTo) {
        // Every count is in: one sorted pass builds the index over the fill's rows.
        execSql(query, TDaoSerials::createFilledIndex());
        query.finish();
        return 1;
    }
    const int batch = std::max(1, maxReports);
    execSql(query, TDaoSerials::fillBatchEnd(),
            {{QStringLiteral("filled"), state.filled},
             {QStringLiteral("fill_upto"), state.fillUpTo},
             {QStringLiteral("batch"), batch}});
    int taken = 0;
    qint32 reached = state.fillUpTo;
    if (query.next()) {
        taken = query.value(0).toInt();
        // A short batch reaches the end of the range; counts without serial numbers are passed over.
        if (taken >= batch)
            reached = query.value(1).toInt();
    }
    query.finish();
    const auto setFilled = [&query, reached] {
        execSql(query, TDaoSerials::setFilled(), {{QStringLiteral("filled"), reached}});
    };
    if (!batchInSql(query, state.filled, reached, Filled, setFilled))
        batchOneByOne(query, state.filled, reached, Filled, setFilled);
    return std::max(1, taken);
}

QList<TSerialHit> TSerialIndex::search(QSqlQuery& query, const TSerialPattern& pattern, int limit)
{
    QList<TSerialHit> hits;
    const TSerialFillState state = fillState(query);
    const int sqlLimit = limit > 0 ? limit : -1;
    if (state.tablesExist) {
        const bool withFilled = state.filledIndexed;
        QStringList parts{QString(), QStringLiteral("_recent")};
        if (withFilled)
            parts.append(QStringLiteral("_filled"));
        TSqlParams params;
        if (pattern.prefix) {
            const QString high = prefixEnd(pattern.text);
            const QString end = high.isEmpty() ? QString(QChar(0xFFFF)) : high;
            for (const QString& part : std::as_const(parts)) {
                params.append({QStringLiteral("low") + part, pattern.text});
                params.append({QStringLiteral("high") + part, end});
            }
            params.append({QStringLiteral("limit"), sqlLimit});
            execSql(query, TDaoSerials::findPrefix(withFilled), params);
        } else {
            for (const QString& part : std::as_const(parts))
                params.append({QStringLiteral("serial_no") + part, pattern.text});
            params.append({QStringLiteral("limit"), sqlLimit});
            execSql(query, TDaoSerials::findExact(withFilled), params);
        }
        while (query.next())
            hits.append(hitFromRow(query));
        query.finish();
    }
    const qsizetype indexed = hits.size();
    searchPending(query, state, pattern, hits);
    if (hits.size() > indexed) {
        std::stable_sort(hits.begin(), hits.end(), [&pattern](const TSerialHit& a, const TSerialHit& b) {
            if (pattern.prefix && a.serialNo != b.serialNo)
                return a.serialNo < b.serialNo;
            return a.reportId > b.reportId;
        });
        if (limit > 0 && hits.size() > limit)
            hits.resize(limit);
    }
    return hits;
}

QList<TSerialHit> TSerialIndex::findStored(QSqlQuery& query, const QStringList& serials, int perSerial,
                                           qint32 excludeReportId)
{
    QList<TSerialHit> hits;
    if (serials.isEmpty())
        return hits;
    const TSerialFillState state = fillState(query);
    // Counts stored since the last indexNew (a few at most) are read from their JSON; they are the newest.
    QHash<QString, QList<TSerialHit>> fresh;
    if (state.tablesExist) {
        const QSet<QString> wanted(serials.cbegin(), serials.cend());
        execSql(query, TDaoSerials::pendingReports(),
                {{QStringLiteral("filled"), std::max(state.indexed, state.fillUpTo)},
                 {QStringLiteral("fill_upto"), std::numeric_limits<qint32>::max()}});
        while (query.next()) {
            const qint32 id = query.value(0).toInt();
            if (id == excludeReportId)
                continue;
            const std::unique_ptr<TCalculating> report = TSerializer::JSONToObject(query.value(5).toString());
            if (!report)
                continue;
            for (const TCalculatingSerialNo& serial : report->serialNo) {
                const QString normalized = normalize(serial.serialNo);
                if (!wanted.contains(normalized))
                    continue;
                TSerialHit hit;
                hit.serialNo = normalized;
                hit.denom = serial.denom;
                hit.currency = serial.currency;
                hit.reportId = id;
                hit.date = query.value(1).toString();
                hit.operatorName = operatorName(query.value(2), query.value(3));
                hit.direction = query.value(4).isNull() ? -1 : query.value(4).toInt();
                // Oldest first from the statement: each newer count goes in front.
                fresh[normalized].prepend(hit);
            }
        }
        query.finish();
    }
    // The fill's rows count once their index is built; before that they would cost a scan of the table each.
    const bool withFilled = state.filledIndexed;
    const int arms = withFilled ? 3 : 2;
    prepare(query, TDaoSerials::storedBefore(withFilled));
    for (const QString& serial : serials) {
        qsizetype taken = 0;
        for (const TSerialHit& hit : fresh.value(serial)) {
            if (perSerial > 0 && taken >= perSerial)
                break;
            hits.append(hit);
            ++taken;
        }
        if (perSerial > 0 && taken >= perSerial)
            continue;
        for (int arm = 0; arm < arms; ++arm) {
            query.bindValue(2 * arm, serial);
            query.bindValue(2 * arm + 1, excludeReportId);
        }
        query.bindValue(2 * arms, perSerial > 0 ? perSerial - int(taken) : -1);
        run(query);
        while (query.next())
            hits.append(hitFromRow(query));
    }
    query.finish();
    return hits;
}

void TSerialIndex::reportStored(QSqlQuery& query, const TCalculating& report, bool inserted)
{
    if (inserted)
        return;
    // A count still waiting for indexNew is read from its JSON when its turn comes, as it stands then.
    const TSerialFillState state = fillState(query);
    if (!state.tablesExist || report.id > std::max(state.indexed, state.fillUpTo))
        return;
    indexReport(query, report, Recent);
}

int TSerialIndex::indexNew(QSqlQuery& query)
{
    const TSerialFillState state = fillState(query);
    if (!state.tablesExist)
        return 0;
    execSql(query, TDaoSerials::lastReport());
    const qint32 last = query.next() ? query.value(0).toInt() : 0;
    query.finish();
    const qint32 from = std::max(state.indexed, state.fillUpTo);
    if (last <= from)
        return 0;
    const auto setIndexed = [&query, last] {
        execSql(query, TDaoSerials::setIndexed(), {{QStringLiteral("indexed"), last}});
    };
    if (!batchInSql(query, from, last, Recent, setIndexed))
        batchOneByOne(query, from, last, Recent, setIndexed);
    return last - from;
}

int TSerialIndex::mergeRecent(QSqlQuery& query, int maxRows)
{
    execSql(query, TDaoSerials::mergeRecent(), {{QStringLiteral("batch"), std::max(1, maxRows)}});
    const int merged = std::max(0, query.numRowsAffected());
    query.finish();
    return merged;
}
