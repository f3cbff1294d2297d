#pragma once

#include "reception/printoutimport.h"
#include "reception/serialalerts.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

struct TDbOpenFailure;

class TConfiguration;
class TCountRecorder;
class TDbConnection;
class TDrawerBook;
class TDevController;
class TIntegrationSetup;
class TOutbox;
class TPrintoutInbox;
class TReportPipeline;
class TReportStore;
class TSerialAlertCheck;
class TSerialIndexFiller;
class QTimer;
class TCalculating;

// Which program the desk works for. The parts are the same; what differs is who confirms a count, which
// helpers run beside the road, and whether the outbox sends or only records.
enum class TDeskRole {
    // The desktop program: counts wait until someone signs in, then open for confirmation.
    Desktop,
    // kasjer-cli listen: every count stored at once without a user; sorter server and peers run.
    Listen,
    // kasjer-cli import: printout files stored without a user; deliveries only recorded for the program
    // that sends them, no device, no serial-number helpers.
    Import,
};

// What happens to a printout that arrives.
enum class TReceptionMode {
    // Kept pending in the inbox, opened for no one and stored under no one (nobody signed in).
    Held,
    // Shown to the signed-in operator for confirmation.
    Confirmed,
    // Stored at once without a dialog and without a user.
    Background,
};

// One working desk: the database, report store, printout inbox, reception pipeline, integrations with the
// outbox, serial-number alerts and index fill, and the device with its reader, made and wired here and
// released in one order. The desktop program, kasjer-cli listen and kasjer-cli import each make one and only
// attach what they show or print. Main thread only.
class TDesk : public QObject
{
    Q_OBJECT

public:
    TDesk(TDeskRole role, TConfiguration& configuration, QObject* parent = nullptr);
    ~TDesk() override;
    TDesk(const TDesk&) = delete;
    TDesk& operator=(const TDesk&) = delete;

    TDeskRole role() const { return FRole; }
    TConfiguration& configuration() const { return FConfiguration; }

    // Who is signed in, as the store and the cash desk's cashier name need it; -1 for nobody. Asked only by
    // the desktop program outside background mode: a background count never carries a user.
    void setCurrentUserId(std::function<int()> currentUserId);

    // Opens (creating or upgrading) the database and makes every part on it. False when the file cannot be
    // used; lastFailure() says why and nothing else is made.
    bool open(const QString& databasePath);
    const TDbOpenFailure& lastFailure() const;
    bool isOpen() const { return FPipeline != nullptr; }

    // The parts; valid from a successful open until shutDown (the connection from construction).
    TDbConnection& connection() const { return *FConnection; }
    TReportStore& store() const { return *FStore; }
    TReportPipeline& pipeline() const { return *FPipeline; }
    TPrintoutInbox& inbox() const { return *FInbox; }
    TIntegrationSetup& integrations() const { return *FIntegrations; }
    // The drawer's position and closes; its figures are kept up to date for the desktop program only.
    TDrawerBook& drawer() const { return *FDrawer; }
    TOutbox& outbox() const;
    // Not made for import.
    TSerialAlertCheck* serialAlerts() const { return FSerialAlerts.get(); }
    TSerialIndexFiller* serialIndexFiller() const { return FSerialFiller.get(); }
    // Keeps alerts and declared amounts with their counts.
    TCountRecorder& countRecorder() const { return *FCountRecorder; }

    // Printouts an earlier stop cut off, kept as incomplete when the desk was opened: the operator must hear of
    // them, since the machine can print them again.
    int recoveredPartials() const { return FRecoveredPartials; }
    // Printouts the last stop saved outside the data folder, taken back into the inbox at open.
    int takenBackHeld() const { return FTakenBackHeld; }

    // The one-time fill of older counts' printout digests (TPrintoutDigestFill); how many were filled in.
    int fillPrintoutDigests();

    // What the desktop program's window takes part in, from a successful open on: the confirmation of a count
    // (TReportPipeline::setConfirmStep), the name of whoever cancels one, and the program's title in what the
    // integrations show.
    void setConfirmStep(std::function<int(TCalculating& report, bool readOnly, QStringList& changes)> step);
    void setOperatorName(std::function<QString()> name);
    void setAppTitle(const QString& title);

    void setReceptionMode(TReceptionMode mode);
    TReceptionMode receptionMode() const { return FMode; }

    // The enabled integrations and peers: all of them for the desktop program and listen, the recording
    // peers only for import. Again after a sign-in or a change of settings: each is made anew.
    void startIntegrations();
    // The serial-number index: the one-time fill of an older file, then new counts' numbers between counts.
    // Once, after the caller has connected to the filler's progress.
    void startSerialIndex();

    // The device and its reader, replacing any earlier one. An automatic reader keeps every printout in the
    // inbox and hands it to the pipeline. Throws when the controller cannot be made.
    TDevController& createDevice(quint8 deviceType, const QString& port, bool asTask);
    void releaseDevice();
    TDevController* device() const { return FDevice.get(); }
    quint8 deviceType() const { return FDeviceType; }

    // A printout file given to import, stored as TPrintoutImport stores it (the desk's database open).
    using TImported = TPrintoutImport::TImported;
    TImported importFile(const QString& path, bool again);
    // Stored counts' deliveries left recorded by import become outbox rows for the program that sends them.
    void settleRecorded();

    // Releases everything in the program's stop order: cash-desk export, sorter server, device (closing its
    // port), bank client, central record, then the helpers, the road and the database. Safe to call twice.
    void shutDown();

signals:
    // A printout's text and its parse as they pass, for the debug window.
    void debugText(const QString& text);
    // A count was stored or corrected: lists of stored counts show it.
    void reportStored();
    // The count of that number was just stored (the desktop names background alerts by it).
    void countStored(qint32 reportId);
    // Serial-number alerts of an arriving count (background: no dialog will show them).
    void serialAlertsRaised(const QList<TSerialAlert>& alerts, bool background);
    // A printout that did not become a stored count (other than by the operator's cancel), and the inbox
    // file that keeps it (empty when even that could not be written).
    void notStored(const QString& reason, const QString& inboxFile);
    // The reader's port opened or closed.
    void portStateChanged(bool active);
    // The reader lost its line or got it back.
    void lineStateChanged(bool up, const QString& reason);
    // An automatic reader stopped: it reported an error, or its thread ended because the port could not be
    // opened.
    void readerStopped(const QString& message);
    // Status texts of the integrations.
    void noeStatusChanged(const QString& text);
    void defBankStatusChanged(const QString& text);
    void centralStatusChanged(const QString& text);
    // Why the central record takes nothing from the desk now; once per reason.
    void centralProblem(const QString& reason);
    // How many printouts are held in memory because neither the inbox nor the database would take them.
    void heldInMemoryChanged(int held);

private:
    void makeSerialNumberHelpers();
    void makeDrawer();

    const TDeskRole FRole;
    TConfiguration& FConfiguration;
    std::function<int()> FCurrentUserId;
    TReceptionMode FMode = TReceptionMode::Held;
    std::unique_ptr<TDbConnection> FConnection;
    std::unique_ptr<TReportStore> FStore;
    std::unique_ptr<TDrawerBook> FDrawer;
    // Outlives the device: the reading thread writes to it.
    std::unique_ptr<TPrintoutInbox> FInbox;
    std::unique_ptr<TReportPipeline> FPipeline;
    std::unique_ptr<TCountRecorder> FCountRecorder;
    std::unique_ptr<TIntegrationSetup> FIntegrations;
    std::unique_ptr<TSerialAlertCheck> FSerialAlerts;
    std::unique_ptr<TSerialIndexFiller> FSerialFiller;
    std::unique_ptr<TDevController> FDevice;
    quint8 FDeviceType = 0;
    // Receiver of the reader's queued signals; replaced with each device, which drops what is still queued.
    std::unique_ptr<QObject> FDeviceContext;
    // Takes up again every few seconds what is held in memory or waits after a failed store.
    QTimer* FRetryTimer = nullptr;
    int FRecoveredPartials = 0;
    int FTakenBackHeld = 0;
};
