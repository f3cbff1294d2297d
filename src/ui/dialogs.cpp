/*
 * Puts up the program's message boxes, file dialogs and modal runs, or answers them from memory
 * while test mode is on. The blocking calls look at one shared state: with test mode off they run
 * the real Qt dialog, with it on they take the next queued answer or a fallback. That state lives
 * as long as the process, so what one test queues or records is there for the next until reset.
 */
#include "ui/dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {
struct TestState
{
    bool on = false;
    QList<int> answers;
    QStringList fileNames;
    std::function<int(QDialog*)> script;
    QList<TDialogs::TShownMessage> shown;
};

// Built on first use, so a caller from another file's static initialisation still finds it
// constructed.
TestState& state()
{
    static TestState s;
    return s;
}

// The window a dialog belongs over: the given one while it is on the screen; a hidden one (a form just closed,
// the main window before the sign-in) would place it over where that window last stood, so the active window
// takes its place, or none, and the dialog is centred on the screen.
QWidget* parentOr(QWidget* parent)
{
    if (parent && parent->window()->isVisible())
        return parent;
    return QApplication::activeWindow();
}
} // namespace

int TDialogs::MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons, int defaultButton,
                         QWidget* parent)
{
    TestState& s = state();
    if (s.on) {
        // Recorded before an answer is chosen, so messages answered by default are listed too.
        s.shown.append({type, text});
        // A queued answer is returned unchecked: mrOk queued for a Yes/No question comes back as
        // mrOk, which a caller comparing with mrYes takes as a refusal.
        if (!s.answers.isEmpty())
            return s.answers.takeFirst();
        if (buttons == TMsgDlgButtons::OK)
            return mrOk;
        return defaultButton == mrYes ? mrYes : mrNo;
    }

    QMessageBox box(parentOr(parent));
    box.setWindowTitle(QApplication::applicationDisplayName());
    box.setText(text);
    switch (type) {
    case TMsgDlgType::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case TMsgDlgType::Confirmation:
        box.setIcon(QMessageBox::Question);
        break;
    case TMsgDlgType::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case TMsgDlgType::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    }
    if (buttons == TMsgDlgButtons::OK) {
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
        return mrOk;
    }
    QPushButton* yes = box.addButton(QStringLiteral("Tak"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("Nie"), QMessageBox::NoRole);
    box.setDefaultButton(defaultButton == mrYes ? yes : no);
    // Escape and the window's close button count as "Nie", so a dismissed question returns mrNo.
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes ? mrYes : mrNo;
}

void TDialogs::ShowMessage(const QString& text, QWidget* parent)
{
    MessageDlg(text, TMsgDlgType::Information, TMsgDlgButtons::OK, mrOk, parent);
}

QString TDialogs::GetOpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    TestState& s = state();
    // Open and save dialogs share this queue, so paths must be queued in the order the dialogs
    // come up. An empty queue gives the empty string that Qt returns on cancel.
    if (s.on)
        return s.fileNames.isEmpty() ? QString() : s.fileNames.takeFirst();
    return QFileDialog::getOpenFileName(parentOr(parent), caption, dir, filter);
}

QString TDialogs::GetSaveFileName(QWidget* parent, const QString& caption, const QString& proposedPath,
                                  const QString& filter)
{
    TestState& s = state();
    if (s.on)
        return s.fileNames.isEmpty() ? QString() : s.fileNames.takeFirst();
    return QFileDialog::getSaveFileName(parentOr(parent), caption, proposedPath, filter);
}

int TDialogs::ExecModal(QDialog* dialog)
{
    TestState& s = state();
    if (!s.on)
        return dialog->exec();
    if (!s.script)
        return mrCancel;
    // A result left from an earlier run of the same dialog must not reach the script. What the
    // script returns counts, not the dialog's own result.
    dialog->setResult(mrNone);
    dialog->show();
    const int result = s.script(dialog);
    dialog->hide();
    return result;
}

void TDialogs::setTestMode(bool on)
{
    state().on = on;
}

void TDialogs::queueAnswer(int modalResult)
{
    state().answers.append(modalResult);
}

void TDialogs::queueFileName(const QString& path)
{
    state().fileNames.append(path);
}

void TDialogs::setModalScript(std::function<int(QDialog*)> script)
{
    state().script = std::move(script);
}

QList<TDialogs::TShownMessage> TDialogs::shownMessages()
{
    return state().shown;
}

QStringList TDialogs::shownTexts()
{
    QStringList texts;
    for (const TShownMessage& m : std::as_const(state().shown))
        texts << m.text;
    return texts;
}

void TDialogs::clearShown()
{
    state().shown.clear();
}

void TDialogs::reset()
{
    // Test mode itself stays as it was set.
    TestState& s = state();
    s.answers.clear();
    s.fileNames.clear();
    s.script = nullptr;
    s.shown.clear();
}
