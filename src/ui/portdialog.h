#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

// Asks for the serial port of the machine model being set up. Created once and reused: the caller fills
// cbPorts (SetPorts) before each ShowModal and reads SelectedCOM and UseAsTask after OK.
class TfrmSelectPort : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmSelectPort(QWidget* parent = nullptr);

    // Returns mrOk or mrCancel.
    // "Wybierz port COM" on Windows, "Wybierz port szeregowy" where ports are not named COM.
    static QString PortPrompt();
    // offerUnlisted: a port not in the list (typed before, a pseudo-terminal) is offered as typed; otherwise
    // it counts as gone and the operator chooses again.
    int ShowModal(const QString& devName, const QString& defaultCOM, bool setDefRunAsTask, bool offerUnlisted = false);

    // Replaces the offered port names.
    void SetPorts(const QStringList& ports);

    QString SelectedCOM() const { return FSelected; }
    bool UseAsTask() const;

    // Index of the listed port that names the same device as port (letter case, or "ttyUSB0" against
    // "/dev/ttyUSB0"); -1 when none does.
    int FindPort(const QString& port) const;
    // False for an empty name or one that would break the reader's settings text (";", "=", blanks).
    static bool IsUsablePortName(const QString& port);

    void btOKClick();
    void btCancelClick();

    QLabel* Label1 = nullptr;
    QLabel* lbDeviceName = nullptr;
    QComboBox* cbPorts = nullptr;
    QCheckBox* cbPortAsTask = nullptr;
    QPushButton* btCancel = nullptr;
    QPushButton* btOK = nullptr;

public slots:
    // Escape and any other way of dismissing the dialog count as Cancel.
    void reject() override;

private:
    // The chosen or typed port name.
    QString CurrentPort() const;

    QString FSelected;
};
