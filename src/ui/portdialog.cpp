#include "ui/portdialog.h"

#include "serial/serialreader.h"
#include "ui/dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

TfrmSelectPort::TfrmSelectPort(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(u"frmSelectPort"_s);
    setWindowTitle(u"Konfiguracja połączenia"_s);
    setFixedSize(287, 158);

    Label1 = new QLabel(PortPrompt() + u" dla urządzenia"_s, this);
    Label1->setObjectName(u"Label1"_s);

    lbDeviceName = new QLabel(this);
    lbDeviceName->setObjectName(u"lbDeviceName"_s);
    lbDeviceName->setAlignment(Qt::AlignCenter);

    cbPorts = new QComboBox(this);
    cbPorts->setObjectName(u"cbPorts"_s);
#ifndef Q_OS_WIN
    // A port may be typed: a device that is not plugged in yet, or a stable /dev/serial/by-id name.
    cbPorts->setEditable(true);
    cbPorts->setInsertPolicy(QComboBox::NoInsert);
#endif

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
    // A typed port is confirmed with Enter as a chosen one is: the field itself would keep the key.
    if (QLineEdit* edit = cbPorts->lineEdit())
        connect(edit, &QLineEdit::returnPressed, this, &TfrmSelectPort::btOKClick);
    connect(btCancel, &QPushButton::clicked, this, &TfrmSelectPort::btCancelClick);
}

QString TfrmSelectPort::PortPrompt()
{
#ifdef Q_OS_WIN
    return u"Wybierz port COM"_s;
#else
    // Ports are named /dev/tty... here: "COM" would send the operator looking for a name that is not there.
    return u"Wybierz port szeregowy"_s;
#endif
}

int TfrmSelectPort::ShowModal(const QString& devName, const QString& defaultCOM, bool setDefRunAsTask,
                              bool offerUnlisted)
{
    lbDeviceName->setText(devName);

    cbPorts->setCurrentIndex(FindPort(defaultCOM));
    // A port in use that the list does not name (typed before: a pseudo-terminal, a by-id path) is offered
    // again, so that a change of model does not ask for it anew; a saved port that is gone is not.
    if (cbPorts->currentIndex() < 0) {
        if (offerUnlisted)
            cbPorts->setEditText(defaultCOM);
        else
            cbPorts->clearEditText();
    }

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

int TfrmSelectPort::FindPort(const QString& port) const
{
    if (port.isEmpty())
        return -1;
    // Port names typed into a settings file on another station may differ in letter case only.
    for (int i = 0; i < cbPorts->count(); ++i)
        if (cbPorts->itemText(i).compare(port, Qt::CaseInsensitive) == 0)
            return i;
    // A saved short name ("ttyUSB0") and the listed path ("/dev/ttyUSB0") are the same device.
    QString caption;
    QByteArray wanted;
    TRS232::ResolvePortName(port, caption, wanted);
    for (int i = 0; i < cbPorts->count(); ++i) {
        QByteArray listed;
        TRS232::ResolvePortName(cbPorts->itemText(i), caption, listed);
        if (listed == wanted)
            return i;
    }
    return -1;
}

QString TfrmSelectPort::CurrentPort() const
{
    if (cbPorts->isEditable())
        return cbPorts->currentText().trimmed();
    return cbPorts->currentIndex() < 0 ? QString() : cbPorts->currentText();
}

bool TfrmSelectPort::IsUsablePortName(const QString& port)
{
    // The name becomes one value of the reader's "name=value;..." settings text.
    static const QRegularExpression forbidden(u"[;=\\s]"_s);
    return !port.isEmpty() && !port.contains(forbidden);
}

void TfrmSelectPort::btOKClick()
{
    const QString port = CurrentPort();
    if (port.isEmpty()) {
        TDialogs::ShowMessage(PortPrompt() + u" przed zatwierdzeniem"_s, this);
        return;
    }
    if (!IsUsablePortName(port)) {
        TDialogs::ShowMessage(u"Nieprawidłowa nazwa portu: %1"_s.arg(port), this);
        return;
    }
    FSelected = port;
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
