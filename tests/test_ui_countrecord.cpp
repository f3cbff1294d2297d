// The report dialog's sealed-deposit fields, the band of alerts kept with a count, and the grid's marks.
#include "base/clock.h"
#include "base/datafolder.h"
#include "base/journal.h"
#include "drawer/countalerts.h"
#include "drawer/declaredamount.h"
#include "model/countingresult.h"
#include "model/printedtotals.h"
#include "reception/serialalerts.h"
#include "storage/dbconnection.h"
#include "testsupport.h"
#include "ui/declaredamountbox.h"
#include "ui/dialogs.h"
#include "ui/reporteditdialog.h"
#include "ui/reportgridcolumns.h"
#include "ui/secondpersondialog.h"
#include "ui/serialsearchwindow.h"
#include "users/userstore.h"
#include "windowsupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// Drives the report dialog, the seal search, the second-person dialog and the grid's delegate
// through their own widgets, as a user would. The dialog tests build a count, hand over stored
// values or alerts, and open the dialog with runDialog, whose script works the fields while it is
// shown. What the script saw is kept in local variables and checked after the dialog returns,
// together with its result and what it gives back. One window fixture serves the whole class, and
// the record of shown dialogs is cleared before each test. The search builds its own database in
// memory.
TCalculatingDenomItem line(const QString& denom, const QString& fit, const QString& unfit, const QString& amount)
{
    return testsupport::denomLine(denom, fit, unfit, amount);
}

// 10 x 50 and 2 x 100: 700 in all, printed totals agreeing.
TCalculating cashCount(qint32 id = 0, qint32 direction = -1)
{
    // The tests use 0 for a pay-in and 1 for a pay-out; with the default -1 the direction is still
    // open, so the declared fields stay hidden until the test chooses one. An id of 0 is a count
    // not stored yet.
    return testsupport::dialogCount(id, direction);
}

// The same count with one line misread: 9 notes of 50 where the totals say 12 pieces and 700.
TCalculating misreadCount(qint32 id = 0)
{
    // A reopened count comes with its direction, here a pay-in; an arriving one leaves it open.
    TCalculating c = cashCount(id, id > 0 ? 0 : -1);
    // The fit notes alone are changed and the amount text stays 500, so the rows give 9 x 50 + 2 x
    // 100 = 650 in 11 pieces against the printed 700 in 12. Putting 10 back in the same cell makes
    // them agree again.
    c.data.items[0] = line(u"50"_s, u"9"_s, u"0"_s, u"500"_s);
    return c;
}

// Turns what the printed-totals check finds into the alerts an arriving count brings to
// setSerialAlerts, the shown text and the log text kept apart. A count whose totals agree gives an
// empty list.
QList<TSerialAlert> totalsAlerts(const TCalculating& report)
{
    QList<TSerialAlert> alerts;
    for (const TTotalsMismatch& m : CheckPrintedTotals(report)) {
        TSerialAlert a;
        a.kind = TSerialAlert::TotalsMismatch;
        a.message = m.text;
        a.logMessage = m.logText;
        alerts << a;
    }
    return alerts;
}

// Shows the dialog with a script in place of the user: body gets the dialog once it is up and
// works its fields. A QVERIFY or QCOMPARE that fails inside body leaves body only, so the caller's
// checks after the return still run.
int runDialog(TfrmReportEdit& dlg, TCalculating& report, QStringList& changes,
              const std::function<void(TfrmReportEdit&)>& body)
{
    TDialogs::setModalScript([&dlg, &body](QDialog* shown) {
        // Another dialog raised while body is at work, such as a message about a wrong amount, is
        // answered with mrNone. Without this test body would be started again from within itself.
        if (shown != &dlg)
            return int(mrNone);
        body(dlg);
        // Stays mrNone when the dialog refused to be accepted; the tests tell a refusal from a
        // stored count by this.
        return dlg.result();
    });
    return dlg.ShowReportDetails(report, false, changes);
}

QWidget* focused(TfrmReportEdit& d)
{
    // focusWidget() is null until some field of the dialog has had the focus; the first key then
    // goes to the dialog itself.
    return d.focusWidget() ? d.focusWidget() : &d;
}

} // namespace

// The directory is a member so that it outlives cleanupTestCase: it is removed with the test
// object, after the fixture using it has been closed.
class TestUiCountRecord : public QObject
{
    Q_OBJECT

    QTemporaryDir FLogDir;

private slots:
    void initTestCase()
    {
        QVERIFY(testsupport::openWindowFixture(FLogDir.path(), false, testsupport::dialogCountSeen()));
    }

    void cleanupTestCase() { testsupport::closeWindowFixture(); }

    // Qt Test calls this before each test and each data row, so a test that counts the shown texts
    // counts its own.
    void init() { TDialogs::clearShown(); }

    // A pay-in's declared amount and seal number are reached by keys alone, and the difference shows as it is
    // typed; what was typed is what the dialog gives back.
    void declaredByKeyboard_data()
    {
        // Declared amounts are kept in ten-thousandths of the currency unit: 650,00 is 6500000.
        // The difference is the counted 700 less the declared amount, so 650 gives a surplus of 50
        // and 720 a shortage of 20.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("difference");
        QTest::addColumn<qint64>("declared");
        QTest::newRow("equal") << u"700"_s << u"zgodna"_s << qint64(7000000);
        QTest::newRow("over") << u"650,00"_s << u"nadwyżka 50,00 PLN"_s << qint64(6500000);
        QTest::newRow("short") << u"720"_s << u"niedobór 20,00 PLN"_s << qint64(7200000);
    }

    void declaredByKeyboard()
    {
        QFETCH(QString, typed);
        QFETCH(QString, difference);
        QFETCH(qint64, declared);
        TfrmReportEdit dlg;
        TCalculating report = cashCount();
        QStringList changes;
        QString shown;
        // Starts as the value that fails the check below, so a script that never ran cannot pass
        // for a hidden group.
        bool hiddenBeforePayIn = false;
        const int result = runDialog(dlg, report, changes, [&](TfrmReportEdit& d) {
            d.activateWindow();
            // Focus and Alt shortcuts work in the active window; keys sent before that could miss
            // their fields.
            QVERIFY(QTest::qWaitForWindowActive(&d));
            hiddenBeforePayIn = !d.gbDeclared->isVisible();
            // Choosing the pay-in is what brings up the declared fields; Alt+K right after it must
            // land in the amount.
            QTest::keyClick(focused(d), Qt::Key_W, Qt::AltModifier);
            QTest::keyClick(focused(d), Qt::Key_K, Qt::AltModifier);
            QCOMPARE(d.focusWidget(), d.gbDeclared->edDeclared);
            QTest::keyClicks(d.focusWidget(), typed);
            // Read before the focus leaves the amount, which shows that the difference follows the
            // typing itself.
            shown = d.gbDeclared->lbDifference->text();
            QTest::keyClick(focused(d), Qt::Key_P, Qt::AltModifier);
            QCOMPARE(d.focusWidget(), d.gbDeclared->edSealNo);
            QTest::keyClicks(d.focusWidget(), u"PL 0042"_s);
            QTest::keyClick(focused(d), Qt::Key_Return);
            // Return may have accepted the dialog already; the button is clicked just when it is
            // still open, so that nothing is accepted twice.
            if (d.isVisible())
                d.btAccept->click();
        });
        QVERIFY(hiddenBeforePayIn);
        QCOMPARE(result, int(mrOk));
        QCOMPARE(shown, difference);
        QCOMPARE(dlg.declared().declared, std::optional<qint64>(declared));
        QCOMPARE(dlg.declared().sealNo, u"PL 0042"_s);
        QVERIFY(dlg.declaredChanged());
        // A new count's history starts with its store, not with the slip.
        QVERIFY(changes.filter(u"Kwota deklarowana"_s).isEmpty());
    }

    // The difference follows a correction of the rows at once.
    void differenceFollowsCorrections()
    {
        // The count is given as a pay-in from the start, so the declared fields can be filled
        // without choosing the direction first.
        TfrmReportEdit dlg;
        TCalculating report = cashCount(0, 0);
        QStringList changes;
        QStringList shown;
        runDialog(dlg, report, changes, [&](TfrmReportEdit& d) {
            d.gbDeclared->edDeclared->setText(u"700"_s);
            shown << d.gbDeclared->lbDifference->text();
            // Row 0 holds the notes of 50: 11 x 50 + 2 x 100 = 750 against the declared 700, a
            // surplus of 50,00.
            d.sgDenoms->item(0, TfrmReportEdit::colFit)->setText(u"11"_s);
            shown << d.gbDeclared->lbDifference->text();
            d.gbDeclared->edDeclared->setText(u"7x"_s);
            shown << d.gbDeclared->lbDifference->text();
            d.btAccept->click();
        });
        QCOMPARE(shown, (QStringList{u"zgodna"_s, u"nadwyżka 50,00 PLN"_s, u"nieprawidłowa kwota"_s}));
        // An amount that cannot be read keeps the dialog open.
        QCOMPARE(dlg.result(), int(mrNone));
        // One text for the whole run: the unreadable amount gave a single message, and the two
        // readable states before it gave none.
        QCOMPARE(TDialogs::shownTexts().size(), 1);
    }

    // A reopened count shows what was stored with it; a change of it goes into the history; a pay-out has none.
    void reopenedCountShowsAndChangesItsDeclaredAmount()
    {
        TfrmReportEdit dlg;
        TCalculating report = cashCount(12, 0);
        TDeclaredAmount stored;
        stored.reportId = 12;
        stored.declared = 7200000;
        stored.sealNo = u"B-17"_s;
        // Has to come before the dialog is shown, as the script reads the filled fields at once.
        // The value carries the id of the count it belongs to, 12, and gives that id back after
        // the change.
        dlg.setDeclared(stored);
        QStringList changes;
        QString shownAmount;
        QString shownDifference;
        runDialog(dlg, report, changes, [&](TfrmReportEdit& d) {
            shownAmount = d.gbDeclared->edDeclared->text();
            shownDifference = d.gbDeclared->lbDifference->text();
            d.gbDeclared->edDeclared->setText(u"700"_s);
            d.btAccept->click();
        });
        QCOMPARE(shownAmount, u"720,00"_s);
        QCOMPARE(shownDifference, u"niedobór 20,00 PLN"_s);
        QCOMPARE(dlg.declared().declared, std::optional<qint64>(7000000));
        QCOMPARE(dlg.declared().reportId, 12);
        QVERIFY(changes.contains(u"Kwota deklarowana: 720,00 PLN -> 700,00 PLN"_s));

        // Opened again without a stored value: the fields start empty, and a pay-out gives nothing back.
        TCalculating payOut = cashCount(13, 1);
        // The same list is used for the second opening, so the history line of the first has to
        // go.
        changes.clear();
        // Set to true so that the check below fails if the script was not run.
        bool visible = true;
        runDialog(dlg, payOut, changes, [&](TfrmReportEdit& d) {
            visible = d.gbDeclared->isVisible();
            QVERIFY(d.gbDeclared->edDeclared->text().isEmpty());
            d.btAccept->click();
        });
        QVERIFY(!visible);
        QVERIFY(dlg.declared().isEmpty());
        QVERIFY(!dlg.declaredChanged());
    }

    // The printed-totals check runs again after every correction: the band says so when the rows now agree,
    // for the alerts of an arriving count and for those stored with a reopened one.
    void bandAfterCorrection_data()
    {
        // Putting 10 in the cell restores the printed 700; 8 makes 8 x 50 + 200 = 600, further off
        // than the misread 650, so the band must not report agreement.
        QTest::addColumn<bool>("reopened");
        QTest::addColumn<QString>("corrected");
        QTest::addColumn<bool>("agrees");
        QTest::newRow("arriving, mended") << false << u"10"_s << true;
        QTest::newRow("arriving, still wrong") << false << u"8"_s << false;
        QTest::newRow("reopened, mended") << true << u"10"_s << true;
        QTest::newRow("reopened, still wrong") << true << u"8"_s << false;
    }

    void bandAfterCorrection()
    {
        QFETCH(bool, reopened);
        QFETCH(QString, corrected);
        QFETCH(bool, agrees);
        TfrmReportEdit dlg;
        TCalculating report = misreadCount(reopened ? 21 : 0);
        // The count must really disagree to begin with: the stored alert below takes the first
        // mismatch, and an empty list has none.
        QVERIFY(!CheckPrintedTotals(report).isEmpty());
        if (reopened) {
            TCountAlert stored;
            stored.reportId = 21;
            stored.kind = TCountAlert::Totals;
            stored.text = CheckPrintedTotals(report).first().text;
            stored.raisedAt = TClock::now();
            dlg.setStoredAlerts({stored});
        } else {
            dlg.setSerialAlerts(totalsAlerts(report));
        }
        QStringList changes;
        QString before;
        QString after;
        runDialog(dlg, report, changes, [&](TfrmReportEdit& d) {
            // Both texts are read inside the script, the second straight after the cell is set, so
            // the band has to be renewed by the edit itself and not by a later step.
            before = d.lbSerialAlerts->text();
            d.sgDenoms->item(0, TfrmReportEdit::colFit)->setText(corrected);
            after = d.lbSerialAlerts->text();
            // Leaves without accepting, since the band is all that is tested here.
            d.done(mrCancel);
        });
        QVERIFY(!before.isEmpty());
        QVERIFY2(!before.contains(u"zgodne po korekcie"_s), qPrintable(before));
        QVERIFY2(after.contains(u"zgodne po korekcie"_s) == agrees, qPrintable(after));
        // A stored alert keeps its kind in the band whether or not the rows agree after the
        // correction.
        if (reopened)
            QVERIFY2(after.contains(TCountAlert::kindName(TCountAlert::Totals)), qPrintable(after));
    }

    // The search window finds a sealed deposit by its seal number, exactly or by its beginning, and opens it.
    void searchWindowFindsASeal_data()
    {
        // Case and spaces do not count: "pl 004277" finds the seal stored as "PL 0042 77". The
        // star asks for a beginning, which both seals share, and report 5, dated an hour after
        // report 3, comes first.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("reports");
        QTest::newRow("exact") << u"pl 004277"_s << QStringList{u"3"_s};
        QTest::newRow("prefix") << u"PL0042*"_s << QStringList{u"5"_s, u"3"_s};
        QTest::newRow("none") << u"PL0043*"_s << QStringList{};
    }

    void searchWindowFindsASeal()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, reports);
        {
            // The connection lives in a block of its own: the database handle, the query and the
            // window must be gone before removeDatabase, or Qt warns that the connection is still
            // in use.
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"seals"_s);
            db.setDatabaseName(u":memory:"_s);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(u"create table users (id integer primary key, name text, surname text)"_s));
            QVERIFY(q.exec(u"create table reports (id integer primary key, id_user integer, date datetime, amount "
                           u"real, currency text)"_s));
            QVERIFY(q.exec(u"insert into users values (7, 'Anna', 'Nowak')"_s));
            QVERIFY(q.exec(u"insert into reports values (3, 7, '2027-01-04 09:00:00', 2960, 'PLN'), (5, 7, "
                           u"'2027-01-04 10:00:00', 700, 'PLN')"_s));
            for (const QString& statement : TDeclaredAmounts::createStatements())
                QVERIFY(q.exec(statement));
            TDeclaredAmount first;
            first.reportId = 3;
            // 3000,00 declared where the report itself holds 2960, so that the amount in the grid
            // can be told from the counted one.
            first.declared = 30000000;
            first.sealNo = u"PL 0042 77"_s;
            TDeclaredAmounts::save(q, first, u"PLN"_s);
            // This deposit has a seal number and no declared amount; it must be found all the
            // same.
            TDeclaredAmount second;
            second.reportId = 5;
            second.sealNo = u"PL0042-80"_s;
            TDeclaredAmounts::save(q, second, u"PLN"_s);

            QList<int> opened;
            TfrmSerialSearch window(q, [&opened](int id) { opened << id; });
            // The seal number goes into the same field as a note's serial number; this box makes
            // the search look among the seals.
            window.cbSeal->setChecked(true);
            window.edSerial->setText(typed);
            QVERIFY(window.Search());
            QStringList shown;
            for (int row = 0; row < window.sgHits->rowCount(); ++row)
                shown << window.sgHits->item(row, TfrmSerialSearch::colReport)->text();
            QCOMPARE(shown, reports);
            if (!reports.isEmpty()) {
                // Report 3 is the last row in both searches that find something, hence the index
                // from the size.
                QCOMPARE(window.sgHits->item(reports.size() - 1, 1)->text(), u"3 000,00 PLN"_s);
                // The signal is sent directly in place of a mouse double click; the window must
                // answer by passing the report of that row to the callback.
                emit window.sgHits->cellDoubleClicked(0, 0);
                QCOMPARE(opened, QList<int>{reports.first().toInt()});
            }
        }
        QSqlDatabase::removeDatabase(u"seals"_s);
    }

    // With the setting on, a declared difference is stored only after a second person confirms it; an agreeing
    // amount, or a difference confirmed before and unchanged, asks nobody.
    void secondPersonConfirmsADifference_data()
    {
        // The count is 700, so 720 and 730 are shortages. An empty answer is a refusal. In the
        // last row 720 was confirmed by one person and 730 is typed now, so the old confirmation
        // no longer holds and the new name replaces it.
        QTest::addColumn<bool>("required");
        QTest::addColumn<QString>("declared");
        QTest::addColumn<QString>("stored"); // the second person kept with the reopened count
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("result");
        QTest::newRow("off") << false << u"720"_s << QString() << QString() << 0 << int(mrOk);
        QTest::newRow("agrees") << true << u"700"_s << QString() << QString() << 0 << int(mrOk);
        QTest::newRow("confirmed") << true << u"720"_s << QString() << u"Jan Kowalski"_s << 1 << int(mrOk);
        QTest::newRow("refused") << true << u"720"_s << QString() << QString() << 1 << int(mrNone);
        QTest::newRow("confirmed before") << true << u"720"_s << u"Ewa Lis"_s << QString() << 0 << int(mrOk);
        QTest::newRow("slip changed since") << true << u"730"_s << u"Ewa Lis"_s << u"Jan Kowalski"_s << 1 << int(mrOk);
    }

    void secondPersonConfirmsADifference()
    {
        QFETCH(bool, required);
        QFETCH(QString, declared);
        QFETCH(QString, stored);
        QFETCH(QString, answer);
        QFETCH(int, asked);
        QFETCH(int, result);
        TfrmReportEdit dlg;
        QStringList reasons;
        // Leaving the callback unset is how the setting is off here; the same shortage then passes
        // without a question.
        if (required)
            dlg.setSecondPersonConfirm([&](QWidget*, const QString& reason) {
                reasons << reason;
                return answer;
            });
        // A stored confirmation belongs to a reopened count, so its id, 31, must be the one in the
        // stored amount below.
        TCalculating report = cashCount(stored.isEmpty() ? 0 : 31, 0);
        if (!stored.isEmpty()) {
            TDeclaredAmount before;
            before.reportId = 31;
            before.declared = 7200000;
            before.secondPerson = stored;
            dlg.setDeclared(before);
        }
        QStringList changes;
        const int shown = runDialog(dlg, report, changes, [&](TfrmReportEdit& d) {
            d.gbDeclared->edDeclared->setText(declared);
            d.btAccept->click();
        });
        QCOMPARE(reasons.size(), asked);
        QCOMPARE(shown, result);
        if (asked > 0)
            QVERIFY2(reasons.first().contains(u"niedobór"_s), qPrintable(reasons.first()));
        // The name kept is the new answer if there is one, else the stored one; that is empty
        // where nobody had to confirm.
        if (result == int(mrOk))
            QCOMPARE(dlg.declared().secondPerson, answer.isEmpty() ? stored : answer);
    }

    // The second person is another user than the one signed in, not of the read-only group, with their own
    // password; nobody is signed in or out by it.
    void secondPersonDialogChecksThePassword()
    {
        TDbConnection db(u"second"_s);
        QVERIFY(db.startUp(TDataFolder::databasePath()));
        {
            // The users work on a query of this connection, so their block ends before the
            // database is closed.
            TdmUsers users(db.FDQuery1());
            users.Init();
            QVERIFY(users.AddNewUser(u"Anna"_s, u"Nowak"_s, u"a-pass"_s, QString(), 2));
            QVERIFY(users.AddNewUser(u"Jan"_s, u"Kowalski"_s, u"j-pass"_s, QString(), 1));
            QVERIFY(users.AddNewUser(u"Ola"_s, u"Rozado"_s, u"o-pass"_s, QString(), 3));
            int anna = 0;
            for (const auto& [id, user] : users.UsersList())
                if (user->name == u"Anna"_s)
                    anna = id;
            QVERIFY(anna > 0);
            // Anna stands for the signed-in user by her id alone. She is left out as the one
            // signed in and Ola as a member of group 3, so Jan is the one name offered.
            TfrmSecondPerson dialog(users, anna, u"Różnica"_s);
            QStringList offered;
            for (int i = 0; i < dialog.cbUser->count(); ++i)
                offered << dialog.cbUser->itemText(i);
            QCOMPARE(offered, QStringList{u"Jan Kowalski"_s});
            dialog.show();
            dialog.edPassword->setText(u"a-pass"_s);
            dialog.btConfirm->click();
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            // Rejected is also the result of a dialog nobody has answered yet, so the refusal is
            // proved by this text and the empty name.
            QCOMPARE(dialog.lbProblem->text(), u"Nieprawidłowe hasło."_s);
            QVERIFY(dialog.confirmedName().isEmpty());
            dialog.edPassword->setText(u"j-pass"_s);
            dialog.btConfirm->click();
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QCOMPARE(dialog.confirmedName(), u"Jan Kowalski"_s);
            QVERIFY(users.CurrentUser() == nullptr);
        }
        db.close();
    }

    // A count with alerts carries a mark in its number's cell, the kinds as the tooltip; the others none.
    void gridMarksCountsWithAlerts()
    {
        QStandardItemModel model(3, 2);
        for (int row = 0; row < 3; ++row)
            model.setItem(row, 0, new QStandardItem(QString::number(10 + row)));
        TReportGridDelegate delegate;
        // The kinds are looked up by the number in the first column's cell, not by the row: 10 and
        // 12 have alerts, 11 has none. The second column stays without a tooltip even in the row
        // of count 10.
        delegate.setAlertKinds({{10, {TCountAlert::Totals, TCountAlert::Suspect}}, {12, {TCountAlert::Declared}}});
        QCOMPARE(delegate.alertToolTip(model.index(0, 0)),
                 u"Alerty: sumy z wydruku niezgodne z pozycjami; numer z listy podejrzanych"_s);
        QVERIFY(delegate.alertToolTip(model.index(1, 0)).isEmpty());
        QCOMPARE(delegate.alertToolTip(model.index(2, 0)), u"Alerty: różnica wobec kwoty deklarowanej"_s);
        QVERIFY(delegate.alertToolTip(model.index(0, 1)).isEmpty());
    }
};

// Makes the QApplication that the widgets need. The moc file is included below because the class
// with Q_OBJECT is declared in this source file.
QTEST_MAIN(TestUiCountRecord)
#include "test_ui_countrecord.moc"
