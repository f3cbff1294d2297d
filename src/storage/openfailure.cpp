/*
 * Sorts SQLite result codes and exceptions into a failure kind with a detail text, and words that
 * pair as one line for the user. fromException() passes a database exception's code and message to
 * fromSqlite(), which picks the kind; describe() later joins kind and detail with the path its
 * caller gives. Kinds such as Missing or TooNew do not come from a result code here, so they have
 * to be set directly.
 */
#include "storage/openfailure.h"

#include "storage/dbconnection.h"

#include <QFileInfo>

namespace {
// SQLite's primary result codes.
constexpr int SqlitePerm = 3;
constexpr int SqliteBusy = 5;
constexpr int SqliteLocked = 6;
constexpr int SqliteReadOnly = 8;
constexpr int SqliteCorrupt = 11;
constexpr int SqliteFull = 13;
constexpr int SqliteCantOpen = 14;
constexpr int SqliteNotADb = 26;
} // namespace

TDbOpenFailure TDbOpenFailure::fromSqlite(int code, const QString& message)
{
    TDbFailureKind kind = TDbFailureKind::Other;
    // An extended code keeps its primary code in the low byte: 261 (0x105) masks to 5 and becomes
    // Locked, just as a plain 5 does.
    switch (code & 0xFF) {
    case SqliteBusy:
    case SqliteLocked:
        kind = TDbFailureKind::Locked;
        break;
    case SqliteReadOnly:
        kind = TDbFailureKind::ReadOnly;
        break;
    case SqliteCorrupt:
    case SqliteNotADb:
        kind = TDbFailureKind::Damaged;
        break;
    case SqliteFull:
        kind = TDbFailureKind::DiskFull;
        break;
    case SqlitePerm:
    case SqliteCantOpen:
        kind = TDbFailureKind::CannotOpen;
        break;
    // Unlisted codes stay Other. So does 0, SQLite's success code, which makes failed() true, so
    // pass only codes of real failures.
    default:
        break;
    }
    return {kind, message};
}

TDbOpenFailure TDbOpenFailure::fromException(const std::exception& e)
{
    const QString message = QString::fromUtf8(e.what());
    // The pointer cast gives null for other exception types instead of throwing; those end as
    // Other with their message kept.
    if (const auto* db = dynamic_cast<const EDatabaseError*>(&e))
        return fromSqlite(db->sqliteCode(), message);
    return {TDbFailureKind::Other, message};
}

QString TDbOpenFailure::describe(const QString& path) const
{
    QString what;
    // Without a default, a kind added to the enum but not here would leave the text empty.
    switch (kind) {
    case TDbFailureKind::None:
        return QString();
    case TDbFailureKind::Missing:
        what = QStringLiteral("the database %1 does not exist");
        break;
    case TDbFailureKind::CannotOpen:
        what = QStringLiteral("the database %1 cannot be opened or created");
        break;
    case TDbFailureKind::Damaged:
        what = QStringLiteral("the file %1 is not a database of this program or is damaged");
        break;
    case TDbFailureKind::Incomplete:
        what = QStringLiteral("the database %1 is incomplete");
        break;
    case TDbFailureKind::TooNew:
        what = QStringLiteral("the database %1 was written by a newer version of the program and is left as it is; "
                              "use that version or a later one");
        break;
    case TDbFailureKind::NoAccess:
        what = QStringLiteral("the database %1 cannot be read by this account");
        break;
    case TDbFailureKind::FolderNotWritable:
        what = QStringLiteral("the data folder %1 cannot be written");
        break;
    case TDbFailureKind::Locked:
        what = QStringLiteral("the database %1 is locked by another program");
        break;
    case TDbFailureKind::ReadOnly:
        what = QStringLiteral("the database %1 is read-only");
        break;
    case TDbFailureKind::DiskFull:
        what = QStringLiteral("the disk of the database %1 is full");
        break;
    case TDbFailureKind::Other:
        what = QStringLiteral("the database %1 cannot be used");
        break;
    }
    // For this one kind the folder is named: /x/data.dbs gives /x.
    QString line = what.arg(kind == TDbFailureKind::FolderNotWritable ? QFileInfo(path).absolutePath() : path);
    // Appended after arg(), so a "%1" inside the driver's message stays as it is.
    if (!detail.isEmpty())
        line += QStringLiteral(" (") + detail + QLatin1Char(')');
    return line;
}
