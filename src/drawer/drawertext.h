#pragma once

#include "drawer/drawerclose.h"
#include "drawer/drawerposition.h"

#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <optional>

// The drawer's figures as a person reads them (Polish, amounts by the one helper) and as a program reads them
// (JSON, amounts as plain decimal text), for the command line and the windows alike.

// "Stan kasy od zamknięcia nr 3 (2027-01-04 17:00:00)" or "Stan kasy od pierwszej operacji".
QString positionTitle(const std::optional<TDrawerCloseRecord>& lastClose);
// One block per currency: opening, pay-ins, pay-outs, expected, the pieces per denomination and the counts
// without a direction ("bez kierunku: N").
QStringList positionLines(const TDrawerPosition& position);
// One object per currency: unit, opening, payins, payouts, expected, denominations, undirected.
QJsonArray positionJson(const TDrawerPosition& position);
// "bez kierunku: 2 (300,00 PLN)".
QString undirectedText(int count, qint64 amount, const QString& unit);

// A close in full: who, when, the period and per currency every figure with its difference.
QStringList closeLines(const TDrawerCloseRecord& record);
// One line of the list: "3  2027-01-04 17:00:00  Zamknięcie kasy  PLN niedobór 20,00 PLN; EUR bez różnicy".
QString closeSummary(const TDrawerCloseRecord& record);
