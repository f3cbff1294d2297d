#pragma once

#include "reception/desk.h"
#include "reception/reportpipeline.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QAction;
class QActionGroup;
class QLabel;
class QModelIndex;
class QProgressBar;
class QSqlQueryModel;
class QStackedWidget;
class QSystemTrayIcon;
class QTableView;
class QTimer;
class TConfiguration;
class TDeliveriesStatus;
class TfrmPrintouts;
class TDbConnection;
class TDevController;
class TIntegrationSetup;
class TLockPanel;
class TPrintoutInbox;
class TReportStore;
class TdmUsers;
class TfrmLogin;
class TfrmSelectPort;
class TfrmComData;
class TfrmUsrMgmt;
class TDrawerPanel;
class TfrmDrawerClose;
class TfrmReportEdit;
class TfrmReport;
class TfrmSerialSearch;
class TfrmSuspectList;
class TSerialAlertCheck;
class TSerialIndexFiller;
class TSingleInstance;

// The main window: owns the settings, the user store and the desk (TDesk: the database connection, the store,
// the reception pipeline, the inbox, the device controller with its serial reader, the integrations), runs
// start-up and sign-in, offers the menu and lists the stored reports.
class TfrrMain : public QMainWindow
{
    Q_OBJECT
public:
    explicit TfrrMain(QWidget* parent = nullptr);
    ~TfrrMain() override;

    // The creation sequence: settings, database, users, sign-in. False when the program is to end (sign-in
    // cancelled or failed); the reason is in the journal.
    bool FormCreate(const QStringList& arguments);
    // The program's exit code after FormCreate returned false: 1 when the data could not be used.
    int exitCode() const { return FExitCode; }

    // 0 not signed in (the program ends), 1 signed in, 2 started in background mode without a user.
    int doLogin(bool startup);
    void doAfterLogin();
    void logout();
    // Closes every window but this one: nothing of the previous user stays on screen after a sign-out.
    void closeWindowsOfUser();
    void refreshReportGrid();

    bool prepareDefaultDevice();
    bool prepareDevController(quint8 deviceType, bool askPort, bool asTask);
    void updateDeviceStatus(quint8 deviceType, bool asTask);
    void hndOnComStateChange(bool connected);
    void hndOnTaskNewReport(const QString& text);
    void setRawReportData(const QString& text);

    bool hndOnBackgroundMode(bool enable);
    void lockForm(bool lock);
    // Back on the lock panel, shown, after a sign-in from it was cancelled: background reception goes on.
    void showLockPanel();

    // The printout inbox: a count that was not stored is said, a lost line is shown, and what waits is
    // offered after a sign-in (or stored at once in background mode).
    void hndOnNotStored(const QString& reason, const QString& inboxFile);
    void hndOnLineState(bool up, const QString& reason);
    void takeUpPendingPrintouts();

    // Brings the window forward when a second start of the program asks for it.
    void bringToFront();
    // Requests to close from outside (kasjer-cli close, which the installer runs before an update) are
    // answered by this window from now on.
    void acceptCloseRequests(TSingleInstance& instance);
    // Why the program cannot close now, for the cashier (Polish, one line), or the empty text when it can: a
    // count open in the report dialog, another modal window in which work may wait, a printout coming off the
    // line. A refusal brings the window, and the window that holds the work, forward.
    QString closeRefusal();
    // Ends the run as "Zakończ" does once its question is answered, without asking; an open sign-in prompt is
    // cancelled first.
    void closeOnRequest();
    // True after the start-up ended in background mode, until the first show.
    bool lockFormAfterCreate() const { return FLockFormAfterCreate; }
    bool isLocked() const;
    // Whether a notification area takes the window when it is hidden; tests stand in for one through it.
    void setTrayAvailableCheck(std::function<bool()> check) { FTrayAvailable = std::move(check); }
    bool trayAvailable() const;

    // Parts other code and tests reach; the desk's parts exist once FormCreate has opened the database.
    TConfiguration* configuration() const { return FConfiguration.get(); }
    TDesk* desk() const { return FDesk.get(); }
    TDbConnection* connection() const { return FDesk ? &FDesk->connection() : nullptr; }
    TdmUsers* users() const { return FdmUsers.get(); }
    TDevController* devController() const { return FDesk ? FDesk->device() : nullptr; }
    QTableView* reportGrid() const { return dbgReport; }
    TReportPipeline* pipeline() const { return deskOpen() ? &FDesk->pipeline() : nullptr; }
    TIntegrationSetup* integrations() const { return deskOpen() ? &FDesk->integrations() : nullptr; }
    TPrintoutInbox* inbox() const { return deskOpen() ? &FDesk->inbox() : nullptr; }
    TDeliveriesStatus* deliveries() const { return FDeliveries; }
    TDrawerPanel* drawerPanel() const { return FDrawerPanel; }
    TfrmDrawerClose* drawerCloseWindow() const { return FfrmDrawerClose; }
    // "Wydruki", made on first use.
    TfrmPrintouts* printoutsWindow();
    TSerialAlertCheck* serialAlerts() const { return FDesk ? FDesk->serialAlerts() : nullptr; }
    TSerialIndexFiller* serialIndexFiller() const { return FDesk ? FDesk->serialIndexFiller() : nullptr; }
    // Opens a stored count with the report grid's read-only rules.
    void openStoredReport(int reportId);
    qint32 lastAddedReportId() const;

    static bool HasSilentSwitch(const QStringList& arguments);
    static QString GetAppVersion();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The end of the run once it is decided: the grid and the database let go, the event loop left.
    void endRun();
    void createActions();
    void createMenus();
    void createCentralArea();
    void createStatusBar();
    void createTray();
    // The "Stan kasy" panel and the "Kasa" menu, once the desk and the user store are there.
    void attachDrawer();
    void previewDrawerClose(qint32 closeId);
    void applyColumnWidths();
    // Widens the window when the status panes need more than it has.
    void fitStatusBar();
    // Narrows (and moves) the window so that it never reaches past the screen's available width.
    void fitToScreen();
    int availableWidth() const;
    void openReportGridQuery();
    // Status bar and menu after the device that is prepared now (none: "Brak lub nieznane urządzenie").
    void showCurrentDevice();
    void setNoeStatusText(const QString& text);

    void acLogoutExecute();
    void actGetReportExecute();
    void actGetReportFromTextExecute();
    void dbgReportCellDblClick(const QModelIndex& index);
    void acIntegratedSIDLoginExecute();
    void actUserMgrExecute();
    void actReportPrintExecute();
    // "Protokół różnicy" of the count selected in the grid.
    void actProtocolExecute();
    void actComConnectExecute();
    void actAboutExecute();
    void actDebugWindowExecute();
    void acMinimalizeFormExecute();
    void acRestoreFormExecute();
    void sblbNoeStatusClick();
    // Serial-number search, suspect list, alerts and the index fill (mainwindowserials.cpp).
    void createSerialNumberActions();
    void startSerialNumbers();
    void actSerialSearchExecute();
    void actSuspectListExecute();
    // Alerts of counts stored in background mode, listed to the next user who signs in.
    void showAlertsForNextUser();
    // The bank's pane: the integration's own state, and whether its last deliveries failed.
    void showDefBankPane();
    // The count to check that background mode has just stored is report reportId.
    void nameAlertedCount(int reportId);
    QStringList FAlertsForNextUser;
    // A count to check that background mode is storing: its entry in FAlertsForNextUser and on the lock panel,
    // named with its report number once stored. -1 when none is on its way.
    struct TAlertOnItsWay
    {
        qsizetype index = -1;
        int notice = 0;
        QString time;
        QString summary;
    } FAlertOnItsWay;

    bool deskOpen() const { return FDesk && FDesk->isOpen(); }
    // Background mode is running: counts are stored without a user.
    bool backgroundRunning() const { return deskOpen() && FDesk->receptionMode() == TReceptionMode::Background; }
    // The desk's news for the operator: status panes, dialogs, the tray and the lock panel.
    void connectDesk();

    // Owned for the whole run; released in the order of the destructor.
    std::unique_ptr<TConfiguration> FConfiguration;
    std::unique_ptr<TDesk> FDesk;
    std::unique_ptr<TdmUsers> FdmUsers;
    bool FLockFormAfterCreate = false;
    QStringList FArguments;
    bool FCloseConfirmed = false;
    // A request to close was accepted: a sign-in prompt that ends now ends the program, with no way back.
    bool FCloseRequested = false;
    int FExitCode = 0;
    std::function<bool()> FTrayAvailable;
    // Background mode switched on and not yet replaced by a sign-in.
    bool FBackgroundModeOn = false;
    bool FFitPending = false;

    // Widgets.
    QLabel* lbTimer = nullptr;
    QTimer* FClock = nullptr;
    QStackedWidget* FCentral = nullptr;
    QTableView* dbgReport = nullptr;
    QSqlQueryModel* FDQueryMainForm = nullptr;
    TLockPanel* pnlLockForm = nullptr;
    QLabel* lbUser = nullptr;
    QLabel* sblbDevice = nullptr;
    QLabel* sblbStatus = nullptr;
    QLabel* sblbNoeStatus = nullptr;
    QLabel* sblbCentral = nullptr;
    QLabel* sblbHeld = nullptr;
    QLabel* sblbAppVer = nullptr;
    QLabel* sblbdefBank = nullptr;
    TDeliveriesStatus* FDeliveries = nullptr;
    TDrawerPanel* FDrawerPanel = nullptr;
    TfrmDrawerClose* FfrmDrawerClose = nullptr;
    TfrmPrintouts* FPrintouts = nullptr;
    QSystemTrayIcon* FTrayIcon = nullptr;
    TfrmSelectPort* FfrmSelectPort = nullptr;
    TfrmComData* FfrmComData = nullptr;
    TfrmUsrMgmt* FfrmUsrMgmt = nullptr;
    TfrmReportEdit* FfrmReportEdit = nullptr;
    TfrmReport* FfrmReport = nullptr;
    TfrmSerialSearch* FfrmSerialSearch = nullptr;
    TfrmSuspectList* FfrmSuspectList = nullptr;
    QProgressBar* pbSerialIndex = nullptr;

    // Actions.
    QAction* acLogout = nullptr;
    QAction* acExit = nullptr;
    QAction* actGetReportFromText = nullptr;
    QAction* actGetReport = nullptr;
    QAction* actReportEdit = nullptr;
    QAction* actReportPrint = nullptr;
    QActionGroup* FDeviceGroup = nullptr;
    QAction* actDevPelta = nullptr;
    QAction* actDevKorvo = nullptr;
    QAction* actDevSarnix = nullptr;
    QAction* actDevTornel = nullptr;
    QAction* actComConnect = nullptr;
    QAction* actUserMgr = nullptr;
    QAction* acAutorunBackgroundMode = nullptr;
    QAction* acIntegratedSIDLogin = nullptr;
    QAction* actAbout = nullptr;
    QAction* actDebugWindow = nullptr;
    QAction* acRestoreForm = nullptr;
    QAction* acMinimalizeForm = nullptr;
    QAction* actSerialSearch = nullptr;
    QAction* actSuspectList = nullptr;
};
