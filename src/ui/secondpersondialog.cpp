/*
 * Asks a second user to vouch for something by picking their name and typing their password. The
 * constructor fills the list once from the user store, without the signed-in user and the
 * read-only group; tryConfirm checks the password and closes the dialog only when it passes.
 * confirmation wraps this in a function that returns the confirmer's name, or an empty string when
 * the dialog was not accepted.
 */
#include "ui/secondpersondialog.h"

#include "base/journal.h"
#include "ui/dialogs.h"
#include "users/passwordhash.h"
#include "users/userstore.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The group that may only look at counts confirms nothing.
constexpr int kReadOnlyGroup = 3;

} // namespace

TfrmSecondPerson::TfrmSecondPerson(TdmUsers& users, int signedInUserId, const QString& reason, QWidget* parent)
    : QDialog(parent), FUsers(users)
{
    setObjectName(u"frmSecondPerson"_s);
    setWindowTitle(u"Potwierdzenie drugiej osoby"_s);
    auto* lbReason = new QLabel(reason, this);
    lbReason->setWordWrap(true);
    cbUser = new QComboBox(this);
    cbUser->setObjectName(u"cbUser"_s);
    for (const auto& [id, user] : FUsers.UsersList()) {
        if (id == signedInUserId || user->idGroup == kReadOnlyGroup)
            continue;
        // The id travels as item data, and tryConfirm looks the user up by it, not by the shown
        // name. Trimming drops the blank left by an empty surname.
        cbUser->addItem(QString(user->name + u' ' + user->surname).trimmed(), id);
    }
    edPassword = new QLineEdit(this);
    edPassword->setObjectName(u"edPassword"_s);
    edPassword->setEchoMode(QLineEdit::Password);
    lbProblem = new QLabel(this);
    lbProblem->setObjectName(u"lbProblem"_s);
    lbProblem->setStyleSheet(u"color: #c62828;"_s);
    auto* form = new QFormLayout;
    form->addRow(u"&Druga osoba:"_s, cbUser);
    form->addRow(u"&Hasło:"_s, edPassword);
    auto* buttons = new QDialogButtonBox(this);
    btConfirm = buttons->addButton(u"Potwierdzam"_s, QDialogButtonBox::AcceptRole);
    btConfirm->setObjectName(u"btConfirm"_s);
    buttons->addButton(u"Anuluj"_s, QDialogButtonBox::RejectRole);
    // Goes through tryConfirm rather than accept(), so a refused password leaves the dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { tryConfirm(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbReason);
    layout->addLayout(form);
    layout->addWidget(lbProblem);
    layout->addWidget(buttons);
    if (cbUser->count() == 0) {
        lbProblem->setText(u"Brak innego użytkownika, który mógłby potwierdzić."_s);
        btConfirm->setEnabled(false);
    }
}

void TfrmSecondPerson::tryConfirm()
{
    const int id = cbUser->currentData().toInt();
    const TUsersList& list = FUsers.UsersList();
    const auto it = list.find(id);
    // A user who has left the list since the dialog opened is refused like a wrong password. Every
    // result of Check other than Wrong passes.
    if (it == list.end() ||
        TPasswordHash::Check(it->second->password, edPassword->text()) == TPasswordHash::TMatch::Wrong) {
        AddToLog(TLogLevel::Warning, u"TfrmSecondPerson.confirm"_s,
                 u"second person's confirmation refused for user %1"_s.arg(id));
        lbProblem->setText(u"Nieprawidłowe hasło."_s);
        edPassword->clear();
        edPassword->setFocus(Qt::OtherFocusReason);
        return;
    }
    FConfirmed = cbUser->currentText();
    accept();
}

TSecondPersonConfirm TfrmSecondPerson::confirmation(TdmUsers& users, std::function<int()> signedInUserId)
{
    // The store is captured by reference and must outlive the returned function. The signed-in id
    // is asked for at each call, so a change of user in between is followed.
    return [&users, signedInUserId = std::move(signedInUserId)](QWidget* parent, const QString& reason) {
        TfrmSecondPerson dialog(users, signedInUserId ? signedInUserId() : -1, reason, parent);
        return TDialogs::ExecModal(&dialog) == QDialog::Accepted ? dialog.confirmedName() : QString();
    };
}
