#pragma once

#include "drawer/dualcontrol.h"

#include <QDialog>
#include <QGroupBox>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class TdmUsers;

// The second person's part of a screen: who confirms (an active Skarbnik or Administrator other than the one
// who did the work) and their password. Put on the screen of the work itself, so that both people see the
// same figures; approve() checks through TDualControl and says a refusal in the box.
class TDualControlBox : public QGroupBox
{
    Q_OBJECT

public:
    TDualControlBox(TdmUsers& users, QWidget* parent = nullptr);

    // Lists who may confirm the work of actorId (never actorId).
    void setActor(qint32 actorId);
    // The approval, or none with the reason shown in the box (and in outcome). The password is cleared either
    // way.
    std::optional<TDualApproval> approve(TDualControl::TOutcome* outcome = nullptr);
    void showMessage(const QString& text);
    QString message() const;

    QComboBox* approverBox() const { return cbApprover; }
    QLineEdit* passwordEdit() const { return edPassword; }

private:
    TdmUsers& FUsers;
    qint32 FActorId = -1;
    QComboBox* cbApprover;
    QLineEdit* edPassword;
    QLabel* lbMessage;
};

// The same as a dialog of its own, for work that has no screen of its own to carry the box.
class TDualControlDialog : public QDialog
{
    Q_OBJECT

public:
    TDualControlDialog(TdmUsers& users, qint32 actorId, const QString& what, QWidget* parent = nullptr);

    // Shows the dialog until an approval is given or the dialog is cancelled.
    std::optional<TDualApproval> exec(int* modalResult = nullptr);
    TDualControlBox* box() const { return FBox; }

private:
    TDualControlBox* FBox;
    std::optional<TDualApproval> FApproval;
};
