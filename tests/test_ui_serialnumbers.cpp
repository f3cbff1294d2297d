// Serial numbers in the desktop program, offscreen: the red band and marked rows of the report dialog, the
// alerts of background mode, the search window, the suspect list window and the index fill's progress bar.
#include "base/codepage.h"
#include "base/datafolder.h"
#include "base/journal.h"
#include "storage/dbconnection.h"
#include "storage/serialindex.h"
#include "storage/statements.h"
#include "storage/watchlist.h"
#include "ui/dialogs.h"
#include "ui/loginwindow.h"
#include "ui/mainwindow.h"
#include "ui/reporteditdialog.h"
#include "ui/reportgridcolumns.h"
#include "ui/serialsearchwindow.h"
#include "ui/watchlistwindow.h"
#include "users/userstore.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSqlQuery>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "testsupport.h"
#include "windowsupport.h"

using testsupport::child;
using testsupport::signIn;

namespace {

// The fixtures are stored as Windows-1250 bytes, while the pipeline is handed decoded text.
QString printout(const char* fixture)
{
    return decodeWindows1250(testsupport::readFixture(QString::fromLatin1(fixture)));
}

// What the report dialog showed when it opened.
struct TShownDialog
{
    bool bandVisible = false;
    QString band;
    QList<int> markedRows;
    bool readOnly = false;
};

// Has to run inside the modal script, while the dialog and its widgets still exist. It copies
// plain values, so the result can be checked after the dialog has gone.
TShownDialog look(QDialog* d)
{
    TShownDialog shown;
    auto* band = child<QLabel>(d, "lbSerialAlerts");
    // isHidden() reports the widget's own hidden state, whereas isVisible() would also be false
    // whenever a parent is not on screen.
    shown.bandVisible = !band->isHidden();
    shown.band = band->text();
    auto* grid = child<QTableWidget>(d, "sgSerialNo");
    for (int row = 0; row < grid->rowCount(); ++row) {
        // A row counts as marked when its third cell has a background brush. The cell must exist
        // in every row, since item() returns null for an unset one.
        if (grid->item(row, 2)->background().style() != Qt::NoBrush)
            shown.markedRows << row;
    }
    shown.readOnly = !child<QLabel>(d, "lbReadOnly")->isHidden();
    return shown;
}

} // namespace

class TestUiSerialNumbers : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;

    // The password has to stay the same as the one start() types. A failing QVERIFY here leaves
    // just this helper, so the calling test carries on and then fails at sign-in.
    void seedUser(int group, const QString& name, const QString& surname)
    {
        QVERIFY(testsupport::seedUser(group, name, surname, QStringLiteral("x")));
    }

    // Signs the given user in; every later modal run is up to the test.
    bool start(TfrrMain& w, const QString& user)
    {
        // The script stays installed after this returns, so it holds the user name by value.
        // Dialogs other than the login are cancelled until the test sets its own script.
        TDialogs::setModalScript([user](QDialog* d) {
            if (qobject_cast<TfrmLogin*>(d))
                return signIn(d, user, QStringLiteral("x"));
            return int(mrCancel);
        });
        return w.FormCreate({});
    }

private slots:
    void init()
    {
        // A fresh directory gives each test its own database, which is why the tests can expect
        // report numbers to start at 1.
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(testsupport::openWindowFixture(dir->path()));
        // The port names a device that does not exist, so the counts come from the tests' direct
        // calls to hndOnTaskNewReport().
        QVERIFY(testsupport::writeIni(
            "[GENERAL]\ndevice=1\nport=/dev/kasjer-no-such-port\ntask=1\n[general]\nenableBackgroundMode=1\n"));
    }

    void cleanup()
    {
        // The fixture is closed first, because resetting the pointer deletes the directory it
        // works in.
        testsupport::closeWindowFixture();
        dir.reset();
    }

    void reportDialogShowsTheAlerts()
    {
        seedUser(2, QStringLiteral("Anna"), QStringLiteral("Nowak"));
        TfrrMain w;
        QVERIFY(start(w, QStringLiteral("Anna Nowak")));
        TSuspectList::Import(
            w.connection()->FDQuery1(),
            TSuspectList::ParseCsv(testsupport::readFixture(QStringLiteral("flagged/utf8.csv"))).entries);

        QList<TShownDialog> shown;
        // The dialog is read before the click, as pressing the button may change or close it. The
        // same script serves all three openings below, so shown holds them in order: first count,
        // stored count, second count.
        TDialogs::setModalScript([&shown](QDialog* d) {
            shown << look(d);
            child<QPushButton>(d, "btPayIn")->click();
            return int(mrOk);
        });
        // Suspects: AB1234567 (PLN 200), CD7654321 (any), GH9988776 (PLN, any denomination).
        w.pipeline()->hndOnTaskNewReport(printout("printouts/sarnix/full.txt"));
        // A stored count opened again shows the alerts kept with it, and raises none of its own.
        w.openStoredReport(1);
        // Twice in the count, and every number stored before.
        w.pipeline()->hndOnTaskNewReport(printout("printouts/sarnix/repeated.txt"));

        QCOMPARE(shown.size(), 3);
        QVERIFY(shown[0].bandVisible);
        QVERIFY2(shown[0].band.startsWith(QStringLiteral("Uwaga! Numery seryjne do sprawdzenia:\n")),
                 qPrintable(shown[0].band));
        QVERIFY(shown[0].band.contains(
            QStringLiteral("Numer AB1234567 jest na liście podejrzanych numerów: Komunikat NBP 12/2026 – fałszywka")));
        // Rows 0, 2 and 4 of the five hold the three suspects; the other two numbers are new to
        // the database and stay unmarked.
        QCOMPARE(shown[0].markedRows, (QList<int>{0, 2, 4}));

        QVERIFY(shown[1].bandVisible);
        // The stored count has a different heading, and its alert text carries the kind in front
        // and the state "(otwarty)" behind. No check runs on reopening, so no rows are marked.
        QVERIFY2(shown[1].band.startsWith(QStringLiteral("Alerty zapisane z tym liczeniem:\n")),
                 qPrintable(shown[1].band));
        QVERIFY(shown[1].band.contains(QStringLiteral(
            "numer z listy podejrzanych – Numer AB1234567 jest na liście podejrzanych numerów: Komunikat NBP 12/2026 "
            "– fałszywka (otwarty)")));
        QVERIFY(!shown[1].band.contains(QStringLiteral("Uwaga!")));
        QVERIFY(shown[1].markedRows.isEmpty());

        QVERIFY(shown[2].bandVisible);
        // The suspects come first and are all listed; numbers stored before fill what room is left.
        const QStringList band = shown[2].band.split(u'\n');
        // Seven lines are the heading, five alerts and the closing remainder line. With "3 więcej"
        // in that last line, the count raised 5 + 3 = 8 alerts.
        QCOMPARE(band.size(), 7);
        QVERIFY2(band[1].startsWith(QStringLiteral("Numer AB1234567 jest na liście podejrzanych numerów")),
                 qPrintable(band[1]));
        QVERIFY2(band[3].startsWith(QStringLiteral("Numer GH9988776 jest na liście podejrzanych numerów")),
                 qPrintable(band[3]));
        QVERIFY2(band[4].startsWith(QStringLiteral("Numer AB1234567 był już przyjęty: raport nr 1 z ")),
                 qPrintable(band[4]));
        QCOMPARE(band[6], QStringLiteral("… i 3 więcej (wszystkie w zakładce „Numery seryjne”)"));
        // The numbers were all stored with the first count, so every row is marked now, not just
        // the suspects.
        QCOMPARE(shown[2].markedRows, (QList<int>{0, 1, 2, 3, 4}));

        // Every count was stored, alerts or not.
        QSqlQuery q(w.connection()->database());
        QVERIFY(q.exec(QStringLiteral("select count(*) from reports")) && q.next());
        // Three dialogs were confirmed but two reports exist: reopening the stored one did not add
        // another.
        QCOMPARE(q.value(0).toInt(), 2);

        // Both are marked in the grid, their kinds in the tooltip.
        auto* delegate = dynamic_cast<TReportGridDelegate*>(w.reportGrid()->itemDelegate());
        QVERIFY(delegate);
        QAbstractItemModel* model = w.reportGrid()->model();
        // The grid may fill only once events are processed, so this waits for the rows. The newest
        // count is on top: row 0 is the second count, row 1 the first.
        QTRY_COMPARE(model->rowCount(), 2);
        const QString newest = delegate->alertToolTip(model->index(0, 0));
        QVERIFY2(newest.contains(QStringLiteral("numer seryjny powtórzony w liczeniu")), qPrintable(newest));
        QVERIFY2(newest.contains(QStringLiteral("numer seryjny już przyjęty")), qPrintable(newest));
        QVERIFY(delegate->alertToolTip(model->index(1, 0)).contains(QStringLiteral("numer z listy podejrzanych")));

        // The selected count's protocol of its difference: previewed, and saved as PDF from the preview.
        w.reportGrid()->setCurrentIndex(model->index(1, 0));
        const QString pdf = dir->filePath(QStringLiteral("protokol.pdf"));
        QString previewName;
        // Queued ahead of the trigger, since the preview and the save from within it both run
        // before trigger() returns.
        TDialogs::queueFileName(pdf);
        TDialogs::setModalScript([&previewName](QDialog* d) {
            previewName = d->objectName();
            // If the action is missing, no PDF is written and the text checks below fail, so the
            // script needs no check of its own.
            if (auto* save = d->findChild<QAction*>(QStringLiteral("actSavePdf")))
                save->trigger();
            return int(mrCancel);
        });
        w.findChild<QAction*>(QStringLiteral("actProtocol"))->trigger();
        QCOMPARE(previewName, QStringLiteral("pvProtocol"));
        const QString text = testsupport::pdfToText(pdf, {});
        QVERIFY2(text.contains(QStringLiteral("Protokół różnicy")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Komunikat NBP 12/2026")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Anna Nowak")), qPrintable(text));
    }

    void backgroundAlertsGoToTheJournal()
    {
        seedUser(1, QStringLiteral("Jan"), QStringLiteral("Kowalski"));
        TfrrMain w;
        // With "/silent" the window starts without a login dialog, so start() and its sign-in
        // script are not used here.
        QVERIFY(w.FormCreate({QStringLiteral("/silent")}));
        w.pipeline()->hndOnTaskNewReport(printout("printouts/sarnix/repeated.txt"));
        QCOMPARE(w.lastAddedReportId(), 1);
        // The journal names the repeated number and how often it occurs, in English, unlike the
        // Polish text of the dialog's band.
        QVERIFY(testsupport::journalEntries().contains(QStringLiteral(
            "[Warning] TSerialAlertCheck.check - serial number AB1234567 appears 2 times in this count")));
    }

    void searchWindowFindsOpensAndExports()
    {
        seedUser(3, QStringLiteral("Ola"), QStringLiteral("Lis"));
        TfrrMain w;
        QVERIFY(start(w, QStringLiteral("Ola Lis")));
        // Stored in background so that no dialog is involved.
        w.pipeline()->setMethodAfterCalculating(w.pipeline()->backgroundAction());
        // The order matters: full.txt becomes report 1 and repeated.txt report 2, and the hits
        // below are checked by these numbers.
        w.pipeline()->hndOnTaskNewReport(printout("printouts/sarnix/full.txt"));
        w.pipeline()->hndOnTaskNewReport(printout("printouts/sarnix/repeated.txt"));

        QAction* search = child<QAction>(&w, "actSerialSearch");
        QCOMPARE(search->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));
        search->trigger();
        // The search window is a child of the main window and not modal: trigger() has returned
        // and it is still visible.
        auto* window = w.findChild<TfrmSerialSearch*>();
        QVERIFY(window && window->isVisible());

        // A lone star has no characters to search for. It is refused with a message in lbInfo, not
        // answered with every stored number.
        window->edSerial->setText(QStringLiteral("*"));
        QVERIFY(!window->Search());
        QVERIFY(!window->lbInfo->text().isEmpty());

        // Typed in lower case on purpose: the prefix must still find numbers stored in capitals.
        window->edSerial->setText(QStringLiteral("ab123456*"));
        QVERIFY(window->Search());
        // AB1234567 in report 2 (twice), in report 1, then AB1234568 in report 1.
        QCOMPARE(window->sgHits->rowCount(), 4);
        // Hits are ordered by number and, within one number, with the later report first. Rows 0
        // and 1 are therefore report 2, row 2 is report 1, and row 3 is the other number.
        QCOMPARE(window->sgHits->item(0, TfrmSerialSearch::colSerial)->text(), QStringLiteral("AB1234567"));
        QCOMPARE(window->sgHits->item(0, TfrmSerialSearch::colReport)->text(), QStringLiteral("2"));
        QCOMPARE(window->sgHits->item(3, TfrmSerialSearch::colSerial)->text(), QStringLiteral("AB1234568"));
        QCOMPARE(window->sgHits->item(3, TfrmSerialSearch::colDenom)->text(), QStringLiteral("200"));
        QCOMPARE(window->lbInfo->text(), QStringLiteral("Znaleziono: 4"));

        // A double click opens the count with the grid's rules: read-only for this group.
        QList<TShownDialog> opened;
        TDialogs::setModalScript([&opened](QDialog* d) {
            opened << look(d);
            return int(mrCancel);
        });
        // Emitting the signal directly reaches the same handler as a real double click, without
        // working out where the cell is on screen.
        emit window->sgHits->cellDoubleClicked(3, 0);
        QCOMPARE(opened.size(), 1);
        QVERIFY(opened.first().readOnly);
        // Enter on a selected hit opens it too, and does not search again.
        window->sgHits->setCurrentCell(0, 0);
        window->sgHits->setFocus();
        QTest::keyClick(window->sgHits, Qt::Key_Return);
        QCOMPARE(opened.size(), 2);
        QCOMPARE(window->sgHits->rowCount(), 4);
        // A repeated search would find the same four rows, so the row count alone would not reveal
        // it; the kept selection is checked as well.
        QCOMPARE(window->sgHits->currentRow(), 0);

        const QString csv = dir->filePath(QStringLiteral("hits.csv"));
        TDialogs::queueFileName(csv);
        QVERIFY(window->ExportCsv());
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // Fields are separated by semicolons and lines end in CRLF. The first hit follows the
        // header at once, so the file keeps the order of the table.
        QVERIFY(bytes.startsWith("numer_seryjny;nominal;waluta;numer_raportu;data;operator;operacja\r\n"
                                 "AB1234567;200;PLN;2;"));
        // Stored by the background action: the signed-in operator, no direction.
        QVERIFY(bytes.contains("\r\nAB1234568;200;PLN;1;"));
        QVERIFY(bytes.endsWith(";Ola Lis;\r\n"));
        // One header and four hits, each ended by CRLF, the last one included.
        QCOMPARE(bytes.count("\r\n"), 5);
    }

    void suspectListIsForAdministratorAndTreasurer_data()
    {
        QTest::addColumn<int>("group");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("Administrator") << 1 << true;
        QTest::newRow("Skarbnik") << 2 << true;
        QTest::newRow("Rozado") << 3 << false;
    }

    void suspectListIsForAdministratorAndTreasurer()
    {
        QFETCH(int, group);
        QFETCH(bool, allowed);
        seedUser(group, QStringLiteral("Ewa"), QStringLiteral("Bok"));
        TfrrMain w;
        QVERIFY(start(w, QStringLiteral("Ewa Bok")));
        QStringList windows;
        // Set after start(), so the login dialog is not recorded. An empty list then means that
        // the action opened no modal window at all.
        TDialogs::setModalScript([&windows](QDialog* d) {
            windows << QString::fromLatin1(d->metaObject()->className());
            return int(mrCancel);
        });
        child<QAction>(&w, "actSuspectList")->trigger();
        QCOMPARE(windows, allowed ? QStringList{QStringLiteral("TfrmSuspectList")} : QStringList{});
        // Comparing with !allowed checks both directions: a refused group sees the message, and an
        // allowed group must not.
        QCOMPARE(
            TDialogs::shownTexts().contains(QStringLiteral("Brak uprawnień do zarządzania listą podejrzanych numerów")),
            !allowed);
    }

    void suspectWindowImportsAndClears()
    {
        TDbConnection db(QStringLiteral("suspectwindow"));
        QVERIFY(db.startUp(TDataFolder::databasePath()));
        // The window works on a query of this connection and is declared after it, so it is
        // destroyed first. Neither a main window nor a sign-in is needed.
        TfrmSuspectList window(db.FDQuery1());
        window.Refresh();
        QCOMPARE(window.sgSuspects->rowCount(), 0);
        QVERIFY(!window.btClear->isEnabled());

        TDialogs::queueFileName(testsupport::dataPath(QStringLiteral("flagged/bad.csv")));
        // The return value counts the accepted rows: the file gives 2 entries and 5 skipped rows.
        // Bad rows do not stop the import of the good ones.
        QCOMPARE(window.ImportFile(), 2);
        QCOMPARE(window.sgSuspects->rowCount(), 2);
        QCOMPARE(window.lbCount->text(), QStringLiteral("Liczba numerów na liście: 2"));
        const QList<TDialogs::TShownMessage> messages = TDialogs::shownMessages();
        // The five skipped rows are gathered in a single warning, each with its line number and
        // reason, not shown one by one.
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().type, TMsgDlgType::Warning);
        QVERIFY2(
            messages.first().text.contains(QStringLiteral("Pominięte wiersze (5):\nwiersz 3: brak numeru seryjnego")),
            qPrintable(messages.first().text));

        // Declining keeps the list; agreeing empties it.
        TDialogs::queueAnswer(mrNo);
        // The confirmation is answered from the queue, so each answer must be queued before its
        // ClearList() call. A declined question returns false.
        QVERIFY(!window.ClearList());
        QCOMPARE(window.sgSuspects->rowCount(), 2);
        TDialogs::queueAnswer(mrYes);
        QVERIFY(window.ClearList());
        QCOMPARE(window.sgSuspects->rowCount(), 0);
    }

    void upgradeFillShowsProgressAndEnds()
    {
        seedUser(2, QStringLiteral("Anna"), QStringLiteral("Nowak"));
        {
            // An older file: counts with serial numbers and no index.
            TfrrMain w;
            // This first window lives in its own block, so it and its connection are gone before
            // the second one opens the altered database.
            QVERIFY(w.FormCreate({QStringLiteral("/silent")}));
            for (int i = 0; i < 30; ++i)
                w.pipeline()->hndOnTaskNewReport(testsupport::printedLater(printout("printouts/sarnix/full.txt"), i));
            // Without both index tables and with schema version 0, the next start has to treat the
            // file as an old one: create the tables again and fill them from the stored counts.
            w.connection()->exec(QStringLiteral("DROP TABLE serial_numbers"));
            w.connection()->exec(QStringLiteral("DROP TABLE serial_index_fill"));
            w.connection()->exec(TDaoSqlite::setSchemaVersion(0));
        }
        TfrrMain w;
        QVERIFY(start(w, QStringLiteral("Anna Nowak")));
        auto* bar = child<QProgressBar>(&w, "pbSerialIndex");
        // Checked straight after start(), before events are processed: the fill must still be
        // under way when the window is ready, and not hold up the start.
        QVERIFY(!bar->isHidden());
        // The bar counts reports, not serial numbers: 30, although 150 numbers are to be indexed.
        QCOMPARE(bar->maximum(), 30);
        // Waiting here runs the event loop, which lets the fill go on to its end and hide the bar.
        QTRY_VERIFY(bar->isHidden());
        QCOMPARE(bar->value(), 30);
        QVERIFY(TSerialIndex::fillState(w.connection()->FDQuery1()).done());
        QSqlQuery q(w.connection()->database());
        QVERIFY(q.exec(QStringLiteral("select count(*) from serial_numbers")) && q.next());
        // Each of the 30 counts holds five numbers, so 150 rows are due. Fewer would mean a count
        // left out, more a count indexed twice.
        QCOMPARE(q.value(0).toInt(), 30 * 5);
    }
};

QTEST_MAIN(TestUiSerialNumbers)
#include "test_ui_serialnumbers.moc"
