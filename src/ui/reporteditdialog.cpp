#include "ui/reporteditdialog.h"

#include "base/clock.h"
#include "base/journal.h"
#include "model/amountformat.h"
#include "model/printedtotals.h"
#include "model/serializer.h"
#include "storage/dbconnection.h"
#include "storage/serialindex.h"
#include "storage/statements.h"
#include "ui/declaredamountbox.h"
#include "ui/dialogs.h"
#include "ui/rawprintoutview.h"
#include "ui/serialnumberexport.h"

#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <QtMath>

#include <algorithm>
#include <exception>

using namespace Qt::StringLiterals;

namespace {

// The gap between the parts of the details (a third of it on a short screen), the lines of the note and the rows
// of the least table shown where there is room; fewer of them on a short screen.
constexpr int DetailsSpacing = 6;
constexpr int NoteLines = 4;
constexpr int TableRows = 3;

// Turns the exception of textToInt32 into a plain false. On failure value keeps what it held
// before.
bool tryInt(const QString& text, qint32& value)
{
    try {
        value = textToInt32(text);
        return true;
    } catch (const EConvertError&) {
        return false;
    }
}

// A count of notes is a whole number of pieces: a negative one would take money out of a confirmed count.
bool tryCount(const QString& text, qint32& value)
{
    // A negative number is stored in value even though the result is false: "-5" leaves -5 there.
    // Callers must test the result before using the number.
    return tryInt(text, value) && value >= 0;
}

QString errorMessage(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

// The flag works per cell, beside the edit triggers of the whole grid: a cell can be edited when
// both allow it.
QTableWidgetItem* cell(const QString& text, bool editable)
{
    auto* item = new QTableWidgetItem(text);
    if (!editable)
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

QString withoutTrailingBlanks(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.left(end);
}

// A wrapped text whose height depends on its width would have the scroll area lay out every part at its
// preferred height, taller than a small screen: the label tells its layout a fixed height for a width
// instead (again whenever the text or the width changes). Held for the given width, or else for its present one.
void holdWrappedHeight(QLabel* label, int width = 0)
{
    QSizePolicy policy = label->sizePolicy();
    if (policy.hasHeightForWidth()) {
        policy.setHeightForWidth(false);
        label->setSizePolicy(policy);
    }
    if (width <= 0)
        width = label->width() > 1 ? label->width() : label->parentWidget()->width();
    // The label's own answer includes the height held last time.
    label->setMinimumHeight(0);
    label->setMaximumHeight(QWIDGETSIZE_MAX);
    label->setFixedHeight(label->text().isEmpty() ? 0 : std::max(label->heightForWidth(width), 0));
}

QMargins frameOf(const QWidget* window)
{
    const QRect inner = window->geometry();
    const QRect outer = window->frameGeometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

// A line's amount as the operator reads it ("25 000,50"); a text that is no amount is shown as printed.
QString amountText(const QString& printed)
{
    try {
        if (!printed.isEmpty())
            return FormatAmount(textToAmount(printed));
    } catch (const std::exception&) {
    }
    return printed;
}

QTableWidgetItem* amountCell(const QString& printed)
{
    QTableWidgetItem* item = cell(amountText(printed), false);
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

QLineEdit* deviceField(const QString& name, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setEnabled(false);
    return edit;
}

} // namespace

TfrmReportEdit::TfrmReportEdit(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint)
{
    setObjectName(u"frmReportEdit"_s);
    buildLayout();
    buildReprintWarning();
    layDetails(DetailsSpacing, NoteLines, TableRows, 0);
    FormCreate();
}

TfrmReportEdit::~TfrmReportEdit() = default;

void TfrmReportEdit::buildLayout()
{
    resize(DesignWidth, DesignHeight);

    lbTitle = new QLabel(this);
    lbTitle->setObjectName(u"lbTitle"_s);
    lbTitle->setAlignment(Qt::AlignCenter);
    lbTitle->setFont(QFont(u"Segoe UI Emoji"_s, 13));

    sbDetails = new QScrollArea(this);
    sbDetails->setObjectName(u"sbDetails"_s);
    sbDetails->setWidgetResizable(true);
    sbDetails->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(sbDetails);
    auto* contentLayout = new QVBoxLayout(content);
    // Everything but the tabs keeps its height; the tabs take what the screen leaves, and only their tables
    // scroll. The area itself scrolls only on a screen too small for the least of it.
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(DetailsSpacing);

    lbReadOnly = new QLabel(u"Tryb tylko do odczytu. Zmiany nie zostaną zapisane."_s, content);
    lbReadOnly->setObjectName(u"lbReadOnly"_s);
    lbReadOnly->setAlignment(Qt::AlignCenter);
    lbReadOnly->hide();

    gbDevice = new QGroupBox(u"Dane z urządzenia "_s, content);
    gbDevice->setObjectName(u"gbDevice"_s);
    auto* deviceLayout = new QGridLayout(gbDevice);
    edMachineId = deviceField(u"edMachineId"_s, gbDevice);
    edUser = deviceField(u"edUser"_s, gbDevice);
    edDate = deviceField(u"edDate"_s, gbDevice);
    edTime = deviceField(u"edTime"_s, gbDevice);
    // One row: the device's facts are read at a glance and leave the height to the table.
    deviceLayout->addWidget(new QLabel(u"Numer urządzenia:"_s, gbDevice), 0, 0);
    deviceLayout->addWidget(edMachineId, 0, 1);
    deviceLayout->addWidget(new QLabel(u"Numer operatora:"_s, gbDevice), 0, 2);
    deviceLayout->addWidget(edUser, 0, 3);
    deviceLayout->addWidget(new QLabel(u"Data z urządzenia:"_s, gbDevice), 0, 4);
    deviceLayout->addWidget(edDate, 0, 5);
    deviceLayout->addWidget(new QLabel(u"Czas z urządzenia:"_s, gbDevice), 0, 6);
    deviceLayout->addWidget(edTime, 0, 7);
    for (QLineEdit* edit : {edMachineId, edUser, edDate, edTime})
        edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(u"0000-00-00"_s) + 12);
    deviceLayout->setColumnStretch(1, 1);
    deviceLayout->setColumnStretch(3, 1);
    deviceLayout->setColumnStretch(5, 2);
    deviceLayout->setColumnStretch(7, 1);

    gbDirection = new QGroupBox(u"Rodzaj operacji "_s, content);
    gbDirection->setObjectName(u"gbDirection"_s);
    auto* directionLayout = new QHBoxLayout(gbDirection);
    btPayIn = new QPushButton(u"Wpłata gotówki"_s, gbDirection);
    btPayIn->setObjectName(u"btPayIn"_s);
    btPayOut = new QPushButton(u"Wypłata gotówki"_s, gbDirection);
    btPayOut->setObjectName(u"btPayOut"_s);
    // The pressed button must be told apart at a glance, whatever the desktop's style.
    btPayIn->setStyleSheet(u"QPushButton:checked { background-color: #2e7d32; color: white; font-weight: bold; "
                           u"border: 2px solid #1b5e20; }"_s);
    btPayOut->setStyleSheet(u"QPushButton:checked { background-color: #e65100; color: white; font-weight: bold; "
                            u"border: 2px solid #bf360c; }"_s);
    btPayIn->setToolTip(u"Wpłata gotówki (Alt+W)"_s);
    btPayOut->setToolTip(u"Wypłata gotówki (Alt+Y)"_s);
    for (QPushButton* button : {btPayIn, btPayOut}) {
        button->setCheckable(true);
        button->setAutoDefault(false);
        directionLayout->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, button](bool checked) { SetDirection(button, checked); });
    }
    lbDirectionKeys = new QLabel(u"Alt+W – wpłata, Alt+Y – wypłata"_s, gbDirection);
    lbDirectionKeys->setObjectName(u"lbDirectionKeys"_s);
    directionLayout->addWidget(lbDirectionKeys);
    // A key chooses its direction; pressing it again keeps it chosen (a mouse click on a pressed button releases it).
    const auto directionKey = [this](QKeySequence keys, QPushButton* button) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, [this, button] {
            if (button->isEnabled() && !button->isChecked()) {
                button->setChecked(true);
                SetDirection(button, true);
            }
        });
    };
    directionKey(QKeySequence(Qt::ALT | Qt::Key_W), btPayIn);
    directionKey(QKeySequence(Qt::ALT | Qt::Key_Y), btPayOut);
    // Ctrl+Enter confirms from anywhere, the note included, where a plain Enter is a line break.
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, [this] { btAcceptClick(); });
    }

    gbDeclared = new TDeclaredAmountBox(content);
    gbDeclared->hide();

    lbSerialAlerts = new QLabel(content);
    lbSerialAlerts->setObjectName(u"lbSerialAlerts"_s);
    lbSerialAlerts->setWordWrap(true);
    lbSerialAlerts->setTextFormat(Qt::PlainText);
    lbSerialAlerts->setStyleSheet(
        u"QLabel { background-color: #c62828; color: white; font-weight: bold; padding: 6px; }"_s);
    lbSerialAlerts->hide();
    lbSerialAlerts->installEventFilter(this);

    pcDetails = new QTabWidget(content);
    pcDetails->setObjectName(u"pcDetails"_s);

    sgDenoms = new QTableWidget(0, 4, pcDetails);
    sgDenoms->setObjectName(u"sgDenoms"_s);
    sgDenoms->setHorizontalHeaderLabels({u"Nominał"_s, u"Przeliczone"_s, u"Odrzuty"_s, u"Kwota"_s});
    sgDenoms->verticalHeader()->hide();
    sgDenoms->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    pcDetails->addTab(sgDenoms, u"Nominały"_s);

    sgSerialNo = new QTableWidget(0, 3, pcDetails);
    sgSerialNo->setObjectName(u"sgSerialNo"_s);
    sgSerialNo->setHorizontalHeaderLabels({u"Waluta"_s, u"Nominał"_s, u"Numer seryjny"_s});
    sgSerialNo->verticalHeader()->hide();
    sgSerialNo->horizontalHeader()->setStretchLastSection(true);
    // An edit here would never reach the report or its history, so none is offered.
    sgSerialNo->setEditTriggers(QAbstractItemView::NoEditTriggers);
    pcDetails->addTab(sgSerialNo, u"Numery seryjne"_s);

    FDQueryChangesHistory = new QSqlQueryModel(this);
    dbgChangesHistory = new QTableView(pcDetails);
    dbgChangesHistory->setObjectName(u"dbgChangesHistory"_s);
    dbgChangesHistory->setModel(FDQueryChangesHistory);
    dbgChangesHistory->setEditTriggers(QAbstractItemView::NoEditTriggers);
    dbgChangesHistory->setSelectionBehavior(QAbstractItemView::SelectRows);
    dbgChangesHistory->verticalHeader()->hide();
    dbgChangesHistory->installEventFilter(this);
    pcDetails->addTab(dbgChangesHistory, u"Historia zmian"_s);

    gbNote = new QGroupBox(u"Uwagi "_s, content);
    gbNote->setObjectName(u"gbNote"_s);
    auto* noteLayout = new QVBoxLayout(gbNote);
    mmNote = new QPlainTextEdit(gbNote);
    mmNote->setObjectName(u"mmNote"_s);
    // A few lines (fitDetails), scrolling beyond them: the room of a larger screen goes to the table.
    // Tab leaves the note like any other field; Enter still starts a new line of it.
    mmNote->setTabChangesFocus(true);
    noteLayout->addWidget(mmNote);

    contentLayout->addWidget(lbReadOnly);
    contentLayout->addWidget(gbDevice);
    contentLayout->addWidget(gbDirection);
    contentLayout->addWidget(gbDeclared);
    contentLayout->addWidget(lbSerialAlerts);
    contentLayout->addWidget(pcDetails, 1);
    contentLayout->addWidget(gbNote);
    sbDetails->setWidget(content);
    sbDetails->installEventFilter(this);

    btExportSerialNo = new QPushButton(u"Eksport numerów seryjnych"_s, this);
    btExportSerialNo->setObjectName(u"btExportSerialNo"_s);
    btExportSerialNo->setAutoDefault(false);
    connect(btExportSerialNo, &QPushButton::clicked, this, [this] { btExportSerialNoClick(); });
    btRawPrintout = new QPushButton(u"Wydruk z urządzenia"_s, this);
    btRawPrintout->setObjectName(u"btRawPrintout"_s);
    btRawPrintout->setAutoDefault(false);
    btRawPrintout->setVisible(false);
    connect(btRawPrintout, &QPushButton::clicked, this, [this] {
        TfrmRawPrintout view(this);
        view.ShowFile(FRawPrintoutFile);
    });
    auto* exportStrip = new QHBoxLayout;
    exportStrip->addWidget(btRawPrintout);

    lbAmount = new QLabel(this);
    lbAmount->setObjectName(u"lbAmount"_s);
    QFont amountFont = lbAmount->font();
    amountFont.setPointSize(20);
    lbAmount->setFont(amountFont);
    btAccept = new QPushButton(u"Zatwierdź"_s, this);
    btAccept->setObjectName(u"btAccept"_s);
    btAccept->setDefault(true);
    connect(btAccept, &QPushButton::clicked, this, [this] { btAcceptClick(); });
    btCancel = new QPushButton(u"Anuluj"_s, this);
    btCancel->setObjectName(u"btCancel"_s);
    btCancel->setAutoDefault(false);
    connect(btCancel, &QPushButton::clicked, this, [this] { reject(); });
    lbDirection = new QLabel(this);
    lbDirection->setObjectName(u"lbDirection"_s);
    QFont directionFont = lbDirection->font();
    directionFont.setPointSize(14);
    directionFont.setBold(true);
    lbDirection->setFont(directionFont);
    // On a narrow screen the request for a direction takes two lines rather than pushing the buttons out.
    lbDirection->setWordWrap(true);
    lbDirection->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The chosen direction right above the amount and the buttons that confirm it.
    exportStrip->addWidget(lbDirection, 1);
    exportStrip->addWidget(btExportSerialNo);
    auto* bottomStrip = new QHBoxLayout;
    bottomStrip->addWidget(lbAmount);
    bottomStrip->addStretch();
    bottomStrip->addWidget(btAccept);
    bottomStrip->addWidget(btCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbTitle);
    layout->addWidget(sbDetails, 1);
    layout->addLayout(exportStrip);
    layout->addLayout(bottomStrip);
}

void TfrmReportEdit::buildReprintWarning()
{
    QWidget* content = sbDetails->widget();
    pnReprint = new QWidget(content);
    pnReprint->setObjectName(u"pnReprint"_s);
    pnReprint->setStyleSheet(
        u"#pnReprint { background-color: #ef6c00; } QLabel { color: white; font-weight: bold; }"_s);
    pnReprint->setAttribute(Qt::WA_StyledBackground, true);
    auto* strip = new QHBoxLayout(pnReprint);
    lbReprint = new QLabel(pnReprint);
    lbReprint->setObjectName(u"lbReprint"_s);
    lbReprint->setWordWrap(true);
    lbReprint->setTextFormat(Qt::PlainText);
    lbReprint->installEventFilter(this);
    btOpenEarlier = new QPushButton(pnReprint);
    btOpenEarlier->setObjectName(u"btOpenEarlier"_s);
    btOpenEarlier->setAutoDefault(false);
    connect(btOpenEarlier, &QPushButton::clicked, this, [this] {
        FEarlierRequested = FReprintOf;
        done(mrCancel);
    });
    strip->addWidget(lbReprint, 1);
    strip->addWidget(btOpenEarlier);
    pnReprint->hide();
    // First thing the operator reads, above the device's data.
    if (auto* layout = qobject_cast<QVBoxLayout*>(content->layout()))
        layout->insertWidget(0, pnReprint);
}

void TfrmReportEdit::setReprintOf(qint32 reportId, const QDateTime& storedAt)
{
    FReprintOf = reportId;
    FReprintStoredAt = storedAt;
}

void TfrmReportEdit::showReprintWarning()
{
    pnReprint->setVisible(FReprintOf > 0);
    if (FReprintOf <= 0)
        return;
    QString text = u"Ten wydruk jest powtórzeniem raportu nr %1"_s.arg(FReprintOf);
    if (FReprintStoredAt.isValid())
        text += u" z "_s + FReprintStoredAt.toString(FDateForm);
    lbReprint->setText(text + u". Zatwierdzenie zapisze tę samą gotówkę drugi raz."_s);
    btOpenEarlier->setText(u"Otwórz raport nr %1"_s.arg(FReprintOf));
    holdWrappedHeight(lbReprint);
}

bool TfrmReportEdit::reprintConfirmed()
{
    if (FReprintOf <= 0)
        return true;
    return TDialogs::MessageDlg(u"Ten wydruk jest powtórzeniem raportu nr %1. Czy na pewno zapisać go jako nowy "
                                "raport?"_s.arg(FReprintOf),
                                TMsgDlgType::Confirmation, TMsgDlgButtons::YesNo, mrNo, this) == mrYes;
}

void TfrmReportEdit::FormCreate()
{
    try {
        connect(sgDenoms, &QTableWidget::itemChanged, this,
                [this](QTableWidgetItem* item) { hndOnSetValue(item->row(), item->column()); });
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, u"TfrmReportEdit.FormCreate"_s, errorMessage(e));
    }
}

void TfrmReportEdit::FitToScreen(const QRect& available, const QMargins& frame)
{
    const int roomWidth = available.width() - frame.left() - frame.right();
    const int roomHeight = available.height() - frame.top() - frame.bottom();
    // Wide enough for the details without scrolling sideways; wider and taller on a larger screen, up to a size
    // that still reads as one dialog.
    const QMargins margins = layout()->contentsMargins();
    const int detailsWidth =
        sbDetails->widget()->minimumSizeHint().width() + margins.left() + margins.right() + 2 * sbDetails->frameWidth();
    const int width =
        std::min({std::max({int(DesignWidth), minimumSizeHint().width(), detailsWidth, available.width() * 45 / 100}),
                  MaxWidth, roomWidth});
    const int height = std::min({std::max(int(DesignHeight), available.height() * 88 / 100), MaxHeight, roomHeight});
    resize(width, height);

    QRect framed(0, 0, frame.left() + this->width() + frame.right(), frame.top() + this->height() + frame.bottom());
    const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    framed.moveCenter(owner && owner->isVisible() && available.contains(owner->frameGeometry().center())
                          ? owner->frameGeometry().center()
                          : available.center());
    if (framed.right() > available.right())
        framed.moveRight(available.right());
    if (framed.bottom() > available.bottom())
        framed.moveBottom(available.bottom());
    // The title bar and the left edge stay on the screen whatever else does not.
    if (framed.left() < available.left())
        framed.moveLeft(available.left());
    if (framed.top() < available.top())
        framed.moveTop(available.top());
    move(framed.topLeft());
}

QRect TfrmReportEdit::availableArea() const
{
    const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    const QScreen* screen = owner ? owner->screen() : windowHandle() ? windowHandle()->screen() : this->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, DesignWidth, DesignHeight);
}

int TfrmReportEdit::ShowReportDetails(TCalculating& report, bool readOnly, QStringList& changes)
{
    CloseChangesHistory();
    // The caller frees both after the call; nothing may point at them while the dialog waits for the next one.
    const auto forgetCaller = qScopeGuard([this] {
        CloseChangesHistory();
        reportRef = nullptr;
        changesListRef = nullptr;
        FSerialAlerts.clear();
        FStoredAlerts.clear();
        FDeclaredShown = {};
        FReprintOf = 0;
        FReprintStoredAt = QDateTime();
    });
    FEarlierRequested = 0;
    try {
        reportBkp.reset();
        FDenomsDiff.reset();
        SetReadOnlyMode(readOnly);
        reportRef = &report;
        changesListRef = &changes;
        fillDialog(report);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, u"TfrmReportEdit.ShowReportDetails"_s, errorMessage(e));
        return mrNone;
    }
    if (report.id != 0)
        FReprintOf = 0;
    showReprintWarning();
    FRawPrintoutFile.clear();
    if (report.id > 0 && FRawPrintoutLookup)
        FRawPrintoutFile = FRawPrintoutLookup(report.id);
    btRawPrintout->setVisible(!FRawPrintoutFile.isEmpty());
    if (report.id > 0 && FHistoryDatabase.isValid()) {
        // The history is there to be read; a report whose history cannot be read can still be confirmed.
        try {
            OpenChangesHistory(report.id);
        } catch (const std::exception& e) {
            AddToLog(TLogLevel::Error, u"TfrmReportEdit.ShowReportDetails"_s, errorMessage(e));
        }
    }
    // The keyboard goes back where it came from (the grid, the search hits), whichever window Qt activates.
    const QPointer<QWidget> focusBefore = QApplication::focusWidget();
    const int result = TDialogs::ExecModal(this);
    if (focusBefore && focusBefore->isVisible()) {
        focusBefore->window()->activateWindow();
        focusBefore->setFocus(Qt::OtherFocusReason);
    } else if (QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr; owner && owner->isVisible()) {
        owner->activateWindow();
        if (!owner->focusWidget())
            owner->setFocus(Qt::OtherFocusReason);
    }
    return result;
}

void TfrmReportEdit::SetReadOnlyMode(bool readOnly)
{
    FReadOnly = readOnly;
    lbReadOnly->setVisible(readOnly);
    btAccept->setEnabled(!readOnly);
    btPayIn->setEnabled(!readOnly);
    btPayOut->setEnabled(!readOnly);
    mmNote->setReadOnly(readOnly);
    gbDeclared->setReadOnly(readOnly);
    sgDenoms->setEditTriggers(readOnly ? QAbstractItemView::NoEditTriggers
                                       : QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                             QAbstractItemView::AnyKeyPressed);
}

void TfrmReportEdit::fillDialog(TCalculating& report)
{
    if (report.id != 0) {
        setWindowTitle(u"Edycja raportu"_s);
        reportBkp = TSerializer::JSONToObject(TSerializer::ObjectToJSON(&report));
    } else {
        setWindowTitle(u"Dodawanie nowego raportu"_s);
    }

    btPayIn->setChecked(report.direction == 0);
    btPayOut->setChecked(report.direction == 1);
    ShowDirection();
    sgDenoms->horizontalHeaderItem(colAmount)->setText(
        AmountUnit(report.data).isEmpty() ? u"Kwota"_s : u"Kwota (%1)"_s.arg(AmountUnit(report.data)));

    FDenomsDiff = std::make_unique<TDenomsDiff>();
    fillDenoms(report);
    fillSerialNo(report);
    FDeclaredResult = FDeclaredShown;
    FCountedShown = report.data.TotalAmmount();
    gbDeclared->setValue(FDeclaredShown);
    showSerialAlerts();

    // The printed title is mostly the heading's own word: said once, with the mode beside it.
    const QString heading = u"RAPORT"_s;
    const QString& title = report.title.title;
    const QString& mode = report.data.mode;
    QString titleLines;
    if (title.isEmpty() || title.compare(heading, Qt::CaseInsensitive) == 0) {
        titleLines = mode.isEmpty() ? heading : heading + u" / "_s + mode;
    } else {
        const QString separator = !mode.isEmpty() ? u" / "_s : u" "_s;
        titleLines = heading + u"\n"_s + title + separator + mode;
    }
    // The computer's dates in the order the machine prints its own: one form of date in the dialog.
    static const QRegularExpression yearFirst(u"^\\d{4}-\\d{2}-\\d{2}$"_s);
    FDateForm =
        yearFirst.match(report.header.date.trimmed()).hasMatch() ? u"yyyy-MM-dd HH:mm:ss"_s : u"dd-MM-yyyy HH:mm:ss"_s;
    lbTitle->setText(titleLines + u"\nData komputera: "_s + TClock::now().toString(FDateForm));
    // Vouchers are no cash: the direction buttons say what is paid in or out.
    const bool vouchers = report.data.IsVoucherCount();
    btPayIn->setText(vouchers ? u"Wpłata bonów"_s : u"Wpłata gotówki"_s);
    btPayOut->setText(vouchers ? u"Wypłata bonów"_s : u"Wypłata gotówki"_s);
    btPayIn->setToolTip(btPayIn->text() + u" (Alt+W)"_s);
    btPayOut->setToolTip(btPayOut->text() + u" (Alt+Y)"_s);
    edMachineId->setText(report.header.machineId);
    edUser->setText(report.header.user);
    edDate->setText(report.header.date);
    edTime->setText(report.header.time);
    UpdateSummary();
    mmNote->setPlainText(report.note);
    FNoteShown = mmNote->toPlainText();
    pcDetails->setCurrentIndex(0);
}

void TfrmReportEdit::fillDenoms(const TCalculating& report)
{
    const QScopedValueRollback<bool> filling(FFillingGrid, true);
    sgDenoms->setRowCount(0);
    sgDenoms->setRowCount(static_cast<int>(report.data.items.size()));
    int row = 0;
    for (const TCalculatingDenomItem& line : report.data.items) {
        sgDenoms->setItem(row, colDenom, cell(line.denom, false));
        sgDenoms->setItem(row, colFit, cell(line.fit, true));
        sgDenoms->setItem(row, colUnfit, cell(line.unfit, true));
        sgDenoms->setItem(row, colAmount, amountCell(line.amount));
        FDenomsDiff->AddBeforeValue(line.denom, line.fit, line.unfit);
        ++row;
    }
}

void TfrmReportEdit::fillSerialNo(const TCalculating& report)
{
    sgSerialNo->setRowCount(0);
    sgSerialNo->setRowCount(static_cast<int>(report.serialNo.size()));
    int row = 0;
    for (const TCalculatingSerialNo& serial : report.serialNo) {
        sgSerialNo->setItem(row, 0, cell(serial.currency, false));
        sgSerialNo->setItem(row, 1, cell(serial.denom, false));
        sgSerialNo->setItem(row, 2, cell(serial.serialNo, false));
        ++row;
    }
}

QString TfrmReportEdit::alertBandText() const
{
    const auto isTotals = [](const TSerialAlert& a) { return a.kind == TSerialAlert::TotalsMismatch; };
    const bool storedTotalsOpen = std::any_of(FStoredAlerts.cbegin(), FStoredAlerts.cend(), [](const TCountAlert& a) {
        return a.kind == TCountAlert::Totals && !a.resolved();
    });
    const bool totalsRaised = storedTotalsOpen || std::any_of(FSerialAlerts.cbegin(), FSerialAlerts.cend(), isTotals);
    // The check runs again on the rows as corrected: totals that now agree are no longer a finding.
    const bool totalsAgreeNow = totalsRaised && reportRef && CheckPrintedTotals(*reportRef).isEmpty();
    QStringList parts;
    QList<TSerialAlert> arrival = FSerialAlerts;
    if (totalsAgreeNow)
        arrival.removeIf(isTotals);
    if (!arrival.isEmpty())
        parts.append(TSerialAlertCheck::summary(arrival, u"wszystkie w zakładce „Numery seryjne”"_s, FAlertLines));
    if (!FStoredAlerts.isEmpty()) {
        QStringList lines{u"Alerty zapisane z tym liczeniem:"_s};
        for (const TCountAlert& a : FStoredAlerts) {
            const bool mended = a.kind == TCountAlert::Totals && !a.resolved() && totalsAgreeNow;
            lines.append(u"• %1 – %2 (%3)"_s.arg(TCountAlert::kindName(a.kind), a.text,
                                                 mended ? u"zgodne po korekcie"_s : a.stateText()));
        }
        parts.append(lines.join(u'\n'));
    }
    if (totalsAgreeNow)
        parts.append(u"Sumy z wydruku: zgodne po korekcie"_s);
    return parts.join(u"\n\n"_s);
}

void TfrmReportEdit::showSerialAlerts()
{
    const QString band = alertBandText();
    lbSerialAlerts->setVisible(!band.isEmpty());
    lbSerialAlerts->setText(band);
    holdWrappedHeight(lbSerialAlerts);
    // A correction may change the band: fitted again to the room there is.
    if (isVisible())
        fitDetails();
    const bool serialAlerts = std::any_of(FSerialAlerts.cbegin(), FSerialAlerts.cend(),
                                          [](const TSerialAlert& a) { return a.kind != TSerialAlert::TotalsMismatch; });
    pcDetails->tabBar()->setTabTextColor(1, serialAlerts ? QColor(0xc6, 0x28, 0x28) : QColor());
    QHash<QString, QStringList> bySerial;
    for (const TSerialAlert& a : std::as_const(FSerialAlerts))
        bySerial[a.serialNo] << a.text();
    for (int row = 0; row < sgSerialNo->rowCount(); ++row) {
        const QString serial = TSerialIndex::normalize(sgSerialNo->item(row, 2)->text());
        const auto it = bySerial.constFind(serial);
        for (int column = 0; column < sgSerialNo->columnCount(); ++column) {
            QTableWidgetItem* item = sgSerialNo->item(row, column);
            item->setBackground(it == bySerial.constEnd() ? QBrush() : QBrush(QColor(0xff, 0xcd, 0xd2)));
            item->setToolTip(it == bySerial.constEnd() ? QString() : it->join(u'\n'));
        }
    }
}

int TfrmReportEdit::layDetails(int spacing, int noteLines, int tableRows, int width)
{
    QWidget* content = sbDetails->widget();
    content->layout()->setSpacing(spacing);
    // The note's lines in its font, within its frame and the margin of its text.
    mmNote->setFixedHeight(mmNote->fontMetrics().lineSpacing() * noteLines + 2 * mmNote->frameWidth() +
                           2 * qCeil(mmNote->document()->documentMargin()));
    // The least table: its tabs, the frames, its heading and rows of it.
    pcDetails->setMinimumHeight(pcDetails->tabBar()->sizeHint().height() +
                                2 * pcDetails->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, pcDetails) +
                                2 * sgDenoms->frameWidth() + sgDenoms->horizontalHeader()->sizeHint().height() +
                                tableRows * sgDenoms->verticalHeader()->defaultSectionSize());
    if (width > 0) {
        if (!lbSerialAlerts->isHidden())
            lbSerialAlerts->setText(alertBandText());
        // The band spans the whole width, the reprint warning what its button leaves of it.
        holdWrappedHeight(lbSerialAlerts, width);
        const QMargins margins = pnReprint->layout()->contentsMargins();
        holdWrappedHeight(lbReprint, width - margins.left() - margins.right() - pnReprint->layout()->spacing() -
                                         btOpenEarlier->sizeHint().width());
    }
    // The groups tell the details' layout their new least heights at once, not on their next layout.
    gbNote->updateGeometry();
    pnReprint->updateGeometry();
    return content->minimumSizeHint().height();
}

void TfrmReportEdit::fitDetails()
{
    if (FFitting)
        return;
    const QScopedValueRollback<bool> fitting(FFitting, true);
    // The viewport without scroll bars.
    const QSize room = sbDetails->contentsRect().size();
    int spacing = DetailsSpacing;
    int noteLines = NoteLines;
    int tableRows = TableRows;
    FAlertLines = TSerialAlertCheck::SummaryLines;
    // What is given up first is what the operator misses least: the gaps, then the note's lines (it scrolls),
    // then the alerts that are not a must (all listed in their tab; suspects and totals stay), the table last
    // (it scrolls anyway).
    while (layDetails(spacing, noteLines, tableRows, room.width()) > room.height()) {
        if (spacing > DetailsSpacing / 3)
            spacing = DetailsSpacing / 3;
        else if (noteLines > 2)
            --noteLines;
        else if (FAlertLines > 1 && !lbSerialAlerts->isHidden())
            --FAlertLines;
        else if (tableRows > 1)
            --tableRows;
        else
            break;
    }
}

void TfrmReportEdit::UpdateSummary()
{
    if (!reportRef)
        return;
    lbAmount->setText(u"Kwota operacji: "_s + FormatMoney(reportRef->data.TotalAmmount(), AmountUnit(reportRef->data)));
    gbDeclared->setCounted(reportRef->data.TotalAmmount(), AmountUnit(reportRef->data));
}

void TfrmReportEdit::ShowDirection()
{
    if (btPayIn->isChecked()) {
        lbDirection->setText(u"WPŁATA"_s);
        lbDirection->setStyleSheet(u"color: #2e7d32;"_s);
    } else if (btPayOut->isChecked()) {
        lbDirection->setText(u"WYPŁATA"_s);
        lbDirection->setStyleSheet(u"color: #e65100;"_s);
    } else {
        lbDirection->setText(u"wybierz: wpłata (Alt+W) czy wypłata (Alt+Y)"_s);
        lbDirection->setStyleSheet(u"color: #c62828;"_s);
    }
    // A sealed deposit is a pay-in.
    gbDeclared->setVisible(btPayIn->isChecked());
    // Its box takes room from the rest.
    if (isVisible())
        fitDetails();
}

void TfrmReportEdit::SetDirection(QPushButton* pressed, bool checked)
{
    // Releasing a pressed button leaves the direction as it was: confirming then asks for one.
    if (checked && reportRef) {
        const bool payIn = pressed == btPayIn;
        (payIn ? btPayOut : btPayIn)->setChecked(false);
        reportRef->direction = payIn ? 0 : 1;
    }
    ShowDirection();
}

void TfrmReportEdit::hndOnSetValue(int row, int column)
{
    if (FFillingGrid || !reportRef || (column != colFit && column != colUnfit))
        return;
    const QScopedValueRollback<bool> filling(FFillingGrid, true);
    const QString where = u"TfrmReportEdit.hndOnSetValue"_s;
    try {
        qint32 value = 0;
        QTableWidgetItem* edited = sgDenoms->item(row, column);
        if (!tryCount(edited->text(), value))
            edited->setText(u"0"_s);

        qint32 fit = 0;
        qint32 unfit = 0;
        qint32 denom = 0;
        if (!tryCount(sgDenoms->item(row, colFit)->text(), fit) ||
            !tryCount(sgDenoms->item(row, colUnfit)->text(), unfit) ||
            !tryInt(sgDenoms->item(row, colDenom)->text(), denom)) {
            TDialogs::MessageDlg(u"Sprawdź poprawność wprowadzonych wartości"_s, TMsgDlgType::Warning,
                                 TMsgDlgButtons::OK, mrOk, this);
        } else {
            const QString amount = QString::number(static_cast<qint64>(denom) * fit);
            sgDenoms->item(row, colAmount)->setText(amountText(amount));
            const QString denomText = QString::number(denom);
            for (TCalculatingDenomItem& line : reportRef->data.items) {
                if (QString::compare(line.denom, denomText, Qt::CaseInsensitive) != 0)
                    continue;
                line.fit = QString::number(fit);
                line.unfit = QString::number(unfit);
                line.amount = amount;
                // Keyed by the printed denomination, the key its counts were remembered under on opening.
                FDenomsDiff->AddAfterValue(line.denom, line.fit, line.unfit);
                break;
            }
        }
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, where, errorMessage(e));
    }
    try {
        UpdateSummary();
        showSerialAlerts();
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, where, errorMessage(e));
    }
}

void TfrmReportEdit::btAcceptClick()
{
    if (FReadOnly || !reportRef)
        return;
    if (!btPayIn->isChecked() && !btPayOut->isChecked()) {
        TDialogs::MessageDlg(u"Zaznacz typ operacji - wpłata lub wypłata."_s, TMsgDlgType::Information,
                             TMsgDlgButtons::OK, mrOk, this);
        return;
    }
    if (btPayIn->isChecked() && !gbDeclared->check()) {
        TDialogs::MessageDlg(u"Sprawdź kwotę deklarowaną (np. 1 050,00) albo pozostaw to pole puste."_s,
                             TMsgDlgType::Warning, TMsgDlgButtons::OK, mrOk, this);
        return;
    }
    if (!reprintConfirmed())
        return;
    TDeclaredAmount declared = btPayIn->isChecked() ? gbDeclared->value() : TDeclaredAmount();
    declared.reportId = FDeclaredShown.reportId;
    declared.secondPerson = btPayIn->isChecked() ? FDeclaredShown.secondPerson : QString();
    if (!secondPersonConfirmed(declared))
        return;
    reportRef->direction = btPayIn->isChecked() ? 0 : 1;
    // Blanks and line breaks left after the last word are no part of the note.
    const QString note = withoutTrailingBlanks(mmNote->toPlainText());
    if (note != withoutTrailingBlanks(FNoteShown))
        reportRef->note = note;
    CollectChanges();
    FDeclaredResult = declared;
    // A stored count's declared amount changes like any of its fields: in its history.
    if (reportRef->id != 0)
        changesListRef->append(
            TDeclaredAmounts::changeTexts(FDeclaredShown, FDeclaredResult, AmountUnit(reportRef->data)));
    done(mrOk);
}

bool TfrmReportEdit::secondPersonConfirmed(TDeclaredAmount& declared)
{
    if (!FSecondPerson || !declared.declared)
        return true;
    const qint64 counted = reportRef->data.TotalAmmount();
    const QString difference = declared.differenceText(counted, AmountUnit(reportRef->data));
    if (difference == u"zgodna"_s)
        return true;
    // Confirmed once for this slip and these rows: a reopened count is not asked again unless either changed.
    if (!declared.secondPerson.isEmpty() && declared.declared == FDeclaredShown.declared && counted == FCountedShown)
        return true;
    const QString name =
        FSecondPerson(this, u"Różnica wobec kwoty deklarowanej: %1. Zapisanie liczenia wymaga potwierdzenia drugiej "
                            u"osoby."_s.arg(difference));
    if (name.isEmpty())
        return false;
    declared.secondPerson = name;
    return true;
}

// Hands the copy, the counts and the caller's list to the free function of the same name. The copy
// is null for a new report. A failure goes to the journal and does not stop the confirmation,
// though the list may then lack some changes.
void TfrmReportEdit::CollectChanges()
{
    try {
        ::CollectChanges(*reportRef, reportBkp.get(), *FDenomsDiff, *changesListRef);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, u"TfrmReportEdit.CollectChanges"_s, errorMessage(e));
    }
}

// Works in read-only mode too, as it does not alter the report.
void TfrmReportEdit::btExportSerialNoClick()
{
    if (!reportRef)
        return;
    try {
        if (reportRef->serialNo.isEmpty()) {
            TDialogs::MessageDlg(u"Ten raport nie posiada numerów seryjnych banknotów."_s, TMsgDlgType::Information,
                                 TMsgDlgButtons::OK, mrOk, this);
            return;
        }
        std::unique_ptr<TExportSerialNoBase> exporter;
        // Voucher counts have an exporter of their own; the rest share the one for banknotes.
        if (reportRef->data.IsVoucherCount())
            exporter = std::make_unique<TExportSodexoSerialNo>();
        else
            exporter = std::make_unique<TExportSerialNo>();
        // False ends the export without a success message and without an entry in the list of
        // changes.
        if (!exporter->SaveToFileSerialNo(&reportRef->serialNo))
            return;
        TDialogs::MessageDlg(u"Raport został pomyślnie zapisany do pliku."_s, TMsgDlgType::Information,
                             TMsgDlgButtons::OK, mrOk, this);
        // Recorded at once, so that it comes before the texts of the confirmation.
        changesListRef->append(u"Wyeksportowano do pliku numery seryjne"_s);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, u"TfrmReportEdit.btExportSerialNoClick"_s, errorMessage(e));
    }
}

// Runs the history query for one report and gives the result to the model. Failures are thrown,
// and ShowReportDetails catches them so that the report can still be confirmed.
void TfrmReportEdit::OpenChangesHistory(int idReport)
{
    QSqlQuery query(FHistoryDatabase);
    execSql(query, TDaoSqlite::reportChangesHistory(), {{u"id_report"_s, idReport}});
    FDQueryChangesHistory->setQuery(std::move(query));
    // setQuery() does not throw; a failure shows up in lastError() alone, so it is turned into an
    // exception here.
    if (FDQueryChangesHistory->lastError().isValid())
        throw EDatabaseError(FDQueryChangesHistory->lastError().text().toStdString());
    AdjustHistoryColumns();
}

// Clearing the model also drops its query, so no statement stays open on the history database
// while the dialog waits for the next report.
void TfrmReportEdit::CloseChangesHistory()
{
    FDQueryChangesHistory->clear();
}

// Gives the third column what the first two leave, less 30 pixels: a table 800 wide gives 800 -
// 290 = 510. In a very narrow table the difference can turn negative, so the header's minimum is
// the floor.
void TfrmReportEdit::AdjustHistoryColumns()
{
    // Without a query the model has no columns, yet resize events still arrive.
    if (FDQueryChangesHistory->columnCount() < 3)
        return;
    dbgChangesHistory->setColumnWidth(0, 130);
    dbgChangesHistory->setColumnWidth(1, 130);
    dbgChangesHistory->setColumnWidth(
        2, qMax(dbgChangesHistory->horizontalHeader()->minimumSectionSize(), dbgChangesHistory->width() - 290));
}

bool TfrmReportEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == dbgChangesHistory && event->type() == QEvent::Resize)
        AdjustHistoryColumns();
    if ((watched == lbSerialAlerts || watched == lbReprint) && event->type() == QEvent::Resize)
        holdWrappedHeight(static_cast<QLabel*>(watched));
    if (watched == sbDetails && event->type() == QEvent::Resize)
        fitDetails();
    return QDialog::eventFilter(watched, event);
}

void TfrmReportEdit::showEvent(QShowEvent* event)
{
    pcDetails->setCurrentIndex(0);
    // Before the window is mapped: the frame is the one seen last time, or the main window's, or a guess.
    if (FFrame.isNull()) {
        const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
        if (owner && owner->isVisible())
            FFrame = frameOf(owner);
        if (FFrame.isNull())
            FFrame = QMargins(4, style()->pixelMetric(QStyle::PM_TitleBarHeight) + 8, 4, 4);
    }
    FitToScreen(availableArea(), FFrame);
    // The same size as last time brings no resize: the details of this count are fitted here.
    layout()->activate();
    fitDetails();
    QDialog::showEvent(event);
    // Once the window manager has framed it, the real frame is known: mended at once if it sticks out.
    QTimer::singleShot(0, this, [this] {
        if (!isVisible())
            return;
        fitDetails();
        const QMargins frame = frameOf(this);
        if (!frame.isNull())
            FFrame = frame;
        const QRect available = availableArea();
        if (!available.contains(frameGeometry()))
            FitToScreen(available, FFrame);
    });
    // Every count starts from the same control, so the same keys always do the same thing.
    (FReadOnly ? static_cast<QWidget*>(btCancel) : btPayIn)->setFocus(Qt::OtherFocusReason);
}

// Takes the history back to its first row. The rows are still there at this point, because
// ShowReportDetails clears the model after the modal loop has ended.
void TfrmReportEdit::hideEvent(QHideEvent* event)
{
    if (FDQueryChangesHistory->rowCount() > 0)
        dbgChangesHistory->setCurrentIndex(FDQueryChangesHistory->index(0, 0));
    QDialog::hideEvent(event);
}

// btAcceptClick ends with done() and not with accept(), so the two do not call each other in a
// circle.
void TfrmReportEdit::accept()
{
    // Enter and any other way of accepting go through the same checks as the button.
    btAcceptClick();
}

// Cancel, Escape and the window's close button all end up here. The question has No as its default
// answer, and anything but Yes keeps the dialog open with the entries intact.
void TfrmReportEdit::reject()
{
    // A new count cancelled by a stray Escape would be gone from the operator's sight: ask first.
    if (reportRef && reportRef->id == 0 && !FReadOnly &&
        TDialogs::MessageDlg(u"Odrzucić ten raport? Nie zostanie zapisany.\n\nWydruk pozostaje w oknie "
                             u"„Wydruki” (menu Raporty), skąd można go otworzyć ponownie."_s,
                             TMsgDlgType::Confirmation, TMsgDlgButtons::YesNo, mrNo, this) != mrYes)
        return;
    // Reports with an id and read-only views get here without a question.
    done(mrCancel);
}
