/*
 * Signs a user in or adds a new one, in a frameless dialog whose two panels share the space
 * between a title band and a button band. SetFormMode picks the panel, fills its list and decides
 * what btLogin does. Users, groups, password checks, waits and storage all come through callbacks,
 * so these must be set before SetFormMode asks for the lists. A wait after wrong passwords is run
 * by FWaitTimer, whose active state tells the other methods that a countdown is on view. The
 * dialog ends with mrOk or mrCancel.
 */
#include "ui/loginwindow.h"

#include "base/clock.h"
#include "base/journal.h"
#include "storage/dbconnection.h"
#include "ui/dialogs.h"
#include "users/passwordhash.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace {
constexpr int kFormWidth = 470;
constexpr int kCreatedHeight = 300;
constexpr int kBandHeight = 65;
constexpr int kButtonHeight = 30;
constexpr int kLoginPanelHeight = 150;
constexpr int kAddUserPanelHeight = 190;
// Name of the dynamic property in which ActionTag and SetActionTag keep a number on an action.
constexpr char kTagProperty[] = "tag";
// The countdown is read again from the store this often, so it follows the store's clock.
constexpr int kWaitTickMs = 250;

QString modeName(TLoginMode mode)
{
    switch (mode) {
    case lmLoginUser:
        return QStringLiteral("lmLoginUser");
    case lmAddUser:
        return QStringLiteral("lmAddUser");
    case lmAddAdmin:
        return QStringLiteral("lmAddAdmin");
    }
    return QString::number(static_cast<int>(mode));
}

// Spaces and control characters at either end; what lies between stays as typed.
QString trimControl(const QString& text)
{
    // Both ends move inwards until they meet content. For a space, "12" and a tab, first stops at
    // 1 and last at 3, which leaves "12"; a text of blanks alone lets first reach last and gives
    // an empty string.
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first).unicode() <= u' ')
        ++first;
    while (last > first && text.at(last - 1).unicode() <= u' ')
        --last;
    return text.mid(first, last - first);
}

// An eye, drawn here so that the button needs no image files.
QIcon revealIcon()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x40, 0x40, 0x40), 1.4));
    painter.drawEllipse(QRectF(1.5, 4.5, 13, 7));
    painter.setBrush(QColor(0x40, 0x40, 0x40));
    painter.drawEllipse(QRectF(5.5, 5.5, 5, 5));
    painter.end();
    return QIcon(pixmap);
}

QFrame* band(QWidget* parent, const QString& name)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setFrameShape(QFrame::Panel);
    frame->setFrameShadow(QFrame::Raised);
    frame->setFixedHeight(kBandHeight);
    return frame;
}

QLabel* label(QWidget* parent, const QString& name, const QString& text)
{
    auto* result = new QLabel(text, parent);
    result->setObjectName(name);
    return result;
}
} // namespace

TfrmLogin::TfrmLogin(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmLogin"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setWindowTitle(QStringLiteral("Norvex kasjer"));

    acBckModeEnable = new QAction(QStringLiteral("Tryb działania w tle"), this);
    acBckModeEnable->setObjectName(QStringLiteral("acBckModeEnable"));
    SetActionTag(acBckModeEnable, 0);
    connect(acBckModeEnable, &QAction::triggered, this, &TfrmLogin::acBckModeEnableExecute);
    acBckModeDisable = new QAction(QStringLiteral("Zatrzymaj"), this);
    acBckModeDisable->setObjectName(QStringLiteral("acBckModeDisable"));
    SetActionTag(acBckModeDisable, 0);
    connect(acBckModeDisable, &QAction::triggered, this, &TfrmLogin::acBckModeDisableExecute);

    // The actions must exist by now: buildLayout takes the background button's text from
    // acBckModeEnable and binds the button to it.
    buildLayout();

    FWaitTimer = new QTimer(this);
    FWaitTimer->setObjectName(QStringLiteral("tmSignInWait"));
    FWaitTimer->setInterval(kWaitTickMs);
    connect(FWaitTimer, &QTimer::timeout, this, &TfrmLogin::SignInWaitTick);

    // A provisional size with both panels hidden; SetFormMode shows one of them and sets the final
    // height.
    setFixedSize(kFormWidth, kCreatedHeight);
    pnlLogin->hide();
    pnlAddUser->hide();
    btBackgroundMode->hide();

    // Esc must close the dialog from whichever child holds the focus, as a form-wide key preview would.
    installEventFilter(this);
    // Reaches the children that exist at this moment, at any depth, so this has to follow
    // buildLayout. A field created later would need the filter installed separately.
    const QList<QWidget*> children = findChildren<QWidget*>();
    for (QWidget* child : children)
        child->installEventFilter(this);
}

TfrmLogin::~TfrmLogin() = default;

void TfrmLogin::buildLayout()
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    Panel1 = band(this, QStringLiteral("Panel1"));
    Label3 = label(Panel1, QStringLiteral("Label3"), QStringLiteral("Norvex kasjer"));
    Label3->setAlignment(Qt::AlignCenter);
    QFont titleFont(QStringLiteral("Segoe UI Emoji"));
    titleFont.setPointSize(16);
    Label3->setFont(titleFont);
    auto* topLayout = new QVBoxLayout(Panel1);
    topLayout->addWidget(Label3);
    root->addWidget(Panel1);

    // Both panels share the space between the bands; only one is ever shown.
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("pnlClient"));
    auto* clientLayout = new QVBoxLayout(client);
    clientLayout->setContentsMargins(0, 0, 0, 0);
    clientLayout->setSpacing(0);
    pnlLogin = buildLoginPanel(client);
    pnlAddUser = buildAddUserPanel(client);
    clientLayout->addWidget(pnlLogin);
    clientLayout->addWidget(pnlAddUser);
    root->addWidget(client, 1);

    Panel2 = band(this, QStringLiteral("Panel2"));
    btBackgroundMode = new QPushButton(acBckModeEnable->text(), Panel2);
    btBackgroundMode->setObjectName(QStringLiteral("btBackgroundMode"));
    btBackgroundMode->setFixedSize(129, kButtonHeight);
    btLogin = new QPushButton(Panel2);
    btLogin->setObjectName(QStringLiteral("btLogin"));
    btLogin->setFixedSize(132, kButtonHeight);
    // Marks the button that Enter stands for; keyPressEvent does the actual click.
    btLogin->setDefault(true);
    btCancel = new QPushButton(QStringLiteral("Anuluj"), Panel2);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->setFixedSize(124, kButtonHeight);
    connect(btCancel, &QPushButton::clicked, this, &TfrmLogin::reject);
    auto* bottomLayout = new QHBoxLayout(Panel2);
    bottomLayout->setContentsMargins(12, 0, 12, 0);
    bottomLayout->addWidget(btBackgroundMode);
    bottomLayout->addStretch(1);
    bottomLayout->addWidget(btLogin);
    bottomLayout->addWidget(btCancel);
    root->addWidget(Panel2);

    bindBackgroundButton(acBckModeEnable);
}

QWidget* TfrmLogin::buildLoginPanel(QWidget* parent)
{
    auto* panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("pnlLogin"));

    lbInfo = label(panel, QStringLiteral("lbInfo"), QString());
    lbInfo->setAlignment(Qt::AlignCenter);
    lbInfo->setWordWrap(true);
    // Room for two bold lines: a wrong password and the wait before the next attempt.
    QFont infoFont = lbInfo->font();
    infoFont.setBold(true);
    // Measured in bold because ShowInfo writes in bold. The height is reserved from the start, so
    // the fields below do not jump when a message comes or goes.
    lbInfo->setMinimumHeight(2 * QFontMetrics(infoFont).lineSpacing() + 2);
    Label1 = label(panel, QStringLiteral("Label1"), QStringLiteral("Użytkownik:"));
    cbxUser = new QComboBox(panel);
    cbxUser->setObjectName(QStringLiteral("cbxUser"));
    Label2 = label(panel, QStringLiteral("Label2"), QStringLiteral("Hasło:"));
    edPassword = addPasswordEdit(panel, QStringLiteral("edPassword"), true);

    // This also fires while FillUsers clears and fills the list, so cbxUserChange has to cope with
    // no selection.
    connect(cbxUser, &QComboBox::currentIndexChanged, this, &TfrmLogin::cbxUserChange);
    connect(edPassword, &QLineEdit::textChanged, this, &TfrmLogin::edPasswordChangeTracking);

    auto* fields = new QGridLayout();
    fields->setHorizontalSpacing(10);
    fields->addWidget(Label1, 0, 0);
    fields->addWidget(cbxUser, 0, 1);
    fields->addWidget(Label2, 1, 0);
    fields->addWidget(edPassword, 1, 1);
    fields->setColumnStretch(1, 1);

    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(40, 6, 40, 6);
    layout->addWidget(lbInfo);
    layout->addLayout(fields);
    layout->addStretch(1);

    setTabOrder(cbxUser, edPassword);
    return panel;
}

QWidget* TfrmLogin::buildAddUserPanel(QWidget* parent)
{
    auto* panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("pnlAddUser"));

    lbAddUser = label(panel, QStringLiteral("lbAddUser"), QString());
    Label8 = label(panel, QStringLiteral("Label8"), QStringLiteral("Uprawnienia:"));
    cbxGroups = new QComboBox(panel);
    cbxGroups->setObjectName(QStringLiteral("cbxGroups"));
    Label4 = label(panel, QStringLiteral("Label4"), QStringLiteral("Imię:"));
    edName = new QLineEdit(panel);
    edName->setObjectName(QStringLiteral("edName"));
    Label5 = label(panel, QStringLiteral("Label5"), QStringLiteral("Nazwisko:"));
    edSurname = new QLineEdit(panel);
    edSurname->setObjectName(QStringLiteral("edSurname"));
    Label7 = label(panel, QStringLiteral("Label7"), QStringLiteral("Hasło:"));
    edPswd = addPasswordEdit(panel, QStringLiteral("edPswd"), true);
    Label6 = label(panel, QStringLiteral("Label6"), QStringLiteral("ID SoftNet:"));
    edSoftNetId = new QLineEdit(panel);
    edSoftNetId->setObjectName(QStringLiteral("edSoftNetId"));
    edSoftNetId->setMaxLength(4);
    Label9 = label(panel, QStringLiteral("Label9"), QStringLiteral("Potwierdź hasło:"));
    edPswdConfirm = addPasswordEdit(panel, QStringLiteral("edPswdConfirm"), false);

    // Two columns of fields keep the six rows inside the panel's height.
    auto* fields = new QGridLayout();
    fields->setHorizontalSpacing(8);
    fields->setVerticalSpacing(6);
    fields->addWidget(Label8, 0, 0);
    fields->addWidget(cbxGroups, 0, 1, 1, 3);
    fields->addWidget(Label4, 1, 0);
    fields->addWidget(edName, 1, 1);
    fields->addWidget(Label5, 1, 2);
    fields->addWidget(edSurname, 1, 3);
    fields->addWidget(Label7, 2, 0);
    fields->addWidget(edPswd, 2, 1);
    fields->addWidget(Label6, 2, 2);
    fields->addWidget(edSoftNetId, 2, 3);
    fields->addWidget(Label9, 3, 0);
    fields->addWidget(edPswdConfirm, 3, 1);
    fields->setColumnStretch(1, 1);
    fields->setColumnStretch(3, 1);

    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(16, 4, 16, 4);
    layout->addWidget(lbAddUser);
    layout->addLayout(fields);
    layout->addStretch(1);

    // Tab goes through the grid row by row, which puts edSoftNetId between the password and its
    // confirmation.
    setTabOrder(cbxGroups, edName);
    setTabOrder(edName, edSurname);
    setTabOrder(edSurname, edPswd);
    setTabOrder(edPswd, edSoftNetId);
    setTabOrder(edSoftNetId, edPswdConfirm);
    return panel;
}

// Builds a field that hides what is typed. With the reveal button, a checkable action inside the
// field switches between plain and hidden text; the confirmation field goes without it and stays
// hidden.
QLineEdit* TfrmLogin::addPasswordEdit(QWidget* parent, const QString& name, bool withRevealButton)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setEchoMode(QLineEdit::Password);
    if (withRevealButton) {
        QAction* reveal = edit->addAction(revealIcon(), QLineEdit::TrailingPosition);
        reveal->setObjectName(name + QStringLiteral("Reveal"));
        reveal->setCheckable(true);
        reveal->setToolTip(QStringLiteral("Pokaż hasło"));
        connect(reveal, &QAction::toggled, edit,
                [edit](bool shown) { edit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password); });
    }
    return edit;
}

int TfrmLogin::ActionTag(const QAction* action)
{
    // A missing action and an action without the property both read as 0.
    return action ? action->property(kTagProperty).toInt() : 0;
}

void TfrmLogin::SetActionTag(QAction* action, int tag)
{
    if (action)
        action->setProperty(kTagProperty, tag);
}

// Installs the callback and shows the button only if there is one. The button is put back to
// "enable" here, so SetBackgroundModeRunning has to be called after this method to have an effect.
void TfrmLogin::SetOnBackgroundMode(TOnBackGroungModeClick handler)
{
    FOnBackgroundMode = std::move(handler);
    bindBackgroundButton(acBckModeEnable);
    btBackgroundMode->setVisible(static_cast<bool>(FOnBackgroundMode));
}

// Only matches the button to a state known elsewhere; the callback is not called and no message
// appears.
void TfrmLogin::SetBackgroundModeRunning(bool running)
{
    bindBackgroundButton(running ? acBckModeDisable : acBckModeEnable);
}

void TfrmLogin::bindBackgroundButton(QAction* action)
{
    // The previous connection goes first, otherwise one click would trigger both the enable and
    // the disable action. On the first call there is no connection yet and this does nothing.
    disconnect(FBackgroundClickConnection);
    btBackgroundMode->setText(action->text());
    FBackgroundClickConnection = connect(btBackgroundMode, &QPushButton::clicked, action, &QAction::trigger);
}

void TfrmLogin::bindLoginButton(void (TfrmLogin::*handler)())
{
    // SetFormMode may run more than once on the same dialog; without this a click would run the
    // handler of each earlier mode as well.
    disconnect(FLoginClickConnection);
    FLoginClickConnection = connect(btLogin, &QPushButton::clicked, this, handler);
}

void TfrmLogin::setFormHeight(int panelHeight)
{
    // The bands have a fixed height of 65, so the sign-in form is 65 + 150 + 65 = 280 high and the
    // new user form 65 + 190 + 65 = 320.
    setFixedSize(kFormWidth, qRound(Panel1->height() + static_cast<double>(panelHeight) + Panel2->height()));
}

// Any mode other than lmLoginUser opens the new user panel, and showSoftNetId matters only there.
// An exception from a list callback is logged and goes no further, so the caller is not told that
// the form may be half prepared.
void TfrmLogin::SetFormMode(TLoginMode mode, bool showSoftNetId)
{
    try {
        if (mode == lmLoginUser) {
            pnlAddUser->hide();
            pnlLogin->show();
            setFormHeight(kLoginPanelHeight);
            bindLoginButton(&TfrmLogin::LoginClick);
            FillUsers();
            btLogin->setText(QStringLiteral("Zaloguj"));
        } else {
            pnlLogin->hide();
            pnlAddUser->show();
            setFormHeight(kAddUserPanelHeight);
            bindLoginButton(&TfrmLogin::AddUserClick);
            // For the first administrator the list is narrowed to group 1; 0 asks for all groups.
            FillGroups(mode == lmAddAdmin ? 1 : 0);
            btLogin->setText(QStringLiteral("Dodaj użytkownika"));
            Label6->setVisible(showSoftNetId);
            edSoftNetId->setVisible(showSoftNetId);
        }
        AddToLog(TLogLevel::Debug, QStringLiteral("TfrmLogin.SetFormMode"),
                 QStringLiteral("created login form, mode ") + modeName(mode));
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TfrmLogin.SetFormMode"), QString::fromUtf8(e.what()));
    }
}

void TfrmLogin::FillUsers()
{
    cbxUser->clear();
    // Emptied before the callback runs, so that a callback which supplies nothing leaves an empty
    // list and not the previous users.
    FUsers.reset();
    if (FOnNeedUsersList)
        FOnNeedUsersList(FUsers);
    if (FUsers) {
        for (auto it = FUsers->cbegin(); it != FUsers->cend(); ++it) {
            // The user's id travels as the item's data; LoginClick and ShowSignInWait read it from
            // there, so the order of the rows carries no meaning.
            if (it.value())
                cbxUser->addItem(it.value()->name + QStringLiteral(" ") + it.value()->surname, it.key());
        }
    }
    FocusFirstField();
}

void TfrmLogin::FocusFirstField()
{
    // With several users the last one to sign in is offered: at a shared desk it is usually the same person.
    const int lastIndex = cbxUser->count() > 1 && FOnNeedLastUserId ? cbxUser->findData(FOnNeedLastUserId()) : -1;
    // A single user is selected without asking for the last one: lastIndex is -1 and max turns it
    // into row 0. With three users and the last one in row 2, row 2 is taken. An unknown last user
    // gives -1 and leads to the other branch.
    if (cbxUser->count() == 1 || lastIndex >= 0) {
        cbxUser->setCurrentIndex(std::max(lastIndex, 0));
        edPassword->setFocus();
    } else {
        // A combo box selects its first row by itself when it is filled. Taking that away makes
        // the user choose a name, and LoginClick refuses to go on until one is chosen.
        cbxUser->setCurrentIndex(-1);
        cbxUser->setFocus();
    }
}

void TfrmLogin::FillGroups(int id)
{
    cbxGroups->clear();
    FGroups.reset();
    if (FOnNeedGroupsList)
        FOnNeedGroupsList(FGroups);
    if (!FGroups)
        return;
    // With id 0 every group present is offered; with another id the loop stops at the group that
    // matches, so the list holds one entry, or none if there is no such group.
    for (const auto& [groupId, group] : *FGroups) {
        if (!group)
            continue;
        if (id == 0) {
            cbxGroups->addItem(group->descr, groupId);
        } else if (groupId == id) {
            cbxGroups->addItem(group->descr, groupId);
            break;
        }
    }
    // A new user starts in the group with the fewest rights (the groups' ids grow as the rights shrink:
    // Administrator, Skarbnik, Rozado): more is granted on purpose, never by leaving the list as it opened.
    if (!FGroups->empty())
        cbxGroups->setCurrentIndex(cbxGroups->count() - 1);
}

// Writes the message line of the sign-in panel in bold crimson. An empty text clears it.
void TfrmLogin::ShowInfo(const QString& text)
{
    QFont font = lbInfo->font();
    font.setBold(true);
    lbInfo->setFont(font);
    QPalette palette = lbInfo->palette();
    palette.setColor(QPalette::WindowText, QColor(0xDC, 0x14, 0x3C));
    lbInfo->setPalette(palette);
    lbInfo->setText(text);
}

bool TfrmLogin::VerifyPassword(int idUser, const QString& password)
{
    // Without a callback every password is refused.
    return FOnPswdVerify ? FOnPswdVerify(idUser, password) : false;
}

void TfrmLogin::LoginClick()
{
    try {
        if (cbxUser->currentIndex() < 0) {
            ShowInfo(QStringLiteral("Wybierz najpierw użytkownika z listy"));
            return;
        }
        // Asked before the password is looked at: while a wait runs, the attempt ends here and the
        // callback for checking is not called.
        if (ShowSignInWait(QString()))
            return;
        if (VerifyPassword(cbxUser->currentData().toInt(), edPassword->text())) {
            // Stops any countdown before closing, so the timer does not tick on in a dialog that
            // has been answered.
            StopSignInWait();
            done(mrOk);
            return;
        }
        // A wrong password is not left to be corrected character by character: it is typed anew.
        edPassword->clear();
        edPassword->setFocus();
        // The message must follow the clearing of the field, since that change of text runs
        // edPasswordChangeTracking, which blanks the line. The wait is asked for again because
        // this failure may have started one; if so, both texts are shown together.
        if (!ShowSignInWait(QStringLiteral("Hasło jest nieprawidłowe")))
            ShowInfo(QStringLiteral("Hasło jest nieprawidłowe"));
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TfrmLogin.LoginClick"), QString::fromUtf8(e.what()));
    }
}

bool TfrmLogin::ShowSignInWait(const QString& before)
{
    // Without a callback or a selected user there is no wait.
    const qint64 waitMs =
        FOnSignInWait && cbxUser->currentIndex() >= 0 ? FOnSignInWait(cbxUser->currentData().toInt()) : 0;
    if (waitMs <= 0) {
        StopSignInWait();
        return false;
    }
    // Kept for the ticks to come, so that the reason stays above the countdown and can remain
    // alone once the wait is over.
    FWaitReason = before;
    // Rounded up, so the display does not reach 0 while time is left: 2001 ms shows 3 s, 2000 ms
    // shows 2 s and 1 ms shows 1 s.
    const qint64 seconds = (waitMs + 999) / 1000;
    const QString wait = QStringLiteral("Zbyt wiele błędnych haseł. Kolejna próba za %1 s").arg(seconds);
    ShowInfo(before.isEmpty() ? wait : before + QLatin1Char('\n') + wait);
    btLogin->setEnabled(false);
    // Each tick comes back through this method, so a running timer is left alone instead of being
    // started afresh.
    if (!FWaitTimer->isActive())
        FWaitTimer->start();
    return true;
}

void TfrmLogin::StopSignInWait()
{
    // Read before the timer is stopped, because an active timer is the sign that a countdown is on
    // view. Only then is the line replaced by the reason without the countdown; any other message
    // stays untouched.
    const bool wasWaiting = FWaitTimer->isActive();
    FWaitTimer->stop();
    btLogin->setEnabled(true);
    if (wasWaiting)
        ShowInfo(FWaitReason);
    FWaitReason.clear();
}

void TfrmLogin::SignInWaitTick()
{
    try {
        // The argument is passed by reference and is FWaitReason itself. ShowSignInWait must
        // therefore not read it after StopSignInWait, which clears it.
        ShowSignInWait(FWaitReason);
    } catch (const std::exception& e) {
        // Ends the ticking, otherwise the same failure would be logged four times a second, and
        // makes btLogin usable again.
        StopSignInWait();
        AddToLog(TLogLevel::Error, QStringLiteral("TfrmLogin.SignInWaitTick"), QString::fromUtf8(e.what()));
    }
}

// Checks for empty fields first, then the password rule, then the confirmation, and reports only
// the first problem found. The SoftNet ID may stay empty.
bool TfrmLogin::ValidateNewUser()
{
    // Tested as typed: a lone space is content.
    if (cbxGroups->currentIndex() < 0 || edName->text().isEmpty() || edSurname->text().isEmpty() ||
        edPswd->text().isEmpty()) {
        TDialogs::ShowMessage(QStringLiteral("W celu dodania nowego użytkownika należy wypełnić wszystkie pola"), this);
        return false;
    }
    // An empty answer means the password meets the rule; otherwise the answer is the text to show.
    if (const QString rule = TPasswordHash::RuleViolation(edPswd->text()); !rule.isEmpty()) {
        TDialogs::ShowMessage(rule, this);
        return false;
    }
    if (edPswd->text() != edPswdConfirm->text()) {
        TDialogs::ShowMessage(QStringLiteral("Wprowadzone hasła muszą być takie same"), this);
        return false;
    }
    return true;
}

void TfrmLogin::AddUserClick()
{
    try {
        if (!ValidateNewUser())
            return;
        // The password travels in plain text: the store hashes it when it inserts the row.
        const auto user =
            std::make_unique<TUser>(0, cbxGroups->currentData().toInt(), 1, edName->text(), edSurname->text(),
                                    edPswd->text(), TClock::now(), dbZeroDateTime(), edSoftNetId->text());
        // The callback gets a pointer to an object that is destroyed when this method ends, so it
        // must copy what it wants to keep. If it returns false the dialog stays open with the
        // fields as typed.
        if (FOnAddNewUser && FOnAddNewUser(user.get()))
            done(mrOk);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TfrmLogin.AddUserClick"), QString::fromUtf8(e.what()));
    }
}

void TfrmLogin::cbxUserChange()
{
    // Another user has a wait of their own, or none.
    FWaitReason.clear();
    // Stopped before the field is cleared: while the timer is active, edPasswordChangeTracking
    // treats the line as a countdown and leaves it alone.
    FWaitTimer->stop();
    btLogin->setEnabled(true);
    ShowInfo(QString());
    edPassword->clear();
    // Comes last, because the empty ShowInfo above would wipe a countdown shown earlier. With no
    // user selected it finds no wait and leaves the line empty.
    ShowSignInWait(QString());
}

void TfrmLogin::edPasswordChangeTracking()
{
    // The countdown stays in view while the next password is typed.
    if (!FWaitTimer->isActive())
        ShowInfo(QString());
}

// Run by eventFilter when the focus enters the password field; removes an old message unless it is
// a countdown.
void TfrmLogin::edPasswordEnter()
{
    if (!FWaitTimer->isActive())
        ShowInfo(QString());
}

void TfrmLogin::edSoftNetIdExit()
{
    // Written back only if trimming changed something, since setText moves the cursor and drops
    // the undo history.
    const QString trimmed = trimControl(edSoftNetId->text());
    if (trimmed != edSoftNetId->text())
        edSoftNetId->setText(trimmed);
}

void TfrmLogin::acBckModeEnableExecute()
{
    try {
        if (!FOnBackgroundMode)
            return;
        const bool r = FOnBackgroundMode(true);
        // The button turns to "stop" only once the mode has really started; after a failure it
        // still offers to start.
        if (r)
            bindBackgroundButton(acBckModeDisable);
        // A non-zero tag asks for one silent run: it is reset here and the result message is
        // skipped, so the next run reports again.
        if (ActionTag(acBckModeEnable) != 0) {
            SetActionTag(acBckModeEnable, 0);
            return;
        }
        ShowBackgroundModeResult(true, r);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TfrmLogin.acBckModeEnableExecute"), QString::fromUtf8(e.what()));
    }
}

void TfrmLogin::acBckModeDisableExecute()
{
    try {
        if (!FOnBackgroundMode)
            return;
        const bool r = FOnBackgroundMode(false);
        // If stopping fails the button keeps its "stop" action, so the user can try again.
        if (r)
            bindBackgroundButton(acBckModeEnable);
        ShowBackgroundModeResult(false, r);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TfrmLogin.acBckModeDisableExecute"), QString::fromUtf8(e.what()));
    }
}

// Tells the user in a message box how the switch went; r is what the callback returned and only
// selects the text and the icon.
void TfrmLogin::ShowBackgroundModeResult(bool enable, bool r)
{
    QString text;
    if (enable)
        text = r ? QStringLiteral("Obsługa raportów w tle została włączona")
                 : QStringLiteral("Wystąpił błąd podczas uruchamiania obsługi raportów w tle");
    else
        text = r ? QStringLiteral("Obsługa raportów w tle została wyłączona")
                 : QStringLiteral("Wystąpił błąd podczas zatrzymywania obsługi raportów w tle");
    TDialogs::MessageDlg(text, r ? TMsgDlgType::Confirmation : TMsgDlgType::Warning, TMsgDlgButtons::OK, mrOk, this);
}

bool TfrmLogin::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* widget = qobject_cast<QWidget*>(watched);
        // Esc is taken over only for widgets of this window. One whose window is another, such as
        // an open drop-down list, keeps its own handling of the key.
        if (key->key() != Qt::Key_Escape || !widget || widget->window() != this)
            break;
        // The press is only remembered, and the release closes the dialog. A release whose press
        // went elsewhere, for instance to a message box that Esc has just closed, finds
        // FEscPressed false and does not end the sign-in.
        if (event->type() == QEvent::KeyPress) {
            FEscPressed = true;
            return true;
        }
        // A held key can send repeated releases; only the real one, when the finger leaves the
        // key, may close the dialog.
        if (key->isAutoRepeat())
            return true;
        if (FEscPressed) {
            FEscPressed = false;
            done(mrCancel);
        }
        return true;
    }
    case QEvent::FocusIn: {
        // Only a move between the dialog's own fields counts as entering, not the window becoming active.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // The focus also returns when a popup closes, and that must not wipe a message the user
        // has yet to read.
        if (watched == edPassword && reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            edPasswordEnter();
        break;
    }
    case QEvent::FocusOut:
        if (watched == edSoftNetId)
            edSoftNetIdExit();
        break;
    default:
        break;
    }
    // Focus events are only observed, so they go on to the widget as usual; only Esc is consumed
    // above.
    return QDialog::eventFilter(watched, event);
}

void TfrmLogin::keyPressEvent(QKeyEvent* event)
{
    // Enter presses btLogin at once; QDialog would only animate a click on the default button.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && btLogin->isVisible() &&
        btLogin->isEnabled()) {
        event->accept();
        btLogin->click();
        return;
    }
    // QDialog would close on the press itself; swallowing the key here leaves closing to the
    // release handled in eventFilter.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Centres the dialog in the part of the screen not taken by taskbars. With 1920 x 1040 available
// from 0,0 and a form of 470 x 280, the centres are 959,519 and 234,139, so the window goes to
// 725,380.
void TfrmLogin::showEvent(QShowEvent* event)
{
    // Placed before the window is mapped: a frameless window moved afterwards may not yet know where it stands,
    // and its drop-down lists and messages would open at the screen's corner.
    if (QScreen* current = screen())
        move(current->availableGeometry().center() - rect().center());
    QDialog::showEvent(event);
}

// Gives the Cancel button and other ways of rejecting the dialog the same result as Esc.
void TfrmLogin::reject()
{
    done(mrCancel);
}
