#pragma once

#include "model/userrecords.h"

#include <QHash>
#include <QSqlQuery>
#include <QString>

#include <functional>
#include <memory>
#include <utility>

// The operators who may sign in, their passwords, who is signed in, and the link between an operator
// and the operating-system account. Every statement runs on the shared query object it is given.
class TdmUsers
{
public:
    explicit TdmUsers(QSqlQuery& query);

    void Init();
    // Reloads and hands out the active users; the store keeps the records.
    const TUsersList& UsersList();

    // Login dialog handlers. A password check while the user's wait runs (SignInWaitMs) is refused unchecked.
    bool hndOnPswdVerify(int idUser, const QString& textPswd);
    // The same check for a second person's confirmation: the wait and the count of wrong passwords apply, but
    // nobody is signed in or out.
    bool VerifyPassword(int idUser, const QString& textPswd);
    // An active user's record as last loaded; nullptr when there is no such active user.
    const TUser* ActiveUser(int idUser);
    void hndOnNeedUsersBaseList(std::unique_ptr<TUsersBaseList>& list);
    void hndOnNeedGroupsList(std::unique_ptr<TGroupsList>& list);
    bool hndOnAddNewUser(const TUser* user);

    bool AddNewUser(const QString& name, const QString& surname, const QString& password, const QString& softnetId,
                    int idGroup);
    bool ChangeUserPassword(int idUser, const QString& newPassword);
    // The signed-in user's record; none before a sign-in or when that user is no longer loaded.
    TUser* CurrentUser() const;
    // 0 done, 1 refused (last active administrator), -1 nothing changed.
    int DeactivateUser(int idUser);
    // Unblocks an account: 0 done, -1 nothing changed (no such account).
    int ActivateUser(int idUser);
    // Whether an operator of group actorGroup may give an account group idGroup: only an administrator
    // makes administrators; a treasurer makes treasurers and cashiers; nobody else makes accounts.
    static bool MayGrantGroup(int actorGroup, int idGroup);
    // An account may be blocked by whoever may give its group: a treasurer cannot lock the administrators out.
    static bool MayBlock(int actorGroup, int idGroup) { return MayGrantGroup(actorGroup, idGroup); }
    // Unblocking an account is an administrator's right.
    static bool MayUnblock(int actorGroup) { return actorGroup == 1; }
    // 0 names the signed-in user's group.
    QString GroupIdToName(int idGroup) const;

    // Links (enable) or unlinks the signed-in user and the current account; 0 on success, throws on failure.
    quint8 SaveWindowsSIDForCurrentUser(bool enable);
    bool TryWindowsIntegratedLogin();

    int GetUserCount() const;
    bool GetLinkedAccountActive();
    int UserCount() const { return GetUserCount(); }
    int CurrentUserId() const { return FLoggedUser; }
    // Signing out: nothing is done in the name of the user who left.
    void ClearCurrentUser() { FLoggedUser = -1; }
    bool LinkedAccountActive() { return GetLinkedAccountActive(); }

    // Upper-case hexadecimal SHA-512 of the UTF-8 bytes, nothing added: the form of files written before
    // passwords were salted.
    static QString Sha512Hex(const QString& text);

    // Guessing is slowed: after kFreeFailures wrong passwords in a row each further attempt waits 1 s, 2 s,
    // 4 s ... up to kMaxWaitMs after the last wrong one. Kept in the file, so a restart does not end the wait. A
    // last wrong one that lies in the future counts as now: no clock can make the wait longer than kMaxWaitMs.
    static constexpr int kFreeFailures = 3;
    static constexpr qint64 kMaxWaitMs = 30000;
    // Milliseconds before a password of this user is checked again; 0 when it is checked now.
    qint64 SignInWaitMs(int idUser);
    // Wrong passwords since the user's last successful sign-in.
    int SignInFailures(int idUser);
    // The wait after that many wrong passwords in a row.
    static qint64 WaitAfterFailures(int failures);
    // The active user who signed in last; -1 when none has yet.
    int LastSignedInUserId();

    // Where the current account's SID comes from; tests stand in for other accounts through it.
    void setSIDProvider(std::function<QString()> provider) { FSIDProvider = std::move(provider); }

    // The user's group (0 when unknown) and the number of its active accounts.
    std::pair<int, int> GetGroupActiveAccounts(int idUser);

private:
    void LoadUsers();
    bool CheckPassword(int idUser, const QString& textPswd, bool* upgrade);
    void SetLoggedUser(int id);
    void RecordSignInFailure(const TUser& user);
    void ClearSignInFailures(int idUser);
    void UpgradeStoredPassword(int idUser, const QString& password);
    // failures and the time of the last one (milliseconds since the epoch).
    std::pair<int, qint64> ReadSignInFailures(int idUser);
    int FindUserIdBySID();
    QString currentSID() const;

    QSqlQuery& FSqlQuery;
    std::unique_ptr<TUsersList> FUsers;
    int FLoggedUser = -1;
    std::function<QString()> FSIDProvider;
    // A last failure found in the future (a clock set back, a copied file), per user: that time and the moment
    // it was first seen, which stands for it.
    QHash<int, std::pair<qint64, qint64>> FFutureFailures;
};
