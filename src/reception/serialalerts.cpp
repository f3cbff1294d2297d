#include "reception/serialalerts.h"

#include "base/journal.h"
#include "model/countingresult.h"
#include "reception/reportpipeline.h"
#include "storage/serialindex.h"
#include "storage/watchlist.h"

#include <QHash>

#include <algorithm>

QString TSerialAlert::text() const
{
    switch (kind) {
    case DuplicateInCount:
        return QStringLiteral("Numer %1 występuje w tym liczeniu %2 razy").arg(serialNo).arg(times);
    case StoredBefore:
        if (!source.isEmpty())
            return QStringLiteral("Numer %1 był już przyjęty (%2): raport nr %3 z %4")
                .arg(serialNo, source, QString::number(reportId), reportDate);
        return QStringLiteral("Numer %1 był już przyjęty: raport nr %2 z %3")
            .arg(serialNo, QString::number(reportId), reportDate);
    case Suspect:
        if (!source.isEmpty())
            return QStringLiteral("Numer %1 jest na liście podejrzanych numerów: %2").arg(serialNo, source);
        return QStringLiteral("Numer %1 jest na liście podejrzanych numerów").arg(serialNo);
    }
    return serialNo;
}

QString TSerialAlert::logText() const
{
    switch (kind) {
    case DuplicateInCount:
        return QStringLiteral("serial number %1 appears %2 times in this count").arg(serialNo).arg(times);
    case StoredBefore:
        return QStringLiteral("serial number %1 already stored in report %2 of %3%4")
            .arg(serialNo, QString::number(reportId), reportDate,
                 source.isEmpty() ? QString() : QStringLiteral(" (") + source + QLatin1Char(')'));
    case Suspect:
        return QStringLiteral("serial number %1 is on the suspect list%2")
            .arg(serialNo, source.isEmpty() ? QString() : QStringLiteral(": ") + source);
    }
    return serialNo;
}

TSerialAlertCheck::TSerialAlertCheck(QSqlQuery& query) : FQuery(query)
{
}

QList<TSerialAlert> TSerialAlertCheck::check(const TCalculating& report)
{
    QList<TSerialAlert> alerts;
    // Distinct numbers in printed order, with how often each stands and the first note's currency and denomination.
    QStringList serials;
    QHash<QString, int> times;
    QHash<QString, const TCalculatingSerialNo*> firstNote;
    for (const TCalculatingSerialNo& note : report.serialNo) {
        const QString serial = TSerialIndex::normalize(note.serialNo);
        if (serial.isEmpty())
            continue;
        if (times[serial]++ == 0) {
            serials.append(serial);
            firstNote.insert(serial, &note);
        }
    }
    if (serials.isEmpty())
        return alerts;

    for (const QString& serial : std::as_const(serials)) {
        if (times.value(serial) > 1) {
            TSerialAlert a;
            a.kind = TSerialAlert::DuplicateInCount;
            a.serialNo = serial;
            a.currency = firstNote.value(serial)->currency;
            a.denom = firstNote.value(serial)->denom;
            a.times = times.value(serial);
            alerts.append(a);
        }
    }

    const QString where = QStringLiteral("TSerialAlertCheck.check");
    try {
        for (const TSerialHit& hit :
             TSerialIndex::findStored(FQuery, serials, EarlierCountsPerSerial, report.id > 0 ? report.id : 0)) {
            TSerialAlert a;
            a.kind = TSerialAlert::StoredBefore;
            a.serialNo = hit.serialNo;
            a.currency = hit.currency;
            a.denom = hit.denom;
            a.reportId = hit.reportId;
            a.reportDate = hit.date;
            alerts.append(a);
        }
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, where, QString::fromUtf8(e.what()));
    }
    try {
        for (const TSuspectSerial& suspect : TSuspectList::Find(FQuery, serials)) {
            const TCalculatingSerialNo* note = firstNote.value(suspect.serialNo);
            if (!note || !suspect.matches(note->currency, note->denom))
                continue;
            TSerialAlert a;
            a.kind = TSerialAlert::Suspect;
            a.serialNo = suspect.serialNo;
            a.currency = note->currency;
            a.denom = note->denom;
            a.source = suspect.note;
            alerts.append(a);
        }
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, where, QString::fromUtf8(e.what()));
    }
    if (FExtraLookup) {
        try {
            alerts.append(FExtraLookup(serials));
        } catch (const std::exception& e) {
            AddToLog(TLogLevel::Error, where, QString::fromUtf8(e.what()));
        }
    }
    return alerts;
}

void TSerialAlertCheck::attach(TReportPipeline& pipeline, TShowAlerts show)
{
    pipeline.setOnArrival([this, show = std::move(show)](const TCalculating& report, bool background) {
        const QList<TSerialAlert> alerts = check(report);
        if (alerts.isEmpty())
            return;
        logAlerts(alerts, QStringLiteral("TSerialAlertCheck.check"));
        if (show)
            show(alerts, background);
    });
}

void TSerialAlertCheck::logAlerts(const QList<TSerialAlert>& alerts, const QString& where)
{
    for (const TSerialAlert& a : alerts)
        AddToLog(TLogLevel::Warning, where, a.logText());
}

QString TSerialAlertCheck::summary(const QList<TSerialAlert>& alerts, const QString& whereAll, int maxLines)
{
    QStringList lines{QStringLiteral("Uwaga! Numery seryjne do sprawdzenia:")};
    const qsizetype shown = std::min<qsizetype>(alerts.size(), std::max(maxLines, 1));
    for (qsizetype i = 0; i < shown; ++i)
        lines.append(alerts.at(i).text());
    if (shown < alerts.size())
        lines.append(QStringLiteral("… i %1 więcej (%2)").arg(alerts.size() - shown).arg(whereAll));
    return lines.join(QLatin1Char('\n'));
}
