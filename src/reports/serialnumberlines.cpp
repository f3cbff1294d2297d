/*
 * Names, builds and writes a serial-number export in three separate steps that share no state. The
 * name and the content each take the layout, and nothing here checks that they agree. The writer
 * gets finished bytes, so it depends on neither layout nor encoding.
 */
#include "reports/serialnumberlines.h"

#include "base/codepage.h"
#include "reports/serialhitscsv.h"

#include <QSaveFile>

#include <stdexcept>

QString serialNoFileName(TSerialNoLayout layout, const QDateTime& local)
{
    // Resolution is one second: 5 March 2024, 14:07:09 gives 20240305140709.
    const QString stamp = local.toString(QStringLiteral("yyyyMMddHHmmss"));
    switch (layout) {
    case TSerialNoLayout::Cash:
        return QStringLiteral("raport_numeryseryjne_%1.csv").arg(stamp);
    case TSerialNoLayout::Voucher:
        return QStringLiteral("raport_sodexo_sn_%1.csv").arg(stamp);
    }
    return QString();
}

QByteArray serialNoFileContent(TSerialNoLayout layout, const QList<TCalculatingSerialNo>& serials)
{
    const QString lineEnd = QStringLiteral("\r\n");
    QString text;
    // With no serials, Cash still yields this header line and Voucher yields no text.
    if (layout == TSerialNoLayout::Cash)
        text += QStringLiteral("waluta;nominal;numer_seryjny") + lineEnd;
    for (const TCalculatingSerialNo& serial : serials) {
        // What the machine printed is taken as it came; a crafted printout must not become a formula.
        if (layout == TSerialNoLayout::Cash)
            text += csvNeutralised(serial.currency) + QLatin1Char(';') + csvNeutralised(serial.denom) +
                    QLatin1Char(';') + csvNeutralised(serial.serialNo) + lineEnd;
        else
            text += csvNeutralised(serial.serialNo) + lineEnd;
    }
    return encodeWindows1250(text);
}

void writeSerialNoFile(const QString& fileName, const QByteArray& content)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(
            QString(QStringLiteral("cannot create file ") + fileName + QStringLiteral(": ") + file.errorString())
                .toStdString());
    // A short write skips commit(); the target is replaced only on commit, so the QSaveFile
    // destructor then discards what was written.
    if (file.write(content) != content.size() || !file.commit())
        throw std::runtime_error(
            QString(QStringLiteral("cannot write file ") + fileName + QStringLiteral(": ") + file.errorString())
                .toStdString());
}
