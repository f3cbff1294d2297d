#include "integrations/centralschema.h"

#include "integrations/centralconnection.h"
#include "storage/dbconnection.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

using namespace Qt::StringLiterals;

namespace {

// An arbitrary constant: the advisory lock that keeps two upgrades of one database apart.
constexpr qint64 kUpgradeLock = 0x6b61736a6572;

void exec(QSqlQuery& query, const QString& text, const TSqlParams& params = {})
{
    // The server prepares no table statements: a statement without values runs as it is.
    if (params.isEmpty()) {
        if (!query.exec(text))
            throw ECentralError(query.lastError().text().toStdString());
        return;
    }
    try {
        execSql(query, text, params);
    } catch (const EDatabaseError& e) {
        throw ECentralError(e.what());
    }
}

int readVersion(QSqlQuery& query)
{
    exec(query, u"SELECT to_regclass('central_version') IS NOT NULL"_s);
    if (!query.next() || !query.value(0).toBool())
        return 0;
    exec(query, u"SELECT max(version) FROM central_version"_s);
    const int version = query.next() ? query.value(0).toInt() : 0;
    query.finish();
    return version;
}

} // namespace

QStringList TCentralSchema::UpgradeStep(int version)
{
    if (version == 1) {
        return {
            u"CREATE TABLE central_version (version integer NOT NULL)"_s,
            u"CREATE TABLE central_users (station text NOT NULL, id integer NOT NULL, id_group integer, "
            u"name text, surname text, id_softnet text, active integer, PRIMARY KEY (station, id))"_s,
            // One row per count of a desk, keyed by the desk and its own report number. Dates stay the desk's
            // local text, which sorts in time order as it does in the desk's file.
            u"CREATE TABLE central_reports (station text NOT NULL, id integer NOT NULL, id_user integer, "
            u"date text NOT NULL, count_type text, is_sn integer, amount numeric(19,4) NOT NULL, "
            u"direction integer NOT NULL, note text, currency text, data text NOT NULL, "
            u"received timestamptz NOT NULL DEFAULT now(), updated timestamptz NOT NULL DEFAULT now(), "
            u"PRIMARY KEY (station, id))"_s,
            u"CREATE INDEX central_reports_date ON central_reports (date, station)"_s,
            u"CREATE TABLE central_report_changes (station text NOT NULL, id integer NOT NULL, "
            u"id_report integer NOT NULL, id_user integer, date text, PRIMARY KEY (station, id), "
            u"FOREIGN KEY (station, id_report) REFERENCES central_reports (station, id) ON DELETE CASCADE)"_s,
            u"CREATE INDEX central_report_changes_report ON central_report_changes (station, id_report)"_s,
            u"CREATE TABLE central_report_change_items (station text NOT NULL, id_report_change integer NOT NULL, "
            u"position integer NOT NULL, chage text, PRIMARY KEY (station, id_report_change, position), "
            u"FOREIGN KEY (station, id_report_change) REFERENCES central_report_changes (station, id) "
            u"ON DELETE CASCADE)"_s,
            // One narrow row per count with what the branch totals add up (its value and the accepted pieces of
            // the report's banknote columns) and what a serial-number hit shows of its count, so that totals over
            // a million counts and searches over millions of numbers read neither JSON nor wide rows.
            u"CREATE TABLE central_report_sums (station text NOT NULL, id_report integer NOT NULL, id_user integer, "
            u"date text NOT NULL, direction integer NOT NULL, currency text NOT NULL, amount numeric(19,4) NOT NULL, "
            u"n10 bigint NOT NULL, "
            u"n20 bigint NOT NULL, n50 bigint NOT NULL, n100 bigint NOT NULL, n200 bigint NOT NULL, "
            u"n500 bigint NOT NULL, PRIMARY KEY (station, id_report), "
            u"FOREIGN KEY (station, id_report) REFERENCES central_reports (station, id) ON DELETE CASCADE)"_s,
            u"CREATE INDEX central_report_sums_date ON central_report_sums (date)"_s,
            u"CREATE TABLE central_serials (station text NOT NULL, id_report integer NOT NULL, "
            u"position integer NOT NULL, serial_no text NOT NULL, denom text, currency text, "
            u"PRIMARY KEY (station, id_report, position), "
            u"FOREIGN KEY (station, id_report) REFERENCES central_reports (station, id) ON DELETE CASCADE)"_s,
            // Pattern operators: the same index answers an exact number and a prefix, and carries what a hit
            // shows, so that a search reads the index alone.
            u"CREATE INDEX central_serials_serial_no ON central_serials (serial_no text_pattern_ops) "
            u"INCLUDE (station, id_report, denom, currency)"_s,
        };
    }
    return {};
}

QStringList TCentralSchema::Tables()
{
    return {u"central_users"_s,          u"central_reports"_s,
            u"central_report_changes"_s, u"central_report_change_items"_s,
            u"central_report_sums"_s,    u"central_serials"_s};
}

int TCentralSchema::Version(QSqlDatabase& db)
{
    QSqlQuery query(db);
    return readVersion(query);
}

int TCentralSchema::Upgrade(QSqlDatabase& db)
{
    if (!db.transaction())
        throw ECentralError("cannot begin a transaction: " + db.lastError().text().toStdString());
    try {
        QSqlQuery query(db);
        exec(query, u"SELECT pg_advisory_xact_lock(:lock)"_s, {{u"lock"_s, kUpgradeLock}});
        query.finish();
        const int from = readVersion(query);
        if (from > CurrentVersion)
            throw ECentralError(u"the central record has schema version %1, newer than this program's %2"_s.arg(from)
                                    .arg(CurrentVersion)
                                    .toStdString());
        for (int version = from + 1; version <= CurrentVersion; ++version) {
            for (const QString& statement : UpgradeStep(version))
                exec(query, statement);
            if (version == 1)
                exec(query, u"INSERT INTO central_version (version) VALUES (:version)"_s, {{u"version"_s, version}});
            else
                exec(query, u"UPDATE central_version SET version = :version"_s, {{u"version"_s, version}});
        }
        query.finish();
        if (!db.commit())
            throw ECentralError("cannot commit the schema: " + db.lastError().text().toStdString());
        return from;
    } catch (...) {
        db.rollback();
        throw;
    }
}

QStringList TCentralSchema::DeskGrants(const QString& role)
{
    // A role name goes into the statement text: only plain names are taken, and always quoted.
    static const QRegularExpression plainName(u"^[A-Za-z_][A-Za-z0-9_]{0,62}$"_s);
    if (!plainName.match(role).hasMatch())
        throw ECentralError(
            u"\"%1\" is not a plain role name (letters, digits, underscores)"_s.arg(role).toStdString());
    const QString name = u'"' + role + u'"';
    QStringList grants{
        u"GRANT USAGE ON SCHEMA public TO %1"_s.arg(name),
        u"GRANT SELECT ON central_version TO %1"_s.arg(name),
        u"GRANT SELECT, INSERT, UPDATE, DELETE ON %1 TO %2"_s.arg(Tables().join(u", "_s), name),
    };
    return grants;
}

void TCentralSchema::GrantDesk(QSqlDatabase& db, const QString& role)
{
    QSqlQuery query(db);
    for (const QString& grant : DeskGrants(role))
        exec(query, grant);
}
