/*
 * Lets a second person confirm work with their own password, as a group box for an existing screen
 * or as a dialog around that box. setActor fills the list of possible approvers, and approve hands
 * the chosen id, the typed password and the actor's id to TDualControl, which alone decides. The
 * reason for a refusal goes into the box's own label, so setActor has to come before approve. The
 * dialog repeats this until an approval arrives or it is cancelled.
 */
#include "ui/dualcontroldialog.h"

#include "ui/dialogs.h"
#include "users/userstore.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

TDualControlBox::TDualControlBox(TdmUsers& users, QWidget* parent)
    : QGroupBox(u"Zatwierdzenie przez drugą osobę"_s, parent), FUsers(users)
{
    setObjectName(u"gbDualControl"_s);
    cbApprover = new QComboBox(this);
    cbApprover->setObjectName(u"cbApprover"_s);
    edPassword = new QLineEdit(this);
    edPassword->setObjectName(u"edApproverPassword"_s);
    edPassword->setEchoMode(QLineEdit::Password);
    lbMessage = new QLabel(this);
    lbMessage->setObjectName(u"lbDualMessage"_s);
    lbMessage->setWordWrap(true);
    QPalette palette = lbMessage->palette();
    palette.setColor(QPalette::WindowText, Qt::darkRed);
    lbMessage->setPalette(palette);
    auto* form = new QFormLayout(this);
    auto* who = new QLabel(u"Za&twierdza:"_s, this);
    who->setBuddy(cbApprover);
    auto* password = new QLabel(u"&Hasło:"_s, this);
    password->setBuddy(edPassword);
    form->addRow(who, cbApprover);
    form->addRow(password, edPassword);
    form->addRow(lbMessage);
}

void TDualControlBox::setActor(qint32 actorId)
{
    FActorId = actorId;
    cbApprover->clear();
    for (const auto& [id, user] : FUsers.UsersList()) {
        // The person who did the work is left out, and so is every user whose group may not
        // approve. With actor 5 and permitted users 5 and 8, only 8 is listed.
        if (id == actorId || !TDualControl::mayApprove(user->idGroup))
            continue;
        cbApprover->addItem(u"%1 %2 (%3)"_s.arg(user->name, user->surname, FUsers.GroupIdToName(user->idGroup)), id);
    }
    if (cbApprover->count() == 0)
        showMessage(u"Brak osoby, która może zatwierdzić (Skarbnik lub Administrator)."_s);
}

std::optional<TDualApproval> TDualControlBox::approve(TDualControl::TOutcome* outcome)
{
    TDualControl control(FUsers);
    TDualControl::TOutcome result;
    // With nobody selected the id is -1 and the check still runs, so the refusal text comes from
    // TDualControl like every other one.
    const qint32 approver = cbApprover->currentIndex() >= 0 ? cbApprover->currentData().toInt() : -1;
    std::optional<TDualApproval> approval = control.approve(approver, edPassword->text(), FActorId, result);
    edPassword->clear();
    if (outcome)
        *outcome = result;
    showMessage(result.message);
    if (!approval)
        edPassword->setFocus();
    return approval;
}

void TDualControlBox::showMessage(const QString& text)
{
    lbMessage->setText(text);
}

QString TDualControlBox::message() const
{
    return lbMessage->text();
}

TDualControlDialog::TDualControlDialog(TdmUsers& users, qint32 actorId, const QString& what, QWidget* parent)
    : QDialog(parent), FBox(new TDualControlBox(users, this))
{
    setObjectName(u"frmDualControl"_s);
    setWindowTitle(u"Zatwierdzenie przez drugą osobę"_s);
    FBox->setActor(actorId);
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(what, this);
    text->setWordWrap(true);
    layout->addWidget(text);
    layout->addWidget(FBox);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(u"&Zatwierdź"_s);
    buttons->button(QDialogButtonBox::Cancel)->setText(u"&Anuluj"_s);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        // The dialog closes only on an approval. After a refusal it stays open with the reason
        // shown and the password field focused for another try.
        FApproval = FBox->approve();
        if (FApproval)
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    FBox->passwordEdit()->setFocus();
}

std::optional<TDualApproval> TDualControlDialog::exec(int* modalResult)
{
    // An approval from an earlier run must not survive into this one.
    FApproval.reset();
    const int result = TDialogs::ExecModal(this);
    if (modalResult)
        *modalResult = result;
    return result == QDialog::Accepted ? FApproval : std::nullopt;
}
