#pragma once

#include <QByteArray>
#include <QString>

// The sorter's wire is 7-bit ASCII both ways: every other byte, or character, becomes "?". The traffic log
// is written the same way, so that it shows what went over the wire.
QString noeAsciiText(const QByteArray& bytes);
// A surrogate pair is one character and becomes one "?".
QByteArray noeAsciiBytes(const QString& text);
