/*
 * Lists the printouts of an inbox in a grid and hands the chosen one to a callback that opens it
 * for confirmation or takes it up as another model's. Showing the window runs refresh(), which
 * rebuilds the rows from the inbox and reads what each printout counted through factsOf(), caching
 * the answer by file path. The colReceived cell of a row carries its path and permissions as item
 * data, and the buttons, Enter and double click work from that data alone. After a callback
 * returns or throws, refresh() runs again, since the printout's state may have changed.
 */
#include "ui/printoutswindow.h"

#include "base/codepage.h"
#include "base/journal.h"
#include "devices/devicecontroller.h"
#include "model/amountformat.h"
#include "model/serializer.h"
#include "reception/printoutinbox.h"
#include "reception/reportpipeline.h"
#include "ui/dialogs.h"

#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Roles on the colReceived cell: the file's path, whether it may be opened, and the other model
// its failure points to. Code that fills a row must set them on that column, because the readers
// look nowhere else. Starting above Qt::UserRole keeps them clear of the roles Qt uses itself.
constexpr int PathRole = Qt::UserRole + 1;
constexpr int OpenableRole = Qt::UserRole + 2;
constexpr int ModelRole = Qt::UserRole + 3;

QTableWidgetItem* cell(const QString& text, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    // The tooltip repeats the text so that a value cut off by a narrow column can still be read.
    item->setToolTip(text);
    item->setTextAlignment(alignment);
    return item;
}

constexpr Qt::Alignment Right = Qt::AlignRight | Qt::AlignVCenter;

QString sourceCaption(const QString& source)
{
    if (source == "serial"_L1)
        return u"port szeregowy"_s;
    if (source == "fetch"_L1)
        return u"pobranie (F4)"_s;
    if (source == "file"_L1)
        return u"plik tekstowy"_s;
    if (source == "import"_L1)
        return u"import"_s;
    // A source without a caption is shown under its raw name rather than left blank.
    return source;
}

} // namespace

// Defined here because FParsers owns TDevController objects through unique_ptr: destroying them
// needs the complete type, which the header only forward declares.
TfrmPrintouts::~TfrmPrintouts() = default;

// The inbox is held by reference and must outlive the window. FOpenAsModel is not among the
// arguments: until setOpenAsModel() supplies it, the second button stays hidden.
TfrmPrintouts::TfrmPrintouts(TPrintoutInbox& inbox, TOpenPrintout open, QWidget* parent, TDeviceTypeOf deviceType)
    : QDialog(parent), FInbox(inbox), FOpenPrintout(std::move(open)), FDeviceType(std::move(deviceType))
{
    setObjectName(u"frmPrintouts"_s);
    setWindowTitle(u"Wydruki"_s);
    resize(1040, 460);

    FGrid = new QTableWidget(0, ColumnCount, this);
    FGrid->setObjectName(u"sgPrintouts"_s);
    FGrid->setHorizontalHeaderLabels({u"Odebrano"_s, u"Skąd"_s, u"Urządzenie"_s, u"Waluta"_s, u"Kwota"_s, u"Sztuk"_s,
                                      u"Stan"_s, u"Szczegóły"_s, u"Plik"_s});
    FGrid->verticalHeader()->hide();
    FGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    FGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    FGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FGrid->horizontalHeader()->setStretchLastSection(true);
    // The current row and the selection change separately, and updateButtons() depends on both, so
    // either signal has to bring the buttons up to date.
    connect(FGrid, &QTableWidget::itemSelectionChanged, this, [this] { updateButtons(); });
    connect(FGrid, &QTableWidget::currentCellChanged, this, [this] { updateButtons(); });
    connect(FGrid, &QTableWidget::cellDoubleClicked, this, [this] { openSelected(); });
    // Enter on a row opens it, as the button does.
    FGrid->installEventFilter(this);

    FOpen = new QPushButton(u"&Otwórz do zatwierdzenia"_s, this);
    FOpen->setObjectName(u"btOpenPrintout"_s);
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter would then press one
    // of them instead of being left to the grid.
    FOpen->setAutoDefault(false);
    connect(FOpen, &QPushButton::clicked, this, [this] { openSelected(); });
    FOpenAsModelButton = new QPushButton(this);
    FOpenAsModelButton->setObjectName(u"btOpenAsModel"_s);
    FOpenAsModelButton->setAutoDefault(false);
    FOpenAsModelButton->setVisible(false);
    connect(FOpenAsModelButton, &QPushButton::clicked, this, [this] { openSelectedAsModel(); });
    auto* refreshButton = new QPushButton(u"O&dśwież"_s, this);
    refreshButton->setObjectName(u"btRefreshPrintouts"_s);
    refreshButton->setAutoDefault(false);
    connect(refreshButton, &QPushButton::clicked, this, [this] { refresh(); });
    auto* closeButton = new QPushButton(u"&Zamknij"_s, this);
    closeButton->setAutoDefault(false);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(FOpen);
    buttons->addWidget(FOpenAsModelButton);
    buttons->addWidget(refreshButton);
    buttons->addStretch();
    buttons->addWidget(closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FGrid, 1);
    layout->addLayout(buttons);
    updateButtons();
}

QString TfrmPrintouts::stateCaption(const TInboxPrintout& p)
{
    switch (p.state) {
    case TPrintoutState::Pending:
        return u"oczekuje"_s;
    case TPrintoutState::Stored:
        return u"zapisany jako raport nr %1"_s.arg(p.reportId);
    case TPrintoutState::Cancelled:
        return u"anulowany"_s;
    case TPrintoutState::Failed:
        return u"nie zapisany (błąd)"_s;
    case TPrintoutState::Ignored:
        return u"pusty wydruk"_s;
    case TPrintoutState::Reprint:
        return u"powtórzenie raportu nr %1 (nie zapisany)"_s.arg(p.reportId);
    }
    // Reached only by a value that matches no case. With no default label, a compiler that checks
    // enum switches can point out a state lacking a caption.
    return QString();
}

// Stored and Ignored are refused, and so is any state not named here. refresh() keeps the answer
// in OpenableRole, which both the button and openSelected() obey.
bool TfrmPrintouts::canOpen(const TInboxPrintout& p)
{
    // A reprint opens with its warning: storing it once more is the operator's decision.
    return p.state == TPrintoutState::Pending || p.state == TPrintoutState::Cancelled ||
           p.state == TPrintoutState::Failed || p.state == TPrintoutState::Reprint;
}

void TfrmPrintouts::refresh()
{
    // The path is copied before the rows are rebuilt, as clearing the grid deletes the item it
    // comes from. Row numbers would not do: when a new printout arrives, the one in row 0 moves to
    // row 1.
    const QString selected = FGrid->currentRow() >= 0 && FGrid->item(FGrid->currentRow(), colReceived)
                                 ? FGrid->item(FGrid->currentRow(), colReceived)->data(PathRole).toString()
                                 : QString();
    QList<TInboxPrintout> printouts;
    try {
        printouts = FInbox.list();
    } catch (const std::exception& e) {
        // A failed listing leaves printouts empty, so the grid is cleared instead of showing rows
        // that may be out of date.
        AddToLog(TLogLevel::Error, u"TfrmPrintouts.refresh"_s, QString::fromUtf8(e.what()));
    }
    // Turned round so that the newest printout lands in row 0, the row the fallback selection
    // below picks.
    std::reverse(printouts.begin(), printouts.end());
    const quint8 preferred = FDeviceType ? FDeviceType() : 0;
    // Going through zero deletes the old items with their role data. The new rows have no items
    // until the loop fills them, which is why readers of the grid check for null.
    FGrid->setRowCount(0);
    FGrid->setRowCount(int(printouts.size()));
    int row = 0;
    int selectRow = -1;
    for (const TInboxPrintout& p : std::as_const(printouts)) {
        QString detail;
        // A cancelled printout shows who and when, with "?" for an unknown person; a failed or
        // pending one shows its reason. Other states leave the column empty.
        if (p.state == TPrintoutState::Cancelled)
            detail = u"%1, %2"_s.arg(p.by.isEmpty() ? u"?"_s : p.by, p.at.toString(u"yyyy-MM-dd HH:mm:ss"_s));
        else if (p.state == TPrintoutState::Failed || p.state == TPrintoutState::Pending)
            detail = p.reason;
        auto* received = cell(p.received.toString(u"yyyy-MM-dd HH:mm:ss"_s));
        received->setData(PathRole, p.path);
        received->setData(OpenableRole, canOpen(p));
        // Set for failed printouts alone. On other rows the role holds no value and reads back as
        // an empty string, which keeps the other-model button hidden.
        if (p.state == TPrintoutState::Failed)
            received->setData(ModelRole, TReportPipeline::otherModelIn(p.reason));
        FGrid->setItem(row, colReceived, received);
        FGrid->setItem(row, colSource, cell(sourceCaption(p.source)));
        // A path met before takes its facts from the cache, so a later refresh neither opens nor
        // parses that file again.
        auto known = FFacts.constFind(p.path);
        if (known == FFacts.constEnd()) {
            QFile file(p.path);
            const TFacts facts =
                file.open(QIODevice::ReadOnly) ? factsOf(decodeWindows1250(file.readAll()), preferred) : TFacts();
            known = FFacts.insert(p.path, facts);
        }
        FGrid->setItem(row, colModel, cell(known->model));
        FGrid->setItem(row, colCurrency, cell(known->currency));
        FGrid->setItem(row, colAmount, cell(known->amount, Right));
        FGrid->setItem(row, colPieces, cell(known->pieces, Right));
        FGrid->setItem(row, colState, cell(stateCaption(p)));
        FGrid->setItem(row, colDetail, cell(detail));
        FGrid->setItem(row, colFile, cell(p.name));
        if (p.path == selected)
            selectRow = row;
        ++row;
    }
    FGrid->resizeColumnsToContents();
    // The newest printout is the one the operator most likely came for: current and selected, so that Enter or
    // Alt+O opens it at once.
    if (selectRow < 0 && FGrid->rowCount() > 0)
        selectRow = 0;
    if (selectRow >= 0) {
        FGrid->setCurrentCell(selectRow, colReceived);
        FGrid->selectRow(selectRow);
    }
    // An empty list sets no current cell, so the buttons are settled here without relying on the
    // grid's signals.
    updateButtons();
}

// Tries the models one after another and takes the first whose parser finds a count, so the order
// decides when several layouts could read the same text. With Pelta preferred it is Pelta, Sarnix,
// Tornel, Korvo.
TfrmPrintouts::TFacts TfrmPrintouts::factsOf(const QString& printoutText, quint8 preferredType)
{
    QList<quint8> types{preferredType};
    for (const quint8 type : {TDeviceType::Sarnix, TDeviceType::Tornel, TDeviceType::Pelta, TDeviceType::Korvo})
        if (type != preferredType)
            types << type;
    for (const quint8 type : std::as_const(types)) {
        // Drops a preferred type outside the known range, such as the one passed when no model is
        // set; the four known models are still tried.
        if (type < TDeviceType::Sarnix || type > TDeviceType::Korvo)
            continue;
        try {
            // The reference is to the map's own slot, so a parser made here is kept for later
            // printouts. If creation throws, the slot stays null and the next call tries again.
            std::unique_ptr<TDevController>& parser = FParsers[type];
            if (!parser)
                parser = TDevController::CreateByType(type, QString(), false);
            const std::unique_ptr<TCalculating> report = TSerializer::JSONToObject(parser->LoadData(printoutText));
            if (!report || !TReportPipeline::holdsCount(*report))
                continue;
            TFacts facts;
            facts.model = TDevController::DeviceNameByType(type);
            facts.currency = AmountUnit(report->data);
            try {
                facts.amount = FormatAmount(report->data.TotalAmmount());
                qint64 pieces = 0;
                // Only accepted pieces are added, and an empty field counts as zero: "10", "" and
                // "5" give 15. The text is set after the loop, so an unreadable field leaves
                // pieces empty while the amount already read is kept.
                for (const TCalculatingDenomItem& item : std::as_const(report->data.items))
                    pieces += item.fit.isEmpty() ? 0 : textToInt32(item.fit);
                facts.pieces = QString::number(pieces);
            } catch (const std::exception&) {
                // The model is known; a figure it cannot read stays empty.
            }
            return facts;
        } catch (const std::exception& e) {
            // Failing to parse is an ordinary outcome while guessing the model, hence the Debug
            // level; the loop goes on to the next one.
            AddToLog(TLogLevel::Debug, u"TfrmPrintouts.factsOf"_s, QString::fromUtf8(e.what()));
        }
    }
    return {};
}

bool TfrmPrintouts::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == FGrid && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier) {
            openSelected();
            // Returning true ends the event here, so neither the grid nor the dialog acts on the
            // same key press.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmPrintouts::updateButtons()
{
    const int row = FGrid->currentRow();
    const QTableWidgetItem* item = row >= 0 ? FGrid->item(row, colReceived) : nullptr;
    // Opening depends on the current row alone, while the other-model button also needs a
    // selection, through selectedModel().
    FOpen->setEnabled(item && item->data(OpenableRole).toBool());
    const QString model = selectedModel();
    FOpenAsModelButton->setVisible(!model.isEmpty() && FOpenAsModel);
    FOpenAsModelButton->setText(u"Zapisz jako wydruk urządzenia %1"_s.arg(model));
}

QString TfrmPrintouts::selectedModel() const
{
    const int row = FGrid->currentRow();
    const QTableWidgetItem* item = row >= 0 ? FGrid->item(row, colReceived) : nullptr;
    return item && !FGrid->selectedItems().isEmpty() ? item->data(ModelRole).toString() : QString();
}

void TfrmPrintouts::openSelectedAsModel()
{
    const QString model = selectedModel();
    const int row = FGrid->currentRow();
    if (model.isEmpty() || !FOpenAsModel)
        return;
    // The item needs no null check: a model that is not empty can only have come from it.
    const QString path = FGrid->item(row, colReceived)->data(PathRole).toString();
    try {
        if (!FOpenAsModel(path, model))
            TDialogs::MessageDlg(u"Najpierw zamknij otwarty raport, potem otwórz ten wydruk ponownie."_s,
                                 TMsgDlgType::Information, TMsgDlgButtons::OK, mrOk, this);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, u"TfrmPrintouts.openSelectedAsModel"_s, QString::fromUtf8(e.what()));
        TDialogs::MessageDlg(u"Nie udało się otworzyć wydruku: %1"_s.arg(QString::fromUtf8(e.what())),
                             TMsgDlgType::Error, TMsgDlgButtons::OK, mrOk, this);
    }
    refresh();
}

void TfrmPrintouts::openSelected()
{
    const int row = FGrid->currentRow();
    const QTableWidgetItem* item = row >= 0 ? FGrid->item(row, colReceived) : nullptr;
    if (!item || !item->data(OpenableRole).toBool())
        return;
    // Copied out of the item, which belongs to the grid and is deleted by the next refresh.
    const QString path = item->data(PathRole).toString();
    try {
        // A missing callback is treated like one that returned false: the operator is told to
        // close the open report first.
        if (!FOpenPrintout || !FOpenPrintout(path))
            TDialogs::MessageDlg(u"Najpierw zamknij otwarty raport, potem otwórz ten wydruk ponownie."_s,
                                 TMsgDlgType::Information, TMsgDlgButtons::OK, mrOk, this);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, u"TfrmPrintouts.openSelected"_s, QString::fromUtf8(e.what()));
        TDialogs::MessageDlg(u"Nie udało się otworzyć wydruku: %1"_s.arg(QString::fromUtf8(e.what())),
                             TMsgDlgType::Error, TMsgDlgButtons::OK, mrOk, this);
    }
    refresh();
}

void TfrmPrintouts::showEvent(QShowEvent* event)
{
    // Filled before the base class handles the event, so the rows, selection and buttons are
    // current each time the window appears.
    refresh();
    QDialog::showEvent(event);
}
