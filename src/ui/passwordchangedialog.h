#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

// Asks for a new password twice and hands it to a handler that stores it. The same rules as for a new
// account hold: at least 8 characters, both fields the same. Run it through TDialogs::ExecModal: mrOk once
// the handler stored the password, mrCancel when the operator gave up.
class TfrmChangePassword : public QDialog
{
    Q_OBJECT

public:
    using TOnChangePassword = std::function<bool(const QString& newPassword)>;

    TfrmChangePassword(const QString& whose, TOnChangePassword handler, QWidget* parent = nullptr);

public slots:
    void reject() override;

private:
    void btOkClick();

    TOnChangePassword FOnChangePassword;
    QLabel* lbWhose = nullptr;
    QLineEdit* edNewPassword = nullptr;
    QLineEdit* edConfirm = nullptr;
    QPushButton* btOk = nullptr;
    QPushButton* btCancel = nullptr;
};
