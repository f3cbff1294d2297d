/*
 * Builds the links to the sorter, cash desk, bank and central record from the configuration and
 * ties them to the pipeline, the store and the outbox. The store's transaction hook passes stored
 * counts to the outbox, where peers registered by name stand for the receivers. The create methods
 * first drop what an earlier call made, so they can be repeated after a change of settings. When
 * bank or central settings cannot be used, a blocked peer takes the real one's name, so counts go
 * on being recorded. Peers are removed before the objects behind them, and the outbox is destroyed
 * last.
 */
#include "reception/integrationsetup.h"

#include "base/journal.h"
#include "base/settingsfile.h"
#include "integrations/bankclient.h"
#include "integrations/cashdeskexport.h"
#include "integrations/centralconnection.h"
#include "integrations/centralpeer.h"
#include "integrations/centralsearch.h"
#include "integrations/deliverypeers.h"
#include "integrations/sorterserver.h"
#include "model/countingresult.h"
#include "reception/outbox.h"
#include "reception/reportpipeline.h"
#include "reception/serialalerts.h"
#include "storage/dbconnection.h"
#include "storage/deliverystore.h"
#include "storage/reportstore.h"

#include <QHostAddress>
#include <QRegularExpression>

TIntegrationSetup::TIntegrationSetup(TConfiguration& configuration, TReportPipeline& pipeline, TReportStore& store,
                                     std::function<int()> currentUserId)
    : FConfiguration(configuration), FPipeline(pipeline), FStore(store), FCurrentUserId(std::move(currentUserId))
{
    // Stored counts reach the bank and the cash desk through the outbox: recorded with the count in its
    // transaction, sent from the event loop, kept until they arrive.
    FOutbox = std::make_unique<TOutbox>(databaseOfQuery(FStore.query()));
    // Runs inside the count's own transaction. The lambda captures this, so the destructor has to
    // take it back.
    FStore.setInTransaction([this](const TCalculating& report, bool inserted) {
        if (FOutbox)
            FOutbox->recordStored(report, inserted);
    });
}

TIntegrationSetup::~TIntegrationSetup()
{
    // First of all, so that no store can call into an object being taken apart.
    FStore.setInTransaction(nullptr);
    releaseSoftNetController();
    releaseZerezServer();
    releaseDefbankController();
    // Clearing the status may still call the central status handler, so whatever that handler uses
    // must be alive at this point.
    releaseCentral();
    // Last, because the releases above still remove their peers from it.
    FOutbox.reset();
}

void TIntegrationSetup::createEnabled()
{
    if (FConfiguration.NoeServerActive())
        creareZerezServer(FConfiguration.NoeServerTcpPort());
    createEnabledPeers();
}

void TIntegrationSetup::createRecordingPeers()
{
    // Has to precede the peers: createCentral reads this flag to decide whether to probe the
    // server and report figures to it.
    FOutbox->setRecordOnly(true);
    createEnabledPeers();
}

void TIntegrationSetup::createEnabledPeers()
{
    if (FConfiguration.SoftNetActive())
        createSoftNetController(FConfiguration.SoftNetPath());
    if (FConfiguration.DefBankIntegrationActive())
        createDefbankIntegration();
    // Tests only that the central record is switched on; settings that are on but unusable are
    // handled in createCentral, which blocks the peer.
    if (TCentralSettings::FromConfiguration(FConfiguration).active)
        createCentral();
}

void TIntegrationSetup::createCentral()
{
    const QString where = QStringLiteral("createCentral");
    // Removes the earlier peer, real or blocked, before another is added under the same name.
    releaseCentral();
    const TCentralSettings settings = TCentralSettings::FromConfiguration(FConfiguration);
    if (const QString problem = settings.Problem(); !problem.isEmpty()) {
        AddToLog(TLogLevel::Error, where, QStringLiteral("central record not started: ") + problem);
        blockCentral(settings, problem);
        return;
    }
    try {
        auto peer = std::make_shared<TCentralPeer>(settings, databaseOfQuery(FStore.query()));
        // Receiver of all the connections below; destroying it cuts them in one go, including
        // those from the outbox, which lives on.
        FCentralContext = std::make_unique<QObject>();
        QObject::connect(&peer->sender(), &TCentralSender::stateChanged, FCentralContext.get(),
                         [this](TCentralState state, const QString& reason) {
                             updateCentralStatus();
                             // An error without a reason changes the status text but is not
                             // announced as a problem.
                             if (state == TCentralState::Error && !reason.isEmpty() && FOnCentralProblem)
                                 FOnCentralProblem(reason);
                         });
        if (FOutbox) {
            QObject::connect(FOutbox.get(), &TOutbox::deliveryChanged, FCentralContext.get(),
                             [this](qint64) { updateCentralStatus(); });
            QObject::connect(FOutbox.get(), &TOutbox::countsChanged, FCentralContext.get(),
                             [this](int, int) { updateCentralStatus(); });
            // The branch page shows what each desk has still to send: the figures go to the record as they change.
            if (!FOutbox->recordOnly()) {
                // The raw pointer holds because releaseCentral destroys FCentralContext, and this
                // connection with it, before it lets go of the peer.
                TCentralSender* sender = &peer->sender();
                QObject::connect(FOutbox.get(), &TOutbox::countsChanged, FCentralContext.get(),
                                 [sender](int pending, int failed) { sender->reportStatus(pending, failed); });
            }
        }
        // Set before the outbox learns of the peer: updateCentralStatus returns early while there
        // is neither a peer nor a block, so a change signalled from then on would otherwise be
        // missed.
        FCentralPeer = peer;
        FCentralLookup = std::make_shared<TCentralSeenLookup>(settings);
        if (FOutbox)
            FOutbox->addPeer(peer);
        // A desk that sends asks the server at once, so a wrong password shows before the first count; one that
        // only records (import) never talks to it.
        if (FOutbox && !FOutbox->recordOnly()) {
            QString identity;
            try {
                identity = deskIdentity(FStore.query());
            } catch (const std::exception& e) {
                // The deliveries say it again, each with its count.
                AddToLog(TLogLevel::Warning, where, QString::fromUtf8(e.what()));
            }
            // Also sent when the identity could not be read; it is then empty.
            peer->sender().probe(identity);
        }
        AddToLogFmt(TLogLevel::Information, where, QStringLiteral("central record %s as station %s"),
                    {settings.Describe(), settings.station});
        updateCentralStatus();
    } catch (const std::exception& e) {
        // Release comes before block. The other way round, the release would remove the blocked
        // peer just added and reset FCentralBlocked.
        releaseCentral();
        AddToLog(TLogLevel::Error, where, QString::fromUtf8(e.what()));
        blockCentral(settings, QString::fromUtf8(e.what()));
    }
}

void TIntegrationSetup::blockCentral(const TCentralSettings& settings, const QString& problem)
{
    // The counts stored meanwhile wait for the central record with the reason, and go once it is set up right;
    // the operator sees that it is not being written.
    FCentralBlocked = true;
    if (FOutbox) {
        // Uses the same name, the same Takes rule and the same station as the real peer, so the
        // same counts are chosen for the central record as if it were working.
        FOutbox->addPeer(std::make_shared<TBlockedPeer>(
            TCentralRecord::PeerName(), &TCentralPeer::Takes, settings.station,
            QStringLiteral("ustawienia centrali nie działają (%1) – popraw konfigurację").arg(problem)));
        // Replaces any context left over. There is no sender here to signal a change, so the
        // status follows the outbox's counts alone.
        FCentralContext = std::make_unique<QObject>();
        QObject::connect(FOutbox.get(), &TOutbox::countsChanged, FCentralContext.get(),
                         [this](int, int) { updateCentralStatus(); });
    }
    // With no peer present the state shown is Error, together with the number waiting.
    updateCentralStatus();
}

void TIntegrationSetup::releaseCentral()
{
    // The peer goes first: an attempt under way is dropped and its delivery waits for the next start.
    if (FOutbox && (FCentralPeer || FCentralBlocked))
        FOutbox->removePeer(TCentralRecord::PeerName());
    FCentralBlocked = false;
    // Before the peer: the connections go while the sender they point to still exists.
    FCentralContext.reset();
    FCentralLookup.reset();
    FCentralPeer.reset();
    // Comes after the flag and the peer are cleared; an empty text means that no central record is
    // in use.
    setCentralStatus(QString());
}

void TIntegrationSetup::updateCentralStatus()
{
    // Keeps a late signal from putting a text back after the release has emptied it.
    if (!FCentralPeer && !FCentralBlocked)
        return;
    // Stays 0 when the outbox cannot be read, so the state is then shown as the sender gives it.
    qint64 waiting = 0;
    try {
        if (FOutbox)
            waiting = FOutbox->store().pendingFor(TCentralRecord::PeerName());
    } catch (const std::exception&) {
        // A database the desk cannot read says so elsewhere; the pane keeps to what the sender knows.
    }
    // The sender knows only how its last write went; that counts are still on their way is the outbox's to say.
    TCentralState state = FCentralPeer ? FCentralPeer->sender().State() : TCentralState::Error;
    // If the last write went well but 3 deliveries are pending, Ok becomes Waiting with 3. Other
    // states, such as Error, are left as they are even when counts wait.
    if (state == TCentralState::Ok && waiting > 0)
        state = TCentralState::Waiting;
    setCentralStatus(centralStatusText(state, waiting));
}

void TIntegrationSetup::setCentralStatus(const QString& text)
{
    // The outbox signals often; the handler hears only of a text that differs from the last one.
    if (text == FCentralStatus)
        return;
    // Stored before the handler is called, so a repeat of the same text from within the handler
    // ends at the check above.
    FCentralStatus = text;
    if (FOnCentralStatus)
        FOnCentralStatus(text);
}

QList<TSerialAlert> TIntegrationSetup::centralSeen(const QStringList& serials) const
{
    QList<TSerialAlert> alerts;
    // Without a working central record, or without numbers to ask about, there is nothing to look
    // up.
    if (!FCentralLookup || serials.isEmpty())
        return alerts;
    const std::optional<QList<TCentralSerialHit>> hits = FCentralLookup->Lookup(serials);
    // A lookup that gave no answer looks to the caller like one without hits, so a count is not
    // held up by it.
    if (!hits)
        return alerts;
    for (const TCentralSerialHit& hit : *hits) {
        TSerialAlert alert;
        alert.kind = TSerialAlert::StoredBefore;
        alert.serialNo = hit.serialNo;
        alert.currency = hit.currency;
        alert.denom = hit.denom;
        alert.reportId = static_cast<qint32>(hit.idReport);
        alert.reportDate = hit.date;
        // Always filled, even for an empty station name, because TCountRecorder::kindOf tells the
        // two cases apart by it: a StoredBefore alert with a source, such as "stanowisko 2", is
        // kept as OtherDesk.
        alert.source = QStringLiteral("stanowisko ") + hit.station;
        alerts.append(alert);
    }
    return alerts;
}

void TIntegrationSetup::releaseZerezServer()
{
    FZerezServer.reset();
}

void TIntegrationSetup::releaseSoftNetController()
{
    // Also called before anything was made, since createSoftNetController begins with it; removing
    // a peer that is not there has to be harmless.
    if (FOutbox)
        FOutbox->removePeer(TSoftNetPeer::PeerName);
    FSoftNetController.reset();
}

void TIntegrationSetup::releaseDefbankController()
{
    // The peer goes first: it answers for the client.
    if (FOutbox)
        FOutbox->removePeer(TDefBankPeer::PeerName);
    FDefbankController.reset();
}

void TIntegrationSetup::creareZerezServer(quint16 port)
{
    const QString where = QStringLiteral("TfrrMain.creareZerezServer");
    try {
        // The old server goes before the new one starts, since it may be holding the very port
        // that is to be opened again.
        if (FZerezServer) {
            FZerezServer.reset();
            AddToLog(TLogLevel::Debug, where, QStringLiteral("destroyed object due to create new"));
        }
        // Done before the new server exists, so the id is already back at 0 when the first request
        // for results comes.
        FStore.setLastAddedReportId(0);
        // A port or a cap that cannot be read as written is no reason to listen on something else.
        if (const QString problem = FConfiguration.NoeServerSettingsProblem(); !problem.isEmpty())
            throw std::runtime_error(QString(QStringLiteral("invalid sorter settings: ") + problem).toStdString());
        // Held locally until it listens; if the start fails, it is destroyed at the end of this
        // block and FZerezServer stays empty.
        auto server = std::make_unique<TNOESorter>(port);
        server->setAppName(FAppTitle);
        server->setAppVer(QStringLiteral("0.1"));
        // Handlers and limits are all set before StartServer, so the first client already meets
        // them. The handlers capture this and use the pipeline, which therefore has to outlive the
        // server.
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
        server->setIdleTimeout(FConfiguration.ReadSettings(QStringLiteral("integration"), QStringLiteral("noeidle")));
        // The cast comes before the multiplication: 2048 MB is 2147483648 bytes, one more than a
        // 32-bit int can hold.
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
        // Inside the try, and before the new controller is made, so a failure leaves no old
        // controller working with earlier settings.
        releaseSoftNetController();
        auto controller = std::make_unique<TSoftNetController>(path);
        // Worked out once, when the controller is made, from the user of that moment (-1 for
        // nobody). A later sign-in shows only after this method has run again.
        controller->FCashierName = TSoftNetController::DefaultCashierName(FConfiguration.SoftNetLastUserId(),
                                                                          FCurrentUserId ? FCurrentUserId() : -1);
        AddToLogFmt(TLogLevel::Debug, QStringLiteral("createSoftNetController"),
                    QStringLiteral("Created SoftNet controller with path = %s and default user = %s"),
                    {path, controller->FCashierName});
        // Moved before the peer is made, which is why the peer's cashier name is read through the
        // member: the local pointer is empty by then.
        FSoftNetController = std::move(controller);
        if (FOutbox)
            FOutbox->addPeer(std::make_shared<TSoftNetPeer>(path, FSoftNetController->FCashierName,
                                                            FConfiguration.SoftNetPace() * 1000));
    } catch (const std::exception& e) {
        // Takes away the peer as well, should the failure have come after the member was set.
        releaseSoftNetController();
        AddToLog(TLogLevel::Error, QStringLiteral("createSoftNetController"), QString::fromUtf8(e.what()));
    }
}

namespace {

bool isHostName(const QString& host)
{
    // One label: 1 to 63 letters, digits or hyphens, with no hyphen at either end. The 63 come
    // from a first character, up to 61 in the middle and a last one.
    static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    if (host.size() > 253)
        return false;
    // split keeps empty parts, so an empty name, a doubled dot and a dot at the end are all
    // refused by the label pattern.
    for (const QString& part : host.split(QLatin1Char('.')))
        if (!label.match(part).hasMatch())
            return false;
    return true;
}

bool isIPv4(const QString& host)
{
    static const QRegularExpression dotted(QStringLiteral(R"(^\d{1,3}(?:\.\d{1,3}){3}$)"));
    // Settles that there are four parts of one to three digits, so toInt below cannot fail or
    // overflow. A last part of 300 passes here and is refused by the range check.
    if (!dotted.match(host).hasMatch())
        return false;
    for (const QString& part : host.split(QLatin1Char('.')))
        if (part.toInt() > 255)
            return false;
    return true;
}

// A host setting as it may go into the journal: credentials someone put into the address are blanked out.
QString loggableHost(const QString& host)
{
    static const QRegularExpression userInfo(QStringLiteral("//[^/@]*@"));
    QString text = host;
    return text.replace(userInfo, QStringLiteral("//***@"));
}

} // namespace

// Checks the configured bank host and rebuilds it as scheme, name and optional port. An empty
// result means refused, with the reason in why if the caller passed one; an accepted address is
// never empty, as it begins with its scheme.
QString TIntegrationSetup::DefBankBaseAddress(const QString& host, QString* why)
{
    const auto refuse = [why](const QString& reason) {
        if (why)
            *why = reason;
        return QString();
    };
    // Takes a scheme, a host (in brackets for IPv6), a port of up to five digits and at most one
    // closing slash. A longer path or a query does not match. The host part is still loose here
    // and is checked further down.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(?<scheme>[A-Za-z][A-Za-z0-9+.-]*)://(?<host>\[[^\]]*\]|[^:/\[\]]*)(?::(?<port>\d{1,5}))?/?$)"));
    const QRegularExpressionMatch m = pattern.match(host);
    if (!m.hasMatch())
        return refuse(QStringLiteral("the host is not https://<name or address>[:port]"));
    // Lower-cased so that the comparisons below accept the scheme in capitals too.
    const QString scheme = m.captured(u"scheme").toLower();
    if (scheme == QLatin1String("http"))
        return refuse(QStringLiteral("plain http:// is refused, the password would cross the network in clear text; "
                                     "use https://"));
    if (scheme != QLatin1String("https"))
        return refuse(QStringLiteral("the scheme is not https://"));
    QString name = m.captured(u"host");
    if (name.startsWith(QLatin1Char('['))) {
        // Takes off the brackets. Empty brackets or an IPv4 address inside them do not give the
        // IPv6 protocol and are refused.
        const QHostAddress address(name.mid(1, name.size() - 2));
        if (address.protocol() != QAbstractSocket::IPv6Protocol)
            return refuse(QStringLiteral("%1 is not an IPv6 address").arg(name));
    } else {
        // A name made of digits and dots alone has to be an IPv4 address.
        static const QRegularExpression digitsAndDots(QStringLiteral(R"(^[\d.]+$)"));
        // "1.2.3" would pass as a host name, label by label; being digits and dots alone, it is
        // tested as IPv4 and refused for having three parts.
        const bool looksNumeric = digitsAndDots.match(name).hasMatch();
        if (looksNumeric ? !isIPv4(name) : !isHostName(name))
            return refuse(QStringLiteral("\"%1\" is no host name or IPv4 address").arg(name));
    }
    QString base = QStringLiteral("https://") + name;
    const QString port = m.captured(u"port");
    if (!port.isEmpty()) {
        // Five digits at most, so the conversion cannot overflow; 0 and 70000 are refused.
        const int number = port.toInt();
        if (number < 1 || number > 65535)
            return refuse(QStringLiteral("port %1 is not between 1 and 65535").arg(port));
        // Written from the number and not from the text, so 0443 becomes 443. The closing slash is
        // not carried over either.
        base += QLatin1Char(':') + QString::number(number);
    }
    return base;
}

void TIntegrationSetup::createDefbankIntegration()
{
    const QString where = QStringLiteral("TfrrMain.createDefbankIntegration");
    try {
        // Also removes a blocked peer left by an earlier attempt, since it bears the bank peer's
        // name.
        releaseDefbankController();
        QString host, user, password;
        // The counter id goes straight into the member, so blockDefbank has it even when no client
        // is made.
        FConfiguration.getDefBankParameters(host, user, password, FDefbankCounterId);
        QString why;
        const QString base = DefBankBaseAddress(host, &why);
        // Refused before a client exists, so the user and password are not handed to one for such
        // an address.
        if (base.isEmpty()) {
            AddToLogFmt(TLogLevel::Warning, where,
                        QStringLiteral("can't parse defBank configuration, host: %s, user: %s, moneyCounterId: %s"),
                        {loggableHost(host), user, FDefbankCounterId});
            AddToLogFmt(TLogLevel::Error, where, QStringLiteral("defBank host %s refused: %s"),
                        {loggableHost(host), why});
            blockDefbank(
                QStringLiteral("adres banku w ustawieniach jest odrzucony (%1) – popraw konfigurację").arg(why));
            return;
        }
        FDefbankController = std::make_unique<TDefBankRestClient>(user, password, base);
        // Set before the peer is added, so the client already has the extra certificates when the
        // outbox first turns to it.
        if (!FExtraCaCertificates.isEmpty())
            FDefbankController->setExtraCaCertificates(FExtraCaCertificates);
        // The peer works through the client that this class owns, which is why the release takes
        // the peer out first.
        if (FOutbox)
            FOutbox->addPeer(std::make_shared<TDefBankPeer>(*FDefbankController, FDefbankCounterId));
        // The password is never logged.
        AddToLogFmt(TLogLevel::Debug, where, QStringLiteral("created FDefbankController object, user: %s, host: %s"),
                    {user, base});
        if (FOnDefBankStatus)
            FOnDefBankStatus(QStringLiteral("defBank: WŁ"));
    } catch (const std::exception& e) {
        // Before blockDefbank, as both peers share one name and a release afterwards would take
        // out the blocked one.
        releaseDefbankController();
        AddToLog(TLogLevel::Error, where, QString::fromUtf8(e.what()));
        blockDefbank(QStringLiteral("klient banku nie został utworzony (%1) – popraw konfigurację")
                         .arg(QString::fromUtf8(e.what())));
    }
}

void TIntegrationSetup::blockDefbank(const QString& reason)
{
    // The bank's counts are recorded all the same and wait with the reason until the settings are put right.
    if (FOnDefBankStatus)
        FOnDefBankStatus(QStringLiteral("defBank: BŁĄD"));
    // Takes and the counter id are those of the real peer, so the choice of counts does not change
    // while the bank is blocked.
    if (FOutbox)
        FOutbox->addPeer(
            std::make_shared<TBlockedPeer>(TDefBankPeer::PeerName, &TDefBankPeer::Takes, FDefbankCounterId, reason));
}

// Tells, from the configuration alone and without a running peer, which counts a peer takes and
// under which target a delivery is recorded for a given user. An unknown or switched-off peer
// gives no rule, with the reason in why when it is passed.
std::optional<TIntegrationSetup::TPeerRule> TIntegrationSetup::PeerRule(const TConfiguration& configuration,
                                                                        const QString& peer, QString* why)
{
    const auto refuse = [why](const QString& reason) {
        if (why)
            *why = reason;
        return std::optional<TPeerRule>();
    };
    const QString off = QStringLiteral("%1 is switched off in kasjer.ini: deliveries recorded for it would never go");
    if (peer == TDefBankPeer::PeerName) {
        if (!configuration.DefBankIntegrationActive())
            return refuse(off.arg(peer));
        QString host, user, password, counterId;
        // The host is not checked here: a bank that is on with a refused address still has its
        // deliveries recorded, as blockDefbank arranges.
        configuration.getDefBankParameters(host, user, password, counterId);
        // The counter id is copied into the lambda, so the rule stays valid after the
        // configuration changes or goes. The user makes no difference to it.
        return TPeerRule{[](const TCalculating& report) { return TDefBankPeer::Takes(TDeliveryEvent::Count, report); },
                         [counterId](qint32) { return counterId; }};
    }
    if (peer == TSoftNetPeer::PeerName) {
        if (!configuration.SoftNetActive())
            return refuse(off.arg(peer));
        const QString lastUserId = configuration.SoftNetLastUserId();
        // The one rule whose target depends on the user: the cashier name is worked out for the id
        // given, with the configured last user as the other input.
        return TPeerRule{
            [](const TCalculating& report) { return TSoftNetPeer::Takes(TDeliveryEvent::Count, report); },
            [lastUserId](qint32 idUser) { return TSoftNetController::DefaultCashierName(lastUserId, idUser); }};
    }
    if (peer == TCentralRecord::PeerName()) {
        const TCentralSettings settings = TCentralSettings::FromConfiguration(configuration);
        // Only the switch matters, not Problem(): counts for a blocked central record are recorded
        // as well.
        if (!settings.active)
            return refuse(off.arg(peer));
        const QString station = settings.station;
        return TPeerRule{[](const TCalculating& report) { return TCentralPeer::Takes(TDeliveryEvent::Count, report); },
                         [station](qint32) { return station; }};
    }
    // All four texts are filled in by one arg call, so a percent sign in the given peer name is
    // not taken for a place marker.
    return refuse(QStringLiteral("%1 is no peer; the peers are %2, %3 and %4")
                      .arg(peer, TDefBankPeer::PeerName, TSoftNetPeer::PeerName, TCentralRecord::PeerName()));
}
