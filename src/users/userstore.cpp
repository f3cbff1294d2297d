/*
 * Keeps the active operators in memory and carries out sign-in, account changes and the account
 * link against the database. A password check looks the user up in the loaded list, applies the
 * wait after earlier failures, and only then compares; success goes on to SetLoggedUser, which the
 * account link uses too. All statements share one query object, so a method reads what it needs
 * and finishes the query before another statement runs. LoadUsers replaces the whole list, and
 * every record pointer handed out earlier dies with it. Init or another loading call must come
 * before the first password check.
 */
#include "users/userstore.h"

#include "base/clock.h"
#include "base/journal.h"
#include "storage/dbconnection.h"
#include "storage/statements.h"
#include "users/accountidentity.h"
#include "users/passwordhash.h"

#include <QScopeGuard>

#include <algorithm>

TdmUsers::TdmUsers(QSqlQuery& query) : FSqlQuery(query), FSIDProvider(&CurrentWindowsSID)
{
}

// Passes straight to the hash class, so this form is defined in one place and cannot drift from
// what Check accepts.
QString TdmUsers::Sha512Hex(const QString& text)
{
    return TPasswordHash::OldFormHex(text);
}

void TdmUsers::Init()
{
    LoadUsers();
}

void TdmUsers::LoadUsers()
{
    // The old records go before the query runs. If the statement throws, the list is left empty
    // and pointers from CurrentUser or ActiveUser are already invalid.
    FUsers = std::make_unique<TUsersList>();
    // Runs on a throw as well, so the shared query is never left open on this result.
    const auto finish = qScopeGuard([this] { FSqlQuery.finish(); });
    execSql(FSqlQuery, TDaoSqlite::getUsers(true));
    // The dates are deliberately not read: loaded records always carry the zero date-time.
    while (FSqlQuery.next()) {
        const qint32 id = FSqlQuery.value(QStringLiteral("id")).toInt();
        (*FUsers)[id] = std::make_unique<TUser>(
            id, FSqlQuery.value(QStringLiteral("id_group")).toInt(), 1,
            FSqlQuery.value(QStringLiteral("name")).toString(), FSqlQuery.value(QStringLiteral("surname")).toString(),
            FSqlQuery.value(QStringLiteral("password")).toString(), dbZeroDateTime(), dbZeroDateTime(),
            FSqlQuery.value(QStringLiteral("id_softnet")).toString());
    }
}

// Reads the database on each call. The reference and the records in it last only until the next
// load, which adding a user or changing a password also causes.
const TUsersList& TdmUsers::UsersList()
{
    LoadUsers();
    return *FUsers;
}

int TdmUsers::GetUserCount() const
{
    return FUsers ? static_cast<int>(FUsers->size()) : 0;
}

// Signing in comes before the upgrade, so a password that cannot be stored anew does not cost the
// user the sign-in.
bool TdmUsers::hndOnPswdVerify(int idUser, const QString& textPswd)
{
    bool upgrade = false;
    if (!CheckPassword(idUser, textPswd, &upgrade))
        return false;
    SetLoggedUser(idUser);
    if (upgrade)
        UpgradeStoredPassword(idUser, textPswd);
    return true;
}

bool TdmUsers::VerifyPassword(int idUser, const QString& textPswd)
{
    // The null pointer means no upgrade is wanted. Success leaves the failure count as it is,
    // since only SetLoggedUser clears it.
    return CheckPassword(idUser, textPswd, nullptr);
}

bool TdmUsers::CheckPassword(int idUser, const QString& textPswd, bool* upgrade)
{
    if (!FUsers)
        return false;
    const auto it = FUsers->find(idUser);
    if (it == FUsers->end())
        return false;
    // Comes before the comparison, so an attempt made during the wait is neither hashed nor
    // counted, and does not push the end of the wait further away.
    if (SignInWaitMs(idUser) > 0)
        return false;
    // This reference points into FUsers; nothing called from here on may reload the list while it
    // is in use.
    const TUser& user = *it->second;
    const TPasswordHash::TMatch match = TPasswordHash::Check(user.password, textPswd);
    if (match == TPasswordHash::TMatch::Wrong) {
        RecordSignInFailure(user);
        return false;
    }
    // An older form, or a cost lower than this version's, is replaced while the password is at hand.
    if (upgrade)
        *upgrade = match == TPasswordHash::TMatch::RightOldForm;
    return true;
}

void TdmUsers::UpgradeStoredPassword(int idUser, const QString& password)
{
    // The user is signed in already; a file that cannot take the new form keeps the old one until next time.
    try {
        // No length rule applies on this path, so an old password shorter than kMinLength is
        // converted too. Success reloads the list, and the new form is in memory at once.
        if (!ChangeUserPassword(idUser, password))
            AddToLog(TLogLevel::Warning, QStringLiteral("TdmUsers.hndOnPswdVerify"),
                     QStringLiteral("stored password of user %1 was not upgraded").arg(idUser));
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Warning, QStringLiteral("TdmUsers.hndOnPswdVerify"),
                 QStringLiteral("stored password of user %1 was not upgraded: %2")
                     .arg(QString::number(idUser), QString::fromUtf8(e.what())));
    }
}

qint64 TdmUsers::WaitAfterFailures(int failures)
{
    if (failures < kFreeFailures)
        return 0;
    // 1 s after the third, doubled with each further one; the shift is bounded before it can overflow.
    const int doublings = std::min(failures - kFreeFailures, 15);
    // After 5 failures, 1000 << 2 gives 4000 ms; after 8, 1000 << 5 gives 32000, cut to 30000.
    return std::min<qint64>(qint64{1000} << doublings, kMaxWaitMs);
}

// The statement must give the count first and the time second, as both are read by position. No
// row means no failures. Errors pass to the callers, which log them and decide what to answer.
std::pair<int, qint64> TdmUsers::ReadSignInFailures(int idUser)
{
    const auto finish = qScopeGuard([this] { FSqlQuery.finish(); });
    execSql(FSqlQuery, TDaoSqlite::getSignInFailures(), {{QStringLiteral("id_user"), idUser}});
    if (!FSqlQuery.next())
        return {0, 0};
    return {FSqlQuery.value(0).toInt(), FSqlQuery.value(1).toLongLong()};
}

int TdmUsers::SignInFailures(int idUser)
{
    try {
        return ReadSignInFailures(idUser).first;
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TdmUsers.SignInFailures"), QString::fromUtf8(e.what()));
        return 0;
    }
}

// The wait is worked out afresh from the stored count and time, so no timer runs. With 5 failures,
// the last 1500 ms ago, 4000 - 1500 leaves 2500 ms.
qint64 TdmUsers::SignInWaitMs(int idUser)
{
    try {
        const auto [failures, last] = ReadSignInFailures(idUser);
        const qint64 wait = WaitAfterFailures(failures);
        if (wait == 0)
            return 0;
        const qint64 now = TClock::now().toMSecsSinceEpoch();
        qint64 since = last;
        if (last > now) {
            // Waiting until the clock catches up would lock the user out for as long as it was set back.
            auto& seen = FFutureFailures[idUser];
            // A different stored time means a new failure, so its wait starts now. The same time
            // keeps the moment first seen, and repeated calls let the wait run down.
            if (seen.first != last)
                seen = {last, now};
            // If the clock went back again after that moment, the moment lies ahead as well;
            // taking now keeps the elapsed time from going negative.
            since = std::min(seen.second, now);
        }
        // The lower limit turns a wait that has passed into 0.
        return std::clamp<qint64>(wait - (now - since), 0, wait);
    } catch (const std::exception& e) {
        // A file that cannot say how many guesses were made does not lock everyone out.
        AddToLog(TLogLevel::Error, QStringLiteral("TdmUsers.SignInWaitMs"), QString::fromUtf8(e.what()));
        return 0;
    }
}

void TdmUsers::RecordSignInFailure(const TUser& user)
{
    // The name only: what was typed is never written anywhere.
    AddToLog(TLogLevel::Warning, QStringLiteral("TdmUsers.hndOnPswdVerify"),
             QStringLiteral("wrong password for user %1 %2").arg(user.name, user.surname));
    // A failed write is only logged; CheckPassword refuses the attempt either way.
    try {
        const auto finish = qScopeGuard([this] { FSqlQuery.finish(); });
        execSql(FSqlQuery, TDaoSqlite::addSignInFailure(),
                {{QStringLiteral("id_user"), user.id}, {QStringLiteral("at"), TClock::now().toMSecsSinceEpoch()}});
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TdmUsers.RecordSignInFailure"), QString::fromUtf8(e.what()));
    }
}

void TdmUsers::ClearSignInFailures(int idUser)
{
    try {
        const auto finish = qScopeGuard([this] { FSqlQuery.finish(); });
        // The remembered moment belongs to the failures being cleared, so it goes with them.
        FFutureFailures.remove(idUser);
        execSql(FSqlQuery, TDaoSqlite::clearSignInFailures(), {{QStringLiteral("id_user"), idUser}});
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TdmUsers.ClearSignInFailures"), QString::fromUtf8(e.what()));
    }
}

int TdmUsers::LastSignedInUserId()
{
    try {
        const auto finish = qScopeGuard([this] { FSqlQuery.finish(); });
        execSql(FSqlQuery, TDaoSqlite::lastSignedInUser());
        return FSqlQuery.next() ? FSqlQuery.value(0).toInt() : -1;
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TdmUsers.LastSignedInUserId"), QString::fromUtf8(e.what()));
        return -1;
    }
}

void TdmUsers::SetLoggedUser(int id)
{
    // Recorded before the date is written: a failed write still leaves the user signed in.
    FLoggedUser = id;
    // Any sign-in, by password or through the account link, ends the count of wrong passwords.
    ClearSignInFailures(id);
    // Set up after ClearSignInFailures, which runs and finishes its own statement on the same
    // query.
    const auto finish = qScopeGuard([this] { FSqlQuery.finish(); });
    execSql(FSqlQuery, TDaoSqlite::updateLoginDate(),
            {{QStringLiteral("dt"), formatDbDateTime(TClock::now())}, {QStringLiteral("id"), id}});
}

void TdmUsers::hndOnNeedUsersBaseList(std::unique_ptr<TUsersBaseList>& list)
{
    list = std::make_unique<TUsersBaseList>();
    try {
        LoadUsers();
        // The list borrows the records from FUsers and must not be used after the next load.
        for (const auto& [id, user] : *FUsers)
            list->insert(id, user.get());
    } catch (const std::exception& e) {
        // A load that fails partway gives the caller an empty list, not some of the users.
        list->clear();
        AddToLog(TLogLevel::Error, QStringLiteral("TdmUsers.hndOnNeedUsersBaseList"), QString::fromUtf8(e.what()));
    }
}

void TdmUsers::hndOnNeedGroupsList(std::unique_ptr<TGroupsList>& list)
{
    list = std::make_unique<TGroupsList>();
    try {
        const auto finish = qScopeGuard([this] { FSqlQuery.finish(); });
        execSql(FSqlQuery, TDaoSqlite::getGroups());
        while (FSqlQuery.next()) {
            const int id = FSqlQuery.value(QStringLiteral("id")).toInt();
            (*list)[id] = std::make_unique<TGroup>(id, FSqlQuery.value(QStringLiteral("descr")).toString());
        }
    } catch (const std::exception& e) {
        // On failure the caller gets a null pointer, unlike the users' list, which is then empty
        // but present.
        list.reset();
        AddToLog(TLogLevel::Error, QStringLiteral("TdmUsers.hndOnNeedGroupsList"), QString::fromUtf8(e.what()));
    }
}

bool TdmUsers::hndOnAddNewUser(const TUser* user)
{
    if (!user)
        return false;
    // The record's password must be the plain typed text, because AddNewUser hashes it; a loaded
    // record holds the stored form instead. Its id is not used.
    return AddNewUser(user->name, user->surname, user->password, user->softnetId, user->idGroup);
}

bool TdmUsers::AddNewUser(const QString& name, const QString& surname, const QString& password,
                          const QString& softnetId, int idGroup)
{
    bool added = false;
    {
        // The inner block ends the statement before LoadUsers needs the same query, and the row
        // count is read before that.
        const auto finish = qScopeGuard([this] { FSqlQuery.finish(); });
        execSql(FSqlQuery, TDaoSqlite::addNewUser(),
                {{QStringLiteral("id_group"), idGroup},
                 {QStringLiteral("name"), name},
                 {QStringLiteral("surname"), surname},
                 {QStringLiteral("password"), TPasswordHash::Make(password)},
                 {QStringLiteral("dt_add"), formatDbDateTime(TClock::now())},
                 {QStringLiteral("dt_last_login"), formatDbDateTime(dbZeroDateTime())},
                 {QStringLiteral("active"), 1},
                 {QStringLiteral("id_softnet"), softnetId}});
        added = FSqlQuery.numRowsAffected() == 1;
    }
    LoadUsers();
    return added;
}

bool TdmUsers::ChangeUserPassword(int idUser, const QString& newPassword)
{
    bool changed = false;
    {
        const auto finish = qScopeGuard([this] { FSqlQuery.finish(); });
        execSql(FSqlQuery, TDaoSqlite::changeUserPassword(),
                {{QStringLiteral("password"), TPasswordHash::Make(newPassword)}, {QStringLiteral("id"), idUser}});
        // No row is touched when the id does not exist; the list and the pointers into it then
        // stay valid.
        changed = FSqlQuery.numRowsAffected() == 1;
    }
    if (changed)
        LoadUsers();
    return changed;
}

TUser* TdmUsers::CurrentUser() const
{
    if (!FUsers)
        return nullptr;
    // With nobody signed in the id is -1. After a sign-in through the account link, the record is
    // found only if the list has been loaded.
    const auto it = FUsers->find(FLoggedUser);
    return it == FUsers->end() ? nullptr : it->second.get();
}

std::pair<int, int> TdmUsers::GetGroupActiveAccounts(int idUser)
{
    const auto finish = qScopeGuard([this] { FSqlQuery.finish(); });
    execSql(FSqlQuery, TDaoSqlite::activeAccountsForGroup(), {{QStringLiteral("id"), idUser}});
    if (!FSqlQuery.next())
        return {0, 0};
    // A missing user gives a row with a NULL group, which reads as 0.
    return {FSqlQuery.value(QStringLiteral("id")).toInt(), FSqlQuery.value(QStringLiteral("actives")).toInt()};
}

int TdmUsers::DeactivateUser(int idUser)
{
    const auto [group, actives] = GetGroupActiveAccounts(idUser);
    // Group 1 with one active account is refused; with two, the update goes ahead. An unknown user
    // reads as group 0, passes this check and ends as -1 because no row changes.
    if (group == 1 && actives < 2)
        return 1;
    const auto finish = qScopeGuard([this] { FSqlQuery.finish(); });
    execSql(FSqlQuery, TDaoSqlite::deactivateUser(), {{QStringLiteral("id"), idUser}});
    return FSqlQuery.numRowsAffected() >= 1 ? 0 : -1;
}

int TdmUsers::ActivateUser(int idUser)
{
    const auto finish = qScopeGuard([this] { FSqlQuery.finish(); });
    execSql(FSqlQuery, TDaoSqlite::activateUser(), {{QStringLiteral("id"), idUser}});
    return FSqlQuery.numRowsAffected() >= 1 ? 0 : -1;
}

bool TdmUsers::MayGrantGroup(int actorGroup, int idGroup)
{
    if (actorGroup == 1)
        return true;
    if (actorGroup == 2)
        return idGroup == 2 || idGroup == 3;
    // Group 3 and the 0 of nobody signed in both end here. A group 2 operator asking for group 1
    // is turned down just above.
    return false;
}

QString TdmUsers::GroupIdToName(int idGroup) const
{
    switch (idGroup) {
    case 0: {
        const TUser* user = CurrentUser();
        // The test for 0 stops the call from repeating itself without end when the signed-in
        // user's own group is 0.
        return user && user->idGroup != 0 ? GroupIdToName(user->idGroup) : QString();
    }
    case 1:
        return QStringLiteral("Administrator");
    case 2:
        return QStringLiteral("Skarbnik");
    case 3:
        return QStringLiteral("Rozado");
    default:
        return QString();
    }
}

QString TdmUsers::currentSID() const
{
    return FSIDProvider();
}

int TdmUsers::FindUserIdBySID()
{
    // Asked for before the query is touched, as the provider may throw.
    const QString sid = currentSID();
    const auto finish = qScopeGuard([this] { FSqlQuery.finish(); });
    execSql(FSqlQuery, TDaoSqlite::findUserIdBySID(), {{QStringLiteral("SID"), sid}});
    return FSqlQuery.next() ? FSqlQuery.value(0).toInt() : -1;
}

bool TdmUsers::TryWindowsIntegratedLogin()
{
    const int id = FindUserIdBySID();
    if (id < 0)
        return false;
    // No password is involved, so the wait after wrong ones does not apply, and the count is
    // cleared as with any sign-in.
    SetLoggedUser(id);
    return true;
}

bool TdmUsers::GetLinkedAccountActive()
{
    const QString sid = currentSID();
    const auto finish = qScopeGuard([this] { FSqlQuery.finish(); });
    execSql(FSqlQuery, TDaoSqlite::userLinkedToSID(),
            {{QStringLiteral("id_user"), FLoggedUser}, {QStringLiteral("SID"), sid}});
    // A row exists only if this very user holds this account's SID, so its content does not
    // matter.
    return FSqlQuery.next();
}

quint8 TdmUsers::SaveWindowsSIDForCurrentUser(bool enable)
{
    const auto finish = qScopeGuard([this] { FSqlQuery.finish(); });
    if (enable) {
        // Read first: if the system cannot tell the SID, the exception leaves both links as they
        // were.
        const QString sid = currentSID();
        // One account links to one user at most: whoever held this SID loses it first.
        execSql(FSqlQuery, TDaoSqlite::clearSID(), {{QStringLiteral("SID"), sid}});
        execSql(FSqlQuery, TDaoSqlite::setUserSID(),
                {{QStringLiteral("SID"), sid}, {QStringLiteral("id_user"), FLoggedUser}});
    } else {
        // Unlinking stores the empty text, not NULL.
        execSql(FSqlQuery, TDaoSqlite::setUserSID(),
                {{QStringLiteral("SID"), QStringLiteral("")}, {QStringLiteral("id_user"), FLoggedUser}});
    }
    return 0;
}

// Looks only at the list in memory and runs no statement. The pointer is good until the next load.
const TUser* TdmUsers::ActiveUser(int idUser)
{
    if (!FUsers)
        return nullptr;
    const auto it = FUsers->find(idUser);
    return it == FUsers->end() ? nullptr : it->second.get();
}
