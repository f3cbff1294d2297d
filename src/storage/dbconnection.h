#pragma once

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <memory>
#include <stdexcept>

// A failed statement or connection call; the message is the database driver's own.
class EDatabaseError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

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
void ExecSql(QSqlQuery& query, const QString& text);
void ExecSql(QSqlQuery& query, const QString& text, const TSqlParams& params);
// Values in the order the placeholders first appear in the text.
void ExecSqlPositional(QSqlQuery& query, const QString& text, const QVariantList& values);
// Runs "SELECT last_insert_rowid()" on the query and closes it again.
qint64 LastInsertRowId(QSqlQuery& query);
// The distinct placeholder names of a statement text, in order of first appearance, without colons.
QStringList SqlPlaceholderNames(const QString& text);

// Date-times are stored as local-time text that sorts in time order; a value at exactly midnight is the
// date alone, so the zero date-time becomes "1899-12-30".
QString FormatDbDateTime(const QDateTime& value);
// The zero date-time: 1899-12-30 00:00:00.
QDateTime DbZeroDateTime();

// The one connection to the database file for the whole run, with the shared statement object through
// which every statement runs.
class TDbConnection
{
public:
    explicit TDbConnection(const QString& connectionName = QStringLiteral("kasjer"));
    ~TDbConnection();
    TDbConnection(const TDbConnection&) = delete;
    TDbConnection& operator=(const TDbConnection&) = delete;

    // Closes the connection and points it at the file; nothing is opened yet.
    QSqlDatabase prepareConnection(const QString& path);
    // Creates the file with the full schema and closes it again. Failures are thrown to the caller.
    void createNewSqlite();
    // Opens the file with the connection settings and takes its lock. Logs and returns false on failure.
    bool openDatabase();
    // Brings an older file up to the current schema: step 0 adds users.SID, step 1 the report details index.
    // A failure is logged with the number of the step it stopped in, never thrown.
    void checkDatabaseStructure();
    // The start-up sequence on one path: prepare, create when missing, open, upgrade. Returns openDatabase's
    // result. A file that cannot be created is logged here instead of escaping; opening then fails and logs too.
    bool startUp(const QString& path);
    void close();

    bool isOpen() const;
    QString databasePath() const;
    QSqlDatabase database() const;
    QSqlQuery& FDQuery1() { return *FQuery; }

    // Shortcuts on the shared statement object.
    void exec(const QString& text) { ExecSql(*FQuery, text); }
    void exec(const QString& text, const TSqlParams& params) { ExecSql(*FQuery, text, params); }
    void execPositional(const QString& text, const QVariantList& values) { ExecSqlPositional(*FQuery, text, values); }

private:
    void openWithSettings();

    QString FConnectionName;
    QString FPath;
    std::unique_ptr<QSqlQuery> FQuery;
};
