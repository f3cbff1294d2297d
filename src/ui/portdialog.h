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
    QString FSelected;
};
