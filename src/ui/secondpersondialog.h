#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TdmUsers;

// What the report dialog asks of a second person: given why, the name of whoever confirmed it, empty when
// nobody did. A small interface of its own, so that the dialog and its tests need no user store.
using TSecondPersonConfirm = std::function<QString(QWidget* parent, const QString& reason)>;

// "Potwierdzenie drugiej osoby": another active user than the one signed in (the read-only group aside) picks
// their name and types their password. Nobody is signed in or out by it.
class TfrmSecondPerson : public QDialog
{
    Q_OBJECT

public:
    TfrmSecondPerson(TdmUsers& users, int signedInUserId, const QString& reason, QWidget* parent = nullptr);

    // The confirmed person's name and surname after an accepted dialog.
    QString confirmedName() const { return FConfirmed; }
    // The confirmation the main window gives the report dialog.
    static TSecondPersonConfirm confirmation(TdmUsers& users, std::function<int()> signedInUserId);

    QComboBox* cbUser = nullptr;
    QLineEdit* edPassword = nullptr;
    QLabel* lbProblem = nullptr;
    QPushButton* btConfirm = nullptr;

private:
    void tryConfirm();

    TdmUsers& FUsers;
    QString FConfirmed;
};
