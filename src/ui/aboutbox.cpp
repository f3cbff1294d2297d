/*
 * Builds a fixed-size dialog with the product's details and two labels that behave like links. A
 * left-button release on one of them arrives in the dialog's event filter, which calls that
 * label's click method. This builds the URL and passes it to openUrl, which uses the replacement
 * opener if one is set and the desktop's handler otherwise.
 */
#include "ui/aboutbox.h"

#include "base/version.h"
#include "ui/dialogs.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

const QString kAddress = u"Norvex Sp. z o.o.\nul. Składowa 17\n61-897 Poznań"_s;
const QString kPhone = u"+48 61 852 47 30"_s;
const QString kEmail = u"biuro@norvex.pl"_s;
const QString kMailSubject = u"Mail z programu Norvex Rozado"_s;

// One opener for the whole program, empty at the start. Returning a reference lets setUrlOpener
// replace the same object that openUrl tests.
std::function<void(const QUrl&)>& urlOpener()
{
    static std::function<void(const QUrl&)> opener;
    return opener;
}

// Only looks like a link: a plain QLabel has no clicked signal, so the caller must install an
// event filter to make it react.
QLabel* linkLabel(const QString& text, const QString& name, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setCursor(Qt::PointingHandCursor);
    QFont underlined = label->font();
    underlined.setUnderline(true);
    label->setFont(underlined);
    return label;
}

} // namespace

// Qt::CustomizeWindowHint drops the default title-bar hints, so the bar gets a title but no close
// button is asked for; OKButton closes the box.
TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(u"AboutBox"_s);
    setWindowTitle(u"O programie..."_s);

    ProductName = new QLabel(u"Norvex kasjer"_s, this);
    ProductName->setObjectName(u"ProductName"_s);
    QFont bold = ProductName->font();
    bold.setBold(true);
    bold.setPointSize(bold.pointSize() + 4);
    ProductName->setFont(bold);

    Version = new QLabel(u"Wersja "_s + GetAppVersion(), this);
    Version->setObjectName(u"Version"_s);

    lbAddress = new QLabel(kAddress, this);
    lbAddress->setObjectName(u"lbAddress"_s);

    lbPhone = linkLabel(kPhone, u"lbPhone"_s, this);
    lbEmail = linkLabel(kEmail, u"lbEmail"_s, this);
    lbPhone->installEventFilter(this);
    lbEmail->installEventFilter(this);

    OKButton = new QPushButton(u"Zamknij"_s, this);
    OKButton->setObjectName(u"OKButton"_s);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, [this] { done(mrOk); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKButton);
    buttons->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ProductName);
    layout->addWidget(Version);
    layout->addSpacing(12);
    layout->addWidget(lbAddress);
    layout->addWidget(lbPhone);
    layout->addWidget(lbEmail);
    layout->addSpacing(12);
    layout->addLayout(buttons);
    // The box takes the size of its contents and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QString TAboutBox::PhoneNumber()
{
    return kPhone;
}

QString TAboutBox::EmailAddress()
{
    return kEmail;
}

QUrl TAboutBox::PhoneUrl()
{
    // Blanks are for reading only; a tel: link allows none.
    QString digits = kPhone;
    digits.remove(u' ');
    return QUrl(u"tel:"_s + digits);
}

QUrl TAboutBox::EmailUrl()
{
    // The subject goes in with its blanks; QUrl's default tolerant parsing copes with them.
    return QUrl(u"mailto:"_s + kEmail + u"?subject="_s + kMailSubject);
}

// Takes effect for boxes already open as well, since the opener is looked up at each click.
void TAboutBox::setUrlOpener(std::function<void(const QUrl&)> opener)
{
    urlOpener() = std::move(opener);
}

void TAboutBox::lbPhoneClick()
{
    openUrl(PhoneUrl());
}

void TAboutBox::lbEmailClick()
{
    openUrl(EmailUrl());
}

bool TAboutBox::eventFilter(QObject* watched, QEvent* event)
{
    // The type is tested first because the cast is valid only for a mouse event. Returning true
    // keeps the release from the label; other events go on to QDialog.
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == lbPhone) {
            lbPhoneClick();
            return true;
        }
        if (watched == lbEmail) {
            lbEmailClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TAboutBox::openUrl(const QUrl& url)
{
    if (urlOpener())
        urlOpener()(url);
    else
        QDesktopServices::openUrl(url);
}
