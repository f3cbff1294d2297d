#pragma once

#include "model/userrecords.h"

#include <QDialog>
#include <QMetaObject>
#include <QString>

#include <memory>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QWidget;

// The sign-in dialog, also used to add users (the first administrator at start-up and any user from user
// management). It knows nothing of the database: lists, checks and the background-mode switch come from
// handlers that its creator assigns before SetFormMode. Run it through TDialogs::ExecModal; the result is
// mrOk after a sign-in or an addition, mrCancel when the operator gave up.
class TfrmLogin : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmLogin(QWidget* parent = nullptr);
    ~TfrmLogin() override;

    void SetFormMode(TLoginMode mode, bool showSoftNetId);

    void setOnPasswordVerify(TOnPswdVerify handler) { FOnPswdVerify = std::move(handler); }
    void setOnNeedUsersBaseList(TOnNeedUsersBaseList handler) { FOnNeedUsersList = std::move(handler); }
    void setOnNeedGroupsList(TOnNeedGroupsList handler) { FOnNeedGroupsList = std::move(handler); }
    void setOnAddNewUser(TOnAddNewUser handler) { FOnAddNewUser = std::move(handler); }
    // While a user's wait after wrong passwords runs, the dialog counts it down and takes no password.
    void setOnSignInWait(TOnSignInWait handler) { FOnSignInWait = std::move(handler); }
    // With several users, the one it names is selected first.
    void setOnNeedLastUserId(TOnNeedLastUserId handler) { FOnNeedLastUserId = std::move(handler); }
    // Also binds btBackgroundMode to acBckModeEnable; the button is shown exactly when a handler is given.
    void SetOnBackgroundMode(TOnBackGroungModeClick handler);
    // Background mode already runs (the dialog was opened from the lock panel): the button offers to stop it.
    void SetBackgroundModeRunning(bool running);

    const TOnAddNewUser& OnAddNewUser() const { return FOnAddNewUser; }

    // The unattended start sets this action's tag to 1 and triggers it: background mode starts without
    // any message.
    QAction* GetBckModeEnableAction() const { return acBckModeEnable; }
    // QAction has no tag of its own; it is kept in the dynamic property "tag".
    static int ActionTag(const QAction* action);
    static void SetActionTag(QAction* action, int tag);

    void ShowInfo(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

public slots:
    void reject() override;

private:
    void buildLayout();
    QWidget* buildLoginPanel(QWidget* parent);
    QWidget* buildAddUserPanel(QWidget* parent);
    QLineEdit* addPasswordEdit(QWidget* parent, const QString& name, bool withRevealButton);
    void bindLoginButton(void (TfrmLogin::*handler)());
    void bindBackgroundButton(QAction* action);
    void setFormHeight(int panelHeight);

    void FillUsers();
    void FocusFirstField();
    void FillGroups(int id);
    bool VerifyPassword(int idUser, const QString& password);
    bool ValidateNewUser();
    // Shows the selected user's wait, if any, and keeps counting it down; true while one runs.
    bool ShowSignInWait(const QString& before);
    void StopSignInWait();
    void SignInWaitTick();

    void LoginClick();
    void AddUserClick();
    void cbxUserChange();
    void edPasswordChangeTracking();
    void edPasswordEnter();
    void edSoftNetIdExit();
    void acBckModeEnableExecute();
    void acBckModeDisableExecute();
    void ShowBackgroundModeResult(bool enable, bool r);

    std::unique_ptr<TUsersBaseList> FUsers;
    std::unique_ptr<TGroupsList> FGroups;
    TOnPswdVerify FOnPswdVerify;
    TOnNeedUsersBaseList FOnNeedUsersList;
    TOnNeedGroupsList FOnNeedGroupsList;
    TOnAddNewUser FOnAddNewUser;
    TOnBackGroungModeClick FOnBackgroundMode;
    TOnSignInWait FOnSignInWait;
    TOnNeedLastUserId FOnNeedLastUserId;
    QTimer* FWaitTimer = nullptr;
    // The first line of the message shown above the countdown ("Hasło jest nieprawidłowe" or none).
    QString FWaitReason;

    QMetaObject::Connection FLoginClickConnection;
    QMetaObject::Connection FBackgroundClickConnection;
    // An Esc release closes the dialog only after its press was seen here, not in an open drop-down.
    bool FEscPressed = false;

    QWidget* Panel1 = nullptr;
    QLabel* Label3 = nullptr;
    QWidget* Panel2 = nullptr;
    QPushButton* btLogin = nullptr;
    QPushButton* btCancel = nullptr;
    QPushButton* btBackgroundMode = nullptr;

    QWidget* pnlLogin = nullptr;
    QLabel* lbInfo = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* cbxUser = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* edPassword = nullptr;

    QWidget* pnlAddUser = nullptr;
    QLabel* lbAddUser = nullptr;
    QLabel* Label8 = nullptr;
    QComboBox* cbxGroups = nullptr;
    QLabel* Label4 = nullptr;
    QLineEdit* edName = nullptr;
    QLabel* Label5 = nullptr;
    QLineEdit* edSurname = nullptr;
    QLabel* Label7 = nullptr;
    QLineEdit* edPswd = nullptr;
    QLabel* Label6 = nullptr;
    QLineEdit* edSoftNetId = nullptr;
    QLabel* Label9 = nullptr;
    QLineEdit* edPswdConfirm = nullptr;

    QAction* acBckModeEnable = nullptr;
    QAction* acBckModeDisable = nullptr;
};
