#include "integrations/deliverypeers.h"

#include "base/journal.h"
#include "integrations/bankclient.h"
#include "integrations/cashdeskexport.h"

#include <QFileInfo>
#include <QFuture>
#include <QFutureWatcher>

#include <algorithm>
namespace {

// "HTTP 400 Bad Request: bad nominals": the status and what the back office gave as its reason.
QString answerText(const TDefBankResult& result)
{
    QString text = QStringLiteral("HTTP %1 %2").arg(result.status).arg(result.reason);
    if (!result.body.isEmpty())
        text += QStringLiteral(": ") + result.body;
    return text;
}

} // namespace

TDefBankPeer::TDefBankPeer(TDefBankRestClient& client, const QString& moneyCounterId)
    : FClient(client), FMoneyCounterId(moneyCounterId)
{
}

TDefBankPeer::~TDefBankPeer() = default;

bool TDefBankPeer::Takes(TDeliveryEvent event, const TCalculating& report)
{
    if (event != TDeliveryEvent::Count || report.data.IsVoucherCount())
        return false;
    // Nothing counted, in no currency: the back office would book an empty cash-box entry. The count itself is
    // stored as usual; only the bank gets no delivery of it.
    if (report.data.items.isEmpty() && report.data.currency.trimmed().isEmpty()) {
        AddToLogFmt(TLogLevel::Information, QStringLiteral("TDefBankRestClient.SendCalculation"),
                    QStringLiteral("empty count is not sent to the bank, report: %d"), {report.id});
        return false;
    }
    return true;
}

QString TDefBankPeer::newRequestId(const TDelivery& delivery) const
{
    return TDefBankRestClient::MakeRequestId(delivery.destination);
}

bool TDefBankPeer::IsTransientStatus(int status)
{
    return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

void TDefBankPeer::deliver(const TDelivery& delivery, const TCalculating& report, TDone done)
{
    QFuture<TDefBankResult> sent;
    try {
        sent = FClient.SendCalculationResult(delivery.destination, report, delivery.requestId);
    } catch (const std::exception& e) {
        // The count cannot be put into the body; sending it again would not change that.
        done(TDeliveryOutcome::failed(QString::fromUtf8(e.what())));
        return;
    }
    // The watcher belongs to this peer: with the peer replaced, its answer goes nowhere, and the delivery, still
    // waiting in the table, is sent again by the new one.
    auto* watcher = new QFutureWatcher<TDefBankResult>(&FContext);
    QObject::connect(watcher, &QFutureWatcher<TDefBankResult>::finished, watcher, [watcher, done] {
        watcher->deleteLater();
        const QFuture<TDefBankResult> future = watcher->future();
        if (future.resultCount() == 0) {
            done(TDeliveryOutcome::retry(QStringLiteral("the bank client was stopped")));
            return;
        }
        const TDefBankResult result = future.result();
        if (result.delivered())
            done(TDeliveryOutcome::delivered());
        else if (result.configurationFault)
            done(TDeliveryOutcome::misconfigured(
                QStringLiteral("certyfikat banku nie jest akceptowany (%1) – popraw konfigurację").arg(result.error)));
        else if (result.transportFailure)
            done(TDeliveryOutcome::retry(result.error));
        else if (IsTransientStatus(result.status))
            done(TDeliveryOutcome::retry(answerText(result)));
        else if (result.status >= 300)
            done(TDeliveryOutcome::failed(answerText(result)));
        else
            done(TDeliveryOutcome::failed(
                result.status > 0 ? QStringLiteral("HTTP %1 %2: %3").arg(result.status).arg(result.reason, result.error)
                                  : result.error));
    });
    watcher->setFuture(sent);
}

TSoftNetPeer::TSoftNetPeer(const QString& folder, const QString& cashierName, int paceMs)
    : FFolder(folder), FCashierName(cashierName), FPaceMs(std::max(0, paceMs))
{
}

void TSoftNetPeer::noteReading(TReading reading, const QString& folder)
{
    if (reading == FReading)
        return;
    FReading = reading;
    if (reading == TReading::TakesFilesAway)
        AddToLogFmt(TLogLevel::Information, QStringLiteral("TSoftNetPeer.deliver"),
                    QStringLiteral("the cash desk program takes its files away from %s: each next file of a name is "
                                   "written once the previous one is gone"),
                    {folder});
    else
        AddToLogFmt(TLogLevel::Information, QStringLiteral("TSoftNetPeer.deliver"),
                    QStringLiteral("the cash desk program leaves its files in place in %s: files of one name are "
                                   "written at least %d ms apart"),
                    {folder, FPaceMs});
}

bool TSoftNetPeer::Takes(TDeliveryEvent event, const TCalculating& report)
{
    if (event != TDeliveryEvent::Count)
        return false;
    if (report.data.IsVoucherCount()) {
        AddToLogFmt(TLogLevel::Information, QStringLiteral("TSoftNetController.SaveReport"),
                    QStringLiteral("voucher count is not written for the cash desk, report: %d"), {report.id});
        return false;
    }
    return true;
}

void TSoftNetPeer::deliver(const TDelivery& delivery, const TCalculating& report, TDone done)
{
    TSoftNetController controller(FFolder);
    controller.FCashierName = delivery.destination.isEmpty() ? FCashierName : delivery.destination;
    // A count that cannot become a file is told so by the write itself, without waiting its turn.
    const bool becomesFile = !report.data.IsVoucherCount() && TSoftNetController::IsCurrencyCode(report.data.currency);
    const QString fileName = becomesFile ? controller.MakeFileName(report) : QString();
    const QString path = controller.FFilePath + fileName;
    if (becomesFile) {
        const bool present = QFileInfo::exists(path);
        auto last = FLastFiles.find(path);
        if (present && last == FLastFiles.end()) {
            // Left from before this peer (an earlier run): its age is unknown, so the pace counts from now.
            last = FLastFiles.insert(path, {});
            last->since.start();
        }
        if (present && last->since.elapsed() < FPaceMs) {
            const int left = static_cast<int>(FPaceMs - last->since.elapsed());
            done(TDeliveryOutcome::later(
                QStringLiteral("czeka, aż program kasowy odbierze poprzedni plik %1").arg(fileName),
                std::min(left, LookAgainMs)));
            return;
        }
        // Only a file of ours tells how the program reads: one left from before may belong to a program that
        // was not running.
        if (last != FLastFiles.end() && last->ours)
            noteReading(present ? TReading::LeavesFilesInPlace : TReading::TakesFilesAway, controller.FFilePath);
    }
    const TSoftNetController::TWriteResult result = controller.WriteReport(&report);
    switch (result.kind) {
    case TSoftNetController::TWriteResult::Written: {
        TLastFile& written = FLastFiles[path];
        written.since.start();
        written.ours = true;
        done(TDeliveryOutcome::delivered());
        return;
    }
    case TSoftNetController::TWriteResult::WriteFailed:
        done(TDeliveryOutcome::retry(result.message));
        return;
    case TSoftNetController::TWriteResult::Refused:
        break;
    }
    done(TDeliveryOutcome::failed(result.message));
}
