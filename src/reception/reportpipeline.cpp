#include "reception/reportpipeline.h"

#include "base/clock.h"
#include "base/codepage.h"
#include "base/datafolder.h"
#include "base/journal.h"
#include "devices/devicecontroller.h"
#include "model/serializer.h"
#include "reception/printoutinbox.h"
#include "serial/serialreader.h"
#include "storage/dbconnection.h"
#include "storage/deliverystore.h"
#include "storage/reportreader.h"
#include "storage/reportstore.h"
#include "storage/statements.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <algorithm>
#include <stdexcept>

namespace {
QString what(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

int intOrMinusOne(const QString& text)
{
    try {
        return textToInt32(text);
    } catch (const std::exception&) {
        return -1;
    }
}
} // namespace

TReportPipeline::TReportPipeline(const QSqlDatabase& database, TReportStore& store) : FQuery(database), FStore(store)
{
}

TReportPipeline::~TReportPipeline()
{
    setInbox(nullptr);
}

void TReportPipeline::setInbox(TPrintoutInbox* inbox)
{
    if (FInbox) {
        FInbox->setStoredLookup(nullptr);
        FInbox->setReportTimeLookup(nullptr);
    }
    FInbox = inbox;
    if (FInbox) {
        FInbox->setStoredLookup([this](const QString& name) {
            // A statement of its own: the shared one may be walking a result when the inbox is listed.
            QSqlQuery query(databaseOfQuery(FQuery));
            return TReportStore::reportOfPrintout(query, name);
        });
        FInbox->setReportTimeLookup([this](qint32 reportId) { return reportStoredAt(reportId); });
    }
}

QDateTime TReportPipeline::reportStoredAt(qint32 reportId) const
{
    QSqlQuery query(databaseOfQuery(FQuery));
    execSql(query, TDaoSqlite::getReportDate(), {{QStringLiteral("id"), reportId}});
    const QDateTime at =
        query.next() ? QDateTime::fromString(query.value(0).toString(), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                     : QDateTime();
    query.finish();
    return at;
}

bool TReportPipeline::carriesDateAndTime(const TCalculating& report)
{
    return !report.header.date.trimmed().isEmpty() && !report.header.time.trimmed().isEmpty();
}

TReportPipeline::TReprint TReportPipeline::reprintOf(const QString& text, const QString& endMarker,
                                                     const TCalculating& parsed)
{
    TReprint found;
    if (!carriesDateAndTime(parsed) || !holdsCount(parsed))
        return found;
    // A statement of its own: the shared one may be walking a result.
    QSqlQuery lookup(databaseOfQuery(FQuery));
    found.reportId = TReportStore::reportOfDigest(
        lookup, TPrintoutInbox::digestOf(encodeWindows1250(text), encodeWindows1250(endMarker)));
    if (found.reportId > 0) {
        try {
            found.storedAt = reportStoredAt(found.reportId);
        } catch (const std::exception&) {
            // Only the date of the warning is missing.
        }
    }
    return found;
}

TReportPipeline::TReprint TReportPipeline::reprintOf(const QString& text)
{
    TDevController* controller = FController ? FController() : nullptr;
    if (!controller)
        return {};
    std::unique_ptr<TCalculating> parsed;
    try {
        parsed = TSerializer::JSONToObject(controller->LoadData(text));
    } catch (const std::exception&) {
        // No count in it, so no reprint of one either: the road says what is wrong with it.
        return {};
    }
    if (!parsed)
        return {};
    return reprintOf(text, decodeWindows1250(controller->RsEOT()), *parsed);
}

TCalculatingActionMode TReportPipeline::editAction()
{
    return [this](const QString& json, bool readOnly) { return EditAndSaveReport(json, readOnly); };
}

TCalculatingActionMode TReportPipeline::backgroundAction()
{
    return [this](const QString& json, bool readOnly) { return EditAndSaveReportInBackground(json, readOnly); };
}

QString TReportPipeline::escSpecialChars(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 32 || u > 126)
            out += QLatin1Char('[') + QString::number(u) + QLatin1Char(']');
        else
            out += c;
    }
    return out;
}

void TReportPipeline::setRawReportData(const QString& text, const QString& source)
{
    QString inboxFile;
    if (FInbox) {
        try {
            // The machine's bytes: decoding them was one byte to one character and back again.
            inboxFile = FInbox->receive(encodeWindows1250(text), source);
        } catch (const std::exception& e) {
            // Still parsed and stored; when it cannot be stored either, it is held in memory.
            AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.setRawReportData"),
                     QStringLiteral("printout not kept in the inbox: ") + what(e));
        }
    }
    takeUpPrintout(text, inboxFile, source);
}

void TReportPipeline::setHoldPrintouts(bool hold)
{
    // Printouts kept pending while holding are older than anything the line brings from now on.
    if (FHold && !hold)
        FScanDue = true;
    FHold = hold;
}

void TReportPipeline::takeUpPrintout(const QString& text, const QString& inboxFile, const QString& source)
{
    // The edit dialog (or a message about a failed store) is modal but the main thread keeps serving the
    // serial line: a printout that comes in meanwhile waits its turn instead of being lost.
    if (FConfirming || FInPrintout) {
        FPending.enqueue({text, inboxFile, source});
        AddToLogFmt(TLogLevel::Information, QStringLiteral("TfrrMain.setRawReportData"),
                    QStringLiteral("report queued until the open report is closed, waiting: %d"),
                    {int(FPending.size())});
        return;
    }
    // Oldest first: what waits in the inbox from before goes ahead of the new printout.
    if (FInbox && !FHold && (FScanDue || (FRetryDue && FRetryPending))) {
        FPending.enqueue({text, inboxFile, source});
        takeUpPending();
        return;
    }
    takeUp(text, inboxFile, source);
    drainQueue();
}

bool TReportPipeline::reopenPrintout(const QString& inboxFile)
{
    if (FConfirming || FInPrintout)
        return false;
    QFile file(inboxFile);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("cannot read %1: %2").arg(inboxFile, file.errorString()).toStdString());
    const QString text = decodeWindows1250(file.readAll());
    file.close();
    AddToLog(TLogLevel::Information, QStringLiteral("TfrrMain.setRawReportData"),
             QStringLiteral("printout opened again by the operator ") + inboxFile);
    // Taken to an end earlier in this run (cancelled, failed): the operator's word takes it up again.
    FTaken.remove(inboxFile);
    FSaid.remove(inboxFile);
    const QString source = FInbox ? FInbox->find(inboxFile).source : QString();
    takeUp(text, inboxFile, source.isEmpty() ? QStringLiteral("serial") : source);
    drainQueue();
    return true;
}

void TReportPipeline::takeUp(const QString& text, const QString& inboxFile, const QString& source)
{
    if (FHold && inboxFile.isEmpty()) {
        holdForSignIn(text, source);
        return;
    }
    processPrintout(text, inboxFile);
    if (!inboxFile.isEmpty())
        return;
    switch (FLastOutcome) {
    case TOutcome::NotStored:
    case TOutcome::None:
        holdInMemory({text, source, QString()});
        break;
    case TOutcome::Refused:
    case TOutcome::Incomplete:
    case TOutcome::Reprint:
        // No count, but the bytes are kept like any other printout's.
        holdInMemory({text, source, FLastReason});
        break;
    default:
        break;
    }
}

void TReportPipeline::holdForSignIn(const QString& text, const QString& source)
{
    // Nobody is signed in and the inbox could not keep it: it waits in memory as it would wait in the inbox,
    // until the disk takes it and then the next sign-in. The person is told why in words of their own.
    const QString where = QStringLiteral("TfrrMain.setRawReportData");
    if (IsDebugEnabled())
        AddToLog(TLogLevel::Data, where, escSpecialChars(text));
    if (FDebugWindow)
        FDebugWindow(text);
    FLastOutcome = TOutcome::NotStored;
    FLastReason = NobodySignedInReason;
    FLastStoredId = 0;
    AddToLog(TLogLevel::Warning, where,
             QStringLiteral("nobody is signed in and the printout cannot be written: held until the next sign-in"));
    if (FOnNotStored) {
        try {
            FOnNotStored(FLastReason, QString());
        } catch (const std::exception& e) {
            AddToLog(TLogLevel::Error, where, what(e));
        }
    }
    holdInMemory({text, source, QString()});
}

void TReportPipeline::holdInMemory(const THeld& held)
{
    FHeld.append(held);
    AddToLogFmt(TLogLevel::Warning, QStringLiteral("TfrrMain.setRawReportData"),
                QStringLiteral("printout held in memory until it can be written, held: %d"), {int(FHeld.size())});
    heldChanged();
}

void TReportPipeline::heldChanged()
{
    if (!FOnHeldChanged)
        return;
    try {
        FOnHeldChanged(int(FHeld.size()));
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.setRawReportData"), what(e));
    }
}

void TReportPipeline::drainQueue()
{
    while (!FPending.isEmpty() && !FConfirming && !FInPrintout) {
        const TQueued next = FPending.dequeue();
        takeUp(next.text, next.inboxFile, next.source);
    }
}

void TReportPipeline::retryWaiting()
{
    if (FConfirming || FInPrintout)
        return;
    const QString where = QStringLiteral("TfrrMain.retryWaiting");
    // Held printouts first onto the disk; each one written is then an inbox printout like any other.
    while (!FHeld.isEmpty() && FInbox) {
        const THeld held = FHeld.first();
        QString file;
        try {
            file = FInbox->receive(encodeWindows1250(held.text), held.source);
        } catch (const std::exception& e) {
            AddToLog(TLogLevel::Debug, where, QStringLiteral("held printouts still cannot be written: ") + what(e));
            break;
        }
        FHeld.removeFirst();
        AddToLog(TLogLevel::Information, where, QStringLiteral("printout held in memory written to ") + file);
        heldChanged();
        if (!held.failure.isEmpty()) {
            FInbox->markFailed(file, held.failure);
            continue;
        }
        if (FHold)
            continue; // pending in the inbox until the next sign-in
        processPrintout(held.text, file);
        if (FConfirming || FInPrintout)
            return;
    }
    if (FRetryDue && FRetryPending && !FHold)
        takeUpPending();
}

QStringList TReportPipeline::saveHeld()
{
    QStringList places;
    const QString where = QStringLiteral("TfrrMain.saveHeld");
    while (!FHeld.isEmpty()) {
        const THeld held = FHeld.takeFirst();
        const QByteArray bytes = encodeWindows1250(held.text);
        QString place;
        if (FInbox) {
            try {
                place = FInbox->receive(bytes, held.source);
                if (!held.failure.isEmpty())
                    FInbox->markFailed(place, held.failure);
            } catch (const std::exception&) {
                place.clear();
            }
        }
        if (place.isEmpty()) {
            // The data folder's disk is the one that is full: the per-user folder is often on another.
            QString userDir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
            if (userDir.isEmpty())
                userDir = QDir::homePath() + QStringLiteral("/.local/share");
            const QString dir = QDir(userDir).filePath(QStringLiteral("kasjer/held-printouts"));
            const QString path =
                QDir(dir).filePath(TClock::now().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")) +
                                   QStringLiteral("-%1.txt").arg(places.size() + 1, 3, 10, QLatin1Char('0')));
            QFile file(path);
            if (makeFolder(dir) && file.open(QIODevice::WriteOnly | QIODevice::NewOnly) &&
                file.write(bytes) == bytes.size() && file.flush())
                place = path;
            else
                file.remove();
        }
        if (place.isEmpty()) {
            // The last place left: the whole printout in the journal, from where it can be typed back.
            AddToLog(TLogLevel::Data, where, escSpecialChars(held.text));
            place = QStringLiteral("journal");
        }
        AddToLog(TLogLevel::Warning, where, QStringLiteral("printout held in memory at exit saved to ") + place);
        places << place;
    }
    if (!places.isEmpty())
        heldChanged();
    return places;
}

void TReportPipeline::attachReader(TRS232& reader, int reconnectMsecs)
{
    if (FInbox)
        reader.setPrintoutSink(FInbox->lineSink());
    // Posted to an object of this pipeline rather than to the reader: what was read before the reader is
    // replaced or closed still arrives here.
    if (!FReaderContext)
        FReaderContext = std::make_unique<QObject>();
    reader.setOnTaskNewPrintout(
        [this](const QString& text, const QString& inboxFile) { takeUpPrintout(text, inboxFile); },
        FReaderContext.get());
    reader.setReconnectInterval(reconnectMsecs);
}

int TReportPipeline::pendingInInbox() const
{
    return FInbox ? int(FInbox->list(true).size()) : 0;
}

int TReportPipeline::takeUpPending()
{
    if (!FInbox || FHold || FConfirming || FInPrintout)
        return 0;
    const QString where = QStringLiteral("TfrrMain.takeUpPending");
    FScanDue = false;
    FRetryDue = false;
    int done = 0;
    const QList<TInboxPrintout> waiting = FInbox->list(true);
    for (const TInboxPrintout& p : waiting) {
        if (FHold)
            break;
        // Already waiting in this run's queue, or taken to an end by another program since the list was read.
        const bool queued =
            std::any_of(FPending.cbegin(), FPending.cend(), [&p](const TQueued& q) { return q.inboxFile == p.path; });
        if (queued || FInbox->find(p.path).state != TPrintoutState::Pending)
            continue;
        QFile file(p.path);
        if (!file.open(QIODevice::ReadOnly)) {
            AddToLog(TLogLevel::Error, where, QStringLiteral("cannot read %1: %2").arg(p.path, file.errorString()));
            continue;
        }
        AddToLog(TLogLevel::Information, where, QStringLiteral("taking up pending printout ") + p.path);
        processPrintout(decodeWindows1250(file.readAll()), p.path);
        ++done;
        // The cause is still there: the rest waits for the next try.
        if (FLastOutcome == TOutcome::NotStored) {
            FRetryDue = true;
            break;
        }
    }
    drainQueue();
    return done;
}

bool TReportPipeline::holdsCount(const TCalculating& report)
{
    const TCalculatingHeader& h = report.header;
    const bool header = !(h.machineId.isEmpty() && h.user.isEmpty() && h.time.isEmpty() && h.date.isEmpty());
    return header && !report.data.items.isEmpty();
}

bool TReportPipeline::isBlankPrintout(const QString& text, const QString& endMarker)
{
    QStringView rest(text);
    if (!endMarker.isEmpty() && rest.endsWith(endMarker))
        rest.chop(endMarker.size());
    return std::all_of(rest.begin(), rest.end(), [](QChar c) { return c.isSpace() || c.unicode() < 32; });
}

const QString TReportPipeline::IncompleteReason = QStringLiteral("niekompletny wydruk");
const QString TReportPipeline::NobodySignedInReason =
    QStringLiteral("nikt nie jest zalogowany – wydruk zostanie przetworzony po zalogowaniu");

void TReportPipeline::processPrintout(const QString& text, const QString& inboxFile)
{
    const QString where = QStringLiteral("TfrrMain.setRawReportData");
    FLastOutcome = TOutcome::None;
    FLastReason.clear();
    FLastStoredId = 0;
    if (!inboxFile.isEmpty()) {
        if (FTaken.contains(inboxFile)) {
            AddToLog(TLogLevel::Debug, where, QStringLiteral("printout already taken up ") + inboxFile);
            return;
        }
        FTaken.insert(inboxFile);
    }
    FInPrintout = true;
    bool parsed = false;
    const bool inInbox = FInbox && !inboxFile.isEmpty();
    try {
        if (IsDebugEnabled())
            AddToLog(TLogLevel::Data, where, escSpecialChars(text));
        if (FDebugWindow)
            FDebugWindow(text);
        TDevController* controller = FController ? FController() : nullptr;
        const QString endMarker = controller ? decodeWindows1250(controller->RsEOT()) : QString();
        qint32 earlier = 0;
        if (inInbox) {
            QSqlQuery lookup(databaseOfQuery(FQuery));
            earlier = TReportStore::reportOfPrintout(lookup, TPrintoutInbox::nameOf(inboxFile));
        }
        if (earlier > 0) {
            // Another program (an import, a listener's recovery) stored it since it was listed.
            FLastOutcome = TOutcome::AlreadyStored;
            FLastStoredId = earlier;
            FLastReason = QStringLiteral("already stored as id=%1").arg(earlier);
            AddToLog(TLogLevel::Warning, where, FLastReason + QStringLiteral(": ") + inboxFile);
        } else if (isBlankPrintout(text, endMarker)) {
            // Paper fed on with nothing printed: no count, no dialog.
            FLastOutcome = TOutcome::Ignored;
            AddToLog(TLogLevel::Debug, where, QStringLiteral("blank printout ignored ") + inboxFile);
        } else if (FHold && !inboxFile.isEmpty()) {
            FLastOutcome = TOutcome::Held;
            AddToLog(TLogLevel::Information, where,
                     QStringLiteral("nobody is signed in: printout kept pending until the next sign-in ") + inboxFile);
        } else {
            if (!controller)
                throw std::runtime_error("device controller is unassigned");
            const QString json = controller->LoadData(text);
            parsed = true;
            if (FDebugWindow)
                FDebugWindow(json);
            const std::unique_ptr<TCalculating> parsedReport = TSerializer::JSONToObject(json);
            if (parsedReport && !holdsCount(*parsedReport)) {
                // The tail of a printout whose head was lost, or another model's printout: a count of nothing
                // that would carry stray serial numbers. Kept as it is, and the machine can print it again.
                FLastOutcome = TOutcome::Incomplete;
                FLastReason = IncompleteReason;
                AddToLog(TLogLevel::Warning, where,
                         QStringLiteral("the printout holds no count (no header or no denomination lines), not "
                                        "stored: ") +
                             (inboxFile.isEmpty() ? QStringLiteral("not kept on disk") : inboxFile));
            } else {
                if (!FMethodAfterCalculating)
                    throw std::runtime_error("FMethodAfterCalculating reference is unassigned");
                // Asked on every road: the machine's key that prints the last count again must not make it two.
                FReprint = parsedReport && !FStoreReprints ? reprintOf(text, endMarker, *parsedReport) : TReprint();
                if (FReprint.reportId > 0 && inInbox) {
                    // The count found may be this very file's, stored by another program since the look above
                    // (asked after the digest, so it cannot be missed): the store then says already stored.
                    QSqlQuery lookup(databaseOfQuery(FQuery));
                    if (TReportStore::reportOfPrintout(lookup, TPrintoutInbox::nameOf(inboxFile)) > 0)
                        FReprint = {};
                }
                FReprintShown = false;
                FLastStored.reset();
                const TCalculatingActionMode method = FMethodAfterCalculating;
                // The database records the printout with the count, in the same transaction: the inbox's own
                // line about it then needs no flush of its own, and a second store of it is refused.
                if (inInbox)
                    FStore.setSourcePrintout(TPrintoutInbox::nameOf(inboxFile));
                FStore.setSourceDigest(TPrintoutInbox::digestOf(encodeWindows1250(text), encodeWindows1250(endMarker)));
                bool stored = false;
                try {
                    stored = method(json, false) && FLastStored;
                } catch (...) {
                    FStore.setSourcePrintout(QString());
                    FStore.setSourceDigest(QString());
                    FReprint = {};
                    throw;
                }
                FStore.setSourcePrintout(QString());
                FStore.setSourceDigest(QString());
                FReprint = {};
                if (stored) {
                    const std::unique_ptr<TCalculating> count = std::move(FLastStored);
                    FLastOutcome = TOutcome::Stored;
                    FLastStoredId = count->id;
                    // Recorded before it is handed on: whatever follows, the count is stored.
                    recordOutcome(inboxFile, inInbox);
                    handOff(*count);
                } else if (FLastOutcome == TOutcome::None || FLastOutcome == TOutcome::Stored) {
                    FLastOutcome = TOutcome::NotStored;
                    FLastReason = QStringLiteral("the count was not stored");
                }
            }
        }
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, where, what(e));
        if (FLastOutcome == TOutcome::None) {
            // A parser that throws will throw again: no use trying it later.
            FLastOutcome = parsed || !FController || !FController() ? TOutcome::NotStored : TOutcome::Refused;
            FLastReason = what(e);
        }
    }
    FLastStored.reset();
    if (FLastOutcome != TOutcome::Stored)
        recordOutcome(inboxFile);
    // Still pending: it may be taken up again later in this run.
    if (FLastOutcome == TOutcome::Held || FLastOutcome == TOutcome::NotStored || FLastOutcome == TOutcome::None)
        FTaken.remove(inboxFile);
    if (FLastOutcome == TOutcome::NotStored && !inboxFile.isEmpty())
        FRetryDue = true;
    FInPrintout = false;
    // A reprint the operator has just turned down in the dialog needs no second word.
    bool say = FLastOutcome == TOutcome::NotStored || FLastOutcome == TOutcome::Refused ||
               FLastOutcome == TOutcome::Incomplete || FLastOutcome == TOutcome::AlreadyStored ||
               (FLastOutcome == TOutcome::Reprint && !FReprintShown);
    FReprintShown = false;
    if (!inboxFile.isEmpty()) {
        if (FLastOutcome == TOutcome::NotStored) {
            // Taken up again and failing for the same reason: said already.
            if (FSaid.value(inboxFile) == FLastReason)
                say = false;
            else
                FSaid.insert(inboxFile, FLastReason);
        } else {
            FSaid.remove(inboxFile);
        }
    }
    if (say) {
        if (FOnNotStored) {
            try {
                FOnNotStored(FLastReason, inboxFile);
            } catch (const std::exception& e) {
                AddToLog(TLogLevel::Error, where, what(e));
            }
        }
    }
}

void TReportPipeline::recordOutcome(const QString& inboxFile, bool recordedWithCount)
{
    if (!FInbox || inboxFile.isEmpty())
        return;
    switch (FLastOutcome) {
    case TOutcome::Stored:
        FInbox->markStored(inboxFile, FLastStoredId, recordedWithCount);
        break;
    case TOutcome::AlreadyStored:
        FInbox->markStored(inboxFile, FLastStoredId);
        break;
    case TOutcome::Reprint:
        FInbox->markReprint(inboxFile, FLastStoredId);
        break;
    case TOutcome::Cancelled:
        FInbox->markCancelled(inboxFile, FOperatorName ? FOperatorName() : QString());
        break;
    case TOutcome::Ignored:
        FInbox->markIgnored(inboxFile);
        break;
    case TOutcome::Refused:
    case TOutcome::Incomplete:
        FInbox->markFailed(inboxFile, FLastReason);
        break;
    case TOutcome::NotStored:
        FInbox->markPending(inboxFile, FLastReason);
        break;
    case TOutcome::None:
    case TOutcome::Held:
        break;
    }
}

void TReportPipeline::handOff(const TCalculating& stored)
{
    if (FOnStored)
        FOnStored(stored);
}

void TReportPipeline::arrived(const TCalculating& report, bool background)
{
    if (!FOnArrival)
        return;
    try {
        FOnArrival(report, background);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.setRawReportData"), what(e));
    }
}

std::unique_ptr<TCalculating> TReportPipeline::reportFromJson(const QString& json) const
{
    std::unique_ptr<TCalculating> report = TSerializer::JSONToObject(json);
    if (!report)
        throw std::runtime_error(QStringLiteral("Can not create report object from json %1").arg(json).toStdString());
    return report;
}

bool TReportPipeline::EditAndSaveReport(const QString& json, bool readOnly)
{
    const QString where = QStringLiteral("TfrrMain.EditAndSaveReport");
    bool result = false;
    // The earlier report a reprint's dialog opens comes back here while the reprint's own call still runs.
    const bool outer = !FConfirming;
    FConfirming = true;
    bool built = false;
    try {
        std::unique_ptr<TCalculating> report = reportFromJson(json);
        built = true;
        AddToLog(TLogLevel::Debug, where, json);
        if (report->id == 0)
            arrived(*report, false);
        QStringList changes;
        const TReprint reprint = report->id == 0 ? FReprint : TReprint();
        const int modal = FConfirm ? FConfirm(*report, readOnly, changes) : 2;
        if (reprint.reportId > 0)
            FReprintShown = true;
        if (modal == 1) {
            FStore.storeReport(report.get(), &changes);
            AddToLog(TLogLevel::Debug, where, QStringLiteral("commit ok"));
            result = true;
            FLastOutcome = TOutcome::Stored;
            FLastStored = std::move(report);
            if (FRefreshGrid)
                FRefreshGrid();
            if (reprint.reportId > 0)
                AddToLog(
                    TLogLevel::Information, where,
                    QStringLiteral("reprint of report %1 stored as a new count, id: %2 (the operator confirmed it)")
                        .arg(reprint.reportId)
                        .arg(FLastStored->id));
        } else {
            FLastStored.reset();
            AddToLog(TLogLevel::Warning, where, QStringLiteral("report edit form was canceled by user"));
            if (reprint.reportId > 0) {
                FLastOutcome = TOutcome::Reprint;
                FLastStoredId = reprint.reportId;
                FLastReason = TPrintoutInbox::reprintReason(reprint.reportId);
                AddToLog(TLogLevel::Information, where,
                         QStringLiteral("reprint of report %1 not stored").arg(reprint.reportId));
            } else {
                FLastOutcome = TOutcome::Cancelled;
            }
        }
    } catch (const EAlreadyStored& e) {
        AddToLog(TLogLevel::Warning, where, what(e));
        result = false;
        FLastStored.reset();
        FLastOutcome = TOutcome::AlreadyStored;
        FLastStoredId = e.reportId();
        FLastReason = what(e);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, where, what(e));
        result = false;
        FLastStored.reset();
        FLastOutcome = built ? TOutcome::NotStored : TOutcome::Refused;
        FLastReason = what(e);
    }
    if (!outer)
        return result;
    FConfirming = false;
    // A report reopened from the grid is confirmed outside the printout road: what came in meanwhile is
    // taken up now, oldest first.
    if (!FInPrintout)
        drainQueue();
    return result;
}

bool TReportPipeline::EditAndSaveReportInBackground(const QString& json, bool /*readOnly*/)
{
    const QString where = QStringLiteral("TfrrMain.EditAndSaveReportInBackground");
    bool built = false;
    try {
        std::unique_ptr<TCalculating> report = reportFromJson(json);
        built = true;
        AddToLog(TLogLevel::Debug, where, json);
        if (FReprint.reportId > 0) {
            // Nobody is there to decide: it waits in the inbox, and kasjer-cli import --again stores it.
            FLastStored.reset();
            FLastOutcome = TOutcome::Reprint;
            FLastStoredId = FReprint.reportId;
            FLastReason = TPrintoutInbox::reprintReason(FReprint.reportId);
            AddToLog(TLogLevel::Information, where,
                     QStringLiteral("the printout repeats report %1 (the machine printed it again), not stored")
                         .arg(FReprint.reportId));
            return false;
        }
        arrived(*report, true);
        FStore.storeReport(report.get(), nullptr);
        AddToLog(TLogLevel::Debug, where, QStringLiteral("commit ok"));
        FLastOutcome = TOutcome::Stored;
        FLastStored = std::move(report);
        return true;
    } catch (const EAlreadyStored& e) {
        AddToLog(TLogLevel::Warning, where, what(e));
        FLastStored.reset();
        FLastOutcome = TOutcome::AlreadyStored;
        FLastStoredId = e.reportId();
        FLastReason = what(e);
        return false;
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, where, what(e));
        FLastStored.reset();
        FLastOutcome = built ? TOutcome::NotStored : TOutcome::Refused;
        FLastReason = what(e);
        return false;
    }
}

std::unique_ptr<QMap<QString, QString>> TReportPipeline::hndNoeOnGetDevice()
{
    try {
        auto devices = std::make_unique<QMap<QString, QString>>();
        TDevController* controller = FController ? FController() : nullptr;
        if (controller && controller->Rs232())
            devices->insert(controller->Rs232()->PortCaption(), controller->DeviceName());
        return devices;
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.hndNoeOnGetDevice"), what(e));
        return nullptr;
    }
}

void TReportPipeline::hndNoeOnGetStatus(const QString& /*idDevice*/, quint8& status, QString& statusMsg)
{
    try {
        statusMsg.clear();
        TDevController* controller = FController ? FController() : nullptr;
        if (!controller || !controller->Rs232())
            status = 3;
        else
            status = controller->Rs232()->Active() ? 0 : 1;
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.hndNoeOnGetStatus"), what(e));
    }
}

void TReportPipeline::hndNoeOnGetResult(const QString& idDevice, QString& jsonReports, quint8& count)
{
    const QString where = QStringLiteral("TfrrMain.hndNoeOnGetResult");
    QJsonObject answer{{QStringLiteral("id"), idDevice}, {QStringLiteral("result"), QJsonArray()}};
    count = 0;
    try {
        const qint32 lastId = FStore.lastAddedReportId();
        if (lastId > 0) {
            TDBAdapter adapter(FQuery);
            if (const std::unique_ptr<TCalculating> report = adapter.ReportAsObject(lastId)) {
                AddToLogFmt(TLogLevel::Debug, where, QStringLiteral("got complete report from db, id=%d"), {lastId});
                QJsonArray lines;
                for (const TCalculatingDenomItem& item : report->data.items) {
                    lines.append(QJsonObject{{QStringLiteral("curr"), report->data.currency},
                                             {QStringLiteral("denom"), intOrMinusOne(item.denom)},
                                             {QStringLiteral("fit"), intOrMinusOne(item.fit)},
                                             {QStringLiteral("unfit"), intOrMinusOne(item.unfit)}});
                }
                answer.insert(QStringLiteral("result"), lines);
                count = static_cast<quint8>(std::min<qsizetype>(lines.size(), 255));
            }
        }
        jsonReports = QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
        AddToLog(TLogLevel::Debug, where, jsonReports);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, where, what(e));
        jsonReports = QString::fromUtf8(
            QJsonDocument(QJsonObject{{QStringLiteral("id"), idDevice}, {QStringLiteral("result"), QJsonArray()}})
                .toJson(QJsonDocument::Compact));
        count = 0;
    }
}

void TReportPipeline::hndNoeOnClearResult()
{
    FStore.setLastAddedReportId(0);
}
