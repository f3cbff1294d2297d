/*
 * Shows the suspect serial numbers from the database in a read-only grid, adds to them from a CSV
 * file and empties the list. Refresh is what fills the grid, the counter and the state of the
 * clear button; the constructor does not call it, so the creator has to before the rows appear.
 * ImportFile and ClearList call it themselves after changing the list. Reading, importing and
 * clearing share the one query object passed in, and their standard exceptions end in the journal
 * instead of leaving the dialog.
 */
#include "ui/watchlistwindow.h"

#include "base/journal.h"
#include "storage/watchlist.h"
#include "ui/dialogs.h"

#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {
// Bad lines named in the message at most; the journal has them all.
constexpr int ShownProblems = 15;
} // namespace

// The query is kept by reference, so it must outlive the dialog.
TfrmSuspectList::TfrmSuspectList(QSqlQuery& query, QWidget* parent) : QDialog(parent), FQuery(query)
{
    setObjectName(u"frmSuspectList"_s);
    setWindowTitle(u"Lista podejrzanych numerów"_s);
    resize(760, 460);

    // The five columns have the same order as the texts put together in Refresh; change both
    // together.
    sgSuspects = new QTableWidget(0, 5, this);
    sgSuspects->setObjectName(u"sgSuspects"_s);
    sgSuspects->setHorizontalHeaderLabels(
        {u"Numer seryjny"_s, u"Waluta"_s, u"Nominał"_s, u"Uwagi / źródło"_s, u"Dodano"_s});
    sgSuspects->verticalHeader()->hide();
    sgSuspects->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgSuspects->setSelectionBehavior(QAbstractItemView::SelectRows);
    sgSuspects->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);

    lbCount = new QLabel(this);
    lbCount->setObjectName(u"lbCount"_s);
    btImport = new QPushButton(u"Importuj z pliku CSV..."_s, this);
    btImport->setObjectName(u"btImport"_s);
    // Push buttons in a dialog otherwise become default buttons by themselves, and Enter could
    // then start an import or a clearing.
    btImport->setAutoDefault(false);
    connect(btImport, &QPushButton::clicked, this, [this] { ImportFile(); });
    btClear = new QPushButton(u"Wyczyść listę"_s, this);
    btClear->setObjectName(u"btClear"_s);
    btClear->setAutoDefault(false);
    connect(btClear, &QPushButton::clicked, this, [this] { ClearList(); });
    auto* close = new QPushButton(u"Zamknij"_s, this);
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(lbCount, 1);
    buttons->addWidget(btImport);
    buttons->addWidget(btClear);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sgSuspects, 1);
    layout->addLayout(buttons);
}

// When the read fails the list stays empty: the journal gets the error, and the grid shows no
// rows, a count of 0 and a disabled clear button.
void TfrmSuspectList::Refresh()
{
    QList<TSuspectSerial> list;
    try {
        list = TSuspectList::List(FQuery);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, u"TfrmSuspectList.Refresh"_s, QString::fromUtf8(e.what()));
    }
    // Going through 0 first makes the table delete the items it owns, so no old cell outlives the
    // reload.
    sgSuspects->setRowCount(0);
    sgSuspects->setRowCount(static_cast<int>(list.size()));
    int row = 0;
    for (const TSuspectSerial& s : std::as_const(list)) {
        const QStringList texts{s.serialNo, s.currency, s.denom, s.note, s.dateAdded};
        for (int column = 0; column < texts.size(); ++column)
            sgSuspects->setItem(row, column, new QTableWidgetItem(texts.at(column)));
        ++row;
    }
    sgSuspects->resizeColumnToContents(0);
    lbCount->setText(u"Liczba numerów na liście: %1"_s.arg(list.size()));
    btClear->setEnabled(!list.isEmpty());
}

// A cancelled file choice and a failure both give -1, while 0 is a completed import that found
// nothing new, for example a file whose numbers are all on the list already.
int TfrmSuspectList::ImportFile()
{
    const QString where = u"TfrmSuspectList.ImportFile"_s;
    const QString fileName = TDialogs::GetOpenFileName(this, u"Lista podejrzanych numerów"_s, QString(),
                                                       u"Plik CSV (*.csv);;Wszystkie pliki (*)"_s);
    if (fileName.isEmpty())
        return -1;
    try {
        QFile file(fileName);
        // Thrown so that an unreadable file takes the same path as a failed import: one journal
        // entry, one message, -1.
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(u"cannot read %1: %2"_s.arg(fileName, file.errorString()).toStdString());
        // Parsing sets bad lines apart in problems, so they do not stop the good entries from
        // being imported.
        const TSuspectCsv csv = TSuspectList::ParseCsv(file.readAll());
        const int added = TSuspectList::Import(FQuery, csv.entries);
        AddToLogFmt(TLogLevel::Information, where, u"imported %d suspect serial numbers from %s, bad lines: %d"_s,
                    QVariantList{added, fileName, csv.problems.size()});
        // The difference between entries read and numbers added is reported as already listed: 10
        // good entries with 7 added give 3.
        QStringList lines{u"Dodano numerów do listy: %1."_s.arg(added)};
        if (added < csv.entries.size())
            lines << u"Już na liście: %1."_s.arg(csv.entries.size() - added);
        if (!csv.problems.isEmpty()) {
            lines << u"Pominięte wiersze (%1):"_s.arg(csv.problems.size());
            // The loop visits every problem because each goes to the journal; only the message is
            // cut. With 20 bad lines it names the first 15 and ends with "... i 5 kolejnych".
            for (qsizetype i = 0; i < csv.problems.size(); ++i) {
                const TSuspectCsvProblem& p = csv.problems.at(i);
                AddToLogFmt(TLogLevel::Warning, where, u"line %d: %s"_s, QVariantList{p.line, p.reason});
                if (i < ShownProblems)
                    lines << u"wiersz %1: %2"_s.arg(p.line).arg(p.reason);
            }
            if (csv.problems.size() > ShownProblems)
                lines << u"... i %1 kolejnych (szczegóły w dzienniku)"_s.arg(csv.problems.size() - ShownProblems);
        }
        // Done before the message, so the grid behind it already shows the new numbers.
        Refresh();
        TDialogs::MessageDlg(lines.join(u'\n'),
                             csv.problems.isEmpty() ? TMsgDlgType::Information : TMsgDlgType::Warning,
                             TMsgDlgButtons::OK, mrOk, this);
        return added;
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, where, QString::fromUtf8(e.what()));
        TDialogs::MessageDlg(u"Import nie powiódł się: %1"_s.arg(QString::fromUtf8(e.what())), TMsgDlgType::Error,
                             TMsgDlgButtons::OK, mrOk, this);
        return -1;
    }
}

// False covers both a declined question and a failed removal; the failure also leaves an entry in
// the journal.
bool TfrmSuspectList::ClearList()
{
    if (TDialogs::MessageDlg(u"Czy usunąć wszystkie numery z listy podejrzanych numerów?"_s, TMsgDlgType::Confirmation,
                             TMsgDlgButtons::YesNo, mrNo, this) != mrYes)
        return false;
    try {
        const int removed = TSuspectList::Clear(FQuery);
        AddToLogFmt(TLogLevel::Information, u"TfrmSuspectList.ClearList"_s, u"suspect list cleared, removed: %d"_s,
                    QVariantList{removed});
        Refresh();
        return true;
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, u"TfrmSuspectList.ClearList"_s, QString::fromUtf8(e.what()));
        return false;
    }
}
