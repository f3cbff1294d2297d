#pragma once

#include <QReadWriteLock>
#include <QString>

// Base of the lock-guarded values shared between the serial reading thread and the main thread:
// many readers at once, one writer alone.
class TThreadSafeBaseObject
{
public:
    TThreadSafeBaseObject() = default;
    virtual ~TThreadSafeBaseObject() = default;
    TThreadSafeBaseObject(const TThreadSafeBaseObject&) = delete;
    TThreadSafeBaseObject& operator=(const TThreadSafeBaseObject&) = delete;

protected:
    void BeginRead() const;
    void EndRead() const;
    void BeginWrite();
    void EndWrite();

private:
    mutable QReadWriteLock fSynch;
};

class TThreadSafeString : public TThreadSafeBaseObject
{
public:
    explicit TThreadSafeString(const QString& AValue = QString());

    QString Value() const;
    void setValue(const QString& AValue);

private:
    QString FValue;
};
