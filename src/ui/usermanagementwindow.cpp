/*
 * Lists the operator accounts in a read-only grid and lets the signed-in operator add, block and
 * unblock accounts and change passwords. The grid's model is filled when the dialog is shown and
 * cleared when it is hidden; FQueryOpen records which of the two holds, and SelectedRow gives no
 * row while it is false. The handlers that act on an existing account take its id from the grid's
 * text, test the operator's group against the rules in TdmUsers, and leave the change itself to
 * the user store. The model is a snapshot of the query result, so changes appear only through
 * RefreshQuery.
 */
#include "ui/usermanagementwindow.h"

#include "base/journal.h"
#include "base/settingsfile.h"
#include "storage/statements.h"
#include "ui/dialogs.h"
#include "ui/loginwindow.h"
#include "ui/passwordchangedialog.h"
#include "users/userstore.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QSqlError>
#include <QSqlQueryModel>
#include <QTableView>
#include <QVBoxLayout>

#include <memory>

namespace {
constexpr int kClientWidth = 915;
constexpr int kClientHeight = 480;
constexpr int kBandHeight = 65;
constexpr int kRightPanelWidth = 193;
constexpr int kButtonHeight = 30;
// The column numbers count from 0 in the order of the user grid query. Reordering that query's
// columns means changing these constants and ColumnWidths together.
constexpr int kSoftNetColumn = 4;
constexpr int kActiveColumn = 6;
constexpr int kIdColumn = 0;
constexpr int kNameColumn = 2;
constexpr int kSurnameColumn = 3;

// The frame belongs to its parent widget, so the plain pointers kept by the dialog must not be
// deleted.
QFrame* band(QWidget* parent, const QString& name)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setFrameShape(QFrame::Panel);
    frame->setFrameShadow(QFrame::Raised);
    return frame;
}

QPushButton* button(QWidget* parent, const QString& name, const QString& caption)
{
    auto* result = new QPushButton(caption, parent);
    result->setObjectName(name);
    result->setFixedHeight(kButtonHeight);
    return result;
}
} // namespace

TfrmUsrMgmt::TfrmUsrMgmt(TdmUsers& users, const QSqlDatabase& database, const TConfiguration* configuration,
                         QWidget* parent)
    : QDialog(parent), FUsers(users), FDatabase(database), FConfiguration(configuration)
{
    setObjectName(QStringLiteral("frmUsrMgmt"));
    setWindowTitle(QStringLiteral("Zarządzanie użytkownikami"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    // The model has to exist before buildLayout, which hands it to the grid.
    FDQueryUsers = new QSqlQueryModel(this);
    FDQueryUsers->setObjectName(QStringLiteral("FDQueryUsers"));
    buildLayout();
    setFixedSize(kClientWidth, kClientHeight);
}

TfrmUsrMgmt::~TfrmUsrMgmt() = default;

void TfrmUsrMgmt::buildLayout()
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    pnlTop = band(this, QStringLiteral("pnlTop"));
    pnlTop->setFixedHeight(kBandHeight);
    lbTitle = new QLabel(QStringLiteral("Zarządzanie użytkownikami"), pnlTop);
    lbTitle->setObjectName(QStringLiteral("lbTitle"));
    lbTitle->setAlignment(Qt::AlignCenter);
    QFont titleFont(QStringLiteral("Segoe UI Emoji"));
    titleFont.setPointSize(16);
    lbTitle->setFont(titleFont);
    auto* topLayout = new QVBoxLayout(pnlTop);
    topLayout->addWidget(lbTitle);
    root->addWidget(pnlTop);

    // The middle row gets what the two bands leave: 480 - 2 * 65 = 350 pixels of height. The grid
    // takes the stretch, 915 - 193 = 722 pixels of width beside the right panel.
    auto* middle = new QHBoxLayout();
    middle->setContentsMargins(0, 0, 0, 0);
    middle->setSpacing(0);

    dbgUsers = new QTableView(this);
    dbgUsers->setObjectName(QStringLiteral("dbgUsers"));
    dbgUsers->setModel(FDQueryUsers);
    // Whole rows and a single selection are what SelectedRow builds on: it asks for fully selected
    // rows and takes the first as the only one.
    dbgUsers->setSelectionBehavior(QAbstractItemView::SelectRows);
    dbgUsers->setSelectionMode(QAbstractItemView::SingleSelection);
    dbgUsers->setEditTriggers(QAbstractItemView::NoEditTriggers);
    dbgUsers->horizontalHeader()->setVisible(true);
    dbgUsers->horizontalHeader()->setSectionsMovable(true);
    dbgUsers->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    dbgUsers->horizontalHeader()->setStretchLastSection(false);
    dbgUsers->verticalHeader()->setVisible(false);
    middle->addWidget(dbgUsers, 1);

    pnlRight = band(this, QStringLiteral("pnlRight"));
    pnlRight->setFixedWidth(kRightPanelWidth);
    btNewUser = button(pnlRight, QStringLiteral("btNewUser"), QStringLiteral("Dodaj użytkownika"));
    btDeleteUser = button(pnlRight, QStringLiteral("btDeleteUser"), QStringLiteral("Zablokuj użytkownika"));
    btUnblockUser = button(pnlRight, QStringLiteral("btUnblockUser"), QStringLiteral("Odblokuj użytkownika"));
    btChangePassword = button(pnlRight, QStringLiteral("btChangePassword"), QStringLiteral("Zmień hasło"));
    auto* rightLayout = new QVBoxLayout(pnlRight);
    rightLayout->setContentsMargins(16, 16, 16, 16);
    rightLayout->setSpacing(10);
    rightLayout->addWidget(btNewUser);
    rightLayout->addWidget(btDeleteUser);
    rightLayout->addWidget(btUnblockUser);
    rightLayout->addWidget(btChangePassword);
    rightLayout->addStretch(1);
    middle->addWidget(pnlRight);
    root->addLayout(middle, 1);

    pnlBottom = band(this, QStringLiteral("pnlBottom"));
    pnlBottom->setFixedHeight(kBandHeight);
    btClose = button(pnlBottom, QStringLiteral("btClose"), QStringLiteral("Zamknij"));
    btClose->setFixedWidth(124);
    // As the default button it takes Enter when no other button has the focus.
    btClose->setDefault(true);
    auto* bottomLayout = new QHBoxLayout(pnlBottom);
    bottomLayout->setContentsMargins(12, 0, 12, 0);
    bottomLayout->addStretch(1);
    bottomLayout->addWidget(btClose);
    root->addWidget(pnlBottom);

    // done hides the dialog, which brings hideEvent and so clears the query; mrClose becomes the
    // dialog's result.
    connect(btClose, &QPushButton::clicked, this, [this] { done(mrClose); });
    connect(btNewUser, &QPushButton::clicked, this, &TfrmUsrMgmt::btNewUserClick);
    connect(btDeleteUser, &QPushButton::clicked, this, &TfrmUsrMgmt::btDeleteUserClick);
    connect(btUnblockUser, &QPushButton::clicked, this, &TfrmUsrMgmt::btUnblockUserClick);
    connect(btChangePassword, &QPushButton::clicked, this, &TfrmUsrMgmt::btChangePasswordClick);
}

int TfrmUsrMgmt::ShowModal()
{
    return TDialogs::ExecModal(this);
}

const QList<int>& TfrmUsrMgmt::ColumnWidths()
{
    // The eight widths add up to 700 pixels, within the 722 the grid gets. Without the last column
    // they take 610, and hiding the SoftNet column frees another 90.
    static const QList<int> widths{60, 90, 90, 90, 90, 130, 60, 90};
    return widths;
}

bool TfrmUsrMgmt::softNetActive() const
{
    return FConfiguration && FConfiguration->SoftNetActive();
}

bool TfrmUsrMgmt::softNetUserIdEnabled() const
{
    return FConfiguration && FConfiguration->SoftNetUserIdEnabled();
}

void TfrmUsrMgmt::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Restoring a minimised window is not a new show: the query stays as it is.
    if (!event->spontaneous())
        FormShow();
}

// Minimising sends a spontaneous hide, and the query must survive it: showEvent does not run
// FormShow for the matching restore, so a query cleared here would leave the grid empty.
void TfrmUsrMgmt::hideEvent(QHideEvent* event)
{
    if (!event->spontaneous())
        FormClose();
    QDialog::hideEvent(event);
}

// Each resize puts the designed widths back over any the operator has dragged. An event that comes
// before the query is open does no harm to the order of steps, because SetColumnWidths then finds
// no columns.
void TfrmUsrMgmt::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    SetColumnWidths();
}

// Asked of the store at each call and not kept, so the permission checks follow whoever is signed
// in at that moment.
int TfrmUsrMgmt::ActorGroup() const
{
    const TUser* user = FUsers.CurrentUser();
    return user ? user->idGroup : 0;
}

// The query is opened before the two column steps, because a model without a result has no columns
// and both steps would do nothing.
void TfrmUsrMgmt::FormShow()
{
    // Decided at each show, since the same window object can be shown again after another operator
    // has signed in.
    btUnblockUser->setVisible(TdmUsers::MayUnblock(ActorGroup()));
    OpenQuery();
    SetColumnWidths();
    ApplySoftNetColumn();
}

void TfrmUsrMgmt::FormClose()
{
    if (FDQueryUsers->rowCount() > 0)
        dbgUsers->setCurrentIndex(FDQueryUsers->index(0, 0));
    CloseQuery();
}

void TfrmUsrMgmt::OpenQuery()
{
    // Wrong passwords since the last sign-in are the administrator's business only.
    FDQueryUsers->setQuery(ActorGroup() == 1 ? TDaoSqlite::userGridWithSignInFailures() : TDaoSqlite::userGrid(),
                           FDatabase);
    // On failure FQueryOpen stays false, so SelectedRow answers -1 and the handlers that need a
    // row return without acting.
    if (FDQueryUsers->lastError().isValid()) {
        AddToLog(TLogLevel::Error, QStringLiteral("TfrmUsrMgmt.FormShow"), FDQueryUsers->lastError().text());
        FQueryOpen = false;
        return;
    }
    // The view fetches lazily; the row count must be the whole table for the selection to be trusted.
    while (FDQueryUsers->canFetchMore())
        FDQueryUsers->fetchMore();
    FQueryOpen = true;
    // As a dataset cursor would, the grid starts on the first record.
    if (FDQueryUsers->rowCount() > 0)
        dbgUsers->setCurrentIndex(FDQueryUsers->index(0, 0));
}

// Reloads the grid and puts the selection back by position, not by account. With row 3 selected
// before, row 3 is selected again, whichever account now stands there; if the new result is too
// short, the first row chosen by OpenQuery stays selected.
void TfrmUsrMgmt::RefreshQuery()
{
    // Read before OpenQuery, which resets the model and moves the selection to the first row.
    const int row = SelectedRow();
    OpenQuery();
    // A reset model forgets the header's section sizes; the hidden column is set again with them.
    SetColumnWidths();
    ApplySoftNetColumn();
    if (row >= 0 && row < FDQueryUsers->rowCount())
        dbgUsers->setCurrentIndex(FDQueryUsers->index(row, 0));
}

// Clearing the model releases the query's resources and removes its columns as well as its rows;
// the flag goes down with it so that no handler uses a row that is gone.
void TfrmUsrMgmt::CloseQuery()
{
    FDQueryUsers->clear();
    FQueryOpen = false;
}

void TfrmUsrMgmt::SetColumnWidths()
{
    const QList<int>& widths = ColumnWidths();
    const int columns = FDQueryUsers->columnCount();
    // Both bounds are needed: the result may have fewer columns than there are widths. A
    // seven-column result takes the first seven, and an empty model takes none.
    for (int i = 0; i < columns && i < widths.size(); ++i)
        dbgUsers->setColumnWidth(i, widths.at(i));
}

void TfrmUsrMgmt::ApplySoftNetColumn()
{
    // The count is tested first because a failed or closed query leaves no such column to hide.
    if (FDQueryUsers->columnCount() > kSoftNetColumn)
        dbgUsers->setColumnHidden(kSoftNetColumn, !softNetActive());
}

// Returns -1 when the query is closed or nothing is selected. The view sits directly on the model
// with no sorting proxy between them, so the row number can go straight to CellText.
int TfrmUsrMgmt::SelectedRow() const
{
    if (!FQueryOpen || !dbgUsers->selectionModel())
        return -1;
    const QModelIndexList rows = dbgUsers->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// A NULL, or a cell outside the result, comes back as an empty string. Callers rely on that: an
// empty id fails the number conversion, and an empty activity cell does not equal "Tak".
QString TfrmUsrMgmt::CellText(int row, int column) const
{
    return FDQueryUsers->data(FDQueryUsers->index(row, column)).toString();
}

void TfrmUsrMgmt::btNewUserClick()
{
    // The login dialog is given callbacks for its lists, password check and storing. They capture
    // this window and are set before the modal run; the dialog is destroyed when the click ends.
    const auto dialog = std::make_unique<TfrmLogin>(this);
    dialog->setOnNeedUsersBaseList(
        [this](std::unique_ptr<TUsersBaseList>& list) { FUsers.hndOnNeedUsersBaseList(list); });
    dialog->setOnPasswordVerify(
        [this](int idUser, const QString& password) { return FUsers.hndOnPswdVerify(idUser, password); });
    // Only the groups the signed-in operator may give are offered, and nothing else is stored.
    const int actor = ActorGroup();
    // The group captured by value is the one read at the click, so the offered list and the check
    // on adding judge by the same group even if the dialog stays open long.
    dialog->setOnNeedGroupsList([this, actor](std::unique_ptr<TGroupsList>& list) {
        FUsers.hndOnNeedGroupsList(list);
        if (list)
            std::erase_if(*list, [actor](const auto& entry) { return !TdmUsers::MayGrantGroup(actor, entry.first); });
    });
    // The tests run from left to right: a null user or a group the operator may not grant gives
    // false before the store is called.
    dialog->setOnAddNewUser([this, actor](const TUser* user) {
        return user && TdmUsers::MayGrantGroup(actor, user->idGroup) && FUsers.hndOnAddNewUser(user);
    });
    dialog->SetFormMode(lmAddUser, softNetUserIdEnabled());
    if (TDialogs::ExecModal(dialog.get()) == mrOk) {
        TDialogs::ShowMessage(QStringLiteral("Dodano nowego użytkownika"), this);
        RefreshQuery();
    }
}

// Goes through the checks in a fixed order: account active, id numeric, operator entitled,
// question answered Yes. A refusal shows its message and falls through to the refresh at the end;
// a missing selection or a No returns at once and leaves the grid as it is.
void TfrmUsrMgmt::btDeleteUserClick()
{
    const int row = SelectedRow();
    if (row < 0)
        return;
    const QString active = CellText(row, kActiveColumn);
    const QString idText = CellText(row, kIdColumn);
    // Only "Tak", in any letter case, counts as active; an empty cell or another word is taken as
    // a blocked account.
    if (active.compare(QStringLiteral("Tak"), Qt::CaseInsensitive) != 0) {
        TDialogs::ShowMessage(QStringLiteral("To konto nie jest aktywne"), this);
    } else {
        // toInt returns 0 both for "0" and for text that is no number, so the flag is what tells
        // them apart.
        bool isNumber = false;
        const int idUser = idText.toInt(&isNumber);
        if (!isNumber) {
            TDialogs::ShowMessage(QStringLiteral("Niepoprawne ID użytkownika"), this);
            AddToLogFmt(TLogLevel::Warning, QStringLiteral("TfrmUsrMgmt.btDeleteUserClick"),
                        QStringLiteral("incorrect int value from grid: %s"), QVariantList{idText});
        } else if (!TdmUsers::MayBlock(ActorGroup(), FUsers.GetGroupActiveAccounts(idUser).first)) {
            // The group tested by MayBlock is the one the store reports for the account, not
            // something read from the grid, which may be out of date.
            TDialogs::ShowMessage(QStringLiteral("Konto administratora może zablokować tylko administrator"), this);
            AddToLogFmt(TLogLevel::Warning, QStringLiteral("TfrmUsrMgmt.btDeleteUserClick"),
                        QStringLiteral("blocking user %d refused to group %d"), QVariantList{idUser, ActorGroup()});
        } else if (idUser == FUsers.CurrentUserId()
                       ? !ConfirmOwnBlock()
                       : !ConfirmFor(QStringLiteral("Czy zablokować użytkownika %1?"), row)) {
            // Reached when the answer is not Yes. The condition picks the stronger warning for the
            // operator's own account and the ordinary question for another, and negates either; a
            // Yes makes it false and leads on to the switch.
            return;
        } else {
            // A store failure is left to end the click: the application's handler logs it.
            switch (FUsers.DeactivateUser(idUser)) {
            // 0 means the account was blocked and 1 that it may not be; any other result is
            // reported as a failure.
            case 0:
                TDialogs::ShowMessage(QStringLiteral("Użytkownik został wyłączony"), this);
                break;
            case 1:
                TDialogs::ShowMessage(QStringLiteral("To konto nie może zostać wyłączone"), this);
                break;
            default:
                TDialogs::ShowMessage(QStringLiteral("Nie udało się wyłączyć wybranego użytkownika"), this);
                break;
            }
        }
    }
    // Runs after refusals too, so a row that no longer matched the database is read again.
    RefreshQuery();
}

int TfrmUsrMgmt::RowUserId(int row)
{
    bool isNumber = false;
    // The flag separates a real id 0 from a failed conversion: "17" gives 17 with the flag set,
    // while "abc" gives 0 without it and ends in -1.
    const int idUser = CellText(row, kIdColumn).toInt(&isNumber);
    if (isNumber)
        return idUser;
    TDialogs::ShowMessage(QStringLiteral("Niepoprawne ID użytkownika"), this);
    return -1;
}

QString TfrmUsrMgmt::RowUserName(int row) const
{
    // Trimming removes the joining space when one part is empty: an empty name with the surname
    // "Nowak" gives "Nowak", not " Nowak".
    return QString(CellText(row, kNameColumn) + QLatin1Char(' ') + CellText(row, kSurnameColumn)).trimmed();
}

// Only mrYes counts as consent; every other result of the message is taken as No.
bool TfrmUsrMgmt::ConfirmFor(const QString& question, int row)
{
    return TDialogs::MessageDlg(question.arg(RowUserName(row)), TMsgDlgType::Confirmation, TMsgDlgButtons::YesNo, mrNo,
                                this) == mrYes;
}

bool TfrmUsrMgmt::ConfirmOwnBlock()
{
    return TDialogs::MessageDlg(QStringLiteral("Wybrane konto jest Twoim własnym. Po wylogowaniu nie będzie można "
                                               "się na nie zalogować. Czy na pewno zablokować własne konto?"),
                                TMsgDlgType::Warning, TMsgDlgButtons::YesNo, mrNo, this) == mrYes;
}

void TfrmUsrMgmt::btChangePasswordClick()
{
    const int row = SelectedRow();
    if (row < 0)
        return;
    // A negative id means RowUserId has already told the operator, so the handler just leaves.
    const int idUser = RowUserId(row);
    if (idUser < 0)
        return;
    // One's own password, or that of an account one may give and block.
    if (idUser != FUsers.CurrentUserId() &&
        !TdmUsers::MayBlock(ActorGroup(), FUsers.GetGroupActiveAccounts(idUser).first)) {
        TDialogs::ShowMessage(QStringLiteral("Brak uprawnień do zmiany hasła tego użytkownika"), this);
        return;
    }
    // The callback holds the id by value, so whatever password the dialog passes goes to the
    // account checked above, whatever happens to the grid's selection meanwhile.
    TfrmChangePassword dialog(
        RowUserName(row),
        [this, idUser](const QString& password) { return FUsers.ChangeUserPassword(idUser, password); }, this);
    if (TDialogs::ExecModal(&dialog) == mrOk) {
        TDialogs::ShowMessage(QStringLiteral("Hasło zostało zmienione"), this);
        RefreshQuery();
    }
}

void TfrmUsrMgmt::btUnblockUserClick()
{
    const int row = SelectedRow();
    // The right is tested again here although FormShow hides the button, because the visibility
    // was settled when the window was shown.
    if (row < 0 || !TdmUsers::MayUnblock(ActorGroup()))
        return;
    // Judged by the grid's text before any question is asked, so an active account gets a message
    // and neither a confirmation nor a store call.
    if (CellText(row, kActiveColumn).compare(QStringLiteral("Tak"), Qt::CaseInsensitive) == 0) {
        TDialogs::ShowMessage(QStringLiteral("To konto jest aktywne"), this);
        return;
    }
    const int idUser = RowUserId(row);
    if (idUser < 0)
        return;
    if (!ConfirmFor(QStringLiteral("Czy odblokować użytkownika %1?"), row))
        return;
    if (FUsers.ActivateUser(idUser) == 0)
        TDialogs::ShowMessage(QStringLiteral("Użytkownik został odblokowany"), this);
    else
        TDialogs::ShowMessage(QStringLiteral("Nie udało się odblokować wybranego użytkownika"), this);
    // Both outcomes reload the grid; the early returns above leave it untouched.
    RefreshQuery();
}
