#include "reception/reportpipeline.h"

#include "base/codepage.h"
#include "base/journal.h"
#include "devices/devicecontroller.h"
#include "model/serializer.h"
#include "reception/printoutinbox.h"
#include "serial/serialreader.h"
#include "storage/deliverystore.h"
#include "storage/reportreader.h"
#include "storage/reportstore.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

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

TReportPipeline::TReportPipeline(QSqlQuery& query, TReportStore& store) : FQuery(query), FStore(store)
{
}

TReportPipeline::~TReportPipeline()
{
    setInbox(nullptr);
}

void TReportPipeline::setInbox(TPrintoutInbox* inbox)
{
    if (FInbox)
        FInbox->setStoredLookup(nullptr);
    FInbox = inbox;
    if (FInbox) {
        FInbox->setStoredLookup([this](const QString& name) {
            // A statement of its own: the shared one may be walking a result when the inbox is listed.
            QSqlQuery query(databaseOfQuery(FQuery));
            return TReportStore::reportOfPrintout(query, name);
        });
    }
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
            // Still parsed and stored; only the copy on disk is missing, and the journal says so.
            AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.setRawReportData"),
                     QStringLiteral("printout not kept in the inbox: ") + what(e));
        }
    }
    takeUpPrintout(text, inboxFile);
}

void TReportPipeline::takeUpPrintout(const QString& text, const QString& inboxFile)
{
    // The edit dialog (or a message about a failed store) is modal but the main thread keeps serving the
    // serial line: a printout that comes in meanwhile waits its turn instead of being lost.
    if (FConfirming || FInPrintout) {
        FPending.enqueue({text, inboxFile});
        AddToLogFmt(TLogLevel::Information, QStringLiteral("TfrrMain.setRawReportData"),
                    QStringLiteral("report queued until the open report is closed, waiting: %d"),
                    {int(FPending.size())});
        return;
    }
    processPrintout(text, inboxFile);
    drainQueue();
}

void TReportPipeline::drainQueue()
{
    while (!FPending.isEmpty() && !FConfirming && !FInPrintout) {
        const TQueued next = FPending.dequeue();
        processPrintout(next.text, next.inboxFile);
    }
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
        // The cause is still there: the rest waits for the next start (or kasjer-cli import).
        if (FLastOutcome == TOutcome::NotStored)
            break;
    }
    drainQueue();
    return done;
}

bool TReportPipeline::isBlankPrintout(const QString& text, const QString& endMarker)
{
    QStringView rest(text);
    if (!endMarker.isEmpty() && rest.endsWith(endMarker))
        rest.chop(endMarker.size());
    return std::all_of(rest.begin(), rest.end(), [](QChar c) { return c.isSpace() || c.unicode() < 32; });
}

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
    try {
        if (IsDebugEnabled())
            AddToLog(TLogLevel::Data, where, escSpecialChars(text));
        if (FDebugWindow)
            FDebugWindow(text);
        TDevController* controller = FController ? FController() : nullptr;
        const QString endMarker = controller ? decodeWindows1250(controller->RsEOT()) : QString();
        if (isBlankPrintout(text, endMarker)) {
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
            if (!FMethodAfterCalculating)
                throw std::runtime_error("FMethodAfterCalculating reference is unassigned");
            FLastStored.reset();
            const TCalculatingActionMode method = FMethodAfterCalculating;
            // The database records the printout with the count, in the same transaction: the inbox's own line
            // about it then needs no flush of its own.
            const bool recordedWithCount = FInbox && !inboxFile.isEmpty();
            if (recordedWithCount)
                FStore.setSourcePrintout(TPrintoutInbox::nameOf(inboxFile));
            bool stored = false;
            try {
                stored = method(json, false) && FLastStored;
            } catch (...) {
                FStore.setSourcePrintout(QString());
                throw;
            }
            FStore.setSourcePrintout(QString());
            if (stored) {
                const std::unique_ptr<TCalculating> count = std::move(FLastStored);
                FLastOutcome = TOutcome::Stored;
                FLastStoredId = count->id;
                // Recorded before it is handed on: whatever follows, the count is stored.
                recordOutcome(inboxFile, recordedWithCount);
                handOff(*count);
            } else if (FLastOutcome == TOutcome::None || FLastOutcome == TOutcome::Stored) {
                FLastOutcome = TOutcome::NotStored;
                FLastReason = QStringLiteral("the count was not stored");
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
    FInPrintout = false;
    if (FLastOutcome == TOutcome::NotStored || FLastOutcome == TOutcome::Refused) {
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
    case TOutcome::Cancelled:
        FInbox->markCancelled(inboxFile, FOperatorName ? FOperatorName() : QString());
        break;
    case TOutcome::Ignored:
        FInbox->markIgnored(inboxFile);
        break;
    case TOutcome::Refused:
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
    FConfirming = true;
    bool built = false;
    try {
        std::unique_ptr<TCalculating> report = reportFromJson(json);
        built = true;
        AddToLog(TLogLevel::Debug, where, json);
        if (report->id == 0)
            arrived(*report, false);
        QStringList changes;
        const int modal = FConfirm ? FConfirm(*report, readOnly, changes) : 2;
        if (modal == 1) {
            FStore.storeReport(report.get(), &changes);
            AddToLog(TLogLevel::Debug, where, QStringLiteral("commit ok"));
            result = true;
            FLastOutcome = TOutcome::Stored;
            FLastStored = std::move(report);
            if (FRefreshGrid)
                FRefreshGrid();
        } else {
            FLastOutcome = TOutcome::Cancelled;
            AddToLog(TLogLevel::Warning, where, QStringLiteral("report edit form was canceled by user"));
        }
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, where, what(e));
        result = false;
        FLastStored.reset();
        FLastOutcome = built ? TOutcome::NotStored : TOutcome::Refused;
        FLastReason = what(e);
    }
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
        arrived(*report, true);
        FStore.storeReport(report.get(), nullptr);
        AddToLog(TLogLevel::Debug, where, QStringLiteral("commit ok"));
        FLastOutcome = TOutcome::Stored;
        FLastStored = std::move(report);
        return true;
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
