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
// And the one that keeps two desks from making the same month's partitions at once.
constexpr qint64 kPartitionLock = 0x6b61736a6573;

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

// The tables of the first schema, which the second put under row-level security.
const QStringList kFirstTables{u"central_users"_s,          u"central_reports"_s,
                               u"central_report_changes"_s, u"central_report_change_items"_s,
                               u"central_report_sums"_s,    u"central_serials"_s};

// Gives the roles that write counts (granted before the upgrade that makes the table) the right to write table.
QString grantToCountWriters(const QString& schema, const QString& table)
{
    return u"DO $$ DECLARE r record; BEGIN FOR r IN SELECT DISTINCT grantee FROM "
           u"information_schema.role_table_grants WHERE table_schema = current_schema() AND table_name = "
           u"'central_reports' AND privilege_type = 'INSERT' AND grantee <> 'PUBLIC' AND grantee <> "
           u"current_user LOOP EXECUTE format('GRANT SELECT, INSERT, UPDATE, DELETE ON %1.%2 TO %I', "
           u"r.grantee); END LOOP; END $$"_s.arg(schema, table);
}

QString currentSchema(QSqlQuery& query)
{
    exec(query, u"SELECT quote_ident(current_schema())"_s);
    const QString schema = query.next() ? query.value(0).toString() : QString();
    query.finish();
    if (schema.isEmpty())
        throw ECentralError("the session has no schema to create the central record in (search_path)");
    return schema;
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

QStringList TCentralSchema::UpgradeStep(int version, const QString& schema)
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
        for (const QString& table : kFirstTables)
            steps << StationPolicies(table, schema);
        return steps;
    }
    if (version == 3) {
        // The policies' check read central_stations through the caller's search path, where a session's
        // temporary schema comes first: a temporary table of that name answered for the real one. Every function
        // of the record names its tables with their schema and pins its search path with pg_temp last.
        // A station name belongs to the role the administrator gave it to; the names registered so far stay
        // with the roles that registered them.
        return {
            u"CREATE TABLE %1.central_station_roles (station text PRIMARY KEY, db_role text NOT NULL, "
            u"given timestamptz NOT NULL DEFAULT now())"_s.arg(schema),
            u"INSERT INTO %1.central_station_roles (station, db_role) SELECT station, db_role FROM "
            u"%1.central_stations"_s.arg(schema),
            u"ALTER TABLE %1.central_station_roles ENABLE ROW LEVEL SECURITY"_s.arg(schema),
            u"CREATE POLICY central_read ON %1.central_station_roles FOR SELECT USING (true)"_s.arg(schema),
            // Read by the register's check with the rights of whoever registers, desk roles of before included.
            u"GRANT SELECT ON %1.central_station_roles TO PUBLIC"_s.arg(schema),
            u"CREATE OR REPLACE FUNCTION %1.central_station_writable(st text) RETURNS boolean LANGUAGE sql STABLE "
            u"SET search_path = %1, pg_temp AS $$ SELECT EXISTS (SELECT 1 FROM %1.central_stations s "
            u"WHERE s.station OPERATOR(pg_catalog.=) st AND s.db_role OPERATOR(pg_catalog.=) "
            u"pg_catalog.current_user()::text) $$"_s.arg(schema),
            u"CREATE FUNCTION %1.central_station_given(st text) RETURNS boolean LANGUAGE sql STABLE "
            u"SET search_path = %1, pg_temp AS $$ SELECT EXISTS (SELECT 1 FROM %1.central_station_roles g "
            u"WHERE g.station OPERATOR(pg_catalog.=) st AND g.db_role OPERATOR(pg_catalog.=) "
            u"pg_catalog.current_user()::text) $$"_s.arg(schema),
            u"DROP POLICY central_register ON %1.central_stations"_s.arg(schema),
            u"CREATE POLICY central_register ON %1.central_stations FOR INSERT WITH CHECK (db_role = "
            u"current_user::text AND %1.central_station_given(station))"_s.arg(schema),
        };
    }
    if (version == 4)
        return partitionByMonth(schema);
    if (version == 5) {
        // A branch's stations carry the branch's name to a head office; a head office (a database that
        // subscribes to branches) takes no desk's writes, whatever roles and rights it has.
        QStringList steps{
            u"ALTER TABLE %1.central_stations ADD COLUMN branch text NOT NULL DEFAULT ''"_s.arg(schema),
            u"CREATE TABLE %1.central_head_office (since timestamptz NOT NULL DEFAULT now())"_s.arg(schema),
            // Read by the policies' checks, with the rights of whoever writes.
            u"GRANT SELECT ON %1.central_head_office TO PUBLIC"_s.arg(schema),
            // As the third version now grants it: a record upgraded before that reads the names as well.
            u"GRANT SELECT ON %1.central_station_roles TO PUBLIC"_s.arg(schema),
            u"CREATE OR REPLACE FUNCTION %1.central_station_writable(st text) RETURNS boolean LANGUAGE sql STABLE "
            u"SET search_path = %1, pg_temp AS $$ SELECT EXISTS (SELECT 1 FROM %1.central_stations s "
            u"WHERE s.station OPERATOR(pg_catalog.=) st AND s.db_role OPERATOR(pg_catalog.=) "
            u"pg_catalog.current_user()::text) AND NOT EXISTS (SELECT 1 FROM %1.central_head_office) $$"_s.arg(schema),
            u"CREATE OR REPLACE FUNCTION %1.central_station_given(st text) RETURNS boolean LANGUAGE sql STABLE "
            u"SET search_path = %1, pg_temp AS $$ SELECT EXISTS (SELECT 1 FROM %1.central_station_roles g "
            u"WHERE g.station OPERATOR(pg_catalog.=) st AND g.db_role OPERATOR(pg_catalog.=) "
            u"pg_catalog.current_user()::text) AND NOT EXISTS (SELECT 1 FROM %1.central_head_office) $$"_s.arg(schema),
        };
        steps << MonthPartitionFunctions(schema);
        return steps;
    }
    if (version == 6) {
        // The accepted pieces of every denomination a count holds, one row each (denomination 0: the vouchers of
        // a voucher count), so that the branch totals carry each currency's own denominations, as the desk's
        // report does: the euro's 5, a currency's notes outside the report's six columns. The counts already
        // there get theirs from their stored JSON; one that cannot be read adds no pieces. A few rows per count
        // hung from the count's key, whatever its month.
        QStringList steps{
            u"CREATE TABLE %1.central_report_pieces (station text NOT NULL, id_report integer NOT NULL, "
            u"denom integer NOT NULL, pieces bigint NOT NULL, PRIMARY KEY (station, id_report, denom), "
            u"FOREIGN KEY (station, id_report) REFERENCES %1.central_report_keys (station, id) "
            u"ON DELETE CASCADE)"_s.arg(schema),
            u"CREATE FUNCTION pg_temp.central_json(t text) RETURNS jsonb LANGUAGE plpgsql AS $$ BEGIN "
            u"RETURN CAST(t AS jsonb); EXCEPTION WHEN others THEN RETURN NULL; END $$"_s,
            u"INSERT INTO %1.central_report_pieces (station, id_report, denom, pieces) "
            u"SELECT r.station, r.id, CASE WHEN j.doc -> 'data' ->> 'mode' = 'Sodexo' THEN 0 "
            u"ELSE CAST(i ->> 'denom' AS integer) END, sum(CAST(i ->> 'fit' AS bigint)) "
            u"FROM %1.central_reports r JOIN %1.central_report_sums s ON s.station = r.station AND s.id_report = r.id "
            u"AND s.month = r.month "
            u"CROSS JOIN LATERAL (SELECT pg_temp.central_json(r.data) AS doc) j "
            u"CROSS JOIN LATERAL jsonb_array_elements(CASE WHEN jsonb_typeof(j.doc -> 'data' -> 'items') = 'array' "
            u"THEN j.doc -> 'data' -> 'items' ELSE '[]' END) i "
            u"WHERE i ->> 'fit' ~ '^-?[0-9]{1,9}$' AND CASE WHEN j.doc -> 'data' ->> 'mode' = 'Sodexo' "
            u"THEN i ->> 'denom' = 'BON' ELSE i ->> 'denom' ~ '^0*[1-9][0-9]{0,8}$' END "
            u"GROUP BY 1, 2, 3"_s.arg(schema),
            u"DROP FUNCTION pg_temp.central_json(text)"_s,
            // The desks' roles granted before may write it too.
            u"DO $$ DECLARE r record; BEGIN FOR r IN SELECT DISTINCT grantee FROM information_schema.role_table_grants "
            u"WHERE table_schema = current_schema() AND table_name = 'central_report_sums' AND privilege_type = "
            u"'INSERT' AND grantee <> 'PUBLIC' AND grantee <> current_user LOOP EXECUTE format('GRANT SELECT, "
            u"INSERT, UPDATE, DELETE ON %1.central_report_pieces TO %I', r.grantee); END LOOP; END $$"_s.arg(schema),
        };
        steps << StationPolicies(u"central_report_pieces"_s, schema);
        return steps;
    }
    if (version == 7) {
        // What is kept beside each count: its alerts and a sealed deposit's declared amount and seal number. A
        // few rows per count at most, hung from the count's key whatever its month.
        QStringList steps{
            u"CREATE TABLE %1.central_count_alerts (station text NOT NULL, id_report integer NOT NULL, "
            u"position integer NOT NULL, kind text NOT NULL, text text NOT NULL, raised_at text, confirmed_by text, "
            u"resolved_by integer, resolved_at text, PRIMARY KEY (station, id_report, position), "
            u"FOREIGN KEY (station, id_report) REFERENCES %1.central_report_keys (station, id) ON DELETE CASCADE)"_s
                .arg(schema),
            u"CREATE INDEX central_count_alerts_kind ON %1.central_count_alerts (kind, station)"_s.arg(schema),
            u"CREATE TABLE %1.central_declared_amounts (station text NOT NULL, id_report integer NOT NULL, "
            u"declared numeric(19,4), currency text, seal_no text, seal_key text, second_person text, "
            u"PRIMARY KEY (station, id_report), "
            u"FOREIGN KEY (station, id_report) REFERENCES %1.central_report_keys (station, id) ON DELETE CASCADE)"_s
                .arg(schema),
            // As the serial numbers: one index answers an exact seal number and a prefix.
            u"CREATE INDEX central_declared_amounts_seal ON %1.central_declared_amounts (seal_key text_pattern_ops)"_s
                .arg(schema),
        };
        for (const QString& table : {u"central_count_alerts"_s, u"central_declared_amounts"_s}) {
            steps << StationPolicies(table, schema);
            // The roles that write counts already write these too.
            steps << grantToCountWriters(schema, table);
        }
        return steps;
    }
    if (version == 8) {
        // The drawers' signed closes, as each desk keeps them: one row per close, numbered by its station, and
        // its lines per currency (denomination empty) and per denomination, hung from it. Amounts as the counts'.
        QStringList steps{
            u"CREATE TABLE %1.central_drawer_closes (station text NOT NULL, id integer NOT NULL, kind integer NOT "
            u"NULL, previous integer NOT NULL, corrects integer, first_report integer NOT NULL, last_report integer "
            u"NOT NULL, opened_at text NOT NULL, closed_at text NOT NULL, id_counter integer NOT NULL, counter_name "
            u"text NOT NULL, id_approver integer NOT NULL, approver_name text NOT NULL, approved_at text NOT NULL, "
            u"explanation text NOT NULL, blind boolean NOT NULL, PRIMARY KEY (station, id))"_s.arg(schema),
            u"CREATE INDEX central_drawer_closes_closed ON %1.central_drawer_closes (closed_at, station)"_s.arg(schema),
            u"CREATE TABLE %1.central_drawer_close_lines (station text NOT NULL, id_close integer NOT NULL, unit text "
            u"NOT NULL, denom text NOT NULL, opening_pieces bigint NOT NULL, opening_amount numeric(19,4) NOT NULL, "
            u"payins_pieces bigint NOT NULL, payins_amount numeric(19,4) NOT NULL, payouts_pieces bigint NOT NULL, "
            u"payouts_amount numeric(19,4) NOT NULL, counted_pieces bigint NOT NULL, counted_amount numeric(19,4) NOT "
            u"NULL, undirected integer NOT NULL, PRIMARY KEY (station, id_close, unit, denom), "
            u"FOREIGN KEY (station, id_close) REFERENCES %1.central_drawer_closes (station, id) ON DELETE CASCADE)"_s
                .arg(schema),
        };
        for (const QString& table : {u"central_drawer_closes"_s, u"central_drawer_close_lines"_s}) {
            steps << StationPolicies(table, schema);
            // The roles that write counts write the closes of their stations too.
            steps << grantToCountWriters(schema, table);
        }
        return steps;
    }
    if (version == 9) {
        // What each desk has still to send (to any peer: the bank, the cash desk, this record), as it last said:
        // one row per station, written by its own role, read by the branch page.
        QStringList steps{
            u"CREATE TABLE %1.central_desk_status (station text PRIMARY KEY, waiting integer NOT NULL, "
            u"failed integer NOT NULL, reported timestamptz NOT NULL DEFAULT now())"_s.arg(schema),
        };
        steps << StationPolicies(u"central_desk_status"_s, schema);
        steps << u"DO $$ DECLARE r record; BEGIN FOR r IN SELECT DISTINCT grantee FROM "
                 u"information_schema.role_table_grants WHERE table_schema = current_schema() AND table_name = "
                 u"'central_reports' AND privilege_type = 'INSERT' AND grantee <> 'PUBLIC' AND grantee <> "
                 u"current_user LOOP EXECUTE format('GRANT SELECT, INSERT, UPDATE, DELETE ON %1.central_desk_status "
                 u"TO %I', r.grantee); END LOOP; END $$"_s.arg(schema);
        return steps;
    }
    return {};
}

QStringList TCentralSchema::partitionByMonth(const QString& schema)
{
    QStringList steps{
        // The month a count belongs to, from the date text the desk wrote (yyyy-MM-dd...).
        u"CREATE FUNCTION %1.central_month(d text) RETURNS date LANGUAGE sql IMMUTABLE STRICT "
        u"SET search_path = %1, pg_temp AS $$ SELECT CAST(pg_catalog.substr(d, 1, 7) || '-01' AS date) $$"_s.arg(
            schema),
        // A partitioned table can only state keys that hold the month: a count's number is kept unique per
        // station, whatever its month, in one narrow table that every partition's rows hang from.
        u"CREATE TABLE %1.central_report_keys (station text NOT NULL, id integer NOT NULL, month date NOT NULL, "
        u"PRIMARY KEY (station, id), UNIQUE (station, id, month))"_s.arg(schema),
        u"INSERT INTO %1.central_report_keys (station, id, month) SELECT station, id, %1.central_month(date) "
        u"FROM %1.central_reports"_s.arg(schema),
        u"ALTER TABLE %1.central_report_changes DROP CONSTRAINT central_report_changes_station_id_report_fkey"_s.arg(
            schema),
    };
    // The tables as they were step aside under other names, with their keys and indexes.
    const QList<std::pair<QString, QStringList>> moved{
        {u"central_reports"_s, {u"central_reports_pkey"_s, u"central_reports_date"_s}},
        {u"central_report_sums"_s, {u"central_report_sums_pkey"_s, u"central_report_sums_date"_s}},
        {u"central_serials"_s, {u"central_serials_pkey"_s, u"central_serials_serial_no"_s}},
    };
    for (const auto& [table, indexes] : moved) {
        steps << u"ALTER TABLE %1.%2 RENAME TO %2_unpartitioned"_s.arg(schema, table);
        for (const QString& index : indexes)
            steps << u"ALTER INDEX %1.%2 RENAME TO %2_unpartitioned"_s.arg(schema, index);
    }
    steps << u"CREATE TABLE %1.central_reports (station text NOT NULL, id integer NOT NULL, month date NOT NULL, "
             u"id_user integer, date text NOT NULL, count_type text, is_sn integer, amount numeric(19,4) NOT NULL, "
             u"direction integer NOT NULL, note text, currency text, data text NOT NULL, "
             u"received timestamptz NOT NULL DEFAULT now(), updated timestamptz NOT NULL DEFAULT now(), "
             u"PRIMARY KEY (station, id, month), CHECK (month = %1.central_month(date)), "
             u"FOREIGN KEY (station, id, month) REFERENCES %1.central_report_keys (station, id, month) "
             u"ON DELETE CASCADE) PARTITION BY RANGE (month)"_s.arg(schema)
          << u"CREATE INDEX central_reports_date ON %1.central_reports (date, station)"_s.arg(schema)
          << u"CREATE TABLE %1.central_report_sums (station text NOT NULL, id_report integer NOT NULL, "
             u"month date NOT NULL, id_user integer, date text NOT NULL, direction integer NOT NULL, "
             u"currency text NOT NULL, amount numeric(19,4) NOT NULL, n10 bigint NOT NULL, n20 bigint NOT NULL, "
             u"n50 bigint NOT NULL, n100 bigint NOT NULL, n200 bigint NOT NULL, n500 bigint NOT NULL, "
             u"PRIMARY KEY (station, id_report, month), CHECK (month = %1.central_month(date)), "
             u"FOREIGN KEY (station, id_report, month) REFERENCES %1.central_reports (station, id, month) "
             u"ON DELETE CASCADE) PARTITION BY RANGE (month)"_s.arg(schema)
          << u"CREATE INDEX central_report_sums_date ON %1.central_report_sums (date)"_s.arg(schema)
          << u"CREATE TABLE %1.central_serials (station text NOT NULL, id_report integer NOT NULL, "
             u"month date NOT NULL, position integer NOT NULL, serial_no text NOT NULL, denom text, currency text, "
             u"PRIMARY KEY (station, id_report, position, month), "
             u"FOREIGN KEY (station, id_report, month) REFERENCES %1.central_reports (station, id, month) "
             u"ON DELETE CASCADE) PARTITION BY RANGE (month)"_s.arg(schema)
          << u"CREATE INDEX central_serials_serial_no ON %1.central_serials (serial_no text_pattern_ops) "
             u"INCLUDE (station, id_report, denom, currency)"_s.arg(schema)
          << u"ALTER TABLE %1.central_report_changes ADD FOREIGN KEY (station, id_report) REFERENCES "
             u"%1.central_report_keys (station, id) ON DELETE CASCADE"_s.arg(schema)
          << MonthPartitionFunctions(schema)
          // Every month that holds counts, and this one and the next two ahead.
          << u"SELECT %1.central_ensure_month(m) FROM (SELECT DISTINCT month AS m FROM %1.central_report_keys "
             u"UNION SELECT CAST(date_trunc('month', now()) + k * interval '1 month' AS date) "
             u"FROM generate_series(0, 2) k) months"_s.arg(schema)
          << u"INSERT INTO %1.central_reports (station, id, month, id_user, date, count_type, is_sn, amount, "
             u"direction, note, currency, data, received, updated) SELECT station, id, %1.central_month(date), "
             u"id_user, date, count_type, is_sn, amount, direction, note, currency, data, received, updated "
             u"FROM %1.central_reports_unpartitioned"_s.arg(schema)
          << u"INSERT INTO %1.central_report_sums (station, id_report, month, id_user, date, direction, currency, "
             u"amount, n10, n20, n50, n100, n200, n500) SELECT s.station, s.id_report, k.month, s.id_user, s.date, "
             u"s.direction, s.currency, s.amount, s.n10, s.n20, s.n50, s.n100, s.n200, s.n500 "
             u"FROM %1.central_report_sums_unpartitioned s JOIN %1.central_report_keys k "
             u"ON k.station = s.station AND k.id = s.id_report"_s.arg(schema)
          << u"INSERT INTO %1.central_serials (station, id_report, month, position, serial_no, denom, currency) "
             u"SELECT s.station, s.id_report, k.month, s.position, s.serial_no, s.denom, s.currency "
             u"FROM %1.central_serials_unpartitioned s JOIN %1.central_report_keys k "
             u"ON k.station = s.station AND k.id = s.id_report"_s.arg(schema)
          // Nothing lost, nothing twice, or nothing at all: the whole upgrade is undone.
          << u"DO $$ BEGIN IF (SELECT count(*) FROM %1.central_reports) <> (SELECT count(*) FROM "
             u"%1.central_reports_unpartitioned) OR (SELECT count(*) FROM %1.central_report_sums) <> (SELECT "
             u"count(*) FROM %1.central_report_sums_unpartitioned) OR (SELECT count(*) FROM %1.central_serials) <> "
             u"(SELECT count(*) FROM %1.central_serials_unpartitioned) THEN RAISE EXCEPTION 'the counts moved into "
             u"partitions do not match the counts of the unpartitioned tables'; END IF; END $$"_s.arg(schema)
          // The roles that wrote the old tables write the new ones.
          << u"DO $$ DECLARE r record; BEGIN FOR r IN SELECT DISTINCT grantee FROM "
             u"information_schema.role_table_grants WHERE table_schema = current_schema() AND table_name = "
             u"'central_reports_unpartitioned' AND privilege_type = 'INSERT' AND grantee <> 'PUBLIC' AND grantee "
             u"<> current_user LOOP EXECUTE format('GRANT SELECT, INSERT, UPDATE, DELETE ON %1.central_reports, "
             u"%1.central_report_sums, %1.central_serials, %1.central_report_keys TO %I', r.grantee); EXECUTE "
             u"format('GRANT EXECUTE ON FUNCTION %1.central_ensure_month(date) TO %I', r.grantee); END LOOP; "
             u"END $$"_s.arg(schema)
          << u"DROP TABLE %1.central_serials_unpartitioned, %1.central_report_sums_unpartitioned, "
             u"%1.central_reports_unpartitioned"_s.arg(schema);
    for (const QString& table :
         {u"central_report_keys"_s, u"central_reports"_s, u"central_report_sums"_s, u"central_serials"_s})
        steps << StationPolicies(table, schema);
    return steps;
}

QStringList TCentralSchema::MonthPartitionFunctions(const QString& schema)
{
    // The policies of a partition, with its name to be put in at @PART@: the same as its table's, so that
    // row-level security holds for whoever reads or writes a partition itself.
    QStringList policies;
    for (const QString& statement : StationPolicies(u"@PART@"_s, schema))
        policies << u"EXECUTE pg_catalog.replace($p$%1$p$, '@PART@', pg_catalog.quote_ident(part));"_s.arg(statement);
    return {
        // Run by a desk when a count of a month without partitions arrives, and by "central init" ahead of
        // time: makes the month's partition of every partitioned table of the record. Owned by the owner of the
        // tables, whose rights it runs with; a desk may ask for a month, nothing else. Two desks asking at once
        // make it once.
        u"CREATE OR REPLACE FUNCTION %1.central_ensure_month(m date) RETURNS integer LANGUAGE plpgsql "
        u"SECURITY DEFINER SET search_path = %1, pg_temp AS $f$ DECLARE t record; part text; made integer := 0; "
        u"BEGIN "
        u"IF m IS NULL OR m <> CAST(pg_catalog.date_trunc('month', m) AS date) OR m < DATE '1899-12-01' "
        u"OR m > CAST(pg_catalog.now() + interval '13 months' AS date) THEN "
        u"RAISE EXCEPTION 'no partitions are made for the month %', m USING ERRCODE = '22023'; END IF; "
        u"FOR t IN SELECT c.relname FROM pg_catalog.pg_partitioned_table p JOIN pg_catalog.pg_class c ON c.oid = "
        u"p.partrelid JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = "
        u"pg_catalog.current_schema() AND c.relname LIKE 'central\\_%' AND NOT c.relispartition "
        u"ORDER BY c.relname LOOP "
        u"part := t.relname || '_' || pg_catalog.to_char(m, '\"y\"YYYY\"m\"MM'); "
        u"IF pg_catalog.to_regclass(pg_catalog.quote_ident(part)) IS NULL THEN "
        u"PERFORM pg_catalog.pg_advisory_xact_lock(%2); "
        u"IF pg_catalog.to_regclass(pg_catalog.quote_ident(part)) IS NULL THEN "
        u"BEGIN EXECUTE pg_catalog.format('CREATE TABLE %I PARTITION OF %I FOR VALUES FROM (%L) TO (%L)', part, "
        u"t.relname, m, CAST(m + interval '1 month' AS date)); "
        u"%3 made := made + 1; "
        // A head office keeps a default partition, so that a branch's month it has no partition for never stalls
        // the subscription: a month that arrived there first stays there.
        u"EXCEPTION WHEN check_violation THEN RAISE NOTICE 'the month % of % stays in its default partition', "
        u"m, t.relname; END; END IF; END IF; END LOOP; RETURN made; END $f$"_s.arg(schema)
            .arg(kPartitionLock)
            .arg(policies.join(u' ')),
        u"REVOKE EXECUTE ON FUNCTION %1.central_ensure_month(date) FROM PUBLIC"_s.arg(schema),
        // Takes a month out of the record: its partitions become tables of their own
        // (central_archive_<table>_y<year>m<month>), for a dump, and then to be dropped. The numbers of its counts
        // stay taken. Run by the owner of the tables only.
        u"CREATE OR REPLACE FUNCTION %1.central_detach_month(m date) RETURNS SETOF text LANGUAGE plpgsql "
        u"SET search_path = %1, pg_temp AS $f$ DECLARE t record; c record; part text; archived text; BEGIN "
        u"FOR t IN SELECT c2.relname FROM pg_catalog.pg_partitioned_table p JOIN pg_catalog.pg_class c2 ON "
        u"c2.oid = p.partrelid JOIN pg_catalog.pg_namespace n ON n.oid = c2.relnamespace WHERE n.nspname = "
        u"pg_catalog.current_schema() AND c2.relname LIKE 'central\\_%' AND NOT c2.relispartition "
        u"ORDER BY (SELECT count(*) FROM pg_catalog.pg_constraint f WHERE f.confrelid = c2.oid AND f.contype = "
        u"'f'), c2.relname LOOP "
        u"part := t.relname || '_' || pg_catalog.to_char(m, '\"y\"YYYY\"m\"MM'); "
        u"CONTINUE WHEN pg_catalog.to_regclass(pg_catalog.quote_ident(part)) IS NULL; "
        u"archived := 'central_archive_' || pg_catalog.substr(part, 9); "
        u"EXECUTE pg_catalog.format('ALTER TABLE %I DETACH PARTITION %I', t.relname, part); "
        u"FOR c IN SELECT DISTINCT conname FROM pg_catalog.pg_constraint WHERE conrelid = "
        u"pg_catalog.to_regclass(pg_catalog.quote_ident(part)) AND contype = 'f' LOOP "
        u"EXECUTE pg_catalog.format('ALTER TABLE %I DROP CONSTRAINT IF EXISTS %I', part, c.conname); END LOOP; "
        u"EXECUTE pg_catalog.format('ALTER TABLE %I RENAME TO %I', part, archived); "
        u"RETURN NEXT archived; END LOOP; END $f$"_s.arg(schema),
        u"REVOKE EXECUTE ON FUNCTION %1.central_detach_month(date) FROM PUBLIC"_s.arg(schema),
    };
}

QStringList TCentralSchema::StationPolicies(const QString& table, const QString& schema)
{
    const QString qualified = schema + u'.' + table;
    return {
        u"ALTER TABLE %1 ENABLE ROW LEVEL SECURITY"_s.arg(qualified),
        u"CREATE POLICY central_read ON %1 FOR SELECT USING (true)"_s.arg(qualified),
        u"CREATE POLICY central_own_station ON %1 FOR ALL USING (%2.central_station_writable(station)) "
        u"WITH CHECK (%2.central_station_writable(station))"_s.arg(qualified, schema),
    };
}

QStringList TCentralSchema::Tables()
{
    // In the order a station's rows can be written in; the reverse is the order they can be deleted in.
    return {u"central_users"_s,
            u"central_report_keys"_s,
            u"central_reports"_s,
            u"central_report_changes"_s,
            u"central_report_change_items"_s,
            u"central_report_sums"_s,
            u"central_report_pieces"_s,
            u"central_serials"_s,
            u"central_count_alerts"_s,
            u"central_declared_amounts"_s,
            u"central_drawer_closes"_s,
            u"central_drawer_close_lines"_s,
            u"central_desk_status"_s};
}

int TCentralSchema::Version(QSqlDatabase& db)
{
    QSqlQuery query(db);
    return readVersion(query);
}

int TCentralSchema::Upgrade(QSqlDatabase& db, QStringList* done)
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
        const QString schema = currentSchema(query);
        for (int version = from + 1; version <= CurrentVersion; ++version) {
            for (const QString& statement : UpgradeStep(version, schema))
                exec(query, statement);
            if (version == 1)
                exec(query, u"INSERT INTO central_version (version) VALUES (:version)"_s, {{u"version"_s, version}});
            else
                exec(query, u"UPDATE central_version SET version = :version"_s, {{u"version"_s, version}});
            if (version == 4 && done && from >= 1 && from < 4) {
                exec(query, u"SELECT (SELECT count(*) FROM central_reports), (SELECT count(*) FROM "
                            u"central_report_sums), (SELECT count(*) FROM central_serials)"_s);
                if (query.next())
                    done->append(u"%1 counts, %2 sums and %3 serial numbers moved into tables partitioned by "
                                 u"month"_s.arg(query.value(0).toLongLong())
                                     .arg(query.value(1).toLongLong())
                                     .arg(query.value(2).toLongLong()));
                query.finish();
            }
        }
        // This month and the next two have their partitions before a desk needs them.
        exec(query, u"SELECT central_ensure_month(CAST(date_trunc('month', now()) + k * interval '1 month' AS date)) "
                    u"FROM generate_series(0, 2) k"_s);
        query.finish();
        exec(query, u"SELECT count(*), min(right(c.relname, 8)), max(right(c.relname, 8)) FROM pg_inherits i "
                    u"JOIN pg_class c ON c.oid = i.inhrelid WHERE i.inhparent = to_regclass('central_reports')"_s);
        if (query.next() && done)
            done->append(
                u"partitions of %1 months in each partitioned table, %2 to %3"_s.arg(query.value(0).toLongLong())
                    .arg(query.value(1).toString(), query.value(2).toString()));
        query.finish();
        if (!db.commit())
            throw ECentralError("cannot commit the schema: " + db.lastError().text().toStdString());
        return from;
    } catch (...) {
        db.rollback();
        throw;
    }
}

namespace {

QString checkedBranch(const QString& branch)
{
    // It goes into statement texts (a default, a subscription's name): plain names only.
    static const QRegularExpression plain(u"^[A-Za-z0-9][A-Za-z0-9_-]{0,39}$"_s);
    if (!plain.match(branch).hasMatch())
        throw ECentralError(
            u"\"%1\" is not a branch name (letters, digits, - and _, at most 40)"_s.arg(branch).toStdString());
    return branch;
}

bool isHeadOffice(QSqlQuery& query)
{
    exec(query, u"SELECT EXISTS (SELECT 1 FROM central_head_office)"_s);
    const bool headOffice = query.next() && query.value(0).toBool();
    query.finish();
    return headOffice;
}

} // namespace

QStringList TCentralSchema::PublishedTables()
{
    // What a head office needs to read every count as the branch does; the names given to roles, and the
    // version, stay the branch's own.
    return QStringList{u"central_stations"_s} + Tables();
}

QString TCentralSchema::Publish(QSqlDatabase& db, const QString& branch)
{
    checkedBranch(branch);
    if (!db.transaction())
        throw ECentralError("cannot begin a transaction: " + db.lastError().text().toStdString());
    try {
        QSqlQuery query(db);
        if (isHeadOffice(query))
            throw ECentralError("this database receives branches (a head office): it publishes nothing");
        exec(query, u"UPDATE central_stations SET branch = :branch WHERE branch <> :branch"_s, {{u"branch"_s, branch}});
        exec(query, u"ALTER TABLE central_stations ALTER COLUMN branch SET DEFAULT '%1'"_s.arg(branch));
        exec(query, u"SELECT EXISTS (SELECT 1 FROM pg_publication WHERE pubname = 'kasjer_central')"_s);
        const bool exists = query.next() && query.value(0).toBool();
        query.finish();
        // Changes of a partition go out as changes of its table: a head office partitions as it likes.
        const QString tables = PublishedTables().join(u", "_s);
        exec(query, exists ? u"ALTER PUBLICATION kasjer_central SET TABLE %1"_s.arg(tables)
                           : u"CREATE PUBLICATION kasjer_central FOR TABLE %1 WITH (publish_via_partition_root = "
                             u"true)"_s.arg(tables));
        query.finish();
        if (!db.commit())
            throw ECentralError("cannot commit: " + db.lastError().text().toStdString());
        return u"kasjer_central"_s;
    } catch (...) {
        db.rollback();
        throw;
    }
}

TCentralSettings TCentralSchema::SettingsFromConnection(const QString& connection)
{
    // libpq's keyword = value form; a value may be quoted with '...', with \' and \\ inside.
    TCentralSettings settings;
    settings.active = true;
    settings.port = 5432;
    settings.sslmode = u"prefer"_s;
    qsizetype i = 0;
    const auto skipSpace = [&] {
        while (i < connection.size() && connection[i].isSpace())
            ++i;
    };
    while (true) {
        skipSpace();
        if (i >= connection.size())
            break;
        const qsizetype keyStart = i;
        while (i < connection.size() && connection[i] != u'=' && !connection[i].isSpace())
            ++i;
        const QString key = connection.mid(keyStart, i - keyStart);
        skipSpace();
        if (i >= connection.size() || connection[i] != u'=')
            throw ECentralError(u"the connection string is not written keyword=value: %1"_s.arg(key).toStdString());
        ++i;
        skipSpace();
        QString value;
        if (i < connection.size() && connection[i] == u'\'') {
            ++i;
            while (i < connection.size() && connection[i] != u'\'') {
                if (connection[i] == u'\\' && i + 1 < connection.size())
                    ++i;
                value += connection[i++];
            }
            if (i >= connection.size())
                throw ECentralError("the connection string has an unterminated quote");
            ++i;
        } else {
            while (i < connection.size() && !connection[i].isSpace())
                value += connection[i++];
        }
        if (key == u"host"_s || key == u"hostaddr"_s)
            settings.host = value;
        else if (key == u"port"_s)
            settings.port = value.toInt();
        else if (key == u"dbname"_s)
            settings.database = value;
        else if (key == u"user"_s)
            settings.user = value;
        else if (key == u"password"_s)
            settings.password = value;
        else if (key == u"sslmode"_s)
            settings.sslmode = value;
    }
    settings.station = u"head-office"_s;
    return settings;
}

QString TCentralSchema::Subscribe(QSqlDatabase& db, const QString& branch, const QString& connection)
{
    checkedBranch(branch);
    // One register at the head office: a station name of this branch that another branch holds there would stop
    // this branch's subscription at its first row. The branch is asked for its names first.
    QStringList branchStations;
    {
        const QString check = u"kasjer-branch-check"_s;
        try {
            QSqlDatabase atBranch = openCentralDatabase(SettingsFromConnection(connection), check);
            QSqlQuery query(atBranch);
            exec(query, u"SELECT EXISTS (SELECT 1 FROM pg_publication WHERE pubname = 'kasjer_central')"_s);
            const bool published = query.next() && query.value(0).toBool();
            query.finish();
            if (!published)
                throw ECentralError("the branch has not published its central record: run \"kasjer-cli central "
                                    "publish --branch " +
                                    branch.toStdString() + "\" there");
            exec(query, u"SELECT station FROM central_stations"_s);
            while (query.next())
                branchStations.append(query.value(0).toString());
        } catch (...) {
            closeCentralDatabase(check);
            throw;
        }
        closeCentralDatabase(check);
    }
    const QString subscription = u"kasjer_"_s + branch.toLower().replace(u'-', u'_');
    if (!db.transaction())
        throw ECentralError("cannot begin a transaction: " + db.lastError().text().toStdString());
    try {
        QSqlQuery query(db);
        exec(query, u"SELECT count(*) FROM central_stations"_s);
        const bool hasStations = query.next() && query.value(0).toLongLong() > 0;
        query.finish();
        exec(query, u"SELECT station, branch FROM central_stations WHERE branch <> :branch ORDER BY station"_s,
             {{u"branch"_s, branch}});
        QStringList clashes;
        while (query.next())
            if (branchStations.contains(query.value(0).toString()))
                clashes.append(u"%1 (branch %2)"_s.arg(query.value(0).toString(), query.value(1).toString()));
        query.finish();
        if (!clashes.isEmpty())
            throw ECentralError(u"station names of branch %1 are held at the head office by another branch: %2; "
                                u"rename them at the branch ([central] station, then central release-station)"_s
                                    .arg(branch, clashes.join(u", "_s))
                                    .toStdString());
        if (!isHeadOffice(query)) {
            // A branch's own desks would write here beside what comes from the branches.
            if (hasStations)
                throw ECentralError("this database holds stations of its own desks: a head office is a database "
                                    "of its own");
            exec(query, u"INSERT INTO central_head_office DEFAULT VALUES"_s);
        }
        // Rows of a month the head office has no partition for go to a default one rather than stall.
        exec(query, u"SELECT c.relname FROM pg_partitioned_table p JOIN pg_class c ON c.oid = p.partrelid WHERE "
                    u"c.relnamespace = (SELECT oid FROM pg_namespace WHERE nspname = current_schema()) AND "
                    u"c.relname LIKE 'central\\_%' AND NOT c.relispartition"_s);
        QStringList partitioned;
        while (query.next())
            partitioned.append(query.value(0).toString());
        query.finish();
        for (const QString& table : std::as_const(partitioned)) {
            exec(query, u"SELECT to_regclass('%1_default') IS NULL"_s.arg(table));
            const bool missing = query.next() && query.value(0).toBool();
            query.finish();
            if (!missing)
                continue;
            exec(query, u"CREATE TABLE %1_default PARTITION OF %1 DEFAULT"_s.arg(table));
            exec(query, u"SELECT quote_ident(current_schema())"_s);
            const QString schema = query.next() ? query.value(0).toString() : u"public"_s;
            query.finish();
            for (const QString& statement : StationPolicies(table + u"_default"_s, schema))
                exec(query, statement);
        }
        if (!db.commit())
            throw ECentralError("cannot commit: " + db.lastError().text().toStdString());
    } catch (...) {
        db.rollback();
        throw;
    }
    // A subscription that makes its slot on the branch cannot be made inside a transaction.
    QSqlQuery query(db);
    QString literal = connection;
    literal.replace(u'\'', u"''"_s);
    exec(query, u"SELECT EXISTS (SELECT 1 FROM pg_subscription WHERE subname = '%1' AND subdbid = (SELECT oid FROM "
                u"pg_database WHERE datname = current_database()))"_s.arg(subscription));
    const bool exists = query.next() && query.value(0).toBool();
    query.finish();
    if (exists) {
        exec(query, u"ALTER SUBSCRIPTION %1 CONNECTION '%2'"_s.arg(subscription, literal));
        exec(query, u"ALTER SUBSCRIPTION %1 REFRESH PUBLICATION"_s.arg(subscription));
    } else {
        exec(query, u"CREATE SUBSCRIPTION %1 CONNECTION '%2' PUBLICATION kasjer_central"_s.arg(subscription, literal));
    }
    return subscription;
}

QStringList TCentralSchema::DetachMonth(QSqlDatabase& db, const QDate& month)
{
    if (!db.transaction())
        throw ECentralError("cannot begin a transaction: " + db.lastError().text().toStdString());
    try {
        QSqlQuery query(db);
        exec(query, u"SELECT central_detach_month(CAST(:month AS date))"_s,
             {{u"month"_s, QDate(month.year(), month.month(), 1).toString(u"yyyy-MM-dd"_s)}});
        QStringList tables;
        while (query.next())
            tables.append(query.value(0).toString());
        query.finish();
        if (!db.commit())
            throw ECentralError("cannot commit: " + db.lastError().text().toStdString());
        return tables;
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
        // Its drawer's closes are numbered from 1 again as well.
        exec(query, u"SELECT count(*) FROM central_drawer_closes WHERE station = :station"_s,
             {{u"station"_s, station}});
        const qint64 closes = query.next() ? query.value(0).toLongLong() : 0;
        query.finish();
        if (release.reports > 0 || closes > 0) {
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

namespace {

// A role name goes into the statement text: only plain names are taken, and always quoted.
QString quotedRole(const QString& role)
{
    static const QRegularExpression plainName(u"^[A-Za-z_][A-Za-z0-9_]{0,62}$"_s);
    if (!plainName.match(role).hasMatch())
        throw ECentralError(
            u"\"%1\" is not a plain role name (letters, digits, underscores)"_s.arg(role).toStdString());
    return u'"' + role + u'"';
}

} // namespace

QStringList TCentralSchema::DeskGrants(const QString& role)
{
    const QString name = quotedRole(role);
    QStringList grants{
        u"GRANT USAGE ON SCHEMA public TO %1"_s.arg(name),
        u"GRANT SELECT ON central_version TO %1"_s.arg(name),
        u"GRANT SELECT, INSERT, UPDATE, DELETE ON %1 TO %2"_s.arg(Tables().join(u", "_s), name),
        // A desk registers a station name given to its role; only an administrator releases one or gives one.
        u"GRANT SELECT, INSERT ON central_stations TO %1"_s.arg(name),
        u"GRANT SELECT ON central_station_roles TO %1"_s.arg(name),
        // A count of a month that has no partitions yet makes them.
        u"GRANT EXECUTE ON FUNCTION central_ensure_month(date) TO %1"_s.arg(name),
        // No objects of its own, not even temporary ones: nothing a desk makes can stand in for the record's.
        // PUBLIC holds TEMPORARY on every new database and CREATE on public in older clusters.
        u"REVOKE CREATE ON SCHEMA public FROM PUBLIC, %1"_s.arg(name),
        u"DO $$ BEGIN EXECUTE format('REVOKE TEMPORARY ON DATABASE %I FROM PUBLIC, %1', current_database()); "
        u"END $$"_s.arg(name),
    };
    return grants;
}

void TCentralSchema::GrantDesk(QSqlDatabase& db, const QString& role, const QStringList& stations)
{
    const QString name = quotedRole(role);
    for (const QString& station : stations)
        if (station.trimmed().isEmpty() || station != station.trimmed())
            throw ECentralError(u"\"%1\" is not a station name"_s.arg(station).toStdString());
    if (!db.transaction())
        throw ECentralError("cannot begin a transaction: " + db.lastError().text().toStdString());
    try {
        QSqlQuery query(db);
        if (isHeadOffice(query))
            throw ECentralError("this database receives branches (a head office): desks deliver to their "
                                "branch's central record, not here");
        for (const QString& grant : DeskGrants(role))
            exec(query, grant);
        // A revoke by someone who may not revoke is only a warning on the server: what holds is checked.
        exec(query,
             u"SELECT has_database_privilege(:role, current_database(), 'TEMPORARY'), "
             u"has_schema_privilege(:role, 'public', 'CREATE')"_s,
             {{u"role"_s, role}});
        if (query.next() && (query.value(0).toBool() || query.value(1).toBool()))
            throw ECentralError(u"the role %1 may still create objects of its own (TEMPORARY on the database or "
                                u"CREATE on schema public, through a role it belongs to or because this role does "
                                u"not own the database): run \"central init\" as the owner of the database"_s.arg(role)
                                    .toStdString());
        query.finish();
        for (const QString& station : stations) {
            // A name another role has registered is that role's until it is released.
            exec(query,
                 u"SELECT db_role FROM central_stations WHERE station = :station AND db_role <> :role "
                 u"AND db_role <> current_user FOR UPDATE"_s,
                 {{u"station"_s, station}, {u"role"_s, role}});
            if (query.next())
                throw ECentralError(u"station \"%1\" is registered by the role %2: release it first (central "
                                    u"release-station %1)"_s.arg(station, query.value(0).toString())
                                        .toStdString());
            query.finish();
            exec(query,
                 u"INSERT INTO central_station_roles (station, db_role) VALUES (:station, :role) "
                 u"ON CONFLICT (station) DO UPDATE SET db_role = EXCLUDED.db_role, given = now()"_s,
                 {{u"station"_s, station}, {u"role"_s, role}});
        }
        query.finish();
        if (!db.commit())
            throw ECentralError("cannot commit the grants: " + db.lastError().text().toStdString());
    } catch (...) {
        db.rollback();
        throw;
    }
}

QStringList TCentralSchema::StationsGiven(QSqlDatabase& db, const QString& role)
{
    QSqlQuery query(db);
    exec(query, u"SELECT station FROM central_station_roles WHERE db_role = :role ORDER BY station"_s,
         {{u"role"_s, role}});
    QStringList stations;
    while (query.next())
        stations.append(query.value(0).toString());
    return stations;
}
