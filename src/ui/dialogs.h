#pragma once

#include <QList>
#include <QString>

#include <functional>

class QDialog;
class QWidget;

// Modal results used across the program.
enum TModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrYes = 6,
    mrNo = 7,
    mrClose = 8,
};

enum class TMsgDlgType { Information, Confirmation, Warning, Error };
enum class TMsgDlgButtons { OK, YesNo };

// Every message box, file dialog and modal run of the program goes through here, so that a test can
// answer them without a real modal loop: in test mode nothing blocks, every message is recorded, and
// answers come from a queue (or the default button when the queue is empty).
class TDialogs
{
public:
    struct TShownMessage
    {
        TMsgDlgType type;
        QString text;
    };

    static int MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons, int defaultButton = mrNone,
                          QWidget* parent = nullptr);
    // A plain message box with an OK button.
    static void ShowMessage(const QString& text, QWidget* parent = nullptr);
    static QString GetOpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
    static QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& proposedPath,
                                   const QString& filter);
    // Runs a dialog modally and returns its result.
    static int ExecModal(QDialog* dialog);

    // Test hooks.
    static void setTestMode(bool on);
    static void queueAnswer(int modalResult);
    static void queueFileName(const QString& path);
    // Called instead of the modal loop with the shown dialog; returns the modal result. Without a script a
    // modal run in test mode is cancelled.
    static void setModalScript(std::function<int(QDialog*)> script);
    static QList<TShownMessage> shownMessages();
    static QStringList shownTexts();
    static void clearShown();
    static void reset();
};
