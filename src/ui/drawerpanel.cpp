/*
 * Shows the drawer's present state: a title, the running session if there is one, and for each
 * currency a block of figures with a chart of the amount over time. Signals of the drawer book
 * lead to TDrawerPanel::refresh(), which removes the blocks of units no longer in the position,
 * creates those that are new and refills them all. The panel keeps no figures of its own; the
 * texts and chart points it reports are read back from the widgets.
 */
#include "ui/drawerpanel.h"

#include "drawer/drawerbook.h"
#include "drawer/drawertext.h"
#include "model/amountformat.h"
#include "model/countingresult.h"

#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QValueAxis>

using namespace Qt::StringLiterals;

// One currency's block of the panel.
class TDrawerUnitView : public QGroupBox
{
public:
    // The unit is part of the object names, such as "gbDrawer_PLN", so that the same label can be
    // told apart from one currency to the next.
    TDrawerUnitView(const QString& unit, QWidget* parent) : QGroupBox(unit, parent), FUnit(unit)
    {
        setObjectName(u"gbDrawer_"_s + unit);
        auto* layout = new QVBoxLayout(this);
        auto* grid = new QGridLayout;
        layout->addLayout(grid);
        // showLine() and text() find the labels by these keys. A key renamed here alone would make
        // FValues[...] insert a null pointer in showLine(), and setText() would be called on it.
        const QList<std::pair<QString, QString>> rows{{u"opening"_s, u"Otwarcie:"_s},
                                                      {u"payins"_s, u"Wpłaty:"_s},
                                                      {u"payouts"_s, u"Wypłaty:"_s},
                                                      {u"expected"_s, u"Oczekiwany stan:"_s}};
        int r = 0;
        for (const auto& [key, caption] : rows) {
            grid->addWidget(new QLabel(caption, this), r, 0);
            auto* value = new QLabel(this);
            value->setObjectName(u"lbDrawer_%1_%2"_s.arg(unit, key));
            value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            if (key == u"expected") {
                QFont bold = value->font();
                bold.setBold(true);
                value->setFont(bold);
            }
            grid->addWidget(value, r++, 1);
            FValues.insert(key, value);
        }
        auto* undirected = new QLabel(this);
        undirected->setObjectName(u"lbDrawer_%1_undirected"_s.arg(unit));
        // Spans both columns because it holds a whole text, not a caption with a value.
        grid->addWidget(undirected, r, 0, 1, 2);
        FValues.insert(u"undirected"_s, undirected);
        // Neither the series nor the axes get a parent here: the chart takes them over in
        // addSeries() and addAxis(), and the view takes over the chart. The member pointers
        // therefore live exactly as long as this block's view.
        FSeries = new QLineSeries;
        auto* chart = new QChart;
        chart->addSeries(FSeries);
        chart->legend()->hide();
        chart->setMargins(QMargins(2, 2, 2, 2));
        chart->setBackgroundRoundness(0);
        FTimeAxis = new QDateTimeAxis;
        FTimeAxis->setFormat(u"HH:mm"_s);
        FTimeAxis->setTickCount(3);
        FAmountAxis = new QValueAxis;
        FAmountAxis->setLabelFormat(u"%.0f"_s);
        FAmountAxis->setTickCount(3);
        QFont small = font();
        small.setPointSizeF(small.pointSizeF() * 0.8);
        FTimeAxis->setLabelsFont(small);
        FAmountAxis->setLabelsFont(small);
        // Axes have to belong to the chart before the series can be attached to them.
        chart->addAxis(FTimeAxis, Qt::AlignBottom);
        chart->addAxis(FAmountAxis, Qt::AlignLeft);
        FSeries->attachAxis(FTimeAxis);
        FSeries->attachAxis(FAmountAxis);
        FView = new QChartView(chart, this);
        FView->setObjectName(u"chDrawer_"_s + unit);
        FView->setRenderHint(QPainter::Antialiasing);
        FView->setMinimumHeight(120);
        FView->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(FView);
    }

    void showLine(const TDrawerLine& line, const QList<TDrawerLedger::TPoint>& history, qint64 periodStart)
    {
        FValues[u"opening"_s]->setText(FormatMoney(line.opening.amount, FUnit));
        FValues[u"payins"_s]->setText(FormatMoney(line.payins.amount, FUnit));
        FValues[u"payouts"_s]->setText(FormatMoney(line.payouts.amount, FUnit));
        FValues[u"expected"_s]->setText(FormatMoney(line.expected().amount, FUnit));
        FValues[u"undirected"_s]->setText(undirectedText(line.undirected, line.undirectedAmount, FUnit));
        // Thinned to a few hundred points, the last one always kept: the chart shows the day's shape.
        const qsizetype total = history.size();
        // Rounded up, so that the kept points do not exceed the limit except by the added last
        // one. With a limit of 300, 1000 points give a step of 4: 250 points from 0 to 996, plus
        // point 999. The lower bound of 1 keeps the step from being zero for an empty history, and
        // short histories whole.
        const qsizetype step =
            std::max<qsizetype>(1, (total + TDrawerPanel::MaxChartPoints - 1) / TDrawerPanel::MaxChartPoints);
        QList<QPointF> points;
        points.reserve(total / step + 2);
        double low = 0;
        double high = 0;
        for (qsizetype i = 0; i < total; ++i) {
            if (i % step != 0 && i != total - 1)
                continue;
            const TDrawerLedger::TPoint& point = history.at(i);
            // The opening stands at the start of the period (or of the first count).
            qint64 at = point.msecs;
            // A time of zero marks the opening. Left at zero it would stand in 1970 and squeeze
            // the day's counts into the right edge; only a single point with no known period start
            // stays there.
            if (at == 0)
                at = periodStart != 0 ? periodStart : (total > 1 ? history.at(1).msecs : 0);
            const double y = static_cast<double>(point.amount) / static_cast<double>(TCalculatingData::AmountScale);
            // The first point sets both bounds, so the starting zeros do not count as amounts.
            low = points.isEmpty() ? y : std::min(low, y);
            high = points.isEmpty() ? y : std::max(high, y);
            points.append({static_cast<double>(at), y});
        }
        FSeries->replace(points);
        if (!points.isEmpty()) {
            const double first = points.first().x();
            // The axis covers at least one minute (60000 ms), as a single point would otherwise
            // give it no length.
            const double last = std::max(points.last().x(), first + 60000);
            FTimeAxis->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(first)),
                                QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(last)));
            // The axis reaches down to zero, or lower for negative amounts, and its top is at
            // least one above the lowest point. A flat line at 500 gets 0 to 501, and one at zero
            // gets 0 to 1.
            FAmountAxis->setRange(std::min(low, 0.0), std::max(high, low + 1));
        }
    }

    // An unknown key gives an empty text; value() does not add it to the map as [] would.
    QString text(const QString& figure) const
    {
        const QLabel* label = FValues.value(figure);
        return label ? label->text() : QString();
    }
    int points() const { return static_cast<int>(FSeries->count()); }

private:
    QString FUnit;
    QMap<QString, QLabel*> FValues;
    QLineSeries* FSeries = nullptr;
    QDateTimeAxis* FTimeAxis = nullptr;
    QValueAxis* FAmountAxis = nullptr;
    QChartView* FView = nullptr;
};

TDrawerPanel::TDrawerPanel(TDrawerBook& book, QWidget* parent) : QWidget(parent), FBook(book)
{
    setObjectName(u"pnlDrawer"_s);
    auto* layout = new QVBoxLayout(this);
    lbTitle = new QLabel(this);
    lbTitle->setObjectName(u"lbDrawerTitle"_s);
    lbTitle->setWordWrap(true);
    lbSession = new QLabel(this);
    lbSession->setObjectName(u"lbDrawerSession"_s);
    lbSession->setWordWrap(true);
    lbChanged = new QLabel(this);
    lbChanged->setObjectName(u"lbDrawerChanged"_s);
    lbChanged->setWordWrap(true);
    QPalette warn = lbChanged->palette();
    warn.setColor(QPalette::WindowText, Qt::darkRed);
    lbChanged->setPalette(warn);
    lbSession->setPalette(warn);
    layout->addWidget(lbTitle);
    layout->addWidget(lbSession);
    layout->addWidget(lbChanged);
    FUnitsLayout = new QVBoxLayout;
    layout->addLayout(FUnitsLayout);
    layout->addStretch(1);
    connect(&FBook, &TDrawerBook::positionChanged, this, &TDrawerPanel::refresh);
    connect(&FBook, &TDrawerBook::sessionChanged, this, &TDrawerPanel::refresh);
    connect(&FBook, &TDrawerBook::closesChanged, this, &TDrawerPanel::refresh);
    // refresh() never touches this label, so the notice survives later changes of the position;
    // another changed period replaces its text.
    connect(&FBook, &TDrawerBook::closedPeriodChanged, this, [this](qint32 closeId) {
        lbChanged->setText(u"Zamknięcie nr %1: %2."_s.arg(closeId).arg(ChangedAfterCloseText));
        lbChanged->setVisible(true);
    });
    lbChanged->setVisible(false);
    refresh();
}

void TDrawerPanel::refresh()
{
    lbTitle->setText(positionTitle(FBook.lastClose()));
    const std::optional<TDrawerSession>& session = FBook.session();
    lbSession->setVisible(session.has_value());
    if (session)
        lbSession->setText(
            u"%1 w toku od %2: policzono %3 operacji."_s
                .arg(session->kind == TDrawerCloseRecord::Opening ? u"Otwarcie kasy"_s : u"Zamknięcie kasy"_s,
                     session->openedAt.left(16))
                .arg(session->counts.size()));
    const TDrawerPosition& position = FBook.position();
    const QStringList units = position.units();
    // Stale blocks go before new ones are inserted, because the insert position below is the
    // unit's index among the current units. Deleting the widget takes it out of the layout as
    // well, and erase() returns the next iterator, so the loop must not advance by itself.
    for (auto it = FUnits.begin(); it != FUnits.end();) {
        if (units.contains(it.key())) {
            ++it;
            continue;
        }
        delete it.value();
        it = FUnits.erase(it);
    }
    const TDrawerLedger::THistory& history = FBook.ledger().history();
    // Zero when there is no earlier close; showLine() then places the opening at the time of the
    // first count.
    const qint64 start = FBook.lastClose() ? TDrawerLedger::dbTimeToMsecs(FBook.lastClose()->closedAt) : 0;
    for (qsizetype i = 0; i < units.size(); ++i) {
        const QString& unit = units.at(i);
        TDrawerUnitView* view = FUnits.value(unit);
        if (!view) {
            view = new TDrawerUnitView(unit, this);
            FUnits.insert(unit, view);
            // Inserted at the unit's own index, so the blocks follow the order of units: with EUR
            // and PLN on the panel, a CHF listed first goes in at 0, above both.
            FUnitsLayout->insertWidget(static_cast<int>(i), view);
        }
        view->showLine(position.line(unit), history.value(unit), start);
    }
}

QString TDrawerPanel::shownText(const QString& unit, const QString& figure) const
{
    const TDrawerUnitView* view = FUnits.value(unit);
    return view ? view->text(figure) : QString();
}

// Counts the points after thinning, so at most one more than MaxChartPoints, and 0 for a unit that
// has no block.
int TDrawerPanel::chartPoints(const QString& unit) const
{
    const TDrawerUnitView* view = FUnits.value(unit);
    return view ? view->points() : 0;
}
