#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <optional>

class TCalculating;

// One serial number of a stored count, with what a person searching for it wants to know.
struct TSerialHit
{
    QString serialNo;
    QString denom;
    QString currency;
    qint32 reportId = 0;
    QString date;
    QString operatorName;
    qint32 direction = -1;

    // "wpłata", "wypłata", or empty for a count whose direction was never chosen, as the report grid shows it.
    QString directionText() const;
};

// What the search field holds: an exact number, or the start of numbers when it ends with "*".
struct TSerialPattern
{
    QString text;
    bool prefix = false;

    // Trims, ignores letter case (the index keeps numbers in capitals) and accepts one "*" at the end only.
    // Empty optional and a reason in *problem for an empty pattern, a bare "*" or a "*" elsewhere.
    static std::optional<TSerialPattern> parse(const QString& input, QString* problem = nullptr);
};

// How far the one-time fill of the counts stored before the index existed has come.
struct TSerialFillState
{
    qint32 fillUpTo = 0; // counts with an id up to this one were stored before the index
    qint32 filled = 0;   // counts with an id up to this one are in the index
    qint32 indexed = 0;  // counts stored since, up to this id, are in the index; later ones wait for their turn
    bool tablesExist = false;
    bool filledIndexed = false; // the index over the fill's rows is built (the fill's last step)

    bool done() const { return tablesExist && filled >= fillUpTo && filledIndexed; }
};

// The index of serial numbers: one row per serial number of every stored count, added a moment after the
// count's store (a store stays as quick as it was without the index; until then the count is read from its
// JSON), and searched by exact number or by the start of a number. Every call runs on the given connection's
// main-thread statement object.
class TSerialIndex
{
public:
    // The form the index keeps: trimmed, capitals.
    static QString normalize(const QString& serialNo);

    // Creates the index and suspect-list tables when missing. When the index is created on a file that already
    // holds counts, it records that those counts are still to be filled in. Runs inside the caller's transaction
    // (the tables and the fill marks go in together, or not at all); throws on failure.
    static void checkStructure(QSqlQuery& query);

    // Where a row of the index stands: under the small index of new counts, under the big index, or among the
    // rows of the one-time fill (with an index of their own once the fill is done).
    enum TPart { Recent = 0, Merged = 1, Filled = 2 };

    // Replaces the index rows of one stored count by its current serial numbers, as rows of the given part.
    // Runs inside the caller's transaction; throws on failure.
    static void indexReport(QSqlQuery& query, const TCalculating& report, TPart part = Recent);
    // Called by the store inside its transaction: a correction of an indexed count replaces its rows; a new
    // count (inserted) waits for indexNew.
    static void reportStored(QSqlQuery& query, const TCalculating& report, bool inserted);
    // Puts the counts stored since the last call into the index as recent rows, from their JSON, in one
    // transaction of its own; returns how many counts it took in.
    static int indexNew(QSqlQuery& query);
    // Moves up to maxRows recent rows under the big index, in one statement (autocommit); returns how many.
    static int mergeRecent(QSqlQuery& query, int maxRows);

    static TSerialFillState fillState(QSqlQuery& query);
    // Fills the next counts of the one-time fill in one transaction of their own; returns how many counts
    // the step took (0 once the fill is done). The step after the last counts builds the index over the
    // fill's rows in one pass and returns 1. An interrupted step leaves the file as before it.
    static int fillStep(QSqlQuery& query, int maxReports);

    // Hits for a pattern, newest count first for an exact number, in number order for a prefix; at most
    // limit hits (limit <= 0: all). Counts the fill has not reached yet are read from their stored JSON, so
    // an unfinished fill never hides a hit. Throws on failure.
    static QList<TSerialHit> search(QSqlQuery& query, const TSerialPattern& pattern, int limit = 0);

    // For each of the given numbers (normalized), the stored counts that hold it, newest first, at most
    // perSerial each (<= 0: all); the count excludeReportId (0: none) is left out.
    static QList<TSerialHit> findStored(QSqlQuery& query, const QStringList& serials, int perSerial,
                                        qint32 excludeReportId = 0);
};
