#pragma once

#include <QList>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

// "Protokół różnicy": the record of one count whose counted amount differs from what the customer declared, or
// that raised alerts, as the customer signs it. Everything already as text; the renderer only draws it.
struct TDifferenceProtocol
{
    struct TRow
    {
        QString denom;
        QString pieces;
        QString amount;
    };
    struct TAlertLine
    {
        QString kind;
        QString text;
        QString state;
    };

    QString title;    // "Protokół różnicy"
    QString desk;     // the station, and the machine's number
    QString reportNo; // the count's number
    QString countedAt;
    QString sealNo;   // "–" without one
    QString unit;     // "PLN", "EUR", "BON"
    QList<TRow> rows; // counted per denomination
    QString counted;
    QString declared;   // "–" without a declared amount
    QString difference; // "zgodna", "nadwyżka ...", "niedobór ...", or "–"
    QList<TAlertLine> alerts;
    QString cashier;
    QString secondPerson; // empty: a line to sign on
    QString generated;

    // A count warrants one when something differs: a declared difference or any alert.
    bool warranted = false;
};

// The protocol of stored count reportId at the desk of that name. Throws std::runtime_error when there is no
// such count, EDatabaseError when it cannot be read.
TDifferenceProtocol loadDifferenceProtocol(QSqlQuery& query, qint32 reportId, const QString& desk);
