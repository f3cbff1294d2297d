#pragma once

#include <QString>
#include <QStringList>

// The statement texts of the drawer: its signed closes with their lines, the close being made and the counts
// taken for it. Values are always bound.
class TDaoDrawer
{
public:
    // Every statement "IF NOT EXISTS"; the triggers keep a signed close as it was signed.
    static QStringList newStructure();

    static QString openSession();
    static QString openSessionRow();
    static QString sessionCounts();
    static QString setEntry();
    static QString sessionEntries();
    static QString cancelSession();
    static QString releaseSessionCounts();
    static QString finishSession();
    // Inside a count's transaction: the count joins the open close, when there is one.
    static QString joinOpenSession();

    static QString addClose();
    static QString addCloseLine();
    static QString closes();
    static QString close();
    static QString closeLines();
    static QString correctedBy();
    // Single value: the close that opened the current period (the newest close with no correction of it).
    static QString lastClose();
    // Single value: the newest stored count.
    static QString lastReport();
    // Stored counts of a period (after :after, up to :upto) that were not counted at a close.
    static QString periodCounts(bool bounded);
    // The same for a file without the drawer's tables (never opened by a writing program of this version).
    static QString allCounts();
    static QString userName();
};
