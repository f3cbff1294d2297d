#include "storage/dbconnection.h"

#include "base/clock.h"
#include "base/journal.h"
#include "base/oscalls.h"
#include "storage/deliverystore.h"
#include "storage/serialindex.h"
#include "storage/statements.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlResult>
#include <QUuid>
#include <QVarLengthArray>

#include <iterator>

namespace {

QString errorText(const QSqlError& error)
{
    if (!error.databaseText().isEmpty())
        return error.databaseText();
    if (!error.driverText().isEmpty())
        return error.driverText();
    return QStringLiteral("unknown database error");
}

[[noreturn]] void raise(const QSqlError& error)
{
    bool numeric = false;
    const int code = error.nativeErrorCode().toInt(&numeric);
    throw EDatabaseError(errorText(error).toStdString(), numeric ? code : 0);
}

int busyTimeoutMs = 5000;

// 64 MiB check in about half a second on this kind of machine with the file in the system's cache (some
// 2.5 s from a cold disk); a file of a few years of counts is past it and starts unchecked.
qint64 quickCheckLimitBytes = qint64(64) << 20;

QString walFile(const QString& path)
{
    return path + QStringLiteral("-wal");
}

QString shmFile(const QString& path)
{
    return path + QStringLiteral("-shm");
}

// SQLite's header names the journal mode: bytes 18 and 19 are 2 for a write-ahead log.
bool hasWriteAheadLog(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = file.read(20);
    return header.size() == 20 && header.startsWith("SQLite format 3") && header.at(18) == 2 && header.at(19) == 2;
}

// When rights are why a reading command cannot open the file: which ones this account lacks. Kind None when
// they are not the cause. A file with a write-ahead log is read through its -wal and -shm files: they must
// exist and be readable, or the folder must let this account make them.
TDbOpenFailure readRightsFailure(const QString& path, const QString& sqliteWords)
{
    const QString account = osAccountName();
    const QString says = QStringLiteral("; SQLite: ") + sqliteWords;
    QStringList unreadable;
    for (const QString& file : {path, walFile(path), shmFile(path)}) {
        if (QFileInfo::exists(file) && !QFileInfo(file).isReadable())
            unreadable << QFileInfo(file).fileName();
    }
    const QString name = QFileInfo(path).fileName();
    if (!unreadable.isEmpty())
        return {TDbFailureKind::NoAccess,
                QStringLiteral("the account %1 may not read %2; reading needs read rights to %3, %3-wal and %3-shm%4")
                    .arg(account, unreadable.join(QStringLiteral(", ")), name, says)};
    if (!hasWriteAheadLog(path) || (QFileInfo::exists(walFile(path)) && QFileInfo::exists(shmFile(path))))
        return {};
    const QString folder = QFileInfo(path).absolutePath();
    if (QFileInfo(folder).isWritable())
        return {};
    return {TDbFailureKind::FolderNotWritable,
            QStringLiteral("%1 has a write-ahead log and is read through %1-wal and %1-shm, which the account %2 is "
                           "not allowed to create there; give it the right to write the folder, or read while kasjer "
                           "or kasjer-cli listen keeps the database open (they make both files)%3")
                .arg(name, account, says)};
}

QString busyTimeoutOption()
{
    return QStringLiteral("QSQLITE_BUSY_TIMEOUT=") + QString::number(busyTimeoutMs);
}

bool isIdentifierStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_');
}

bool isIdentifierPart(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// A text value is never NULL in the database: Qt would bind a null QString as SQL NULL, while an empty
// note or id is meant as the empty text. SQL NULL is bound with an invalid QVariant.
QVariant bindable(const QVariant& value)
{
    if (value.typeId() == QMetaType::QString && value.toString().isNull())
        return QVariant(QStringLiteral(""));
    return value;
}

void prepare(QSqlQuery& query, const QString& text)
{
    if (!query.driver() || !query.driver()->isOpen())
        throw EDatabaseError("database is not open");
    if (!query.prepare(text))
        raise(query.lastError());
}

void execPrepared(QSqlQuery& query)
{
    if (!query.exec())
        raise(query.lastError());
}

void execAll(QSqlQuery& query, const QStringList& statements)
{
    for (const QString& statement : statements)
        execSql(query, statement);
}

void addUsersSid(QSqlQuery& query)
{
    execSql(query, TDaoSqlite::columnExists(QStringLiteral("users"), QStringLiteral("SID")));
    const bool hasSid = query.next() && query.value(0).toInt() != 0;
    query.finish();
    if (!hasSid)
        execSql(query, TDaoSqlite::addColumnSID());
}

void addPrintoutDigestCopies(QSqlQuery& query)
{
    execSql(query, TDaoSqlite::columnExists(QStringLiteral("printout_digests"), QStringLiteral("copy")));
    const bool has = query.next() && query.value(0).toInt() != 0;
    query.finish();
    if (!has)
        execAll(query, TDaoSqlite::addPrintoutDigestCopies());
}

// One step from a form of the file to the next; it runs inside the upgrade's transaction and throws on failure.
// Files made before the version stamp carry 0 whatever they hold, so every step must also do no harm on a file
// that has what it adds (IF NOT EXISTS, a column added only when missing).
struct TSchemaStep
{
    const char* name;
    void (*apply)(QSqlQuery& query);
};

// A new form of the file is one more step at the end, and TDbConnection::SchemaVersion one higher.
constexpr TSchemaStep schemaSteps[] = {
    {"users.SID", addUsersSid},
    {"report details index", [](QSqlQuery& q) { execSql(q, TDaoSqlite::addReportDetailsIndex()); }},
    {"deliveries outbox", [](QSqlQuery& q) { execAll(q, TDeliveryStore::createStatements()); }},
    {"delivery request ids", TDeliveryStore::addMissingColumns},
    {"serial-number index", TSerialIndex::checkStructure},
    {"printout links", [](QSqlQuery& q) { execSql(q, TDaoSqlite::addPrintoutReportsTable()); }},
    {"printout digests", [](QSqlQuery& q) { execAll(q, TDaoSqlite::addPrintoutDigestsTable()); }},
    {"sign-in failures", [](QSqlQuery& q) { execSql(q, TDaoSqlite::addSignInFailuresTable()); }},
    {"desk identity", ensureDeskIdentity},
    {"one count per printout", addPrintoutDigestCopies},
    {"one delivery per count and peer", TDeliveryStore::addOneDeliveryPerCount},
};
static_assert(std::size(schemaSteps) == TDbConnection::SchemaVersion,
              "each step of the upgrade raises the schema version by one");

void rollbackQuietly(QSqlQuery& query)
{
    query.finish();
    try {
        execSql(query, TDaoSqlite::rollbackTransaction());
    } catch (const std::exception&) {
        // The failure that led here is the one to report; closing the connection discards the transaction.
    }
}

} // namespace

QStringList sqlPlaceholderNames(const QString& text)
{
    QStringList names;
    QChar quote;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
            continue;
        }
        if (c != QLatin1Char(':') || i + 1 >= text.size() || !isIdentifierStart(text.at(i + 1)))
            continue;
        qsizetype end = i + 1;
        while (end < text.size() && isIdentifierPart(text.at(end)))
            ++end;
        const QString name = text.mid(i + 1, end - i - 1);
        if (!names.contains(name))
            names.append(name);
        i = end - 1;
    }
    return names;
}

void execSql(QSqlQuery& query, const QString& text)
{
    execSql(query, text, {});
}

void execSql(QSqlQuery& query, const QString& text, const TSqlParams& params)
{
    const QStringList placeholders = sqlPlaceholderNames(text);
    QSet<QString> given;
    for (const TSqlParam& p : params) {
        if (!placeholders.contains(p.name))
            throw EDatabaseError("parameter :" + p.name.toStdString() + " does not occur in the statement");
        if (given.contains(p.name))
            throw EDatabaseError("parameter :" + p.name.toStdString() + " is bound twice");
        given.insert(p.name);
    }
    for (const QString& name : placeholders) {
        if (!given.contains(name))
            throw EDatabaseError("parameter :" + name.toStdString() + " is not bound");
    }
    prepare(query, text);
    for (const TSqlParam& p : params)
        query.bindValue(QLatin1Char(':') + p.name, bindable(p.value));
    execPrepared(query);
}

void execSqlPositional(QSqlQuery& query, const QString& text, const QVariantList& values)
{
    const qsizetype expected = sqlPlaceholderNames(text).size();
    if (expected != values.size())
        throw EDatabaseError("statement takes " + std::to_string(expected) + " values, " +
                             std::to_string(values.size()) + " given");
    prepare(query, text);
    for (const QVariant& v : values)
        query.addBindValue(bindable(v));
    execPrepared(query);
}

struct TPreparedStatements::TStatement
{
    explicit TStatement(const QSqlDatabase& database) : query(database) { query.setForwardOnly(true); }

    QSqlQuery query;
    // The distinct placeholders in order of first appearance, without and with their colon.
    QStringList names;
    QStringList bindNames;
};

namespace {

// Closing the connection finalizes every statement prepared on it, and the driver finalizes one whose values
// could not be bound: such a statement has no SQLite statement behind it and must be prepared again. A driver
// that shows no handle gets its statement prepared on every run.
bool hasLiveStatement(const QSqlQuery& query)
{
    const QSqlResult* result = query.result();
    if (!result)
        return false;
    const QVariant handle = result->handle();
    return handle.isValid() && handle.constData() && *static_cast<void* const*>(handle.constData()) != nullptr;
}

} // namespace

TPreparedStatements::TPreparedStatements(const QSqlDatabase& database) : FDatabase(database)
{
}

TPreparedStatements::~TPreparedStatements() = default;

TPreparedStatements::TStatement& TPreparedStatements::statement(const QString& text)
{
    auto found = FStatements.find(text);
    if (found == FStatements.end()) {
        auto made = std::make_unique<TStatement>(FDatabase);
        made->names = sqlPlaceholderNames(text);
        for (const QString& name : std::as_const(made->names))
            made->bindNames.append(QLatin1Char(':') + name);
        found = FStatements.emplace(text, std::move(made)).first;
    }
    TStatement& s = *found->second;
    if (!hasLiveStatement(s.query))
        prepare(s.query, text);
    return s;
}

QSqlQuery& TPreparedStatements::exec(const QString& text, const TSqlParams& params)
{
    TStatement& s = statement(text);
    QVarLengthArray<bool, 16> bound(s.names.size(), false);
    for (const TSqlParam& p : params) {
        const qsizetype at = s.names.indexOf(p.name);
        if (at < 0)
            throw EDatabaseError("parameter :" + p.name.toStdString() + " does not occur in the statement");
        if (bound[at])
            throw EDatabaseError("parameter :" + p.name.toStdString() + " is bound twice");
        bound[at] = true;
        s.query.bindValue(s.bindNames.at(at), bindable(p.value));
    }
    for (qsizetype i = 0; i < bound.size(); ++i) {
        if (!bound[i])
            throw EDatabaseError("parameter :" + s.names.at(i).toStdString() + " is not bound");
    }
    execPrepared(s.query);
    return s.query;
}

bool isBusyError(const std::exception& e)
{
    const auto* db = dynamic_cast<const EDatabaseError*>(&e);
    const int primary = db ? db->sqliteCode() & 0xFF : 0;
    return primary == 5 || primary == 6;
}

bool tableExists(QSqlQuery& query, const QString& name)
{
    execSql(query, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = :name"),
            {{QStringLiteral("name"), name}});
    const bool exists = query.next() && query.value(0).toInt() > 0;
    query.finish();
    return exists;
}

QString deskIdentity(QSqlQuery& query)
{
    if (!tableExists(query, QStringLiteral("desk_identity")))
        return QString();
    execSql(query, TDaoSqlite::getDeskIdentity());
    const QString identity = query.next() ? query.value(0).toString() : QString();
    query.finish();
    return identity;
}

void ensureDeskIdentity(QSqlQuery& query)
{
    execSql(query, TDaoSqlite::addDeskIdentityTable());
    execSql(query, TDaoSqlite::addDeskIdentity(),
            {{QStringLiteral("identity"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
             {QStringLiteral("created"), formatDbDateTime(TClock::now())}});
    query.finish();
}

qint64 LastInsertRowId(QSqlQuery& query)
{
    execSql(query, TDaoSqlite::lastInsertRowId());
    if (!query.next()) {
        query.finish();
        throw EDatabaseError("SELECT last_insert_rowid() returned no row");
    }
    const qint64 id = query.value(0).toLongLong();
    query.finish();
    return id;
}

qint64 insertedRowId(const QSqlQuery& query)
{
    bool numeric = false;
    const qint64 id = query.lastInsertId().toLongLong(&numeric);
    if (!numeric || id <= 0)
        throw EDatabaseError("the inserted row has no id");
    return id;
}

QString formatDbDateTime(const QDateTime& value)
{
    const QDate d = value.date();
    const QTime t = value.time();
    if (t.msecsSinceStartOfDay() == 0)
        return QString::asprintf("%.4d-%.2d-%.2d", d.year(), d.month(), d.day());
    return QString::asprintf("%.4d-%.2d-%.2d %.2d:%.2d:%.2d.%.3d", d.year(), d.month(), d.day(), t.hour(), t.minute(),
                             t.second(), t.msec());
}

QDateTime dbZeroDateTime()
{
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0));
}

TDbConnection::TDbConnection(const QString& connectionName) : FConnectionName(connectionName)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), FConnectionName);
    FQuery = std::make_unique<QSqlQuery>(db);
    // Rows are read once, front to back; no client-side cache of the whole result.
    FQuery->setForwardOnly(true);
}

TDbConnection::~TDbConnection()
{
    close();
    FQuery.reset();
    QSqlDatabase::removeDatabase(FConnectionName);
}

QSqlDatabase TDbConnection::database() const
{
    return QSqlDatabase::database(FConnectionName, false);
}

void TDbConnection::setBusyTimeout(int ms)
{
    busyTimeoutMs = ms;
}

int TDbConnection::busyTimeout()
{
    return busyTimeoutMs;
}

void TDbConnection::setQuickCheckLimit(qint64 bytes)
{
    quickCheckLimitBytes = bytes;
}

qint64 TDbConnection::quickCheckLimit()
{
    return quickCheckLimitBytes;
}

QSqlDatabase TDbConnection::prepareConnection(const QString& path)
{
    close();
    FPath = path;
    QSqlDatabase db = database();
    db.setDatabaseName(path);
    // kasjer-cli may be writing a count at this moment (import): wait for it rather than fail.
    db.setConnectOptions(busyTimeoutOption());
    const QString params =
        QStringList{QStringLiteral("DriverID=SQLite"), QStringLiteral("Database=") + path, busyTimeoutOption()}.join(
            QStringLiteral("\r\n"));
    AddToLog(TLogLevel::Debug, QStringLiteral("TfrrMain.prepareConnection"), QStringLiteral("connection: ") + params);
    return db;
}

void TDbConnection::openConnection()
{
    QSqlDatabase db = database();
    if (db.isOpen())
        close();
    if (!db.open())
        raise(db.lastError());
}

void TDbConnection::applySettings(bool readOnly)
{
    for (const QString& setting : readOnly ? TDaoSqlite::readingConnectionSettings() : TDaoSqlite::connectionSettings())
        execSql(*FQuery, setting);
    FQuery->finish();
}

void TDbConnection::openWithSettings(bool readOnly)
{
    openConnection();
    applySettings(readOnly);
}

void TDbConnection::fail(const QString& where, const TDbOpenFailure& failure)
{
    FFailure = failure;
    close();
    AddToLog(TLogLevel::Error, where, failure.detail);
}

QStringList TDbConnection::missingTables()
{
    execSql(*FQuery, TDaoSqlite::existingTables());
    QStringList present;
    while (FQuery->next())
        present.append(FQuery->value(0).toString());
    FQuery->finish();
    QStringList missing;
    for (const QString& table : TDaoSqlite::requiredTables()) {
        if (!present.contains(table, Qt::CaseInsensitive))
            missing.append(table);
    }
    return missing;
}

int TDbConnection::fileSchemaVersion()
{
    execSql(*FQuery, TDaoSqlite::schemaVersion());
    const int version = FQuery->next() ? FQuery->value(0).toInt() : 0;
    FQuery->finish();
    return version;
}

TDbOpenFailure TDbConnection::newerSchema()
{
    const int version = fileSchemaVersion();
    if (version <= SchemaVersion)
        return {};
    return {TDbFailureKind::TooNew,
            QStringLiteral("schema version %1; this version knows up to %2").arg(version).arg(SchemaVersion)};
}

QString TDbConnection::quickCheck()
{
    const QString where = QStringLiteral("TDbConnection.quickCheck");
    // The log holds pages of the file not yet written back: they are checked with it.
    const qint64 size = QFileInfo(FPath).size() + QFileInfo(walFile(FPath)).size();
    if (size > quickCheckLimitBytes) {
        AddToLog(TLogLevel::Information, where,
                 QStringLiteral("%1 not checked at start: %2 MB, more than the %3 MB that are checked within a second")
                     .arg(FPath)
                     .arg(size >> 20)
                     .arg(quickCheckLimitBytes >> 20));
        return QString();
    }
    QElapsedTimer took;
    took.start();
    // At most a few findings: enough to say the file is damaged and where.
    execSql(*FQuery, QStringLiteral("PRAGMA quick_check(5)"));
    QStringList findings;
    while (FQuery->next())
        findings << FQuery->value(0).toString();
    FQuery->finish();
    if (findings.isEmpty() || findings == QStringList{QStringLiteral("ok")}) {
        AddToLog(TLogLevel::Debug, where, QStringLiteral("%1: ok in %2 ms").arg(FPath).arg(took.elapsed()));
        return QString();
    }
    return QStringLiteral("quick check: ") + findings.join(QStringLiteral("; "));
}

void TDbConnection::createNewSqlite()
{
    openWithSettings();
    try {
        execSql(*FQuery, TDaoSqlite::beginTransaction());
        for (const QString& statement : TDaoSqlite::newStructure())
            execSql(*FQuery, statement);
        ensureDeskIdentity(*FQuery);
        execSql(*FQuery, TDaoSqlite::commitTransaction());
    } catch (...) {
        try {
            execSql(*FQuery, TDaoSqlite::rollbackTransaction());
        } catch (const std::exception&) {
            // Closing the connection below discards the transaction anyway.
        }
        close();
        throw;
    }
    AddToLog(TLogLevel::Information, QStringLiteral("TfrrMain.createNewSqlite"),
             QStringLiteral("creted new database structure"));
    close();
}

bool TDbConnection::openDatabase()
{
    const QString where = QStringLiteral("TfrrMain.openDatabase");
    FFailure = {};
    FUnformatted = false;
    try {
        // The file is looked at before any setting can touch it (the journal mode is written into it): a file
        // that is refused is left exactly as it was.
        openConnection();
        // Damage is found here and not at the first count, which would then have nowhere to go.
        if (const QString findings = quickCheck(); !findings.isEmpty()) {
            fail(where, {TDbFailureKind::Damaged, findings});
            return false;
        }
        // Before any setting or upgrade: a newer version's file is not ours to change.
        if (const TDbOpenFailure newer = newerSchema(); newer.failed()) {
            fail(where, newer);
            return false;
        }
        execSql(*FQuery, TDaoSqlite::schemaObjectCount());
        FUnformatted = FQuery->next() && FQuery->value(0).toInt() == 0;
        FQuery->finish();
        if (!FUnformatted) {
            if (const QStringList missing = missingTables(); !missing.isEmpty()) {
                fail(where, {TDbFailureKind::Incomplete,
                             QStringLiteral("missing tables: ") + missing.join(QStringLiteral(", "))});
                return false;
            }
        }
        applySettings(false);
        // Write once and roll back: a read-only file, or one another program holds, is found here and not at
        // the first count.
        try {
            for (const QString& statement : TDaoSqlite::writeProbe())
                execSql(*FQuery, statement);
        } catch (...) {
            FQuery->finish();
            try {
                execSql(*FQuery, TDaoSqlite::rollbackTransaction());
            } catch (const std::exception&) {
                // No transaction was begun: nothing to undo.
            }
            throw;
        }
        execSql(*FQuery, TDaoSqlite::rollbackTransaction());
        if (!FUnformatted) {
            execSql(*FQuery, TDaoSqlite::openUsersTable());
            FQuery->finish();
        }
        AddToLog(TLogLevel::Information, where, QStringLiteral("connection to database was opened"));
        return isOpen();
    } catch (const std::exception& e) {
        FQuery->finish();
        fail(where, TDbOpenFailure::fromException(e));
        return false;
    }
}

bool TDbConnection::openReadOnly(const QString& path)
{
    const QString where = QStringLiteral("TDbConnection.openReadOnly");
    close();
    FPath = path;
    FFailure = {};
    if (!QFileInfo::exists(path)) {
        fail(where, {TDbFailureKind::Missing, QString()});
        return false;
    }
    QSqlDatabase db = database();
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;") + busyTimeoutOption());
    if (QFileInfo(path).size() == 0) {
        fail(where, {TDbFailureKind::Incomplete, QStringLiteral("the file is empty (0 bytes)")});
        return false;
    }
    try {
        openWithSettings(true);
        if (const QString findings = quickCheck(); !findings.isEmpty()) {
            fail(where, {TDbFailureKind::Damaged, findings});
            return false;
        }
        // Its tables may mean something else by now: what this version would read there could be wrong.
        if (const TDbOpenFailure newer = newerSchema(); newer.failed()) {
            fail(where, newer);
            return false;
        }
        if (const QStringList missing = missingTables(); !missing.isEmpty()) {
            fail(where,
                 {TDbFailureKind::Incomplete, QStringLiteral("missing tables: ") + missing.join(QStringLiteral(", "))});
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        FQuery->finish();
        TDbOpenFailure failure = TDbOpenFailure::fromException(e);
        if (failure.kind == TDbFailureKind::CannotOpen || failure.kind == TDbFailureKind::ReadOnly) {
            if (TDbOpenFailure rights = readRightsFailure(path, failure.detail); rights.failed())
                failure = rights;
        }
        fail(where, failure);
        return false;
    }
}

bool TDbConnection::checkDatabaseStructure()
{
    const QString where = QStringLiteral("TfrrMain.checkDatabaseStructure");
    int from = 0;
    int step = 0;
    // Where it stopped, for whoever has to be told.
    QString stage = QStringLiteral("could not begin");
    try {
        if (fileSchemaVersion() == SchemaVersion)
            return true;
        execSql(*FQuery, TDaoSqlite::beginImmediateTransaction());
        try {
            // Read again under the write lock: another program may have upgraded the file in the meantime.
            from = fileSchemaVersion();
            if (from > SchemaVersion) {
                rollbackQuietly(*FQuery);
                fail(where, newerSchema());
                return false;
            }
            for (step = from; step < SchemaVersion; ++step) {
                stage = QStringLiteral("stopped at step %1 (%2) and was undone")
                            .arg(step)
                            .arg(QString::fromLatin1(schemaSteps[step].name));
                schemaSteps[step].apply(*FQuery);
            }
            stage = QStringLiteral("could not be committed and was undone");
            execSql(*FQuery, TDaoSqlite::setSchemaVersion(SchemaVersion));
            execSql(*FQuery, TDaoSqlite::commitTransaction());
        } catch (...) {
            rollbackQuietly(*FQuery);
            throw;
        }
        FQuery->finish();
        if (from != SchemaVersion)
            AddToLog(TLogLevel::Information, where,
                     QStringLiteral("database brought from schema version %1 to %2").arg(from).arg(SchemaVersion));
        return true;
    } catch (const std::exception& e) {
        FQuery->finish();
        AddToLog(TLogLevel::Error, where, QStringLiteral("Step=") + QString::number(step));
        TDbOpenFailure failure = TDbOpenFailure::fromException(e);
        failure.detail = QStringLiteral("the upgrade from schema version %1 to %2 %3, the file is as it was: %4")
                             .arg(from)
                             .arg(SchemaVersion)
                             .arg(stage, failure.detail);
        fail(where, failure);
        return false;
    }
}

bool TDbConnection::startUp(const QString& path)
{
    FFailure = {};
    FFoundEmptyFile = false;
    // A file that is there but empty was a database once (or a first start stopped in its first
    // milliseconds): not a new install, and it is said as such.
    const QFileInfo before(path);
    const bool cutToNothing = before.exists() && before.size() == 0;
    prepareConnection(path);
    const auto create = [this] {
        try {
            createNewSqlite();
            return true;
        } catch (const std::exception& e) {
            fail(QStringLiteral("TfrrMain.createNewSqlite"), TDbOpenFailure::fromException(e));
            return false;
        }
    };
    if (!QFileInfo::exists(path) && !create())
        return false;
    if (!openDatabase())
        return false;
    if (FUnformatted) {
        // Nothing in the file to keep: a copy of it would hold nothing either. Going on keeps counts coming in;
        // the caller tells whoever started the program, who may have a backup to restore.
        if (cutToNothing) {
            FFoundEmptyFile = true;
            AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.openDatabase"),
                     QStringLiteral("the database file %1 was empty (0 bytes); it is given a new, empty schema - if "
                                    "it held counts, restore it from a backup")
                         .arg(path));
        } else {
            // A first start that was stopped before its schema was committed.
            AddToLog(TLogLevel::Warning, QStringLiteral("TfrrMain.openDatabase"),
                     QStringLiteral("the database file holds no tables; it is given the schema now"));
        }
        close();
        if (!create() || !openDatabase())
            return false;
    }
    return checkDatabaseStructure();
}

void TDbConnection::close()
{
    if (FQuery)
        FQuery->finish();
    QSqlDatabase db = database();
    if (db.isValid() && db.isOpen())
        db.close();
}

bool TDbConnection::isOpen() const
{
    return database().isOpen();
}

QString TDbConnection::databasePath() const
{
    return FPath;
}
