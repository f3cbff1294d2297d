#pragma once

#include <QMap>
#include <QWidget>

class QGridLayout;
class QLabel;
class QVBoxLayout;
class TDrawerBook;
class TDrawerUnitView;

// "Stan kasy": the drawer's position per currency (opening, pay-ins, pay-outs, expected, counts without a
// direction) with a small chart of each currency's expected amount over the period, redrawn whenever a count
// is stored or corrected, a close is opened, signed or given up.
class TDrawerPanel : public QWidget
{
    Q_OBJECT

public:
    explicit TDrawerPanel(TDrawerBook& book, QWidget* parent = nullptr);

    // Reads the book's figures onto the panel.
    void refresh();
    // The figure of one unit as shown ("expected", "opening", "payins", "payouts", "undirected"); empty when
    // the unit has no line.
    QString shownText(const QString& unit, const QString& figure) const;
    // Points of a unit's chart (0 without charts).
    int chartPoints(const QString& unit) const;
    // Most points a chart is given: a day of many counts is thinned to this many, the last always kept.
    static constexpr int MaxChartPoints = 240;

private:
    TDrawerBook& FBook;
    QLabel* lbTitle;
    QLabel* lbSession;
    QLabel* lbChanged;
    QVBoxLayout* FUnitsLayout;
    QMap<QString, TDrawerUnitView*> FUnits;
};
