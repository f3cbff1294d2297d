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
    int ShowModal(const QString& devName, const QString& defaultCOM, bool setDefRunAsTask);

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
