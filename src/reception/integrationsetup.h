#pragma once

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

struct TSerialAlert;

class TCalculating;
class TCentralPeer;
class TCentralSeenLookup;
struct TCentralSettings;
class TConfiguration;
class TDefBankRestClient;
class TNOESorter;
class TOutbox;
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
    // The branch's central record: a third peer of the outbox (every count and correction) and the
    // "already seen at another station" question of the serial-number alerts.
    void createCentral();
    // The delivery peers of the enabled integrations (cash desk, bank, central record), for recording only: a
    // count stored by kasjer-cli import gets its deliveries like any other, and the program that runs the
    // outbox (the desktop program or the listener, now or at its next start) sends them. No sorter server.
    void createRecordingPeers();

    void releaseZerezServer();
    void releaseSoftNetController();
    void releaseDefbankController();
    void releaseCentral();

    TNOESorter* zerezServer() const { return FZerezServer.get(); }
    TSoftNetController* softNetController() const { return FSoftNetController.get(); }
    TDefBankRestClient* defbankController() const { return FDefbankController.get(); }
    // Deliveries of stored counts to the bank and the cash desk.
    TOutbox* outbox() const { return FOutbox.get(); }
    QString defbankCounterId() const { return FDefbankCounterId; }
    bool centralActive() const { return FCentralPeer != nullptr; }
    // Numbers of an arriving count that other stations of the branch stored, as "stored before" alerts naming
    // the station; none while the central record is off or gives no answer within its budget.
    QList<TSerialAlert> centralSeen(const QStringList& serials) const;

    // Status-bar texts: "NOEServer: OK" / "NOEServer: --", "defBank: WŁ" / "defBank: BŁĄD".
    void setNoeStatusHandler(std::function<void(const QString&)> handler) { FOnNoeStatus = std::move(handler); }
    void setDefBankStatusHandler(std::function<void(const QString&)> handler) { FOnDefBankStatus = std::move(handler); }
    // "Centrala: OK" / "Centrala: czeka N" / "Centrala: BŁĄD"; an empty text when the central record is off.
    void setCentralStatusHandler(std::function<void(const QString&)> handler) { FOnCentralStatus = std::move(handler); }
    // Why the central record takes nothing from this desk now (server away, not answering, the station name
    // held by another desk), once per reason.
    void setCentralProblemHandler(std::function<void(const QString&)> handler)
    {
        FOnCentralProblem = std::move(handler);
    }
    // Certificates the bank client trusts besides the system's roots (a private CA of the back office).
    void setExtraCaCertificates(const QList<QSslCertificate>& certificates) { FExtraCaCertificates = certificates; }
    // Name the sorter server reports for the program.
    void setAppTitle(const QString& title) { FAppTitle = title; }

    // The defBank host setting as a base address ("https://<host>[:port]"); empty when it does not fit, with
    // the reason in why. The host is a name (letters, digits, hyphens, dots), an IPv4 address or a bracketed
    // IPv6 address; the port 1-65535; a trailing "/" is allowed. Plain http is refused: the password would
    // cross the network in clear text.
    static QString DefBankBaseAddress(const QString& host, QString* why = nullptr);

    // How a peer chooses and addresses counts, for deliveries recorded later by hand (kasjer-cli deliveries
    // --backfill): whether it takes a count, and where the count of a user goes. None, with the reason in why, for
    // a name that is no peer and for a peer that is switched off (its deliveries would never go).
    struct TPeerRule
    {
        std::function<bool(const TCalculating&)> takes;
        std::function<QString(qint32 idUser)> destination;
    };
    static std::optional<TPeerRule> PeerRule(const TConfiguration& configuration, const QString& peer,
                                             QString* why = nullptr);

private:
    TConfiguration& FConfiguration;
    TReportPipeline& FPipeline;
    TReportStore& FStore;
    std::function<int()> FCurrentUserId;
    std::unique_ptr<TNOESorter> FZerezServer;
    std::unique_ptr<TSoftNetController> FSoftNetController;
    std::unique_ptr<TDefBankRestClient> FDefbankController;
    std::unique_ptr<TOutbox> FOutbox;
    std::shared_ptr<TCentralPeer> FCentralPeer;
    std::shared_ptr<TCentralSeenLookup> FCentralLookup;
    // Context of the central record's connections: gone with it.
    std::unique_ptr<QObject> FCentralContext;
    QString FCentralStatus;
    // Switched on with settings that cannot work: its counts wait in the outbox with the reason.
    bool FCentralBlocked = false;
    QList<QSslCertificate> FExtraCaCertificates;
    QString FDefbankCounterId;
    QString FAppTitle = QStringLiteral("Norvex kasjer");
    std::function<void(const QString&)> FOnNoeStatus;
    std::function<void(const QString&)> FOnDefBankStatus;
    std::function<void(const QString&)> FOnCentralStatus;
    std::function<void(const QString&)> FOnCentralProblem;

    void updateCentralStatus();
    // Tells the handler when the text changes.
    void setCentralStatus(const QString& text);
    // The delivery peers the settings switch on: cash desk, bank, central record.
    void createEnabledPeers();
    void blockCentral(const TCentralSettings& settings, const QString& problem);
    void blockDefbank(const QString& reason);
};
