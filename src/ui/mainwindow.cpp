/*
 * Drives the main window from start to shutdown. The constructor builds only widgets, actions,
 * menus and the tray icon; FormCreate then reads the configuration, opens the desk with its
 * database, creates the user module and the windows that depend on both, and runs doLogin. A
 * sign-in leads to doAfterLogin, which switches reception to confirmed and fills the grid of
 * counts; logout closes the user's windows and runs doLogin again. Background mode can go on with
 * nobody signed in, in which case the lock panel is shown instead of the grid. endRun saves
 * printouts held in memory and closes the database before the program quits.
 */
#include "ui/mainwindow.h"

#include "base/autostart.h"
#include "base/codepage.h"
#include "base/datafolder.h"
#include "base/journal.h"
#include "base/settingsfile.h"
#include "base/version.h"
#include "devices/devicecontroller.h"
#include "drawer/countalerts.h"
#include "reception/integrationsetup.h"
#include "reception/outbox.h"
#include "reception/printoutinbox.h"
#include "reception/serialalerts.h"
#include "serial/portlist.h"
#include "serial/serialreader.h"
#include "storage/dbconnection.h"
#include "storage/reportstore.h"
#include "storage/serialindexfill.h"
#include "storage/statements.h"
#include "ui/aboutbox.h"
#include "ui/clickablelabel.h"
#include "ui/debugwindow.h"
#include "ui/deliverieswindow.h"
#include "ui/dialogs.h"
#include "ui/lockpanel.h"
#include "ui/loginwindow.h"
#include "ui/portdialog.h"
#include "ui/printoutswindow.h"
#include "ui/rawdatawindow.h"
#include "ui/reporteditdialog.h"
#include "ui/reportgridcolumns.h"
#include "ui/reportprintdialog.h"
#include "ui/startupmessages.h"
#include "ui/statuspane.h"
#include "ui/taskbar.h"
#include "ui/usermanagementwindow.h"
#include "users/userstore.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScreen>
#include <QShortcut>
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

// Gives every item of a menu without one a mnemonic of its own: the first letter of its text not taken yet.
void assignMnemonics(QMenu* menu)
{
    // Kept in lower case. The first pass collects the letters already marked, so that the second
    // cannot give one of them out again. Hidden items take a letter too, as they may be shown
    // later.
    QString taken;
    const QList<QAction*> actions = menu->actions();
    for (const QAction* action : actions) {
        const qsizetype at = action->text().indexOf(QLatin1Char('&'));
        if (at >= 0 && at + 1 < action->text().size())
            taken.append(action->text().at(at + 1).toLower());
    }
    for (QAction* action : actions) {
        const QString text = action->text();
        // Skipping marked items makes it harmless to run this again each time the menu opens:
        // letters once given stay as they are.
        if (action->isSeparator() || text.isEmpty() || text.contains(QLatin1Char('&')))
            continue;
        // In the reports menu "Wydruk raportu" takes W, so "Wysyłki" gets Y and "Wydruki", with W
        // and Y gone, gets D. An item whose letters are all taken stays without a mnemonic.
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i).toLower();
            if (c.isLetter() && !taken.contains(c)) {
                taken.append(c);
                action->setText(text.left(i) + QLatin1Char('&') + text.mid(i));
                break;
            }
        }
    }
}

const QString kNoDevice = QStringLiteral("Brak lub nieznane urządzenie");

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

} // namespace

// Needs neither settings nor database; those come in FormCreate. The actions are created first
// because the menus and the tray menu add them, and the window icon is set before createTray,
// which copies it to the tray.
TfrrMain::TfrrMain(QWidget* parent) : QMainWindow(parent)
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

// The windows are children of this one, but Qt would delete them only after this body has run,
// when the users module and the database are already gone. They are therefore deleted by hand, in
// order of dependence.
TfrrMain::~TfrrMain()
{
    // Windows that hold the store or the connection go first.
    delete FfrmUsrMgmt;
    FfrmUsrMgmt = nullptr;
    delete FfrmReportEdit;
    FfrmReportEdit = nullptr;
    delete FfrmReport;
    FfrmReport = nullptr;
    // The model itself is left to Qt; clearing it releases the query it holds on the database that
    // the desk is about to close.
    if (FDQueryMainForm)
        FDQueryMainForm->clear();
    // The users' statements go before the desk closes the database; the desk releases its parts in the
    // program's stop order.
    FdmUsers.reset();
    FDesk.reset();
    // Last, because the desk was built on a reference to the configuration.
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
    // Checking one model unchecks the others.
    FDeviceGroup->setExclusive(true);
    auto device = [this, &make](const char* name, const QString& text, quint8 tag) {
        QAction* a = make(name, text);
        a->setCheckable(true);
        // The tag is stored in the action as well as captured by the handler, so the model can
        // also be read back from the action.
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
        // Built from the arguments of this run, which FormCreate stores; it is made anew at each
        // click, so the arguments are in place by then.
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
    // Has to come before createMenus, which also adds actSerialSearch and actSuspectList, and
    // neither is made above.
    createSerialNumberActions();
}

void TfrrMain::createMenus()
{
    // Alt with the underlined letter opens a menu, and a letter within it picks the item; F10 goes to the menu bar.
    QMenu* file = menuBar()->addMenu(QStringLiteral("&Plik"));
    file->addAction(acLogout);
    file->addAction(acExit);
    file->addAction(actGetReportFromText);
    QMenu* reports = menuBar()->addMenu(QStringLiteral("&Raporty"));
    reports->addAction(actGetReport);
    reports->addAction(actReportEdit);
    reports->addAction(actReportPrint);
    QAction* actDeliveries = reports->addAction(QStringLiteral("Wysyłki"));
    actDeliveries->setObjectName(QStringLiteral("actDeliveries"));
    connect(actDeliveries, &QAction::triggered, this, [this] {
        // The menu exists from construction on, so the item can be there before the deliveries
        // window is.
        if (FDeliveries)
            FDeliveries->showWindow();
    });
    QAction* actPrintouts = reports->addAction(QStringLiteral("Wydruki"));
    actPrintouts->setObjectName(QStringLiteral("actPrintouts"));
    connect(actPrintouts, &QAction::triggered, this, [this] { printoutsWindow()->show(); });
    reports->addAction(actSerialSearch);
    QAction* actProtocol = reports->addAction(QStringLiteral("Protokół różnicy"));
    actProtocol->setObjectName(QStringLiteral("actProtocol"));
    connect(actProtocol, &QAction::triggered, this, [this] { actProtocolExecute(); });
    QMenu* device = menuBar()->addMenu(QStringLiteral("&Urządzenie"));
    device->addAction(actDevPelta);
    device->addAction(actDevKorvo);
    device->addAction(actDevSarnix);
    device->addAction(actDevTornel);
    QMenu* settings = menuBar()->addMenu(QStringLiteral("U&stawienia"));
    settings->addAction(actComConnect);
    settings->addAction(actUserMgr);
    settings->addAction(acAutorunBackgroundMode);
    settings->addAction(acIntegratedSIDLogin);
    settings->addAction(actSuspectList);
    QMenu* help = menuBar()->addMenu(QStringLiteral("P&omoc"));
    help->addAction(actAbout);
    // Placed on the menu bar itself, so one click triggers it without opening a menu.
    menuBar()->addAction(actDebugWindow);
    for (QMenu* menu : {file, reports, device, settings, help}) {
        // Items added later (by other parts of the window) get theirs when the menu opens.
        connect(menu, &QMenu::aboutToShow, menu, [menu] { assignMnemonics(menu); });
        assignMnemonics(menu);
    }
    auto* toMenuBar = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(toMenuBar, &QShortcut::activated, this, [this] {
        // With the menu bar hidden there is nothing to activate, and first() must not be called on
        // an empty list.
        if (!menuBar()->isVisible() || menuBar()->actions().isEmpty())
            return;
        menuBar()->setFocus(Qt::ShortcutFocusReason);
        menuBar()->setActiveAction(menuBar()->actions().first());
    });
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
    // Called once by hand, as the timer first fires after a whole second and the label would be
    // empty until then.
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
    // The row height follows the font: a font 15 pixels high gives rows of 21.
    dbgReport->verticalHeader()->setDefaultSectionSize(dbgReport->fontMetrics().height() + 6);
    FDQueryMainForm = new QSqlQueryModel(this);
    FDQueryMainForm->setObjectName(QStringLiteral("FDQueryMainForm"));
    dbgReport->setModel(FDQueryMainForm);
    // refreshReportGrid looks this delegate up again to hand it the alert marks, so a delegate of
    // another type would show the grid without them.
    dbgReport->setItemDelegate(new TReportGridDelegate(dbgReport));
    // Enter opens the selected count, as a double click does.
    dbgReport->installEventFilter(this);
    connect(dbgReport, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { dbgReportCellDblClick(index); });
    FCentral->addWidget(dbgReport);
    // Nobody is signed in behind the panel of background mode: a click leads straight to the sign-in.
    pnlLockForm = new TLockPanel(
        [this] {
            // With a user signed in, acLogout asks for confirmation first. With none there is
            // nobody to sign out, so logout runs without the question.
            if (FdmUsers && FdmUsers->CurrentUser())
                acLogout->trigger();
            else
                logout();
        },
        [this] { acExit->trigger(); }, FCentral);
    FCentral->addWidget(pnlLockForm);
    // The stack shows one page at a time, either the grid or the lock panel.
    FCentral->setCurrentWidget(dbgReport);
    layout->addWidget(FCentral, 1);
    setCentralWidget(central);
}

void TfrrMain::createStatusBar()
{
    auto label = [this](const char* name, int width, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
        // The designed width is what the pane asks for; on a narrow screen it gives way and cuts its text.
        auto* l = new TStatusPane(width, this);
        l->setObjectName(QString::fromLatin1(name));
        l->setAlignment(align);
        return l;
    };
    lbUser = label("lbUser", 169);
    sblbDevice = label("sblbDevice", 160);
    sblbDevice->setText(kNoDevice);
    sblbStatus = label("sblbStatus", 128);
    sblbNoeStatus = new TClickableLabel(
        120, [this] { sblbNoeStatusClick(); }, this);
    sblbNoeStatus->setObjectName(QStringLiteral("sblbNoeStatus"));
    sblbAppVer = label("sblbAppVer", 128, Qt::AlignRight | Qt::AlignVCenter);
    sblbdefBank = label("sblbdefBank", 136, Qt::AlignRight | Qt::AlignVCenter);
    sblbCentral = label("sblbCentral", 120);
    // The braced list needs a single element type, hence the cast of the clickable label.
    for (QLabel* l :
         {lbUser, sblbDevice, sblbStatus, static_cast<QLabel*>(sblbNoeStatus), sblbAppVer, sblbdefBank, sblbCentral})
        statusBar()->addWidget(l);
    // A hidden pane takes no room in fitStatusBar until it is shown.
    sblbCentral->hide();
    // A pane whose text grows asks the status bar for room: the window widens as far as the screen allows.
    statusBar()->installEventFilter(this);
}

// Serves the two objects it is installed on: the grid, for the Enter key, and the status bar, for
// its requests for room. Everything else goes on to the base class, and so does the layout request
// itself after the fit has been scheduled.
bool TfrrMain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == dbgReport && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Covers both the main Enter key and the one on the keypad. Without a current row the key
        // is left to the table.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && dbgReport->currentIndex().isValid()) {
            dbgReportCellDblClick(dbgReport->currentIndex());
            return true;
        }
    }
    // Several panes may change their text in a row; the flag folds their requests into one fit,
    // which the zero timer runs once the current event has been dealt with.
    if (watched == statusBar() && event->type() == QEvent::LayoutRequest && !FFitPending) {
        FFitPending = true;
        QTimer::singleShot(0, this, [this] {
            // Cleared before the fit, so that a layout request caused by the resize can schedule
            // another pass instead of being dropped.
            FFitPending = false;
            fitStatusBar();
        });
    }
    return QMainWindow::eventFilter(watched, event);
}

// The widest the window may be without its frame. With a screen area of 1920 and a frame that adds
// 16 pixels, the answer is 1904. Without a screen there is no limit to apply.
int TfrrMain::availableWidth() const
{
    const QScreen* screen = this->screen();
    if (!screen)
        return QWIDGETSIZE_MAX;
    // The frame of the window manager takes its part of the screen too.
    const int frame = isVisible() ? frameGeometry().width() - width() : 0;
    return screen->availableGeometry().width() - frame;
}

// Only ever narrows the window or moves it left; widening is left to fitStatusBar.
void TfrrMain::fitToScreen()
{
    const QScreen* screen = this->screen();
    if (!screen)
        return;
    const int most = availableWidth();
    // The minimum size wins over the screen: with 800 pixels available and a minimum of 850, the
    // window becomes 850 wide.
    if (width() > most)
        resize(std::max(most, minimumSizeHint().width()), height());
    // A window that fits but stands over the right edge moves back onto the screen.
    const QRect area = screen->availableGeometry();
    // Read after the resize above, so that the move is judged by the new width.
    const QRect frame = frameGeometry();
    // With the screen ending at 1919 and the frame at 1999, the window moves 80 pixels to the
    // left. A frame wider than the screen stays where it is, since moving it would only push the
    // left edge out of sight.
    if (isVisible() && frame.right() > area.right() && frame.width() <= area.width())
        move(pos() - QPoint(frame.right() - area.right(), 0));
}

void TfrrMain::fitStatusBar()
{
    // The status bar does not widen the window by itself: the panes would be cut where there is room enough.
    const int spacing = std::max(style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing), 6);
    // Every pane counts, those other parts of the program add too (deliveries, index progress).
    int needed = 0;
    // Direct children only: a label inside a composite pane is already part of that pane's size
    // hint and would count twice.
    const QList<QWidget*> panes = statusBar()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (const QWidget* pane : panes) {
        // isHidden rather than isVisible: before the window is first shown no pane is visible, yet
        // those not hidden on purpose must be counted. The size grip is added separately below.
        if (!pane->isHidden() && !pane->inherits("QSizeGrip"))
            needed += pane->sizeHint().width() + 2 * spacing + 4;
    }
    needed += style()->pixelMetric(QStyle::PM_SizeGripSize) + 8;
    // Never past the screen's edge: there the panes give way and cut their texts instead.
    needed = std::min(needed, availableWidth());
    // The window grows for longer texts but does not shrink when they get shorter, so it keeps a
    // width the user has chosen.
    if (needed > width())
        resize(needed, height());
    // Growing to the right can push the window over the screen's edge; this brings it back.
    fitToScreen();
}

void TfrrMain::createTray()
{
    // Only prepared here; FormCreate shows the icon if the desktop has a tray.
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

// Accepts "/silent", "-silent" and any mix of upper and lower case. "--silent" does not match,
// because only one leading character is dropped and "-silent" is left to compare. The length is
// tested first, so that an empty argument is never indexed.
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
    // The leading :: picks the global function; without it the method would call itself.
    return ::GetAppVersion();
}

// Returns false when the start has to end, and main then leaves with exitCode() instead of
// entering the event loop. A database or user list that cannot be used sets that code to 1. The
// order is fixed by dependence: configuration, desk with its database, users, the windows that use
// them, and the sign-in last.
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

    // Told before the database is opened below, so the person knows which folder the program is
    // about to work in.
    if (const QString left = TDataFolder::abandonedDatabase(); !left.isEmpty())
        TDialogs::MessageDlg(fallbackNoticeText(left, TDataFolder::path(), TDataFolder::installed()),
                             TMsgDlgType::Warning, TMsgDlgButtons::OK, mrOk, this);

    // prepareConnection, createNewSqlite for a missing file, openDatabase, checkDatabaseStructure. A file that
    // cannot be used ends the start here: signing in (or creating a first administrator) over it would only
    // hide the cause, and the counts that follow would be lost.
    const QString databasePath = TDataFolder::databasePath();
    // What the settings change for the whole program: the journal's daily cap, the file's permissions.
    TJournal::setDailyCap(qint64(FConfiguration->JournalCapMB()) * 1024 * 1024);
    // Kept until the database is open: if that fails, the person sees the cause that ends the
    // start and not a lesser warning before it.
    const QString settingsProblem = FConfiguration->ProtectFile();
    FDesk = std::make_unique<TDesk>(TDeskRole::Desktop, *FConfiguration);
    // Asks for the user each time it is called, since the users module does not exist yet and the
    // user changes with every sign-in. Until the module is there the answer is -1.
    FDesk->setCurrentUserId([this] { return FdmUsers ? FdmUsers->CurrentUserId() : -1; });
    if (!FDesk->open(databasePath)) {
        TDialogs::MessageDlg(databaseProblemText(FDesk->lastFailure(), databasePath), TMsgDlgType::Error,
                             TMsgDlgButtons::OK, mrOk, this);
        FExitCode = 1;
        return false;
    }

    TDbConnection& connection = FDesk->connection();
    if (connection.foundEmptyFile())
        TDialogs::MessageDlg(emptyDatabaseText(databasePath), TMsgDlgType::Warning, TMsgDlgButtons::OK, mrOk, this);
    // These counters and the empty file check are results of open, so the messages can only follow
    // it. None of them stops the start.
    if (const int cut = FDesk->recoveredPartials(); cut > 0)
        TDialogs::MessageDlg(recoveredPartialsText(cut, FDesk->inbox().folder()), TMsgDlgType::Warning,
                             TMsgDlgButtons::OK, mrOk, this);
    if (const int back = FDesk->takenBackHeld(); back > 0)
        TDialogs::MessageDlg(heldTakenBackText(back), TMsgDlgType::Information, TMsgDlgButtons::OK, mrOk, this);
    if (!settingsProblem.isEmpty())
        TDialogs::MessageDlg(unprotectedSettingsText(FConfiguration->FilePath()), TMsgDlgType::Warning,
                             TMsgDlgButtons::OK, mrOk, this);
    // The users module works on a query of the desk's connection, so it must be reset before the
    // desk closes the database, as the destructor does.
    FdmUsers = std::make_unique<TdmUsers>(connection.FDQuery1());
    try {
        FdmUsers->Init();
    } catch (const std::exception& e) {
        // Without the user list nobody can tell whether a first administrator is needed.
        AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.FormCreate"), QString::fromUtf8(e.what()));
        TDialogs::MessageDlg(userListProblemText(databasePath, QString::fromUtf8(e.what())), TMsgDlgType::Error,
                             TMsgDlgButtons::OK, mrOk, this);
        connection.close();
        FExitCode = 1;
        return false;
    }
    // Both windows keep using the users module and the connection, so they are created after them
    // here and deleted before them in the destructor.
    FfrmUsrMgmt = new TfrmUsrMgmt(*FdmUsers, connection.database(), FConfiguration.get(), this);
    FfrmReport = new TfrmReport(connection.FDQuery1(), *FdmUsers, this);
    AddToLog(TLogLevel::Debug, QStringLiteral("TfrrMain.FormCreate"),
             QStringLiteral("users module was created and init"));
    FfrmReportEdit->setHistoryDatabase(connection.database());
    // Goes through FDesk at the moment of the call and so must not be used once the destructor has
    // released the desk.
    FfrmReportEdit->setRawPrintoutLookup([this](int idReport) { return FDesk->inbox().fileOfReport(idReport); });
    // The desk, the serial numbers and the drawer are set up before the sign-in, because doLogin
    // can already switch on background mode or fill the grid.
    connectDesk();
    startSerialNumbers();
    attachDrawer();

    try {
        const int result = doLogin(true);
        // A silent start comes back with 2. The window has not been shown yet, so locking it is
        // put off to the first showEvent.
        FLockFormAfterCreate = result == 2;
        // Nobody signed in and no background mode: the start ends without FExitCode being set
        // here.
        if (result == 0)
            return false;
    } catch (const std::exception& e) {
        // A first administrator who was not created also arrives here, as the exception thrown by
        // doLogin.
        AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.FormCreate login module"), QString::fromUtf8(e.what()));
        return false;
    }

    sblbAppVer->setText(QStringLiteral("v. ") + GetAppVersion());
    AddToLog(TLogLevel::End, QStringLiteral("TfrrMain.FormCreate"));
    return true;
}

// Returns 1 after a sign-in, 2 when a silent start went to background mode, and 0 when nobody
// signed in. It throws if the first administrator was not created; FormCreate and logout both
// catch that. startup is true only for the call from FormCreate and allows the two ways in without
// a dialog: the silent switch and the automatic sign-in.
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
    // The wait is counted by the users module, not by the dialog, which is made anew for each call
    // of doLogin.
    dialog->setOnSignInWait([this](int idUser) { return FdmUsers->SignInWaitMs(idUser); });
    dialog->setOnNeedLastUserId([this] { return FdmUsers->LastSignedInUserId(); });

    const bool backgroundAvailable = FConfiguration->BackgroundModeEnabled();
    if (backgroundAvailable) {
        dialog->SetOnBackgroundMode([this](bool enable) { return hndOnBackgroundMode(enable); });
        // After a logout from the lock panel background mode may still be on, and the button then
        // has to offer stopping it.
        dialog->SetBackgroundModeRunning(FBackgroundModeOn);
        AddToLog(TLogLevel::Debug, where, QStringLiteral("background mode available, attached event"));
    }

    const bool softNetIds = FConfiguration->SoftNetUserIdEnabled();
    // An empty user list means a first run: an administrator must be added before anyone can sign
    // in. The same dialog is then switched to sign-in mode, so adding the account does not sign it
    // in.
    if (FdmUsers->UserCount() > 0) {
        AddToLog(TLogLevel::Debug, where, QStringLiteral("user(s) found, preparing login form"));
    } else {
        AddToLog(TLogLevel::Debug, where, QStringLiteral("users not found, preparing add new user form"));
        dialog->setOnNeedGroupsList(
            [this](std::unique_ptr<TGroupsList>& list) { FdmUsers->hndOnNeedGroupsList(list); });
        dialog->setOnAddNewUser([this](const TUser* user) { return FdmUsers->hndOnAddNewUser(user); });
        dialog->SetFormMode(lmAddAdmin, softNetIds);
        if (TDialogs::ExecModal(dialog.get()) != mrOk) {
            // A request to end the program closes the dialog too. That is an orderly end and
            // returns 0, while an operator who gives up raises the error below.
            if (FCloseRequested) {
                AddToLog(TLogLevel::Information, where, QStringLiteral("add administrator closed on request to close"));
                AddToLog(TLogLevel::End, where);
                return 0;
            }
            throw std::runtime_error("Can not create start administrator account.");
        }
        TDialogs::MessageDlg(QStringLiteral("Dodano nowego użytkownika, nastąpi logowanie"), TMsgDlgType::Information,
                             TMsgDlgButtons::OK, mrOk, this);
    }
    dialog->SetFormMode(lmLoginUser, softNetIds);

    bool done = false;
    // Looked at only on start. Otherwise a program started with /silent would go back to
    // background mode on every logout instead of asking who signs in next.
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
            // done stays false, so after the warning the normal sign-in follows.
            AddToLog(TLogLevel::Debug, where, QStringLiteral("background mode unavailable, silent parameter ignored"));
            TDialogs::MessageDlg(
                QStringLiteral("Tryb automatycznego uruchomienia w tle jest wyłączony w konfiguracji aplikacji."),
                TMsgDlgType::Warning, TMsgDlgButtons::OK, mrOk, this);
        }
    }

    if (!done) {
        // Tried on start only, so that a user who logs out is not signed in again at once. The
        // settings are tested first, which keeps the account lookup from running when automatic
        // sign-in is switched off.
        if (startup && FConfiguration->SIDLoginEnabled() && FdmUsers->TryWindowsIntegratedLogin()) {
            AddToLog(TLogLevel::Information, where,
                     QStringLiteral("login ok by windows integrated account, user:") +
                         QString::number(FdmUsers->CurrentUserId()));
            doAfterLogin();
            result = 1;
        } else if (TDialogs::ExecModal(dialog.get()) != mrOk) {
            if (FCloseRequested) {
                // Closed by the request itself, which ends the program: not the way back to the lock panel.
                AddToLog(TLogLevel::Information, where, QStringLiteral("login closed on request to close"));
            } else if (!startup && backgroundRunning()) {
                // Opened from the lock panel: Escape goes back there and reception goes on; ending the program
                // is the lock panel's own button.
                AddToLog(TLogLevel::Information, where, QStringLiteral("login cancelled - back to background mode"));
            } else {
                AddToLog(TLogLevel::Information, where, QStringLiteral("login aborted - close application"));
                // Ends the running event loop after a logout. During the start no loop is running
                // yet and the call does nothing; there the result 0 makes FormCreate return false.
                QCoreApplication::exit(0);
            }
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

// Brings the window into the state of a signed-in user, both for the automatic and for the typed
// sign-in. An exception is logged and not passed on: the sign-in stands, but the steps after the
// failing one are left out.
void TfrrMain::doAfterLogin()
{
    try {
        lockForm(false);
        // A sign-in ends background mode; from here on reception works in confirmed mode until
        // logout holds it or background mode is switched on again.
        FBackgroundModeOn = false;
        FDesk->setReceptionMode(TReceptionMode::Confirmed);
        TUser* user = FdmUsers->CurrentUser();
        // A user without such an id leaves the remembered one as it was.
        if (FConfiguration->SoftNetUserIdEnabled() && user && !user->softnetId.isEmpty())
            FConfiguration->setSoftNetLastUserId(user->softnetId);
        lbUser->setText(
            QStringLiteral("%1: %2 %3")
                .arg(FdmUsers->GroupIdToName(0), user ? user->name : QString(), user ? user->surname : QString()));
        // Read afresh at each sign-in, since the autostart entry lives outside the program and can
        // change in the meantime.
        acAutorunBackgroundMode->setChecked(TAutostart::ForThisProgram(FArguments).getAutorunBackgroundMode());
        openReportGridQuery();
        prepareDefaultDevice();
        applyColumnWidths();
        fitStatusBar();
        acIntegratedSIDLogin->setVisible(FConfiguration->SIDLoginEnabled());
        // The mark depends on who signed in, so it is set again for each user.
        if (FConfiguration->SIDLoginEnabled())
            acIntegratedSIDLogin->setChecked(FdmUsers->LinkedAccountActive());
        // Once the window is up: what waits in the inbox is offered to the user who signed in.
        QTimer::singleShot(0, this, [this] {
            showAlertsForNextUser();
            takeUpPendingPrintouts();
        });
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.doAfterLogin"), QString::fromUtf8(e.what()));
    }
}

void TfrrMain::acLogoutExecute()
{
    // "No" is the default, so pressing Enter by habit does not sign the user out. The lock panel
    // calls logout directly when nobody is signed in and skips this question.
    if (TDialogs::MessageDlg(QStringLiteral("Nastąpi wylogowanie użytkownika i zatrzymanie powiązanych usług "
                                            "działających w tle. Czy wylogować?"),
                             TMsgDlgType::Information, TMsgDlgButtons::YesNo, mrNo, this) != mrYes)
        return;
    logout();
}

// The order matters: the sorter server is stopped and reception held first, then the user is
// forgotten, the windows are closed and the main window is hidden, and only then does the sign-in
// dialog open. By then nothing of the previous user is left on screen.
void TfrrMain::logout()
{
    // Noted before the server is released, so that it can be started again if background mode goes
    // on without a sign-in.
    const bool noeWasRunning = FDesk->integrations().zerezServer() != nullptr;
    try {
        if (FDesk->integrations().zerezServer()) {
            FDesk->integrations().releaseZerezServer();
            setNoeStatusText(QStringLiteral("NOEServer: --"));
        }
    } catch (const std::exception& e) {
        // A server that fails to stop is only logged; it must not keep the user signed in.
        AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.logout stop server integration"),
                 QString::fromUtf8(e.what()));
    }
    // Until someone signs in (or background mode is switched on) nothing is opened for, or stored in the
    // name of, the user who left: printouts wait pending in the inbox.
    if (!backgroundRunning())
        FDesk->setReceptionMode(TReceptionMode::Held);
    FdmUsers->ClearCurrentUser();
    closeWindowsOfUser();
    hide();
    try {
        const int signedIn = doLogin(false);
        // The request to close came while the dialog was open and nobody signed in: the program
        // ends properly through endRun instead of going back to the lock panel.
        if (FCloseRequested && signedIn != 1) {
            endRun();
            return;
        }
        if (signedIn == 1) {
            // Locked without a tray the window waited minimised; signed in, it opens as it was before, in front.
            setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
            show();
            raise();
            activateWindow();
        } else if (backgroundRunning()) {
            // Nobody signed in: background mode goes on as it was, the sorter server included.
            if (noeWasRunning)
                FDesk->integrations().creareZerezServer(FConfiguration->NoeServerTcpPort());
            // If background mode is not running either, nothing is shown: doLogin has already
            // asked the event loop to end.
            showLockPanel();
        }
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.logout login module"), QString::fromUtf8(e.what()));
        // Without a usable sign-in the hidden window could not be reached any more, so the program
        // ends.
        QCoreApplication::exit(0);
    }
}

void TfrrMain::closeWindowsOfUser()
{
    // Whatever the user who left had open (search results, lists, the debug window) must not stay on screen
    // over the sign-in prompt for the next one to read.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        // The main window is left out because closing it would ask whether to end the program;
        // logout hides it instead. Menus are skipped as they are top-level widgets too.
        if (window != this && window->isVisible() && !qobject_cast<QMenu*>(window))
            window->close();
    }
}

void TfrrMain::openReportGridQuery()
{
    // A query already open is kept, so signing in again after a logout does not load the counts
    // once more. refreshReportGrid reloads them in any case.
    if (FDQueryMainForm->query().isActive())
        return;
    refreshReportGrid();
}

void TfrrMain::refreshReportGrid()
{
    // The count selected before stays selected (a correction stores it again), wherever it now stands.
    const QModelIndex current = dbgReport->currentIndex();
    // Remembered by the value in column 0 rather than by row number, because the new result may
    // hold the count in another row.
    const QVariant selectedId = current.isValid() ? current.siblingAtColumn(0).data() : QVariant();
    const int selectedColumn = current.isValid() ? current.column() : 0;
    // Painting stays off until the last line, so that the table does not flicker between losing
    // and regaining its selection. Both catch and the breaks below stay inside the method, so it
    // is switched on again.
    dbgReport->setUpdatesEnabled(false);
    QSqlQuery query(FDesk->connection().database());
    // The model jumps between rows and does not accept a forward-only query.
    query.setForwardOnly(false);
    if (!query.exec(TDaoSqlite::reportGridAllCounts()))
        AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.refreshReportGrid"), query.lastError().text());
    FDQueryMainForm->setQuery(std::move(query));
    if (auto* delegate = dynamic_cast<TReportGridDelegate*>(dbgReport->itemDelegate())) {
        // The marks of counts with alerts; the grid shows without them when they cannot be read.
        QSqlQuery alerts(FDesk->connection().database());
        try {
            delegate->setAlertKinds(TCountAlerts::kindsByReport(alerts));
        } catch (const std::exception& e) {
            AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.refreshReportGrid"), QString::fromUtf8(e.what()));
        }
    }
    // Without a selection beforehand the search is skipped, so no more rows are fetched than the
    // table needs.
    if (selectedId.isValid())
        for (int row = 0;; ++row) {
            if (row >= FDQueryMainForm->rowCount()) {
                // SQLite does not report the size of a result, so the model loads it in blocks and
                // rowCount() is only what has been loaded so far. A count further down is found by
                // fetching block after block; if it no longer exists, the whole result is read and
                // nothing is selected.
                if (!FDQueryMainForm->canFetchMore())
                    break;
                FDQueryMainForm->fetchMore();
                // Ends the search when the fetch brought no row; index() would otherwise be asked
                // for rows that do not exist, without end.
                if (row >= FDQueryMainForm->rowCount())
                    break;
            }
            if (FDQueryMainForm->index(row, 0).data() == selectedId) {
                // The column is restored as well, so moving on by keyboard continues from the same
                // cell.
                dbgReport->setCurrentIndex(FDQueryMainForm->index(row, selectedColumn));
                dbgReport->scrollTo(dbgReport->currentIndex());
                break;
            }
        }
    applyColumnWidths();
    dbgReport->setUpdatesEnabled(true);
}

void TfrrMain::applyColumnWidths()
{
    applyReportGridWidths(dbgReport);
}

qint32 TfrrMain::lastAddedReportId() const
{
    // 0 means that there is no report to name; sblbNoeStatusClick relies on this and accepts only
    // ids above 0.
    return deskOpen() ? FDesk->store().lastAddedReportId() : 0;
}

void TfrrMain::acIntegratedSIDLoginExecute()
{
    const QString where = QStringLiteral("TfrrMain.acIntegratedSIDLoginExecute");
    // The trigger has already flipped the check mark: the state before the click is its opposite.
    const bool wasChecked = !acIntegratedSIDLogin->isChecked();
    // A linked account signs in by itself only with automatic sign-in switched on; otherwise linking is moot.
    if (!FConfiguration || !FConfiguration->SIDLoginEnabled()) {
        // Undoes the flip made by the click, so the mark does not promise a link that was never
        // made. setChecked does not emit triggered, so the handler is not entered again.
        acIntegratedSIDLogin->setChecked(wasChecked);
        return;
    }
    try {
        if (wasChecked) {
            // The mark follows the result of the call: 0 removes it, any other value leaves it
            // set, so a link that could not be removed still shows.
            acIntegratedSIDLogin->setChecked(FdmUsers->SaveWindowsSIDForCurrentUser(false) != 0);
            AddToLog(TLogLevel::Debug, where, QStringLiteral("disabled SID login"));
        } else {
            // Taken off while the question is open; the answer "No" then needs no further step.
            acIntegratedSIDLogin->setChecked(false);
            const int answer = TDialogs::MessageDlg(accountLinkQuestion(), TMsgDlgType::Confirmation,
                                                    TMsgDlgButtons::YesNo, mrYes, this);
            if (answer == mrYes) {
                // The reverse of the case above: 0 sets the mark, any other value leaves it off.
                acIntegratedSIDLogin->setChecked(FdmUsers->SaveWindowsSIDForCurrentUser(true) == 0);
                AddToLog(TLogLevel::Debug, where, QStringLiteral("ebabled SID login for current logged user"));
            }
        }
    } catch (const std::exception& e) {
        // After an exception the mark goes back to what it was before the click, whichever branch
        // failed.
        acIntegratedSIDLogin->setChecked(wasChecked);
        AddToLog(TLogLevel::Error, where, QString::fromUtf8(e.what()));
    }
}

void TfrrMain::actUserMgrExecute()
{
    try {
        const TUser* user = FdmUsers ? FdmUsers->CurrentUser() : nullptr;
        // Only groups 1 and 2 may manage users. With nobody signed in, as in background mode,
        // there is no group to check and the answer is the same refusal.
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
    // Opened without blocking, so the main window stays usable; raise brings the window forward
    // when it was already open.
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
    // deskOpen comes first, because the integrations are reached through the desk. The id is that
    // of the report added last, and it is named only while the server runs.
    if (deskOpen() && FDesk->integrations().zerezServer() && id > 0)
        TDialogs::MessageDlg(QStringLiteral("Raport w kolejce do wysłania, id: %1").arg(id), TMsgDlgType::Information,
                             TMsgDlgButtons::OK, mrOk, this);
    else
        TDialogs::MessageDlg(QStringLiteral("Brak raportów w kolejce do wysłania"), TMsgDlgType::Information,
                             TMsgDlgButtons::OK, mrOk, this);
}

// The question is asked for every way of closing the window, whether by its frame or through
// acExit. "No" is the default answer and keeps the program running.
void TfrrMain::closeEvent(QCloseEvent* event)
{
    // Set by endRun: once the end is decided, a further close event must not ask again.
    if (FCloseConfirmed) {
        event->accept();
        return;
    }
    if (TDialogs::MessageDlg(QStringLiteral("Czy aplikacja ma zostać zamknięta?"), TMsgDlgType::Information,
                             TMsgDlgButtons::YesNo, mrNo, this) != mrYes) {
        event->ignore();
        return;
    }
    endRun();
    event->accept();
}

// The common end for a confirmed close and for a request to close that arrived during sign-in.
// Printouts are saved while the desk is still open, and quit comes last, because the saving may
// show a message that has to be read first.
void TfrrMain::endRun()
{
    FCloseConfirmed = true;
    dbgReport->clearSelection();
    // Releases the grid's query before the connection it belongs to is closed.
    FDQueryMainForm->clear();
    // Printouts only this run holds go wherever they can be written, and the person is told where.
    if (FDesk && FDesk->isOpen() && FDesk->pipeline().heldInMemory() > 0) {
        // Done only when something is held in memory, so an ordinary end shows no message. The
        // places are returned so that the person can be told where to look.
        const QStringList places = FDesk->pipeline().saveHeld();
        TDialogs::MessageDlg(heldSavedText(places), TMsgDlgType::Warning, TMsgDlgButtons::OK, mrOk, this);
    }
    // The desk itself stays until the destructor; here just its connection is closed, and only if
    // a failed start has not closed it already.
    if (FDesk && FDesk->connection().isOpen())
        FDesk->connection().close();
    QCoreApplication::quit();
}

void TfrrMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Only now is the window frame known, so the width is checked against the real space.
    fitToScreen();
    if (FLockFormAfterCreate) {
        // Works once: cleared before the lock, so that showing the window again from the tray does
        // not lock it.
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
    // Runs also for the resizes made by fitStatusBar and fitToScreen, so those need not set the
    // columns themselves.
    applyColumnWidths();
}
