#pragma once

#include <QDialog>
#include <QSqlDatabase>
#include <QString>

class QHideEvent;
class QLabel;
class QPushButton;
class QResizeEvent;
class QShowEvent;
class QSqlQueryModel;
class QTableView;
class QWidget;
class TConfiguration;
class TdmUsers;

// Lists every operator account and lets an authorised operator add one or block one. Accounts are never
// deleted or edited here. The main window creates it once and runs it through TDialogs::ExecModal (or
// ShowModal); the grid's query is open only while the window is shown.
class TfrmUsrMgmt : public QDialog
{
    Q_OBJECT

public:
    // The store and the database connection stay the creator's. Without a configuration both SoftNet
    // settings count as off.
    TfrmUsrMgmt(TdmUsers& users, const QSqlDatabase& database, const TConfiguration* configuration = nullptr,
                QWidget* parent = nullptr);
    ~TfrmUsrMgmt() override;

    int ShowModal();

    // Widths of the grid's columns, in the order of the user grid query; the last is the column of wrong
    // passwords that only an administrator sees.
    static const QList<int>& ColumnWidths();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildLayout();
    void FormShow();
    void FormClose();
    void OpenQuery();
    void RefreshQuery();
    void CloseQuery();
    void SetColumnWidths();
    void ApplySoftNetColumn();
    int SelectedRow() const;
    QString CellText(int row, int column) const;
    // The account id of a grid row; -1, told to the operator, when the cell holds no whole number.
    int RowUserId(int row);
    QString RowUserName(int row) const;

    void btNewUserClick();
    void btDeleteUserClick();
    void btUnblockUserClick();
    void btChangePasswordClick();
    // Asks the question (its %1 is the name and surname of the row's account); true on Yes.
    bool ConfirmFor(const QString& question, int row);
    // Blocking one's own account is asked with a warning: the next sign-in will be refused.
    bool ConfirmOwnBlock();
    // Group of the signed-in operator; 0 when nobody is signed in.
    int ActorGroup() const;

    bool softNetActive() const;
    bool softNetUserIdEnabled() const;

    TdmUsers& FUsers;
    QSqlDatabase FDatabase;
    const TConfiguration* FConfiguration = nullptr;
    bool FQueryOpen = false;

    QSqlQueryModel* FDQueryUsers = nullptr;
    QWidget* pnlTop = nullptr;
    QLabel* lbTitle = nullptr;
    QWidget* pnlBottom = nullptr;
    QPushButton* btClose = nullptr;
    QWidget* pnlRight = nullptr;
    QPushButton* btNewUser = nullptr;
    QPushButton* btDeleteUser = nullptr;
    QPushButton* btUnblockUser = nullptr;
    QPushButton* btChangePassword = nullptr;
    QTableView* dbgUsers = nullptr;
};
