/*
 * Plain constructors that copy their arguments into the user and group records, checking nothing.
 */
#include "model/userrecords.h"

TUserBase::TUserBase(qint32 AId, const QString& ASurname, const QString& AName)
    : id(AId), name(AName), surname(ASurname)
{
}

// Name precedes surname here but follows it in the base constructor, so the two strings change
// places on the way.
TUser::TUser(qint32 AId, int AIdGroup, int AActive, const QString& AName, const QString& ASurname,
             const QString& APassword, const QDateTime& ADtAdd, const QDateTime& ADtLastLogin,
             const QString& ASoftnetId)
    : TUserBase(AId, ASurname, AName), idGroup(AIdGroup), password(APassword), dtAdd(ADtAdd), dtLastLogin(ADtLastLogin),
      active(AActive), softnetId(ASoftnetId)
{
}

TGroup::TGroup(int AId, const QString& ADescr) : id(AId), descr(ADescr)
{
}
