#pragma once

#include <QString>

#include <functional>
#include <memory>

class TConfiguration;
class TDefBankRestClient;
class TNOESorter;
class TReportPipeline;
class TReportStore;
class TSoftNetController;

// Creates the optional integrations from the settings (sorter server, cash-desk export, bank client) and
// owns them; the main window and the headless listener both use it. Main thread only.
class TIntegrationSetup
{
public:
    TIntegrationSetup(TConfiguration& configuration, TReportPipeline& pipeline, TReportStore& store,
                      std::function<int()> currentUserId);
    ~TIntegrationSetup();

    // The integration steps after the device step: each enabled integration in its order.
    void createEnabled();
    void creareZerezServer(quint16 port);
    void createSoftNetController(const QString& path);
    void createDefbankIntegration();

    void releaseZerezServer();
    void releaseSoftNetController();
    void releaseDefbankController();

    TNOESorter* zerezServer() const { return FZerezServer.get(); }
    TSoftNetController* softNetController() const { return FSoftNetController.get(); }
    TDefBankRestClient* defbankController() const { return FDefbankController.get(); }
    QString defbankCounterId() const { return FDefbankCounterId; }

    // Status-bar texts: "NOEServer: OK" / "NOEServer: --", "defBank: WŁ" / "defBank: BŁĄD".
    void setNoeStatusHandler(std::function<void(const QString&)> handler) { FOnNoeStatus = std::move(handler); }
    void setDefBankStatusHandler(std::function<void(const QString&)> handler) { FOnDefBankStatus = std::move(handler); }
    // Name the sorter server reports for the program.
    void setAppTitle(const QString& title) { FAppTitle = title; }

    // The defBank host setting as a base address ("<scheme><host>[:port]"); empty when it does not fit.
    static QString DefBankBaseAddress(const QString& host);

private:
    TConfiguration& FConfiguration;
    TReportPipeline& FPipeline;
    TReportStore& FStore;
    std::function<int()> FCurrentUserId;
    std::unique_ptr<TNOESorter> FZerezServer;
    std::unique_ptr<TSoftNetController> FSoftNetController;
    std::unique_ptr<TDefBankRestClient> FDefbankController;
    QString FDefbankCounterId;
    QString FAppTitle = QStringLiteral("Norvex kasjer");
    std::function<void(const QString&)> FOnNoeStatus;
    std::function<void(const QString&)> FOnDefBankStatus;
};
