/*
 * Lists the outbox's deliveries in a grid with a retry button and sums them up in a status-bar
 * pane with tray notices. Both classes react to the outbox's signals by reading its store again;
 * the grid does so only while visible and catches up when shown. The status object also remembers
 * the latest error of each peer and emits peerTroubleChanged when that text changes. The grid's
 * static caption functions supply the wording for both, and an exception from a store read is
 * logged instead of reaching the event loop.
 */
#include "ui/deliverieswindow.h"

#include <algorithm>

#include "base/journal.h"
#include "integrations/centralrecord.h"
#include "integrations/deliverypeers.h"
#include "reception/outbox.h"
#include "storage/deliverystore.h"
#include "ui/clickablelabel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The order is shared with the header labels in the constructor and the cells list in refresh. A
// new column goes into all three at the same position, before ColumnCount, which sizes the grid
// and bounds the cell loop.
enum TColumn {
    ColId,
    ColReport,
    ColPeer,
    ColState,
    ColAttempts,
    ColError,
    ColUpdated,
    ColumnCount,
};

} // namespace

TfrmDeliveries::TfrmDeliveries(TOutbox& outbox, QWidget* parent) : QDialog(parent), FOutbox(outbox)
{
    setObjectName(QStringLiteral("frmDeliveries"));
    setWindowTitle(QStringLiteral("Wysyłki"));
    resize(860, 420);
    auto* layout = new QVBoxLayout(this);
    FGrid = new QTableWidget(0, ColumnCount, this);
    FGrid->setObjectName(QStringLiteral("grdDeliveries"));
    FGrid->setHorizontalHeaderLabels({QStringLiteral("Nr"), QStringLiteral("Raport"), QStringLiteral("Odbiorca"),
                                      QStringLiteral("Stan"), QStringLiteral("Próby"), QStringLiteral("Ostatni błąd"),
                                      QStringLiteral("Zmieniono")});
    FGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    FGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    FGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FGrid->verticalHeader()->setVisible(false);
    FGrid->horizontalHeader()->setSectionResizeMode(ColError, QHeaderView::Stretch);
    layout->addWidget(FGrid, 1);

    auto* buttons = new QHBoxLayout;
    FRetry = new QPushButton(QStringLiteral("Ponów"), this);
    FRetry->setObjectName(QStringLiteral("btnRetry"));
    FRetry->setToolTip(QStringLiteral("Wysyła ponownie zaznaczoną nieudaną wysyłkę"));
    auto* close = new QPushButton(QStringLiteral("Zamknij"), this);
    buttons->addWidget(FRetry);
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    connect(FRetry, &QPushButton::clicked, this, [this] { retrySelected(); });
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    connect(FGrid, &QTableWidget::itemSelectionChanged, this, [this] { updateButtons(); });
    // A hidden window skips the reload; showEvent makes up for it.
    connect(&FOutbox, &TOutbox::deliveryChanged, this, [this] {
        if (isVisible())
            refresh();
    });
    connect(&FOutbox, &TOutbox::countsChanged, this, [this] {
        if (isVisible())
            refresh();
    });
    updateButtons();
}

// For display only: decisions are made on the stored word kept in the cell's user data. An unknown
// state is shown as it is.
QString TfrmDeliveries::stateCaption(const QString& state)
{
    if (state == QLatin1String("pending"))
        return QStringLiteral("oczekuje");
    if (state == QLatin1String("retrying"))
        return QStringLiteral("ponawiana");
    if (state == QLatin1String("delivered"))
        return QStringLiteral("dostarczona");
    if (state == QLatin1String("failed"))
        return QStringLiteral("nieudana");
    return state;
}

QString TfrmDeliveries::peerCaption(const QString& peer)
{
    if (peer == TCentralRecord::PeerName())
        return QStringLiteral("Centrala");
    if (peer == TDefBankPeer::PeerName)
        return QStringLiteral("Bank (defBank)");
    if (peer == TSoftNetPeer::PeerName)
        return QStringLiteral("Program kasowy (SoftNet)");
    return peer;
}

// Puts a Polish explanation in front of a technical error and keeps the original in brackets, so
// no detail is lost. "HTTP 503" gets the caption for a server that is temporarily not accepting
// reports, while "HTTP 404" misses the first rule and becomes a rejected report by the second.
QString TfrmDeliveries::errorCaption(const QString& error)
{
    if (error.isEmpty())
        return error;
    // Texts the program wrote in Polish already stay as they are.
    static const QRegularExpression polish(QStringLiteral("[ąćęłńóśźżĄĆĘŁŃÓŚŹŻ]"));
    if (error.contains(polish))
        return error;
    struct TRule
    {
        QRegularExpression pattern;
        QString caption;
    };
    // Patterns ignore case and match anywhere in the text unless they are anchored with ^.
    const auto rule = [](const char* pattern, const char* caption) {
        return TRule{QRegularExpression(QString::fromUtf8(pattern), QRegularExpression::CaseInsensitiveOption),
                     QString::fromUtf8(caption)};
    };
    // The first rule that matches names the failure; the order goes from the particular to the general.
    static const QList<TRule> rules{
        rule(R"(^(HTTP|server replied:) (408|429|5\d\d)\b)", "serwer odbiorcy chwilowo nie przyjmuje raportów"),
        rule(R"(^(HTTP|server replied:) \d+)", "odbiorca odrzucił raport"),
        rule(R"(no answer within|timed? ?out)", "odbiorca nie odpowiedział w wyznaczonym czasie"),
        rule(R"(refused)", "odbiorca odmówił połączenia"),
        rule(R"(host .*not found|unknown host|name resolution)", "nie znaleziono serwera odbiorcy"),
        rule(R"(ssl|tls|certificate|handshake)", "błąd połączenia szyfrowanego"),
        rule(R"(bank client was stopped)",
             "wysyłka przerwana przy zatrzymaniu połączenia z bankiem; zostanie ponowiona"),
        rule(R"(not in the desk's database)", "raportu nie ma w bazie danych stanowiska"),
        rule(R"(cannot read report)", "nie można odczytać raportu z bazy danych stanowiska"),
        rule(R"(cannot connect)", "brak połączenia z bazą danych centrali"),
        rule(R"(cannot write|cannot create|disk|space|permission)", "nie można zapisać pliku dla odbiorcy"),
        rule(R"(connection|network|socket)", "błąd połączenia z odbiorcą"),
    };
    // "Connection refused" fits both the "refused" rule and the last one; the earlier rule wins,
    // so moving a general rule up would hide the particular ones below it.
    for (const TRule& r : rules)
        if (error.contains(r.pattern))
            return r.caption + QStringLiteral(" (") + error + QLatin1Char(')');
    return QStringLiteral("błąd wysyłki (") + error + QLatin1Char(')');
}

void TfrmDeliveries::showEvent(QShowEvent* event)
{
    refresh();
    QDialog::showEvent(event);
}

// Rebuilds the whole grid from the store, then puts the selection back. When the store throws, the
// error is logged and the grid ends up with no rows.
void TfrmDeliveries::refresh()
{
    // The selection is remembered by delivery id, not by row, because a changed state can move the
    // delivery to another row. 0 means nothing to restore.
    const qint64 selected = FGrid->currentRow() >= 0 && FGrid->item(FGrid->currentRow(), ColId)
                                ? FGrid->item(FGrid->currentRow(), ColId)->data(Qt::UserRole).toLongLong()
                                : 0;
    QList<TDelivery> deliveries;
    try {
        TDeliveryStore::TFilter filter;
        filter.deliveredLimit = DeliveredShown;
        deliveries = FOutbox.store().list(filter);
        // What needs a look comes first: failed, then waiting (by count), then the delivered, newest first.
        const auto rank = [](const TDelivery& d) {
            return d.state == TDeliveryState::Failed ? 0 : d.state == TDeliveryState::Pending ? 1 : 2;
        };
        // Failed and waiting deliveries compare as equal within their group, so the stable sort
        // leaves them in the store's order; delivered ones go by falling id. For example 3
        // delivered, 5 failed, 7 delivered, 4 pending becomes 5, 4, 7, 3.
        std::stable_sort(deliveries.begin(), deliveries.end(), [&rank](const TDelivery& a, const TDelivery& b) {
            if (rank(a) != rank(b))
                return rank(a) < rank(b);
            return rank(a) == 2 && a.id > b.id;
        });
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TfrmDeliveries.refresh"), QString::fromUtf8(e.what()));
    }
    // With sorting on, the table could move a row as soon as a cell is set, and the remaining
    // cells would land in the wrong row.
    FGrid->setSortingEnabled(false);
    // This drops the selection along with the items, which is why the selected id was read
    // beforehand.
    FGrid->clearContents();
    FGrid->setRowCount(static_cast<int>(deliveries.size()));
    int row = 0;
    int selectRow = -1;
    for (const TDelivery& d : deliveries) {
        const QString state = d.stateText();
        // Id 0: recorded with its count a moment ago and not yet made a row of the outbox.
        const QStringList cells{d.id > 0 ? QString::number(d.id) : QString(),
                                QString::number(d.idReport),
                                peerCaption(d.peer),
                                stateCaption(state),
                                QString::number(d.attempts),
                                errorCaption(d.lastError),
                                d.updated};
        for (int c = 0; c < ColumnCount; ++c) {
            auto* item = new QTableWidgetItem(cells.at(c));
            if (c == ColId)
                item->setData(Qt::UserRole, d.id);
            // updateButtons compares this stored word with "failed"; the visible caption is Polish
            // and would not match.
            if (c == ColState)
                item->setData(Qt::UserRole, state);
            // The stored words, as the journal has them, for whoever looks into it further.
            if (c == ColPeer)
                item->setData(Qt::UserRole, d.peer);
            // The cell shows the caption; the tooltip gives the error exactly as stored.
            if (c == ColError && !d.lastError.isEmpty())
                item->setToolTip(d.lastError);
            if (state == QLatin1String("failed"))
                item->setForeground(Qt::red);
            FGrid->setItem(row, c, item);
        }
        // Rows with id 0 are never reselected: they have no id to tell them apart, and 0 also
        // stands for "nothing selected".
        if (d.id > 0 && d.id == selected)
            selectRow = row;
        ++row;
    }
    // ColError is left out because its header section stretches over the remaining width.
    for (const int c : {ColId, ColReport, ColPeer, ColState, ColAttempts, ColUpdated})
        FGrid->resizeColumnToContents(c);
    if (selectRow >= 0)
        FGrid->selectRow(selectRow);
    // Needed even when no row was reselected, as the button must then be disabled.
    updateButtons();
}

void TfrmDeliveries::updateButtons()
{
    const int row = FGrid->currentRow();
    const QTableWidgetItem* state = row >= 0 ? FGrid->item(row, ColState) : nullptr;
    // The current row can remain set after its selection is gone, so being current is not enough:
    // the row must also be selected, or the button would act on a row the user doesn't see marked.
    FRetry->setEnabled(state && state->data(Qt::UserRole).toString() == QLatin1String("failed") &&
                       FGrid->selectionModel()->isRowSelected(row, {}));
}

// Relies on updateButtons to enable the button for failed deliveries only; the state is not
// checked again here.
void TfrmDeliveries::retrySelected()
{
    const int row = FGrid->currentRow();
    if (row < 0 || !FGrid->item(row, ColId))
        return;
    FOutbox.retry(FGrid->item(row, ColId)->data(Qt::UserRole).toLongLong());
    refresh();
}

// The window is the parent of both this object and its pane, so they go away with it. The signals
// report only later changes, so the constructor ends by reading the present state itself. The tray
// may be null.
TDeliveriesStatus::TDeliveriesStatus(TOutbox& outbox, QSystemTrayIcon* tray, QWidget* window)
    : QObject(window), FOutbox(outbox), FTray(tray), FWindow(window)
{
    FLabel = new TClickableLabel(
        120, [this] { showWindow(); }, window);
    FLabel->setObjectName(QStringLiteral("sblbDeliveries"));
    connect(&FOutbox, &TOutbox::countsChanged, this, [this](int pending, int failed) { showCounts(pending, failed); });
    connect(&FOutbox, &TOutbox::deliveryChanged, this, [this](qint64 id) { deliveryChanged(id); });
    connect(
        &FOutbox, &TOutbox::deliveryFailed, this,
        [this](qint32 idReport, const QString& peer, const QString& reason) { notifyFailed(idReport, peer, reason); });
    connect(&FOutbox, &TOutbox::peerMisconfigured, this, [this](const QString& peer, const QString& reason) {
        notify(QStringLiteral("Wysyłki do %1 wstrzymane").arg(TfrmDeliveries::peerCaption(peer)),
               TfrmDeliveries::errorCaption(reason));
    });
    connect(&FOutbox, &TOutbox::settlingFailed, this, [this](const QString& reason) {
        notify(QStringLiteral("Wysyłki wstrzymane"),
               QStringLiteral("Nie można przygotować wysyłek zapisanych raportów: %1. Raporty są zapisane; zostaną "
                              "wysłane, gdy baza danych znów na to pozwoli.")
                   .arg(reason));
    });
    // Deliveries that already went wrong before this run: their peers start as failing.
    try {
        TDeliveryStore::TFilter waiting;
        waiting.pending = true;
        waiting.deliveredLimit = 0;
        // Fills the map without emitting peerTroubleChanged, since nothing can be connected to
        // this object yet. When several deliveries of one peer have errors, the last one listed
        // stays.
        for (const TDelivery& d : FOutbox.store().list(waiting))
            if (d.attempts > 0 && !d.lastError.isEmpty())
                FPeerTrouble.insert(d.peer, d.lastError);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TDeliveriesStatus"), QString::fromUtf8(e.what()));
    }
    const TDeliveryCounts counts = FOutbox.counts();
    showCounts(counts.pending, counts.failed);
}

// Works out the peer's trouble from one delivery, starting from what is already known. With "HTTP
// 503" on record, a delivered one clears it, a tried one with another error replaces it, and an
// untried one leaves it, so nothing is emitted.
void TDeliveriesStatus::deliveryChanged(qint64 id)
{
    std::optional<TDelivery> d;
    try {
        d = FOutbox.store().find(id);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TDeliveriesStatus.deliveryChanged"), QString::fromUtf8(e.what()));
    }
    if (!d)
        return;
    // The outcome of the latest attempt tells how the peer is doing; a delivery that waited untried says nothing.
    QString trouble = FPeerTrouble.value(d->peer);
    if (d->state == TDeliveryState::Delivered)
        trouble.clear();
    else if (!d->lastError.isEmpty() && d->attempts > 0)
        trouble = d->lastError;
    if (trouble == FPeerTrouble.value(d->peer))
        return;
    // A peer without trouble has no entry; value() then gives an empty string, which is what the
    // comparison above relies on.
    if (trouble.isEmpty())
        FPeerTrouble.remove(d->peer);
    else
        FPeerTrouble.insert(d->peer, trouble);
    // The pane is redrawn as well, because its tooltip quotes a last error that can change while
    // both counts stay the same.
    const TDeliveryCounts counts = FOutbox.counts();
    showCounts(counts.pending, counts.failed);
    // Comes after the map and the pane are updated, so that a slot finds the new state. An empty
    // text means the trouble is over.
    emit peerTroubleChanged(d->peer, trouble);
}

// Failed deliveries count as still to be sent: 2 pending and 1 failed give "Do wysłania: 3". With
// nothing left the pane is empty.
QString TDeliveriesStatus::PaneText(int pending, int failed)
{
    const int total = pending + failed;
    return total > 0 ? QStringLiteral("Do wysłania: %1").arg(total) : QString();
}

// The two counts do not tell how many waiting deliveries have already met an error, so that number
// is read from the store. It stays 0 when nothing is pending or the read fails.
void TDeliveriesStatus::showCounts(int pending, int failed)
{
    // Waiting deliveries that already failed at least once go again by themselves, but not as planned.
    FRetrying = 0;
    QString lastError;
    if (pending > 0) {
        try {
            TDeliveryStore::TFilter waiting;
            waiting.pending = true;
            waiting.deliveredLimit = 0;
            for (const TDelivery& d : FOutbox.store().list(waiting)) {
                if (d.state == TDeliveryState::Pending && d.attempts > 0 && !d.lastError.isEmpty()) {
                    ++FRetrying;
                    // Each match overwrites the one before, so the tooltip quotes the last one in
                    // the store's order.
                    lastError = d.lastError;
                }
            }
        } catch (const std::exception& e) {
            AddToLog(TLogLevel::Error, QStringLiteral("TDeliveriesStatus.showCounts"), QString::fromUtf8(e.what()));
        }
    }
    FLabel->setText(PaneText(pending, failed));
    // A failed delivery needs a person: the pane says so until it is handled. Deliveries tried again after errors
    // are marked too, with the last error.
    if (failed > 0)
        FLabel->setStyleSheet(QStringLiteral("QLabel { color: #b00000; font-weight: bold; }"));
    else if (FRetrying > 0)
        FLabel->setStyleSheet(QStringLiteral("QLabel { color: #e65100; font-weight: bold; }"));
    else
        FLabel->setStyleSheet(QString());
    // One line for each thing to report: 1 failed and 2 retried give two lines, and the general
    // invitation to click appears only when nothing failed.
    QStringList tip;
    if (failed > 0)
        tip << QStringLiteral("Nieudane wysyłki: %1 — kliknij, aby je przejrzeć").arg(failed);
    if (FRetrying > 0)
        tip << QStringLiteral("Ponawiane po błędach: %1 (ostatni błąd: %2)")
                   .arg(FRetrying)
                   .arg(TfrmDeliveries::errorCaption(lastError));
    if (failed == 0)
        tip << QStringLiteral("Kliknij, aby przejrzeć wysyłki");
    FLabel->setToolTip(tip.join(QLatin1Char('\n')));
    // The same state as plain flags, readable without parsing the style sheet or the text.
    FLabel->setProperty("failed", failed > 0);
    FLabel->setProperty("retrying", FRetrying > 0);
}

// Creates the dialog on first use and reuses it afterwards: closing only hides it, and FWindow
// owns it.
TfrmDeliveries* TDeliveriesStatus::deliveriesWindow()
{
    if (!FDeliveries)
        FDeliveries = new TfrmDeliveries(FOutbox, FWindow);
    return FDeliveries;
}

void TDeliveriesStatus::showWindow()
{
    TfrmDeliveries* w = deliveriesWindow();
    w->show();
    // show() does nothing for a dialog that is already open, so it is also brought to the front
    // and activated.
    w->raise();
    w->activateWindow();
}

void TDeliveriesStatus::notifyFailed(qint32 idReport, const QString& peer, const QString& reason)
{
    // Both texts go in through a single arg call, so a "%" followed by a digit inside the reason
    // is not taken for a placeholder.
    notify(QStringLiteral("Wysyłka nieudana"),
           QStringLiteral("Raport %1 nie został dostarczony do %2: %3")
               .arg(idReport)
               .arg(TfrmDeliveries::peerCaption(peer), TfrmDeliveries::errorCaption(reason)));
}

void TDeliveriesStatus::notify(const QString& title, const QString& text)
{
    // Kept even without a tray icon, when no message is displayed.
    FLastNotice = title + QLatin1Char('\n') + text;
    if (FTray)
        FTray->showMessage(title, text, QSystemTrayIcon::Warning);
}
