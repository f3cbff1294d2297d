/*
 * Turns serial-number hits into CSV bytes. Each text cell is neutralised and then quoted where
 * needed, the cells are joined into lines, and the finished text is encoded once at the end. No
 * state is kept between calls.
 */
#include "reports/serialhitscsv.h"

#include "base/codepage.h"

QString csvNeutralised(const QString& cell)
{
    // front() below needs at least one character.
    if (cell.isEmpty())
        return cell;
    switch (cell.front().unicode()) {
    case u'=':
    case u'+':
    case u'-':
    case u'@':
    case u'\t':
    case u'\r':
        return QLatin1Char('\'') + cell;
    default:
        return cell;
    }
}

namespace {
QString field(const QString& cell)
{
    // Neutralising comes first, since an added opening quote would hide the leading character:
    // =a;b becomes '=a;b and then "'=a;b".
    const QString text = csvNeutralised(cell);
    if (!text.contains(QLatin1Char(';')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')) &&
        !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}
} // namespace

QString serialHitsCsvHeader()
{
    return QStringLiteral("numer_seryjny;nominal;waluta;numer_raportu;data;operator;operacja");
}

QString serialHitCsvLine(const TSerialHit& hit)
{
    // The order must match the header's columns.
    return QStringList{field(hit.serialNo), field(hit.denom),        field(hit.currency), QString::number(hit.reportId),
                       field(hit.date),     field(hit.operatorName), hit.directionText()}
        .join(QLatin1Char(';'));
}

QByteArray serialHitsCsvContent(const QList<TSerialHit>& hits)
{
    QString text = serialHitsCsvHeader() + QStringLiteral("\r\n");
    for (const TSerialHit& hit : hits)
        text += serialHitCsvLine(hit) + QStringLiteral("\r\n");
    return encodeWindows1250(text);
}
