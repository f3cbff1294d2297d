#pragma once

#include <QString>
#include <QStringList>

// The statement texts of the serial-number index and the suspect list. Values are always bound.
class TDaoSerials
{
public:
    static QString indexExists();
    // The rows of the one-time fill go in without an index entry ("merged" 2) and get an index of their own,
    // built in one sorted pass when the last of them is in: inserting millions of numbers one by one into a
    // big index rewrites most of its pages at every step.
    static QString createFilledIndex();
    static QString filledIndexName();
    // Index, fill progress and suspect list; every statement is "IF NOT EXISTS".
    static QStringList newStructure();
    static QString startFill();
    // Single value: whether serial_index_fill has the column :name.
    static QString columnExists();
    static QStringList addIndexedColumn();
    static QString lastReport();
    static QString setIndexed();
    // fill_upto, filled, indexed; the second for a file that has no "indexed" yet (read-only openings).
    static QString fillStateWithoutIndexed();

    static QString deleteReportSerials();
    static QString addReportSerials();
    static QString fillState();
    static QString fillBatch();
    static QString fillBatchEnd();
    static QString deleteRangeSerials();
    static QString fillRangeFromJson();
    static QString setFilled();

    // withFilled: also the rows of the one-time fill, once their index is there.
    static QString findExact(bool withFilled);
    static QString findPrefix(bool withFilled);
    // The counts the one-time fill has not reached, with what a hit shows.
    static QString pendingReports();
    static QString storedBefore(bool withFilled);
    static QString mergeRecent();

    static QString addSuspect();
    static QString listSuspects();
    static QString clearSuspects();
    static QString findSuspect();
};
