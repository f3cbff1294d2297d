#pragma once

#include <QList>
#include <QString>

#include <stdexcept>

// A text that should hold a number but does not. Messages are UTF-8 and name the offending text,
// e.g. "'abc' is not a valid integer value".
class EConvertError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Strict decimal integer: optional "+" or "-", then digits only, within the 32-bit range.
// No blanks, no hexadecimal. Throws EConvertError.
qint32 textToInt32(const QString& text);

// Decimal number with "." as separator and no thousands separator, as a fixed-point amount scaled
// by TCalculatingData::AmountScale. Exact up to four decimals; a fifth decimal rounds half away
// from zero and any further ones are dropped. Throws EConvertError
// ("'x' is not a valid floating point value").
qint64 textToAmount(const QString& text);

class TCalculatingTitle
{
public:
    QString title;

    bool operator==(const TCalculatingTitle&) const = default;
};

class TCalculatingHeader
{
public:
    QString machineId;
    QString user;
    QString time;
    QString date;

    bool operator==(const TCalculatingHeader&) const = default;
};

class TCalculatingSummary
{
public:
    QString fit;
    QString unfit;
    QString amount;

    bool operator==(const TCalculatingSummary&) const = default;
};

class TCalculatingDenomItem : public TCalculatingSummary
{
public:
    QString denom;

    bool operator==(const TCalculatingDenomItem&) const = default;
};

class TCalculatingSerialNo
{
public:
    QString serialNo;
    QString denom;
    QString currency;

    bool operator==(const TCalculatingSerialNo&) const = default;
};

class TCalculatingData
{
public:
    // Amounts are 64-bit integers in units of 1/10 000: 600 PLN is 6 000 000.
    static constexpr qint64 AmountScale = 10000;

    QString mode;
    QString currency;
    QList<TCalculatingDenomItem> items;

    // Value of the count scaled by AmountScale. Voucher count: the amount of the last "BON" line
    // (0 without one); otherwise the sum of denom x fit over all lines. Printed amounts and the
    // summary are not consulted. Throws std::runtime_error
    // "<reason> in method TCalculatingData.TotalAmmount" when a number cannot be read or the sum
    // leaves the 64-bit range.
    qint64 TotalAmmount() const;
    bool IsVoucherCount() const;

    // Plain text of a scaled amount for display and export: "." as separator, no thousands
    // separator, no trailing zeros in the fraction and no fraction when whole
    // (6000000 -> "600", 1505000 -> "150.5", 1 -> "0.0001", -5000 -> "-0.5").
    static QString AmountToText(qint64 amount);

    bool operator==(const TCalculatingData&) const = default;
};

class TCalculating
{
public:
    qint32 direction = -1; // -1 not chosen, 0 pay-in, 1 pay-out
    qint32 id = 0;         // row of the stored report; 0 until stored
    TCalculatingTitle title;
    TCalculatingHeader header;
    TCalculatingData data;
    QList<TCalculatingSerialNo> serialNo;
    TCalculatingSummary summary;
    QString note;
    QString time;

    bool operator==(const TCalculating&) const = default;
};
