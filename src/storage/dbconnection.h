#pragma once

#include "storage/openfailure.h"

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <memory>
#include <stdexcept>
#include <unordered_map>

// A failed statement or connection call; the message is the database driver's own.
class EDatabaseError : public std::runtime_error
{
public:
    explicit EDatabaseError(const std::string& message, int sqliteCode = 0)
        : std::runtime_error(message), FSqliteCode(sqliteCode)
    {
    }
    explicit EDatabaseError(const char* message, int sqliteCode = 0)
        : std::runtime_error(message), FSqliteCode(sqliteCode)
    {
    }
    // SQLite's result code of the failed call; 0 when the failure did not come from SQLite.
    int sqliteCode() const { return FSqliteCode; }

private:
    int FSqliteCode;
};

// True for a statement that failed because another connection holds the lock it needed (SQLITE_BUSY or
// SQLITE_LOCKED): trying again later may well succeed.
bool isBusyError(const std::exception& e);

// One value for a ":name" placeholder; the name is given without the colon.
struct TSqlParam
{
    QString name;
    QVariant value;
};
using TSqlParams = QList<TSqlParam>;

// Statement helpers on any query object. Each prepares the text, binds, executes and throws EDatabaseError
// with the driver's message on failure. A null QString is bound as the empty text; NULL is QVariant().
// Binding by name insists that every placeholder of the text gets exactly one value: the SQLite driver
// would otherwise run an unbound placeholder as NULL without a word.
void execSql(QSqlQuery& query, const QString& text);
void execSql(QSqlQuery& query, const QString& text, const TSqlParams& params);
// Values in the order the placeholders first appear in the text.
void execSqlPositional(QSqlQuery& query, const QString& text, const QVariantList& values);
// Runs "SELECT last_insert_rowid()" on the query and closes it again.
qint64 LastInsertRowId(QSqlQuery& query);
// The id of the row the query's INSERT has just made, as the driver keeps it: no statement of its own. Throws
// when there is none.
qint64 insertedRowId(const QSqlQuery& query);
// Whether the file has a table of that name (one added by a later version may be missing from a file no
// writing program has opened since); closes the query again.
bool tableExists(QSqlQuery& query, const QString& name);
// The identity of the database file (see TDaoSqlite::addDeskIdentityTable); empty for a file that has none
// yet (one not opened for writing by this version). Closes the query again.
QString deskIdentity(QSqlQuery& query);
// Gives the file its identity unless it has one; part of the schema of a new file and of the upgrade.
void ensureDeskIdentity(QSqlQuery& query);
// The distinct placeholder names of a statement text, in order of first appearance, without colons.
QStringList sqlPlaceholderNames(const QString& text);

// Statements of one connection prepared once and run again with new values: a statement's text is read, its
// placeholders checked and its plan made on its first run only (and again after the connection was closed and
// opened). A run binds and checks like execSql and throws EDatabaseError on failure. The statement returned
// is left active so that its rows can be read; finish() it when done, as an unfinished read keeps the file's
// read lock.
class TPreparedStatements
{
public:
    explicit TPreparedStatements(const QSqlDatabase& database);
    ~TPreparedStatements();
    TPreparedStatements(const TPreparedStatements&) = delete;
    TPreparedStatements& operator=(const TPreparedStatements&) = delete;

    QSqlQuery& exec(const QString& text, const TSqlParams& params = {});

private:
    struct TStatement;
    TStatement& statement(const QString& text);

    QSqlDatabase FDatabase;
    std::unordered_map<QString, std::unique_ptr<TStatement>> FStatements;
};

// Date-times are stored as local-time text that sorts in time order; a value at exactly midnight is the
// date alone, so the zero date-time becomes "1899-12-30".
QString formatDbDateTime(const QDateTime& value);
// The zero date-time: 1899-12-30 00:00:00.
QDateTime dbZeroDateTime();

// The one connection to the database file for the whole run, with the shared statement object through
// which every statement runs.
class TDbConnection
{
public:
    // The form of the file this version writes, kept in the file as PRAGMA user_version (0 in files made before
    // the stamp). Each step of the upgrade (the list in dbconnection.cpp) brings one form to the next; a file
    // stamped with more than this comes from a newer version and is refused untouched, also by reading commands.
    static constexpr int SchemaVersion = 11;

    explicit TDbConnection(const QString& connectionName = QStringLiteral("kasjer"));
    ~TDbConnection();
    TDbConnection(const TDbConnection&) = delete;
    TDbConnection& operator=(const TDbConnection&) = delete;

    // Closes the connection and points it at the file; nothing is opened yet.
    QSqlDatabase prepareConnection(const QString& path);
    // Gives the file the full schema in one transaction and closes it again: a file is either complete or
    // has no tables at all, whenever the process is stopped. Failures are thrown to the caller.
    void createNewSqlite();
    // Opens the file with the connection settings, makes sure it can be written and holds every required
    // table. Logs, closes again and returns false on failure (lastFailure() says why).
    bool openDatabase();
    // Brings an older file up to SchemaVersion: the steps it lacks, in one transaction with the new stamp, so
    // that the file is upgraded whole or not at all. False when a step fails: the journal names the step
    // ("Step=" and its number), the file is as it was, the connection closed and lastFailure() says why.
    bool checkDatabaseStructure();
    // The start-up sequence on one path: prepare, create when missing (or when the file holds no schema at
    // all, as a creation stopped half-way leaves it), open, upgrade. True when the file is open and usable;
    // otherwise the connection is closed, the failure logged and lastFailure() says why.
    bool startUp(const QString& path);
    // For commands that only read: opens an existing file read-only, without creating, upgrading or taking
    // a write lock, so that it can run beside the program that keeps the file open all day. A file with a
    // write-ahead log is read through its -wal and -shm files: when they are missing and cannot be made, or
    // cannot be read, the failure names the rights this account lacks.
    bool openReadOnly(const QString& path);
    void close();

    // Why the last startUp, openDatabase or openReadOnly failed; kind None after a success.
    const TDbOpenFailure& lastFailure() const { return FFailure; }
    // True after a startUp that found the file cut to 0 bytes and gave it a new, empty schema: not a first
    // start, and whoever started the program must be told.
    bool foundEmptyFile() const { return FFoundEmptyFile; }
    // Files up to this size get SQLite's quick check whenever they are opened; a larger one is opened
    // unchecked (the journal says so), as its check would hold up the start for seconds.
    static void setQuickCheckLimit(qint64 bytes);
    static qint64 quickCheckLimit();
    // How long a statement waits for another connection's write lock before it fails (default 5000 ms).
    static void setBusyTimeout(int ms);
    static int busyTimeout();

    // PRAGMA user_version of the open file. Throws on failure.
    int fileSchemaVersion();

    bool isOpen() const;
    QString databasePath() const;
    QSqlDatabase database() const;
    QSqlQuery& FDQuery1() { return *FQuery; }

    // Shortcuts on the shared statement object.
    void exec(const QString& text) { execSql(*FQuery, text); }
    void exec(const QString& text, const TSqlParams& params) { execSql(*FQuery, text, params); }
    void execPositional(const QString& text, const QVariantList& values) { execSqlPositional(*FQuery, text, values); }

private:
    void openConnection();
    void applySettings(bool readOnly);
    void openWithSettings(bool readOnly = false);
    void fail(const QString& where, const TDbOpenFailure& failure);
    QStringList missingTables();
    // Kind TooNew for a file stamped by a newer version, None otherwise.
    TDbOpenFailure newerSchema();
    // SQLite's findings on the open file, empty when it is sound or too large to check at start.
    QString quickCheck();

    QString FConnectionName;
    QString FPath;
    TDbOpenFailure FFailure;
    // Set by openDatabase for a file that opens but holds no schema at all.
    bool FUnformatted = false;
    bool FFoundEmptyFile = false;
    std::unique_ptr<QSqlQuery> FQuery;
};
