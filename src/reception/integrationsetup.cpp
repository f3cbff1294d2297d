#include "reception/integrationsetup.h"

#include "reception/reportpipeline.h"
#include "base/settingsfile.h"
#include "base/journal.h"
#include "integrations/bankclient.h"
#include "integrations/cashdeskexport.h"
#include "integrations/sorterserver.h"
#include "model/countingresult.h"
#include "storage/reportstore.h"

#include <QRegularExpression>

TIntegrationSetup::TIntegrationSetup(TConfiguration& configuration, TReportPipeline& pipeline, TReportStore& store,
                                     std::function<int()> currentUserId)
    : FConfiguration(configuration), FPipeline(pipeline), FStore(store), FCurrentUserId(std::move(currentUserId))
{
    FPipeline.setSoftNetExport([this](const TCalculating& stored) {
        if (FSoftNetController)
            FSoftNetController->SaveReport(&stored);
    });
    // The send runs off the main thread; its outcome is logged by the client.
    FPipeline.setDefBankSend([this](const TCalculating& stored) {
        if (FDefbankController)
            FDefbankController->SendCalculationAsync(FDefbankCounterId, stored);
    });
}

TIntegrationSetup::~TIntegrationSetup()
{
    releaseSoftNetController();
    releaseZerezServer();
    releaseDefbankController();
}

void TIntegrationSetup::createEnabled()
{
    if (FConfiguration.NoeServerActive())
        creareZerezServer(FConfiguration.NoeServerTcpPort());
    if (FConfiguration.SoftNetActive())
        createSoftNetController(FConfiguration.SoftNetPath());
    if (FConfiguration.DefBankIntegrationActive())
        createDefbankIntegration();
}

void TIntegrationSetup::releaseZerezServer()
{
    FZerezServer.reset();
}

void TIntegrationSetup::releaseSoftNetController()
{
    FSoftNetController.reset();
}

void TIntegrationSetup::releaseDefbankController()
{
    FDefbankController.reset();
}

void TIntegrationSetup::creareZerezServer(quint16 port)
{
    const QString where = QStringLiteral("TfrrMain.creareZerezServer");
    try {
        if (FZerezServer) {
            FZerezServer.reset();
            AddToLog(TLogLevel::Debug, where, QStringLiteral("destroyed object due to create new"));
        }
        FStore.setLastAddedReportId(0);
        auto server = std::make_unique<TNOESorter>(port);
        server->setAppName(FAppTitle);
        server->setAppVer(QStringLiteral("0.1"));
        server->setOnGetDevices(
            [this](std::unique_ptr<TNoeDeviceList>& data) { data = FPipeline.hndNoeOnGetDevice(); });
        server->setOnGetStatus([this](const QString& idDevice, quint8& status, QString& statusMsg) {
            FPipeline.hndNoeOnGetStatus(idDevice, status, statusMsg);
        });
        server->setOnGetResults([this](const QString& idDevice, QString& jsonReports, quint8& count) {
            FPipeline.hndNoeOnGetResult(idDevice, jsonReports, count);
        });
        server->setOnClearResult([this] { FPipeline.hndNoeOnClearResult(); });
        server->setMaxClients(FConfiguration.NoeServerMaxClients());
        server->setBindAddress(FConfiguration.NoeServerBind());
        server->setAllowList(FConfiguration.NoeServerAllow());
        server->setTrafficLogCap(qint64(FConfiguration.NoeServerLogCapMB()) * 1024 * 1024);
        const bool listening = server->StartServer();
        if (FOnNoeStatus)
            FOnNoeStatus(listening ? QStringLiteral("NOEServer: OK") : QStringLiteral("NOEServer: --"));
        AddToLog(TLogLevel::Information, where,
                 QStringLiteral("created zerez server, listening port: ") + QString::number(port));
        if (listening)
            FZerezServer = std::move(server);
        else
            AddToLog(TLogLevel::Error, where,
                     QStringLiteral("server did not start, listening port: ") + QString::number(port));
    } catch (const std::exception& e) {
        FZerezServer.reset();
        if (FOnNoeStatus)
            FOnNoeStatus(QStringLiteral("NOEServer: --"));
        AddToLog(TLogLevel::Error, where, QString::fromUtf8(e.what()));
    }
}

void TIntegrationSetup::createSoftNetController(const QString& path)
{
    try {
        FSoftNetController.reset();
        auto controller = std::make_unique<TSoftNetController>(path);
        controller->FCashierName = TSoftNetController::DefaultCashierName(FConfiguration.SoftNetLastUserId(),
                                                                          FCurrentUserId ? FCurrentUserId() : -1);
        AddToLogFmt(TLogLevel::Debug, QStringLiteral("createSoftNetController"),
                    QStringLiteral("Created SoftNet controller with path = %s and default user = %s"),
                    {path, controller->FCashierName});
        FSoftNetController = std::move(controller);
    } catch (const std::exception& e) {
        FSoftNetController.reset();
        AddToLog(TLogLevel::Error, QStringLiteral("createSoftNetController"), QString::fromUtf8(e.what()));
    }
}

QString TIntegrationSetup::DefBankBaseAddress(const QString& host)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(?<protocol>https?:\/\/)(?<host>[a-zA-Z\d\.]{1,}[a-zA-Z\d])(?<port>:\d{2,4})?$)"));
    const QRegularExpressionMatch m = pattern.match(host);
    if (!m.hasMatch())
        return {};
    return m.captured(u"protocol") + m.captured(u"host") + m.captured(u"port");
}

void TIntegrationSetup::createDefbankIntegration()
{
    const QString where = QStringLiteral("TfrrMain.createDefbankIntegration");
    try {
        FDefbankController.reset();
        QString host, user, password;
        FConfiguration.getDefBankParameters(host, user, password, FDefbankCounterId);
        const QString base = DefBankBaseAddress(host);
        if (base.isEmpty()) {
            if (FOnDefBankStatus)
                FOnDefBankStatus(QStringLiteral("defBank: BŁĄD"));
            AddToLogFmt(TLogLevel::Warning, where,
                        QStringLiteral("can't parse defBank configuration, host: %s, user: %s, moneyCounterId: %s"),
                        {host, user, FDefbankCounterId});
            return;
        }
        FDefbankController = std::make_unique<TDefBankRestClient>(user, password, base);
        // The password is never logged.
        AddToLogFmt(TLogLevel::Debug, where, QStringLiteral("created FDefbankController object, user: %s, host: %s"),
                    {user, base});
        if (FOnDefBankStatus)
            FOnDefBankStatus(QStringLiteral("defBank: WŁ"));
    } catch (const std::exception& e) {
        FDefbankController.reset();
        AddToLog(TLogLevel::Error, where, QString::fromUtf8(e.what()));
    }
}
