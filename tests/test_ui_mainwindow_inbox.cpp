// The main window and the printout inbox, offscreen, every dialog answered through the dialog facade: what
// waits while nobody is signed in, a count that cannot be stored, the printout behind a stored count, and
// the serial line going away and coming back.
#include "base/datafolder.h"
#include "base/journal.h"
#include "devices/devicecontroller.h"
#include "reception/printoutinbox.h"
#include "storage/dbconnection.h"
#include "testsupport.h"
#include "ui/dialogs.h"
#include "ui/lockpanel.h"
#include "ui/loginwindow.h"
#include "ui/mainwindow.h"
#include "ui/printoutswindow.h"
#include "ui/rawprintoutview.h"
#include "users/userstore.h"
#include "windowsupport.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSqlQuery>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using testsupport::child;
using testsupport::signIn;

namespace {

// The direction has to be chosen before the accept button is pressed, because the report dialog
// stays open without one. A count confirmed this way is stored with direction 0, which the queries
// below look for.
int acceptAsPayIn(QDialog* d)
{
    child<QPushButton>(d, "btPayIn")->click();
    child<QPushButton>(d, "btAccept")->click();
    return d->result();
}

QString className(QDialog* d)
{
    return QString::fromLatin1(d->metaObject()->className());
}

} // namespace

class TestMainWindowInbox : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // Decoded text of the fixture. Most tests hand it straight to the pipeline through
    // hndOnTaskNewReport, without a serial line; the one that sends over the line reads the raw
    // bytes of the same fixture.
    QString printout;
    // Filled only by startLockedInBackground. It is a member so that the window outlives that
    // helper and cleanup can destroy it before the folder with its database is removed.
    std::unique_ptr<TfrrMain> FWindow;

    // The program started with /silent, background mode on, no tray: locked, nobody signed in.
    void startLockedInBackground()
    {
        QVERIFY(testsupport::seedUser(1, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("x")));
        QVERIFY(testsupport::writeIni(
            "[GENERAL]\ndevice=1\nport=/dev/kasjer-no-such-port\ntask=1\n[general]\nenableBackgroundMode=1\n"));
        FWindow = std::make_unique<TfrrMain>();
        FWindow->setTrayAvailableCheck([] { return false; });
        QVERIFY(FWindow->FormCreate({QStringLiteral("/silent")}));
        FWindow->show();
        QTRY_VERIFY(FWindow->isLocked());
    }

    int reportsOf(TfrrMain& w, const QString& where)
    {
        return testsupport::scalar(w.connection()->database(),
                                   QStringLiteral("select count(*) from reports where ") + where);
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(testsupport::openWindowFixture(dir->path()));
        printout =
            testsupport::decodeMachineText(testsupport::readFixture(QStringLiteral("printouts/sarnix/full.txt")));
    }

    void cleanup()
    {
        FWindow.reset();
        testsupport::closeWindowFixture();
        dir.reset();
    }

    // After "Wyloguj" nobody is signed in: a printout opens no dialog over the login form and is stored in
    // nobody's name; the next user is told it waits and confirms it.
    void printoutDuringLogoutWaitsForTheNextUser()
    {
        QVERIFY(testsupport::seedUser(1, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("x")));
        QVERIFY(testsupport::seedUser(2, QStringLiteral("Anna"), QStringLiteral("Nowak"), QStringLiteral("y")));
        QVERIFY(testsupport::writeIni("[GENERAL]\ndevice=1\nport=/dev/kasjer-no-such-port\ntask=0\nautoconnect=1\n"));
        TfrrMain w;
        QVERIFY(testsupport::startSignedIn(w, QStringLiteral("Jan Kowalski"), QStringLiteral("x")));
        w.show();

        QStringList dialogs;
        int storedWhileOut = -1;
        int pendingWhileOut = -1;
        TDialogs::setModalScript([&](QDialog* d) {
            dialogs << className(d);
            if (qobject_cast<TfrmLogin*>(d)) {
                w.pipeline()->hndOnTaskNewReport(printout);
                storedWhileOut = reportsOf(w, QStringLiteral("1"));
                pendingWhileOut = w.pipeline()->pendingInInbox();
                return signIn(d, QStringLiteral("Anna Nowak"), QStringLiteral("y"));
            }
            return acceptAsPayIn(d);
        });
        TDialogs::queueAnswer(mrYes);
        child<QAction>(&w, "acLogout")->trigger();
        QCOMPARE(storedWhileOut, 0);
        QCOMPARE(pendingWhileOut, 1);
        QCOMPARE(dialogs, QStringList{QStringLiteral("TfrmLogin")});

        // Offered once the window is up, after the operator was told how many wait.
        QTRY_COMPARE(dialogs, (QStringList{QStringLiteral("TfrmLogin"), QStringLiteral("TfrmReportEdit")}));
        QVERIFY(TDialogs::shownTexts().contains(QStringLiteral(
            "Oczekujące wydruki z urządzenia: 1. Zostaną teraz otwarte do zatwierdzenia, od najstarszego.")));
        QCOMPARE(reportsOf(w, QStringLiteral("id_user = 2 and direction = 0")), 1);
        QCOMPARE(reportsOf(w, QStringLiteral("1")), 1);
        QCOMPARE(w.pipeline()->pendingInInbox(), 0);
    }

    void failedStoreIsSaid_data()
    {
        QTest::addColumn<bool>("background");
        QTest::newRow("signed in") << false;
        QTest::newRow("background mode") << true;
    }

    // A database that refuses the count: the operator (or the lock panel) hears why and where the printout
    // is kept; it stays pending.
    void failedStoreIsSaid()
    {
        QFETCH(bool, background);
        QVERIFY(testsupport::seedUser(1, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("x")));
        QVERIFY(testsupport::writeIni(
            "[GENERAL]\ndevice=1\nport=/dev/kasjer-no-such-port\ntask=1\n[general]\nenableBackgroundMode=1\n"));
        TDialogs::setModalScript([](QDialog* d) {
            if (qobject_cast<TfrmLogin*>(d))
                return signIn(d, QStringLiteral("Jan Kowalski"), QStringLiteral("x"));
            return acceptAsPayIn(d);
        });
        TfrrMain w;
        QVERIFY(w.FormCreate(background ? QStringList{QStringLiteral("/silent")} : QStringList{}));
        w.show();
        if (background)
            QTRY_VERIFY(w.isLocked());
        QSqlQuery q(w.connection()->database());
        QVERIFY(q.exec(QStringLiteral(
            "CREATE TRIGGER fail_reports BEFORE INSERT ON reports BEGIN SELECT RAISE(ABORT, 'disk says no'); END")));
        TDialogs::clearShown();

        w.pipeline()->hndOnTaskNewReport(printout);
        const QList<TInboxPrintout> pending = w.inbox()->list(true);
        QCOMPARE(pending.size(), qsizetype(1));
        auto* notice = child<QLabel>(&w, "lbLockNotice");
        QCOMPARE(notice != nullptr, background);
        if (background) {
            QVERIFY(TDialogs::shownTexts().isEmpty());
            QVERIFY(notice->isVisibleTo(child<QWidget>(&w, "pnlLockForm")));
            QVERIFY2(notice->text().startsWith(QStringLiteral("Raport nie został zapisany: disk says no")),
                     qPrintable(notice->text()));
            QVERIFY(notice->text().contains(pending.first().path));
        } else {
            const QStringList shown = TDialogs::shownTexts();
            QCOMPARE(shown.size(), qsizetype(1));
            QVERIFY2(shown.first().startsWith(QStringLiteral("Raport nie został zapisany: disk says no")),
                     qPrintable(shown.first()));
            QVERIFY(shown.first().contains(pending.first().path));
            QVERIFY(shown.first().contains(QStringLiteral("zostanie przetworzony ponownie")));
            // What to do is said at the desk, never as a command to run.
            QVERIFY(shown.first().contains(QStringLiteral("„Wydruki”")));
            QVERIFY(!shown.first().contains(QStringLiteral("kasjer-cli")));
            QCOMPARE(TDialogs::shownMessages().first().type, TMsgDlgType::Error);
        }
        QCOMPARE(w.lastAddedReportId(), 0);
    }

    // The machine prints the last count again. Signed in: the dialog warns, and the operator opens the earlier
    // report instead or, answering the question, stores it as a new count. In background mode it is not stored
    // and the lock panel says so.
    void reprintIsShownToTheOperator()
    {
        QVERIFY(testsupport::seedUser(1, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("x")));
        QVERIFY(testsupport::writeIni("[GENERAL]\ndevice=1\nport=/dev/kasjer-no-such-port\ntask=0\nautoconnect=1\n"));
        TfrrMain w;
        QVERIFY(testsupport::startSignedIn(w, QStringLiteral("Jan Kowalski"), QStringLiteral("x")));
        TDialogs::setModalScript([](QDialog* d) { return acceptAsPayIn(d); });
        w.pipeline()->hndOnTaskNewReport(printout);
        QCOMPARE(w.lastAddedReportId(), 1);

        QStringList captions;
        QString warning;
        TDialogs::setModalScript([&](QDialog* d) {
            captions << d->windowTitle();
            if (auto* open = child<QPushButton>(d, "btOpenEarlier"); open->isVisible()) {
                warning = child<QLabel>(d, "lbReprint")->text();
                open->click();
            }
            return int(mrCancel);
        });
        w.pipeline()->hndOnTaskNewReport(printout);
        QCOMPARE(captions, (QStringList{QStringLiteral("Dodawanie nowego raportu"), QStringLiteral("Edycja raportu")}));
        QVERIFY2(warning.startsWith(QStringLiteral("Ten wydruk jest powtórzeniem raportu nr 1 z ")),
                 qPrintable(warning));
        QCOMPARE(reportsOf(w, QStringLiteral("1")), 1);
        QCOMPARE(w.inbox()->list().constLast().state, TPrintoutState::Reprint);
        QVERIFY(TDialogs::shownTexts().isEmpty());

        TDialogs::setModalScript([](QDialog* d) { return acceptAsPayIn(d); });
        TDialogs::queueAnswer(mrYes);
        w.pipeline()->hndOnTaskNewReport(printout);
        QCOMPARE(TDialogs::shownTexts(), QStringList{QStringLiteral("Ten wydruk jest powtórzeniem raportu nr 1. Czy "
                                                                    "na pewno zapisać go jako nowy raport?")});
        QCOMPARE(reportsOf(w, QStringLiteral("1")), 2);
        QCOMPARE(w.inbox()->list().constLast().state, TPrintoutState::Stored);
    }

    void reprintInBackgroundIsSaidOnTheLockPanel()
    {
        QVERIFY(testsupport::seedUser(1, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("x")));
        QVERIFY(testsupport::writeIni(
            "[GENERAL]\ndevice=1\nport=/dev/kasjer-no-such-port\ntask=1\n[general]\nenableBackgroundMode=1\n"));
        TfrrMain w;
        QVERIFY(w.FormCreate(QStringList{QStringLiteral("/silent")}));
        w.show();
        QTRY_VERIFY(w.isLocked());
        w.pipeline()->hndOnTaskNewReport(printout);
        w.pipeline()->hndOnTaskNewReport(printout);
        QCOMPARE(reportsOf(w, QStringLiteral("1")), 1);
        const TInboxPrintout reprint = w.inbox()->list().constLast();
        QCOMPARE(reprint.state, TPrintoutState::Reprint);
        QVERIFY(TDialogs::shownTexts().isEmpty());
        auto* notice = child<QLabel>(&w, "lbLockNotice");
        QVERIFY(notice && notice->isVisibleTo(child<QWidget>(&w, "pnlLockForm")));
        QVERIFY2(notice->text().startsWith(QStringLiteral("Ten wydruk jest powtórzeniem raportu nr 1 (urządzenie "
                                                          "wydrukowało go ponownie)")),
                 qPrintable(notice->text()));
        QVERIFY(notice->text().contains(reprint.path));
    }

    // The report dialog of a stored count shows the printout it came from, as the machine sent it.
    void storedCountShowsItsPrintout()
    {
        QVERIFY(testsupport::seedUser(1, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("x")));
        QVERIFY(testsupport::writeIni("[GENERAL]\ndevice=1\nport=/dev/kasjer-no-such-port\ntask=0\nautoconnect=1\n"));
        TfrrMain w;
        QVERIFY(testsupport::startSignedIn(w, QStringLiteral("Jan Kowalski"), QStringLiteral("x")));
        bool offeredBeforeStore = true;
        TDialogs::setModalScript([&](QDialog* d) {
            offeredBeforeStore = child<QPushButton>(d, "btRawPrintout")->isVisible();
            return acceptAsPayIn(d);
        });
        w.pipeline()->hndOnTaskNewReport(printout);
        QCOMPARE(w.lastAddedReportId(), 1);
        QVERIFY(!offeredBeforeStore);
        QTRY_COMPARE(w.reportGrid()->model()->rowCount(), 1);

        QString shownText;
        bool readOnly = false;
        QString caption;
        TDialogs::setModalScript([&](QDialog* d) {
            if (auto* view = qobject_cast<TfrmRawPrintout*>(d)) {
                shownText = view->mmPrintout->toPlainText();
                readOnly = view->mmPrintout->isReadOnly();
                caption = view->lbFile->text();
                return int(mrCancel);
            }
            auto* button = child<QPushButton>(d, "btRawPrintout");
            if (button->isVisible())
                button->click();
            return int(mrCancel);
        });
        emit w.reportGrid()->doubleClicked(w.reportGrid()->model()->index(0, 2));
        QString expected = printout;
        expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        QCOMPARE(shownText, expected);
        QVERIFY(readOnly);
        QCOMPARE(caption, QStringLiteral("Plik: ") + w.inbox()->fileOfReport(1));
    }

    // A pulled adapter is a closed Unix pseudo-terminal here; the Windows reader has its own suite.
#ifndef Q_OS_WIN
    // The serial adapter goes away and comes back under the same name: "Rozłączono", then "Połączono",
    // without a new device set-up.
    void lostLineIsShownAndComesBack()
    {
        QVERIFY(testsupport::seedUser(1, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("x")));
        const QString link = dir->filePath(QStringLiteral("ttyCounter"));
        auto line = std::make_unique<testsupport::TPtyPair>();
        QVERIFY(!line->slavePath().isEmpty());
        QVERIFY(QFile::link(line->slavePath(), link));
        QVERIFY(testsupport::writeIni("[GENERAL]\ndevice=1\nport=" + link.toUtf8() + "\ntask=1\n"));
        TfrrMain w;
        QVERIFY(testsupport::startSignedIn(w, QStringLiteral("Jan Kowalski"), QStringLiteral("x")));
        auto* status = child<QLabel>(&w, "sblbStatus");
        QTRY_COMPARE(status->text(), QStringLiteral("Połączono"));
        const TDevController* controller = w.devController();

        line.reset();
        QTRY_COMPARE(status->text(), QStringLiteral("Rozłączono"));
        QVERIFY(!status->toolTip().isEmpty());
        testsupport::TPtyPair second;
        QVERIFY(QFile::remove(link));
        QVERIFY(QFile::link(second.slavePath(), link));
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Połączono"), 15000);
        QCOMPARE(w.devController(), controller);
        QVERIFY(testsupport::journalText().contains(QStringLiteral("is back, reception resumed")));
    }

    // The operator keeps the report dialog open while the machine prints the next count: that count is read from
    // the line and kept in the inbox before the dialog closes, and its own dialog follows.
    void printoutSentWhileTheDialogIsOpenIsKeptAtOnce()
    {
        QVERIFY(testsupport::seedUser(1, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("x")));
        testsupport::TPtyPair line;
        QVERIFY(!line.slavePath().isEmpty());
        QVERIFY(testsupport::writeIni("[GENERAL]\ndevice=1\nport=" + line.slavePath().toUtf8() + "\ntask=1\n"));
        TfrrMain w;
        QVERIFY(testsupport::startSignedIn(w, QStringLiteral("Jan Kowalski"), QStringLiteral("x")));
        QTRY_COMPARE(child<QLabel>(&w, "sblbStatus")->text(), QStringLiteral("Połączono"));
        const QByteArray bytes = testsupport::readFixture(QStringLiteral("printouts/sarnix/full.txt"));
        QVERIFY(bytes.endsWith(w.devController()->RsEOT()));
        // The next count, printed a little later (the same bytes again would be a reprint of the first).
        const QByteArray next = QByteArray(bytes).replace("10:15:02", "10:17:40");
        QVERIFY(next != bytes);

        int dialogs = 0;
        bool keptWhileOpen = false;
        TDialogs::setModalScript([&](QDialog* d) {
            // The dialog's own event loop runs while the machine prints.
            if (++dialogs == 1)
                keptWhileOpen =
                    line.send(next) && QTest::qWaitFor([&] { return w.inbox()->list().size() == 2; }, 10000);
            return acceptAsPayIn(d);
        });
        QVERIFY(line.send(bytes));
        QTRY_COMPARE(dialogs, 2);
        QVERIFY(keptWhileOpen);
        QCOMPARE(reportsOf(w, QStringLiteral("direction = 0")), 2);
        QCOMPARE(w.pipeline()->pendingInInbox(), 0);
    }
#endif

    void lockPanelSignInCancelled_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Escape") << true;
        QTest::newRow("window closed") << false;
    }

    // Cancelling the sign-in opened from the lock panel returns to it: the program keeps running in background
    // mode and stores what the machine prints; ending it is the panel's own button, which asks first.
    void lockPanelSignInCancelled()
    {
        QFETCH(bool, escape);
        startLockedInBackground();
        TfrrMain& w = *FWindow;
        int loginShown = 0;
        int reportDialogs = 0;
        TDialogs::setModalScript([&](QDialog* d) {
            if (!qobject_cast<TfrmLogin*>(d)) {
                ++reportDialogs;
                return int(mrCancel);
            }
            ++loginShown;
            if (escape)
                QTest::keyClick(d, Qt::Key_Escape);
            else
                d->close();
            return d->result();
        });
        QTest::mouseClick(child<QWidget>(&w, "pnlLockForm"), Qt::LeftButton);
        QCOMPARE(loginShown, 1);
        QVERIFY(w.isLocked());
        QVERIFY(w.isVisible());
        const QString journal = testsupport::journalText();
        QVERIFY(journal.contains(QStringLiteral("login cancelled - back to background mode")));
        QVERIFY(!journal.contains(QStringLiteral("login aborted - close application")));

        w.pipeline()->hndOnTaskNewReport(printout);
        QCOMPARE(reportsOf(w, QStringLiteral("id_user is null")), 1);
        QCOMPARE(reportDialogs, 0);

        // The panel's own button ends the program, after a question; No keeps it running.
        TDialogs::clearShown();
        TDialogs::queueAnswer(mrNo);
        child<QPushButton>(&w, "btLockExit")->click();
        QCOMPARE(TDialogs::shownTexts(), QStringList{QStringLiteral("Czy aplikacja ma zostać zamknięta?")});
        QVERIFY(w.isVisible());
        QVERIFY(w.isLocked());
    }

    // Without a tray, what a background count gave to check is on the lock panel and is listed to the next user
    // who signs in.
    void backgroundAlertsReachTheNextUser()
    {
        startLockedInBackground();
        TfrrMain& w = *FWindow;
        QString text = printout;
        // Raises the printed total of accepted notes from 30 to 31 and leaves the lines alone, so
        // the total no longer matches their sum of 30. The count is stored all the same, and the
        // mismatch becomes the alert followed here.
        text.replace(QStringLiteral("Suma         30     3     3160"),
                     QStringLiteral("Suma         31     3     3160"));
        w.pipeline()->hndOnTaskNewReport(text);
        QCOMPARE(reportsOf(w, QStringLiteral("1")), 1);
        auto* notice = child<QLabel>(&w, "lbLockNotice");
        QVERIFY(notice->isVisibleTo(child<QWidget>(&w, "pnlLockForm")));
        QVERIFY2(notice->text().contains(QStringLiteral("Suma z wydruku (przyjęte 31 szt.) nie zgadza się z pozycjami "
                                                        "(przyjęte 30 szt.)")),
                 qPrintable(notice->text()));

        TDialogs::setModalScript([](QDialog* d) {
            if (qobject_cast<TfrmLogin*>(d))
                return signIn(d, QStringLiteral("Jan Kowalski"), QStringLiteral("x"));
            return acceptAsPayIn(d);
        });
        TDialogs::clearShown();
        TDialogs::queueAnswer(mrYes);
        child<QAction>(&w, "acLogout")->trigger();
        QVERIFY(!w.isLocked());
        // Finds the first message that lists the background counts, or gives one with an empty
        // text when there is none yet. That lets the check below poll until the message has been
        // shown.
        const auto told = [] {
            for (const TDialogs::TShownMessage& m : TDialogs::shownMessages())
                if (m.text.startsWith(QStringLiteral("Podczas pracy w tle (bez operatora) przyjęto liczenia")))
                    return m;
            return TDialogs::TShownMessage{TMsgDlgType::Information, QString()};
        };
        QTRY_VERIFY2(!told().text.isEmpty(), qPrintable(TDialogs::shownTexts().join(u'|')));
        QCOMPARE(told().type, TMsgDlgType::Warning);
        QVERIFY(told().text.contains(QStringLiteral("Suma z wydruku (przyjęte 31 szt.)")));
    }

    // Every event of background mode stays on the lock panel until somebody signs in: counts to check first,
    // the others newest first, each whole; the count to check is named by its report number, on the panel and
    // in the list shown after the sign-in.
    void lockPanelHoldsEveryEvent()
    {
        startLockedInBackground();
        TfrrMain& w = *FWindow;
        auto* panel = dynamic_cast<TLockPanel*>(child<QWidget>(&w, "pnlLockForm"));
        QVERIFY(panel);
        w.pipeline()->hndOnTaskNewReport(printout);
        w.pipeline()->hndOnTaskNewReport(printout);
        QString mismatch = testsupport::printedLater(printout, 60);
        mismatch.replace(QStringLiteral("Suma         30     3     3160"),
                         QStringLiteral("Suma         31     3     3160"));
        w.pipeline()->hndOnTaskNewReport(mismatch);
        w.pipeline()->hndOnTaskNewReport(printout);
        QCOMPARE(reportsOf(w, QStringLiteral("1")), 2);

        const QStringList notices = panel->notices();
        QCOMPARE(notices.size(), qsizetype(3));
        QVERIFY2(notices.at(0).contains(QStringLiteral("(raport nr 2) – Uwaga!")), qPrintable(notices.at(0)));
        QVERIFY(notices.at(1).startsWith(QStringLiteral("Ten wydruk jest powtórzeniem raportu nr 1")));
        QVERIFY(notices.at(2).startsWith(QStringLiteral("Ten wydruk jest powtórzeniem raportu nr 1")));
        const QList<TInboxPrintout> printouts = w.inbox()->list();
        QVERIFY(notices.at(1).contains(printouts.constLast().path));
        QVERIFY(notices.at(2).contains(printouts.at(1).path));
        for (const QString& text : notices) {
            QVERIFY2(!text.contains(QStringLiteral("kasjer-cli")), qPrintable(text));
            QVERIFY2(text.contains(QStringLiteral("Wydruki")) || text.contains(QStringLiteral("Uwaga!")),
                     qPrintable(text));
        }
        // Each whole: a label of its own that wraps, in a list that scrolls.
        for (QLabel* label : panel->findChildren<QLabel*>(QStringLiteral("lbLockNotice"))) {
            QVERIFY(label->wordWrap());
            QCOMPARE(label->maximumHeight(), QWIDGETSIZE_MAX);
        }
        QVERIFY(panel->findChild<QScrollArea*>());

        TDialogs::setModalScript([](QDialog* d) {
            if (qobject_cast<TfrmLogin*>(d))
                return signIn(d, QStringLiteral("Jan Kowalski"), QStringLiteral("x"));
            return acceptAsPayIn(d);
        });
        TDialogs::clearShown();
        // Nobody is signed in: the panel leads to the sign-in without asking to sign anybody out.
        QTest::mouseClick(panel, Qt::LeftButton);
        QVERIFY(!w.isLocked());
        QTRY_VERIFY2(TDialogs::shownTexts().join(u'|').contains(QStringLiteral("(raport nr 2)")),
                     qPrintable(TDialogs::shownTexts().join(u'|')));
        QVERIFY(!TDialogs::shownTexts().join(u'|').contains(QStringLiteral("Nastąpi wylogowanie")));
        QVERIFY(panel->notices().isEmpty());
    }

    void cancelledPrintoutReopenedFromTheWindow_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("button") << QStringLiteral("button");
        QTest::newRow("Enter on the row") << QStringLiteral("enter");
        QTest::newRow("Alt+O") << QStringLiteral("alt");
    }

    // A printout whose report dialog was cancelled is listed in "Wydruki" as cancelled, with what it counted,
    // opened from there once more, by mouse or keyboard, and stored; a stored one cannot be opened again.
    void cancelledPrintoutReopenedFromTheWindow()
    {
        QFETCH(QString, how);
        QVERIFY(testsupport::seedUser(1, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("x")));
        QVERIFY(testsupport::writeIni("[GENERAL]\ndevice=1\nport=/dev/kasjer-no-such-port\ntask=0\nautoconnect=1\n"));
        TfrrMain w;
        QVERIFY(testsupport::startSignedIn(w, QStringLiteral("Jan Kowalski"), QStringLiteral("x")));
        w.show();
        TDialogs::setModalScript([](QDialog* d) {
            // Cancelled, and the operator confirms the discard.
            TDialogs::queueAnswer(mrYes);
            child<QPushButton>(d, "btCancel")->click();
            return d->result();
        });
        w.pipeline()->hndOnTaskNewReport(printout);
        QCOMPARE(reportsOf(w, QStringLiteral("1")), 0);

        child<QAction>(&w, "actPrintouts")->trigger();
        TfrmPrintouts* window = w.printoutsWindow();
        QVERIFY(window->isVisible());
        QTableWidget* grid = window->grid();
        QCOMPARE(grid->rowCount(), 1);
        QCOMPARE(grid->item(0, TfrmPrintouts::colState)->text(), QStringLiteral("anulowany"));
        QVERIFY(grid->item(0, TfrmPrintouts::colDetail)->text().startsWith(QStringLiteral("Jan Kowalski")));
        QCOMPARE(grid->item(0, TfrmPrintouts::colModel)->text(), QStringLiteral("Norvex Sarnix"));
        QCOMPARE(grid->item(0, TfrmPrintouts::colCurrency)->text(), QStringLiteral("PLN"));
        QCOMPARE(grid->item(0, TfrmPrintouts::colAmount)->text(), QStringLiteral("3 160,00"));
        QCOMPARE(grid->item(0, TfrmPrintouts::colPieces)->text(), QStringLiteral("30"));
        // The newest row is current from the start: the keyboard opens it at once.
        QCOMPARE(grid->currentRow(), 0);
        QVERIFY(window->openButton()->isEnabled());

        int shownAgain = 0;
        TDialogs::setModalScript([&](QDialog* d) {
            ++shownAgain;
            return acceptAsPayIn(d);
        });
        if (how == QStringLiteral("button")) {
            window->openButton()->click();
        } else {
            window->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(window));
            grid->setFocus();
            if (how == QStringLiteral("enter"))
                QTest::keyClick(grid, Qt::Key_Return);
            else
                QTest::keyClick(grid, Qt::Key_O, Qt::AltModifier);
        }
        // A mnemonic clicks its button a moment later, as a click that is seen.
        QTRY_COMPARE(shownAgain, 1);
        QCOMPARE(reportsOf(w, QStringLiteral("id_user = 1 and direction = 0")), 1);
        QCOMPARE(w.inbox()->list().first().state, TPrintoutState::Stored);
        QCOMPARE(grid->item(0, TfrmPrintouts::colState)->text(), QStringLiteral("zapisany jako raport nr 1"));
        QVERIFY(!window->openButton()->isEnabled());

        // Stored once: the pipeline itself refuses it a second time, whoever asks.
        QVERIFY(w.pipeline()->reopenPrintout(w.inbox()->list().first().path));
        QCOMPARE(shownAgain, 1);
        QCOMPARE(reportsOf(w, QStringLiteral("1")), 1);
    }
    void printoutFacts_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<quint8>("deskModel");
        QTest::addColumn<QStringList>("facts"); // model, unit, amount, pieces
        QTest::newRow("the desk's model") << QStringLiteral("printouts/sarnix/full.txt") << TDeviceType::Sarnix
                                          << QStringList{QStringLiteral("Norvex Sarnix"), QStringLiteral("PLN"),
                                                         QStringLiteral("3 160,00"), QStringLiteral("30")};
        QTest::newRow("another model's printout") << QStringLiteral("printouts/pelta/full.txt") << TDeviceType::Sarnix
                                                  << QStringList{QStringLiteral("Norvex Pelta"), QStringLiteral("PLN"),
                                                                 QStringLiteral("2 700,00"), QStringLiteral("19")};
        QTest::newRow("vouchers") << QStringLiteral("printouts/tornel/voucher.txt") << TDeviceType::Tornel
                                  << QStringList{QStringLiteral("Norvex Tornel"), QStringLiteral("BON"),
                                                 QStringLiteral("75,50"), QStringLiteral("3")};
        QTest::newRow("no count in it") << QString() << TDeviceType::Sarnix
                                        << QStringList{QString(), QString(), QString(), QString()};
    }

    // What each printout is, read from its text when listed.
    void printoutFacts()
    {
        QFETCH(QString, fixture);
        QFETCH(quint8, deskModel);
        QFETCH(QStringList, facts);
        TPrintoutInbox inbox(dir->path());
        TfrmPrintouts window(inbox, {});
        const QString text = fixture.isEmpty() ? QStringLiteral("nic tu nie ma\r\n")
                                               : testsupport::decodeMachineText(testsupport::readFixture(fixture));
        const TfrmPrintouts::TFacts found = window.factsOf(text, deskModel);
        QCOMPARE((QStringList{found.model, found.currency, found.amount, found.pieces}), facts);
    }

    // A Sarnix printout on a desk set to Tornel never meets the Tornel marker: said as the other model's printout
    // (never incomplete, no reprint asked for), and taken up as that model from "Wydruki" on the operator's word.
    void otherModelsPrintoutTakenUpAsThatModel()
    {
        QVERIFY(testsupport::seedUser(1, QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("x")));
        QVERIFY(testsupport::writeIni("[GENERAL]\ndevice=2\nport=/dev/kasjer-no-such-port\ntask=0\nautoconnect=1\n"));
        TfrrMain w;
        QVERIFY(testsupport::startSignedIn(w, QStringLiteral("Jan Kowalski"), QStringLiteral("x")));
        w.show();
        const QString file = w.inbox()->receive(testsupport::readFixture(QStringLiteral("printouts/sarnix/full.txt")),
                                                QStringLiteral("serial"));
        TDialogs::clearShown();
        w.pipeline()->takeUpUnfinished(
            QString::fromLatin1(testsupport::readFixture(QStringLiteral("printouts/sarnix/full.txt"))), file,
            QStringLiteral("the line stayed quiet for 5 s before the end marker"));
        const QString said = QStringLiteral("wydruk wygląda na wydruk urządzenia Sarnix, a wybrane jest Tornel");
        QVERIFY2(TDialogs::shownTexts().join(u'|').contains(said), qPrintable(TDialogs::shownTexts().join(u'|')));
        QVERIFY(!TDialogs::shownTexts().join(u'|').contains(QStringLiteral("Wydrukuj raport ponownie")));
        QCOMPARE(w.inbox()->find(file).reason, said);

        child<QAction>(&w, "actPrintouts")->trigger();
        TfrmPrintouts* window = w.printoutsWindow();
        window->grid()->selectRow(0);
        QVERIFY(window->openAsModelButton()->isVisible());
        QCOMPARE(window->openAsModelButton()->text(), QStringLiteral("Zapisz jako wydruk urządzenia Sarnix"));
        TDialogs::setModalScript([](QDialog* d) { return acceptAsPayIn(d); });
        window->openAsModelButton()->click();
        QCOMPARE(reportsOf(w, QStringLiteral("id_user = 1 and direction = 0 and amount = 3160")), 1);
        QCOMPARE(w.inbox()->find(file).state, TPrintoutState::Stored);
        QVERIFY(!window->openAsModelButton()->isVisible());
    }
};

QTEST_MAIN(TestMainWindowInbox)
#include "test_ui_mainwindow_inbox.moc"
