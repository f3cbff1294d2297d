#pragma once

#include "integrations/centralconnection.h"

#include <QDate>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// What releasing a station name did.
struct TStationRelease
{
    QString deskIdentity; // of the desk that held the name
    qint64 reports = 0;   // counts it had written
    QString keptAs;       // the station name they are kept under now; empty when there were none
};

// The tables of the central record and their upgrades. The version lives in the database; each upgrade step
// brings it one version further, all of them in one transaction, so a failed upgrade leaves the old schema.
class TCentralSchema
{
public:
    // The version this program writes; desks refuse to deliver into an older one.
    static constexpr int CurrentVersion = 9;

    // The statements that bring version (n - 1) to version n in the given schema (quoted); n counts from 1.
    static QStringList UpgradeStep(int version, const QString& schema = QStringLiteral("public"));
    // Puts a table with a station column under the record's row-level security: every role reads every
    // station's rows; a desk role writes (inserts, updates, deletes, moves to) only rows of stations it
    // registered. For every table of counts, present and to come.
    static QStringList StationPolicies(const QString& table, const QString& schema = QStringLiteral("public"));
    // The functions that make a month's partitions of every partitioned table of the record
    // (central_ensure_month(date), run by desks and by "central init") and take a month out
    // (central_detach_month(date)). A table of counts partitioned by month is made as
    //   CREATE TABLE <name> (..., month date NOT NULL, ...) PARTITION BY RANGE (month)
    // with its keys holding the month, StationPolicies on it, and central_ensure_month run for the months
    // there are: its partitions then come by themselves, under the same policies.
    static QStringList MonthPartitionFunctions(const QString& schema = QStringLiteral("public"));
    // The tables of the counts a desk writes to and reads from (the station register aside).
    static QStringList Tables();

    // The version found in the database, 0 for an empty one. Throws ECentralError.
    static int Version(QSqlDatabase& db);
    // Creates or upgrades the schema to CurrentVersion and returns the version it started from. Two
    // administrators running it at once wait for each other. Throws ECentralError; nothing is changed then.
    // What it did beyond the version (rows moved, partitions made) goes to done, one line each.
    static int Upgrade(QSqlDatabase& db, QStringList* done = nullptr);
    // Takes the month's partitions out of the record (see MonthPartitionFunctions) and returns the tables they
    // became; none when the month had none. Run by the owner of the tables. Throws ECentralError.
    static QStringList DetachMonth(QSqlDatabase& db, const QDate& month);
    // The least a desk needs: read the version, write and read the central tables; no right to change tables.
    // Throws ECentralError for a role name that is not a plain name.
    static QStringList DeskGrants(const QString& role);
    // Frees a station name held by a desk that is gone (reinstalled, renamed): the next desk of that name may
    // register it. The counts written under it are moved, whole, to a name of their own. Run by the owner of the
    // tables. Throws ECentralError (a name not registered); nothing is changed then.
    static TStationRelease ReleaseStation(QSqlDatabase& db, const QString& station);
    // Grants DeskGrants to an existing role, takes away its means of making objects of its own (TEMPORARY on the
    // database, CREATE on public) and gives it the station names (it registers no other). In one transaction;
    // throws ECentralError (a name registered by another role, a right that could not be taken away).
    static void GrantDesk(QSqlDatabase& db, const QString& role, const QStringList& stations = {});
    // The tables a branch publishes to a head office.
    static QStringList PublishedTables();
    // Makes (or brings up to date) the branch's logical replication publication "kasjer_central" of
    // PublishedTables, and names its stations after the branch. Run at the branch by the owner of the tables.
    // Returns the publication's name. Throws ECentralError.
    static QString Publish(QSqlDatabase& db, const QString& branch);
    // Makes this database a head office (no desk writes here from now on) and subscribes it to a branch's
    // publication; connection is the libpq connection string the head office's server reaches the branch
    // with. Run at the head office by a superuser. Returns the subscription's name. Throws ECentralError.
    static QString Subscribe(QSqlDatabase& db, const QString& branch, const QString& connection);
    // The settings a connection string (libpq's keyword=value form) names, for reaching a branch from here.
    // Throws ECentralError for a string that is not of that form.
    static TCentralSettings SettingsFromConnection(const QString& connection);
    // The station names given to a role.
    static QStringList StationsGiven(QSqlDatabase& db, const QString& role);

private:
    // Moves the growing tables into tables partitioned by the month of the count, rows and rights with them.
    static QStringList partitionByMonth(const QString& schema);
};
