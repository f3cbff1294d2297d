#include "reception/reportpipeline.h"

#include "base/journal.h"
#include "devices/devicecontroller.h"
#include "model/serializer.h"
#include "serial/serialreader.h"
#include "storage/reportreader.h"
#include "storage/reportstore.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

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

TReportPipeline::~TReportPipeline() = default;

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

void TReportPipeline::setRawReportData(const QString& text)
{
    // The edit dialog is modal but the main thread keeps serving the serial line: a printout that comes
    // in while an earlier one is being confirmed waits its turn instead of being lost.
    if (FConfirming) {
        FPending.enqueue(text);
        AddToLogFmt(TLogLevel::Information, QStringLiteral("TfrrMain.setRawReportData"),
                    QStringLiteral("report queued until the open report is closed, waiting: %d"),
                    {int(FPending.size())});
        return;
    }
    processPrintout(text);
    while (!FPending.isEmpty() && !FConfirming)
        processPrintout(FPending.dequeue());
}

void TReportPipeline::processPrintout(const QString& text)
{
    const QString where = QStringLiteral("TfrrMain.setRawReportData");
    try {
        if (IsDebugEnabled())
            AddToLog(TLogLevel::Data, where, escSpecialChars(text));
        if (FDebugWindow)
            FDebugWindow(text);
        TDevController* controller = FController ? FController() : nullptr;
        if (!controller)
            throw std::runtime_error("device controller is unassigned");
        const QString json = controller->LoadData(text);
        if (FDebugWindow)
            FDebugWindow(json);
        if (!FMethodAfterCalculating)
            throw std::runtime_error("FMethodAfterCalculating reference is unassigned");
        FLastStored.reset();
        const TCalculatingActionMode method = FMethodAfterCalculating;
        if (method(json, false) && FLastStored) {
            const std::unique_ptr<TCalculating> stored = std::move(FLastStored);
            handOff(*stored);
        }
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, where, what(e));
    }
    FLastStored.reset();
}

void TReportPipeline::handOff(const TCalculating& stored)
{
    if (FOnStored)
        FOnStored(stored);
    // The peers get the count as it was stored: with the operator's direction, note and corrections.
    if (FSoftNet)
        FSoftNet(stored);
    if (FDefBank && !stored.data.IsVoucherCount())
        FDefBank(stored);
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
    try {
        std::unique_ptr<TCalculating> report = reportFromJson(json);
        AddToLog(TLogLevel::Debug, where, json);
        if (report->id == 0)
            arrived(*report, false);
        QStringList changes;
        const int modal = FConfirm ? FConfirm(*report, readOnly, changes) : 2;
        if (modal == 1) {
            FStore.storeReport(report.get(), &changes);
            AddToLog(TLogLevel::Debug, where, QStringLiteral("commit ok"));
            result = true;
            FLastStored = std::move(report);
            if (FRefreshGrid)
                FRefreshGrid();
        } else {
            AddToLog(TLogLevel::Warning, where, QStringLiteral("report edit form was canceled by user"));
        }
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, where, what(e));
        result = false;
        FLastStored.reset();
    }
    FConfirming = false;
    return result;
}

bool TReportPipeline::EditAndSaveReportInBackground(const QString& json, bool /*readOnly*/)
{
    const QString where = QStringLiteral("TfrrMain.EditAndSaveReportInBackground");
    try {
        std::unique_ptr<TCalculating> report = reportFromJson(json);
        AddToLog(TLogLevel::Debug, where, json);
        arrived(*report, true);
        FStore.storeReport(report.get(), nullptr);
        AddToLog(TLogLevel::Debug, where, QStringLiteral("commit ok"));
        FLastStored = std::move(report);
        return true;
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, where, what(e));
        FLastStored.reset();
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
