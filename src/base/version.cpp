#include "base/version.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

QString formatAppVersion(const QString& version)
{
    const QStringList parts = version.split(u'.');
    if (version.isEmpty() || parts.size() > 4)
        return u"?"_s;
    QStringList numbers;
    for (const QString& part : parts) {
        bool ok = false;
        const uint number = part.toUInt(&ok, 10);
        // toUInt accepts surrounding blanks and a sign; a version part is digits only.
        if (!ok || part.isEmpty() || !std::all_of(part.cbegin(), part.cend(), [](QChar c) { return c.isDigit(); }))
            return u"?"_s;
        numbers << QString::number(number);
    }
    while (numbers.size() < 4)
        numbers << u"0"_s;
    return numbers.join(u'.');
}

QString GetAppVersion()
{
#ifdef KASJER_VERSION
    // The build's project version stands in for the version resource an executable carries on Windows.
    return formatAppVersion(QStringLiteral(KASJER_VERSION));
#else
    return u"?"_s;
#endif
}
