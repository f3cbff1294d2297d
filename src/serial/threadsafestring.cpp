#include "serial/threadsafestring.h"

void TThreadSafeBaseObject::BeginRead() const
{
    fSynch.lockForRead();
}

void TThreadSafeBaseObject::EndRead() const
{
    fSynch.unlock();
}

void TThreadSafeBaseObject::BeginWrite()
{
    fSynch.lockForWrite();
}

void TThreadSafeBaseObject::EndWrite()
{
    fSynch.unlock();
}

TThreadSafeString::TThreadSafeString(const QString& AValue) : FValue(AValue)
{
}

QString TThreadSafeString::Value() const
{
    BeginRead();
    // The copy is taken under the lock; QString's shared data makes it cheap and detaches it from later writes.
    QString result = FValue;
    EndRead();
    return result;
}

void TThreadSafeString::setValue(const QString& AValue)
{
    BeginWrite();
    FValue = AValue;
    EndWrite();
}
