#pragma once

#include <QByteArray>
#include <QList>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

// One number on the suspect list; currency, denomination and note are optional.
struct TSuspectSerial
{
    QString serialNo;
    QString currency;
    QString denom;
    QString note;
    QString dateAdded;

    // An entry that names a currency or denomination only matches a note of that currency or denomination.
    bool matches(const QString& currency, const QString& denom) const;
};

// A line of the CSV file that could not be taken, by its number (first line 1).
struct TSuspectCsvProblem
{
    int line = 0;
    QString reason;
};

struct TSuspectCsv
{
    QList<TSuspectSerial> entries;
    QList<TSuspectCsvProblem> problems;
    bool utf8 = false;
    bool header = false;
};

// The list of serial numbers the office wants to hear about at once, kept in the database.
class TSuspectList
{
public:
    // Reads the CSV form: one number a line, then optionally currency, denomination and a note, separated by
    // ";" (or "," or a tab when the line holds no ";"). UTF-8 when the bytes are valid UTF-8, otherwise
    // Windows-1250. The first line is a header when its first field holds no digit. Empty lines are skipped;
    // bad lines are reported and the good ones kept.
    static TSuspectCsv ParseCsv(const QByteArray& bytes);

    // Adds the entries in one transaction, leaving out those already listed; returns how many were added.
    static int Import(QSqlQuery& query, const QList<TSuspectSerial>& entries);
    static QList<TSuspectSerial> List(QSqlQuery& query);
    // Returns how many entries were removed.
    static int Clear(QSqlQuery& query);
    // The entries for the given numbers (normalized).
    static QList<TSuspectSerial> Find(QSqlQuery& query, const QStringList& serials);
};
