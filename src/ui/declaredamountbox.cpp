/*
 * Holds the amount and seal fields of a sealed deposit and keeps a coloured difference label in
 * step with the amount. Setting the fields, setting the counted amount and editing the declared
 * amount all end in showDifference, which parses the field's text anew, so no parsed amount is
 * stored. Unreadable text makes parsing throw EConvertError: check and showDifference catch it,
 * value lets it through, so callers run check first or handle the exception.
 */
#include "ui/declaredamountbox.h"

#include "model/amountformat.h"
#include "model/countingresult.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

using namespace Qt::StringLiterals;

TDeclaredAmountBox::TDeclaredAmountBox(QWidget* parent) : QGroupBox(u"Wpłata zamknięta"_s, parent)
{
    setObjectName(u"gbDeclared"_s);
    edDeclared = new QLineEdit(this);
    edDeclared->setObjectName(u"edDeclared"_s);
    edDeclared->setPlaceholderText(u"np. 1 050,00"_s);
    edSealNo = new QLineEdit(this);
    edSealNo->setObjectName(u"edSealNo"_s);
    edSealNo->setMaxLength(40);
    lbDifference = new QLabel(this);
    lbDifference->setObjectName(u"lbDeclaredDifference"_s);
    QFont bold = lbDifference->font();
    bold.setBold(true);
    lbDifference->setFont(bold);
    // Alt+K and Alt+P reach the fields from anywhere in the dialog.
    auto* declaredLabel = new QLabel(u"&Kwota deklarowana"_s, this);
    declaredLabel->setBuddy(edDeclared);
    auto* sealLabel = new QLabel(u"Nr &plomby / koperty"_s, this);
    sealLabel->setBuddy(edSealNo);
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(6, 2, 6, 2);
    layout->addWidget(declaredLabel, 0, 0);
    layout->addWidget(edDeclared, 0, 1);
    layout->addWidget(lbDifference, 0, 2);
    layout->addWidget(sealLabel, 0, 3);
    layout->addWidget(edSealNo, 0, 4);
    layout->setColumnStretch(2, 1);
    connect(edDeclared, &QLineEdit::textChanged, this, [this] { showDifference(); });
}

void TDeclaredAmountBox::setValue(const TDeclaredAmount& value)
{
    edDeclared->setText(value.declared ? FormatAmount(*value.declared) : QString());
    edSealNo->setText(value.sealNo);
    // setText emits textChanged only when the text really changes, so this call covers refilling
    // the field with the text it already holds.
    showDifference();
}

TDeclaredAmount TDeclaredAmountBox::value() const
{
    TDeclaredAmount v;
    v.declared = TDeclaredAmount::parseAmount(edDeclared->text());
    v.sealNo = edSealNo->text().trimmed();
    return v;
}

void TDeclaredAmountBox::setCounted(qint64 counted, const QString& unit)
{
    // Both are kept because later edits of the declared amount compare against them again.
    FCounted = counted;
    FUnit = unit;
    showDifference();
}

void TDeclaredAmountBox::setReadOnly(bool readOnly)
{
    edDeclared->setReadOnly(readOnly);
    edSealNo->setReadOnly(readOnly);
}

bool TDeclaredAmountBox::check()
{
    try {
        (void)TDeclaredAmount::parseAmount(edDeclared->text());
        return true;
    } catch (const EConvertError&) {
        edDeclared->setFocus(Qt::OtherFocusReason);
        edDeclared->selectAll();
        return false;
    }
}

void TDeclaredAmountBox::showDifference()
{
    QString text;
    QString color;
    try {
        TDeclaredAmount v;
        v.declared = TDeclaredAmount::parseAmount(edDeclared->text());
        text = v.differenceText(FCounted, FUnit);
        // The colour hangs on the exact word differenceText returns for a match: "zgodna" is
        // green, every other text red. Rewording it there means changing it here too.
        color = text == u"zgodna"_s ? u"#2e7d32"_s : u"#c62828"_s;
    } catch (const EConvertError&) {
        text = u"nieprawidłowa kwota"_s;
        color = u"#c62828"_s;
    }
    lbDifference->setText(text);
    lbDifference->setStyleSheet(u"color: %1;"_s.arg(color));
}
