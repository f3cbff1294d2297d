// The drawer in the main window, offscreen: the "Stan kasy" panel after a stored and a corrected count, and
// the "Zamknięcie kasy" window worked from the keyboard: a blind close, the counts taken while it is open, a
// difference that needs its explanation and the second person's password on the same screen.
#include "base/datafolder.h"
#include "base/journal.h"
#include "drawer/drawerbook.h"
#include "model/countingresult.h"
#include "storage/dbconnection.h"
#include "storage/reportstore.h"
#include "testsupport.h"
#include "ui/dialogs.h"
#include "ui/drawerclosedialog.h"
#include "ui/drawerpanel.h"
#include "ui/dualcontroldialog.h"
#include "ui/mainwindow.h"
#include "users/userstore.h"
#include "windowsupport.h"

#include <QAction>
#include <QComboBox>
#include <QDockWidget>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;
using testsupport::child;

namespace {

TCalculating cash(const QList<std::pair<int, int>>& pieces, int direction)
{
    TCalculating r;
    r.direction = direction;
    r.data.mode = u"MIX"_s;
    r.data.currency = u"PLN"_s;
    for (const auto& [denom, fit] : pieces)
        r.data.items.append({{QString::number(fit), u"0"_s, QString::number(denom * fit)}, QString::number(denom)});
    return r;
}

const QString Password = u"Haslo123"_s;

} // namespace

class TestUiDrawer : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FDir;
    std::unique_ptr<TfrrMain> FWindow;

    // Anna (a cashier) and Ewa (a treasurer) exist; Anna signs in to the main window, shown.
    bool startSignedIn(const QByteArray& ini)
    {
        if (!testsupport::seedUser(3, u"Anna"_s, u"Kasjer"_s, Password) ||
            !testsupport::seedUser(2, u"Ewa"_s, u"Skarbnik"_s, Password) ||
            !testsupport::writeIni("[GENERAL]\ndevice=1\nport=/dev/kasjer-no-such-port\ntask=0\n" + ini))
            return false;
        FWindow = std::make_unique<TfrrMain>();
        if (!testsupport::startSignedIn(*FWindow, u"Anna Kasjer"_s, Password))
            return false;
        FWindow->show();
        return QTest::qWaitForWindowExposed(FWindow.get());
    }

    qint32 store(TCalculating report)
    {
        FWindow->desk()->store().storeReport(&report, nullptr);
        return report.id;
    }

    // With KASJER_SCREENSHOT_DIR set (a run under a real X server with a window manager) the screen is kept
    // as name.png there, for a person to look at; otherwise nothing.
    static void snapshot(const QString& name)
    {
        const QString folder = qEnvironmentVariable("KASJER_SCREENSHOT_DIR");
        if (folder.isEmpty())
            return;
        QTest::qWait(300);
        QGuiApplication::primaryScreen()->grabWindow(0).save(folder + u'/' + name + u".png"_s);
    }

    QString shown(const QString& figure) const { return FWindow->drawerPanel()->shownText(u"PLN"_s, figure); }

private slots:
    void init()
    {
        FDir = std::make_unique<QTemporaryDir>();
        QVERIFY(testsupport::openWindowFixture(FDir->path()));
    }
    void cleanup()
    {
        FWindow.reset();
        testsupport::closeWindowFixture();
        FDir.reset();
    }

    void panelFollowsStoredAndCorrectedCounts()
    {
        QVERIFY(startSignedIn(QByteArray()));
        auto* dock = FWindow->findChild<QDockWidget*>(u"dockDrawer"_s);
        QVERIFY(dock);
        QCOMPARE(dock->windowTitle(), u"Stan kasy"_s);
        // On a screen narrower than 1024 px (the offscreen one is 800) the panel waits to be asked for.
        const bool wide = FWindow->screen()->availableGeometry().width() >= 1024;
        QCOMPARE(dock->isVisible(), wide);
        QAction* toggle = FWindow->findChild<QAction*>(u"actDrawerPanel"_s);
        QCOMPARE(toggle->isChecked(), wide);
        if (!wide)
            toggle->trigger();
        QVERIFY(dock->isVisible());

        const qint32 payIn = store(cash({{200, 5}, {50, 2}}, 0));
        QCOMPARE(shown(u"payins"_s), u"1 100,00 PLN"_s);
        QCOMPARE(shown(u"expected"_s), u"1 100,00 PLN"_s);
        store(cash({{50, 1}}, 1));
        store(cash({{10, 3}}, -1));
        QCOMPARE(shown(u"payouts"_s), u"50,00 PLN"_s);
        QCOMPARE(shown(u"expected"_s), u"1 050,00 PLN"_s);
        QCOMPARE(shown(u"undirected"_s), u"bez kierunku: 1 (30,00 PLN)"_s);

        // A correction replaces the count's earlier figures.
        TCalculating corrected = cash({{200, 4}}, 0);
        corrected.id = payIn;
        FWindow->desk()->store().storeReport(&corrected, nullptr);
        QCOMPARE(shown(u"payins"_s), u"800,00 PLN"_s);
        QCOMPARE(shown(u"expected"_s), u"750,00 PLN"_s);
        // Opening, then one point per directed count.
        QCOMPARE(FWindow->drawerPanel()->chartPoints(u"PLN"_s), 2);
        snapshot(u"panel"_s);
    }

    void blindCloseWithADifference()
    {
        QVERIFY(startSignedIn("[drawer]\nblind=1\n"));
        store(cash({{200, 5}}, 0));
        store(cash({{100, 1}}, 1));

        QAction* action = FWindow->findChild<QAction*>(u"actDrawerClose"_s);
        QVERIFY(action);
        action->trigger();
        TfrmDrawerClose* close = FWindow->drawerCloseWindow();
        QTRY_VERIFY(close->isVisible());
        QVERIFY(!close->expectedShown());
        auto* counted = child<QPushButton>(close, "btnCounted");
        QVERIFY(counted->isVisible());
        QVERIFY(!child<QPushButton>(close, "btnSign")->isEnabled());

        // The count of the drawer comes off the machine: no pay-in dialog, straight into the close.
        QStringList dialogs;
        TDialogs::setModalScript([&](QDialog* d) {
            dialogs << d->windowTitle();
            return int(mrCancel);
        });
        const QString printout =
            testsupport::decodeMachineText(testsupport::readFixture(u"printouts/sarnix/full.txt"_s));
        FWindow->pipeline()->hndOnTaskNewReport(printout);
        QVERIFY2(dialogs.isEmpty(), qPrintable(dialogs.join(u", "_s)));
        QCOMPARE(FWindow->desk()->drawer().session()->counts.size(), 1);
        store(cash({{200, 4}}, -1));
        QCOMPARE(FWindow->desk()->drawer().session()->counts.size(), 2);
        // Blind: neither the expected figure nor the difference is on the screen yet.
        QTableWidget* grid = close->grid();
        for (int row = 0; row < grid->rowCount(); ++row)
            QCOMPARE(grid->item(row, 2)->text(), u"—"_s);

        // From the keyboard: the count taken, the explanation, the second person and Enter.
        counted->setFocus();
        QTest::keyClick(counted, Qt::Key_Space);
        QVERIFY(close->expectedShown());
        const QList<QTableWidgetItem*> pln = grid->findItems(u"PLN"_s, Qt::MatchExactly);
        QVERIFY(!pln.isEmpty());
        QCOMPARE(grid->item(pln.first()->row(), 2)->text(), u"900,00 PLN"_s);
        QCOMPARE(close->focusWidget(), close->explanationEdit());

        TDualControlBox* dual = close->dualControl();
        QCOMPARE(dual->approverBox()->count(), 1);
        QCOMPARE(dual->approverBox()->currentText(), u"Ewa Skarbnik (Skarbnik)"_s);
        dual->passwordEdit()->setFocus();
        snapshot(u"close"_s);
        QTest::keyClicks(dual->passwordEdit(), Password);
        QTest::keyClick(dual->passwordEdit(), Qt::Key_Return);
        QCOMPARE(close->message(), u"Różnica wymaga pisemnego wyjaśnienia."_s);
        QCOMPARE(FWindow->desk()->drawer().closes().size(), 0);

        close->explanationEdit()->insertPlainText(u"Wypłata bez wydruku"_s);
        dual->passwordEdit()->setFocus();
        QTest::keyClicks(dual->passwordEdit(), u"zle-haslo"_s);
        QTest::keyClick(dual->passwordEdit(), Qt::Key_Return);
        QCOMPARE(dual->message(), u"Błędne hasło osoby zatwierdzającej."_s);
        QCOMPARE(FWindow->desk()->drawer().closes().size(), 0);

        TDialogs::queueAnswer(mrNo);
        QTest::keyClicks(dual->passwordEdit(), Password);
        QTest::keyClick(dual->passwordEdit(), Qt::Key_Return);
        QTRY_VERIFY(!close->isVisible());
        const QList<TDrawerCloseRecord> closes = FWindow->desk()->drawer().closes();
        QCOMPARE(closes.size(), 1);
        QVERIFY(closes.first().blind);
        QCOMPARE(closes.first().explanation, u"Wypłata bez wydruku"_s);
        QVERIFY(closes.first().units.value(u"PLN"_s).difference() != 0);
        QCOMPARE(TDialogs::shownTexts().last(), u"Zamknięcie kasy nr 1 zapisane. Wydrukować je?"_s);
        // The next period opens from what was counted.
        QCOMPARE(shown(u"opening"_s), shown(u"expected"_s));
        QCOMPARE(shown(u"payins"_s), u"0,00 PLN"_s);
    }

    // A count of a closed period corrected afterwards: the panel says so, and "Korekta zamknięcia" signs a
    // correcting close on the figure counted then, coins entered by hand included.
    void correctingCloseFromTheMenu()
    {
        QVERIFY(startSignedIn(QByteArray()));
        const qint32 payIn = store(cash({{100, 3}}, 0));
        TfrmDrawerClose* close = FWindow->drawerCloseWindow();
        FWindow->findChild<QAction*>(u"actDrawerClose"_s)->trigger();
        QTRY_VERIFY(close->isVisible());
        store(cash({{100, 2}}, -1));
        child<QLineEdit>(close, "edEntryAmount")->setText(u"100,00"_s);
        child<QPushButton>(close, "btnEntry")->click();
        QCOMPARE(FWindow->desk()->drawer().session()->counted.value(u"PLN"_s).amount,
                 300 * TCalculatingData::AmountScale);
        // The entered amount carries no notes: the 100s differ by one, which needs its word.
        close->explanationEdit()->setPlainText(u"Jeden banknot wpisany ręcznie"_s);
        close->dualControl()->passwordEdit()->setText(Password);
        TDialogs::queueAnswer(mrNo);
        QVERIFY2(close->sign(), qPrintable(close->message()));

        TCalculating corrected = cash({{100, 2}}, 0);
        corrected.id = payIn;
        FWindow->desk()->store().storeReport(&corrected, nullptr);
        QVERIFY(
            child<QLabel>(FWindow->drawerPanel(), "lbDrawerChanged")->text().contains(u"zmieniono po zamknięciu"_s));

        FWindow->findChild<QAction*>(u"actDrawerCorrect"_s)->trigger();
        QTRY_VERIFY(close->isVisible());
        QCOMPARE(close->windowTitle(), u"Korekta zamknięcia kasy"_s);
        const QList<QTableWidgetItem*> pln = close->grid()->findItems(u"PLN"_s, Qt::MatchExactly);
        QVERIFY(!pln.isEmpty());
        QCOMPARE(close->grid()->item(pln.first()->row(), 2)->text(), u"200,00 PLN"_s);
        QCOMPARE(close->grid()->item(pln.first()->row(), 3)->text(), u"300,00 PLN"_s);
        QCOMPARE(close->grid()->item(pln.first()->row(), 4)->text(), u"nadwyżka 100,00 PLN"_s);
        close->explanationEdit()->setPlainText(u"Korekta wpłaty nr 1"_s);
        close->dualControl()->passwordEdit()->setText(Password);
        TDialogs::queueAnswer(mrNo);
        const std::optional<TDrawerCloseRecord> correction = close->sign();
        QVERIFY2(correction, qPrintable(close->message()));
        QCOMPARE(correction->corrects, 1);
        QCOMPARE(FWindow->desk()->drawer().close(1)->correctedBy, correction->id);
    }
};

QTEST_MAIN(TestUiDrawer)
#include "test_ui_drawer.moc"
