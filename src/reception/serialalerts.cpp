/*
 * Turns an arriving count into a list of alerts and words each one twice, in Polish for the
 * operator and in English for the journal. A pipeline arrival leads through attach to check, which
 * gathers the totals mismatches, reduces the notes to distinct normalized numbers and passes these
 * to checkSerials for the lookups. The merged list is then sorted by weight and freed of repeats
 * before it is kept, logged and shown. The database lookups share one query object, so they run
 * one after the other. summary stands apart from this path and shortens a finished list for
 * display.
 */
#include "reception/serialalerts.h"

#include "base/journal.h"
#include "model/countingresult.h"
#include "model/printedtotals.h"
#include "reception/reportpipeline.h"
#include "storage/serialindex.h"
#include "storage/watchlist.h"

#include <QHash>
#include <QSet>

#include <algorithm>

QString TSerialAlert::text() const
{
    switch (kind) {
    case DuplicateInCount:
        return QStringLiteral("Numer %1 występuje w tym liczeniu %2 razy").arg(serialNo).arg(times);
    case StoredBefore:
        // The texts go in through one arg call, which replaces all markers in a single pass, so a
        // percent sign inside source is not taken for another marker.
        if (!source.isEmpty())
            return QStringLiteral("Numer %1 był już przyjęty (%2): raport nr %3 z %4")
                .arg(serialNo, source, QString::number(reportId), reportDate);
        return QStringLiteral("Numer %1 był już przyjęty: raport nr %2 z %3")
            .arg(serialNo, QString::number(reportId), reportDate);
    case Suspect:
        if (!source.isEmpty())
            return QStringLiteral("Numer %1 jest na liście podejrzanych numerów: %2").arg(serialNo, source);
        return QStringLiteral("Numer %1 jest na liście podejrzanych numerów").arg(serialNo);
    case TotalsMismatch:
        return message;
    }
    // Reached only when kind holds a value outside the enum, since each named case returns.
    return serialNo;
}

QString TSerialAlert::logText() const
{
    switch (kind) {
    case DuplicateInCount:
        return QStringLiteral("serial number %1 appears %2 times in this count").arg(serialNo).arg(times);
    case StoredBefore:
        // The fourth marker follows the date without a space because the inserted text brings its
        // own: source "X" adds " (X)", an empty source adds nothing.
        return QStringLiteral("serial number %1 already stored in report %2 of %3%4")
            .arg(serialNo, QString::number(reportId), reportDate,
                 source.isEmpty() ? QString() : QStringLiteral(" (") + source + QLatin1Char(')'));
    case Suspect:
        return QStringLiteral("serial number %1 is on the suspect list%2")
            .arg(serialNo, source.isEmpty() ? QString() : QStringLiteral(": ") + source);
    case TotalsMismatch:
        return logMessage;
    }
    return serialNo;
}

TSerialAlertCheck::TSerialAlertCheck(const QSqlDatabase& database) : FQuery(database)
{
}

QList<TSerialAlert> TSerialAlertCheck::check(const TCalculating& report)
{
    QList<TSerialAlert> alerts;
    for (const TTotalsMismatch& mismatch : CheckPrintedTotals(report)) {
        TSerialAlert a;
        a.kind = TSerialAlert::TotalsMismatch;
        a.message = mismatch.text;
        a.logMessage = mismatch.logText;
        alerts.append(a);
    }

    // Distinct numbers in printed order, with how often each stands and the first note's currency and denomination.
    QStringList serials;
    QHash<QString, int> times;
    QHash<QString, const TCalculatingSerialNo*> firstNote;
    for (const TCalculatingSerialNo& note : report.serialNo) {
        // Normalizing comes before counting, so two spellings of one number that normalize alike
        // count as a duplicate. Notes left with an empty number are skipped, or they would all
        // count as repeats of one another.
        const QString serial = TSerialIndex::normalize(note.serialNo);
        if (serial.isEmpty())
            continue;
        // operator[] starts a new number at 0, so the old value is 0 just once per number. Notes
        // A, B, A give serials A, B with times 2 and 1.
        if (times[serial]++ == 0) {
            serials.append(serial);
            // The pointer refers to a note inside report, so the map may be used only while report
            // lives unchanged.
            firstNote.insert(serial, &note);
        }
    }
    if (!serials.isEmpty())
        alerts.append(checkSerials(report, serials, times, firstNote));

    // Heaviest first; a finding reported twice (two lookups, two list entries) is listed once.
    std::stable_sort(alerts.begin(), alerts.end(),
                     [](const TSerialAlert& a, const TSerialAlert& b) { return a.kind < b.kind; });
    // Repeats are recognized by the operator's text, not by the fields. Two earlier reports with
    // the same number differ in id and stay apart, while alerts that differ only in currency merge
    // into the first.
    QSet<QString> seen;
    QList<TSerialAlert> unique;
    for (const TSerialAlert& a : std::as_const(alerts)) {
        if (!seen.contains(a.text())) {
            seen.insert(a.text());
            unique.append(a);
        }
    }
    return unique;
}

QList<TSerialAlert> TSerialAlertCheck::checkSerials(const TCalculating& report, const QStringList& serials,
                                                    const QHash<QString, int>& times,
                                                    const QHash<QString, const TCalculatingSerialNo*>& firstNote)
{
    // Each lookup below has its own try block, so a failing one keeps the alerts it already added
    // and the next one still runs.
    QList<TSerialAlert> alerts;
    for (const QString& serial : serials) {
        if (times.value(serial) > 1) {
            TSerialAlert a;
            a.kind = TSerialAlert::DuplicateInCount;
            a.serialNo = serial;
            // No null check is needed here: check fills serials and firstNote together, so each
            // listed number has its note.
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
            // Suspects are found by number alone. The currency and denomination of the number's
            // first note then decide whether the list entry applies.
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

void TSerialAlertCheck::attach(TReportPipeline& pipeline, TShowAlerts show, TKeepAlerts keep)
{
    // The callback holds this, so the check object must outlive any arrival the pipeline reports.
    // The alerts are worked out from checked, but keep receives report.
    pipeline.setOnArrival([this, show = std::move(show), keep = std::move(keep)](
                              const TCalculating& report, const TCalculating& checked, bool background) {
        const QList<TSerialAlert> alerts = check(checked);
        // Runs before the early return, so that a count without findings is recorded too.
        if (keep)
            keep(report, alerts, background);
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
    const auto mustShow = [](const TSerialAlert& a) {
        return a.kind == TSerialAlert::Suspect || a.kind == TSerialAlert::TotalsMismatch;
    };
    const bool serialAlerts = std::any_of(alerts.begin(), alerts.end(),
                                          [](const TSerialAlert& a) { return a.kind != TSerialAlert::TotalsMismatch; });
    QStringList lines{serialAlerts ? QStringLiteral("Uwaga! Numery seryjne do sprawdzenia:")
                                   : QStringLiteral("Uwaga! Wydruk do sprawdzenia:")};
    // Room for the others is what the ones that are always shown leave of maxLines.
    qsizetype room = std::max(maxLines, 1) - std::count_if(alerts.begin(), alerts.end(), mustShow);
    // With maxLines 5, two suspects and six duplicates, room is 3: three duplicates are listed and
    // three counted as hidden. Six suspects make room -1, so they all appear and nothing else
    // does. A maxLines below 1 counts as 1.
    qsizetype hidden = 0;
    for (const TSerialAlert& a : alerts) {
        if (mustShow(a)) {
            lines.append(a.text());
        } else if (room > 0) {
            lines.append(a.text());
            --room;
        } else {
            ++hidden;
        }
    }
    if (hidden > 0)
        lines.append(QStringLiteral("… i %1 więcej (%2)").arg(hidden).arg(whereAll));
    return lines.join(QLatin1Char('\n'));
}
