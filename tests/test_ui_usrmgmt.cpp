/*
 * Drives the user management window against a fresh database and checks what the operator sees
 * together with what the store holds. init() builds a temporary directory, a database connection,
 * a user store with four accounts and a configuration, then signs in the administrator; cleanup()
 * drops them in reverse dependency order. A case signs in another operator or rewrites the
 * configuration first if it needs to, then makes the window, which borrows all three objects.
 * Message boxes and nested dialogs go through TDialogs in test mode: answers are queued or a
 * script is installed before the click, and the recorded texts are compared afterwards. Accounts
 * are found in the grid by id, and the ids follow from the order in which the accounts were added.
 */
#include "base/clock.h"
#include "base/settingsfile.h"
#include "storage/dbconnection.h"
#include "ui/dialogs.h"
#include "ui/loginwindow.h"
#include "ui/passwordchangedialog.h"
#include "ui/usermanagementwindow.h"
#include "users/passwordhash.h"
#include "users/userstore.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "testsupport.h"
#include "windowsupport.h"

using testsupport::part;
using namespace testsupport::usertexts;

namespace {

// Columns of the user grid.
constexpr int kColId = 0;
constexpr int kColGroup = 1;
constexpr int kColName = 2;
constexpr int kColSurname = 3;
constexpr int kColSoftNet = 4;
constexpr int kColAdded = 5;
constexpr int kColActive = 6;
// Present only when an administrator is signed in. For a treasurer the model stops at kColActive,
// so this index is out of range there.
constexpr int kColFailures = 7;

// What the nested add-user dialog looked like while it ran.
struct TSeenAddDialog
{
    // Set by the type of the dialog, not by the mere fact that one opened: it stays false if
    // something other than TfrmLogin was shown.
    bool ran = false;
    bool softNetFieldVisible = false;
    // Kept in the order of the combo box, because addUser() compares the whole list and so checks
    // the order too.
    QStringList groups;
};
} // namespace

class TestUiUsrMgmt : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FDir;
    // Owns the connection that the store and the windows work on, so it has to outlive both.
    std::unique_ptr<TDbConnection> FDb;
    // Built on a query that belongs to FDb. It also remembers who is signed in, which decides what
    // a window made from it offers.
    std::unique_ptr<TdmUsers> FStore;
    // May be null: that is how softNetColumn() sets up a window without any configuration.
    std::unique_ptr<TConfiguration> FConfig;

    // Ids 1 to 4: an administrator, a treasurer, a cashier and a blocked cashier.
    void openStore()
    {
        QVERIFY(testsupport::openFreshDatabase(FDir, FDb));
        FStore = std::make_unique<TdmUsers>(FDb->FDQuery1());
        FStore->Init();
        // The last argument is the group: 1 administrator, 2 treasurer, 3 cashier. In a fresh
        // database the ids follow the order of these calls, so reordering them breaks the cases
        // that name accounts by number.
        QVERIFY(FStore->AddNewUser(QStringLiteral("Anna"), QStringLiteral("Nowak"), QStringLiteral("a"), {}, 1));
        QVERIFY(FStore->AddNewUser(QStringLiteral("Ewa"), QStringLiteral("Zając"), QStringLiteral("e"), {}, 2));
        // The one seeded account with a SoftNet number; gridListsEveryAccount() expects to find
        // the 7 in its row.
        QVERIFY(FStore->AddNewUser(QStringLiteral("Piotr"), QStringLiteral("Lis"), QStringLiteral("p"),
                                   QStringLiteral("7"), 3));
        QVERIFY(FStore->AddNewUser(QStringLiteral("Jan"), QStringLiteral("Wiśniewski"), QStringLiteral("j"), {}, 3));
        // Written straight to the table, so the starting state does not depend on the blocking
        // code that the cases test.
        FDb->exec(QStringLiteral("update users set active = 0 where id = 4"));
    }

    // Rewrites the same ini file and replaces FConfig. A window keeps the pointer it was made
    // with, so call this before makeDialog(), never while a window is alive.
    void makeConfig(bool softNetActive, bool softNetUserId)
    {
        const QString path = FDir->filePath(QStringLiteral("kasjer.ini"));
        QFile ini(path);
        // Truncate matters on the second call within a case: the settings that init() wrote must
        // not survive behind the new ones.
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write("[integration]\r\nsoftnetactive=");
        ini.write(softNetActive ? "1" : "0");
        ini.write("\r\n[sofnetOptions]\r\nenableUserId=");
        ini.write(softNetUserId ? "1" : "0");
        ini.write("\r\n");
        // Closing flushes the buffered text to disk, so the configuration created next reads a
        // complete file.
        ini.close();
        FConfig = std::make_unique<TConfiguration>(path);
    }

    // The window receives references and a raw pointer, no ownership. Cases hold the result in a
    // local variable, so it is gone before cleanup() destroys what it borrows.
    std::unique_ptr<TfrmUsrMgmt> makeDialog()
    {
        return std::make_unique<TfrmUsrMgmt>(*FStore, FDb->database(), FConfig.get());
    }

    // Shows the window without a modal loop, so the case can go on and click in it. The helper has
    // to return void, since QVERIFY leaves the function with a plain return.
    static void showShown(TfrmUsrMgmt& dlg)
    {
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    }

    static QTableView* grid(const TfrmUsrMgmt& dlg) { return part<QTableView>(dlg, QStringLiteral("dbgUsers")); }

    // Gives the displayed value as text, so numbers are compared as strings too, such as "7" for a
    // SoftNet number.
    static QString cell(const TfrmUsrMgmt& dlg, int row, int column)
    {
        // The model is fetched anew on each call, so a read after a refresh goes to whatever model
        // the grid uses by then.
        const QAbstractItemModel* model = grid(dlg)->model();
        return model->data(model->index(row, column)).toString();
    }

    // Searches by the displayed id, so cases need not know how the grid is sorted. The row is
    // valid only until the next refresh; look it up again after a click.
    static int rowOf(const TfrmUsrMgmt& dlg, int idUser)
    {
        const int rows = grid(dlg)->model()->rowCount();
        for (int row = 0; row < rows; ++row) {
            if (cell(dlg, row, kColId) == QString::number(idUser))
                return row;
        }
        // Cases rely on -1 to prove that an account has left the grid or was never added.
        return -1;
    }

    // Asks the store for a new list each time, so it tells whether an account can still be chosen
    // at sign-in, independently of what the grid displays. A list that was not delivered counts as
    // not containing the account.
    bool inSignInList(int idUser)
    {
        std::unique_ptr<TUsersBaseList> list;
        FStore->hndOnNeedUsersBaseList(list);
        return list && list->contains(idUser);
    }

    // Fills the dialog with key events, so the text passes through the same validators and signals
    // as real typing. It does not press a button; the calling script decides between confirming
    // and cancelling.
    static void fillAddDialog(QDialog* dialog, const QString& group, const QString& name, const QString& surname,
                              const QString& softNetId)
    {
        auto* groups = part<QComboBox>(*dialog, QStringLiteral("cbxGroups"));
        // findText() gives -1 for a group that is not offered, which would leave the combo box
        // with nothing chosen. Pass only a group that the signed-in operator may assign.
        groups->setCurrentIndex(groups->findText(group));
        QTest::keyClicks(part<QLineEdit>(*dialog, QStringLiteral("edName")), name);
        QTest::keyClicks(part<QLineEdit>(*dialog, QStringLiteral("edSurname")), surname);
        // Both password fields get the same text; addUser() later signs the new account in with
        // it.
        QTest::keyClicks(part<QLineEdit>(*dialog, QStringLiteral("edPswd")), QStringLiteral("tajne123"));
        QTest::keyClicks(part<QLineEdit>(*dialog, QStringLiteral("edPswdConfirm")), QStringLiteral("tajne123"));
        auto* softNet = part<QLineEdit>(*dialog, QStringLiteral("edSoftNetId"));
        // With the SoftNet user id switched off the field is hidden and stays empty, which is why
        // addUser_data() expects an empty cell in that row although "12" is passed in.
        if (softNet->isVisible())
            QTest::keyClicks(softNet, softNetId);
    }

    // Has to be called while the dialog is on screen and before it is filled in: isVisible() is
    // false for the fields of a closed dialog.
    static TSeenAddDialog describeAddDialog(QDialog* dialog)
    {
        TSeenAddDialog seen;
        seen.ran = qobject_cast<TfrmLogin*>(dialog) != nullptr;
        seen.softNetFieldVisible = part<QLineEdit>(*dialog, QStringLiteral("edSoftNetId"))->isVisible();
        const auto* groups = part<QComboBox>(*dialog, QStringLiteral("cbxGroups"));
        for (int i = 0; i < groups->count(); ++i)
            seen.groups << groups->itemText(i);
        return seen;
    }

private slots:
    // Runs once before the first init(), so the test mode and the hashing cost are in force before
    // an account is stored.
    void initTestCase()
    {
        TDialogs::setTestMode(true);
        TPasswordHash::setCost({256, 1, 1});
    }

    void cleanupTestCase()
    {
        // The cost and the test mode are shared static settings, so they are put back once the
        // last case is done.
        TPasswordHash::setCost({});
        TDialogs::reset();
        TDialogs::setTestMode(false);
    }

    // Qt Test calls this before each case and again before each data row, so no row sees accounts
    // changed by another.
    void init()
    {
        TDialogs::reset();
        // The clock is fixed before the accounts are added, because their added time comes from
        // it: gridListsEveryAccount() expects 2024-05-06 14:20:30.125, where 125 is the
        // milliseconds given here.
        TClock::setNowProvider([] { return QDateTime(QDate(2024, 5, 6), QTime(14, 20, 30, 125)); });
        // Has to come before makeConfig(), which puts its ini file in the directory created here.
        openStore();
        makeConfig(true, true);
        // The window serves the signed-in operator; here the administrator unless a case signs in another.
        QVERIFY(FStore->hndOnPswdVerify(1, QStringLiteral("a")));
    }

    void cleanup()
    {
        // Later objects go first: the store works through a query of the connection, so it must be
        // gone before FDb. The directory is last because files used by the others lie in it.
        TClock::reset();
        FConfig.reset();
        FStore.reset();
        FDb.reset();
        FDir.reset();
    }

    void layout()
    {
        const auto dlg = makeDialog();
        QCOMPARE(dlg->size(), QSize(915, 480));
        // Equal minimum and maximum sizes are what keeps the window from being resized by
        // dragging.
        QCOMPARE(dlg->minimumSize(), dlg->maximumSize());
        QCOMPARE(dlg->windowTitle(), QStringLiteral("Zarządzanie użytkownikami"));
        QVERIFY(dlg->windowFlags().testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!dlg->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!dlg->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        // Up to here the window's own properties are checked; the positions of its children are
        // settled once it has been shown.
        showShown(*dlg);

        QCOMPARE(part<QWidget>(*dlg, QStringLiteral("pnlTop"))->height(), 65);
        QCOMPARE(part<QWidget>(*dlg, QStringLiteral("pnlBottom"))->height(), 65);
        QCOMPARE(part<QWidget>(*dlg, QStringLiteral("pnlRight"))->width(), 193);
        const QLabel* title = part<QLabel>(*dlg, QStringLiteral("lbTitle"));
        QCOMPARE(title->text(), QStringLiteral("Zarządzanie użytkownikami"));
        QCOMPARE(title->font().family(), QStringLiteral("Segoe UI Emoji"));
        QCOMPARE(title->font().pointSize(), 16);
        QVERIFY(title->alignment().testFlag(Qt::AlignHCenter));

        const QPushButton* close = part<QPushButton>(*dlg, QStringLiteral("btClose"));
        QCOMPARE(close->text(), QStringLiteral("Zamknij"));
        QVERIFY(close->isDefault());
        const QPushButton* add = part<QPushButton>(*dlg, QStringLiteral("btNewUser"));
        const QPushButton* block = part<QPushButton>(*dlg, QStringLiteral("btDeleteUser"));
        QCOMPARE(add->text(), QStringLiteral("Dodaj użytkownika"));
        QCOMPARE(block->text(), QStringLiteral("Zablokuj użytkownika"));
        QVERIFY(add->geometry().bottom() < block->geometry().top());

        // The grid fills what the bands and the right panel leave.
        const QTableView* users = grid(*dlg);
        // Works out to x 0, y 65, width 915 - 193 = 722 and height 480 - 130 = 350. A change to a
        // band or to the right panel has to be followed here.
        QCOMPARE(users->geometry(), QRect(0, 65, 915 - 193, 480 - 2 * 65));
        QCOMPARE(users->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(users->editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(users->horizontalHeader()->isVisible());
        QVERIFY(users->horizontalHeader()->sectionsMovable());
        QCOMPARE(users->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
    }

    void gridListsEveryAccount()
    {
        const auto dlg = makeDialog();
        // Making the window must not read the table yet; the rows arrive when it is shown.
        QCOMPARE(grid(*dlg)->model()->rowCount(), 0);
        showShown(*dlg);

        const QAbstractItemModel* model = grid(*dlg)->model();
        QStringList headers;
        for (int c = 0; c < model->columnCount(); ++c)
            headers << model->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(headers,
                 (QStringList{QStringLiteral("Numer"), QStringLiteral("Grupa"), QStringLiteral("Imię"),
                              QStringLiteral("Nazwisko"), QStringLiteral("SoftNet ID"), QStringLiteral("Dodany"),
                              QStringLiteral("Aktywny"), QStringLiteral("Błędne hasła")}));
        // The blocked account is counted as well: the grid lists it, while the sign-in list leaves
        // it out.
        QCOMPARE(model->rowCount(), 4);
        const int cashier = rowOf(*dlg, 3);
        QCOMPARE(cell(*dlg, cashier, kColGroup), QStringLiteral("Rozado"));
        QCOMPARE(cell(*dlg, cashier, kColName), QStringLiteral("Piotr"));
        QCOMPARE(cell(*dlg, cashier, kColSurname), QStringLiteral("Lis"));
        QCOMPARE(cell(*dlg, cashier, kColSoftNet), QStringLiteral("7"));
        QCOMPARE(cell(*dlg, cashier, kColAdded), QStringLiteral("2024-05-06 14:20:30.125"));
        QCOMPARE(cell(*dlg, cashier, kColActive), QStringLiteral("Tak"));
        QCOMPARE(cell(*dlg, rowOf(*dlg, 2), kColGroup), QStringLiteral("Skarbnik"));
        QCOMPARE(cell(*dlg, rowOf(*dlg, 4), kColActive), QStringLiteral("Nie"));
    }

    // Checks that the rows are loaded on showing and dropped on closing, so a window that is kept
    // and shown again does not present old data.
    void queryOpenOnlyWhileShown()
    {
        const auto dlg = makeDialog();
        int rowsWhileShown = -1;
        // The script takes the place of the operator while ShowModal() runs. It has to end the
        // dialog itself and hand back the result, which becomes the return value of ShowModal().
        TDialogs::setModalScript([&](QDialog* shown) {
            // The cast is unchecked; it holds because the management window is the only dialog
            // this case opens modally.
            rowsWhileShown = grid(*static_cast<TfrmUsrMgmt*>(shown))->model()->rowCount();
            part<QPushButton>(*shown, QStringLiteral("btClose"))->click();
            return shown->result();
        });
        QCOMPARE(dlg->ShowModal(), int(mrClose));
        QCOMPARE(rowsWhileShown, 4);
        // After closing, neither rows nor columns remain, so nothing may be read from the grid
        // until the next show.
        QCOMPARE(grid(*dlg)->model()->rowCount(), 0);
        QCOMPARE(grid(*dlg)->model()->columnCount(), 0);

        // The next show reads the table afresh.
        QVERIFY(FStore->AddNewUser(QStringLiteral("Ola"), QStringLiteral("Kot"), QStringLiteral("o"), {}, 3));
        // The script stays installed and runs a second time, overwriting rowsWhileShown: four
        // seeded accounts and the new one make 5.
        QCOMPARE(dlg->ShowModal(), int(mrClose));
        QCOMPARE(rowsWhileShown, 5);
    }

    void softNetColumn_data()
    {
        QTest::addColumn<bool>("withConfiguration");
        QTest::addColumn<bool>("softNetActive");
        QTest::addColumn<bool>("hidden");
        QTest::newRow("integration on") << true << true << false;
        QTest::newRow("integration off") << true << false << true;
        QTest::newRow("no configuration") << false << false << true;
    }

    void softNetColumn()
    {
        QFETCH(bool, withConfiguration);
        QFETCH(bool, softNetActive);
        QFETCH(bool, hidden);

        // The user-id option is the opposite on purpose: the column follows the integration switch alone.
        makeConfig(softNetActive, !softNetActive);
        // Dropped before the window is made, so makeDialog() passes a null pointer and the column
        // must be hidden just as with the integration off.
        if (!withConfiguration)
            FConfig.reset();
        const auto dlg = makeDialog();
        showShown(*dlg);
        QCOMPARE(grid(*dlg)->isColumnHidden(kColSoftNet), hidden);
        for (int c = 0; c < 7; ++c) {
            if (c != kColSoftNet)
                QVERIFY(!grid(*dlg)->isColumnHidden(c));
        }

        // A refresh after a click keeps the column as it was.
        grid(*dlg)->selectRow(rowOf(*dlg, 4));
        // Account 4 is already blocked, so the click ends in a message instead of a question and
        // no answer has to be queued.
        part<QPushButton>(*dlg, QStringLiteral("btDeleteUser"))->click();
        QCOMPARE(TDialogs::shownTexts(), QStringList{kNotActive});
        QCOMPARE(grid(*dlg)->isColumnHidden(kColSoftNet), hidden);
    }

    void columnWidths()
    {
        // One width for each of the administrator's eight columns. They add up to 700, which is
        // less than the 722 pixels of the grid.
        const QList<int> expected{60, 90, 90, 90, 90, 130, 60, 90};
        const auto dlg = makeDialog();
        showShown(*dlg);
        QTableView* users = grid(*dlg);
        QHeaderView* header = users->horizontalHeader();
        QCOMPARE(header->count(), expected.size());
        for (int c = 0; c < expected.size(); ++c)
            QCOMPARE(header->sectionSize(c), expected.at(c));

        // The operator may widen a column; the next resize of the window lays the widths on again.
        header->resizeSection(kColName, 200);
        header->resizeSection(kColAdded, 40);
        // The window has a fixed size, so a real resize cannot be provoked. The event is sent by
        // hand, and sendEvent() returns only after it was handled, so the widths can be checked at
        // once.
        QResizeEvent resize(dlg->size(), dlg->size());
        QCoreApplication::sendEvent(dlg.get(), &resize);
        for (int c = 0; c < expected.size(); ++c)
            QCOMPARE(header->sectionSize(c), expected.at(c));

        // So does a refresh, which rebuilds the header.
        header->resizeSection(kColName, 200);
        users->selectRow(rowOf(*dlg, 4));
        // The refusal for the blocked account 4 changes no data but still refreshes the grid,
        // which is all this step needs.
        part<QPushButton>(*dlg, QStringLiteral("btDeleteUser"))->click();
        for (int c = 0; c < expected.size(); ++c)
            QCOMPARE(header->sectionSize(c), expected.at(c));
    }

    // The messages are listed in the order they appear. An empty activeAfter means that the
    // account must be missing from the grid, not that its cell is blank.
    void blockAccount_data()
    {
        QTest::addColumn<int>("idUser");
        QTest::addColumn<bool>("removedMeanwhile");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QString>("activeAfter");
        QTest::addColumn<bool>("signsInAfter");
        const QString askAnna = QStringLiteral("Czy zablokować użytkownika Anna Nowak?");
        const QString askEwa = QStringLiteral("Czy zablokować użytkownika Ewa Zając?");
        const QString askPiotr = QStringLiteral("Czy zablokować użytkownika Piotr Lis?");
        // The store would answer "done" for this row: the message proves it was not asked.
        QTest::newRow("inactive account")
            << 4 << false << int(mrYes) << QStringList{kNotActive} << QStringLiteral("Nie") << false;
        // Anna is the signed-in administrator: blocking her own account is asked with a warning.
        QTest::newRow("own account, last active administrator")
            << 1 << false << int(mrYes) << QStringList{kOwnBlock, kRefused} << QStringLiteral("Tak") << true;
        // Answering no ends the matter after the question: no second message, and the account
        // stays active.
        QTest::newRow("own account, not confirmed")
            << 1 << false << int(mrNo) << QStringList{kOwnBlock} << QStringLiteral("Tak") << true;
        QTest::newRow("cashier") << 3 << false << int(mrYes) << QStringList{askPiotr, kDisabled}
                                 << QStringLiteral("Nie") << false;
        QTest::newRow("cashier, not confirmed")
            << 3 << false << int(mrNo) << QStringList{askPiotr} << QStringLiteral("Tak") << true;
        // The protection of the last active account covers administrators only; the last treasurer
        // can be blocked like a cashier.
        QTest::newRow("last treasurer") << 2 << false << int(mrYes) << QStringList{askEwa, kDisabled}
                                        << QStringLiteral("Nie") << false;
        // The question still names Piotr, because the name comes from the grid read earlier. The
        // failure shows up only when the store is asked, and the refresh then removes the row.
        QTest::newRow("account gone since the grid was read")
            << 3 << true << int(mrYes) << QStringList{askPiotr, kFailed} << QString() << false;
    }

    void blockAccount()
    {
        QFETCH(int, idUser);
        QFETCH(bool, removedMeanwhile);
        QFETCH(int, answer);
        QFETCH(QStringList, messages);
        QFETCH(QString, activeAfter);
        QFETCH(bool, signsInAfter);

        const auto dlg = makeDialog();
        showShown(*dlg);
        const int rowsBefore = grid(*dlg)->model()->rowCount();
        grid(*dlg)->selectRow(rowOf(*dlg, idUser));
        // Deleted after the row was selected, so the grid still shows an account that the table no
        // longer has.
        if (removedMeanwhile)
            FDb->exec(QStringLiteral("delete from users where id = :id"), {{QStringLiteral("id"), idUser}});
        // The click runs the whole exchange before it returns, so the answer has to be waiting
        // beforehand.
        TDialogs::queueAnswer(answer);
        part<QPushButton>(*dlg, QStringLiteral("btDeleteUser"))->click();

        QCOMPARE(TDialogs::shownTexts(), messages);
        // A question names the account before anything is blocked; the outcome is told as information.
        const TMsgDlgType question =
            idUser == FStore->CurrentUserId() ? TMsgDlgType::Warning : TMsgDlgType::Confirmation;
        // With two messages the first is the question. With a single one it may be a plain notice,
        // as for the inactive account, so the check below settles its type.
        if (messages.size() > 1)
            QCOMPARE(TDialogs::shownMessages().first().type, question);
        // A lone message is the question itself only if it was answered with no. So "cashier, not
        // confirmed" expects Confirmation, while "inactive account", also one message but with yes
        // queued, expects Information.
        QCOMPARE(TDialogs::shownMessages().last().type,
                 messages.size() == 1 && answer == mrNo ? question : TMsgDlgType::Information);
        if (activeAfter.isEmpty()) {
            QCOMPARE(rowOf(*dlg, idUser), -1);
            QCOMPARE(grid(*dlg)->model()->rowCount(), rowsBefore - 1);
        } else {
            QCOMPARE(cell(*dlg, rowOf(*dlg, idUser), kColActive), activeAfter);
            QCOMPARE(grid(*dlg)->model()->rowCount(), rowsBefore);
            // The refreshed grid keeps the operator on the same account.
            QCOMPARE(grid(*dlg)->selectionModel()->selectedRows().value(0).row(), rowOf(*dlg, idUser));
        }
        // The grid alone is not enough: a blocked account must also vanish from the choice at
        // sign-in, and a refused block must leave it there.
        QCOMPARE(inSignInList(idUser), signsInAfter);
    }

    // Only an administrator blocks an administrator; a treasurer still blocks the other groups.
    void treasurerCannotBlockAnAdministrator()
    {
        // A second administrator is added so that the refusal cannot come from the rule about the
        // last active administrator; what remains is the operator's group.
        QVERIFY(FStore->AddNewUser(QStringLiteral("Jan"), QStringLiteral("Kos"), QStringLiteral("j"), {}, 1));
        // A successful password check also makes that account the current operator, replacing the
        // administrator signed in by init().
        QVERIFY(FStore->hndOnPswdVerify(2, QStringLiteral("e")));
        const auto dlg = makeDialog();
        showShown(*dlg);
        grid(*dlg)->selectRow(rowOf(*dlg, 1));
        TDialogs::queueAnswer(mrYes);
        part<QPushButton>(*dlg, QStringLiteral("btDeleteUser"))->click();
        // Yes was queued, yet no question is recorded: the right is checked before the operator is
        // asked.
        QCOMPARE(TDialogs::shownTexts(),
                 QStringList{QStringLiteral("Konto administratora może zablokować tylko administrator")});
        QCOMPARE(cell(*dlg, rowOf(*dlg, 1), kColActive), QStringLiteral("Tak"));
        QVERIFY(inSignInList(1));

        // Clears the recorded texts, so the comparison further down sees the messages of the
        // second click only.
        TDialogs::reset();
        grid(*dlg)->selectRow(rowOf(*dlg, 3));
        TDialogs::queueAnswer(mrYes);
        part<QPushButton>(*dlg, QStringLiteral("btDeleteUser"))->click();
        QCOMPARE(TDialogs::shownTexts(),
                 (QStringList{QStringLiteral("Czy zablokować użytkownika Piotr Lis?"), kDisabled}));
        QVERIFY(!inSignInList(3));
    }

    void blockWithoutSelectionDoesNothing()
    {
        const auto dlg = makeDialog();
        showShown(*dlg);
        // Clearing the selection leaves the view's current index alone, so this tells apart a
        // window that acts on the selected row from one that acts on the current one.
        grid(*dlg)->clearSelection();
        part<QPushButton>(*dlg, QStringLiteral("btDeleteUser"))->click();
        QCOMPARE(TDialogs::shownTexts(), QStringList());
        // Account 4 is left out because it is blocked from the start.
        for (int id = 1; id <= 3; ++id)
            QCOMPARE(cell(*dlg, rowOf(*dlg, id), kColActive), QStringLiteral("Tak"));
    }

    void firstRowIsCurrentAfterShow()
    {
        // As on a freshly opened dataset, the first record is the one a click acts on.
        const auto dlg = makeDialog();
        // No row is selected by hand here; the show itself must leave the first one ready for the
        // click.
        showShown(*dlg);
        QCOMPARE(cell(*dlg, 0, kColId), QStringLiteral("1"));
        TDialogs::queueAnswer(mrYes);
        part<QPushButton>(*dlg, QStringLiteral("btDeleteUser"))->click();
        // Anna is the one signed in: it is her own account.
        QCOMPARE(TDialogs::shownTexts(), (QStringList{kOwnBlock, kRefused}));
    }

    void unblockAccount_data()
    {
        // The actor signs in before the window is made, because the rights of the operator decide
        // whether the button is offered.
        QTest::addColumn<int>("actor");
        QTest::addColumn<int>("idUser");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<bool>("signsInAfter");
        QTest::newRow("administrator unblocks a blocked cashier")
            << 1 << 4 << true << QStringList{QStringLiteral("Czy odblokować użytkownika Jan Wiśniewski?"), kUnblocked}
            << true;
        QTest::newRow("administrator: account already active") << 1 << 3 << true << QStringList{kStillActive} << true;
        // Offered is false, so the button must be hidden; the empty message list and the last
        // value say that the account stays blocked as well.
        QTest::newRow("treasurer may not unblock") << 2 << 4 << false << QStringList() << false;
    }

    void unblockAccount()
    {
        QFETCH(int, actor);
        QFETCH(int, idUser);
        QFETCH(bool, offered);
        QFETCH(QStringList, messages);
        QFETCH(bool, signsInAfter);

        // Only ids 1 and 2 act in the rows above, so two passwords are enough. A new actor needs
        // its password added here.
        QVERIFY(FStore->hndOnPswdVerify(actor, actor == 1 ? QStringLiteral("a") : QStringLiteral("e")));
        const auto dlg = makeDialog();
        showShown(*dlg);
        auto* unblock = part<QPushButton>(*dlg, QStringLiteral("btUnblockUser"));
        QCOMPARE(unblock->isVisible(), offered);
        grid(*dlg)->selectRow(rowOf(*dlg, idUser));
        TDialogs::queueAnswer(mrYes);
        // click() also works on a hidden button as long as it is enabled, so the treasurer's row
        // checks the effect as well as the visibility.
        unblock->click();
        QCOMPARE(TDialogs::shownTexts(), messages);
        QCOMPARE(cell(*dlg, rowOf(*dlg, idUser), kColActive),
                 signsInAfter ? QStringLiteral("Tak") : QStringLiteral("Nie"));
        QCOMPARE(inSignInList(idUser), signsInAfter);
    }

    // Wrong passwords since the last sign-in are a column for the administrator only.
    void signInFailuresColumn_data()
    {
        QTest::addColumn<int>("actor");
        QTest::addColumn<bool>("shown");
        QTest::newRow("administrator") << 1 << true;
        QTest::newRow("treasurer") << 2 << false;
    }

    void signInFailuresColumn()
    {
        QFETCH(int, actor);
        QFETCH(bool, shown);
        // Two failures for account 3 and one for account 2, so the counts must be kept for each
        // account separately. They come before the window is made, so its first read already
        // includes them.
        QVERIFY(!FStore->hndOnPswdVerify(3, QStringLiteral("zgaduje1")));
        QVERIFY(!FStore->hndOnPswdVerify(3, QStringLiteral("zgaduje2")));
        QVERIFY(!FStore->hndOnPswdVerify(2, QStringLiteral("zgaduje3")));
        QVERIFY(FStore->hndOnPswdVerify(actor, actor == 1 ? QStringLiteral("a") : QStringLiteral("e")));
        const auto dlg = makeDialog();
        showShown(*dlg);
        const QAbstractItemModel* model = grid(*dlg)->model();
        // The treasurer's model lacks the column altogether rather than hiding it, so the cells
        // below cannot be read and the case ends early.
        QCOMPARE(model->columnCount(), shown ? 8 : 7);
        if (!shown)
            return;
        QCOMPARE(model->headerData(kColFailures, Qt::Horizontal).toString(), QStringLiteral("Błędne hasła"));
        QCOMPARE(cell(*dlg, rowOf(*dlg, 3), kColFailures), QStringLiteral("2"));
        QCOMPARE(cell(*dlg, rowOf(*dlg, 1), kColFailures), QStringLiteral("0"));
        QCOMPARE(cell(*dlg, rowOf(*dlg, 4), kColFailures), QStringLiteral("0"));
        // The administrator's own sign-in must not clear the count of another account, so the
        // treasurer's single failure is still there.
        QCOMPARE(cell(*dlg, rowOf(*dlg, 2), kColFailures), QStringLiteral("1"));
    }

    void changePassword_data()
    {
        QTest::addColumn<int>("actor");
        QTest::addColumn<int>("target");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<bool>("changed");
        const QString good = QStringLiteral("NoweHaslo1");
        QTest::newRow("administrator, a cashier's") << 1 << 3 << good << good << QStringList{kPasswordChanged} << true;
        QTest::newRow("administrator, her own") << 1 << 1 << good << good << QStringList{kPasswordChanged} << true;
        // "Krotko1" has seven characters and is typed the same in both fields, so the length is
        // the only thing that can be refused.
        QTest::newRow("seven characters")
            << 1 << 3 << QStringLiteral("Krotko1") << QStringLiteral("Krotko1") << QStringList{kTooShort} << false;
        QTest::newRow("empty") << 1 << 3 << QString() << QString() << QStringList{kTooShort} << false;
        // Both entries are long enough, so the complaint must be about the difference and not
        // about the length.
        QTest::newRow("confirmation differs")
            << 1 << 3 << good << QStringLiteral("NoweHaslo2") << QStringList{kDifferentPasswords} << false;
        QTest::newRow("treasurer, her own") << 2 << 2 << good << good << QStringList{kPasswordChanged} << true;
        QTest::newRow("treasurer, a cashier's") << 2 << 3 << good << good << QStringList{kPasswordChanged} << true;
        // A treasurer may change a cashier's password but not an administrator's; the refusal
        // comes instead of the dialog.
        QTest::newRow("treasurer, an administrator's")
            << 2 << 1 << good << good << QStringList{kNoRightToChange} << false;
    }

    void changePassword()
    {
        QFETCH(int, actor);
        QFETCH(int, target);
        QFETCH(QString, typed);
        QFETCH(QString, confirm);
        QFETCH(QStringList, messages);
        QFETCH(bool, changed);
        // Indexed by id minus one: account 3 has its password "p" at index 2. Account 4 has no
        // entry, so it can be neither actor nor target.
        const QStringList oldPasswords{QStringLiteral("a"), QStringLiteral("e"), QStringLiteral("p")};
        QVERIFY(FStore->hndOnPswdVerify(actor, oldPasswords.at(actor - 1)));
        const auto dlg = makeDialog();
        showShown(*dlg);
        bool ran = false;
        // Only a script that really saw TfrmChangePassword sets ran, so a different dialog would
        // not pass unnoticed.
        TDialogs::setModalScript([&](QDialog* shown) {
            ran = qobject_cast<TfrmChangePassword*>(shown) != nullptr;
            QTest::keyClicks(part<QLineEdit>(*shown, QStringLiteral("edNewPassword")), typed);
            QTest::keyClicks(part<QLineEdit>(*shown, QStringLiteral("edConfirm")), confirm);
            part<QPushButton>(*shown, QStringLiteral("btOk"))->click();
            // A refused entry leaves a result other than mrOk; it is handed on as a cancel, so the
            // window treats the password as unchanged.
            return shown->result() == mrOk ? int(mrOk) : int(mrCancel);
        });
        grid(*dlg)->selectRow(rowOf(*dlg, target));
        part<QPushButton>(*dlg, QStringLiteral("btChangePassword"))->click();

        // The dialog must open in all rows but the one where the operator lacks the right.
        QCOMPARE(ran, messages != QStringList{kNoRightToChange});
        QCOMPARE(TDialogs::shownTexts(), messages);
        // Both passwords are tried: exactly one may work. In the rows that fail, the old one must
        // still be accepted. These checks change the signed-in operator, so they come last.
        QCOMPARE(FStore->hndOnPswdVerify(target, QStringLiteral("NoweHaslo1")), changed);
        QCOMPARE(FStore->hndOnPswdVerify(target, oldPasswords.at(target - 1)), !changed);
    }

    void addUser_data()
    {
        QTest::addColumn<int>("actor");
        QTest::addColumn<bool>("softNetUserId");
        // What the grid must show for the new account, which is not always what was passed to the
        // dialog: with the option off it is empty.
        QTest::addColumn<QString>("softNetShown");
        QTest::addColumn<QStringList>("groups");
        const QStringList all{QStringLiteral("Administrator"), QStringLiteral("Skarbnik"), QStringLiteral("Rozado")};
        QTest::newRow("SoftNet user id on") << 1 << true << QStringLiteral("12") << all;
        QTest::newRow("SoftNet user id off") << 1 << false << QString() << all;
        // Only an administrator makes administrators.
        QTest::newRow("treasurer is offered no administrator")
            << 2 << true << QStringLiteral("12") << QStringList{QStringLiteral("Skarbnik"), QStringLiteral("Rozado")};
    }

    void addUser()
    {
        QFETCH(int, actor);
        QFETCH(bool, softNetUserId);
        QFETCH(QString, softNetShown);
        QFETCH(QStringList, groups);

        QVERIFY(FStore->hndOnPswdVerify(actor, actor == 1 ? QStringLiteral("a") : QStringLiteral("e")));
        // Replaces the configuration from init() before the window is made. The integration stays
        // on, so the option for the user id is the only difference.
        makeConfig(true, softNetUserId);
        const auto dlg = makeDialog();
        showShown(*dlg);
        TSeenAddDialog seen;
        TDialogs::setModalScript([&](QDialog* shown) {
            // Described first, because filling changes the dialog and the click on btLogin ends
            // it.
            seen = describeAddDialog(shown);
            fillAddDialog(shown, QStringLiteral("Skarbnik"), QStringLiteral("Olga"), QStringLiteral("Kowal"),
                          QStringLiteral("12"));
            part<QPushButton>(*shown, QStringLiteral("btLogin"))->click();
            return shown->result();
        });
        part<QPushButton>(*dlg, QStringLiteral("btNewUser"))->click();

        QVERIFY(seen.ran);
        QCOMPARE(seen.softNetFieldVisible, softNetUserId);
        QCOMPARE(seen.groups, groups);
        QCOMPARE(TDialogs::shownTexts(), QStringList{kAdded});
        QCOMPARE(grid(*dlg)->model()->rowCount(), 5);
        // The four seeded accounts hold ids 1 to 4, so the new one is expected under 5.
        const int row = rowOf(*dlg, 5);
        QVERIFY(row >= 0);
        QCOMPARE(cell(*dlg, row, kColGroup), QStringLiteral("Skarbnik"));
        QCOMPARE(cell(*dlg, row, kColName), QStringLiteral("Olga"));
        QCOMPARE(cell(*dlg, row, kColSurname), QStringLiteral("Kowal"));
        QCOMPARE(cell(*dlg, row, kColSoftNet), softNetShown);
        QCOMPARE(cell(*dlg, row, kColActive), QStringLiteral("Tak"));
        // Shows that the password typed in the dialog is the one stored, and that the new account
        // can sign in at once.
        QVERIFY(FStore->hndOnPswdVerify(5, QStringLiteral("tajne123")));
        // The nested dialog is released with its click.
        QCOMPARE(dlg->findChildren<TfrmLogin*>().size(), 0);
    }

    // Goes around the group list, which offers a treasurer no administrator, and calls the
    // dialog's handler directly. The refusal must sit in the handler, not merely in the choice of
    // groups.
    void treasurerCannotStoreAnAdministrator()
    {
        QVERIFY(FStore->hndOnPswdVerify(2, QStringLiteral("e")));
        const auto dlg = makeDialog();
        showShown(*dlg);
        // Starts as true, so the case fails if the script never runs or the handler is never
        // reached.
        bool stored = true;
        TDialogs::setModalScript([&](QDialog* shown) {
            // Whatever the dialog is made to send, the handler it was given refuses an administrator.
            const TUser admin(0, 1, 1, QStringLiteral("Olga"), QStringLiteral("Kowal"), QStringLiteral("x"),
                              QDateTime::currentDateTime(), QDateTime(), QString());
            // The handler gets the address of a local object, valid just for the duration of this
            // call.
            stored = qobject_cast<TfrmLogin*>(shown)->OnAddNewUser()(&admin);
            return int(mrCancel);
        });
        part<QPushButton>(*dlg, QStringLiteral("btNewUser"))->click();
        QVERIFY(!stored);
        // Counts the rows in the database itself, so an account stored despite the refusal would
        // be found.
        QCOMPARE(testsupport::storedUsers(*FDb), 4);
    }

    void addThenCancelChangesNothing_data()
    {
        QTest::addColumn<bool>("filledFirst");
        QTest::newRow("cancelled at once") << false;
        QTest::newRow("cancelled after filling in") << true;
    }

    void addThenCancelChangesNothing()
    {
        QFETCH(bool, filledFirst);

        const auto dlg = makeDialog();
        showShown(*dlg);
        // Without this flag the case would pass even if the button opened no dialog, since all the
        // other checks expect that nothing changed.
        bool ran = false;
        TDialogs::setModalScript([&](QDialog* shown) {
            ran = true;
            // With the fields complete, cancelling must still win: valid input alone may not store
            // an account.
            if (filledFirst)
                fillAddDialog(shown, QStringLiteral("Rozado"), QStringLiteral("Olga"), QStringLiteral("Kowal"), {});
            part<QPushButton>(*shown, QStringLiteral("btCancel"))->click();
            return shown->result();
        });
        part<QPushButton>(*dlg, QStringLiteral("btNewUser"))->click();

        QVERIFY(ran);
        QCOMPARE(TDialogs::shownTexts(), QStringList());
        QCOMPARE(testsupport::storedUsers(*FDb), 4);
        QCOMPARE(grid(*dlg)->model()->rowCount(), 4);
        QCOMPARE(rowOf(*dlg, 5), -1);
        // The nested dialog must be released after a cancel just as after a successful add, or
        // each attempt would leave one more child on the window.
        QCOMPARE(dlg->findChildren<TfrmLogin*>().size(), 0);
    }
};

// Creates the application object that widgets need and runs the private slots as cases. The moc
// output is included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_MAIN(TestUiUsrMgmt)
#include "test_ui_usrmgmt.moc"
