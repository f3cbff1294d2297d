/*
 * Builds a dialog with two masked fields and passes an accepted password to a callback that does
 * the storing. OK runs its checks in a fixed order: the password rule, the equality of the fields,
 * then the callback. Each failure shows a message and leaves the dialog open for another try, so
 * mrOk means that the callback returned true.
 */
#include "ui/passwordchangedialog.h"

#include "ui/dialogs.h"
#include "users/passwordhash.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QLineEdit* passwordEdit(QWidget* parent, const QString& name)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}
} // namespace

TfrmChangePassword::TfrmChangePassword(const QString& whose, TOnChangePassword handler, QWidget* parent)
    : QDialog(parent), FOnChangePassword(std::move(handler))
{
    setObjectName(QStringLiteral("frmChangePassword"));
    setWindowTitle(QStringLiteral("Zmiana hasła"));
    setMinimumWidth(380);

    lbWhose = new QLabel(QStringLiteral("Nowe hasło użytkownika %1").arg(whose), this);
    lbWhose->setObjectName(QStringLiteral("lbWhose"));
    edNewPassword = passwordEdit(this, QStringLiteral("edNewPassword"));
    edConfirm = passwordEdit(this, QStringLiteral("edConfirm"));
    btOk = new QPushButton(QStringLiteral("Zmień hasło"), this);
    btOk->setObjectName(QStringLiteral("btOk"));
    btOk->setDefault(true);
    btCancel = new QPushButton(QStringLiteral("Anuluj"), this);
    btCancel->setObjectName(QStringLiteral("btCancel"));

    auto* fields = new QFormLayout();
    fields->addRow(QStringLiteral("Hasło:"), edNewPassword);
    fields->addRow(QStringLiteral("Potwierdź hasło:"), edConfirm);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(btOk);
    buttons->addWidget(btCancel);
    auto* root = new QVBoxLayout(this);
    root->addWidget(lbWhose);
    root->addLayout(fields);
    root->addLayout(buttons);

    connect(btOk, &QPushButton::clicked, this, &TfrmChangePassword::btOkClick);
    connect(btCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    edNewPassword->setFocus();
}

// Escape and the window's close button arrive here. They end with mrCancel, the result the Cancel
// button gives, instead of QDialog's own Rejected.
void TfrmChangePassword::reject()
{
    done(mrCancel);
}

void TfrmChangePassword::btOkClick()
{
    // The rule is tested on the first field alone, so a password that breaks it is reported as
    // such even when the second field differs too.
    if (const QString rule = TPasswordHash::RuleViolation(edNewPassword->text()); !rule.isEmpty()) {
        TDialogs::ShowMessage(rule, this);
        return;
    }
    if (edNewPassword->text() != edConfirm->text()) {
        TDialogs::ShowMessage(QStringLiteral("Wprowadzone hasła muszą być takie same"), this);
        return;
    }
    // An empty handler counts as a failure like one that returns false: both reach the message
    // below, and the typed text stays in the fields.
    if (FOnChangePassword && FOnChangePassword(edNewPassword->text())) {
        done(mrOk);
        return;
    }
    TDialogs::ShowMessage(QStringLiteral("Nie udało się zmienić hasła"), this);
}
