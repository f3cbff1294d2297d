#pragma once

#include <QMap>
#include <QQueue>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class TCalculating;
class TDevController;
class TReportStore;

// What to do with a parsed count: takes the counting result JSON and a read-only flag, returns true when
// the report was stored.
using TCalculatingActionMode = std::function<bool(const QString& json, bool readOnly)>;

// The road of one count: printout text → parser JSON → confirmation → one-transaction store → hand-off to
// the integrations. The confirmation step (the edit dialog) and everything else the window supplies are
// injected, so the road runs and is tested without a window. Main thread only.
class TReportPipeline
{
public:
    // Shows the count for confirmation, edits it in place and appends one text per change; returns the
    // modal result (1 = store).
    using TConfirmStep = std::function<int(TCalculating& report, bool readOnly, QStringList& changes)>;
    // Receives a count as it was stored.
    using TStoredHandler = std::function<void(const TCalculating& stored)>;

    TReportPipeline(QSqlQuery& query, TReportStore& store);
    ~TReportPipeline();

    void setDeviceController(std::function<TDevController*()> controller) { FController = std::move(controller); }
    void setConfirmStep(TConfirmStep step) { FConfirm = std::move(step); }
    void setDebugWindow(std::function<void(const QString&)> append) { FDebugWindow = std::move(append); }
    void setAfterStore(std::function<void()> refreshGrid) { FRefreshGrid = std::move(refreshGrid); }
    void setSoftNetExport(TStoredHandler handler) { FSoftNet = std::move(handler); }
    void setDefBankSend(TStoredHandler handler) { FDefBank = std::move(handler); }
    // Told of every count stored by the printout road, before the integrations.
    void setOnStored(TStoredHandler handler) { FOnStored = std::move(handler); }
    // Told of every new count before it is confirmed (background: no dialog follows). Whatever it does or
    // throws, the count goes on to be confirmed and stored.
    using TArrivalHandler = std::function<void(const TCalculating& report, bool background)>;
    void setOnArrival(TArrivalHandler handler) { FOnArrival = std::move(handler); }

    // FMethodAfterCalculating: the step in force (EditAndSaveReport, EditAndSaveReportInBackground or unset).
    void setMethodAfterCalculating(TCalculatingActionMode method) { FMethodAfterCalculating = std::move(method); }
    const TCalculatingActionMode& methodAfterCalculating() const { return FMethodAfterCalculating; }
    // The two steps ready to be put in force.
    TCalculatingActionMode editAction();
    TCalculatingActionMode backgroundAction();

    // Entry for every printout (serial reader, on-demand fetch, text file).
    void hndOnTaskNewReport(const QString& text) { setRawReportData(text); }
    void setRawReportData(const QString& text);
    static QString escSpecialChars(const QString& text);

    bool EditAndSaveReport(const QString& json, bool readOnly);
    bool EditAndSaveReportInBackground(const QString& json, bool readOnly);

    // Answers for the sorter server; called on the main thread.
    std::unique_ptr<QMap<QString, QString>> hndNoeOnGetDevice();
    void hndNoeOnGetStatus(const QString& idDevice, quint8& status, QString& statusMsg);
    void hndNoeOnGetResult(const QString& idDevice, QString& jsonReports, quint8& count);
    void hndNoeOnClearResult();

    // Printouts waiting for the edit dialog to close.
    qsizetype pendingCount() const { return FPending.size(); }
    bool confirming() const { return FConfirming; }

private:
    void processPrintout(const QString& text);
    std::unique_ptr<TCalculating> reportFromJson(const QString& json) const;
    void handOff(const TCalculating& stored);
    void arrived(const TCalculating& report, bool background);

    QSqlQuery& FQuery;
    TReportStore& FStore;
    std::function<TDevController*()> FController;
    TConfirmStep FConfirm;
    std::function<void(const QString&)> FDebugWindow;
    std::function<void()> FRefreshGrid;
    TStoredHandler FSoftNet;
    TStoredHandler FDefBank;
    TStoredHandler FOnStored;
    TArrivalHandler FOnArrival;
    TCalculatingActionMode FMethodAfterCalculating;

    // The last count stored by this run's store call, handed to the integrations after the action returns.
    std::unique_ptr<TCalculating> FLastStored;
    bool FConfirming = false;
    QQueue<QString> FPending;
};
