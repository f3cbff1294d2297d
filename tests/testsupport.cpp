#include "testsupport.h"

#include "base/codepage.h"
#include "base/journal.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <stdexcept>

namespace testsupport {

QString dataPath(const QString& relative)
{
    return QDir(QStringLiteral(KASJER_TEST_DATA)).filePath(relative);
}

QByteArray readFixture(const QString& relative)
{
    QFile f(dataPath(relative));
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read fixture " + relative.toStdString());
    return f.readAll();
}

QString decodeMachineText(const QByteArray& bytes)
{
    return DecodeWindows1250(bytes);
}

QString journalFileText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QStringDecoder(QStringDecoder::Utf16LE).decode(f.readAll()) : QString();
}

QStringList journalEntries()
{
    QStringList lines;
    const QStringList raw = journalText().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    for (const QString& line : raw)
        lines.append(line.mid(line.indexOf(QLatin1Char(']')) + 1));
    return lines;
}

QString journalText()
{
    const QString name = TJournal::fileName();
    return name.isEmpty() ? QString() : journalFileText(name);
}

QString journalTextIn(const QString& dataDir)
{
    const QDir logDir(QDir(dataDir).filePath(QStringLiteral("log")));
    QString text;
    const QStringList names = logDir.entryList({QStringLiteral("kasjer_*.mjf")}, QDir::Files, QDir::Name);
    for (const QString& name : names)
        text += journalFileText(logDir.filePath(name));
    return text;
}

QJsonValue parseJson(const QString& text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw std::runtime_error("invalid JSON: " + error.errorString().toStdString());
    return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
}

QString jsonDifference(const QJsonValue& actual, const QJsonValue& expected, const QString& path)
{
    auto show = [](const QJsonValue& v) -> QString {
        if (v.isObject())
            return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
        if (v.isArray())
            return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
        if (v.isString())
            return QLatin1Char('"') + v.toString() + QLatin1Char('"');
        return v.toVariant().toString();
    };
    if (actual.type() != expected.type())
        return path + QStringLiteral(": got ") + show(actual) + QStringLiteral(", expected ") + show(expected);
    if (expected.isObject()) {
        const QJsonObject a = actual.toObject();
        const QJsonObject e = expected.toObject();
        for (auto it = e.begin(); it != e.end(); ++it) {
            if (!a.contains(it.key()))
                return path + QLatin1Char('.') + it.key() + QStringLiteral(": missing");
            const QString d = jsonDifference(a.value(it.key()), it.value(), path + QLatin1Char('.') + it.key());
            if (!d.isEmpty())
                return d;
        }
        for (auto it = a.begin(); it != a.end(); ++it)
            if (!e.contains(it.key()))
                return path + QLatin1Char('.') + it.key() + QStringLiteral(": unexpected ") + show(it.value());
        return {};
    }
    if (expected.isArray()) {
        const QJsonArray a = actual.toArray();
        const QJsonArray e = expected.toArray();
        if (a.size() != e.size())
            return path + QStringLiteral(": %1 elements, expected %2").arg(a.size()).arg(e.size());
        for (qsizetype i = 0; i < e.size(); ++i) {
            const QString d = jsonDifference(a.at(i), e.at(i), path + QStringLiteral("[%1]").arg(i));
            if (!d.isEmpty())
                return d;
        }
        return {};
    }
    if (actual != expected)
        return path + QStringLiteral(": got ") + show(actual) + QStringLiteral(", expected ") + show(expected);
    return {};
}

} // namespace testsupport
