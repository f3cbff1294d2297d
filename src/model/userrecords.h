#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>

#include <functional>
#include <map>
#include <memory>

class TUserBase
{
public:
    TUserBase(qint32 AId, const QString& ASurname, const QString& AName);
    virtual ~TUserBase() = default;

    qint32 id = 0;
    QString name;
    QString surname;
};

class TUser : public TUserBase
{
public:
    TUser(qint32 AId, int AIdGroup, int AActive, const QString& AName, const QString& ASurname,
          const QString& APassword, const QDateTime& ADtAdd, const QDateTime& ADtLastLogin, const QString& ASoftnetId);

    int idGroup = 0;
    QString password; // upper-case hexadecimal SHA-512 of the password
    QDateTime dtAdd;
    QDateTime dtLastLogin;
    int active = 1;
    QString softnetId;
};

class TGroup
{
public:
    TGroup(int AId, const QString& ADescr);

    int id = 0;
    QString descr;
};

// The store's users by id; owns its records.
using TUsersList = std::map<qint32, std::unique_ptr<TUser>>;
// A view of the store's users for sign-in; owns neither the records nor keeps them alive.
using TUsersBaseList = QMap<qint32, TUserBase*>;
// Groups by id; owns its records.
using TGroupsList = std::map<int, std::unique_ptr<TGroup>>;

// Contract between the user store and the login dialog. The list handlers create the list they fill.
using TOnPswdVerify = std::function<bool(int idUser, const QString& textPswd)>;
using TOnNeedUsersBaseList = std::function<void(std::unique_ptr<TUsersBaseList>& list)>;
using TOnNeedGroupsList = std::function<void(std::unique_ptr<TGroupsList>& list)>;
using TOnAddNewUser = std::function<bool(const TUser* user)>;
using TOnBackGroungModeClick = std::function<bool(bool enable)>;
// Milliseconds before a password of the user is checked again (0: now).
using TOnSignInWait = std::function<qint64(int idUser)>;
// The user to offer first when several may sign in; -1 for none.
using TOnNeedLastUserId = std::function<int()>;

enum TLoginMode { lmLoginUser, lmAddUser, lmAddAdmin };
