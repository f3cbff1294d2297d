#pragma once

#include <QByteArray>
#include <QString>

// Windows-1250, the Polish ANSI code page: what the counting machines print in and what the cash-desk
// program reads. Bytes the code page leaves undefined map to the C1 control of the same number, as the
// Windows conversion does, so decoding never loses a byte.
QString decodeWindows1250(const QByteArray& bytes);
// Characters without a Windows-1250 byte become "?".
QByteArray encodeWindows1250(const QString& text);
