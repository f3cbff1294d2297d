#include "integrations/cashdeskexport.h"

#include "base/codepage.h"
#include "base/journal.h"

#include <QDir>
#include <QSaveFile>
#include <QStringList>

#include <stdexcept>

namespace {

const QString cWhere = QStringLiteral("TSoftNetController.SaveReport");

// Settings edited by hand often carry stray blanks, tabs or a line break at either end.
QString trimControl(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

bool endsWithSeparator(const QString& path)
{
    if (path.endsWith(QDir::separator()))
        return true;
#ifdef Q_OS_WIN
    return path.endsWith(QLatin1Char('/'));
#else
    return false;
#endif
}

QString asciiUpper(const QString& text)
{
    QString result = text;
    for (QChar& c : result)
        if (c.unicode() >= u'a' && c.unicode() <= u'z')
            c = QChar(char16_t(c.unicode() - u'a' + u'A'));
    return result;
}

} // namespace

TSoftNetController::TSoftNetController(const QString& AFilePath)
{
    FFilePath = trimControl(AFilePath);
    if (!endsWithSeparator(FFilePath))
        FFilePath += QDir::separator();
}

QString TSoftNetController::GetCashierName() const
{
    const QString name = trimControl(FCashierName);
    return name.isEmpty() ? QStringLiteral("000") : name;
}

QString TSoftNetController::DefaultCashierName(const QString& lastUserId, qint32 userId)
{
    const QString configured = trimControl(lastUserId);
    if (!configured.isEmpty())
        return configured;
    return QString::number(userId).rightJustified(3, QLatin1Char(' ')).replace(QLatin1Char(' '), QLatin1Char('0'));
}

QString TSoftNetController::FormatAmount(qint64 n)
{
    return QString::number(n) + QStringLiteral(".00");
}

QString TSoftNetController::MakeDataLine(const TCalculating& report)
{
    QStringList elements;
    for (const TCalculatingDenomItem& item : report.data.items)
        if (textToInt32(item.fit) > 0)
            elements.append(item.denom + QLatin1Char('x') + item.fit);
    // Integer division truncates toward zero, which is what the cash desk expects of the total.
    const qint64 whole = report.data.TotalAmmount() / TCalculatingData::AmountScale;
    return FormatAmount(whole) + QLatin1Char(' ') + elements.join(QLatin1Char(';'));
}

QString TSoftNetController::MakeFileName(const TCalculating& report) const
{
    return QStringLiteral("NOM") + GetCashierName() + QLatin1Char('.') + asciiUpper(report.data.currency);
}

bool TSoftNetController::SaveReport(const TCalculating* report)
{
    try {
        if (!report)
            throw std::runtime_error("report object is not assigned");
        const QString dataLine = MakeDataLine(*report);
        AddToLogFmt(TLogLevel::Debug, cWhere, QStringLiteral("data line: %s"), QVariantList{dataLine});

        const QString path = FFilePath + MakeFileName(*report);
        const QString content = QStringLiteral("CASH\r\n") + dataLine + QStringLiteral("\r\n");
        // The cash desk may read the file at any moment: it must see the old content or the new, never a part.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error(
                QString(QStringLiteral("cannot create file ") + path + QStringLiteral(": ") + file.errorString())
                    .toStdString());
        const QByteArray bytes = EncodeWindows1250(content);
        if (file.write(bytes) != bytes.size() || !file.commit())
            throw std::runtime_error(
                QString(QStringLiteral("cannot write file ") + path + QStringLiteral(": ") + file.errorString())
                    .toStdString());
        AddToLog(TLogLevel::Information, cWhere, QStringLiteral("saved file to ") + path);
        return true;
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, cWhere, QString::fromUtf8(e.what()));
    } catch (...) {
        AddToLog(TLogLevel::Error, cWhere, QStringLiteral("unknown error"));
    }
    return false;
}
