#pragma once

#include "drawer/declaredamount.h"

#include <QGroupBox>
#include <QString>

class QLabel;
class QLineEdit;

// The two fields of a sealed deposit in the report dialog: what the customer declared on the slip and the
// seal or bag number, with the difference to the counted amount shown as soon as either changes.
class TDeclaredAmountBox : public QGroupBox
{
    Q_OBJECT

public:
    explicit TDeclaredAmountBox(QWidget* parent = nullptr);

    // Fills the fields (a reopened count's stored value; an empty one for a new count).
    void setValue(const TDeclaredAmount& value);
    // What the fields hold; throws EConvertError when the amount cannot be read.
    TDeclaredAmount value() const;
    // The amount counted now (after every correction) and its unit.
    void setCounted(qint64 counted, const QString& unit);
    void setReadOnly(bool readOnly);
    // False (and the field focused, its text marked) when the amount cannot be read.
    bool check();

    QLineEdit* edDeclared = nullptr;
    QLineEdit* edSealNo = nullptr;
    QLabel* lbDifference = nullptr;

private:
    void showDifference();

    qint64 FCounted = 0;
    QString FUnit;
};
