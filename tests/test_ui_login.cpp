/*
 * Drives the TfrmLogin dialog through simulated keys, clicks and focus changes in its sign-in,
 * add-user and first-administrator modes, and checks captions, messages, results and stored users.
 * The dialog gets its data through handlers, bound either to a real TdmUsers over a fresh database
 * or to scripted lambdas. Data handlers are bound before SetFormMode(), which fills the lists from
 * them, and showing comes last so that focus can be checked. Time comes from FNow through TClock,
 * so a wait passes when a test moves FNow forward. Message boxes and modal runs go through
 * TDialogs, whose recorded texts and scripts take the place of a person.
 */
#include "base/clock.h"
#include "base/datafolder.h"
#include "base/journal.h"
#include "storage/dbconnection.h"
#include "ui/dialogs.h"
#include "ui/loginwindow.h"
#include "users/passwordhash.h"
#include "users/userstore.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "testsupport.h"
#include "windowsupport.h"

// The data tables below carry the mode in a QTest column, and QTest identifies a column's type by
// its metatype. The macro specializes a Qt template, so it has to stay outside the anonymous
// namespace.
Q_DECLARE_METATYPE(TLoginMode)

using testsupport::part;
using namespace testsupport::usertexts;

namespace {

// What the add-user handler received, copied while the dialog's temporary record still lives.
struct TReceivedUser
{
    // The starting values of id, idGroup and active differ from what newUserRecord() expects (0, 2
    // and 1), so a record that was never filled cannot pass for a received one.
    qint32 id = -1;
    int idGroup = 0;
    int active = 0;
    QString name;
    QString surname;
    QString password;
    QDateTime dtAdd;
    QDateTime dtLastLogin;
    QString softnetId;
};
} // namespace

// Test fixture for the dialog. A test that needs users calls openStore(); the others leave the
// store empty and script the handlers. The directory, the connection and the store are declared in
// the order they depend on each other, so their destruction runs the other way round.
class TestUiLogin : public QObject
{
    Q_OBJECT

    QTemporaryDir FDataDir;
    // Holds the database of one openStore() call; it has to outlive the connection in FDb.
    std::unique_ptr<QTemporaryDir> FDbDir;
    // FStore works through this connection's FDQuery1(), so the connection may be dropped only
    // after the store.
    std::unique_ptr<TDbConnection> FDb;
    std::unique_ptr<TdmUsers> FStore;
    // Records handed out by the scripted user-list handler; the dialog never owns them.
    std::vector<std::unique_ptr<TUserBase>> FUserRecords;
    // The time TClock answers during a test. The provider reads the member at each call, so
    // assigning to it moves the clock at once.
    QDateTime FNow;

    // Gives the test an empty database and an initialized store over it.
    void openStore()
    {
        // A failed QVERIFY returns from this helper only, not from the test, and leaves the store
        // unbuilt. A caller finds out by asking QTest::currentTestFailed().
        QVERIFY(testsupport::openFreshDatabase(FDbDir, FDb));
        FStore = std::make_unique<TdmUsers>(FDb->FDQuery1());
        FStore->Init();
    }

    // Connects the dialog to FStore. The lambdas look FStore up when they are called, so the store
    // must exist for as long as the dialog may ask for something, and the call belongs before
    // SetFormMode(), which already asks for the lists.
    void bindStore(TfrmLogin& dlg)
    {
        dlg.setOnNeedUsersBaseList([this](std::unique_ptr<TUsersBaseList>& l) { FStore->hndOnNeedUsersBaseList(l); });
        dlg.setOnPasswordVerify([this](int id, const QString& p) { return FStore->hndOnPswdVerify(id, p); });
        dlg.setOnNeedGroupsList([this](std::unique_ptr<TGroupsList>& l) { FStore->hndOnNeedGroupsList(l); });
        dlg.setOnAddNewUser([this](const TUser* u) { return FStore->hndOnAddNewUser(u); });
        dlg.setOnSignInWait([this](int id) { return FStore->SignInWaitMs(id); });
        dlg.setOnNeedLastUserId([this] { return FStore->LastSignedInUserId(); });
    }

    // Replaces the store by a fixed user list, all with the surname Nowak. Ids count up from 10:
    // for Anna and Piotr, Anna gets 10 and Piotr 11, the numbers the rows of
    // userPreselection_data() rely on.
    void bindScriptedUsers(TfrmLogin& dlg, const QStringList& names)
    {
        FUserRecords.clear();
        for (qsizetype i = 0; i < names.size(); ++i)
            FUserRecords.push_back(
                std::make_unique<TUserBase>(static_cast<qint32>(10 + i), QStringLiteral("Nowak"), names.at(i)));
        // Each request builds a new list of plain pointers into FUserRecords. The records must
        // therefore stay until the dialog is gone, which holds because a dialog local to the test
        // is destroyed before cleanup() clears them.
        dlg.setOnNeedUsersBaseList([this](std::unique_ptr<TUsersBaseList>& list) {
            list = std::make_unique<TUsersBaseList>();
            for (const auto& u : FUserRecords)
                list->insert(u->id, u.get());
        });
    }

    // Waits for activation and not just for exposure, since QApplication::focusWidget() and the
    // focus events the tests depend on need an active window. A failure returns from this helper
    // only and shows in currentTestFailed().
    static void showActive(TfrmLogin& dlg)
    {
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
    }

    // The sign-in prompt over a store of Anna Nowak (an administrator, password "tajne") and Piotr Lis (a
    // cashier, "inne"), shown and active; false when any of it failed.
    bool showSignInOfTwo(TfrmLogin& dlg)
    {
        // The failure check comes first in the condition below, so that AddNewUser() is not called
        // on a store that openStore() could not build.
        openStore();
        if (QTest::currentTestFailed() ||
            !FStore->AddNewUser(QStringLiteral("Anna"), QStringLiteral("Nowak"), QStringLiteral("tajne"), {}, 1) ||
            !FStore->AddNewUser(QStringLiteral("Piotr"), QStringLiteral("Lis"), QStringLiteral("inne"), {}, 3))
            return false;
        bindStore(dlg);
        dlg.SetFormMode(lmLoginUser, false);
        showActive(dlg);
        // showActive() returns nothing, so its outcome is read from the state of the running test.
        return !QTest::currentTestFailed();
    }

    // Types into the four text fields of the new-user form. The keys go to each widget directly
    // and add to what it already holds, so the form has to be fresh; an empty argument leaves its
    // field empty.
    static void fillNewUser(const TfrmLogin& dlg, const QString& name, const QString& surname, const QString& pswd,
                            const QString& confirm)
    {
        QTest::keyClicks(part<QLineEdit>(dlg, QStringLiteral("edName")), name);
        QTest::keyClicks(part<QLineEdit>(dlg, QStringLiteral("edSurname")), surname);
        QTest::keyClicks(part<QLineEdit>(dlg, QStringLiteral("edPswd")), pswd);
        QTest::keyClicks(part<QLineEdit>(dlg, QStringLiteral("edPswdConfirm")), confirm);
    }

    // Fills in and submits one new-user form on a database of its own. An empty message means that
    // the form must be accepted; otherwise it must be refused with exactly that text.
    void checkNewUserValidation(TLoginMode mode, const QString& name, const QString& surname, const QString& pswd,
                                const QString& confirm, const QString& message)
    {
        // The caller runs this twice within one test row, while QTest calls cleanup() only after
        // the row. Without this call the second mode would meet the store of the first. It also
        // resets TClock, so the time is no longer FNow from here on.
        cleanup();
        // Drops the message of the previous mode, which would otherwise be counted together with
        // this one in the comparisons below.
        TDialogs::clearShown();
        openStore();
        TfrmLogin dlg;
        bindStore(dlg);
        dlg.SetFormMode(mode, false);
        showActive(dlg);
        fillNewUser(dlg, name, surname, pswd, confirm);
        part<QPushButton>(dlg, QStringLiteral("btLogin"))->click();

        // Accepted: no message, the dialog closed with mrOk and exactly one user in the new
        // database.
        if (message.isEmpty()) {
            QCOMPARE(TDialogs::shownTexts(), QStringList());
            QCOMPARE(dlg.result(), int(mrOk));
            QCOMPARE(testsupport::storedUsers(*FDb), 1);
        } else {
            // Refused: one Information message, the form still open for another attempt and
            // nothing written.
            QCOMPARE(TDialogs::shownTexts(), QStringList{message});
            QCOMPARE(TDialogs::shownMessages().first().type, TMsgDlgType::Information);
            QVERIFY(dlg.isVisible());
            QCOMPARE(testsupport::storedUsers(*FDb), 0);
        }
    }

private slots:
    // Prepares what the whole run shares: the window fixture over FDataDir and the cost of
    // password hashing.
    void initTestCase()
    {
        QVERIFY(testsupport::openWindowFixture(FDataDir.path(), true));
        // The setter is static, so this cost applies to each password hashed in the run until
        // cleanupTestCase() passes the default one.
        TPasswordHash::setCost({256, 1, 1});
    }

    void cleanupTestCase()
    {
        TPasswordHash::setCost({});
        testsupport::closeWindowFixture();
    }

    // Runs before each test row, so a test may move FNow or leave messages in TDialogs without
    // affecting the next one.
    void init()
    {
        TDialogs::reset();
        // The 125 milliseconds are there on purpose of comparison: newUserRecord() expects the
        // added user's time to equal FNow exactly, so a time cut to whole seconds would fail.
        FNow = QDateTime(QDate(2024, 5, 6), QTime(14, 20, 30, 125));
        TClock::setNowProvider([this] { return FNow; });
    }

    // Releases in the order of dependence: the store before its connection, the connection before
    // the directory with the database. Resetting an empty pointer does nothing, so this also suits
    // tests that never opened a store, and checkNewUserValidation() can call it in the middle of a
    // row.
    void cleanup()
    {
        TClock::reset();
        FStore.reset();
        FDb.reset();
        FDbDir.reset();
        FUserRecords.clear();
    }

    // Looks at the dialog as constructed, before any SetFormMode(): its height is 300 here, not
    // yet the 280 or 320 of a chosen mode, and neither panel has been picked.
    void freshDialogLayout()
    {
        TfrmLogin dlg;
        QCOMPARE(dlg.size(), QSize(470, 300));
        QVERIFY(dlg.windowFlags().testFlag(Qt::FramelessWindowHint));
        // The dialog is not shown in this test, so isVisible() would be false for every child and
        // prove nothing; isHidden() is asked instead.
        QVERIFY(part<QWidget>(dlg, QStringLiteral("pnlLogin"))->isHidden());
        QVERIFY(part<QWidget>(dlg, QStringLiteral("pnlAddUser"))->isHidden());
        QVERIFY(part<QPushButton>(dlg, QStringLiteral("btBackgroundMode"))->isHidden());

        QCOMPARE(part<QWidget>(dlg, QStringLiteral("Panel1"))->height(), 65);
        QCOMPARE(part<QWidget>(dlg, QStringLiteral("Panel2"))->height(), 65);
        const QLabel* title = part<QLabel>(dlg, QStringLiteral("Label3"));
        QCOMPARE(title->text(), QStringLiteral("Norvex kasjer"));
        QCOMPARE(title->font().family(), QStringLiteral("Segoe UI Emoji"));
        QCOMPARE(title->font().pointSize(), 16);

        const QPushButton* login = part<QPushButton>(dlg, QStringLiteral("btLogin"));
        QVERIFY(login->isDefault());
        QCOMPARE(login->size(), QSize(132, 30));
        const QPushButton* cancel = part<QPushButton>(dlg, QStringLiteral("btCancel"));
        QCOMPARE(cancel->text(), QStringLiteral("Anuluj"));
        QCOMPARE(cancel->size(), QSize(124, 30));
        const QPushButton* background = part<QPushButton>(dlg, QStringLiteral("btBackgroundMode"));
        QCOMPARE(background->text(), kEnableCaption);
        QCOMPARE(background->size(), QSize(129, 30));

        QCOMPARE(part<QLineEdit>(dlg, QStringLiteral("edPassword"))->echoMode(), QLineEdit::Password);
        QCOMPARE(part<QLineEdit>(dlg, QStringLiteral("edPswd"))->echoMode(), QLineEdit::Password);
        QCOMPARE(part<QLineEdit>(dlg, QStringLiteral("edPswdConfirm"))->echoMode(), QLineEdit::Password);
        QCOMPARE(part<QLabel>(dlg, QStringLiteral("lbAddUser"))->text(), QString());
    }

    // One row for each mode: the height, the caption of btLogin, which of the two panels shows and
    // which does not, and the mode's name as it must appear in the journal.
    void formModes_data()
    {
        QTest::addColumn<TLoginMode>("mode");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("shownPanel");
        QTest::addColumn<QString>("hiddenPanel");
        QTest::addColumn<QString>("logged");
        QTest::newRow("sign-in") << lmLoginUser << 280 << QStringLiteral("Zaloguj") << QStringLiteral("pnlLogin")
                                 << QStringLiteral("pnlAddUser") << QStringLiteral("lmLoginUser");
        QTest::newRow("add user") << lmAddUser << 320 << QStringLiteral("Dodaj użytkownika")
                                  << QStringLiteral("pnlAddUser") << QStringLiteral("pnlLogin")
                                  << QStringLiteral("lmAddUser");
        QTest::newRow("first administrator")
            << lmAddAdmin << 320 << QStringLiteral("Dodaj użytkownika") << QStringLiteral("pnlAddUser")
            << QStringLiteral("pnlLogin") << QStringLiteral("lmAddAdmin");
    }

    void formModes()
    {
        QFETCH(TLoginMode, mode);
        QFETCH(int, height);
        QFETCH(QString, caption);
        QFETCH(QString, shownPanel);
        QFETCH(QString, hiddenPanel);
        QFETCH(QString, logged);

        TfrmLogin dlg;
        dlg.SetFormMode(mode, true);
        // The panels are checked with isVisible(), which can be true only once the dialog itself
        // is on the screen.
        showActive(dlg);
        QCOMPARE(dlg.size(), QSize(470, height));
        QCOMPARE(part<QPushButton>(dlg, QStringLiteral("btLogin"))->text(), caption);
        QVERIFY(part<QWidget>(dlg, shownPanel)->isVisible());
        QVERIFY(!part<QWidget>(dlg, hiddenPanel)->isVisible());
        // Only the end of the line is compared, whatever the journal puts before it. Taking the
        // last line also means that showing the dialog must not write another one after
        // SetFormMode().
        const QString line = QStringLiteral("[DEBUG  ] TfrmLogin.SetFormMode - created login form, mode ") + logged;
        QVERIFY2(testsupport::journalLines().last().endsWith(line), qPrintable(testsupport::journalLines().last()));
    }

    // An exception from a handler must stay inside SetFormMode(): it ends as an Error line in the
    // journal, with no message box and an empty user list. The Polish letter in the text also
    // checks that what() is read as UTF-8.
    void formModeFailureIsLogged()
    {
        TfrmLogin dlg;
        dlg.setOnNeedUsersBaseList(
            [](std::unique_ptr<TUsersBaseList>&) { throw std::runtime_error("lista niedostępna"); });
        dlg.SetFormMode(lmLoginUser, false);
        QVERIFY2(testsupport::journalLines().last().endsWith(
                     QStringLiteral("[Error  ] TfrmLogin.SetFormMode - lista niedostępna")),
                 qPrintable(testsupport::journalLines().last()));
        QCOMPARE(TDialogs::shownTexts(), QStringList());
        QCOMPARE(part<QComboBox>(dlg, QStringLiteral("cbxUser"))->count(), 0);
    }

    // Gives the expected list index and focused field for each set of users. With someone selected
    // the focus goes straight to the password; with index -1 the user has to be chosen first, so
    // it goes to the list.
    void userPreselection_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("focused");
        QTest::addColumn<int>("lastUserId"); // what the last-user handler answers; 0: no handler
        const QStringList two{QStringLiteral("Anna"), QStringLiteral("Piotr")};
        // A single user is selected without any help from the last-user handler.
        QTest::newRow("one user") << QStringList{QStringLiteral("Anna")} << 0 << QStringLiteral("edPassword") << 0;
        QTest::newRow("two users, no handler") << two << -1 << QStringLiteral("cbxUser") << 0;
        QTest::newRow("two users, nobody signed in yet") << two << -1 << QStringLiteral("cbxUser") << -1;
        // bindScriptedUsers() gave the second name id 11, so an answer of 11 selects index 1.
        QTest::newRow("two users, the second signed in last") << two << 1 << QStringLiteral("edPassword") << 11;
        QTest::newRow("two users, the first signed in last") << two << 0 << QStringLiteral("edPassword") << 10;
        // No record has id 99, so the answer is ignored and nobody is selected, just as for the
        // answer -1.
        QTest::newRow("the last one is no longer listed") << two << -1 << QStringLiteral("cbxUser") << 99;
        QTest::newRow("no users") << QStringList{} << -1 << QStringLiteral("cbxUser") << 10;
    }

    void userPreselection()
    {
        QFETCH(QStringList, names);
        QFETCH(int, selected);
        QFETCH(QString, focused);
        QFETCH(int, lastUserId);

        TfrmLogin dlg;
        bindScriptedUsers(dlg, names);
        // For 0 the handler is left unset, which checks that the dialog manages without one.
        if (lastUserId != 0)
            dlg.setOnNeedLastUserId([lastUserId] { return lastUserId; });
        dlg.SetFormMode(lmLoginUser, false);
        showActive(dlg);
        const QComboBox* users = part<QComboBox>(dlg, QStringLiteral("cbxUser"));
        QCOMPARE(users->count(), names.size());
        for (qsizetype i = 0; i < names.size(); ++i)
            QCOMPARE(users->itemText(static_cast<int>(i)), names.at(i) + QStringLiteral(" Nowak"));
        QCOMPARE(users->currentIndex(), selected);
        // Meaningful because showActive() has waited for the window to be active; otherwise
        // focusWidget() could be null.
        QCOMPARE(QApplication::focusWidget(), part<QWidget>(dlg, focused));
    }

    // With two users and no last-user handler nobody is selected. btLogin must then only show the
    // hint in lbInfo, without asking for a password check.
    void signInNeedsAChosenUser()
    {
        TfrmLogin dlg;
        bool asked = false;
        bindScriptedUsers(dlg, {QStringLiteral("Anna"), QStringLiteral("Piotr")});
        // The handler would accept any password, so a call made by mistake shows twice: in the
        // flag and in a dialog closed with mrOk.
        dlg.setOnPasswordVerify([&asked](int, const QString&) { return asked = true; });
        dlg.SetFormMode(lmLoginUser, false);
        showActive(dlg);
        part<QPushButton>(dlg, QStringLiteral("btLogin"))->click();
        QCOMPARE(part<QLabel>(dlg, QStringLiteral("lbInfo"))->text(), kChooseUser);
        QVERIFY(!asked);
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.result(), int(mrNone));
    }

    // Three ways to make the message go away. Since the wrong password has already been removed,
    // only the typing row leaves something in the field afterwards, namely the new character.
    void wrongPasswordMessageClears_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("passwordAfter");
        QTest::newRow("typing") << QStringLiteral("type") << QStringLiteral("x");
        QTest::newRow("choosing another user") << QStringLiteral("choose") << QString();
        QTest::newRow("entering the field") << QStringLiteral("enter") << QString();
    }

    void wrongPasswordMessageClears()
    {
        QFETCH(QString, action);
        QFETCH(QString, passwordAfter);

        TfrmLogin dlg;
        QVERIFY(showSignInOfTwo(dlg));

        auto* users = part<QComboBox>(dlg, QStringLiteral("cbxUser"));
        auto* password = part<QLineEdit>(dlg, QStringLiteral("edPassword"));
        const QLabel* info = part<QLabel>(dlg, QStringLiteral("lbInfo"));
        // Nobody has signed in to this new store yet, so none of the two users is preselected.
        // Starting at index 0 also lets the Down key in the second case reach index 1.
        users->setCurrentIndex(0);
        QTest::keyClicks(password, QStringLiteral("zle"));
        part<QPushButton>(dlg, QStringLiteral("btLogin"))->click();

        QCOMPARE(info->text(), kWrongPassword);
        QVERIFY(info->font().bold());
        QCOMPARE(info->palette().color(QPalette::WindowText), QColor(0xDC, 0x14, 0x3C));
        // The wrong password is gone: the next one is typed anew.
        QCOMPARE(password->text(), QString());
        QVERIFY(dlg.isVisible());
        // A refused password must not leave anybody signed in to the store; -1 stands for nobody.
        QCOMPARE(FStore->CurrentUserId(), -1);

        if (action == QStringLiteral("type")) {
            // Key_X without a modifier arrives as a small x, the value in passwordAfter.
            QTest::keyClick(password, Qt::Key_X);
        } else if (action == QStringLiteral("choose")) {
            users->setFocus(Qt::MouseFocusReason);
            QTest::keyClick(users, Qt::Key_Down);
            QCOMPARE(users->currentIndex(), 1);
        } else {
            // The focus has to be elsewhere first, because setFocus() on a widget that already has
            // it sends no focus event. The check in between shows that moving to the user list
            // keeps the message; entering the password field is what clears it.
            users->setFocus(Qt::MouseFocusReason);
            QCOMPARE(info->text(), kWrongPassword);
            password->setFocus(Qt::TabFocusReason);
        }
        QCOMPARE(info->text(), QString());
        QCOMPARE(password->text(), passwordAfter);
    }

    // After three wrong passwords the dialog counts the wait down by the store's clock and takes no password
    // until it has run; a new dialog (a restarted program) shows the same wait.
    void signInWaitIsCountedDown()
    {
        openStore();
        QVERIFY(
            FStore->AddNewUser(QStringLiteral("Anna"), QStringLiteral("Nowak"), QStringLiteral("Poprawne1"), {}, 1));
        QVERIFY(FStore->AddNewUser(QStringLiteral("Piotr"), QStringLiteral("Lis"), QStringLiteral("Poprawne2"), {}, 3));
        // Held by pointer, so that the dialog can be destroyed and built again later in the test.
        auto dlg = std::make_unique<TfrmLogin>();
        bindStore(*dlg);
        dlg->SetFormMode(lmLoginUser, false);
        showActive(*dlg);
        auto* users = part<QComboBox>(*dlg, QStringLiteral("cbxUser"));
        auto* password = part<QLineEdit>(*dlg, QStringLiteral("edPassword"));
        auto* login = part<QPushButton>(*dlg, QStringLiteral("btLogin"));
        const QLabel* info = part<QLabel>(*dlg, QStringLiteral("lbInfo"));
        users->setCurrentIndex(users->findText(QStringLiteral("Anna Nowak")));
        // The list keeps the user's id as item data; the store is asked about Anna's failures by
        // that id.
        const int anna = users->currentData().toInt();
        // Types zgaduje0, zgaduje1 and zgaduje2. The button must still be enabled before each of
        // them, so the first two failures cost no wait and the third starts one of a second.
        for (int i = 0; i < 3; ++i) {
            QVERIFY(login->isEnabled());
            QTest::keyClicks(password, QStringLiteral("zgaduje%1").arg(i));
            QTest::keyClick(password, Qt::Key_Return);
        }
        QCOMPARE(info->text(), kWrongPassword + QStringLiteral("\nZbyt wiele błędnych haseł. Kolejna próba za 1 s"));
        QVERIFY(!login->isEnabled());
        // Enter while waiting checks nothing: the right password is not even looked at.
        QTest::keyClicks(password, QStringLiteral("Poprawne1"));
        QTest::keyClick(password, Qt::Key_Return);
        QVERIFY(dlg->isVisible());
        // Still 3: an attempt during the wait is not counted and does not make the wait longer.
        QCOMPARE(FStore->SignInFailures(anna), 3);
        QCOMPARE(info->text(), kWrongPassword + QStringLiteral("\nZbyt wiele błędnych haseł. Kolejna próba za 1 s"));

        // The clock jumps by exactly the announced second. The dialog notices it only when its
        // events are processed, so the check has to be repeated until it holds.
        FNow = FNow.addMSecs(1000);
        QTRY_VERIFY(login->isEnabled());
        QCOMPARE(info->text(), kWrongPassword);
        // The password typed during the wait may still be in the field, and keyClicks() would add
        // to it.
        password->clear();
        QTest::keyClicks(password, QStringLiteral("zgaduje3"));
        QTest::keyClick(password, Qt::Key_Return);
        // The fourth failure doubles the wait to 2 s, counted from the current FNow.
        QCOMPARE(info->text(), kWrongPassword + QStringLiteral("\nZbyt wiele błędnych haseł. Kolejna próba za 2 s"));
        // 2000 ms minus 1200 ms leaves 800 ms, which the dialog shows as 1 s, and the button stays
        // disabled.
        FNow = FNow.addMSecs(1200);
        QTRY_COMPARE(info->text(),
                     kWrongPassword + QStringLiteral("\nZbyt wiele błędnych haseł. Kolejna próba za 1 s"));
        QVERIFY(!login->isEnabled());

        // Another user has no wait; coming back to Anna shows hers again.
        users->setCurrentIndex(users->findText(QStringLiteral("Piotr Lis")));
        QVERIFY(login->isEnabled());
        QCOMPARE(info->text(), QString());
        users->setCurrentIndex(users->findText(QStringLiteral("Anna Nowak")));
        // The wait belongs to the user, not to the dialog. Only the countdown is back: the
        // wrong-password line was dropped when the other user was chosen.
        QCOMPARE(info->text(), QStringLiteral("Zbyt wiele błędnych haseł. Kolejna próba za 1 s"));

        // The program starts anew: the wait is still there.
        dlg.reset();
        // A new store over the same open database has no memory of the old one, so the wait it
        // reports must have been kept in the database. The dialog was destroyed first because its
        // handlers call FStore.
        FStore = std::make_unique<TdmUsers>(FDb->FDQuery1());
        FStore->Init();
        dlg = std::make_unique<TfrmLogin>();
        bindStore(*dlg);
        dlg->SetFormMode(lmLoginUser, false);
        showActive(*dlg);
        // The earlier pointers died with the old dialog, so the widgets used from here on are
        // looked up again.
        users = part<QComboBox>(*dlg, QStringLiteral("cbxUser"));
        login = part<QPushButton>(*dlg, QStringLiteral("btLogin"));
        password = part<QLineEdit>(*dlg, QStringLiteral("edPassword"));
        users->setCurrentIndex(users->findText(QStringLiteral("Anna Nowak")));
        QVERIFY(!login->isEnabled());
        // Completes the 2000 ms begun before the restart: 1200 and 800. Had the restart begun a
        // new wait, the button would stay disabled.
        FNow = FNow.addMSecs(800);
        QTRY_VERIFY(login->isEnabled());
        QTest::keyClicks(password, QStringLiteral("Poprawne1"));
        QTest::keyClick(password, Qt::Key_Return);
        QCOMPARE(dlg->result(), int(mrOk));
        QCOMPARE(FStore->CurrentUserId(), anna);
        // A successful sign-in sets the count of failures back to 0.
        QCOMPARE(FStore->SignInFailures(anna), 0);
    }

    // The button and the Enter key must lead to the same result.
    void rightPasswordSignsIn_data()
    {
        QTest::addColumn<bool>("byEnter");
        QTest::newRow("Zaloguj clicked") << false;
        QTest::newRow("Enter in the password field") << true;
    }

    void rightPasswordSignsIn()
    {
        QFETCH(bool, byEnter);

        TfrmLogin dlg;
        QVERIFY(showSignInOfTwo(dlg));

        auto* users = part<QComboBox>(dlg, QStringLiteral("cbxUser"));
        // Looked up by text, so the test does not depend on the order in which the store lists its
        // users.
        const int piotr = users->findText(QStringLiteral("Piotr Lis"));
        QVERIFY(piotr >= 0);
        users->setCurrentIndex(piotr);
        auto* password = part<QLineEdit>(dlg, QStringLiteral("edPassword"));
        QTest::keyClicks(password, QStringLiteral("inne"));
        if (byEnter)
            QTest::keyClick(password, Qt::Key_Return);
        else
            part<QPushButton>(dlg, QStringLiteral("btLogin"))->click();

        QCOMPARE(dlg.result(), int(mrOk));
        QVERIFY(!dlg.isVisible());
        // The dialog is closed but not destroyed, so its list can still be asked for the id of the
        // chosen entry.
        QCOMPARE(FStore->CurrentUserId(), users->itemData(piotr).toInt());
    }

    // The form for the first administrator offers just that one group, while the form for adding a
    // user offers all three.
    void groupLists_data()
    {
        QTest::addColumn<TLoginMode>("mode");
        QTest::addColumn<QStringList>("groups");
        QTest::addColumn<QString>("preselected");
        QTest::newRow("first administrator")
            << lmAddAdmin << QStringList{QStringLiteral("Administrator")} << QStringLiteral("Administrator");
        // A new user starts with the fewest rights: an administrator is made only on purpose.
        QTest::newRow("add user") << lmAddUser
                                  << QStringList{QStringLiteral("Administrator"), QStringLiteral("Skarbnik"),
                                                 QStringLiteral("Rozado")}
                                  << QStringLiteral("Rozado");
    }

    void groupLists()
    {
        QFETCH(TLoginMode, mode);
        QFETCH(QStringList, groups);
        QFETCH(QString, preselected);

        openStore();
        TfrmLogin dlg;
        bindStore(dlg);
        // SetFormMode() alone fills the list, so the dialog does not have to be shown.
        dlg.SetFormMode(mode, true);
        const QComboBox* box = part<QComboBox>(dlg, QStringLiteral("cbxGroups"));
        QStringList shown;
        for (int i = 0; i < box->count(); ++i)
            shown << box->itemText(i);
        QCOMPARE(shown, groups);
        QCOMPARE(box->currentText(), preselected);
    }

    // Each row breaks a rule of the form or none; an empty message column means the user must be
    // accepted.
    void newUserValidation_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("surname");
        QTest::addColumn<QString>("pswd");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QString>("message");
        // The two passwords differ only in the case of the first letter, so the comparison must
        // respect case.
        QTest::newRow("confirmation differs")
            << QStringLiteral("Jan") << QStringLiteral("Kowalski") << QStringLiteral("haslo123")
            << QStringLiteral("Haslo123") << kDifferentPasswords;
        QTest::newRow("empty surname") << QStringLiteral("Jan") << QString() << QStringLiteral("haslo123")
                                       << QStringLiteral("haslo123") << kFillAll;
        // An empty password is also too short; the message shows that empty fields are checked
        // before the length.
        QTest::newRow("empty password") << QStringLiteral("Jan") << QStringLiteral("Kowalski") << QString() << QString()
                                        << kFillAll;
        // Neither names nor passwords are trimmed: one space fills a name, and eight spaces reach
        // the least length of a password.
        QTest::newRow("single spaces are content")
            << QStringLiteral(" ") << QStringLiteral(" ") << QStringLiteral("        ") << QStringLiteral("        ")
            << QString();
        // Together with the last row this fixes the limit: seven characters are refused, eight are
        // enough.
        QTest::newRow("seven characters") << QStringLiteral("Jan") << QStringLiteral("Kowalski")
                                          << QStringLiteral("haslo12") << QStringLiteral("haslo12") << kTooShort;
        // Two rules are broken at once, and the length is reported before the difference.
        QTest::newRow("seven characters, confirmation differs")
            << QStringLiteral("Jan") << QStringLiteral("Kowalski") << QStringLiteral("haslo12")
            << QStringLiteral("inne") << kTooShort;
        QTest::newRow("eight characters") << QStringLiteral("Jan") << QStringLiteral("Kowalski")
                                          << QStringLiteral("haslo123") << QStringLiteral("haslo123") << QString();
    }

    void newUserValidation()
    {
        QFETCH(QString, name);
        QFETCH(QString, surname);
        QFETCH(QString, pswd);
        QFETCH(QString, confirm);
        QFETCH(QString, message);

        // The first administrator's form and the one of user management keep the same rules.
        for (const TLoginMode mode : {lmAddUser, lmAddAdmin})
            checkNewUserValidation(mode, name, surname, pswd, confirm, message);
    }

    // The accepted column is what the scripted handler answers, so the rejected row runs the same
    // form and expects the same record, but a dialog that stays open.
    void newUserRecord_data()
    {
        QTest::addColumn<bool>("showSoftNetId");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("softnetId");
        QTest::newRow("SoftNet id on, accepted") << true << true << QStringLiteral("12");
        QTest::newRow("SoftNet id off, accepted") << false << true << QString();
        QTest::newRow("rejected by the store") << true << false << QStringLiteral("12");
    }

    // Checks the record the dialog hands to its add-user handler, field by field, and how the
    // handler's answer decides whether the dialog closes.
    void newUserRecord()
    {
        QFETCH(bool, showSoftNetId);
        QFETCH(bool, accepted);
        QFETCH(QString, softnetId);

        TfrmLogin dlg;
        // Stays empty unless the handler runs, which separates a missing call from a record with
        // wrong contents.
        std::optional<TReceivedUser> received;
        // Two groups, with ids 1 and 2 in that order, so choosing index 1 below must give idGroup
        // 2: the id and not the position in the list.
        dlg.setOnNeedGroupsList([](std::unique_ptr<TGroupsList>& list) {
            list = std::make_unique<TGroupsList>();
            (*list)[1] = std::make_unique<TGroup>(1, QStringLiteral("Administrator"));
            (*list)[2] = std::make_unique<TGroup>(2, QStringLiteral("Skarbnik"));
        });
        dlg.setOnAddNewUser([&](const TUser* u) {
            received = TReceivedUser{u->id,       u->idGroup, u->active,      u->name,     u->surname,
                                     u->password, u->dtAdd,   u->dtLastLogin, u->softnetId};
            return accepted;
        });
        dlg.SetFormMode(lmAddUser, showSoftNetId);
        showActive(dlg);

        QCOMPARE(part<QLabel>(dlg, QStringLiteral("Label6"))->isVisible(), showSoftNetId);
        auto* softNet = part<QLineEdit>(dlg, QStringLiteral("edSoftNetId"));
        QCOMPARE(softNet->isVisible(), showSoftNetId);
        part<QComboBox>(dlg, QStringLiteral("cbxGroups"))->setCurrentIndex(1);
        fillNewUser(dlg, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("Tajne 12"),
                    QStringLiteral("Tajne 12"));
        // While the field has the focus, the spaces stay as typed. The record is expected to hold
        // 12 without them, which depends on the field losing the focus before the form is
        // submitted.
        if (showSoftNetId) {
            softNet->setFocus(Qt::MouseFocusReason);
            QTest::keyClicks(softNet, QStringLiteral(" 12 "));
            QCOMPARE(softNet->text(), QStringLiteral(" 12 "));
        }
        // Clicking moves the focus to the button first, as a mouse click would.
        auto* login = part<QPushButton>(dlg, QStringLiteral("btLogin"));
        login->setFocus(Qt::MouseFocusReason);
        login->click();

        // Checked before the fields are read, since an empty optional must not be dereferenced.
        QVERIFY(received.has_value());
        // A new user carries id 0 and is active from the start.
        QCOMPARE(received->id, 0);
        QCOMPARE(received->idGroup, 2);
        QCOMPARE(received->active, 1);
        QCOMPARE(received->name, QStringLiteral("Jan"));
        QCOMPARE(received->surname, QStringLiteral("Kowalski"));
        QCOMPARE(received->password, QStringLiteral("Tajne 12"));
        // Equal to the millisecond, so the dialog must take the time from TClock and not from the
        // system.
        QCOMPARE(received->dtAdd, FNow);
        // Somebody just added has never signed in, which the record states with the zero date and
        // time of the database.
        QCOMPARE(received->dtLastLogin, dbZeroDateTime());
        QCOMPARE(received->softnetId, softnetId);
        QCOMPARE(TDialogs::shownTexts(), QStringList());
        // A refusal by the handler leaves the result at mrNone and the form on the screen.
        QCOMPARE(dlg.result(), accepted ? int(mrOk) : int(mrNone));
        QCOMPARE(dlg.isVisible(), !accepted);
    }

    // Separates what the field holds while it is edited from what is left once the focus has gone.
    void softNetIdField_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QString>("afterLeaving");
        QTest::newRow("spaces around") << QStringLiteral(" 12 ") << QStringLiteral(" 12 ") << QStringLiteral("12");
        // The limit cuts the entry on the way in: of 123456 only 1234 is taken. Outer spaces count
        // towards it, so the row above already fills all four places.
        QTest::newRow("at most four characters")
            << QStringLiteral("123456") << QStringLiteral("1234") << QStringLiteral("1234");
        QTest::newRow("inner space stays") << QStringLiteral("1 2") << QStringLiteral("1 2") << QStringLiteral("1 2");
        // Leaving the field strips the control character U+0001 as well as the tab.
        // QString::trimmed() would keep the former, as it removes only white space.
        QTest::newRow("control characters")
            << QStringLiteral("\t7\u0001") << QStringLiteral("\t7\u0001") << QStringLiteral("7");
    }

    void softNetIdField()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QFETCH(QString, afterLeaving);

        TfrmLogin dlg;
        dlg.SetFormMode(lmAddUser, true);
        showActive(dlg);
        auto* softNet = part<QLineEdit>(dlg, QStringLiteral("edSoftNetId"));
        QCOMPARE(softNet->maxLength(), 4);
        // The field must have the focus first, because the cleaning happens when it is left.
        softNet->setFocus(Qt::TabFocusReason);
        // insert() obeys the length limit as typing does, and also takes the control characters.
        softNet->insert(typed);
        QCOMPARE(softNet->text(), kept);
        // Tab both triggers the cleaning and checks the tab order, in which edPswdConfirm comes
        // next.
        QTest::keyClick(softNet, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), part<QWidget>(dlg, QStringLiteral("edPswdConfirm")));
        QCOMPARE(softNet->text(), afterLeaving);
    }

    // Covers each mode, with the focus on text fields as well as on combo boxes, since a focused
    // child gets the key before the dialog does.
    void escapeCancels_data()
    {
        QTest::addColumn<TLoginMode>("mode");
        QTest::addColumn<QString>("target");
        QTest::newRow("sign-in, password field") << lmLoginUser << QStringLiteral("edPassword");
        QTest::newRow("sign-in, user list") << lmLoginUser << QStringLiteral("cbxUser");
        QTest::newRow("add user, surname") << lmAddUser << QStringLiteral("edSurname");
        QTest::newRow("first administrator, groups") << lmAddAdmin << QStringLiteral("cbxGroups");
    }

    void escapeCancels()
    {
        QFETCH(TLoginMode, mode);
        QFETCH(QString, target);

        TfrmLogin dlg;
        bindScriptedUsers(dlg, {QStringLiteral("Anna"), QStringLiteral("Piotr")});
        dlg.SetFormMode(mode, true);
        showActive(dlg);
        auto* widget = part<QWidget>(dlg, target);
        widget->setFocus(Qt::TabFocusReason);
        // Press and release are sent separately to see which of them closes the dialog; keyClick()
        // would send both at once.
        QTest::keyPress(widget, Qt::Key_Escape);
        QVERIFY2(dlg.isVisible(), "closed on the press; the release closes it");
        QTest::keyRelease(widget, Qt::Key_Escape);
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.result(), int(mrCancel));
    }

    void cancelButtonCancels()
    {
        TfrmLogin dlg;
        dlg.SetFormMode(lmLoginUser, false);
        showActive(dlg);
        part<QPushButton>(dlg, QStringLiteral("btCancel"))->click();
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.result(), int(mrCancel));
    }

    // Names the field whose echo mode is switched; the action belonging to it is found from this
    // name.
    void showPasswordToggle_data()
    {
        QTest::addColumn<QString>("field");
        QTest::newRow("sign-in password") << QStringLiteral("edPassword");
        QTest::newRow("new user password") << QStringLiteral("edPswd");
    }

    void showPasswordToggle()
    {
        QFETCH(QString, field);

        TfrmLogin dlg;
        auto* edit = part<QLineEdit>(dlg, field);
        // The action is named after its field, for example edPasswordReveal for edPassword.
        auto* reveal = part<QAction>(dlg, field + QStringLiteral("Reveal"));
        QVERIFY(reveal);
        // The same action works both ways: the first trigger shows the text, the second hides it
        // again.
        reveal->trigger();
        QCOMPARE(edit->echoMode(), QLineEdit::Normal);
        reveal->trigger();
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
    }

    // The button is visible only while a handler is set, and setting or removing one takes effect
    // at once, even on a dialog already shown.
    void backgroundButtonNeedsHandler()
    {
        TfrmLogin dlg;
        dlg.SetFormMode(lmLoginUser, false);
        showActive(dlg);
        auto* button = part<QPushButton>(dlg, QStringLiteral("btBackgroundMode"));
        QVERIFY(!button->isVisible());
        dlg.SetOnBackgroundMode([](bool) { return true; });
        QVERIFY(button->isVisible());
        QCOMPARE(button->text(), kEnableCaption);
        dlg.SetOnBackgroundMode({});
        QVERIFY(!button->isVisible());
    }

    // Each answer is the handler's result for one click, and each call is the state the click must
    // ask for. A failed request leaves the state as it was: in the last row the first click starts
    // the mode, the second fails to stop it, and the caption still offers to disable it.
    void backgroundModeResults_data()
    {
        QTest::addColumn<QList<bool>>("answers");
        QTest::addColumn<QList<bool>>("calls");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("confirmation");
        QTest::newRow("start succeeds") << QList<bool>{true} << QList<bool>{true} << kDisableCaption
                                        << QStringLiteral("Obsługa raportów w tle została włączona") << true;
        QTest::newRow("start fails") << QList<bool>{false} << QList<bool>{true} << kEnableCaption
                                     << QStringLiteral("Wystąpił błąd podczas uruchamiania obsługi raportów w tle")
                                     << false;
        QTest::newRow("stop succeeds") << QList<bool>{true, true} << QList<bool>{true, false} << kEnableCaption
                                       << QStringLiteral("Obsługa raportów w tle została wyłączona") << true;
        QTest::newRow("stop fails") << QList<bool>{true, false} << QList<bool>{true, false} << kDisableCaption
                                    << QStringLiteral("Wystąpił błąd podczas zatrzymywania obsługi raportów w tle")
                                    << false;
    }

    void backgroundModeResults()
    {
        QFETCH(QList<bool>, answers);
        QFETCH(QList<bool>, calls);
        QFETCH(QString, caption);
        QFETCH(QString, message);
        QFETCH(bool, confirmation);

        TfrmLogin dlg;
        QList<bool> received;
        dlg.SetOnBackgroundMode([&](bool enable) {
            received << enable;
            // The request has just been appended, so size() - 1 is the index of this call. With
            // more calls than answers, value() returns false instead of reading past the end, and
            // the comparison of the calls then fails.
            return answers.value(received.size() - 1);
        });
        dlg.SetFormMode(lmLoginUser, false);
        showActive(dlg);
        auto* button = part<QPushButton>(dlg, QStringLiteral("btBackgroundMode"));
        for (qsizetype i = 0; i < answers.size(); ++i) {
            // Clearing before each click leaves only the message of the last one, the one the row
            // describes.
            TDialogs::clearShown();
            button->click();
        }

        QCOMPARE(received, calls);
        QCOMPARE(button->text(), caption);
        const QList<TDialogs::TShownMessage> shown = TDialogs::shownMessages();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().text, message);
        QCOMPARE(shown.first().type, confirmation ? TMsgDlgType::Confirmation : TMsgDlgType::Warning);
        // Switching the background mode is no sign-in: the dialog stays open without a result,
        // whether the switch worked or not.
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.result(), int(mrNone));
    }

    // Starts the background mode through the action instead of the button. With the tag set, the
    // handler runs and the caption changes, but no message appears.
    void unattendedStartIsSilent()
    {
        TfrmLogin dlg;
        QList<bool> received;
        dlg.SetOnBackgroundMode([&](bool enable) {
            received << enable;
            return true;
        });
        dlg.SetFormMode(lmLoginUser, false);

        QAction* enable = dlg.GetBckModeEnableAction();
        QCOMPARE(enable->text(), kEnableCaption);
        // Tag 1 silences one start. The dialog sets it back to 0 while handling the trigger, which
        // is checked below.
        TfrmLogin::SetActionTag(enable, 1);
        enable->trigger();

        QCOMPARE(received, QList<bool>{true});
        QCOMPARE(part<QPushButton>(dlg, QStringLiteral("btBackgroundMode"))->text(), kDisableCaption);
        QCOMPARE(TDialogs::shownTexts(), QStringList());
        QCOMPARE(TfrmLogin::ActionTag(enable), 0);

        // The tag is spent: the next start reports again.
        enable->trigger();
        QCOMPARE(TDialogs::shownTexts(), QStringList{QStringLiteral("Obsługa raportów w tle została włączona")});
    }

    // Goes through a first run of the program: an empty store, the administrator's form, then a
    // sign-in with the account just made, all in one dialog object.
    void firstAdministratorThenSignIn()
    {
        openStore();
        QCOMPARE(FStore->UserCount(), 0);
        TfrmLogin dlg;
        bindStore(dlg);
        dlg.SetFormMode(lmAddAdmin, false);
        // The script plays the person at the modal dialog: it receives the dialog passed to
        // ExecModal(), fills it in and returns the result the click has set. The cast holds
        // because the dialog run here is a TfrmLogin.
        TDialogs::setModalScript([](QDialog* shown) {
            const auto* form = static_cast<TfrmLogin*>(shown);
            fillNewUser(*form, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("start123"),
                        QStringLiteral("start123"));
            part<QPushButton>(*form, QStringLiteral("btLogin"))->click();
            return shown->result();
        });
        QCOMPARE(TDialogs::ExecModal(&dlg), int(mrOk));
        QCOMPARE(FStore->UserCount(), 1);

        // The same instance signs the new administrator in.
        dlg.SetFormMode(lmLoginUser, false);
        // The new administrator is the only user, so the second form must list and preselect that
        // one entry.
        TDialogs::setModalScript([](QDialog* shown) {
            const auto* form = static_cast<TfrmLogin*>(shown);
            const QComboBox* users = part<QComboBox>(*form, QStringLiteral("cbxUser"));
            // QCOMPARE cannot be used here, since it leaves the function with a plain return and
            // this lambda has to return a number. Returning mrNone makes the comparison after
            // ExecModal() fail instead.
            if (users->count() != 1 || users->currentIndex() != 0 ||
                users->currentText() != QStringLiteral("Jan Kowalski"))
                return int(mrNone);
            QTest::keyClicks(part<QLineEdit>(*form, QStringLiteral("edPassword")), QStringLiteral("start123"));
            // Key_Enter is the key on the numeric keypad; the other tests send Key_Return, so both
            // keys are covered.
            QTest::keyClick(part<QLineEdit>(*form, QStringLiteral("edPassword")), Qt::Key_Enter);
            return shown->result();
        });
        QCOMPARE(TDialogs::ExecModal(&dlg), int(mrOk));
        QVERIFY(FStore->CurrentUserId() > 0);
        QCOMPARE(FStore->CurrentUser()->name, QStringLiteral("Jan"));
    }
};

// Supplies main() with a QApplication and runs the private slots, feeding each one from the _data
// slot of the same name if there is one. The moc output is included below because a class with
// Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestUiLogin)
#include "test_ui_login.moc"
