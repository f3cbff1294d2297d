#pragma once

#include "model/countingresult.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// File side of the serial-number export, kept apart from the save dialog.
enum class TSerialNoLayout {
    Cash,   // "waluta;nominal;numer_seryjny", then currency;denom;serialNo
    Voucher // the voucher numbers alone, no header
};

// "raport_numeryseryjne_<yyyyMMddHHmmss>.csv" or "raport_sodexo_sn_<yyyyMMddHHmmss>.csv" of a local time.
QString serialNoFileName(TSerialNoLayout layout, const QDateTime& local);

// The file's bytes: every line ends with CR LF, fields go in unquoted (a cell that would start a formula with
// its apostrophe, csvNeutralised), the text is Windows-1250 without a
// byte-order mark because that is what the spreadsheet programs of the cash desks open as Polish text.
QByteArray serialNoFileContent(TSerialNoLayout layout, const QList<TCalculatingSerialNo>& serials);

// Replaces the file as a whole or leaves it untouched. Throws std::runtime_error with the reason.
void writeSerialNoFile(const QString& fileName, const QByteArray& content);
