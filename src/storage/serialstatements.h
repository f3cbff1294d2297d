#pragma once

#include <QString>
#include <QStringList>

// The statement texts of the serial-number index and the suspect list. Values are always bound.
class TDaoSerials
{
public:
    static QString tableExists();
    // Index, fill progress and suspect list; every statement is "IF NOT EXISTS".
    static QStringList newStructure();
    static QString startFill();

    static QString deleteReportSerials();
    static QString addReportSerial();
    static QString fillState();
    static QString fillBatch();
    static QString fillBatchEnd();
    static QString deleteRangeSerials();
    static QString fillRangeFromJson();
    static QString setFilled();

    static QString findExact();
    static QString findPrefix();
    // The counts the one-time fill has not reached, with what a hit shows.
    static QString pendingReports();
    static QString allReports();
    static QString storedBefore();
    static QString mergeRecent();

    static QString addSuspect();
    static QString listSuspects();
    static QString clearSuspects();
    static QString findSuspect();
};
