#pragma once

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
    static constexpr int CurrentVersion = 3;

    // The statements that bring version (n - 1) to version n; n counts from 1.
    static QStringList UpgradeStep(int version);
    // The tables of the counts a desk writes to and reads from (the station register aside).
    static QStringList Tables();

    // The version found in the database, 0 for an empty one. Throws ECentralError.
    static int Version(QSqlDatabase& db);
    // Creates or upgrades the schema to CurrentVersion and returns the version it started from. Two
    // administrators running it at once wait for each other. Throws ECentralError; nothing is changed then.
    static int Upgrade(QSqlDatabase& db);
    // The least a desk needs: read the version, write and read the central tables; no right to change tables.
    // Throws ECentralError for a role name that is not a plain name.
    static QStringList DeskGrants(const QString& role);
    // Frees a station name held by a desk that is gone (reinstalled, renamed): the next desk of that name may
    // register it. The counts written under it are moved, whole, to a name of their own. Run by the owner of the
    // tables. Throws ECentralError (a name not registered); nothing is changed then.
    static TStationRelease ReleaseStation(QSqlDatabase& db, const QString& station);
    // Grants DeskGrants to an existing role. Throws ECentralError.
    static void GrantDesk(QSqlDatabase& db, const QString& role);
};
