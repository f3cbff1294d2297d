/*
 * Shows a stored printout file as plain text in a read-only window. ShowFile reads and decodes the
 * file first and opens the window only when that worked, so a file that cannot be read leads to a
 * message box instead of an empty view.
 */
#include "ui/rawprintoutview.h"

#include "base/codepage.h"
#include "base/journal.h"
#include "ui/dialogs.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

TfrmRawPrintout::TfrmRawPrintout(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmRawPrintout"));
    setWindowTitle(QStringLiteral("Wydruk z urządzenia"));
    lbFile = new QLabel(this);
    lbFile->setObjectName(QStringLiteral("lbFile"));
    lbFile->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lbFile->setWordWrap(true);
    mmPrintout = new QPlainTextEdit(this);
    mmPrintout->setObjectName(QStringLiteral("mmPrintout"));
    mmPrintout->setReadOnly(true);
    mmPrintout->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Printouts line their columns up with blanks.
    mmPrintout->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("Zamknij"));
    // The Close button has the reject role, so it arrives as rejected() and ends the dialog the
    // way Escape does.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbFile);
    layout->addWidget(mmPrintout, 1);
    layout->addWidget(buttons);
    resize(560, 640);
}

// Blocks until the operator closes the window. The result tells whether the file could be opened,
// not how the window was closed.
bool TfrmRawPrintout::ShowFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // The journal gets the system's reason, while the operator's message names just the file.
        AddToLog(TLogLevel::Error, QStringLiteral("TfrmRawPrintout.ShowFile"),
                 QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        TDialogs::MessageDlg(QStringLiteral("Nie można odczytać wydruku %1").arg(path), TMsgDlgType::Error,
                             TMsgDlgButtons::OK, mrOk, this);
        return false;
    }
    QString text = decodeWindows1250(file.readAll());
    // Line ends as the machine sent them (CR LF, CR or LF) all show as line breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Must follow the replacement of the CR LF pairs: done first, it would turn "A\r\nB" into
    // "A\n\nB" and show a blank line between the two.
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    lbFile->setText(QStringLiteral("Plik: ") + path);
    mmPrintout->setPlainText(text);
    TDialogs::ExecModal(this);
    return true;
}
