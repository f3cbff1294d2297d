/*
 * Lets the operator choose stored reports, by range or by a single number, and previews, prints or
 * saves them as PDF. A click on the preview button checks the input, sets FrepId and loads the
 * matching rows into FReportsList; ShowReport then builds FContent from them. Screen pages, print
 * and PDF are all drawn from that one FContent, which stays as it is while the modal preview is
 * open. FrepId is -1 for a range, and CurrentFilter reads it, so it has to be set before loading.
 */
#include "ui/reportprintdialog.h"

#include "base/clock.h"
#include "base/journal.h"
#include "reports/reportrenderer.h"
#include "ui/dialogs.h"
#include "users/userstore.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPageLayout>
#include <QPageSize>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QToolBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

const QString kNoDirection = u"Zaznacz przynajmniej jeden typ operacji - wpłata lub wypłata."_s;
const QString kNoReportId = u"W przypadku wyboru tylko jednego raportu musisz wskazać jego ID."_s;
const QString kNoRows = u"Nie wygenerowano żadnego raportu, w podanym zakresie brak danych."_s;
// A search by number has no range: it names the number that is not there.
const QString kNoReportOfId = u"Nie wygenerowano żadnego raportu, brak raportu nr %1."_s;

QDateEdit* dateField(const QString& name, QWidget* parent)
{
    // Both fields start at the day the dialog was created, so the first range offered is that
    // single day. Later showings leave the dates alone.
    auto* field = new QDateEdit(TClock::now().date(), parent);
    field->setObjectName(name);
    field->setCalendarPopup(true);
    field->setDisplayFormat(u"yyyy-MM-dd"_s);
    return field;
}

} // namespace

TfrmReport::TfrmReport(QSqlQuery& query, TdmUsers& users, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      FQuery(query), FUsers(users)
{
    setObjectName(u"frmReport"_s);
    setWindowTitle(u"Raporty"_s);
    setFixedSize(447, 501);

    lbTitle = new QLabel(u"Raporty"_s, this);
    lbTitle->setObjectName(u"lbTitle"_s);
    lbTitle->setAlignment(Qt::AlignCenter);
    QFont titleFont(u"Segoe UI Emoji"_s);
    titleFont.setPointSize(16);
    lbTitle->setFont(titleFont);

    // This button and rbId share the dialog as parent, which makes them exclude each other. Placed
    // inside their group boxes they would lose that, and would be disabled along with them.
    rbRange = new QRadioButton(u"Zakres"_s, this);
    rbRange->setObjectName(u"rbRange"_s);
    rbRange->setChecked(true);

    gbRange = new QGroupBox(this);
    gbRange->setObjectName(u"gbRange"_s);
    cbIn = new QCheckBox(u"Wpłata"_s, gbRange);
    cbIn->setObjectName(u"cbIn"_s);
    cbIn->setChecked(true);
    cbOut = new QCheckBox(u"Wypłata"_s, gbRange);
    cbOut->setObjectName(u"cbOut"_s);
    cbOut->setChecked(true);
    dtpFrom = dateField(u"dtpFrom"_s, gbRange);
    dtpTo = dateField(u"dtpTo"_s, gbRange);
    cbOperator = new QComboBox(gbRange);
    cbOperator->setObjectName(u"cbOperator"_s);
    cbCurrency = new QComboBox(gbRange);
    cbCurrency->setObjectName(u"cbCurrency"_s);

    auto* directions = new QHBoxLayout;
    directions->addWidget(cbIn);
    directions->addWidget(cbOut);
    directions->addStretch();
    auto* dates = new QHBoxLayout;
    dates->addWidget(dtpFrom);
    dates->addWidget(new QLabel(u"do"_s, gbRange));
    dates->addWidget(dtpTo);
    dates->addStretch();
    auto* rangeLayout = new QGridLayout(gbRange);
    rangeLayout->addWidget(new QLabel(u"Typ operacji:"_s, gbRange), 0, 0);
    rangeLayout->addLayout(directions, 0, 1);
    rangeLayout->addWidget(new QLabel(u"Zakres dat:"_s, gbRange), 1, 0);
    rangeLayout->addLayout(dates, 1, 1);
    rangeLayout->addWidget(new QLabel(u"Operator:"_s, gbRange), 2, 0);
    rangeLayout->addWidget(cbOperator, 2, 1);
    rangeLayout->addWidget(new QLabel(u"Waluta:"_s, gbRange), 3, 0);
    rangeLayout->addWidget(cbCurrency, 3, 1);

    rbId = new QRadioButton(u"Id raportu"_s, this);
    rbId->setObjectName(u"rbId"_s);

    gbId = new QGroupBox(this);
    gbId->setObjectName(u"gbId"_s);
    edRepId = new QLineEdit(gbId);
    edRepId->setObjectName(u"edRepId"_s);
    edRepId->setMaxLength(6);
    // Digits only, so the number lies between 0 and 999999 and can't collide with the -1 that
    // marks a range. An empty field passes the validator too; it is left to the conversion in
    // btPreviewClick.
    edRepId->setValidator(new QRegularExpressionValidator(QRegularExpression(u"[0-9]{0,6}"_s), edRepId));
    auto* idLayout = new QHBoxLayout(gbId);
    idLayout->addWidget(new QLabel(u"Podaj identyfikator raportu:"_s, gbId));
    idLayout->addWidget(edRepId);

    btPreview = new QPushButton(u"Wyświetl raport"_s, this);
    btPreview->setObjectName(u"btPreview"_s);
    btPreview->setDefault(true);
    btClose = new QPushButton(u"Zamknij"_s, this);
    btClose->setObjectName(u"btClose"_s);
    // Otherwise this button would take over Enter from the preview button whenever it has the
    // focus.
    btClose->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbTitle);
    layout->addWidget(rbRange);
    layout->addWidget(gbRange);
    layout->addWidget(rbId);
    layout->addWidget(gbId);
    layout->addWidget(btPreview);
    layout->addStretch();
    layout->addWidget(btClose, 0, Qt::AlignRight);

    // One switch toggles both buttons, so updateGroups runs twice; it only copies their state, so
    // the repetition does no harm.
    connect(rbRange, &QRadioButton::toggled, this, &TfrmReport::updateGroups);
    connect(rbId, &QRadioButton::toggled, this, &TfrmReport::updateGroups);
    connect(btPreview, &QPushButton::clicked, this, &TfrmReport::btPreviewClick);
    connect(btClose, &QPushButton::clicked, this, [this] { done(mrClose); });
    // rbRange was checked before the signals were connected, so the groups get their first state
    // here.
    updateGroups();
}

TfrmReport::~TfrmReport() = default;

int TfrmReport::ShowModal()
{
    return TDialogs::ExecModal(this);
}

void TfrmReport::showEvent(QShowEvent* event)
{
    // Both lists are read again on showing, so new users and currencies appear; the operator and
    // currency choices go back to "all".
    fillUsers();
    fillCurrency();
    QDialog::showEvent(event);
}

void TfrmReport::updateGroups()
{
    gbRange->setEnabled(rbRange->isChecked());
    gbId->setEnabled(rbId->isChecked());
}

void TfrmReport::fillUsers()
{
    cbOperator->clear();
    // Added outside the try block, so the choice of all users remains even when the list can't be
    // read. Its data 0 is also the filter's value for no user restriction.
    cbOperator->addItem(u"Wszyscy"_s, 0);
    try {
        for (const auto& [id, user] : FUsers.UsersList())
            cbOperator->addItem(user->name + u' ' + user->surname, id);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, u"TfrmReport.fillUsers"_s, QString::fromUtf8(e.what()));
    }
    cbOperator->setCurrentIndex(0);
}

void TfrmReport::fillCurrency()
{
    cbCurrency->clear();
    cbCurrency->addItem(u"Wszystkie"_s);
    cbCurrency->setCurrentIndex(0);
    try {
        cbCurrency->addItems(storedCurrencies(FQuery));
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, u"TfrmReport.fillCurrency"_s, QString::fromUtf8(e.what()));
    }
}

TReportFilter TfrmReport::CurrentFilter() const
{
    TReportFilter filter;
    filter.FrepId = FrepId;
    filter.dateFrom = dtpFrom->date();
    filter.dateTo = dtpTo->date();
    filter.payIn = cbIn->isChecked();
    filter.payOut = cbOut->isChecked();
    // Position 0 is the "all" entry and -1 an empty list; both mean no restriction. The currency
    // works alike: the label "Wszystkie" must not reach the filter as if it were a currency code.
    filter.userId = cbOperator->currentIndex() > 0 ? cbOperator->currentData().toInt() : 0;
    filter.currency = cbCurrency->currentIndex() > 0 ? cbCurrency->currentText() : QString();
    return filter;
}

TWhereClause TfrmReport::BuildWhereClause() const
{
    // The leading :: picks the free function; without it the name would resolve to this method.
    return ::BuildWhereClause(CurrentFilter());
}

int TfrmReport::loadDataFromDB()
{
    return ::loadDataFromDB(FQuery, CurrentFilter(), FReportsList);
}

void TfrmReport::btPreviewClick()
{
    if (rbRange->isChecked()) {
        FrepId = -1;
        // Checked for a range only; a search by number goes ahead with both boxes cleared.
        if (!cbIn->isChecked() && !cbOut->isChecked()) {
            TDialogs::MessageDlg(kNoDirection, TMsgDlgType::Information, TMsgDlgButtons::OK, mrNone, this);
            return;
        }
    } else {
        try {
            // FrepId changes only when the conversion succeeds; a failed one ends here with the
            // message, before anything is loaded.
            FrepId = textToInt32(edRepId->text());
        } catch (const EConvertError&) {
            TDialogs::MessageDlg(kNoReportId, TMsgDlgType::Information, TMsgDlgButtons::OK, mrNone, this);
            return;
        }
    }
    if (loadDataFromDB() < 1) {
        // With 12 entered and nothing found, the message names report 12; a range gets the general
        // text.
        TDialogs::MessageDlg(FrepId >= 0 && !rbRange->isChecked() ? kNoReportOfId.arg(FrepId) : kNoRows,
                             TMsgDlgType::Information, TMsgDlgButtons::OK, mrNone, this);
        return;
    }
    ShowReport();
}

void TfrmReport::ShowReport()
{
    try {
        // The check boxes name the report in single-report mode as well.
        FContent = prepareReportContent(FReportsList, reportSubHeader(cbIn->isChecked(), cbOut->isChecked()),
                                        cbCurrency->currentText(), FrepId == -1);
        // Works on the finished content, so it has to come after prepareReportContent and before
        // the preview asks for pages.
        markCountAlerts(FQuery, FContent);

        QPrinter printer(QPrinter::HighResolution);
        printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
        // The bands carry their own margins; the painter starts at the corner of the sheet.
        printer.setFullPage(true);
        printer.setDocName(FContent.lbHeader);

        // Declared after the printer it points to, so it is destroyed first.
        QPrintPreviewDialog preview(&printer, this);
        preview.setObjectName(u"pvReport"_s);
        connect(&preview, &QPrintPreviewDialog::paintRequested, this, &TfrmReport::paintRequested);
        // The page view and the tool bar are inner parts of Qt's dialog, found by type. If a Qt
        // version lacks one, the preview still opens, without the set zoom or the PDF action.
        if (auto* pages = preview.findChild<QPrintPreviewWidget*>())
            pages->setZoomFactor(1.0);
        if (auto* toolBar = preview.findChild<QToolBar*>()) {
            auto* actSavePdf = new QAction(u"Zapisz PDF"_s, &preview);
            actSavePdf->setObjectName(u"actSavePdf"_s);
            toolBar->addSeparator();
            toolBar->addAction(actSavePdf);
            // Capturing the local preview by reference works because the action belongs to it and
            // goes away with it.
            connect(actSavePdf, &QAction::triggered, this, [this, &preview] { savePdf(&preview); });
        }
        TDialogs::ExecModal(&preview);
    } catch (const std::exception& e) {
        // Logged under the click handler's name, as in paintRequested; look for that name when
        // tracing a failure in either.
        AddToLog(TLogLevel::Error, u"TfrmReport.btPreviewClick"_s, QString::fromUtf8(e.what()));
    }
}

void TfrmReport::paintRequested(QPrinter* printer)
{
    // Called from the preview's event handling: nothing may escape from here.
    try {
        // The preview may ask for its pages repeatedly, so each request gets a fresh renderer over
        // the same FContent.
        TReportRenderer(FContent).Print(printer);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, u"TfrmReport.btPreviewClick"_s, QString::fromUtf8(e.what()));
    }
}

void TfrmReport::savePdf(QWidget* parent)
{
    // The time down to the second gives fourteen digits, so proposed names sort by time and seldom
    // repeat.
    const QString proposed = u"raport_"_s + TClock::now().toString(u"yyyyMMddHHmmss"_s) + u".pdf"_s;
    QString fileName = TDialogs::GetSaveFileName(parent, u"Zapisz PDF"_s, proposed, u"Pliki PDF (*.pdf)"_s);
    // An empty name means the operator cancelled.
    if (fileName.isEmpty())
        return;
    // "zestawienie" becomes "zestawienie.pdf", while a name that already has a suffix, such as
    // "raport.txt", is kept.
    if (QFileInfo(fileName).suffix().isEmpty())
        fileName += u".pdf"_s;
    try {
        // Drawn from FContent and not from the preview's printer, so page settings changed in the
        // preview are not passed on to the file.
        TReportRenderer::SavePdf(FContent, fileName);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, u"TfrmReport.savePdf"_s, QString::fromUtf8(e.what()));
        TDialogs::MessageDlg(u"Nie można zapisać pliku "_s + fileName, TMsgDlgType::Error, TMsgDlgButtons::OK, mrNone,
                             parent);
    }
}
