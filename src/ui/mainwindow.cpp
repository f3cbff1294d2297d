#include "ui/mainwindow.h"

#include "base/version.h"
#include "base/autostart.h"
#include "base/codepage.h"
#include "base/datafolder.h"
#include "reception/integrationsetup.h"
#include "reception/printoutinbox.h"
#include "reception/outbox.h"
#include "reception/serialalerts.h"
#include "storage/serialindexfill.h"
#include "ui/taskbar.h"
#include "ui/aboutbox.h"
#include "ui/deliverieswindow.h"
#include "base/settingsfile.h"
#include "ui/debugwindow.h"
#include "base/journal.h"
#include "ui/dialogs.h"
#include "devices/devicecontroller.h"
#include "ui/reportprintdialog.h"
#include "ui/reporteditdialog.h"
#include "serial/serialreader.h"
#include "ui/rawdatawindow.h"
#include "ui/portdialog.h"
#include "ui/reportgridcolumns.h"
#include "serial/portlist.h"
#include "storage/statements.h"
#include "storage/dbconnection.h"
#include "storage/reportstore.h"
#include "users/userstore.h"
#include "ui/usermanagementwindow.h"
#include "ui/loginwindow.h"
#include "ui/startupmessages.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QSqlError>
#include <QSqlQueryModel>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

const QString kNoDevice = QStringLiteral("Brak lub nieznane urządzenie");

// A status-bar label that reports clicks.
class TClickableLabel : public QLabel
{
public:
    explicit TClickableLabel(std::function<void()> onClick, QWidget* parent = nullptr)
        : QLabel(parent), FOnClick(std::move(onClick))
    {
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && FOnClick)
            FOnClick();
        QLabel::mouseReleaseEvent(event);
    }

private:
    std::function<void()> FOnClick;
};

// The lock panel: a click anywhere on it, or a click or double click on its label, asks to sign out.
class TLockPanel : public QWidget
{
public:
    TLockPanel(std::function<void()> onClick, QWidget* parent) : QWidget(parent), FOnClick(std::move(onClick))
    {
        setObjectName(QStringLiteral("pnlLockForm"));
        setCursor(Qt::PointingHandCursor);
        auto* layout = new QVBoxLayout(this);
        auto* label =
            new QLabel(QStringLiteral("Tryb przesyłania danych w tle jest aktywny, kliknij aby zakończyć."), this);
        label->setObjectName(QStringLiteral("lbLockForm"));
        label->setFixedWidth(420);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        QFont f = label->font();
        f.setPointSize(14);
        label->setFont(f);
        label->setCursor(Qt::PointingHandCursor);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(label, 0, Qt::AlignCenter);
        // What went wrong while nobody was looking (a count not stored, the line lost).
        auto* notice = new QLabel(this);
        notice->setObjectName(QStringLiteral("lbLockNotice"));
        notice->setFixedWidth(420);
        notice->setWordWrap(true);
        notice->setAlignment(Qt::AlignCenter);
        notice->setStyleSheet(QStringLiteral("color: #b00000;"));
        notice->setAttribute(Qt::WA_TransparentForMouseEvents);
        notice->setVisible(false);
        layout->addWidget(notice, 0, Qt::AlignCenter);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && FOnClick)
            FOnClick();
    }

private:
    std::function<void()> FOnClick;
};

// Names the operating system of this station: the account is that system's, whichever it is.
QString accountLinkQuestion()
{
#ifdef Q_OS_WIN
    const QString system = QStringLiteral("systemu Windows");
#else
    const QString system = QStringLiteral("systemu operacyjnego");
#endif
    return QStringLiteral("Konto zalogowanego użytkownika Norvex Rozado zostanie powiązane z kontem użytkownika %1. "
                          "Logowanie do aplikacji Norvex Rozado będzie odbywało się automatycznie. Czy chcesz "
                          "kontynuować?")
        .arg(system);
}

QString boolText(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace

TfrrMain::TfrrMain(QWidget* parent) : QMainWindow(parent), FsqlLiteConn(std::make_unique<TDbConnection>())
{
    setObjectName(QStringLiteral("frrMain"));
    setWindowTitle(QStringLiteral("Norvex kasjer"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/kasjer.png")));
    resize(999, 451);
    createActions();
    createMenus();
    createCentralArea();
    createStatusBar();
    createTray();
    FfrmReportEdit = new TfrmReportEdit(this);
    FfrmComData = new TfrmComData(this);
    FfrmSelectPort = new TfrmSelectPort(this);
}

TfrrMain::~TfrrMain()
{
    // Windows that hold the store or the connection go first.
    delete FfrmUsrMgmt;
    FfrmUsrMgmt = nullptr;
    delete FfrmReportEdit;
    FfrmReportEdit = nullptr;
    delete FfrmReport;
    FfrmReport = nullptr;
    if (FDQueryMainForm)
        FDQueryMainForm->clear();
    // Release order: SoftNet export, sorter server, device controller (closing its port), bank client, settings.
    if (FIntegrations) {
        FIntegrations->releaseSoftNetController();
        FIntegrations->releaseZerezServer();
    }
    FDevController.reset();
    FIntegrations.reset();
    FSerialFiller.reset();
    FPipeline.reset();
    FReportStore.reset();
    FdmUsers.reset();
    FsqlLiteConn.reset();
    FConfiguration.reset();
}

void TfrrMain::createActions()
{
    auto make = [this](const char* name, const QString& text) {
        auto* a = new QAction(text, this);
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    acLogout = make("acLogout", QStringLiteral("Wyloguj"));
    connect(acLogout, &QAction::triggered, this, [this] { acLogoutExecute(); });
    acExit = make("acExit", QStringLiteral("Zakończ"));
    acExit->setShortcut(QKeySequence(Qt::ALT | Qt::Key_X));
    connect(acExit, &QAction::triggered, this, [this] { close(); });
    actGetReportFromText = make("actGetReportFromText", QStringLiteral("Raport z pliku tekstowego"));
    actGetReportFromText->setVisible(false);
    connect(actGetReportFromText, &QAction::triggered, this, [this] { actGetReportFromTextExecute(); });
    actGetReport = make("actGetReport", QStringLiteral("Pobierz z urządzenia"));
    actGetReport->setToolTip(QStringLiteral("Pobierz raport z urządzenia"));
    actGetReport->setShortcut(QKeySequence(Qt::Key_F4));
    connect(actGetReport, &QAction::triggered, this, [this] { actGetReportExecute(); });
    actReportEdit = make("actReportEdit", QStringLiteral("Edytuj raport"));
    actReportEdit->setEnabled(false);
    actReportPrint = make("actReportPrint", QStringLiteral("Wydruk raportu"));
    actReportPrint->setShortcut(QKeySequence(Qt::Key_F6));
    connect(actReportPrint, &QAction::triggered, this, [this] { actReportPrintExecute(); });

    FDeviceGroup = new QActionGroup(this);
    FDeviceGroup->setExclusive(true);
    auto device = [this, &make](const char* name, const QString& text, quint8 tag) {
        QAction* a = make(name, text);
        a->setCheckable(true);
        a->setData(tag);
        FDeviceGroup->addAction(a);
        connect(a, &QAction::triggered, this, [this, tag] {
            // Choosing a model always asks for the port.
            prepareDevController(tag, true, false);
        });
        return a;
    };
    actDevPelta = device("actDevPelta", QStringLiteral("Norvex Pelta"), TDeviceType::Pelta);
    actDevKorvo = device("actDevKorvo", QStringLiteral("Norvex Korvo"), TDeviceType::Korvo);
    actDevSarnix = device("actDevSarnix", QStringLiteral("Norvex Sarnix/Vendra"), TDeviceType::Sarnix);
    actDevTornel = device("actDevTornel", QStringLiteral("Norvex Tornel"), TDeviceType::Tornel);

    actComConnect = make("actComConnect", QStringLiteral("Połączenie z portem COM"));
    actComConnect->setCheckable(true);
    actComConnect->setEnabled(false);
    connect(actComConnect, &QAction::triggered, this, [this] { actComConnectExecute(); });
    actUserMgr = make("actUserMgr", QStringLiteral("Zarządzanie użytkownikami"));
    connect(actUserMgr, &QAction::triggered, this, [this] { actUserMgrExecute(); });
    acAutorunBackgroundMode = make("acAutorunBackgroundMode", QStringLiteral("Autostart z działaniem w tle"));
    acAutorunBackgroundMode->setCheckable(true);
    // Triggering has already flipped the check mark: it is the wanted state; afterwards it shows what is there.
    connect(acAutorunBackgroundMode, &QAction::triggered, this, [this](bool wanted) {
        TAutostart autostart = TAutostart::ForThisProgram(FArguments);
        autostart.setAutorunBackgroundMode(wanted);
        acAutorunBackgroundMode->setChecked(autostart.getAutorunBackgroundMode());
    });
    acIntegratedSIDLogin = make("acIntegratedSIDLogin", QStringLiteral("Loguj automatycznie użytkownika"));
    acIntegratedSIDLogin->setToolTip(QStringLiteral("Loguj automatycznie użytkownika"));
    acIntegratedSIDLogin->setCheckable(true);
    // The handler decides the check mark itself.
    connect(acIntegratedSIDLogin, &QAction::triggered, this, [this] { acIntegratedSIDLoginExecute(); });
    actAbout = make("actAbout", QStringLiteral("O programie..."));
    actAbout->setShortcut(QKeySequence(Qt::Key_F1));
    connect(actAbout, &QAction::triggered, this, [this] { actAboutExecute(); });
    actDebugWindow = make("actDebugWindow", QStringLiteral("DEBUG"));
    connect(actDebugWindow, &QAction::triggered, this, [this] { actDebugWindowExecute(); });
    acRestoreForm = make("acRestoreForm", QStringLiteral("Pokaż"));
    connect(acRestoreForm, &QAction::triggered, this, [this] { acRestoreFormExecute(); });
    acMinimalizeForm = make("acMinimalizeForm", QStringLiteral("Ukryj"));
    connect(acMinimalizeForm, &QAction::triggered, this, [this] { acMinimalizeFormExecute(); });
    createSerialNumberActions();
}

void TfrrMain::createMenus()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("Plik"));
    file->addAction(acLogout);
    file->addAction(acExit);
    file->addAction(actGetReportFromText);
    QMenu* reports = menuBar()->addMenu(QStringLiteral("Raporty"));
    reports->addAction(actGetReport);
    reports->addAction(actReportEdit);
    reports->addAction(actReportPrint);
    QAction* actDeliveries = reports->addAction(QStringLiteral("Wysyłki"));
    actDeliveries->setObjectName(QStringLiteral("actDeliveries"));
    connect(actDeliveries, &QAction::triggered, this, [this] {
        if (FDeliveries)
            FDeliveries->showWindow();
    });
    reports->addAction(actSerialSearch);
    QMenu* device = menuBar()->addMenu(QStringLiteral("Urządzenie"));
    device->addAction(actDevPelta);
    device->addAction(actDevKorvo);
    device->addAction(actDevSarnix);
    device->addAction(actDevTornel);
    QMenu* settings = menuBar()->addMenu(QStringLiteral("Ustawienia"));
    settings->addAction(actComConnect);
    settings->addAction(actUserMgr);
    settings->addAction(acAutorunBackgroundMode);
    settings->addAction(acIntegratedSIDLogin);
    settings->addAction(actSuspectList);
    QMenu* help = menuBar()->addMenu(QStringLiteral("Pomoc"));
    help->addAction(actAbout);
    menuBar()->addAction(actDebugWindow);
}

void TfrrMain::createCentralArea()
{
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    lbTimer = new QLabel(central);
    lbTimer->setObjectName(QStringLiteral("lbTimer"));
    lbTimer->setFixedHeight(41);
    lbTimer->setAlignment(Qt::AlignCenter);
    QFont f = lbTimer->font();
    f.setPointSize(14);
    lbTimer->setFont(f);
    layout->addWidget(lbTimer);
    FClock = new QTimer(this);
    FClock->setInterval(1000);
    auto tick = [this] {
        lbTimer->setText(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    };
    connect(FClock, &QTimer::timeout, this, tick);
    tick();
    FClock->start();

    FCentral = new QStackedWidget(central);
    dbgReport = new QTableView(FCentral);
    dbgReport->setObjectName(QStringLiteral("dbgReport"));
    dbgReport->setSelectionBehavior(QAbstractItemView::SelectRows);
    dbgReport->setSelectionMode(QAbstractItemView::SingleSelection);
    dbgReport->setEditTriggers(QAbstractItemView::NoEditTriggers);
    dbgReport->horizontalHeader()->setSectionsMovable(true);
    dbgReport->verticalHeader()->setVisible(false);
    dbgReport->verticalHeader()->setDefaultSectionSize(dbgReport->fontMetrics().height() + 6);
    FDQueryMainForm = new QSqlQueryModel(this);
    FDQueryMainForm->setObjectName(QStringLiteral("FDQueryMainForm"));
    dbgReport->setModel(FDQueryMainForm);
    connect(dbgReport, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { dbgReportCellDblClick(index); });
    FCentral->addWidget(dbgReport);
    pnlLockForm = new TLockPanel([this] { acLogout->trigger(); }, FCentral);
    FCentral->addWidget(pnlLockForm);
    FCentral->setCurrentWidget(dbgReport);
    layout->addWidget(FCentral, 1);
    setCentralWidget(central);
}

void TfrrMain::createStatusBar()
{
    auto label = [this](const char* name, int width, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
        auto* l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        // The designed width is the least; a longer text (a long name, a larger font) widens the pane.
        l->setMinimumWidth(width);
        l->setAlignment(align);
        return l;
    };
    lbUser = label("lbUser", 169);
    sblbDevice = label("sblbDevice", 160);
    sblbDevice->setText(kNoDevice);
    sblbStatus = label("sblbStatus", 128);
    sblbNoeStatus = new TClickableLabel([this] { sblbNoeStatusClick(); }, this);
    sblbNoeStatus->setObjectName(QStringLiteral("sblbNoeStatus"));
    sblbNoeStatus->setMinimumWidth(120);
    sblbAppVer = label("sblbAppVer", 128, Qt::AlignRight | Qt::AlignVCenter);
    sblbdefBank = label("sblbdefBank", 136, Qt::AlignRight | Qt::AlignVCenter);
    sblbCentral = label("sblbCentral", 120);
    for (QLabel* l :
         {lbUser, sblbDevice, sblbStatus, static_cast<QLabel*>(sblbNoeStatus), sblbAppVer, sblbdefBank, sblbCentral})
        statusBar()->addWidget(l);
    sblbCentral->hide();
}

void TfrrMain::fitStatusBar()
{
    // The status bar does not widen the window by itself: a long name would be cut off.
    const int spacing = std::max(style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing), 6);
    // Every pane counts, those other parts of the program add too (deliveries, index progress).
    int needed = 0;
    const QList<QWidget*> panes = statusBar()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (const QWidget* pane : panes) {
        if (!pane->isHidden() && !pane->inherits("QSizeGrip"))
            needed += pane->sizeHint().width() + 2 * spacing + 4;
    }
    needed += style()->pixelMetric(QStyle::PM_SizeGripSize) + 8;
    if (needed > width())
        resize(needed, height());
}

void TfrrMain::createTray()
{
    FTrayIcon = new QSystemTrayIcon(this);
    FTrayIcon->setObjectName(QStringLiteral("TrayIcon"));
    FTrayIcon->setIcon(windowIcon());
    auto* menu = new QMenu(this);
    menu->addAction(acRestoreForm);
    menu->addAction(acMinimalizeForm);
    menu->addSeparator();
    menu->addAction(acExit);
    FTrayIcon->setContextMenu(menu);
    connect(FTrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick) {
            show();
            raise();
            activateWindow();
        }
    });
}

bool TfrrMain::HasSilentSwitch(const QStringList& arguments)
{
    for (const QString& a : arguments) {
        if (a.size() > 1 && (a.at(0) == QLatin1Char('/') || a.at(0) == QLatin1Char('-')) &&
            a.mid(1).compare(QLatin1String("silent"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString TfrrMain::GetAppVersion()
{
    return ::GetAppVersion();
}

bool TfrrMain::FormCreate(const QStringList& arguments)
{
    FArguments = arguments;
    AddToLog(TLogLevel::Begin, QStringLiteral("TfrrMain.FormCreate"));
    setWindowTitle(QStringLiteral("Norvex kasjer"));
    pnlLockForm->setVisible(false);
    FCentral->setCurrentWidget(dbgReport);

    FTrayIcon->setToolTip(QApplication::applicationDisplayName());
    // Offscreen and on a bare X server there is no tray; that is not a failure.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        FTrayIcon->show();

    FConfiguration = std::make_unique<TConfiguration>();
    AddToLog(TLogLevel::Debug, QStringLiteral("TfrrMain.FormCreate"), QStringLiteral("configuration was creared"));

    if (const QString left = TDataFolder::abandonedDatabase(); !left.isEmpty())
        TDialogs::MessageDlg(FallbackNoticeText(left, TDataFolder::path()), TMsgDlgType::Warning,
                             TMsgDlgButtons::OK, mrOk, this);

    // prepareConnection, createNewSqlite for a missing file, openDatabase, checkDatabaseStructure. A file that
    // cannot be used ends the start here: signing in (or creating a first administrator) over it would only
    // hide the cause, and the counts that follow would be lost.
    const QString databasePath = TDataFolder::databasePath();
    if (!FsqlLiteConn->startUp(databasePath)) {
        TDialogs::MessageDlg(DatabaseProblemText(FsqlLiteConn->lastFailure(), databasePath), TMsgDlgType::Error,
                             TMsgDlgButtons::OK, mrOk, this);
        FExitCode = 1;
        return false;
    }

    FdmUsers = std::make_unique<TdmUsers>(FsqlLiteConn->FDQuery1());
    try {
        FdmUsers->Init();
    } catch (const std::exception& e) {
        // Without the user list nobody can tell whether a first administrator is needed.
        AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.FormCreate"), QString::fromUtf8(e.what()));
        TDialogs::MessageDlg(UserListProblemText(databasePath, QString::fromUtf8(e.what())), TMsgDlgType::Error,
                             TMsgDlgButtons::OK, mrOk, this);
        FsqlLiteConn->close();
        FExitCode = 1;
        return false;
    }
    FfrmUsrMgmt = new TfrmUsrMgmt(*FdmUsers, FsqlLiteConn->database(), FConfiguration.get(), this);
    FfrmReport = new TfrmReport(FsqlLiteConn->FDQuery1(), *FdmUsers, this);
    FReportStore = std::make_unique<TReportStore>(FsqlLiteConn->FDQuery1(),
                                                  [this] { return FdmUsers ? FdmUsers->CurrentUserId() : -1; });
    AddToLog(TLogLevel::Debug, QStringLiteral("TfrrMain.FormCreate"),
             QStringLiteral("users module was created and init"));
    FPipeline = std::make_unique<TReportPipeline>(FsqlLiteConn->FDQuery1(), *FReportStore);
    FPipeline->setDeviceController([this] { return FDevController.get(); });
    FPipeline->setDebugWindow([](const QString& line) { DebugWindow()->LogToWindow(line); });
    FPipeline->setAfterStore([this] { refreshReportGrid(); });
    FfrmReportEdit->setHistoryDatabase(FsqlLiteConn->database());
    FInbox = std::make_unique<TPrintoutInbox>(TDataFolder::path());
    FPipeline->setInbox(FInbox.get());
    FPipeline->setOperatorName([this] {
        const TUser* user = FdmUsers ? FdmUsers->CurrentUser() : nullptr;
        return user ? QString(user->name + QLatin1Char(' ') + user->surname).trimmed() : QString();
    });
    FPipeline->setOnNotStored([this](const QString& reason, const QString& file) { hndOnNotStored(reason, file); });
    // Nobody is signed in yet: printouts wait in the inbox.
    FPipeline->setHoldPrintouts(true);
    FfrmReportEdit->setRawPrintoutLookup([this](int idReport) { return FInbox->fileOfReport(idReport); });
    FPipeline->setConfirmStep([this](TCalculating& report, bool readOnly, QStringList& changes) {
        return FfrmReportEdit->ShowReportDetails(report, readOnly, changes);
    });
    FIntegrations = std::make_unique<TIntegrationSetup>(*FConfiguration, *FPipeline, *FReportStore,
                                                        [this] { return FdmUsers->CurrentUserId(); });
    FIntegrations->setAppTitle(QApplication::applicationDisplayName());
    FIntegrations->setNoeStatusHandler([this](const QString& text) { setNoeStatusText(text); });
    FIntegrations->setDefBankStatusHandler([this](const QString& text) { sblbdefBank->setText(text); });
    FIntegrations->setCentralStatusHandler([this](const QString& text) {
        // The pane is there only while the desk writes to a central record.
        sblbCentral->setText(text);
        sblbCentral->setVisible(!text.isEmpty());
        fitStatusBar();
    });
    FDeliveries = new TDeliveriesStatus(*FIntegrations->outbox(), FTrayIcon, this);
    statusBar()->addWidget(FDeliveries->label());
    startSerialNumbers();

    try {
        const int result = doLogin(true);
        FLockFormAfterCreate = result == 2;
        if (result == 0)
            return false;
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.FormCreate login module"), QString::fromUtf8(e.what()));
        return false;
    }

    sblbAppVer->setText(QStringLiteral("v. ") + GetAppVersion());
    AddToLog(TLogLevel::End, QStringLiteral("TfrrMain.FormCreate"));
    return true;
}

int TfrrMain::doLogin(bool startup)
{
    const QString where = QStringLiteral("TfrrMain.doLogin");
    AddToLog(TLogLevel::Begin, where);
    int result = 0;
    auto dialog = std::make_unique<TfrmLogin>(this);
    dialog->setOnNeedUsersBaseList(
        [this](std::unique_ptr<TUsersBaseList>& list) { FdmUsers->hndOnNeedUsersBaseList(list); });
    dialog->setOnPasswordVerify(
        [this](int idUser, const QString& password) { return FdmUsers->hndOnPswdVerify(idUser, password); });

    const bool backgroundAvailable = FConfiguration->BackgroundModeEnabled();
    if (backgroundAvailable) {
        dialog->SetOnBackgroundMode([this](bool enable) { return hndOnBackgroundMode(enable); });
        dialog->SetBackgroundModeRunning(FBackgroundModeOn);
        AddToLog(TLogLevel::Debug, where, QStringLiteral("background mode available, attached event"));
    }

    const bool softNetIds = FConfiguration->SoftNetUserIdEnabled();
    if (FdmUsers->UserCount() > 0) {
        AddToLog(TLogLevel::Debug, where, QStringLiteral("user(s) found, preparing login form"));
    } else {
        AddToLog(TLogLevel::Debug, where, QStringLiteral("users not found, preparing add new user form"));
        dialog->setOnNeedGroupsList(
            [this](std::unique_ptr<TGroupsList>& list) { FdmUsers->hndOnNeedGroupsList(list); });
        dialog->setOnAddNewUser([this](const TUser* user) { return FdmUsers->hndOnAddNewUser(user); });
        dialog->SetFormMode(lmAddAdmin, softNetIds);
        if (TDialogs::ExecModal(dialog.get()) != mrOk)
            throw std::runtime_error("Can not create start administrator account.");
        TDialogs::MessageDlg(QStringLiteral("Dodano nowego użytkownika, nastąpi logowanie"), TMsgDlgType::Information,
                             TMsgDlgButtons::OK, mrOk, this);
    }
    dialog->SetFormMode(lmLoginUser, softNetIds);

    bool done = false;
    if (startup && HasSilentSwitch(FArguments)) {
        AddToLog(TLogLevel::Information, where, QStringLiteral("run with silent parameter"));
        if (backgroundAvailable) {
            // Tag 1 keeps the dialog from confirming what nobody is there to read.
            TfrmLogin::SetActionTag(dialog->GetBckModeEnableAction(), 1);
            dialog->GetBckModeEnableAction()->trigger();
            AddToLog(TLogLevel::Debug, where, QStringLiteral("execute background mode"));
            result = 2;
            done = true;
        } else {
            AddToLog(TLogLevel::Debug, where, QStringLiteral("background mode unavailable, silent parameter ignored"));
            TDialogs::MessageDlg(
                QStringLiteral("Tryb automatycznego uruchomienia w tle jest wyłączony w konfiguracji aplikacji."),
                TMsgDlgType::Warning, TMsgDlgButtons::OK, mrOk, this);
        }
    }

    if (!done) {
        if (startup && FConfiguration->SIDLoginEnabled() && FdmUsers->TryWindowsIntegratedLogin()) {
            AddToLog(TLogLevel::Information, where,
                     QStringLiteral("login ok by windows integrated account, user:") +
                         QString::number(FdmUsers->CurrentUserId()));
            doAfterLogin();
            result = 1;
        } else if (TDialogs::ExecModal(dialog.get()) != mrOk) {
            AddToLog(TLogLevel::Information, where, QStringLiteral("login aborted - close application"));
            QCoreApplication::exit(0);
        } else {
            AddToLog(TLogLevel::Information, where,
                     QStringLiteral("login ok, user:") + QString::number(FdmUsers->CurrentUserId()));
            doAfterLogin();
            result = 1;
        }
    }
    dialog.reset();
    AddToLog(TLogLevel::End, where);
    return result;
}

void TfrrMain::doAfterLogin()
{
    try {
        lockForm(false);
        FBackgroundModeOn = false;
        FPipeline->setMethodAfterCalculating(FPipeline->editAction());
        FPipeline->setHoldPrintouts(false);
        FBackgroundRunning = false;
        TUser* user = FdmUsers->CurrentUser();
        if (FConfiguration->SoftNetUserIdEnabled() && user && !user->softnetId.isEmpty())
            FConfiguration->setSoftNetLastUserId(user->softnetId);
        lbUser->setText(
            QStringLiteral("%1: %2 %3")
                .arg(FdmUsers->GroupIdToName(0), user ? user->name : QString(), user ? user->surname : QString()));
        acAutorunBackgroundMode->setChecked(TAutostart::ForThisProgram(FArguments).getAutorunBackgroundMode());
        openReportGridQuery();
        prepareDefaultDevice();
        applyColumnWidths();
        fitStatusBar();
        acIntegratedSIDLogin->setVisible(FConfiguration->SIDLoginEnabled());
        if (FConfiguration->SIDLoginEnabled())
            acIntegratedSIDLogin->setChecked(FdmUsers->LinkedAccountActive());
        // Once the window is up: what waits in the inbox is offered to the user who signed in.
        QTimer::singleShot(0, this, [this] { takeUpPendingPrintouts(); });
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.doAfterLogin"), QString::fromUtf8(e.what()));
    }
}

void TfrrMain::acLogoutExecute()
{
    if (TDialogs::MessageDlg(QStringLiteral("Nastąpi wylogowanie użytkownika i zatrzymanie powiązanych usług "
                                            "działających w tle. Czy wylogować?"),
                             TMsgDlgType::Information, TMsgDlgButtons::YesNo, mrNo, this) != mrYes)
        return;
    logout();
}

void TfrrMain::logout()
{
    try {
        if (FIntegrations->zerezServer()) {
            FIntegrations->releaseZerezServer();
            setNoeStatusText(QStringLiteral("NOEServer: --"));
        }
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.logout stop server integration"),
                 QString::fromUtf8(e.what()));
    }
    // Until someone signs in (or background mode is switched on) nothing is opened for, or stored in the
    // name of, the user who left: printouts wait pending in the inbox.
    if (!FBackgroundRunning)
        FPipeline->setHoldPrintouts(true);
    FdmUsers->ClearCurrentUser();
    hide();
    try {
        if (doLogin(false) == 1) {
            // Locked without a tray the window waited minimised; signed in, it opens as it was before.
            setWindowState(windowState() & ~Qt::WindowMinimized);
            show();
        }
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.logout login module"), QString::fromUtf8(e.what()));
        QCoreApplication::exit(0);
    }
}

void TfrrMain::openReportGridQuery()
{
    if (FDQueryMainForm->query().isActive())
        return;
    refreshReportGrid();
}

void TfrrMain::refreshReportGrid()
{
    dbgReport->setUpdatesEnabled(false);
    QSqlQuery query(FsqlLiteConn->database());
    query.setForwardOnly(false);
    if (!query.exec(TDaoSqlite::reportGridAllCounts()))
        AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.refreshReportGrid"), query.lastError().text());
    FDQueryMainForm->setQuery(std::move(query));
    applyColumnWidths();
    dbgReport->setUpdatesEnabled(true);
}

void TfrrMain::applyColumnWidths()
{
    ApplyReportGridWidths(dbgReport);
}

qint32 TfrrMain::lastAddedReportId() const
{
    return FReportStore ? FReportStore->lastAddedReportId() : 0;
}

bool TfrrMain::prepareDefaultDevice()
{
    bool result = false;
    try {
        const QString device = FConfiguration->GetDeviceId();
        if (!device.isEmpty()) {
            AddToLogFmt(TLogLevel::Debug, QStringLiteral("TfrrMain.prepareDefaultDevice"),
                        QStringLiteral("found default device: %s"), {device});
            bool ok = false;
            const int type = device.trimmed().toInt(&ok);
            if (!ok)
                throw std::runtime_error(QStringLiteral("value %1 is not valid device type").arg(device).toStdString());
            const bool asTask = FConfiguration->RsAutoConnect() ? false : FConfiguration->RsPortAsTask();
            result = prepareDevController(static_cast<quint8>(std::clamp(type, 0, 255)), false, asTask);
        }
        FIntegrations->createEnabled();
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.prepareDefaultDevice"), QString::fromUtf8(e.what()));
    }
    return result;
}

void TfrrMain::destroyDevController()
{
    FDevController.reset();
    FDevType = 0;
}

bool TfrrMain::prepareDevController(quint8 deviceType, bool askPort, bool asTask)
{
    QString port;
    try {
        port = FConfiguration->GetComPort();
        AddToLogFmt(TLogLevel::Information, QStringLiteral("TfrrMain.prepareDevController"),
                    QStringLiteral("device configuration: selected new device: %s, port: %s"),
                    {TDevController::DeviceNameByType(deviceType), port});

        if (port.isEmpty() || askPort) {
            QStringList ports;
            EnumComPorts(ports);
            FfrmSelectPort->SetPorts(ports);
            const bool knownType = deviceType >= 1 && deviceType <= 4;
            if (FfrmSelectPort->ShowModal(TDevController::DeviceNameByType(deviceType), port, knownType) != mrOk) {
                // Cancel changes nothing: the working device keeps its port, and the menu shows it again.
                showCurrentDevice();
                return false;
            }
            const QString chosen = FfrmSelectPort->SelectedCOM();
            asTask = FfrmSelectPort->UseAsTask();
            FConfiguration->setRsPortAsTask(asTask);
            FConfiguration->SaveDeviceId(QString::number(deviceType));
            if (chosen.compare(port, Qt::CaseInsensitive) != 0)
                FConfiguration->SaveComPort(chosen);
            port = chosen;
        }
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.prepareDevController"), QString::fromUtf8(e.what()));
        return false;
    }

    destroyDevController();
    updateDeviceStatus(0, true);
    try {
        FDevController = TDevController::CreateByType(deviceType, port, asTask);
        FDevType = deviceType;
        updateDeviceStatus(deviceType, asTask);
        TRS232* reader = FDevController->Rs232();
        reader->setOnTaskNewReport([this](const QString& text) { hndOnTaskNewReport(text); });
        reader->setOnChangeState([this](bool active) { hndOnComStateChange(active); });
        FPipeline->attachReader(*reader);
        reader->setOnLineState([this](bool up, const QString& reason) { hndOnLineState(up, reason); });
        AddToLogFmt(TLogLevel::Information, QStringLiteral("TfrrMain.prepareDevController"),
                    QStringLiteral("created device %s on port %s, asTask: %s"),
                    {FDevController->DeviceName(), port, boolText(asTask)});
        return true;
    } catch (const std::exception& e) {
        AddToLogFmt(TLogLevel::Error, QStringLiteral("TfrrMain.prepareDevController"),
                    QStringLiteral("create device controler: %d, com: %s, asTask: %s, exception: %s"),
                    {int(deviceType), port, boolText(asTask), QString::fromUtf8(e.what())});
        destroyDevController();
        updateDeviceStatus(0, true);
        return false;
    }
}

void TfrrMain::showCurrentDevice()
{
    if (FDevController)
        updateDeviceStatus(FDevType, FDevController->Rs232()->RunAsTask());
    else
        updateDeviceStatus(0, true);
}

void TfrrMain::updateDeviceStatus(quint8 deviceType, bool asTask)
{
    sblbDevice->setText(TDevController::DeviceNameByType(deviceType));
    const QList<QAction*> devices = FDeviceGroup->actions();
    bool any = false;
    for (QAction* a : devices) {
        if (a->data().toInt() == deviceType) {
            a->setChecked(true);
            any = true;
        }
    }
    if (!any) {
        FDeviceGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
        for (QAction* a : devices)
            a->setChecked(false);
        FDeviceGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    }
    actComConnect->setEnabled(!asTask);
}

void TfrrMain::hndOnComStateChange(bool connected)
{
    if (connected && FDevController) {
        actComConnect->setChecked(true);
        actComConnect->setText(QStringLiteral("Połączono z ") + FDevController->Rs232()->PortCaption());
        sblbStatus->setText(QStringLiteral("Połączono"));
    } else {
        actComConnect->setText(QStringLiteral("Połącz z portem COM"));
        actComConnect->setChecked(false);
        sblbStatus->clear();
    }
}

void TfrrMain::actComConnectExecute()
{
    try {
        // The action only opens; its check mark follows the port's state.
        actComConnect->setChecked(FDevController && FDevController->Rs232()->Active());
        if (FDevController && !FDevController->Rs232()->Active())
            FDevController->Rs232()->setActive(true);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.actComConnectExecute"), QString::fromUtf8(e.what()));
    }
}

bool TfrrMain::hndOnBackgroundMode(bool enable)
{
    const QString where = QStringLiteral("TfrrMain.hndOnBackgroundMode");
    if (enable) {
        FPipeline->setMethodAfterCalculating(FPipeline->backgroundAction());
        FPipeline->setHoldPrintouts(false);
        FBackgroundRunning = true;
        FBackgroundModeOn = prepareDefaultDevice();
        if (FBackgroundModeOn) {
            AddToLog(TLogLevel::Debug, where, QStringLiteral("run in background mode: ok"));
            // Stored at once, without a user, like every background count.
            QTimer::singleShot(0, this, [this] { takeUpPendingPrintouts(); });
            return true;
        }
        AddToLog(TLogLevel::Error, where, QStringLiteral("prepareDefaultDevice() returned FALSE"));
        // Not running: printouts wait for the next sign-in again, as before the attempt.
        FPipeline->setMethodAfterCalculating(FPipeline->editAction());
        FPipeline->setHoldPrintouts(true);
        FBackgroundRunning = false;
        return false;
    }
    FBackgroundModeOn = false;
    destroyDevController();
    FPipeline->setMethodAfterCalculating(nullptr);
    FPipeline->setHoldPrintouts(true);
    FBackgroundRunning = false;
    AddToLog(TLogLevel::Debug, where, QStringLiteral("run in background mode: stop and destroy controller"));
    return true;
}

bool TfrrMain::isLocked() const
{
    return pnlLockForm->isVisible() || FCentral->currentWidget() == pnlLockForm;
}

void TfrrMain::lockForm(bool lock)
{
    pnlLockForm->setVisible(lock);
    FCentral->setCurrentWidget(lock ? pnlLockForm : static_cast<QWidget*>(dbgReport));
    menuBar()->setVisible(!lock);
    if (lock) {
        acMinimalizeForm->trigger();
        return;
    }
    // The callers show the window after a sign-in: a signed-in window is an ordinary one, with its taskbar entry.
    hide();
    restoreTaskbarButton(this);
}

bool TfrrMain::trayAvailable() const
{
    return FTrayAvailable ? FTrayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
}

void TfrrMain::acMinimalizeFormExecute()
{
    if (!trayAvailable()) {
        // Without a notification area a hidden window could never be brought back: it stays in the taskbar.
        restoreTaskbarButton(this);
        showMinimized();
        return;
    }
    hideTaskbarButton(this);
}

void TfrrMain::acRestoreFormExecute()
{
    showTaskbarButton(this);
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

void TfrrMain::bringToFront()
{
    acRestoreFormExecute();
}

void TfrrMain::acIntegratedSIDLoginExecute()
{
    const QString where = QStringLiteral("TfrrMain.acIntegratedSIDLoginExecute");
    // The trigger has already flipped the check mark: the state before the click is its opposite.
    const bool wasChecked = !acIntegratedSIDLogin->isChecked();
    // A linked account signs in by itself only with automatic sign-in switched on; otherwise linking is moot.
    if (!FConfiguration || !FConfiguration->SIDLoginEnabled()) {
        acIntegratedSIDLogin->setChecked(wasChecked);
        return;
    }
    try {
        if (wasChecked) {
            acIntegratedSIDLogin->setChecked(FdmUsers->SaveWindowsSIDForCurrentUser(false) != 0);
            AddToLog(TLogLevel::Debug, where, QStringLiteral("disabled SID login"));
        } else {
            acIntegratedSIDLogin->setChecked(false);
            const int answer = TDialogs::MessageDlg(accountLinkQuestion(), TMsgDlgType::Confirmation,
                                                    TMsgDlgButtons::YesNo, mrYes, this);
            if (answer == mrYes) {
                acIntegratedSIDLogin->setChecked(FdmUsers->SaveWindowsSIDForCurrentUser(true) == 0);
                AddToLog(TLogLevel::Debug, where, QStringLiteral("ebabled SID login for current logged user"));
            }
        }
    } catch (const std::exception& e) {
        acIntegratedSIDLogin->setChecked(wasChecked);
        AddToLog(TLogLevel::Error, where, QString::fromUtf8(e.what()));
    }
}

void TfrrMain::actUserMgrExecute()
{
    try {
        const TUser* user = FdmUsers ? FdmUsers->CurrentUser() : nullptr;
        if (!user || (user->idGroup != 1 && user->idGroup != 2)) {
            TDialogs::MessageDlg(QStringLiteral("Brak uprawnień do zarządzania użytkownikami"), TMsgDlgType::Error,
                                 TMsgDlgButtons::OK, mrOk, this);
            return;
        }
        FfrmUsrMgmt->ShowModal();
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.actUserMgrExecute"), QString::fromUtf8(e.what()));
    }
}

void TfrrMain::actReportPrintExecute()
{
    try {
        if (FfrmReport)
            FfrmReport->ShowModal();
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.actReportPrintExecute"), QString::fromUtf8(e.what()));
    }
}

void TfrrMain::actAboutExecute()
{
    TAboutBox box(this);
    TDialogs::ExecModal(&box);
}

void TfrrMain::actDebugWindowExecute()
{
    TfrmDebug* window = DebugWindow();
    window->show();
    window->raise();
}

void TfrrMain::setNoeStatusText(const QString& text)
{
    sblbNoeStatus->setText(text);
}

void TfrrMain::sblbNoeStatusClick()
{
    const qint32 id = lastAddedReportId();
    if (FIntegrations && FIntegrations->zerezServer() && id > 0)
        TDialogs::MessageDlg(QStringLiteral("Raport w kolejce do wysłania, id: %1").arg(id), TMsgDlgType::Information,
                             TMsgDlgButtons::OK, mrOk, this);
    else
        TDialogs::MessageDlg(QStringLiteral("Brak raportów w kolejce do wysłania"), TMsgDlgType::Information,
                             TMsgDlgButtons::OK, mrOk, this);
}

void TfrrMain::closeEvent(QCloseEvent* event)
{
    if (FCloseConfirmed) {
        event->accept();
        return;
    }
    if (TDialogs::MessageDlg(QStringLiteral("Czy aplikacja ma zostać zamknięta?"), TMsgDlgType::Information,
                             TMsgDlgButtons::YesNo, mrNo, this) != mrYes) {
        event->ignore();
        return;
    }
    FCloseConfirmed = true;
    dbgReport->clearSelection();
    FDQueryMainForm->clear();
    if (FsqlLiteConn->isOpen())
        FsqlLiteConn->close();
    event->accept();
    QCoreApplication::quit();
}

void TfrrMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (FLockFormAfterCreate) {
        FLockFormAfterCreate = false;
        // Leave the show to finish before hiding to the tray.
        QTimer::singleShot(0, this, [this] { lockForm(true); });
    }
}

void TfrrMain::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // Minimising sends the window to the tray, when there is one.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && trayAvailable())
        QTimer::singleShot(0, this, [this] { acMinimalizeForm->trigger(); });
}

void TfrrMain::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    applyColumnWidths();
}

void TfrrMain::hndOnTaskNewReport(const QString& text)
{
    setRawReportData(text);
}

void TfrrMain::setRawReportData(const QString& text)
{
    if (FPipeline)
        FPipeline->setRawReportData(text);
}

void TfrrMain::actGetReportExecute()
{
    const QString where = QStringLiteral("TfrrMain.actGetReportExecute");
    try {
        if (!FDevController || !FDevController->Rs232()) {
            AddToLog(TLogLevel::Debug, where, QStringLiteral("device controller or device rs232 unassigned"));
            TDialogs::MessageDlg(QStringLiteral("Nie wybrano urządzenia. Wybierz model i port w menu „Urządzenie”."),
                                 TMsgDlgType::Information, TMsgDlgButtons::OK, mrOk, this);
            return;
        }
        if (FDevController->Rs232()->RunAsTask()) {
            TDialogs::MessageDlg(
                QStringLiteral("Urządzenie jest ustawione w tryb automatycznego przesyłania raportów."),
                TMsgDlgType::Information, TMsgDlgButtons::OK, mrOk, this);
            return;
        }
        // F4 on a closed port opens it first; a port that will not open is named to the operator.
        if (!FDevController->Rs232()->Active()) {
            try {
                FDevController->Rs232()->setActive(true);
            } catch (const std::exception& e) {
                AddToLog(TLogLevel::Error, where, QString::fromUtf8(e.what()));
            }
            if (!FDevController->Rs232()->Active()) {
                TDialogs::MessageDlg(QStringLiteral("Nie można otworzyć portu %1. Sprawdź podłączenie urządzenia lub "
                                                    "wybierz port w menu „Urządzenie”.")
                                         .arg(FDevController->Rs232()->PortCaption()),
                                     TMsgDlgType::Warning, TMsgDlgButtons::OK, mrOk, this);
                return;
            }
        }
        if (FfrmComData->GetSerialData(FDevController->RsEOT(), FDevController->Rs232()) == mrOk)
            FPipeline->setRawReportData(DecodeWindows1250(FfrmComData->SerialData()), QStringLiteral("fetch"));
        else
            AddToLog(TLogLevel::Warning, where, QStringLiteral("frmComData return not mrOK result"));
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, where, QString::fromUtf8(e.what()));
    }
}

void TfrrMain::actGetReportFromTextExecute()
{
    try {
        actGetReportFromText->setVisible(true);
        const QString fileName =
            TDialogs::GetOpenFileName(this, QStringLiteral("Raport z pliku tekstowego"), QString(),
                                      QStringLiteral("Pliki tekstowe (*.txt);;Wszystkie pliki (*)"));
        QString text;
        if (!fileName.isEmpty()) {
            QFile file(fileName);
            if (!file.open(QIODevice::ReadOnly))
                throw std::runtime_error(
                    QStringLiteral("cannot read %1: %2").arg(fileName, file.errorString()).toStdString());
            // Lines of the file joined with CR LF, as a captured printout would arrive.
            QString content = DecodeWindows1250(file.readAll());
            content.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            content.replace(QLatin1Char('\r'), QLatin1Char('\n'));
            QStringList lines = content.split(QLatin1Char('\n'));
            if (!lines.isEmpty() && lines.last().isEmpty())
                lines.removeLast();
            text = lines.join(QStringLiteral("\r\n"));
        }
        if (text.isEmpty()) {
            DebugWindow()->LogToWindow(QStringLiteral("BŁĄD!"));
            return;
        }
        DebugWindow()->LogToWindow(text);
        FPipeline->setRawReportData(text, QStringLiteral("file"));
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.actGetReportFromTextExecute"), QString::fromUtf8(e.what()));
    }
}

void TfrrMain::dbgReportCellDblClick(const QModelIndex& index)
{
    const QString where = QStringLiteral("TfrrMain.dbgReportCellDblClick");
    try {
        if (!index.isValid())
            return;
        const QString idText = FDQueryMainForm->data(FDQueryMainForm->index(index.row(), 0)).toString();
        if (idText.isEmpty())
            return;
        bool ok = false;
        const int id = idText.toInt(&ok);
        if (!ok) {
            AddToLogFmt(TLogLevel::Warning, where, QStringLiteral("\"%s\" is not valid report id"), {idText});
            return;
        }
        const QString json = FReportStore->getReportDetails(id);
        if (json.isEmpty()) {
            AddToLog(TLogLevel::Warning, where, QStringLiteral("Report data is empty"));
            return;
        }
        const TUser* user = FdmUsers->CurrentUser();
        FPipeline->EditAndSaveReport(json, user && user->idGroup == 3);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, where, QString::fromUtf8(e.what()));
    }
}

void TfrrMain::hndOnNotStored(const QString& reason, const QString& inboxFile)
{
    const bool retried = FPipeline->lastOutcome() != TReportPipeline::TOutcome::Refused;
    QString text = QStringLiteral("Raport nie został zapisany: ") + reason + QStringLiteral("\n\n");
    if (inboxFile.isEmpty())
        text += QStringLiteral("Wydruku nie udało się też zachować na dysku (szczegóły w dzienniku programu).");
    else if (retried)
        text += QStringLiteral("Wydruk jest zachowany w pliku %1 i zostanie przetworzony ponownie przy następnym "
                               "uruchomieniu programu (można go też zapisać poleceniem kasjer-cli import).")
                    .arg(inboxFile);
    else
        text += QStringLiteral("Wydruk jest zachowany w pliku %1.").arg(inboxFile);
    if (FBackgroundRunning || isLocked() || !isVisible()) {
        if (auto* notice = pnlLockForm->findChild<QLabel*>(QStringLiteral("lbLockNotice"))) {
            notice->setText(text);
            notice->setVisible(true);
        }
        if (FTrayIcon->isVisible())
            FTrayIcon->showMessage(QApplication::applicationDisplayName(), text, QSystemTrayIcon::Warning);
        return;
    }
    TDialogs::MessageDlg(text, TMsgDlgType::Error, TMsgDlgButtons::OK, mrOk, this);
}

void TfrrMain::hndOnLineState(bool up, const QString& reason)
{
    const QString port = FDevController ? FDevController->Rs232()->PortCaption() : QString();
    QString text;
    if (up) {
        sblbStatus->setText(QStringLiteral("Połączono"));
        sblbStatus->setToolTip(QString());
        text = QStringLiteral("Połączenie z urządzeniem na porcie %1 zostało przywrócone.").arg(port);
    } else {
        sblbStatus->setText(QStringLiteral("Rozłączono"));
        sblbStatus->setToolTip(reason);
        text = QStringLiteral("Brak połączenia z urządzeniem na porcie %1 (%2). Program ponawia próbę co %3 s.")
                   .arg(port, reason)
                   .arg(TReportPipeline::ReconnectIntervalMs / 1000);
    }
    if (auto* notice = pnlLockForm->findChild<QLabel*>(QStringLiteral("lbLockNotice"))) {
        notice->setText(up ? QString() : text);
        notice->setVisible(!up);
    }
    if ((FBackgroundRunning || isLocked() || !isVisible()) && FTrayIcon->isVisible())
        FTrayIcon->showMessage(QApplication::applicationDisplayName(), text,
                               up ? QSystemTrayIcon::Information : QSystemTrayIcon::Warning);
}

void TfrrMain::takeUpPendingPrintouts()
{
    if (!FPipeline || FPipeline->holdPrintouts() || FPipeline->confirming())
        return;
    const int waiting = FPipeline->pendingInInbox();
    if (waiting == 0)
        return;
    AddToLogFmt(TLogLevel::Information, QStringLiteral("TfrrMain.takeUpPendingPrintouts"),
                QStringLiteral("pending printouts: %d"), {waiting});
    if (!FBackgroundRunning)
        TDialogs::MessageDlg(QStringLiteral("Oczekujące wydruki z urządzenia: %1. Zostaną teraz otwarte do "
                                            "zatwierdzenia, od najstarszego.")
                                 .arg(waiting),
                             TMsgDlgType::Information, TMsgDlgButtons::OK, mrOk, this);
    FPipeline->takeUpPending();
}
