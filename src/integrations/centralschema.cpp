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
    if (version == 2) {
        // Which desk (the identity of its database file) holds each station name, and the role it signed in with.
        QStringList steps{
            u"CREATE TABLE central_stations (station text PRIMARY KEY, desk_identity text NOT NULL, "
            u"db_role text NOT NULL DEFAULT current_user, registered timestamptz NOT NULL DEFAULT now())"_s,
            // Pinned to the schema it was made in: a desk's search path cannot make it read another table.
            u"CREATE FUNCTION central_station_writable(st text) RETURNS boolean LANGUAGE sql STABLE "
            u"SET search_path FROM CURRENT AS $$ SELECT EXISTS (SELECT 1 FROM central_stations s "
            u"WHERE s.station = st AND s.db_role = current_user::text) $$"_s,
            u"ALTER TABLE central_stations ENABLE ROW LEVEL SECURITY"_s,
            u"CREATE POLICY central_read ON central_stations FOR SELECT USING (true)"_s,
            u"CREATE POLICY central_register ON central_stations FOR INSERT WITH CHECK (db_role = current_user::text)"_s,
            // Roles that wrote counts under version 1 may go on: they register their stations now.
            u"DO $$ DECLARE r record; BEGIN FOR r IN SELECT DISTINCT grantee FROM information_schema.role_table_grants "
            u"WHERE table_name = 'central_reports' AND privilege_type = 'INSERT' AND grantee <> 'PUBLIC' "
            u"AND grantee <> current_user LOOP EXECUTE format('GRANT SELECT, INSERT ON central_stations TO %I', "
            u"r.grantee); END LOOP; END $$"_s,
        };
        // Everyone reads every station (the branch report, the search); a desk writes the stations its role
        // registered. The owner of the tables (who runs "central init") is not bound by the policies.
        // The tables of the first schema; later ones bring their policies with them.
        for (const QString& table : Tables().mid(0, 6)) {
            steps << u"ALTER TABLE %1 ENABLE ROW LEVEL SECURITY"_s.arg(table)
                  << u"CREATE POLICY central_read ON %1 FOR SELECT USING (true)"_s.arg(table)
                  << u"CREATE POLICY central_own_station ON %1 FOR ALL USING (central_station_writable(station)) "
                     u"WITH CHECK (central_station_writable(station))"_s.arg(table);
        }
        return steps;
    }
    if (version == 3) {
        // What is kept beside each count: its alerts and a sealed deposit's declared amount and seal number.
        QStringList steps{
            u"CREATE TABLE central_count_alerts (station text NOT NULL, id_report integer NOT NULL, "
            u"position integer NOT NULL, kind text NOT NULL, text text NOT NULL, raised_at text, confirmed_by text, "
            u"resolved_by integer, resolved_at text, PRIMARY KEY (station, id_report, position), "
            u"FOREIGN KEY (station, id_report) REFERENCES central_reports (station, id) ON DELETE CASCADE)"_s,
            u"CREATE INDEX central_count_alerts_kind ON central_count_alerts (kind, station)"_s,
            u"CREATE TABLE central_declared_amounts (station text NOT NULL, id_report integer NOT NULL, "
            u"declared numeric(19,4), currency text, seal_no text, seal_key text, second_person text, "
            u"PRIMARY KEY (station, id_report), "
            u"FOREIGN KEY (station, id_report) REFERENCES central_reports (station, id) ON DELETE CASCADE)"_s,
            // As the serial numbers: one index answers an exact seal number and a prefix.
            u"CREATE INDEX central_declared_amounts_seal ON central_declared_amounts (seal_key text_pattern_ops)"_s,
        };
        for (const QString& table : {u"central_count_alerts"_s, u"central_declared_amounts"_s}) {
            steps << u"ALTER TABLE %1 ENABLE ROW LEVEL SECURITY"_s.arg(table)
                  << u"CREATE POLICY central_read ON %1 FOR SELECT USING (true)"_s.arg(table)
                  << u"CREATE POLICY central_own_station ON %1 FOR ALL USING (central_station_writable(station)) "
                     u"WITH CHECK (central_station_writable(station))"_s.arg(table);
            // The roles that write counts already write these too.
            steps << u"DO $$ DECLARE r record; BEGIN FOR r IN SELECT DISTINCT grantee FROM "
                     u"information_schema.role_table_grants WHERE table_name = 'central_reports' AND privilege_type = "
                     u"'INSERT' AND grantee <> 'PUBLIC' AND grantee <> current_user LOOP EXECUTE format('GRANT "
                     u"SELECT, INSERT, UPDATE, DELETE ON %1 TO %I', r.grantee); END LOOP; END $$"_s.arg(table);
        }
        return steps;
    }
    return {};
}

QStringList TCentralSchema::Tables()
{
    return {
        u"central_users"_s,       u"central_reports"_s, u"central_report_changes"_s, u"central_report_change_items"_s,
        u"central_report_sums"_s, u"central_serials"_s, u"central_count_alerts"_s,   u"central_declared_amounts"_s};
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

TStationRelease TCentralSchema::ReleaseStation(QSqlDatabase& db, const QString& station)
{
    if (!db.transaction())
        throw ECentralError("cannot begin a transaction: " + db.lastError().text().toStdString());
    try {
        QSqlQuery query(db);
        TStationRelease release;
        exec(query, u"SELECT desk_identity FROM central_stations WHERE station = :station FOR UPDATE"_s,
             {{u"station"_s, station}});
        if (!query.next())
            throw ECentralError(u"station \"%1\" is not registered in the central record"_s.arg(station).toStdString());
        release.deskIdentity = query.value(0).toString();
        query.finish();
        exec(query, u"SELECT count(*) FROM central_reports WHERE station = :station"_s, {{u"station"_s, station}});
        release.reports = query.next() ? query.value(0).toLongLong() : 0;
        query.finish();
        if (release.reports > 0) {
            // The next desk of this name numbers its counts from 1 again: the counts of the desk that held the
            // name move to a name of their own, so that none of them is overwritten.
            release.keptAs = station + u'~' + release.deskIdentity.left(8);
            const QStringList tables = Tables();
            for (const QString& table : tables) {
                exec(query,
                     u"SELECT string_agg(quote_ident(column_name), ', ' ORDER BY ordinal_position) FROM "
                     u"information_schema.columns WHERE table_schema = current_schema() AND table_name = :table "
                     u"AND column_name <> 'station'"_s,
                     {{u"table"_s, table}});
                const QString columns = query.next() ? query.value(0).toString() : QString();
                query.finish();
                exec(query,
                     u"INSERT INTO %1 (station, %2) SELECT :kept, %2 FROM %1 WHERE station = :station"_s.arg(table,
                                                                                                             columns),
                     {{u"kept"_s, release.keptAs}, {u"station"_s, station}});
            }
            for (auto it = tables.crbegin(); it != tables.crend(); ++it)
                exec(query, u"DELETE FROM %1 WHERE station = :station"_s.arg(*it), {{u"station"_s, station}});
            // Held by no desk: a desk that takes this name is refused.
            exec(query, u"INSERT INTO central_stations (station, desk_identity) VALUES (:kept, :identity)"_s,
                 {{u"kept"_s, release.keptAs}, {u"identity"_s, QString(u"released:"_s + release.deskIdentity)}});
        }
        exec(query, u"DELETE FROM central_stations WHERE station = :station"_s, {{u"station"_s, station}});
        query.finish();
        if (!db.commit())
            throw ECentralError("cannot commit: " + db.lastError().text().toStdString());
        return release;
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
        // A desk registers its station; only an administrator releases one.
        u"GRANT SELECT, INSERT ON central_stations TO %1"_s.arg(name),
    };
    return grants;
}

void TCentralSchema::GrantDesk(QSqlDatabase& db, const QString& role)
{
    QSqlQuery query(db);
    for (const QString& grant : DeskGrants(role))
        exec(query, grant);
}
