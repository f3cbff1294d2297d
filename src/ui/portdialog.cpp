#include "ui/portdialog.h"

#include "ui/dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

TfrmSelectPort::TfrmSelectPort(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(u"frmSelectPort"_s);
    setWindowTitle(u"Konfiguracja połączenia"_s);
    setFixedSize(287, 158);

    Label1 = new QLabel(u"Wybierz port COM dla urządzenia"_s, this);
    Label1->setObjectName(u"Label1"_s);

    lbDeviceName = new QLabel(this);
    lbDeviceName->setObjectName(u"lbDeviceName"_s);
    lbDeviceName->setAlignment(Qt::AlignCenter);

    cbPorts = new QComboBox(this);
    cbPorts->setObjectName(u"cbPorts"_s);

    cbPortAsTask = new QCheckBox(u"Automatycznie odbieraj raporty z urządzenia"_s, this);
    cbPortAsTask->setObjectName(u"cbPortAsTask"_s);

    btCancel = new QPushButton(u"Anuluj"_s, this);
    btCancel->setObjectName(u"btCancel"_s);
    btCancel->setAutoDefault(false);

    btOK = new QPushButton(u"Zastosuj"_s, this);
    btOK->setObjectName(u"btOK"_s);
    btOK->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btCancel);
    buttons->addWidget(btOK);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(lbDeviceName);
    layout->addWidget(cbPorts);
    layout->addWidget(cbPortAsTask);
    layout->addStretch();
    layout->addLayout(buttons);

    connect(btOK, &QPushButton::clicked, this, &TfrmSelectPort::btOKClick);
    connect(btCancel, &QPushButton::clicked, this, &TfrmSelectPort::btCancelClick);
}

int TfrmSelectPort::ShowModal(const QString& devName, const QString& defaultCOM, bool setDefRunAsTask)
{
    lbDeviceName->setText(devName);

    // Port names typed into a settings file on another station may differ in letter case only.
    int found = -1;
    for (int i = 0; i < cbPorts->count() && !defaultCOM.isEmpty(); ++i) {
        if (cbPorts->itemText(i).compare(defaultCOM, Qt::CaseInsensitive) == 0) {
            found = i;
            break;
        }
    }
    cbPorts->setCurrentIndex(found);

    // The known models always receive automatically: the choice is preset and not offered.
    cbPortAsTask->setChecked(setDefRunAsTask);
    cbPortAsTask->setVisible(!setDefRunAsTask);

    cbPorts->setFocus();
    return TDialogs::ExecModal(this);
}

void TfrmSelectPort::SetPorts(const QStringList& ports)
{
    cbPorts->clear();
    cbPorts->addItems(ports);
}

bool TfrmSelectPort::UseAsTask() const
{
    return cbPortAsTask->isChecked();
}

void TfrmSelectPort::btOKClick()
{
    if (cbPorts->currentIndex() < 0) {
        TDialogs::ShowMessage(u"Wybierz port COM przed zatwierdzeniem"_s, this);
        return;
    }
    FSelected = cbPorts->currentText();
    done(mrOk);
}

void TfrmSelectPort::btCancelClick()
{
    FSelected.clear();
    done(mrCancel);
}

void TfrmSelectPort::reject()
{
    btCancelClick();
}
