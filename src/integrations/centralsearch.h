#pragma once

#include "integrations/centralconnection.h"

#include <QList>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

// One serial number found in the central record, with the count it came with.
struct TCentralSerialHit
{
    QString serialNo;
    QString denom;
    QString currency;
    QString station;
    qint64 idReport = 0;
    QString date;
    int direction = -1;
    QString operatorName; // empty for a count stored with no one signed in

    bool operator==(const TCentralSerialHit&) const = default;
};

// A search pattern: an exact serial number, or a prefix followed by one "*"; letter case and blanks around it
// do not matter. Empty when the pattern is usable; otherwise why not.
QString centralSerialPatternProblem(const QString& pattern);

// Every station's serial numbers matching the pattern, ordered by number, station and date; at most limit
// hits. Throws ECentralError.
QList<TCentralSerialHit> searchCentralSerials(QSqlQuery& query, const QString& pattern, int limit = 10000);

// A sealed deposit found in the central record by its seal number.
struct TCentralSealHit
{
    QString sealNo;
    QString station;
    qint64 idReport = 0;
    QString date;
    QString declared; // numeric text, empty when none was declared
    QString counted;  // numeric text
    QString currency;
    QString operatorName;
};
// Every station's counts whose seal number is the given one (blanks and letter case aside), or begins with it
// when it ends in "*"; newest first, at most limit. Throws ECentralError.
QList<TCentralSealHit> searchCentralSeals(QSqlQuery& query, const QString& pattern, int limit = 10000);

// Of the given numbers, those already stored by other stations (the desk's own counts are its own index's
// business). Throws ECentralError.
QList<TCentralSerialHit> FindSeenElsewhere(QSqlQuery& query, const QString& ownStation, const QStringList& serials);

// The "already seen" question put to the central record while a count waits for confirmation: it is answered
// within a budget or not at all, so that a slow or absent server never holds a count. The questions run on a
// thread of their own with a connection kept open between them; a question still running when the next one
// comes makes that one go unanswered at once rather than queue behind it.
class TCentralSeenLookup
{
public:
    explicit TCentralSeenLookup(TCentralSettings settings);
    ~TCentralSeenLookup();
    TCentralSeenLookup(const TCentralSeenLookup&) = delete;
    TCentralSeenLookup& operator=(const TCentralSeenLookup&) = delete;

    static constexpr std::chrono::milliseconds DefaultBudget{200};

    // The hits when the central record answered in time; none when it did not (or could not be asked). An
    // empty list means it answered and knows none of the numbers.
    std::optional<QList<TCentralSerialHit>> Lookup(const QStringList& serials,
                                                   std::chrono::milliseconds budget = DefaultBudget);

private:
    class TWorker;
    std::unique_ptr<TWorker> FWorker;
};
