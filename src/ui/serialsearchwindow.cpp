/*
 * Searches the stored counts by serial number or, with the checkbox set, by seal number, and lists
 * at most MaxHits rows. Search either does the work itself or hands over to searchSeal; both fill
 * the same table, keep their hits in a list of their own, clear the other list and rebuild
 * FRowReports with one report number per row. Opening a row uses only FRowReports, so it works
 * alike in both modes, while the CSV export takes the serial hits alone. Refused input or a failed
 * query leaves the earlier hits in place and explains itself in the label.
 */
#include "ui/serialsearchwindow.h"

#include "base/clock.h"
#include "base/journal.h"
#include "model/amountformat.h"
#include "model/countingresult.h"
#include "reports/serialhitscsv.h"
#include "reports/serialnumberlines.h"
#include "ui/dialogs.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

// The query is kept by reference and must outlive the window. An empty openReport is allowed:
// openRow then does nothing.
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
    cbSeal = new QCheckBox(u"&Nr plomby / koperty"_s, this);
    cbSeal->setObjectName(u"cbSeal"_s);
    cbSeal->setToolTip(u"Szukaj wpłaty zamkniętej po numerze plomby, worka lub koperty (dokładnie albo początek z "
                       u"gwiazdką)"_s);
    // Index 2 puts the checkbox between the field (1) and the search button, which moves to 3.
    searchRow->insertWidget(2, cbSeal);
    connect(cbSeal, &QCheckBox::toggled, this, [this] { showHeaders(); });

    sgHits = new QTableWidget(0, 7, this);
    sgHits->setObjectName(u"sgHits"_s);
    // Reads cbSeal and writes to sgHits, so both must exist by now.
    showHeaders();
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
    // Push buttons in a QDialog are auto-default unless told otherwise and would take over Enter
    // while focused; switching it off here and on the close button keeps btSearch the default.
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

// Both sets have seven labels, the column count given to the table. Their order must stay that of
// the texts lists in searchSeal and Search, which fill the cells by position.
void TfrmSerialSearch::showHeaders()
{
    if (cbSeal->isChecked())
        sgHits->setHorizontalHeaderLabels({u"Nr plomby / koperty"_s, u"Kwota deklarowana"_s, u"Waluta"_s,
                                           u"Numer raportu"_s, u"Data i godzina"_s, u"Operator"_s, u"Przeliczono"_s});
    else
        sgHits->setHorizontalHeaderLabels({u"Numer seryjny"_s, u"Nominał"_s, u"Waluta"_s, u"Numer raportu"_s,
                                           u"Data i godzina"_s, u"Operator"_s, u"Operacja"_s});
}

bool TfrmSerialSearch::searchSeal()
{
    const QString typed = edSerial->text().trimmed();
    const bool prefix = typed.endsWith(u'*');
    // The star is cut off before normalizing: "AB12*" hands over "AB12" with prefix true, "AB12"
    // the same text with prefix false.
    const QString seal = TDeclaredAmount::normalizeSeal(prefix ? typed.chopped(1) : typed);
    // A lone "*" leaves no text to search for, and a star anywhere but at the end is not supported
    // as a wildcard, so both end here before any query runs.
    if (seal.isEmpty() || seal.contains(u'*')) {
        lbInfo->setText(u"Podaj numer plomby lub koperty albo jego początek z gwiazdką."_s);
        return false;
    }
    try {
        // If findSeal throws, the assignment does not happen and FSealHits keeps its previous
        // content.
        FSealHits = TDeclaredAmounts::findSeal(FQuery, seal, prefix, MaxHits + 1);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, u"TfrmSerialSearch.Search"_s, QString::fromUtf8(e.what()));
        lbInfo->setText(u"Wyszukiwanie nie powiodło się: %1"_s.arg(QString::fromUtf8(e.what())));
        return false;
    }
    // With MaxHits at 1000 the query asks for 1001: 1001 hits mean a cut list trimmed to 1000,
    // exactly 1000 hits are the complete result.
    const bool cut = FSealHits.size() > MaxHits;
    if (cut)
        FSealHits.resize(MaxHits);
    // Dropping the serial hits keeps ExportCsv from saving rows that are no longer in the table.
    FHits.clear();
    FRowReports.clear();
    // Going through zero rows discards the old cells together with the current row, so Enter
    // cannot act on a leftover selection.
    sgHits->setRowCount(0);
    sgHits->setRowCount(static_cast<int>(FSealHits.size()));
    int row = 0;
    for (const TDeclaredAmounts::TSealHit& hit : std::as_const(FSealHits)) {
        // A hit without a currency gets the unit BON, both in its column and for formatting its
        // amounts.
        const QString unit = hit.currency.isEmpty() ? u"BON"_s : hit.currency;
        // The declared amount goes to FormatMoney as it is, and a missing one shows as a dash. The
        // counted amount must first be multiplied by AmountScale; it is rounded because a
        // floating-point product can land just below the whole number and truncation would lose a
        // unit.
        const QStringList texts{hit.sealNo,
                                hit.declared ? FormatMoney(*hit.declared, unit) : u"–"_s,
                                unit,
                                QString::number(hit.reportId),
                                hit.date,
                                hit.operatorName,
                                FormatMoney(qRound64(hit.counted * double(TCalculatingData::AmountScale)), unit)};
        for (int column = 0; column < texts.size(); ++column)
            sgHits->setItem(row, column, new QTableWidgetItem(texts.at(column)));
        FRowReports.append(hit.reportId);
        ++row;
    }
    sgHits->resizeColumnsToContents();
    if (FSealHits.isEmpty())
        lbInfo->setText(u"Nie znaleziono plomby %1."_s.arg(typed));
    else if (cut)
        lbInfo->setText(u"Pokazano pierwsze %1 wyników; zawęź wyszukiwanie."_s.arg(MaxHits));
    else
        lbInfo->setText(u"Znaleziono: %1"_s.arg(FSealHits.size()));
    // There is no CSV form for seal hits here, so the button stays off even when some were found.
    btExportCsv->setEnabled(false);
    return true;
}

bool TfrmSerialSearch::Search()
{
    if (cbSeal->isChecked())
        return searchSeal();
    QString problem;
    // parse gives no pattern for text it rejects and puts the explanation into problem, which is
    // shown to the operator unchanged.
    const std::optional<TSerialPattern> pattern = TSerialPattern::parse(edSerial->text(), &problem);
    if (!pattern) {
        lbInfo->setText(problem);
        return false;
    }
    QList<TSerialHit> found;
    try {
        // One more than shown tells whether the list was cut.
        found = TSerialIndex::search(FQuery, *pattern, MaxHits + 1);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, u"TfrmSerialSearch.Search"_s, QString::fromUtf8(e.what()));
        lbInfo->setText(u"Wyszukiwanie nie powiodło się: %1"_s.arg(QString::fromUtf8(e.what())));
        return false;
    }
    // Trimmed before it is stored, so the table, hits() and the CSV file all hold the same rows,
    // at most MaxHits.
    const bool cut = found.size() > MaxHits;
    if (cut)
        found.resize(MaxHits);
    FHits = found;
    FSealHits.clear();
    FRowReports.clear();
    for (const TSerialHit& hit : std::as_const(FHits))
        FRowReports.append(hit.reportId);
    sgHits->setRowCount(0);
    sgHits->setRowCount(static_cast<int>(FHits.size()));
    int row = 0;
    for (const TSerialHit& hit : std::as_const(FHits)) {
        // Same order as the TColumn values, from colSerial to colDirection.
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

bool TfrmSerialSearch::ExportCsv()
{
    const QString where = u"TfrmSerialSearch.ExportCsv"_s;
    // Repeats the button's condition for callers that reach this public method directly, also
    // after a seal search, which empties FHits.
    if (FHits.isEmpty())
        return false;
    try {
        // The stamp runs from the year down to the second, so files saved under the proposed names
        // sort by time.
        const QString proposed =
            u"numery_seryjne_wyszukiwanie_%1.csv"_s.arg(TClock::now().toString(u"yyyyMMddHHmmss"_s));
        const QString fileName = TDialogs::GetSaveFileName(this, QString(), proposed, u"Plik CSV (*.csv)"_s);
        // A cancelled dialog is no error: it returns false without a message or a log entry.
        if (fileName.isEmpty())
            return false;
        // A failed write has to arrive as an exception to be noticed: the log entry and the
        // success message follow directly, and the catch below turns the exception into an error
        // message and false.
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

bool TfrmSerialSearch::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == sgHits && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // currentRow is -1 when no row is current; the key then takes the normal path through the
        // base class.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && sgHits->currentRow() >= 0) {
            openRow(sgHits->currentRow());
            // True consumes the key, so it does not travel on to the dialog and press the default
            // search button.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Shared by the double click and the Enter key. The bounds are those of FRowReports, which has one
// entry per table row in both modes.
void TfrmSerialSearch::openRow(int row)
{
    if (row < 0 || row >= FRowReports.size() || !FOpenReport)
        return;
    try {
        FOpenReport(FRowReports.at(row));
    } catch (const std::exception& e) {
        // Caught here because the callers are a Qt slot and an event filter, and exceptions must
        // not pass through Qt's event loop.
        AddToLog(TLogLevel::Error, u"TfrmSerialSearch.openRow"_s, QString::fromUtf8(e.what()));
    }
}
