/*
 * Searches the stored serial numbers for a typed pattern, lists the hits in a table, opens the
 * report behind a hit and exports the hits to CSV. Search is the only place that replaces FHits,
 * and it fills the table from it; openRow and ExportCsv then work from FHits and not from the
 * table cells. Row n of the table therefore has to stay the hit at index n. Reports are opened
 * through the callback given to the constructor, so the window knows nothing about how that is
 * done.
 */
#include "ui/serialsearchwindow.h"

#include "base/clock.h"
#include "base/journal.h"
#include "reports/serialhitscsv.h"
#include "reports/serialnumberlines.h"
#include "ui/dialogs.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

// The query is held by reference and must outlive the window. The callback is moved in and may be
// empty, in which case opening a row does nothing.
TfrmSerialSearch::TfrmSerialSearch(QSqlQuery& query, std::function<void(int)> openReport, QWidget* parent)
    : QDialog(parent), FQuery(query), FOpenReport(std::move(openReport))
{
    setObjectName(u"frmSerialSearch"_s);
    setWindowTitle(u"Szukaj numeru seryjnego"_s);
    resize(860, 480);

    edSerial = new QLineEdit(this);
    edSerial->setObjectName(u"edSerial"_s);
    edSerial->setPlaceholderText(u"Numer seryjny, np. AB1234567, lub jego początek z gwiazdką: AB12*"_s);
    btSearch = new QPushButton(u"Szukaj"_s, this);
    btSearch->setObjectName(u"btSearch"_s);
    btSearch->setDefault(true);
    connect(btSearch, &QPushButton::clicked, this, [this] { Search(); });
    connect(edSerial, &QLineEdit::returnPressed, this, [this] { Search(); });
    auto* searchRow = new QHBoxLayout;
    searchRow->addWidget(new QLabel(u"Numer seryjny:"_s, this));
    searchRow->addWidget(edSerial, 1);
    searchRow->addWidget(btSearch);

    // Sorting stays off, as is the default for QTableWidget: sorted rows would no longer match the
    // indexes of FHits, and openRow would open the wrong report. The seven labels must keep the
    // order of TColumn and of the texts built in Search.
    sgHits = new QTableWidget(0, 7, this);
    sgHits->setObjectName(u"sgHits"_s);
    sgHits->setHorizontalHeaderLabels({u"Numer seryjny"_s, u"Nominał"_s, u"Waluta"_s, u"Numer raportu"_s,
                                       u"Data i godzina"_s, u"Operator"_s, u"Operacja"_s});
    sgHits->verticalHeader()->hide();
    sgHits->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgHits->setSelectionBehavior(QAbstractItemView::SelectRows);
    sgHits->setSelectionMode(QAbstractItemView::SingleSelection);
    sgHits->horizontalHeader()->setStretchLastSection(true);
    sgHits->setToolTip(u"Dwuklik otwiera raport"_s);
    connect(sgHits, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { openRow(row); });
    // Enter on a hit opens it, as a double click does, rather than searching again.
    sgHits->installEventFilter(this);

    lbInfo = new QLabel(this);
    lbInfo->setObjectName(u"lbInfo"_s);
    btExportCsv = new QPushButton(u"Eksport do CSV"_s, this);
    btExportCsv->setObjectName(u"btExportCsv"_s);
    // Keeps Enter from exporting when the focus is here; the button also stays disabled until a
    // search has found something.
    btExportCsv->setAutoDefault(false);
    btExportCsv->setEnabled(false);
    connect(btExportCsv, &QPushButton::clicked, this, [this] { ExportCsv(); });
    auto* close = new QPushButton(u"Zamknij"_s, this);
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    auto* bottomRow = new QHBoxLayout;
    bottomRow->addWidget(lbInfo, 1);
    bottomRow->addWidget(btExportCsv);
    bottomRow->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(searchRow);
    layout->addWidget(sgHits, 1);
    layout->addLayout(bottomRow);
}

// A bad pattern or a failed query changes only the label: the table, FHits and the export button
// keep the state of the last successful search. A search without hits counts as a success and
// returns true.
bool TfrmSerialSearch::Search()
{
    QString problem;
    const std::optional<TSerialPattern> pattern = TSerialPattern::parse(edSerial->text(), &problem);
    if (!pattern) {
        lbInfo->setText(problem);
        return false;
    }
    // Collected in a local list, so an exception cannot leave FHits out of step with the table.
    QList<TSerialHit> found;
    try {
        // One more than shown tells whether the list was cut.
        found = TSerialIndex::search(FQuery, *pattern, MaxHits + 1);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, u"TfrmSerialSearch.Search"_s, QString::fromUtf8(e.what()));
        lbInfo->setText(u"Wyszukiwanie nie powiodło się: %1"_s.arg(QString::fromUtf8(e.what())));
        return false;
    }
    // With MaxHits at 1000 the query asks for 1001. If 1001 come back, the list was cut and the
    // extra one is dropped; exactly 1000 means that all hits are shown.
    const bool cut = found.size() > MaxHits;
    if (cut)
        found.resize(MaxHits);
    FHits = found;
    // Going through 0 deletes the old cells before the new rows are made.
    sgHits->setRowCount(0);
    sgHits->setRowCount(static_cast<int>(FHits.size()));
    int row = 0;
    for (const TSerialHit& hit : std::as_const(FHits)) {
        // The order must match the header labels; the table takes ownership of the items created
        // below.
        const QStringList texts{hit.serialNo, hit.denom,        hit.currency,       QString::number(hit.reportId),
                                hit.date,     hit.operatorName, hit.directionText()};
        for (int column = 0; column < texts.size(); ++column)
            sgHits->setItem(row, column, new QTableWidgetItem(texts.at(column)));
        ++row;
    }
    sgHits->resizeColumnsToContents();
    if (FHits.isEmpty())
        lbInfo->setText(u"Nie znaleziono numeru %1."_s.arg(edSerial->text().trimmed()));
    else if (cut)
        lbInfo->setText(u"Pokazano pierwsze %1 wyników; zawęź wyszukiwanie."_s.arg(MaxHits));
    else
        lbInfo->setText(u"Znaleziono: %1"_s.arg(FHits.size()));
    btExportCsv->setEnabled(!FHits.isEmpty());
    return true;
}

// Writes FHits as the last successful search left it, even if the text field has been edited
// since, and so at most MaxHits rows. Cancelling the dialog returns false without a message.
bool TfrmSerialSearch::ExportCsv()
{
    const QString where = u"TfrmSerialSearch.ExportCsv"_s;
    if (FHits.isEmpty())
        return false;
    try {
        const QString proposed =
            u"numery_seryjne_wyszukiwanie_%1.csv"_s.arg(TClock::now().toString(u"yyyyMMddHHmmss"_s));
        const QString fileName = TDialogs::GetSaveFileName(this, QString(), proposed, u"Plik CSV (*.csv)"_s);
        if (fileName.isEmpty())
            return false;
        writeSerialNoFile(fileName, serialHitsCsvContent(FHits));
        AddToLogFmt(TLogLevel::Debug, where, u"exported %d serial no hits to file %s"_s,
                    QVariantList{FHits.size(), fileName});
        TDialogs::MessageDlg(u"Wyniki zapisano do pliku %1."_s.arg(fileName), TMsgDlgType::Information,
                             TMsgDlgButtons::OK, mrOk, this);
        return true;
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, where, QString::fromUtf8(e.what()));
        TDialogs::MessageDlg(u"Nie udało się zapisać pliku: %1"_s.arg(QString::fromUtf8(e.what())), TMsgDlgType::Error,
                             TMsgDlgButtons::OK, mrOk, this);
        return false;
    }
}

// Returning true ends the key press here. Otherwise it would travel on to the dialog, whose
// default button starts a search. With no current row the key takes its normal way.
bool TfrmSerialSearch::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == sgHits && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && sgHits->currentRow() >= 0) {
            openRow(sgHits->currentRow());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Catches what the callback throws, since this runs inside Qt's event handling, where an exception
// must not escape.
void TfrmSerialSearch::openRow(int row)
{
    if (row < 0 || row >= FHits.size() || !FOpenReport)
        return;
    try {
        FOpenReport(FHits.at(row).reportId);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, u"TfrmSerialSearch.openRow"_s, QString::fromUtf8(e.what()));
    }
}
