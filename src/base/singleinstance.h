#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

// One running program per data folder. The first start holds a lock file in the folder and listens on a
// local socket named after the folder; a later start finds the lock taken, asks the first to come forward
// (unless told to stay quiet) and ends without touching the database.
class TSingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit TSingleInstance(const QString& dataFolder, QObject* parent = nullptr);
    ~TSingleInstance() override;

    // True when this process is the first for the folder; it then keeps the lock until destroyed.
    bool tryAcquire();
    // After a failed tryAcquire: true when another program holds the folder, false when the lock file could
    // not be made at all (an unwritable folder; see TDataFolder::unusableReason).
    bool heldByAnother() const { return FHeldByAnother; }
    // From a later start: asks the first one to bring its window forward. True when it answered.
    bool signalFirstInstance();

    static QString serverName(const QString& dataFolder);

signals:
    // A later start asked this one to come forward.
    void activationRequested();

private:
    QString FFolder;
    std::unique_ptr<QLockFile> FLock;
    std::unique_ptr<QLocalServer> FServer;
    bool FHeldByAnother = false;
};
