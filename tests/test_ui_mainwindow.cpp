// The main window's start-up, sign-in, device set-up and closing, offscreen, with every dialog answered by
// the test through the dialog facade.
#include "base/datafolder.h"
#include "base/journal.h"
#include "base/settingsfile.h"
#include "base/singleinstance.h"
#include "devices/devicecontroller.h"
#include "integrations/deliverypeers.h"
#include "model/amountformat.h"
#include "model/countingresult.h"
#include "reception/desk.h"
#include "reception/outbox.h"
#include "serial/serialreader.h"
#include "storage/dbconnection.h"
#include "storage/reportstore.h"
#include "storage/statements.h"
#include "ui/debugwindow.h"
#include "ui/dialogs.h"
#include "ui/loginwindow.h"
#include "ui/mainwindow.h"
#include "ui/portdialog.h"
#include "ui/reporteditdialog.h"
#include "ui/reportgridcolumns.h"
#include "ui/serialsearchwindow.h"
#include "ui/statuspane.h"
#include "users/passwordhash.h"
#include "users/userstore.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest>

#include <chrono>
#include <future>

#include "testsupport.h"
#include "windowsupport.h"

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

using testsupport::child;
using testsupport::signIn;

namespace {

// Fills the add-user panel and presses the button.
int addAdministrator(QDialog* d, const QString& name, const QString& surname, const QString& password)
{
    // Fills the same password into both fields because the panel asks for a confirmation. click()
    // runs the button's handler before it returns, so the result read last is the one the handler
    // left on the dialog, and the scripts pass it on as the dialog's answer.
    child<QLineEdit>(d, "edName")->setText(name);
    child<QLineEdit>(d, "edSurname")->setText(surname);
    child<QLineEdit>(d, "edPswd")->setText(password);
    child<QLineEdit>(d, "edPswdConfirm")->setText(password);
    child<QPushButton>(d, "btLogin")->click();
    return d->result();
}

// The type part of the window flags alone, without hints such as a frame or stay-on-top. Qt::Tool
// contains the Qt::Window bit, so testing the bit would take a tool window for an ordinary one;
// comparing the whole type tells the two apart.
Qt::WindowType windowType(const QWidget& w)
{
    return w.windowType();
}

// Asks the program working on folder to close, from a thread of its own as kasjer-cli close would from its
// process, while this thread's event loop lets the window answer.
TCloseOutcome askToClose(const QString& folder)
{
    // The folder is captured by value, so the thread does not depend on the caller's string.
    // Waiting with get() at once would block the thread whose event loop must let the window
    // answer; qWaitFor keeps that loop running and polls the future without blocking. The request
    // may take 15 s and the poll 20 s, so a slow request normally ends with its own outcome first.
    std::future<TCloseOutcome> answer =
        std::async(std::launch::async, [folder] { return TSingleInstance::askToClose(folder, 15000); });
    // The thread's own wait ends it in time whatever the window does.
    const bool answered = QTest::qWaitFor(
        [&answer] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000);
    // A future from std::async joins its thread when destroyed, so even this early return does not
    // leave the request running behind the next test.
    if (!answered)
        return {TCloseResult::NoAnswer, QStringLiteral("no answer while the test waited")};
    return answer.get();
}

// Compared word for word with the journal, padding of the level included. The tests use it both
// ways: it must be present once a request has closed the program and absent after a refused one,
// so a changed log text has to be changed here too, or the check for absence would pass without
// proving anything.
const QString ClosedOnRequest =
    QStringLiteral("[Info   ] TfrrMain.closeOnRequest - closed on request to close (an update or another program)");

} // namespace

// QtTest runs init() and cleanup() around each test function and each row of its _data function,
// so no case sees another's folder. Inside a case the pattern is: seed users and the ini file, set
// the modal script that plays the operator, start the window, trigger an action, then read the
// window, the shown texts and the journal. The script and queued answers must be in place before
// the action, since the dialogs run inside trigger() or FormCreate(). Slots under "private slots"
// are run as tests, so helpers belong above them.
class TestMainWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;

    // Returns a fresh copy on each call: a text kept in a variable does not gain lines written
    // later.
    QString journal() const { return testsupport::journalText(); }

private slots:
    // Runs before each case and each data row. If a check fails here, QtTest skips the case
    // instead of running it on a half-prepared folder.
    void init()
    {
        // The folder has to exist before the window fixture is opened on its path.
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(testsupport::openWindowFixture(dir->path(), true));
        // Many sign-ins here: the cheap cost keeps the suite quick (test_userstore checks the real one).
        TPasswordHash::setCost({256, 1, 1});
    }

    // Undoes init() in reverse. The hash cost is a static setting that would outlive the case. The
    // fixture is closed before the folder goes, because QTemporaryDir deletes its files when
    // destroyed and a file still open can resist that on Windows.
    void cleanup()
    {
        TPasswordHash::setCost({});
        testsupport::closeWindowFixture();
        dir.reset();
    }

    // Sign-out leaves nothing of the user who left on screen, and the prompt offers that user first.
    void signOutClosesTheUsersWindows()
    {
        // The user who leaves is in another group than the one who signs in next, so the name
        // offered at the prompt and the label after it cannot be confused with each other.
        QVERIFY(testsupport::seedUser(1, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("x")));
        QVERIFY(testsupport::seedUser(3, QStringLiteral("Ola"), QStringLiteral("Rozado"), QStringLiteral("p")));
        TfrrMain w;
        QVERIFY(testsupport::startSignedIn(w, QStringLiteral("Ola Rozado"), QStringLiteral("p"),
                                           {QStringLiteral("--data-dir"), dir->path()}));
        w.show();
        child<QAction>(&w, "actSerialSearch")->trigger();
        auto* search = w.findChild<TfrmSerialSearch*>();
        QVERIFY(search);
        QVERIFY(search->isVisible());
        // A plain QDialog stands for a window the sign-out code cannot recognise by its class. The
        // main window owns it as parent, and show() rather than exec() leaves the test running.
        auto* other = new QDialog(&w);
        other->show();

        // Both flags start at the wrong value, so the case also fails if the sign-in prompt never
        // comes up and the script never samples them.
        bool searchShownAtPrompt = true;
        bool otherShownAtPrompt = true;
        QString offered;
        TDialogs::setModalScript([&](QDialog* d) {
            if (!qobject_cast<TfrmLogin*>(d))
                return int(mrCancel);
            // Sampled while the prompt is up, the moment when the next person would see what was
            // left. The raw pointers are used here, so sign-out has to hide these windows and not
            // delete them. The offered name is read before signIn() chooses another one.
            searchShownAtPrompt = search->isVisible();
            otherShownAtPrompt = other->isVisible();
            offered = child<QComboBox>(d, "cbxUser")->currentText();
            return signIn(d, QStringLiteral("Jan Kowalski"), QStringLiteral("x"));
        });
        // Answers the sign-out question, which is a message and not a dialog for the script. It is
        // queued beforehand because trigger() returns when the question and the new sign-in are
        // both over.
        TDialogs::queueAnswer(mrYes);
        child<QAction>(&w, "acLogout")->trigger();
        QVERIFY(!searchShownAtPrompt);
        QVERIFY(!otherShownAtPrompt);
        QCOMPARE(offered, QStringLiteral("Ola Rozado"));
        QCOMPARE(child<QLabel>(&w, "lbUser")->text(), QStringLiteral("Administrator: Jan Kowalski"));
        QVERIFY(w.isVisible());
    }

    void firstStartCreatesTheAdministratorAndSignsIn()
    {
        // The precondition of a first start: no database file yet, so there is no user to sign in
        // and the program has to ask for the first administrator.
        QVERIFY(!QFile::exists(TDataFolder::databasePath()));
        QStringList modes;
        // isVisible() on the panel is true when the dialog around it is visible too, so this
        // script relies on the facade showing a dialog before calling it. The list records the
        // order in which the two forms appear.
        TDialogs::setModalScript([&modes](QDialog* d) {
            if (child<QWidget>(d, "pnlAddUser")->isVisible()) {
                modes << QStringLiteral("add");
                return addAdministrator(d, QStringLiteral("Anna"), QStringLiteral("Nowak"), QStringLiteral("tajne123"));
            }
            modes << QStringLiteral("login");
            return signIn(d, QStringLiteral("Anna Nowak"), QStringLiteral("tajne123"));
        });
        TfrrMain w;
        QVERIFY(w.FormCreate({}));
        // Two dialogs in exactly this order: creating the administrator does not sign that person
        // in by itself, and the login form is not repeated.
        QCOMPARE(modes, (QStringList{QStringLiteral("add"), QStringLiteral("login")}));
        QVERIFY(TDialogs::shownTexts().contains(QStringLiteral("Dodano nowego użytkownika, nastąpi logowanie")));
        QCOMPARE(w.users()->UserCount(), 1);
        QCOMPARE(child<QLabel>(&w, "lbUser")->text(), QStringLiteral("Administrator: Anna Nowak"));
        QCOMPARE(child<QLabel>(&w, "sblbAppVer")->text(), QStringLiteral("v. ") + TfrrMain::GetAppVersion());
        QCOMPARE(child<QLabel>(&w, "sblbDevice")->text(), QStringLiteral("Brak lub nieznane urządzenie"));
        QVERIFY(w.pipeline()->methodAfterCalculating() != nullptr);
        // One copy serves the three checks. The elapsed time is compared up to the seconds, so
        // 00:00:03 matches and a start of a minute or more, such as 00:01:03, does not. The new
        // database gives the first user the id 1.
        const QString log = journal();
        QVERIFY(log.contains(QStringLiteral("[Begin  ] TfrrMain.FormCreate")));
        QVERIFY(log.contains(QStringLiteral("[End    ] TfrrMain.FormCreate - Elapsed time: 00:00:")));
        QVERIFY(log.contains(QStringLiteral("login ok, user:1")));
    }

    void cancellingTheFirstAdministratorEndsTheProgram()
    {
        // No user is seeded, so the first dialog is the form for the administrator, and the script
        // cancels it.
        TDialogs::setModalScript([](QDialog*) { return int(mrCancel); });
        TfrrMain w;
        QVERIFY(!w.FormCreate({}));
        QVERIFY(journal().contains(QStringLiteral(
            "[Error  ] TfrrMain.FormCreate login module - Can not create start administrator account.")));
        // The closing journal line is missing when FormCreate leaves early, which shows that the
        // start stopped at this point and did not run on to its end.
        QVERIFY(!journal().contains(QStringLiteral("[End    ] TfrrMain.FormCreate")));
    }

    void cancelledSignInEndsTheProgram()
    {
        // With a user in the database the same cancelling script meets the login form instead of
        // the administrator form, so the journal has to name an aborted login.
        QVERIFY(testsupport::seedUser(1, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("x")));
        TDialogs::setModalScript([](QDialog*) { return int(mrCancel); });
        TfrrMain w;
        QVERIFY(!w.FormCreate({}));
        QVERIFY(journal().contains(QStringLiteral("[Info   ] TfrrMain.doLogin - login aborted - close application")));
    }

    void silentWithoutBackgroundModeWarnsAndSignsIn_data()
    {
        // The rows vary both the prefix and the letter case of the switch, since both spellings
        // must be recognised for the warning to appear.
        QTest::addColumn<QString>("argument");
        QTest::newRow("slash") << QStringLiteral("/silent");
        QTest::newRow("dash, capitals") << QStringLiteral("-SILENT");
    }

    void silentWithoutBackgroundModeWarnsAndSignsIn()
    {
        // No ini file is written, so background mode is not enabled. The switch alone must not let
        // anyone past the sign-in: one dialog is counted, the warning is shown, and the window is
        // not marked to be locked.
        QFETCH(QString, argument);
        QVERIFY(testsupport::seedUser(1, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("x")));
        int shown = 0;
        TDialogs::setModalScript([&shown](QDialog* d) {
            ++shown;
            return signIn(d, QStringLiteral("Jan Kowalski"), QStringLiteral("x"));
        });
        TfrrMain w;
        QVERIFY(w.FormCreate({argument}));
        QCOMPARE(shown, 1);
        QVERIFY(TDialogs::shownTexts().contains(
            QStringLiteral("Tryb automatycznego uruchomienia w tle jest wyłączony w konfiguracji aplikacji.")));
        QVERIFY(!w.lockFormAfterCreate());
    }

    void silentWithBackgroundModeStartsLockedWithoutADialog_data()
    {
        // The tray is a property of the desktop the tests run on, so each row states its own
        // answer and the window asks that instead of the system.
        QTest::addColumn<bool>("tray");
        QTest::newRow("in the tray") << true;
        // Hidden without a tray the window could never be reached: it waits minimised in the taskbar instead.
        QTest::newRow("no tray: minimised and locked") << false;
    }

    void silentWithBackgroundModeStartsLockedWithoutADialog()
    {
        // The port named in the ini file does not exist, so the controller can be created without
        // touching real hardware. Setting the tray check before FormCreate makes it hold from the
        // start of the run.
        QFETCH(bool, tray);
        QVERIFY(testsupport::seedUser(1, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("x")));
        QVERIFY(testsupport::writeIni(
            "[GENERAL]\ndevice=2\nport=/dev/kasjer-no-such-port\ntask=1\n[general]\nenableBackgroundMode=1\n"));
        int shown = 0;
        TDialogs::setModalScript([&shown](QDialog*) {
            ++shown;
            return int(mrCancel);
        });
        TfrrMain w;
        w.setTrayAvailableCheck([tray] { return tray; });
        QVERIFY(w.FormCreate({QStringLiteral("/Silent")}));
        // Neither the script nor a message was needed. The counter would reveal a dialog even
        // though the script cancels it.
        QCOMPARE(shown, 0);
        QVERIFY(TDialogs::shownTexts().isEmpty());
        // This is a mark for later: the window locks after it has been shown, which is why
        // isLocked() is polled further down instead of being checked here.
        QVERIFY(w.lockFormAfterCreate());
        QVERIFY(w.devController() != nullptr);
        QCOMPARE(w.devController()->DeviceName(), QStringLiteral("Norvex Tornel"));
        QVERIFY(w.pipeline()->methodAfterCalculating() != nullptr);
        // An id of -1 means nobody is signed in: the device and the pipeline are ready without a
        // user.
        QCOMPARE(w.users()->CurrentUserId(), -1);
        w.show();
        QTRY_VERIFY(w.isLocked());
        if (tray) {
            QTRY_VERIFY(!w.isVisible());
            // Windows drops the taskbar button by the window's extended style, which offscreen windows lack.
#ifndef Q_OS_WIN
            QCOMPARE(windowType(w), Qt::Tool);
#endif
        } else {
            // To Qt a minimised window is still visible. The two checks together tell the taskbar
            // case from the tray case, in which isVisible() turns false.
            QTRY_VERIFY(w.isMinimized());
            QVERIFY(w.isVisible());
            QCOMPARE(windowType(w), Qt::Window);
        }
        // Signing in from the lock panel brings the window back in front, not left minimised or in the tray.
        TDialogs::setModalScript([](QDialog* d) {
            return qobject_cast<TfrmLogin*>(d) ? signIn(d, QStringLiteral("Jan Kowalski"), QStringLiteral("x"))
                                               : int(mrCancel);
        });
        // The click runs the whole sign-in before it returns, so the lock can be checked at once.
        // Changing a window's type hides it in Qt, which is why the restored type and the renewed
        // visibility are both checked after it.
        QTest::mouseClick(child<QWidget>(&w, "pnlLockForm"), Qt::LeftButton);
        QVERIFY(!w.isLocked());
        QTRY_VERIFY(w.isVisible());
        QVERIFY(!w.isMinimized());
        QCOMPARE(windowType(w), Qt::Window);
        QVERIFY(journal().contains(QStringLiteral("TfrrMain.doLogin - run with silent parameter")));
    }

    void backgroundModeKeepsStoringUntilASignIn()
    {
        // One run goes through the whole life of background mode: storing without a user, storing
        // during the prompt, signing in, listing and opening the counts, then switching the mode
        // off. The steps build on each other, so the expected ids and row counts depend on their
        // order.
        QVERIFY(testsupport::seedUser(1, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("x")));
        QVERIFY(testsupport::writeIni(
            "[GENERAL]\ndevice=1\nport=/dev/kasjer-no-such-port\ntask=1\n[general]\nenableBackgroundMode=1\n"));
        TfrrMain w;
        w.setTrayAvailableCheck([] { return true; });
        QVERIFY(w.FormCreate({QStringLiteral("/silent")}));
        w.show();
        QTRY_VERIFY(w.isLocked());
        // The fixture holds the bytes as the machine sends them; they are decoded to text first
        // because the pipeline is called directly, past the serial reader.
        const QString printout =
            testsupport::decodeMachineText(testsupport::readFixture(QStringLiteral("printouts/sarnix/full.txt")));
        // Stored without a dialog and without a user.
        w.pipeline()->hndOnTaskNewReport(printout);
        // The report is stored before the call returns, and in a new database the first one gets
        // the id 1.
        QCOMPARE(w.lastAddedReportId(), 1);

        // The lock panel asks to sign out; while the login dialog waits, counts are still stored in the
        // background, then the sign-in puts the edit dialog in force.
        qint32 storedWhileWaiting = 0;
        // Filled inside the script, because what matters is the state while the prompt is open.
        // The defaults, 0 and an empty text, match neither expected value.
        QString backgroundButton;
        TDialogs::setModalScript([&](QDialog* d) {
            if (!qobject_cast<TfrmLogin*>(d))
                return int(mrCancel);
            // Background mode runs already: the dialog offers to stop it, not to start it again.
            backgroundButton = child<QPushButton>(d, "btBackgroundMode")->text();
            // Delivered from inside the open dialog, so at this moment the lock panel's sign-in
            // has begun and nobody is signed in yet. The id is read straight away: 2 proves that
            // this count was stored before signIn() was even called.
            w.pipeline()->hndOnTaskNewReport(testsupport::printedLater(printout, 60));
            storedWhileWaiting = w.lastAddedReportId();
            return signIn(d, QStringLiteral("Jan Kowalski"), QStringLiteral("x"));
        });
        QTest::mouseClick(child<QWidget>(&w, "pnlLockForm"), Qt::LeftButton);
        QCOMPARE(storedWhileWaiting, 2);
        QCOMPARE(backgroundButton, QStringLiteral("Zatrzymaj"));
        QVERIFY(!w.isLocked());
        QVERIFY(w.isVisible());
        // Signed in, the window is an ordinary one again (taskbar entry, Alt+Tab).
        QCOMPARE(windowType(w), Qt::Window);
        QCOMPARE(w.users()->CurrentUserId(), 1);

        // The counts stored without a user are listed, marked, and open like any other.
        QAbstractItemModel* grid = w.reportGrid()->model();
        // Polled, since the grid may be filled after the sign-in has returned. Column 4 holds the
        // operator's name, here replaced by a mark for counts without one.
        QTRY_COMPARE(grid->rowCount(), 2);
        QCOMPARE(grid->data(grid->index(0, 4)).toString(), QStringLiteral("(bez operatora)"));
        QCOMPARE(grid->data(grid->index(1, 4)).toString(), QStringLiteral("(bez operatora)"));
        bool openedEditable = false;
        TDialogs::setModalScript([&openedEditable](QDialog* d) {
            // Needs both the right dialog and a usable accept button: a count without a user must
            // open for editing, not read-only. Cancelling leaves the stored count unchanged for
            // the query at the end.
            openedEditable = qobject_cast<TfrmReportEdit*>(d) && child<QPushButton>(d, "btAccept")->isEnabled();
            return int(mrCancel);
        });
        // Emitting the view's own signal stands for the double click and avoids computing a
        // position on the screen.
        emit w.reportGrid()->doubleClicked(grid->index(1, 0));
        QVERIFY(openedEditable);

        // Signed in, a printout now goes through the edit dialog.
        QStringList dialogs;
        // Cancels the count, so this printout shows its dialog and adds no third report. Comparing
        // the whole list also catches a second dialog.
        TDialogs::setModalScript([&dialogs](QDialog* d) {
            dialogs << QString::fromLatin1(d->metaObject()->className());
            return int(mrCancel);
        });
        w.pipeline()->hndOnTaskNewReport(printout);
        QCOMPARE(dialogs, QStringList{QStringLiteral("TfrmReportEdit")});

        // Background mode switched off drops the controller and the action.
        QVERIFY(w.hndOnBackgroundMode(false));
        // Without the controller nothing listens to the device, and without the action the
        // pipeline has nothing to do with a finished count. Both must go together, or one would
        // work on without the other.
        QVERIFY(w.devController() == nullptr);
        QVERIFY(w.pipeline()->methodAfterCalculating() == nullptr);

        // Reads the table itself, not the grid, to see how the two background counts were stored:
        // no user and direction -1. The printout cancelled after the sign-in must not have become
        // a third row.
        QSqlDatabase db = w.connection()->database();
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("select count(*) from reports where id_user is null and direction = -1")));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 2);
    }

    // Background mode that cannot start (a device model the program does not know) says so and leaves nothing
    // half on: until someone signs in, printouts wait instead of being stored without a user.
    void backgroundModeThatCannotStartLeavesPrintoutsWaiting()
    {
        // The start is an ordinary one with a sign-in, although the ini file enables background
        // mode: without the silent switch the mode is not entered, and the operator can try to
        // start it from the prompt later.
        QVERIFY(testsupport::seedUser(1, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("x")));
        QVERIFY(testsupport::writeIni(
            "[GENERAL]\ndevice=9\nport=/dev/kasjer-no-such-port\ntask=1\n[general]\nenableBackgroundMode=1\n"));
        TfrrMain w;
        QVERIFY(testsupport::startSignedIn(w, QStringLiteral("Jan Kowalski"), QStringLiteral("x"),
                                           {QStringLiteral("--data-dir"), dir->path()}));
        w.show();

        // The initial false and the empty text make the case fail if the login dialog is never
        // reached.
        bool heldAfterFailure = false;
        QString buttonAfterFailure;
        TDialogs::setModalScript([&](QDialog* d) {
            if (!qobject_cast<TfrmLogin*>(d))
                return int(mrCancel);
            // Starts background mode from the open prompt and lets it fail there. The button's
            // text and the pipeline's hold are read before the sign-in, because signing in
            // releases the hold and would cover up a state left half on.
            child<QPushButton>(d, "btBackgroundMode")->click();
            buttonAfterFailure = child<QPushButton>(d, "btBackgroundMode")->text();
            heldAfterFailure = w.pipeline()->holdPrintouts();
            return signIn(d, QStringLiteral("Jan Kowalski"), QStringLiteral("x"));
        });
        TDialogs::queueAnswer(mrYes);
        child<QAction>(&w, "acLogout")->trigger();
        QVERIFY(TDialogs::shownTexts().contains(
            QStringLiteral("Wystąpił błąd podczas uruchamiania obsługi raportów w tle")));
        QCOMPARE(buttonAfterFailure, QStringLiteral("Tryb działania w tle"));
        // Both sides of the hold: printouts wait while nobody is signed in and background mode
        // failed, and the sign-in of user 1 lets them through again.
        QVERIFY(heldAfterFailure);
        QCOMPARE(w.users()->CurrentUserId(), 1);
        QVERIFY(!w.pipeline()->holdPrintouts());
    }

    // The Linux autostart entry; test_autostart_win reads the Windows Run value back.
#ifndef Q_OS_WIN
    void autostartCheckMarkFollowsTheEntry()
    {
        // XDG_CONFIG_HOME decides where Linux desktops look for autostart entries. Pointing it at
        // a temporary folder keeps the case away from the real entries of whoever runs the tests.
        QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        QVERIFY(testsupport::seedUser(1, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("x")));
        TfrrMain w;
        QVERIFY(testsupport::startSignedIn(w, QStringLiteral("Jan Kowalski"), QStringLiteral("x"),
                                           {QStringLiteral("--data-dir"), dir->path()}));
        // The check mark has to agree with the file on disk at three points: no entry, entry
        // written by the first trigger, entry removed by the second.
        auto* action = child<QAction>(&w, "acAutorunBackgroundMode");
        QVERIFY(!action->isChecked());
        action->trigger();
        const QString entry = config.path() + QStringLiteral("/autostart/NorvexRozodo.desktop");
        QVERIFY(QFile::exists(entry));
        QVERIFY(action->isChecked());
        QFile f(entry);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        // The entry must carry the silent switch, or each log-in to the desktop would bring up the
        // sign-in prompt, and the data folder of this run, or the program started from it would
        // work on another database.
        QVERIFY2(text.contains(QStringLiteral("/silent")) && text.contains(dir->path()), qPrintable(text));
        action->trigger();
        QVERIFY(!QFile::exists(entry));
        QVERIFY(!action->isChecked());
        qunsetenv("XDG_CONFIG_HOME");
    }
#endif

    void groupThreeCannotManageUsers()
    {
        // The label begins with the name of the user's group, so it confirms that group 3 was
        // really signed in before its rights are tried.
        QVERIFY(testsupport::seedUser(3, QStringLiteral("Ola"), QStringLiteral("Rozado"), QStringLiteral("p")));
        TfrrMain w;
        QVERIFY(testsupport::startSignedIn(w, QStringLiteral("Ola Rozado"), QStringLiteral("p")));
        QCOMPARE(child<QLabel>(&w, "lbUser")->text(), QStringLiteral("Rozado: Ola Rozado"));
        // Messages from the start are dropped, so the comparison below sees what the menu entry
        // alone produced.
        TDialogs::clearShown();
        bool shown = false;
        TDialogs::setModalScript([&shown](QDialog*) {
            shown = true;
            return int(mrClose);
        });
        // The refusal must come before the user management window runs: the message is shown and
        // the script is never called.
        child<QAction>(&w, "actUserMgr")->trigger();
        QCOMPARE(TDialogs::shownTexts(), QStringList{QStringLiteral("Brak uprawnień do zarządzania użytkownikami")});
        QVERIFY(!shown);
    }

    void administratorOpensUserManagementAndPrinting()
    {
        QVERIFY(testsupport::seedUser(1, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("x")));
        TfrrMain w;
        QVERIFY(testsupport::startSignedIn(w, QStringLiteral("Jan Kowalski"), QStringLiteral("x")));
        // Holds the class of the latest dialog. Each check follows its own trigger, which returns
        // after the dialog has been closed, so the second class name overwrites the first when
        // that is no longer needed.
        QString opened;
        TDialogs::setModalScript([&opened](QDialog* d) {
            opened = QString::fromLatin1(d->metaObject()->className());
            return int(mrClose);
        });
        child<QAction>(&w, "actUserMgr")->trigger();
        QCOMPARE(opened, QStringLiteral("TfrmUsrMgmt"));
        child<QAction>(&w, "actReportPrint")->trigger();
        QCOMPARE(opened, QStringLiteral("TfrmReport"));
        QVERIFY(TDialogs::shownTexts().isEmpty());
    }

    void portDialogWithAStalePortAsksForASelection()
    {
        // One dialog run covers three rules: a stored port that does not exist is not preselected,
        // OK without a selection is refused, and a port differing from the stored one in letter
        // case is accepted without being written back.
        QVERIFY(testsupport::seedUser(1, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("x")));
        QVERIFY(testsupport::writeIni("[GENERAL]\nport=COMX\n"));
        TfrrMain w;
        QVERIFY(testsupport::startSignedIn(w, QStringLiteral("Jan Kowalski"), QStringLiteral("x")));

        bool hiddenTask = false;
        TDialogs::clearShown();
        TDialogs::setModalScript([&hiddenTask](QDialog* d) {
            // Each turn the dialog should not take ends in mrCancel. No device is then set up, so
            // the checks after the trigger fail instead of the script having to assert by itself.
            auto* port = qobject_cast<TfrmSelectPort*>(d);
            if (!port)
                return int(mrCancel);
            // For this model the choice of automatic reception is made for the operator: the box
            // is hidden and ticked. The value still counts, as the saved task setting shows below.
            hiddenTask = !port->cbPortAsTask->isVisible() && port->cbPortAsTask->isChecked();
            // The stored port is not among those offered: nothing is preselected.
            if (port->cbPorts->currentIndex() != -1)
                return int(mrCancel);
            // OK with nothing selected must leave the dialog open: its result must not become
            // mrOk, and a message asks for a port.
            port->btOK->click();
            if (port->result() == mrOk)
                return int(mrCancel);
            // The test adds the port by hand, because the computer running it may offer none. It
            // equals the stored COMX except for the letter case.
            port->cbPorts->addItem(QStringLiteral("comx"));
            port->cbPorts->setCurrentIndex(port->cbPorts->count() - 1);
            port->btOK->click();
            return port->result();
        });
        child<QAction>(&w, "actDevSarnix")->trigger();
#ifdef Q_OS_WIN
        QCOMPARE(TDialogs::shownTexts(), QStringList{QStringLiteral("Wybierz port COM przed zatwierdzeniem")});
#else
        QCOMPARE(TDialogs::shownTexts(), QStringList{QStringLiteral("Wybierz port szeregowy przed zatwierdzeniem")});
#endif
        // One message was shown, from the first press of OK; the second press was accepted
        // silently.
        QVERIFY(hiddenTask);
        QVERIFY(w.devController() != nullptr);
        QCOMPARE(child<QLabel>(&w, "sblbDevice")->text(), QStringLiteral("Norvex Sarnix"));
        QVERIFY(child<QAction>(&w, "actDevSarnix")->isChecked());
        QVERIFY(!child<QAction>(&w, "actComConnect")->isEnabled());

        // The port chosen in another letter case is not written back; device and task are.
        TConfiguration reread;
        // A new TConfiguration shows what was saved, not what the running window holds in memory.
        // The port is still COMX although comx was chosen, while the device id and the task
        // setting are the new ones.
        QCOMPARE(reread.GetComPort(), QStringLiteral("COMX"));
        QCOMPARE(reread.GetDeviceId(), QStringLiteral("1"));
        QVERIFY(reread.RsPortAsTask());

        // Cancelling the dialog keeps the working device, its port and its menu entry.
        TDevController* working = w.devController();
        // The pointer is kept to show that the very same controller goes on. A new one with equal
        // settings would mean that the connection had been dropped and made again.
        TDialogs::setModalScript([](QDialog*) { return int(mrCancel); });
        child<QAction>(&w, "actDevKorvo")->trigger();
        QCOMPARE(w.devController(), working);
        QCOMPARE(child<QLabel>(&w, "sblbDevice")->text(), QStringLiteral("Norvex Sarnix"));
        // Triggering a checkable action moves its check mark before the port dialog has been
        // answered, so cancelling has to put the mark back on the device in use.
        QVERIFY(child<QAction>(&w, "actDevSarnix")->isChecked());
        QVERIFY(!child<QAction>(&w, "actDevKorvo")->isChecked());
        TConfiguration afterCancel;
        QCOMPARE(afterCancel.GetDeviceId(), QStringLiteral("1"));
        QCOMPARE(afterCancel.GetComPort(), QStringLiteral("COMX"));
    }

    // The cases with a machine on the line hold a Unix pseudo-terminal; the Windows reader has its own suite.
#ifndef Q_OS_WIN
    void cancelledPortDialogKeepsTheConnection()
    {
        // The pseudo-terminal is created first, since its path has to be in the ini file before
        // the window reads it. It also outlives the window, so the line does not vanish during the
        // window's destruction.
        testsupport::TPtyPair pty;
        QVERIFY(!pty.slavePath().isEmpty());
        QVERIFY(testsupport::seedUser(1, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("x")));
        QVERIFY(testsupport::writeIni("[GENERAL]\ndevice=2\ntask=1\nport=" + pty.slavePath().toLocal8Bit() + "\n"));
        TfrrMain w;
        QVERIFY(testsupport::startSignedIn(w, QStringLiteral("Jan Kowalski"), QStringLiteral("x")));
        // The connection comes up by itself after the start, hence the polling. The case needs it
        // up first, to see that cancelling does not take it down.
        QTRY_COMPARE(child<QLabel>(&w, "sblbStatus")->text(), QStringLiteral("Połączono"));

        TDialogs::setModalScript([](QDialog* d) {
            if (auto* port = qobject_cast<TfrmSelectPort*>(d))
                port->btCancel->click();
            return int(mrCancel);
        });
        child<QAction>(&w, "actDevPelta")->trigger();
        // Lets pending events arrive before the checks. Without this a disconnection already
        // reported but not yet delivered would leave the old status in place, and the case would
        // pass too early.
        QCoreApplication::processEvents();
        QCOMPARE(child<QLabel>(&w, "sblbDevice")->text(), QStringLiteral("Norvex Tornel"));
        QCOMPARE(child<QLabel>(&w, "sblbStatus")->text(), QStringLiteral("Połączono"));
        // The status text alone could be out of date, so the port itself is asked as well, after
        // making sure there is a controller to ask.
        QVERIFY(w.devController() && w.devController()->Rs232()->Active());
        QVERIFY(child<QAction>(&w, "actDevTornel")->isChecked());
    }

    // The machine's line goes away while the window runs (the adapter is pulled out, so its device name is gone
    // too): the port's action loses its check mark and "Połączono", and the status says the line is down.
    void lostLineTakesTheConnectionMarkAway()
    {
        // Held by pointer so that the machine's end of the line can be closed while the window is
        // still running.
        auto pty = std::make_unique<testsupport::TPtyPair>();
        QVERIFY(!pty->slavePath().isEmpty());
        // A link stands for the adapter's device name, because the test can delete a link in its
        // own folder but not the pseudo-terminal's entry in the system.
        const QString link = QDir(dir->path()).filePath(QStringLiteral("ttyCounter"));
        QVERIFY(QFile::link(pty->slavePath(), link));
        QVERIFY(testsupport::seedUser(1, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("x")));
        QVERIFY(testsupport::writeIni("[GENERAL]\ndevice=2\ntask=1\nport=" + link.toLocal8Bit() + "\n"));
        TfrrMain w;
        QVERIFY(testsupport::startSignedIn(w, QStringLiteral("Jan Kowalski"), QStringLiteral("x")));
        // The action and the label are looked up once and watched through the whole case. The
        // caption names the port while the line is up and goes back to an offer to connect once it
        // is down.
        auto* connection = child<QAction>(&w, "actComConnect");
        auto* status = child<QLabel>(&w, "sblbStatus");
        QTRY_COMPARE(status->text(), QStringLiteral("Połączono"));
        QVERIFY(connection->isChecked());
        QCOMPARE(connection->text(), QStringLiteral("Połączono z ") + w.devController()->Rs232()->PortCaption());

        // QFile::remove() deletes the link and not the device behind it. The name goes first, so
        // when the line breaks the port can no longer be found under its name, as with an adapter
        // that was pulled out.
        QVERIFY(QFile::remove(link));
        pty.reset();
        QTRY_COMPARE(status->text(), QStringLiteral("Rozłączono"));
        QVERIFY(!connection->isChecked());
        QCOMPARE(connection->text(), QStringLiteral("Połącz z portem COM"));
        // The label says that the line is down; the tooltip must add something to it, though its
        // wording is left open here.
        QVERIFY(!status->toolTip().isEmpty());
        QVERIFY(!w.devController()->Rs232()->Active());
    }
#endif

    void badDeviceSettingsLeaveAUsableWindow_data()
    {
        // The two log lines show how far each setting got: abc is rejected while the value is
        // being read, whereas 7 is a number and reaches the creation of the controller, which
        // yields none.
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("not a number") << QByteArray("[GENERAL]\ndevice=abc\nport=COM1\n")
                                      << QStringLiteral(
                                             "TfrrMain.prepareDefaultDevice - value abc is not valid device type");
        QTest::newRow("outside 1-4") << QByteArray("[GENERAL]\ndevice=7\nport=COM1\n")
                                     << QStringLiteral("create device controler: 7, com: COM1, asTask: False");
    }

    void badDeviceSettingsLeaveAUsableWindow()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, logLine);
        QVERIFY(testsupport::seedUser(1, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("x")));
        QVERIFY(testsupport::writeIni(ini));
        TfrrMain w;
        QVERIFY(testsupport::startSignedIn(w, QStringLiteral("Jan Kowalski"), QStringLiteral("x")));
        // A wrong device setting must not keep the operator from working: the sign-in succeeds,
        // there is simply no controller, and the reason stands in the journal and not in a
        // message.
        QVERIFY(w.devController() == nullptr);
        QVERIFY2(journal().contains(logLine), qPrintable(journal()));
        QVERIFY(TDialogs::shownTexts().isEmpty());
    }

    // A data file that cannot be used ends the start with one error dialog that names the file and the cause.
    // Nothing is offered over it: no first-administrator form (the file may well hold users), no sign-in;
    // the file is left as it was and the program ends with exit code 1.
    void unusableDatabaseEndsTheStartWithItsReason_data()
    {
        // The state picks how the test prepares the file. The message is compared in full except
        // for the page damage, whose row ends where SQLite's own wording begins.
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("message"); // %1 is the database path
        QTest::newRow("damaged") << "damaged"
                                 << "Plik %1 nie jest bazą danych aplikacji albo jest uszkodzony. Plik pozostaje "
                                    "nietknięty. Aplikacja zostanie zamknięta.\n\nSzczegóły: file is not a database";
        QTest::newRow("damage inside a page")
            << "page damaged"
            << "Plik %1 nie jest bazą danych aplikacji albo jest uszkodzony. Plik pozostaje nietknięty. Aplikacja "
               "zostanie zamknięta.\n\nSzczegóły: quick check: ";
        QTest::newRow("half made by an older version")
            << "incomplete"
            << "Baza danych %1 jest niekompletna: brakuje w niej tabel aplikacji. Plik pozostaje nietknięty. Aplikacja "
               "zostanie zamknięta.\n\nSzczegóły: missing tables: reports, report_details, report_changes, "
               "report_change_items";
        // The version numbers go in with replace() and not arg(), because arg() fills the lowest
        // marker left, which would be %1, the one kept for the path. If the program's schema
        // version were 5, the text would say version 6 and known up to 5.
        QTest::newRow("written by a newer version")
            << "newer"
            << QStringLiteral("Baza danych %1 pochodzi z nowszej wersji aplikacji i ta wersja nie może jej używać. "
                              "Plik pozostaje nietknięty. Uruchom wersję, która go zapisała, albo nowszą. Aplikacja "
                              "zostanie zamknięta.\n\nSzczegóły: schema version %2; this version knows up to %3")
                   .replace(QStringLiteral("%2"), QString::number(TDbConnection::SchemaVersion + 1))
                   .replace(QStringLiteral("%3"), QString::number(TDbConnection::SchemaVersion));
        QTest::newRow("locked by another program")
            << "locked"
            << "Baza danych %1 jest zablokowana przez inny program. Zamknij program, który jej używa, i uruchom "
               "aplikację ponownie. Aplikacja zostanie zamknięta.\n\nSzczegóły: database is locked";
    }

    void unusableDatabaseEndsTheStartWithItsReason()
    {
        QFETCH(QString, state);
        QFETCH(QString, message);
        // The file is prepared by state: a proper database then damaged or marked as newer, plain
        // junk, a partly built one, or a complete one held locked by a second connection.
        const QString path = TDataFolder::databasePath();
        QSqlDatabase other;
        // The busy timeout is a static setting, so its value is saved here and put back by the
        // guard even when a failed check leaves the function early.
        const int savedTimeout = TDbConnection::busyTimeout();
        const auto restore = qScopeGuard([&] {
            TDbConnection::setBusyTimeout(savedTimeout);
            // The connection is closed and the handle emptied before its name is removed, since Qt
            // complains about a connection still in use while a handle refers to it. The guard is
            // declared after the handle and therefore runs while that still exists.
            if (other.isValid()) {
                other.close();
                other = QSqlDatabase();
                QSqlDatabase::removeDatabase(QStringLiteral("other"));
            }
        });
        // Both states start from a database the program itself made, so the damage or the version
        // is the one thing wrong with it.
        if (state == u"page damaged" || state == u"newer") {
            {
                // The inner block ends the connection before the file is damaged or its bytes are
                // read, so nothing is written to it afterwards.
                TDbConnection made(QStringLiteral("made"));
                QVERIFY(made.startUp(path));
                if (state == u"newer")
                    made.exec(TDaoSqlite::setSchemaVersion(TDbConnection::SchemaVersion + 1));
            }
            // damageLastPage returns its reason as a text; an empty one means the damage was done.
            if (state == u"page damaged")
                QCOMPARE(testsupport::damageLastPage(path), QString());
        } else if (state == u"damaged") {
            // 4096 letters x have the size of a plausible file but not the header SQLite expects
            // at its start.
            QFile junk(path);
            QVERIFY(junk.open(QIODevice::WriteOnly));
            junk.write(QByteArray(4096, 'x'));
        } else {
            // The locked database gets a user, so the lock is all that keeps this start from
            // reaching the sign-in.
            if (state == u"locked")
                QVERIFY(
                    testsupport::seedUser(1, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("x")));
            // A named connection of its own leaves the connections of the program alone while it
            // keeps the file open.
            other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
            other.setDatabaseName(path);
            QVERIFY(other.open());
            QSqlQuery q(other);
            if (state == u"incomplete") {
                // What the earlier versions left when stopped after the users table: a user already in it.
                for (const QString& statement : TDaoSqlite::newStructure().mid(0, 5))
                    QVERIFY(q.exec(statement));
                // With a user already in the table, treating the file as a first start and
                // offering the administrator form would be plainly wrong.
                QVERIFY(q.exec(QStringLiteral("INSERT INTO users (id_group, name) VALUES (1, 'Jan')")));
                other.close();
            } else {
                // The exclusive transaction stays open until the guard closes the connection, so
                // the lock lasts through the whole start of the window.
                QVERIFY(q.exec(QStringLiteral("PRAGMA locking_mode = EXCLUSIVE")));
                QVERIFY(q.exec(QStringLiteral("BEGIN EXCLUSIVE TRANSACTION")));
                // The start would otherwise wait for the lock as long as the ordinary timeout
                // says; 200 makes it give up soon.
                TDbConnection::setBusyTimeout(200);
            }
        }
        // Taken after all preparation and just before the start, so a difference at the end can
        // come from the program alone.
        QFile before(path);
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray bytes = before.readAll();
        before.close();

        // Counts instead of asserting: a form offered over the broken file would be cancelled here
        // and still be noticed below.
        int modalRuns = 0;
        TDialogs::setModalScript([&modalRuns](QDialog*) {
            ++modalRuns;
            return int(mrCancel);
        });
        {
            // The window lives in its own block, so it is gone, and whatever its destruction might
            // write is written, before the file is compared.
            TfrrMain w;
            QVERIFY(!w.FormCreate({}));
            // The exit code separates this end from an ordinary one: a start ended by a request to
            // close at the prompt gives 0.
            QCOMPARE(w.exitCode(), 1);
            QVERIFY(!w.connection()->isOpen());
        }
        QCOMPARE(modalRuns, 0);
        const QList<TDialogs::TShownMessage> shown = TDialogs::shownMessages();
        // The size is checked before first() is used, as first() must not be called on an empty
        // list.
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().type, TMsgDlgType::Error);
        // SQLite's findings follow the quick check's words.
        if (state == u"page damaged")
            QVERIFY2(shown.first().text.startsWith(message.arg(path)), qPrintable(shown.first().text));
        else
            QCOMPARE(shown.first().text, message.arg(path));
        QVERIFY(journal().contains(QStringLiteral("[Error  ] TfrrMain.openDatabase - ")));
        // The search for users was not reached, which is the step that would lead to the form for
        // a first administrator.
        QVERIFY(!journal().contains(QStringLiteral("users not found, preparing add new user form")));
        QFile after(path);
        QVERIFY(after.open(QIODevice::ReadOnly));
        // The whole content is compared, so even a changed header or a repair attempted on the
        // file would be found.
        QCOMPARE(after.readAll(), bytes);
    }

    // A database file cut to 0 bytes is not a first start: the program goes on with a new, empty database and
    // says so in a warning before anything else, since a backup may have to be restored.
    void emptyDatabaseFileIsSaid()
    {
        // The file must exist and be empty. If it were missing, the start would be an ordinary
        // first one and no warning would be due.
        const QString path = TDataFolder::databasePath();
        {
            QFile empty(path);
            // Opening for writing creates the file without content, and the object closes it at
            // the end of the block, before the window starts.
            QVERIFY(empty.open(QIODevice::WriteOnly));
        }
        TDialogs::setModalScript([](QDialog*) { return int(mrCancel); });
        {
            TfrrMain w;
            // The result is not checked: the new database has no users and the script cancels the
            // form for the first one. What matters is that the database was opened all the same.
            w.FormCreate({});
            QVERIFY(w.connection()->isOpen());
        }
        const QList<TDialogs::TShownMessage> shown = TDialogs::shownMessages();
        // The warning has to be the first message of the run, ahead of anything the sign-in may
        // say.
        QVERIFY(!shown.isEmpty());
        QCOMPARE(shown.first().type, TMsgDlgType::Warning);
        QCOMPARE(shown.first().text,
                 QStringLiteral("Plik bazy danych %1 był pusty (0 bajtów) – utworzono nową, pustą bazę. Jeśli były w "
                                "nim raporty, zamknij aplikację i odtwórz plik z kopii zapasowej.")
                     .arg(path));
        // The empty file was really turned into a database and did not stay at 0 bytes.
        QVERIFY(QFileInfo(path).size() > 0);
    }

    // The program folder cannot be written and holds a database: the run keeps its data in the per-user
    // folder, and says so once, before anything else.
    void databaseLeftInTheProgramFolderIsSaid()
    {
        // Two temporary places play the program folder and the per-user folder, so neither the
        // real installation nor the real home is touched.
        QTemporaryDir program;
        const testsupport::TUserDataHome home;
        QVERIFY(program.isValid() && home.isValid());
        const QString left = program.filePath(QStringLiteral("data.dbs"));
        // The content does not matter here: the warning is about a database file being present in
        // the program folder.
        QVERIFY(testsupport::writeFile(left, QByteArray()));
        // The program folder is a static setting; the guard resets it even when a check below
        // returns early.
        const auto restore = qScopeGuard([] { TDataFolder::setProgramFolder(QString()); });
        testsupport::TUnwritable locked(program.path());
        // If the folder could still be written, the program would rightly use it and the case
        // would prove nothing, so it stops with the reason. The lock is declared after the folder
        // and is therefore gone before the folder is deleted.
        QVERIFY2(locked.isActive(), qPrintable(locked.why()));
        // The fixture directs the data to the test's own folder; that has to be lifted before the
        // choice between program folder and per-user folder takes effect.
        TDataFolder::clearOverride();
        TDataFolder::setProgramFolder(program.path());
        const QString fallback = home.fallback();
        QCOMPARE(TDataFolder::path(), fallback);

        TDialogs::setModalScript([](QDialog*) { return int(mrCancel); });
        {
            TfrrMain w;
            QVERIFY(!w.FormCreate({})); // the first administrator is not created here
        }
        const QList<TDialogs::TShownMessage> shown = TDialogs::shownMessages();
        QVERIFY(!shown.isEmpty());
        QCOMPARE(shown.first().type, TMsgDlgType::Warning);
        QCOMPARE(shown.first().text,
                 QStringLiteral("Folder programu nie pozwala na zapis, dlatego dane są przechowywane w folderze %1. "
                                "Baza danych %2 z folderu programu nie jest używana i zapisanych w niej raportów nie "
                                "widać w tym oknie.")
                     .arg(fallback, left));
        // Counts warnings alone, so messages of other types do not disturb the check that the
        // operator is told exactly once.
        QCOMPARE(std::count_if(shown.begin(), shown.end(),
                               [](const TDialogs::TShownMessage& m) { return m.type == TMsgDlgType::Warning; }),
                 1);
        // The run created its own database in the per-user folder instead of using the one left
        // behind.
        QVERIFY(QFile::exists(fallback + QStringLiteral("/data.dbs")));
    }

    void onDemandDeviceFromAutoconnect()
    {
        // autoconnect=1 goes together with task=1 here, and the connect action is nevertheless
        // offered, unlike after choosing the device in the port dialog case above.
        QVERIFY(testsupport::seedUser(1, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("x")));
        QVERIFY(testsupport::writeIni("[GENERAL]\ndevice=4\nport=/dev/kasjer-no-such-port\ntask=1\nautoconnect=1\n"));
        TfrrMain w;
        QVERIFY(testsupport::startSignedIn(w, QStringLiteral("Jan Kowalski"), QStringLiteral("x")));
        QVERIFY(w.devController() != nullptr);
        QVERIFY(child<QAction>(&w, "actComConnect")->isEnabled());
        // Connecting to a port that does not exist is logged, not shown.
        child<QAction>(&w, "actComConnect")->trigger();
        QVERIFY(journal().contains(QStringLiteral("[Error  ] TfrrMain.actComConnectExecute - InvalidComHandle")));
        // The attempt failed, so the check mark that a triggered action takes must not remain as
        // if the port were open.
        QVERIFY(!child<QAction>(&w, "actComConnect")->isChecked());
        QVERIFY(TDialogs::shownTexts().isEmpty());
    }

    void printoutIsConfirmedStoredListedAndReopenedReadOnly()
    {
        // Two users of different groups: the first stores a count and may change it, the second
        // comes later to open the same count without that right.
        QVERIFY(testsupport::seedUser(1, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("x")));
        QVERIFY(testsupport::seedUser(3, QStringLiteral("Ola"), QStringLiteral("Rozado"), QStringLiteral("p")));
        QVERIFY(testsupport::writeIni("[GENERAL]\ndevice=1\nport=/dev/kasjer-no-such-port\ntask=0\nautoconnect=1\n"));
        TfrrMain w;
        QVERIFY(testsupport::startSignedIn(w, QStringLiteral("Jan Kowalski"), QStringLiteral("x")));
        QVERIFY(w.devController() != nullptr);

        QStringList dialogs;
        // Chooses the direction before accepting, as the operator would, and returns what the
        // accept button left as the dialog's result.
        TDialogs::setModalScript([&dialogs](QDialog* d) {
            dialogs << QString::fromLatin1(d->metaObject()->className());
            child<QPushButton>(d, "btPayIn")->click();
            child<QPushButton>(d, "btAccept")->click();
            return d->result();
        });
        const QByteArray printout = testsupport::readFixture(QStringLiteral("printouts/sarnix/full.txt"));
        w.pipeline()->hndOnTaskNewReport(testsupport::decodeMachineText(printout));
        QCOMPARE(dialogs, QStringList{QStringLiteral("TfrmReportEdit")});
        QCOMPARE(w.lastAddedReportId(), 1);
        // The id shows that the count was stored, the grid row that it was also listed, which may
        // happen a moment later. Column 4 is the operator and column 5 the direction chosen in the
        // dialog.
        QTRY_COMPARE(w.reportGrid()->model()->rowCount(), 1);
        QCOMPARE(w.reportGrid()->model()->data(w.reportGrid()->model()->index(0, 5)).toString(),
                 QStringLiteral("wpłata"));
        QCOMPARE(w.reportGrid()->model()->data(w.reportGrid()->model()->index(0, 4)).toString(),
                 QStringLiteral("Jan Kowalski"));

        // A group-3 user reopens it read-only: the accept button cannot store.
        TDialogs::setModalScript(
            [](QDialog* d) { return signIn(d, QStringLiteral("Ola Rozado"), QStringLiteral("p")); });
        // The script for the second user is already in place, so this answer to the sign-out
        // question leads straight into that person's sign-in.
        TDialogs::queueAnswer(mrYes);
        child<QAction>(&w, "acLogout")->trigger();
        QCOMPARE(child<QLabel>(&w, "lbUser")->text(), QStringLiteral("Rozado: Ola Rozado"));
        // Starts as true, the wrong value, so the case fails if the double click opens nothing.
        bool acceptEnabled = true;
        TDialogs::setModalScript([&acceptEnabled](QDialog* d) {
            acceptEnabled = child<QPushButton>(d, "btAccept")->isEnabled();
            return int(mrCancel);
        });
        emit w.reportGrid()->doubleClicked(w.reportGrid()->model()->index(0, 2));
        QVERIFY(!acceptEnabled);
    }

    // Enter opens the selected count; amounts stand right-aligned the Polish way, vouchers under "BON"; a
    // correction leaves the selection on its row; the menus answer Alt with a letter and F10.
    void keyboardAndGrid()
    {
        // Three counts are stored first and then serve all the checks on grid, keyboard and menus.
        // Rows are addressed by number, so a change in the order of the counts or of the columns
        // shifts the expectations.
        QVERIFY(testsupport::seedUser(1, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("x")));
        QVERIFY(testsupport::writeIni("[GENERAL]\ndevice=2\nport=/dev/kasjer-no-such-port\ntask=0\nautoconnect=1\n"));
        TfrrMain w;
        QVERIFY(testsupport::startSignedIn(w, QStringLiteral("Jan Kowalski"), QStringLiteral("x")));
        w.show();
        // Key presses and focus need a window that is really on the screen, so the case waits for
        // it to be exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // One script for the three printouts: each is confirmed as a pay-in without further
        // changes.
        TDialogs::setModalScript([](QDialog* d) {
            child<QPushButton>(d, "btPayIn")->click();
            child<QPushButton>(d, "btAccept")->click();
            return d->result();
        });
        for (const char* fixture :
             {"printouts/tornel/full.txt", "printouts/tornel/voucher.txt", "printouts/tornel/long.txt"})
            w.pipeline()->hndOnTaskNewReport(
                testsupport::decodeMachineText(testsupport::readFixture(QString::fromLatin1(fixture))));
        QTableView* grid = w.reportGrid();
        QAbstractItemModel* model = grid->model();
        QTRY_COMPARE(model->rowCount(), 3);

        // Newest first: a cash count, the vouchers, a cash count.
        QVERIFY(dynamic_cast<TReportGridDelegate*>(grid->itemDelegate()) != nullptr);
        for (int row = 0; row < 3; ++row) {
            const QModelIndex amount = model->index(row, 1);
            // The model hands out a floating-point amount, while FormatAmount takes a whole number
            // scaled by AmountScale. Rounding, and not cutting, matters here, because a product
            // such as 75.5 times the scale could land just below the whole number.
            const qint64 scaled = qRound64(amount.data().toDouble() * double(TCalculatingData::AmountScale));
            QCOMPARE(TReportGridDelegate::shownText(amount), FormatAmount(scaled));
            QCOMPARE(TReportGridDelegate::shownAlignment(amount), Qt::AlignRight | Qt::AlignVCenter);
        }
        // A fixed text backs up the loop: it would notice if the delegate and FormatAmount changed
        // in the same way.
        QCOMPARE(TReportGridDelegate::shownText(model->index(1, 1)), QStringLiteral("75,50"));
        QCOMPARE(TReportGridDelegate::shownText(model->index(1, 2)), QStringLiteral("BON"));
        // Cash rows show their stored text in this column unchanged, and the next check makes sure
        // that this is not merely two empty texts being equal.
        QCOMPARE(TReportGridDelegate::shownText(model->index(2, 2)), model->index(2, 2).data().toString());
        QVERIFY(!TReportGridDelegate::shownText(model->index(2, 2)).isEmpty());

        // Enter opens the selected count; storing a correction keeps the selection on it.
        QStringList opened;
        TDialogs::setModalScript([&opened](QDialog* d) {
            opened << QString::fromLatin1(d->metaObject()->className());
            // The note is found by its type, as the dialog is expected to have a multi-line field.
            // The text written into it is the change that makes accepting store a correction.
            auto* note = d->findChild<QPlainTextEdit*>();
            if (note)
                note->setPlainText(QStringLiteral("poprawka"));
            child<QPushButton>(d, "btAccept")->click();
            return d->result();
        });
        // The id is remembered as text, because an index into the model may no longer be valid
        // after the grid has been read again.
        const QString selectedId = model->index(2, 0).data().toString();
        grid->setFocus();
        // The current cell is not in the id column, so Enter has to work from the row and not from
        // the cell it stands on.
        grid->setCurrentIndex(model->index(2, 3));
        QTest::keyClick(grid, Qt::Key_Return);
        QCOMPARE(opened.size(), 1);
        // The correction was stored and the grid read again.
        QTRY_COMPARE(model->index(2, 8).data().toString(), QStringLiteral("poprawka"));
        // Identity is checked by the id and position by the row. The row number alone could match
        // while another count had moved into it.
        QVERIFY(grid->currentIndex().isValid());
        QCOMPARE(grid->currentIndex().siblingAtColumn(0).data().toString(), selectedId);
        QCOMPARE(grid->currentIndex().row(), 2);
        QVERIFY(grid->selectionModel()->isRowSelected(2, {}));

        // Every menu and every item of a menu has a letter of its own.
        QString menuLetters;
        // Alt with a letter can serve one menu, so a letter used twice would make one of them hard
        // to reach. The letter is the one after the ampersand in the text: for "&Plik" it would be
        // p.
        for (QAction* top : w.menuBar()->actions()) {
            if (!top->menu())
                continue;
            const qsizetype at = top->text().indexOf(u'&');
            // Has to come before the letter is taken: without an ampersand the position is -1, and
            // adding 1 would quietly pick the first letter of the text. Letters are compared in
            // lower case, since Alt does not tell the cases apart.
            QVERIFY2(at >= 0, qPrintable(top->text()));
            QVERIFY2(!menuLetters.contains(top->text().at(at + 1).toLower()), qPrintable(top->text()));
            menuLetters.append(top->text().at(at + 1).toLower());
            // Sent by hand because the menu is not opened here; it lets code that prepares a menu
            // on opening do its work before the items are read.
            emit top->menu()->aboutToShow();
            // Starts anew for each menu: an item's letter has to be unique inside its own menu,
            // not across the bar.
            QString itemLetters;
            for (const QAction* item : top->menu()->actions()) {
                // Separators have no text, and a hidden item cannot be chosen by letter, so
                // neither takes part.
                if (item->isSeparator() || !item->isVisible())
                    continue;
                const qsizetype itemAt = item->text().indexOf(u'&');
                QVERIFY2(itemAt >= 0, qPrintable(item->text()));
                QVERIFY2(!itemLetters.contains(item->text().at(itemAt + 1).toLower()), qPrintable(item->text()));
                itemLetters.append(item->text().at(itemAt + 1).toLower());
            }
        }
        // Also guards the loop itself: with no menus found there would be nothing to compare and
        // the checks inside would pass.
        QCOMPARE(menuLetters.size(), 6);
        // F10 goes to the menu bar, on its first menu.
        w.activateWindow();
        // The key goes to the active window, so this waits until it is one.
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(&w, Qt::Key_F10);
        QTRY_COMPARE(w.menuBar()->activeAction(), w.menuBar()->actions().first());
        // Closes the menu opened by F10 so that its popup does not stay over the end of the case.
        w.menuBar()->actions().first()->menu()->close();
    }

    void fetchOnDemandAndFromATextFile()
    {
        QVERIFY(testsupport::seedUser(1, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("x")));
        // Signs in the same user for both windows started in this case; it is replaced before the
        // edit dialog has to be answered.
        TDialogs::setModalScript(
            [](QDialog* d) { return signIn(d, QStringLiteral("Jan Kowalski"), QStringLiteral("x")); });
        {
            // The first window is destroyed before the ini file is changed and the second one
            // starts on the same database.
            TfrrMain w;
            QVERIFY(w.FormCreate({}));
            // No device: F4 tells the operator what to set.
            child<QAction>(&w, "actGetReport")->trigger();
            QVERIFY(journal().contains(QStringLiteral("device controller or device rs232 unassigned")));
            QCOMPARE(TDialogs::shownTexts(),
                     QStringList{QStringLiteral("Nie wybrano urządzenia. Wybierz model i port w menu „Urządzenie”.")});
            TDialogs::clearShown();
        }

        // A device in automatic reception answers with its message.
        QVERIFY(testsupport::writeIni("[GENERAL]\ndevice=2\nport=/dev/kasjer-no-such-port\ntask=1\n"));
        // A new window is needed because the device settings are read at the start.
        TfrrMain automatic;
        QVERIFY(automatic.FormCreate({}));
        child<QAction>(&automatic, "actGetReport")->trigger();
        QCOMPARE(TDialogs::shownTexts(),
                 QStringList{QStringLiteral("Urządzenie jest ustawione w tryb automatycznego przesyłania raportów.")});

        // The hidden text-file item: an empty file gives "BŁĄD!" in the debug window and stores nothing; a
        // printout file goes through the edit dialog.
        QAction* fromText = child<QAction>(&automatic, "actGetReportFromText");
        // The item begins hidden and shows itself after its first use, so the order of these
        // checks around trigger() matters.
        QVERIFY(!fromText->isVisible());
        const QString empty = QDir(dir->path()).filePath(QStringLiteral("empty.txt"));
        // The unnamed file object creates the empty file and closes it at the end of the
        // statement.
        QFile(empty).open(QIODevice::WriteOnly);
        // Takes the place of the operator's choice in the file dialog and is queued before the
        // action asks for it.
        TDialogs::queueFileName(empty);
        fromText->trigger();
        QVERIFY(fromText->isVisible());
        QVERIFY(DebugWindow()->mmLog->toPlainText().endsWith(QStringLiteral(" >> BŁĄD!")));
        // An id of 0 means nothing has been stored in this run, so the count from the next file
        // gets the id 1.
        QCOMPARE(automatic.lastAddedReportId(), 0);

        TDialogs::queueFileName(testsupport::dataPath(QStringLiteral("printouts/tornel/full.txt")));
        QStringList dialogs;
        // Replaces the sign-in script, which would look for fields the edit dialog does not have.
        // This time the direction chosen is a pay-out.
        TDialogs::setModalScript([&dialogs](QDialog* d) {
            dialogs << QString::fromLatin1(d->metaObject()->className());
            child<QPushButton>(d, "btPayOut")->click();
            child<QPushButton>(d, "btAccept")->click();
            return d->result();
        });
        fromText->trigger();
        QCOMPARE(dialogs, QStringList{QStringLiteral("TfrmReportEdit")});
        QCOMPARE(automatic.lastAddedReportId(), 1);
    }

#ifndef Q_OS_WIN
    void f4OpensAClosedPort_data()
    {
        // Two switches with three rows: with the port missing the program gives up before it waits
        // for the machine, so a silent machine on a missing port would add nothing.
        QTest::addColumn<bool>("portExists");
        QTest::addColumn<bool>("machinePrints");
        QTest::newRow("port opens: the report is fetched") << true << true;
        QTest::newRow("port missing: the operator is told") << false << true;
        // Nothing comes within the reader's time: the operator is told, not only the journal.
        QTest::newRow("machine silent: the timeout is said") << true << false;
    }

    void f4OpensAClosedPort()
    {
        QFETCH(bool, portExists);
        QFETCH(bool, machinePrints);
        testsupport::TPtyPair pty;
        QVERIFY(!pty.slavePath().isEmpty());
        // The pseudo-terminal exists in each row, but the missing-port row names another path, so
        // the ini file and the expected message both take the port from this variable.
        const QString port = portExists ? pty.slavePath() : QStringLiteral("/dev/kasjer-no-such-port");
        QVERIFY(testsupport::seedUser(1, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("x")));
        QVERIFY(testsupport::writeIni("[GENERAL]\ndevice=1\ntask=0\nautoconnect=1\nport=" + port.toLocal8Bit() + "\n"));
        TfrrMain w;
        QVERIFY(testsupport::startSignedIn(w, QStringLiteral("Jan Kowalski"), QStringLiteral("x")));
        QVERIFY(w.devController() != nullptr);
        // Shows the starting point of the case: the device is set up but its port is closed, so F4
        // itself has to open it.
        QVERIFY(!w.devController()->Rs232()->Active());
        TDialogs::clearShown();

        QStringList dialogs;
        // Cancels the edit dialog: the case is about the report arriving, and the list shows that
        // it did.
        TDialogs::setModalScript([&dialogs](QDialog* d) {
            dialogs << QString::fromLatin1(d->metaObject()->className());
            return int(mrCancel);
        });
        // Earlier cases ended "the program" with exit(), which makes any later modal loop return at once; the
        // waiting window needs a real one. A short application loop clears that.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
        // The machine prints once the waiting window is up, that is after F4 has opened the port.
        bool sent = false;
        QTimer machine;
        machine.setSingleShot(true);
        // The end mark the controller expects is added to the printout; without it the reader
        // would have no sign that the report is complete.
        const QByteArray printout =
            testsupport::readFixture(QStringLiteral("printouts/sarnix/full.txt")) + w.devController()->RsEOT();
        // The condition is tested first, so with a silent machine nothing is sent and the flag
        // stays false.
        connect(&machine, &QTimer::timeout, &machine, [&] { sent = machinePrints && pty.send(printout); });
        // A timer of 0 ms fires as soon as an event loop runs, and the next loop to run is that of
        // the waiting window.
        machine.start(0);
        child<QAction>(&w, "actGetReport")->trigger();
        // Port and printing machine: sent is true. Silent machine: the timer fires but sends
        // nothing, so false. Missing port: no waiting window runs, the timer has not fired by now,
        // so false again.
        QCOMPARE(sent, portExists && machinePrints);

        if (!machinePrints) {
            QVERIFY(dialogs.isEmpty());
            // The message names the port and says what to do next. No edit dialog came up, nothing
            // was stored, and the journal has its own line for the timeout.
            QCOMPARE(TDialogs::shownTexts(),
                     QStringList{u"Urządzenie na porcie %1 nie przesłało raportu w wyznaczonym czasie. Wydrukuj raport "
                                 u"na urządzeniu i naciśnij F4 ponownie."_s.arg(port)});
            QVERIFY(journal().contains(QStringLiteral("frmComData return not mrOK result")));
            QCOMPARE(w.lastAddedReportId(), 0);
        } else if (portExists) {
            // After a successful fetch the port stays open, and the report itself leads to the
            // edit dialog without an extra message.
            QVERIFY(w.devController()->Rs232()->Active());
            QCOMPARE(dialogs, QStringList{QStringLiteral("TfrmReportEdit")});
            QVERIFY(TDialogs::shownTexts().isEmpty());
        } else {
            QVERIFY(dialogs.isEmpty());
            QCOMPARE(TDialogs::shownTexts(),
                     QStringList{QStringLiteral("Nie można otworzyć portu /dev/kasjer-no-such-port. Sprawdź "
                                                "podłączenie urządzenia lub wybierz port w menu „Urządzenie”.")});
            QVERIFY(journal().contains(QStringLiteral("[Error  ] TfrrMain.actGetReportExecute - ")));
        }
    }
#endif

    void signedInWindowIsAnOrdinaryWindow()
    {
        QVERIFY(testsupport::seedUser(1, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("x")));
        TfrrMain w;
        // With a tray, hiding makes a tool window: the sign-in must undo that.
        w.setTrayAvailableCheck([] { return true; });
        // The sign-in happens before the window is first shown, so the type checked below is the
        // one it gets on its first appearance.
        QVERIFY(testsupport::startSignedIn(w, QStringLiteral("Jan Kowalski"), QStringLiteral("x")));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(windowType(w), Qt::Window);
        // The native window is checked beside the widget: the desktop goes by the native type,
        // which decides about taskbar entry and Alt+Tab.
        QVERIFY(w.windowHandle() && w.windowHandle()->type() == Qt::Window);

        // No new script is set, so the prompt after the sign-out is answered by the one already in
        // place. The window has to come back as an ordinary one the second time as well.
        TDialogs::queueAnswer(mrYes);
        child<QAction>(&w, "acLogout")->trigger();
        QVERIFY(w.isVisible());
        QCOMPARE(windowType(w), Qt::Window);
        QVERIFY(w.windowHandle() && w.windowHandle()->type() == Qt::Window);
    }

#ifndef Q_OS_WIN
    // Not under Wine: its offscreen platform has no fonts, so the columns' text widths are not a desk's.
    void gridColumnsFitAndNotesTakeTheRest()
    {
        QVERIFY(testsupport::seedUser(1, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("x")));
        TfrrMain w;
        QVERIFY(testsupport::startSignedIn(w, QStringLiteral("Jan Kowalski"), QStringLiteral("x")));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTableView* grid = w.reportGrid();
        QHeaderView* header = grid->horizontalHeader();
        // Columns 0 to 7 have widths of their own and the last one, 8, holds the notes. The
        // numbers used below rest on this count.
        QCOMPARE(header->count(), 9);
        const QFontMetrics cells(grid->font());
        // The time of a stored date is visible in full, with the default font.
        QVERIFY2(header->sectionSize(3) > cells.horizontalAdvance(QStringLiteral("2026-12-16 10:15:02.123")),
                 qPrintable(QString::number(header->sectionSize(3))));
        // Each column except the notes must be at least as wide as designed and as wide as its
        // heading, so a translated or longer heading is not cut.
        for (int c = 0; c < 8; ++c) {
            QVERIFY(header->sectionSize(c) >= reportGridDesignWidth(c));
            QVERIFY(header->sectionSize(c) >=
                    header->fontMetrics().horizontalAdvance(grid->model()->headerData(c, Qt::Horizontal).toString()));
        }
        // "Uwagi" reaches the right edge from the first show on, and follows a resize.
        QTRY_COMPARE(header->length(), grid->viewport()->width());
        const int notes = header->sectionSize(8);
        // The test's screen is 800 px wide and the window keeps within it: the notes get what the others leave.
        QVERIFY2(notes >= header->minimumSectionSize(), qPrintable(QString::number(notes)));
        // The window grows by 200 px and the notes must take exactly that: from 150 they would go
        // to 350. A smaller gain would mean that another column had stretched or that a gap was
        // left.
        w.resize(w.width() + 200, w.height());
        QTRY_COMPARE(header->sectionSize(8), notes + 200);
        QCOMPARE(header->length(), grid->viewport()->width());
    }
#endif

    // The bank refuses the connection again and again: its pane says so, in red, with the reason as tooltip, and
    // the deliveries pane marks the count that is being retried; the first delivery that goes through clears both.
    void refusedBankConnectionIsShown()
    {
        // The bank is replaced by a peer inside the test, so refusal and success are switched at
        // will and the path from outbox to status bar runs without a network.
        QVERIFY(testsupport::seedUser(1, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("x")));
        TfrrMain w;
        QVERIFY(testsupport::startSignedIn(w, QStringLiteral("Jan Kowalski"), QStringLiteral("x")));
        class TRefusingBank : public TDeliveryPeer
        {
        public:
            // Carries the name of the real bank peer, since the window has to connect its failures
            // with the bank's pane.
            QString name() const override { return TDefBankPeer::PeerName; }
            bool accepts(TDeliveryEvent event, const TCalculating&) const override
            {
                // Takes part for counts alone, so the number of attempts is not raised by events
                // of another kind.
                return event == TDeliveryEvent::Count;
            }
            void deliver(const TDelivery&, const TCalculating&, TDone done) override
            {
                // The attempt is counted before the outcome is reported, and the outcome is
                // reported before deliver() returns. A retry keeps the delivery waiting in the
                // outbox; a delivered one settles it.
                ++attempts;
                done(refuse ? TDeliveryOutcome::retry(QStringLiteral("Connection refused"))
                            : TDeliveryOutcome::delivered());
            }
            bool refuse = true;
            int attempts = 0;
        };
        // Shared with the outbox, so the test can still change refuse and read attempts after
        // handing the peer over.
        auto bank = std::make_shared<TRefusingBank>();
        TOutbox& outbox = w.desk()->outbox();
        // Short delays, set before the peer is added, let several attempts fit into the few
        // seconds the polling macros wait.
        outbox.setRetryDelays(20, 40);
        outbox.addPeer(bank);
        // Puts the pane into its normal state by hand, as no bank connection is configured. This
        // is also the text it has to return to at the end.
        emit w.desk()->defBankStatusChanged(QStringLiteral("defBank: WŁ"));
        auto* pane = child<QLabel>(&w, "sblbdefBank");
        QCOMPARE(pane->text(), QStringLiteral("defBank: WŁ"));

        // The smallest count that makes sense: one denomination of 100, two fit pieces and none
        // unfit, hence an amount of 200.
        TCalculating count;
        count.data.mode = QStringLiteral("MIX");
        count.data.currency = QStringLiteral("PLN");
        count.data.items = {TCalculatingDenomItem{}};
        count.data.items.first().denom = QStringLiteral("100");
        count.data.items.first().fit = QStringLiteral("2");
        count.data.items.first().unfit = QStringLiteral("0");
        count.data.items.first().amount = QStringLiteral("200");
        // Stored through the desk's own store, so that the outbox learns of the count in the usual
        // way and is not called directly.
        w.desk()->store().storeReport(&count, nullptr);
        // A second attempt proves a retry. The pane is checked after it, when failing is no longer
        // a single accident.
        QTRY_VERIFY(bank->attempts >= 2);
        QTRY_COMPARE(pane->text(), QStringLiteral("defBank: BŁĄD"));
        // The dynamic property carries the failing state beside the text, so both have to be set
        // and cleared together.
        QVERIFY(pane->property("failing").toBool());
        // The peer reports the refusal in English, while the operator reads the reason in Polish
        // in the tooltip.
        QVERIFY2(pane->toolTip().contains(QStringLiteral("odbiorca odmówił połączenia")), qPrintable(pane->toolTip()));
        auto* deliveries = child<QLabel>(&w, "sblbDeliveries");
        QTRY_VERIFY(deliveries->property("retrying").toBool());
        QCOMPARE(deliveries->text(), QStringLiteral("Do wysłania: 1"));
        QVERIFY2(deliveries->toolTip().contains(QStringLiteral("Ponawiane po błędach: 1")),
                 qPrintable(deliveries->toolTip()));

        // Nothing else is touched: the next scheduled retry has to go through by itself and clear
        // both panes, the deliveries pane by becoming empty.
        bank->refuse = false;
        QTRY_COMPARE(pane->text(), QStringLiteral("defBank: WŁ"));
        QVERIFY(!pane->property("failing").toBool());
        QTRY_VERIFY(deliveries->text().isEmpty());
        QVERIFY(!deliveries->property("retrying").toBool());
    }

    // Every pane shown with a long text: the window stays within the screen it is on, and each pane shows its
    // whole text or cuts it and offers the whole text as its tooltip. Run as it is on the test's own screen and,
    // through windowFitsTheScreenAtScaling, on a 1280×1024 screen at 100 % and 125 %.
    void windowFitsTheScreen()
    {
        // A long name with Polish letters fills the user pane, which the list of texts below does
        // not set.
        QVERIFY(testsupport::seedUser(1, QStringLiteral("Aleksandra"), QStringLiteral("Brzęczyszczykiewicz-Wiśniewska"),
                                      QStringLiteral("x")));
        TDialogs::setModalScript([](QDialog* d) {
            return signIn(d, QStringLiteral("Aleksandra Brzęczyszczykiewicz-Wiśniewska"), QStringLiteral("x"));
        });
        TfrrMain w;
        QVERIFY(w.FormCreate({}));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Object names with a long text each. They are set directly on the labels, since bringing
        // about all these states together would need devices and servers.
        const QList<std::pair<const char*, QString>> texts{
            {"sblbDevice", QStringLiteral("Norvex Sarnix/Vendra")},
            {"sblbStatus", QStringLiteral("Połączono")},
            {"sblbNoeStatus", QStringLiteral("NOEServer: OK")},
            {"sblbdefBank", QStringLiteral("defBank: BŁĄD")},
            {"sblbCentral", QStringLiteral("Centrala: BŁĄD, czeka 12")},
            {"sblbDeliveries", QStringLiteral("Do wysłania: 12")},
            {"sblbHeld", QStringLiteral("Wydruki tylko w pamięci: 2 (dysk nie przyjmuje zapisu, ponawiam co 30 s)")},
        };
        for (const auto& [name, text] : texts) {
            auto* pane = child<QLabel>(&w, name);
            QVERIFY2(pane, name);
            pane->setText(text);
            // Shown explicitly because a pane may be hidden while it has nothing to say; a hidden
            // one would ask for no room and make the case too easy.
            pane->show();
        }
        child<QWidget>(&w, "pbSerialIndex")->show();

        // The available area leaves out what the desktop reserves, such as a taskbar, so the
        // window is measured against the room it can really use.
        const QRect screen = w.screen()->availableGeometry();
        // The panes ask for room; the window grows, up to the screen's edge.
        QCoreApplication::sendPostedEvents();
        // Two rounds, because handling the first layout requests can post further ones, and the
        // window's final width is known after those.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        // windowFitsTheScreenAtScaling reads this line from the output of its child process and
        // looks for "on a screen of" with the width. Changing the wording here breaks that case.
        qInfo("window %d px (frame %d px) on a screen of %d px", w.width(), w.frameGeometry().width(), screen.width());
        QVERIFY2(w.frameGeometry().width() <= screen.width(),
                 qPrintable(u"%1 > %2"_s.arg(w.frameGeometry().width()).arg(screen.width())));
        QVERIFY(w.frameGeometry().left() >= screen.left() && w.frameGeometry().right() <= screen.right());

        const QList<TStatusPane*> panes = w.statusBar()->findChildren<TStatusPane*>();
        // Seven panes were given texts above; at least nine must be found, so the loop below
        // cannot pass for lack of panes.
        QVERIFY(panes.size() >= 9);
        for (const TStatusPane* pane : panes) {
            if (pane->isHidden() || pane->text().isEmpty())
                continue;
            // Works out independently whether the text fits: a text of 180 px in a pane of 150 px
            // must be reported as cut, one of 150 px must not. A cut text has to be offered whole
            // at the start of the tooltip.
            const bool whole = pane->contentsRect().width() >= pane->fontMetrics().horizontalAdvance(pane->text());
            QCOMPARE(pane->isElided(), !whole);
            if (!whole)
                QVERIFY2(pane->toolTipText().startsWith(pane->text()), qPrintable(pane->objectName()));
        }
        // text() returns the full name even when the pane draws it shortened, so other code can
        // still rely on it.
        QCOMPARE(child<QLabel>(&w, "lbUser")->text(),
                 QStringLiteral("Administrator: Aleksandra Brzęczyszczykiewicz-Wiśniewska"));

        // The tooltip the pane shows is the whole text, its own tooltip under it.
        auto* held = child<TStatusPane>(&w, "sblbHeld");
        held->setToolTip(QStringLiteral("szczegóły w dzienniku"));
        // The width before the text is made four times as long. The pane may keep this width or
        // take the one it asks for itself, but must not grow with the text.
        const int roomy = held->width();
        held->setText(held->text().repeated(4));
        QTRY_VERIFY(held->isElided());
        // The event is sent straight to the pane, which avoids moving a pointer and waiting for
        // the hover delay.
        QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), held->mapToGlobal(QPoint(2, 2)));
        QCoreApplication::sendEvent(held, &help);
        QTRY_COMPARE(QToolTip::text(), held->text() + u"\nszczegóły w dzienniku"_s);
        QVERIFY(held->width() <= std::max(roomy, held->sizeHint().width()));
        // Checked again, as the much longer text must not have pushed the window over the edge of
        // the screen.
        QVERIFY(w.frameGeometry().width() <= screen.width());
    }

    void windowFitsTheScreenAtScaling_data()
    {
        // The scale is kept as text because it goes unchanged into an environment variable; it is
        // turned into a number once, for the expected width.
        QTest::addColumn<QString>("scale");
        QTest::newRow("1280×1024 at 100 %") << QStringLiteral("1");
        QTest::newRow("1280×1024 at 125 %") << QStringLiteral("1.25");
    }

    // The screen size and the scaling are chosen when a program starts: each row runs windowFitsTheScreen in a
    // process of its own on an offscreen screen of that size.
    void windowFitsTheScreenAtScaling()
    {
        QFETCH(QString, scale);
        const QString config = dir->filePath(QStringLiteral("screen.json"));
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The offscreen platform reads its screens from this file. The device pixel ratio stays 1
        // here, so the scaling comes from QT_SCALE_FACTOR alone and is not applied twice.
        file.write(R"({"screens": [{"name": "desk", "x": 0, "y": 0, "width": 1280, "height": 1024,)"
                   R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        // Closed at once so that the content is on disk before the child process reads it.
        file.close();
        // Inside this function the variable hides the helper child<T>(), so widgets cannot be
        // looked up by that name here.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Named relative to the child's folder: the platform's arguments are split at colons, and a Windows
        // path has one after its drive letter.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), u"offscreen:configfile=screen.json"_s);
        child.setWorkingDirectory(dir->path());
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
        // Concerns builds with the address sanitizer: a leak report at the end would change the
        // child's exit code, which is checked below. Other builds ignore the variable.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        child.setProcessEnvironment(env);
        // Both output channels arrive as one text, so a failure can be shown with everything the
        // child wrote.
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Starts this same test program with the name of one function, which QtTest takes as the
        // list of what to run. That function is not this one, so the process does not start itself
        // again and again.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("windowFitsTheScreen")});
        QVERIFY(child.waitForFinished(120000));
        const QString output = QString::fromUtf8(child.readAll());
        QVERIFY2(child.exitCode() == 0, qPrintable(output));
        // The exit code alone is not enough: a skipped case also ends with 0, so the line saying
        // that it passed is looked for.
        QVERIFY2(output.contains(QStringLiteral("PASS   : TestMainWindow::windowFitsTheScreen()")), qPrintable(output));
        // The screen the child saw is the one asked for: 1280 px, in device-independent pixels after scaling.
        const int logical = qRound(1280 / scale.toDouble());
        // 1280 / 1 gives 1280 and 1280 / 1.25 gives 1024. Another width would mean that the child
        // ignored the screen file or the scaling and had tested something else.
        QVERIFY2(output.contains(u"on a screen of %1 px"_s.arg(logical)), qPrintable(output));
        // Cuts the child's measurement out of its output, from behind the QtTest prefix to the end
        // of that line, and repeats it in this log.
        qInfo("%s", qPrintable(output.section(QStringLiteral("QINFO  : TestMainWindow::windowFitsTheScreen() "), 1, 1)
                                   .section(QLatin1Char('\n'), 0, 0)));
    }

    // The central record's pane is there only while the desk writes to one; settings it cannot use say so.
    void centralPaneOnlyWithTheCentralRecord_data()
    {
        // An empty text stands for a pane that is not shown. The two failing rows end in the same
        // text but differ in the journal, which the test checks by the row's name.
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("pane");
        QTest::newRow("off") << QByteArray() << QString();
        QTest::newRow("on, no host") << QByteArray("[central]\nactive=1\ndatabase=kasjer\nuser=kasa\n")
                                     << QStringLiteral("Centrala: BŁĄD");
        // The server is asked at the start: one that is not there is an error before any count.
        QTest::newRow("on, server away") << QByteArray("[central]\nactive=1\nhost=127.0.0.1\nport=1\ndatabase=kasjer\n"
                                                       "user=kasa\nsslmode=disable\n")
                                         << QStringLiteral("Centrala: BŁĄD");
    }

    void centralPaneOnlyWithTheCentralRecord()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, pane);
        // The row without settings writes no file, so it tests the state in which the central
        // record was never configured.
        if (!ini.isEmpty())
            QVERIFY(testsupport::writeIni(ini));
        QVERIFY(testsupport::seedUser(1, QStringLiteral("Anna"), QStringLiteral("Nowak"), QStringLiteral("x")));
        TfrrMain w;
        QVERIFY(testsupport::startSignedIn(w, QStringLiteral("Anna Nowak"), QStringLiteral("x")));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QLabel* central = child<QLabel>(&w, "sblbCentral");
        QCOMPARE(central->isVisible(), !pane.isEmpty());
        // Polled because the answer about the server may come after the window is up, while
        // visibility is settled by then.
        QTRY_COMPARE(central->text(), pane);
        if (!pane.isEmpty()) {
            // Whole, or cut on this narrow screen with the whole text as its tooltip.
            const auto* shown = static_cast<const TStatusPane*>(central);
            QVERIFY2(central->contentsRect().width() >= central->fontMetrics().horizontalAdvance(pane) ||
                         shown->toolTipText().startsWith(pane),
                     qPrintable(central->text()));
            // Settings without a host cannot start the central record at all; with a server that
            // is away it does start and then fails to connect. The comparison uses the row's name,
            // so renaming "on, no host" means changing it here as well.
            QCOMPARE(journal().contains(QStringLiteral("central record not started")),
                     QString::fromUtf8(QTest::currentDataTag()) == u"on, no host");
        }
    }

    void accountLinkOnlyWithAutomaticSignIn_data()
    {
        // The same setting decides whether the menu item is visible and whether using it has an
        // effect.
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<bool>("offered");
        QTest::newRow("automatic sign-in off") << QByteArray("[GENERAL]\nenableSID=0\n") << false;
        QTest::newRow("automatic sign-in on") << QByteArray("[GENERAL]\nenableSID=1\n") << true;
    }

    void accountLinkOnlyWithAutomaticSignIn()
    {
        QFETCH(QByteArray, ini);
        QFETCH(bool, offered);
        QVERIFY(testsupport::seedUser(1, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("x")));
        QVERIFY(testsupport::writeIni(ini));
        TfrrMain w;
        QVERIFY(testsupport::startSignedIn(w, QStringLiteral("Jan Kowalski"), QStringLiteral("x")));
        QAction* link = child<QAction>(&w, "acIntegratedSIDLogin");
        QCOMPARE(link->isVisible(), offered);
        TDialogs::clearShown();
        // The consent is queued in both rows. Where the item is not offered, no question may be
        // asked, so nothing takes this answer.
        TDialogs::queueAnswer(mrYes);
        // Triggered even when hidden: being invisible is not enough, the item must also do
        // nothing. The empty list of messages, the missing check mark and the inactive link below
        // show that.
        link->trigger();
        if (offered) {
            // The account is the operating system's, named neutrally where that is not Windows.
#ifdef Q_OS_WIN
            const QString system = QStringLiteral("systemu Windows");
#else
            const QString system = QStringLiteral("systemu operacyjnego");
#endif
            QCOMPARE(TDialogs::shownTexts(),
                     QStringList{QStringLiteral("Konto zalogowanego użytkownika Norvex Rozado zostanie powiązane z "
                                                "kontem użytkownika ") +
                                 system +
                                 QStringLiteral(". Logowanie do aplikacji Norvex Rozado będzie odbywało się "
                                                "automatycznie. Czy chcesz kontynuować?")});
        } else {
            QVERIFY(TDialogs::shownTexts().isEmpty());
        }
        // Menu and user store must agree: linked and ticked in one row, neither in the other.
        QCOMPARE(link->isChecked(), offered);
        QCOMPARE(w.users()->LinkedAccountActive(), offered);
    }

    void declinedCloseKeepsRunning()
    {
        QVERIFY(testsupport::seedUser(1, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("x")));
        TfrrMain w;
        QVERIFY(testsupport::startSignedIn(w, QStringLiteral("Jan Kowalski"), QStringLiteral("x")));
        w.show();
        TDialogs::queueAnswer(mrNo);
        // close() returns false when the window refuses. The connection is checked too, because
        // letting go of the database before the answer would leave a visible window that cannot
        // work.
        QVERIFY(!w.close());
        QVERIFY(w.isVisible());
        QVERIFY(w.connection()->isOpen());
        QCOMPARE(TDialogs::shownTexts().last(), QStringLiteral("Czy aplikacja ma zostać zamknięta?"));
        // The same window is asked a second time: a declined close must leave nothing behind that
        // prevents the real one.
        TDialogs::queueAnswer(mrYes);
        QVERIFY(w.close());
        QVERIFY(!w.connection()->isOpen());
    }

    void closeRequestWhileWorkIsOpenIsRefused_data()
    {
        // The first row leaves a count in the edit dialog, the second an open management window.
        // The reasons differ, since each has to tell the operator which work to finish.
        QTest::addColumn<bool>("count");
        QTest::addColumn<QString>("reason");
        QTest::newRow("count to confirm")
            << true
            << QStringLiteral(
                   "W programie jest otwarty raport do zatwierdzenia: zatwierdź go lub anuluj i ponów instalację.");
        QTest::newRow("user management")
            << false
            << QStringLiteral("W programie jest otwarte okno „Zarządzanie użytkownikami”: dokończ w nim pracę, zamknij "
                              "je i ponów instalację.");
    }

    // A request to close while a count waits for confirmation (or another modal window holds work) is answered
    // busy with the reason; the program stays, comes forward, and the work goes on to its end.
    void closeRequestWhileWorkIsOpenIsRefused()
    {
        QFETCH(bool, count);
        QFETCH(QString, reason);
        QVERIFY(testsupport::seedUser(1, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("x")));
        QVERIFY(testsupport::writeIni("[GENERAL]\ndevice=1\nport=/dev/kasjer-no-such-port\ntask=0\nautoconnect=1\n"));
        // Declared before the window that listens to it, so it is destroyed after the window. It
        // has to be acquired first, as the request goes to the program holding this folder.
        TSingleInstance instance(dir->path());
        QVERIFY(instance.tryAcquire());
        TfrrMain w;
        w.acceptCloseRequests(instance);
        w.setTrayAvailableCheck([] { return false; });
        QVERIFY(testsupport::startSignedIn(w, QStringLiteral("Jan Kowalski"), QStringLiteral("x")));
        w.show();

        TCloseOutcome outcome;
        // The two flags start at the values that would fail the case, so a script that never runs
        // is noticed.
        bool minimisedBefore = false;
        bool minimisedAfter = true;
        TDialogs::setModalScript([&](QDialog* d) {
            // What exec() would do: the dialog is modal for the whole program.
            d->hide();
            // Qt applies a new modality when a window is shown, so the dialog has to be hidden
            // before this and shown again after it. Without that the program would see no modal
            // window and could accept the request.
            d->setWindowModality(Qt::ApplicationModal);
            d->show();
            // Minimised on purpose, so that coming forward after the refusal can be seen as a
            // change.
            w.showMinimized();
            minimisedBefore = w.isMinimized();
            // Runs an event loop inside the script, so the request arrives while the dialog is
            // open, which is the situation the case is about.
            outcome = askToClose(dir->path());
            minimisedAfter = w.isMinimized();
            // User management has nothing to confirm and is just closed. The count goes on to be
            // paid in and accepted, to show that the refusal did not disturb it.
            if (!qobject_cast<TfrmReportEdit*>(d))
                return int(mrClose);
            child<QPushButton>(d, "btPayIn")->click();
            child<QPushButton>(d, "btAccept")->click();
            return d->result();
        });
        if (count)
            w.pipeline()->hndOnTaskNewReport(
                testsupport::decodeMachineText(testsupport::readFixture(QStringLiteral("printouts/sarnix/full.txt"))));
        else
            child<QAction>(&w, "actUserMgr")->trigger();

        QVERIFY2(outcome.result == TCloseResult::Busy, qPrintable(outcome.reason));
        QCOMPARE(outcome.reason, reason);
        QVERIFY(minimisedBefore);
        QVERIFY(!minimisedAfter);
        // The program runs on: the count was confirmed and stored after the refusal.
        QVERIFY(w.connection()->isOpen());
        QVERIFY(w.isVisible());
        // The count was stored after the refusal and got the id 1; the management window stores no
        // report, so its row keeps 0.
        QCOMPARE(w.lastAddedReportId(), count ? 1 : 0);
        QVERIFY(!journal().contains(ClosedOnRequest));
        QVERIFY(
            journal().contains(QStringLiteral("TSingleInstance.answerClose - request to close refused: ") + reason));
    }

    void closeRequestEndsTheRun_data()
    {
        // The two rows differ in whether somebody is signed in and in whether the window is
        // visible when the request comes.
        QTest::addColumn<bool>("background");
        QTest::newRow("signed in") << false;
        QTest::newRow("background mode in the tray") << true;
    }

    // With nothing unfinished the program ends as after "Zakończ", without its question: the database let go and
    // the event loop left.
    void closeRequestEndsTheRun()
    {
        QFETCH(bool, background);
        QVERIFY(testsupport::seedUser(1, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("x")));
        if (background)
            QVERIFY(testsupport::writeIni(
                "[GENERAL]\ndevice=1\nport=/dev/kasjer-no-such-port\ntask=1\n[general]\nenableBackgroundMode=1\n"));
        TSingleInstance instance(dir->path());
        QVERIFY(instance.tryAcquire());
        TfrrMain w;
        w.acceptCloseRequests(instance);
        w.setTrayAvailableCheck([] { return true; });
        // The credentials are passed in both rows; with the silent switch the program starts in
        // background mode and waits locked in the tray instead.
        QVERIFY(testsupport::startSignedIn(w, QStringLiteral("Jan Kowalski"), QStringLiteral("x"),
                                           background ? QStringList{QStringLiteral("/silent")} : QStringList{}));
        w.show();
        if (background) {
            // Waits until the window is locked and hidden, so the request meets the settled
            // background state and not a start still in progress.
            QTRY_VERIFY(w.isLocked());
            QTRY_VERIFY(!w.isVisible());
        }
        QVERIFY(w.connection()->isOpen());

        QSignalSpy quitting(qApp, &QCoreApplication::aboutToQuit);
        // The helper askToClose() waits in a loop of its own, which would not show whether the
        // program leaves its main loop. Here the thread asks while exec() runs, and exec() itself
        // has to return.
        std::future<TCloseOutcome> answer =
            std::async(std::launch::async, [this] { return TSingleInstance::askToClose(dir->path(), 15000); });
        // The program's own loop, as main() runs it; a request that does not end it is ended by the timer.
        QTimer stuck;
        // Exit code 2 marks a request that did not end the loop, so the comparison with 0 fails
        // instead of the test hanging. Its 20 s are longer than the 15 s the request may take.
        stuck.setSingleShot(true);
        connect(&stuck, &QTimer::timeout, qApp, [] { QCoreApplication::exit(2); });
        stuck.start(20000);
        QCOMPARE(QCoreApplication::exec(), 0);
        // Read after the loop has ended: the request had to be answered while the program was
        // leaving. The wait is bounded by the request's own time limit.
        const TCloseOutcome outcome = answer.get();
        QCOMPARE(outcome.result, TCloseResult::Closed);
        // One signal, so the program quit once and not a second time through the closing window.
        QCOMPARE(quitting.count(), 1);
        QVERIFY(!w.connection()->isOpen());
        QVERIFY(!w.isVisible());
        QVERIFY(journal().contains(ClosedOnRequest));
        QVERIFY(!TDialogs::shownTexts().contains(QStringLiteral("Czy aplikacja ma zostać zamknięta?")));
    }

    void closeRequestAtTheSignInPromptEndsTheProgram_data()
    {
        // The rows differ in what a cancelled prompt would normally lead to: the end of the
        // program at the start, the lock panel when the prompt came from there.
        QTest::addColumn<bool>("fromLockPanel");
        QTest::newRow("at start") << false;
        QTest::newRow("from the lock panel") << true;
    }

    // The sign-in prompt holds nothing to keep: the request closes it, and the program ends rather than going
    // back to the lock panel.
    void closeRequestAtTheSignInPromptEndsTheProgram()
    {
        QFETCH(bool, fromLockPanel);
        QVERIFY(testsupport::seedUser(1, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("x")));
        QVERIFY(testsupport::writeIni(
            "[GENERAL]\ndevice=1\nport=/dev/kasjer-no-such-port\ntask=1\n[general]\nenableBackgroundMode=1\n"));
        TSingleInstance instance(dir->path());
        QVERIFY(instance.tryAcquire());
        TCloseOutcome outcome;
        // The script does not press anything: it asks the program to close and returns the result
        // the dialog has after that, so the prompt must have been ended by the request itself.
        const auto closeAtPrompt = [&](QDialog* d) {
            if (!qobject_cast<TfrmLogin*>(d))
                return int(mrCancel);
            outcome = askToClose(dir->path());
            return d->result();
        };
        // In place before the window starts, because at the start the prompt comes up inside
        // FormCreate.
        TDialogs::setModalScript(closeAtPrompt);
        TfrrMain w;
        w.acceptCloseRequests(instance);
        w.setTrayAvailableCheck([] { return true; });
        if (fromLockPanel) {
            QVERIFY(w.FormCreate({QStringLiteral("/silent")}));
            w.show();
            QTRY_VERIFY(w.isLocked());
            // The click returns after the prompt has been closed by the request, so the database
            // and the window can be checked straight away.
            QTest::mouseClick(child<QWidget>(&w, "pnlLockForm"), Qt::LeftButton);
            QVERIFY(!w.connection()->isOpen());
            QVERIFY(!w.isVisible());
        } else {
            QVERIFY(!w.FormCreate({}));
            // Exit code 0: ending on request is a normal end and not an error, unlike a database
            // that cannot be used.
            QCOMPARE(w.exitCode(), 0);
        }
        QCOMPARE(outcome.result, TCloseResult::Closed);
        const QString log = journal();
        QVERIFY(log.contains(ClosedOnRequest));
        QVERIFY(log.contains(QStringLiteral("[Info   ] TfrrMain.doLogin - login closed on request to close")));
        // Both lines belong to a prompt cancelled by a person. Their absence shows that the
        // request took a path of its own, and in the lock panel row that background mode was not
        // resumed.
        QVERIFY(!log.contains(QStringLiteral("login cancelled - back to background mode")));
        QVERIFY(!log.contains(QStringLiteral("login aborted")));
    }

    void secondInstanceExitsAndLeavesTheDatabase()
    {
        // This case runs the real program, not a window inside the test, because the meeting of
        // two processes is what is being tested.
        const QString program = testsupport::programPath(QStringLiteral("kasjer"));
        QVERIFY(QFile::exists(program));
        // The test process plays the first instance by holding the folder; the started program is
        // then the second one.
        TSingleInstance first(dir->path());
        QVERIFY(first.tryAcquire());
        // Watches for the signal by which the second start asks the first one to come forward.
        QSignalSpy asked(&first, &TSingleInstance::activationRequested);

        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        second.setProcessEnvironment(env);
        second.setProgram(program);
        second.setArguments({QStringLiteral("--data-dir"), dir->path()});
        QVERIFY(testsupport::startProgram(second));
        // A longer limit than usual, since the program has to be loaded and started before it can
        // ask.
        QTRY_COMPARE_WITH_TIMEOUT(asked.count(), 1, 20000);
        // waitForFinished() returns false for a process that has already ended, so the state is
        // asked first.
        QVERIFY(second.state() == QProcess::NotRunning || second.waitForFinished(20000));
        QCOMPARE(second.exitCode(), 0);
        // The folder had no database before, so its absence shows that the second start left
        // before opening or creating one.
        QVERIFY(!QFile::exists(TDataFolder::databasePath()));

        // With the silent switch the second start leaves quietly.
        second.setArguments({QStringLiteral("--data-dir"), dir->path(), QStringLiteral("/silent")});
        // The same process object is started again with the new arguments; it must have finished
        // its first run, which was made sure of above.
        QVERIFY(testsupport::startProgram(second));
        QVERIFY(second.state() == QProcess::NotRunning || second.waitForFinished(20000));
        QCOMPARE(second.exitCode(), 0);
        // Delivers a request still on its way before counting; otherwise one sent by the silent
        // start could be missed. The count stays at the 1 from the first attempt.
        QCoreApplication::processEvents();
        QCOMPARE(asked.count(), 1);
    }
};

// Creates the application object and runs the slots of the class, or those named on the command
// line, which the scaling case uses. The class is declared in a source file, so its generated
// meta-object code has to be included below.
QTEST_MAIN(TestMainWindow)
#include "test_ui_mainwindow.moc"
