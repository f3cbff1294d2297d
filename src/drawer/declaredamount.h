#pragma once

#include <QDateTime>
#include <QList>
#include <QSqlQuery>
#include <QString>

#include <optional>

class TCalculating;

// What the customer wrote on a sealed deposit's slip and the seal (or bag, or envelope) number, kept beside the
// count it was counted in. Either may be given alone: a bag without a slip amount still has its seal.
struct TDeclaredAmount
{
    qint32 reportId = 0;
    // Scaled by TCalculatingData::AmountScale; none when the slip gave no amount.
    std::optional<qint64> declared;
    // As the cashier typed it, trimmed.
    QString sealNo;
    // Who confirmed a difference as the second person (empty: nobody was asked).
    QString secondPerson;

    bool isEmpty() const { return !declared && sealNo.isEmpty(); }
    bool operator==(const TDeclaredAmount&) const = default;

    // The difference counted minus declared; none without a declared amount.
    std::optional<qint64> difference(qint64 counted) const;
    // "zgodna", "nadwyżka 50,00 PLN" (more counted than declared), "niedobór 20,00 PLN"; empty without a
    // declared amount.
    QString differenceText(qint64 counted, const QString& unit) const;

    // An amount as a cashier types it: "1050", "1 050,50", "1050.5", at most two decimals; none for an empty
    // text. Throws EConvertError for anything else, a negative amount included.
    static std::optional<qint64> parseAmount(const QString& text);
    // The seal number as it is searched: blanks removed, upper case.
    static QString normalizeSeal(const QString& text);
};

// The table of declared amounts: one row per count, written in the count's transaction.
class TDeclaredAmounts
{
public:
    static QStringList createStatements();
    // The row of a count, none when the count has none (or the file has no such table). Throws EDatabaseError.
    static std::optional<TDeclaredAmount> find(QSqlQuery& query, qint32 reportId);
    // Writes (or with an empty value removes) a count's row. Throws EDatabaseError.
    static void save(QSqlQuery& query, const TDeclaredAmount& value, const QString& currency);
    // The change-history texts of going from before to after; none when nothing changed.
    static QStringList changeTexts(const TDeclaredAmount& before, const TDeclaredAmount& after, const QString& unit);

    // Counts whose seal number is sealNo, or begins with it with prefix; newest first.
    struct TSealHit
    {
        qint32 reportId = 0;
        QString sealNo;
        QString date;
        std::optional<qint64> declared;
        double counted = 0; // the count's stored amount
        QString currency;
        QString operatorName;
    };
    static QList<TSealHit> findSeal(QSqlQuery& query, const QString& sealNo, bool prefix, int limit = 500);
};
