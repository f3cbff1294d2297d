#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

// Helpers shared by the suites: fixture files and JSON comparison that ignores member order.
namespace testsupport {

QString dataPath(const QString& relative);
QByteArray readFixture(const QString& relative);
// Decodes bytes the way the program decodes what a counting machine sends (Windows-1250).
QString decodeMachineText(const QByteArray& bytes);

QJsonValue parseJson(const QString& text);
// Empty when equal; otherwise a readable description of the first difference (objects compared by key).
QString jsonDifference(const QJsonValue& actual, const QJsonValue& expected, const QString& path = QStringLiteral("$"));

} // namespace testsupport
