#pragma once

#include <QString>
#include <QStringList>

// Every SQL text the program issues, in one stateless place. Values are never part of these texts:
// callers bind them to the placeholders.
class TDaoSqlite
{
public:
    // Schema of a new file, in execution order.
    static QStringList newStructure();

    // Single result column: how many columns of that name the table has (0 or 1).
    static QString columnExists(const QString& tableName, const QString& columnName);
    static QString addColumnSID();
    // Lets the report grid walk reports newest first and find each one's details without reading and sorting
    // the whole details table; also serves the cascade from reports.
    static QString addReportDetailsIndex();
    // Which inbox printout each stored count came from ("YYYY-MM-DD/<file>" under printouts/), written in the
    // count's own transaction: the inbox knows a printout as stored even when its own line about it is lost.
    static QString addPrintoutReportsTable();
    static QString addPrintoutReport();
    // Single value: the report stored from that printout.
    static QString getPrintoutReport();
    // A digest of each stored printout's text (see printoutDigest), written with the count: the same printout
    // brought in again by another road is known by its text, not by its file name.
    static QStringList addPrintoutDigestsTable();
    static QString addPrintoutDigest();
    // One printout's digest is one count; a deliberate second store of it ("store again") is a numbered copy.
    static QStringList addPrintoutDigestCopies();
    static QString addPrintoutDigestCopy();
    // The identity of this database file: a random id made once, when the file is made (or first opened by a
    // version that makes one), so that the branch's central record can tell two desks of one name apart.
    static QString addDeskIdentityTable();
    // Keeps an identity already there.
    static QString addDeskIdentity();
    // Single value: the file's identity.
    static QString getDeskIdentity();
    // The digests of counts stored before they were kept are filled in once from the inbox; one row says when.
    static QString getPrintoutDigestsFilled();
    static QString addPrintoutDigestsFilled();
    // Every report that has a digest.
    static QString getDigestedReports();
    // Single value: when a report was stored.
    static QString getReportDate();
    // Single value: the first stored report whose printout had that digest.
    static QString getPrintoutDigest();

    // Connection settings, run right after each open, before anything touches the file.
    static QStringList connectionSettings();
    // The same for a connection that only reads: nothing that would write the file.
    static QStringList readingConnectionSettings();
    // Takes the write lock and writes a page, to be rolled back at once: fails when the file is read-only or
    // another program holds it.
    static QStringList writeProbe();
    // Tables a file must hold before any program reads or writes it. Tables added after the first schema are
    // not listed: the upgrade creates them (IF NOT EXISTS) and a reading command copes with their absence.
    static QStringList requiredTables();
    // Single result column: the name of every table of the file.
    static QString existingTables();
    // Single value: how many schema objects the file holds (0 for a file that was never given its schema).
    static QString schemaObjectCount();
    // The table view on users that opening the database reads.
    static QString openUsersTable();

    // Single value: the schema version the file is stamped with (0 when never stamped).
    static QString schemaVersion();
    // A pragma takes no bound value: the version is the program's own constant, never outside input.
    static QString setSchemaVersion(int version);

    static QString beginTransaction();
    // Takes the write lock at once, so that waiting for another program's lock happens here, under the busy
    // timeout, and not half-way through.
    static QString beginImmediateTransaction();
    static QString commitTransaction();
    static QString rollbackTransaction();
    static QString lastInsertRowId();

    static QString addNewReport(bool userIsNull);
    static QString addNewReportDetail();
    static QString updateReport();
    static QString updateReportDetail();
    static QString getReportDetails();
    static QString addReportChanges();
    static QString addReportChangeItem();
    static QString getCurrencues();

    static QString addNewUser();
    static QString changeUserPassword();
    static QString getUsers(bool activeOnly);
    static QString updateLoginDate();
    static QString getGroups();
    static QString deactivateUser();
    static QString activateUser();
    static QString activeAccountsForGroup();
    static QString findUserIdBySID();
    static QString userLinkedToSID();
    static QString clearSID();
    static QString setUserSID();
    // Wrong passwords since a user's last successful sign-in, kept so that the wait before the next attempt
    // survives a restart of the program.
    static QString addSignInFailuresTable();
    // Reads failures and last_failure (milliseconds since the epoch) of :id_user; no row means none.
    static QString getSignInFailures();
    static QString addSignInFailure();
    static QString clearSignInFailures();
    // Single value: the active user who signed in last, by the stamp every sign-in writes.
    static QString lastSignedInUser();

    // Queries behind the grids: main window reports, user management, change history of one report.
    static QString reportGrid();
    // The same columns over every stored count, those stored without a user too (operator "(bez operatora)").
    static QString reportGridAllCounts();
    static QString userGrid();
    // The user grid with one more column, the wrong passwords since each account's last sign-in.
    static QString userGridWithSignInFailures();
    static QString reportChangesHistory();
};
