#include "storage/serialstatements.h"

QString TDaoSerials::indexExists()
{
    return QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = :name");
}

QString TDaoSerials::filledIndexName()
{
    return QStringLiteral("idx_serial_numbers_filled");
}

QString TDaoSerials::createFilledIndex()
{
    return QStringLiteral("CREATE INDEX IF NOT EXISTS idx_serial_numbers_filled ON serial_numbers (serial_no, "
                          "id_report DESC) WHERE merged = 2");
}

QStringList TDaoSerials::newStructure()
{
    // A new count's numbers go in a moment after its store, outside its transaction (up to "indexed" the counts
    // are in the index; later ones are read from their JSON until then), as "recent" rows under a small index of
    // their own: adding them touches a few pages instead of two hundred scattered over the big index. They are
    // moved under the big index ("merged") a little later still.
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS serial_numbers (id_report INTEGER NOT NULL REFERENCES reports (id) "
                       "ON DELETE CASCADE, currency TEXT NOT NULL DEFAULT '', denom TEXT NOT NULL DEFAULT '', "
                       "serial_no TEXT NOT NULL, merged INTEGER NOT NULL DEFAULT 0)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_serial_numbers_serial_no ON serial_numbers (serial_no, "
                       "id_report DESC) WHERE merged = 1"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_serial_numbers_recent ON serial_numbers (serial_no, "
                       "id_report DESC) WHERE merged = 0"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_serial_numbers_id_report ON serial_numbers (id_report)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS serial_index_fill (id INTEGER PRIMARY KEY CHECK (id = 1), "
                       "fill_upto INTEGER NOT NULL, filled INTEGER NOT NULL, indexed INTEGER NOT NULL DEFAULT 0)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS suspect_serial_numbers (id INTEGER PRIMARY KEY, serial_no TEXT NOT "
                       "NULL, currency TEXT NOT NULL DEFAULT '', denom TEXT NOT NULL DEFAULT '', note TEXT NOT NULL "
                       "DEFAULT '', dt_add DATETIME)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_suspect_serial_numbers_serial_no ON suspect_serial_numbers "
                       "(serial_no)"),
    };
}

QString TDaoSerials::startFill()
{
    return QStringLiteral("INSERT OR REPLACE INTO serial_index_fill (id, fill_upto, filled, indexed) "
                          "SELECT 1, COALESCE(MAX(id), 0), 0, COALESCE(MAX(id), 0) FROM reports");
}

QString TDaoSerials::columnExists()
{
    return QStringLiteral("SELECT COUNT(*) FROM pragma_table_info('serial_index_fill') WHERE name = :name");
}

QStringList TDaoSerials::addIndexedColumn()
{
    // A file whose new counts were indexed with their store: every count stored so far is in.
    return {QStringLiteral("ALTER TABLE serial_index_fill ADD COLUMN indexed INTEGER NOT NULL DEFAULT 0"),
            QStringLiteral("UPDATE serial_index_fill SET indexed = MAX(fill_upto, (SELECT COALESCE(MAX(id), 0) FROM "
                           "reports))")};
}

QString TDaoSerials::lastReport()
{
    return QStringLiteral("SELECT COALESCE(MAX(id), 0) FROM reports");
}

QString TDaoSerials::setIndexed()
{
    return QStringLiteral("UPDATE serial_index_fill SET indexed = :indexed WHERE id = 1");
}

QString TDaoSerials::deleteReportSerials()
{
    return QStringLiteral("DELETE FROM serial_numbers WHERE id_report = :id_report");
}

QString TDaoSerials::addReportSerials()
{
    // All numbers of a count in one statement: :rows is a JSON array of [currency, denom, number] triples,
    // already in the index's form.
    return QStringLiteral(
        "INSERT INTO serial_numbers (id_report, currency, denom, serial_no, merged) SELECT :id_report, "
        "json_extract(j.value, '$[0]'), json_extract(j.value, '$[1]'), json_extract(j.value, '$[2]'), :merged "
        "FROM json_each(:rows) j");
}

QString TDaoSerials::fillState()
{
    return QStringLiteral("SELECT fill_upto, filled, indexed FROM serial_index_fill WHERE id = 1");
}

QString TDaoSerials::fillStateWithoutIndexed()
{
    // Such a file indexed every count with its store: all of them are in.
    return QStringLiteral("SELECT fill_upto, filled, MAX(fill_upto, (SELECT COALESCE(MAX(id), 0) FROM reports)) "
                          "FROM serial_index_fill WHERE id = 1");
}

QString TDaoSerials::fillBatch()
{
    // Counts stored without serial numbers need no reading.
    return QStringLiteral("SELECT r.id, rd.data FROM reports r JOIN report_details rd ON rd.id_report = r.id "
                          "WHERE r.id > :filled AND r.id <= :fill_upto AND COALESCE(r.isSN, 1) <> 0 "
                          "ORDER BY r.id LIMIT :batch");
}

QString TDaoSerials::fillBatchEnd()
{
    return QStringLiteral("SELECT COUNT(*), MAX(id) FROM (SELECT r.id FROM reports r WHERE r.id > :filled AND "
                          "r.id <= :fill_upto AND COALESCE(r.isSN, 1) <> 0 ORDER BY r.id LIMIT :batch)");
}

QString TDaoSerials::deleteRangeSerials()
{
    return QStringLiteral("DELETE FROM serial_numbers WHERE id_report > :filled AND id_report <= :reached");
}

QString TDaoSerials::fillRangeFromJson()
{
    // The stored JSON is read by SQLite itself: no row leaves the database on its way into the index.
    return QStringLiteral(
        "INSERT INTO serial_numbers (id_report, currency, denom, serial_no, merged) "
        "SELECT id_report, currency, denom, serial_no, :merged FROM (SELECT r.id AS id_report, "
        "COALESCE(CAST(json_extract(j.value, '$.currency') AS TEXT), '') AS currency, "
        "COALESCE(CAST(json_extract(j.value, '$.denom') AS TEXT), '') AS denom, "
        "upper(trim(COALESCE(CAST(json_extract(j.value, '$.serialNo') AS TEXT), ''), char(32, 9, 10, 13))) AS "
        "serial_no "
        "FROM reports r JOIN report_details rd ON rd.id_report = r.id, json_each(rd.data, '$.serialNo') j "
        "WHERE r.id > :filled AND r.id <= :reached AND COALESCE(r.isSN, 1) <> 0) WHERE serial_no <> ''");
}

QString TDaoSerials::setFilled()
{
    return QStringLiteral("UPDATE serial_index_fill SET filled = :filled WHERE id = 1");
}

namespace {
const char* const hitColumns = "SELECT s.serial_no, s.denom, s.currency, r.id, r.date, u.name, u.surname, "
                               "r.direction FROM serial_numbers s JOIN reports r ON r.id = s.id_report "
                               "LEFT JOIN users u ON u.id = r.id_user ";

// One arm per part of the index, each searched through its own partial index (a condition on "merged" is what
// lets SQLite use it): the big index (1), the recent rows (0) and, once its index is built, the one-time
// fill (2). The arms' results are merged by the statement's ORDER BY.
QString arms(const QString& condition, bool withFilled, const QString& orderAndLimit)
{
    const QString arm =
        QString::fromLatin1(hitColumns) + QStringLiteral("WHERE ") + condition + QStringLiteral(" AND s.merged = %2");
    QString text = arm.arg(QString(), QStringLiteral("1")) + QStringLiteral(" UNION ALL ") +
                   arm.arg(QStringLiteral("_recent"), QStringLiteral("0"));
    if (withFilled)
        text += QStringLiteral(" UNION ALL ") + arm.arg(QStringLiteral("_filled"), QStringLiteral("2"));
    return text + QLatin1Char(' ') + orderAndLimit;
}

} // namespace

QString TDaoSerials::findExact(bool withFilled)
{
    return arms(QStringLiteral("s.serial_no = :serial_no%1"), withFilled,
                QStringLiteral("ORDER BY 4 DESC LIMIT :limit"));
}

QString TDaoSerials::findPrefix(bool withFilled)
{
    // A range on the index instead of LIKE, which ignores case and so could not use it; the index's own order
    // (number, newest count first) lets the limit stop the scan early.
    return arms(QStringLiteral("s.serial_no >= :low%1 AND s.serial_no < :high%1"), withFilled,
                QStringLiteral("ORDER BY 1, 4 DESC LIMIT :limit"));
}

QString TDaoSerials::pendingReports()
{
    return QStringLiteral("SELECT r.id, r.date, u.name, u.surname, r.direction, rd.data FROM reports r "
                          "JOIN report_details rd ON rd.id_report = r.id LEFT JOIN users u ON u.id = r.id_user "
                          "WHERE r.id > :filled AND r.id <= :fill_upto AND COALESCE(r.isSN, 1) <> 0 ORDER BY r.id");
}

QString TDaoSerials::storedBefore(bool withFilled)
{
    return arms(QStringLiteral("s.serial_no = :serial_no%1 AND s.id_report <> :id_report%1"), withFilled,
                QStringLiteral("ORDER BY 4 DESC LIMIT :limit"));
}

QString TDaoSerials::mergeRecent()
{
    return QStringLiteral("UPDATE serial_numbers SET merged = 1 WHERE rowid IN (SELECT rowid FROM serial_numbers "
                          "WHERE merged = 0 LIMIT :batch)");
}

QString TDaoSerials::addSuspect()
{
    return QStringLiteral("INSERT INTO suspect_serial_numbers (serial_no, currency, denom, note, dt_add) "
                          "VALUES (:serial_no, :currency, :denom, :note, :dt_add)");
}

QString TDaoSerials::listSuspects()
{
    return QStringLiteral(
        "SELECT serial_no, currency, denom, note, dt_add FROM suspect_serial_numbers ORDER BY serial_no, id");
}

QString TDaoSerials::clearSuspects()
{
    return QStringLiteral("DELETE FROM suspect_serial_numbers");
}

QString TDaoSerials::findSuspect()
{
    return QStringLiteral(
        "SELECT serial_no, currency, denom, note FROM suspect_serial_numbers WHERE serial_no = :serial_no ORDER BY id");
}
