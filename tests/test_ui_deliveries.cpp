// The outbox as the cashier sees it: the status pane, the "Wysyłki" window with "Ponów", the tray notice.
#include "base/datafolder.h"
#include "base/journal.h"
#include "reception/outbox.h"
#include "storage/dbconnection.h"
#include "storage/reportstore.h"
#include "testsupport.h"
#include "ui/deliverieswindow.h"

#include <QPushButton>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Runs a real store and outbox against a scripted peer and checks what the cashier is shown.
// Storing a count calls the outbox within the store's transaction; the outbox later hands the
// delivery to the peer, which answers with the outcome the test has set, and the status object
// turns this into its label, its notice and the rows of the window. The tests connect store,
// outbox, peer and status before they store a count. Deliveries go out from the event loop, so the
// results are awaited with the QTRY macros.
class TScriptedPeer : public TDeliveryPeer
{
public:
    QString name() const override { return peerName; }
    bool accepts(TDeliveryEvent event, const TCalculating&) const override { return event == TDeliveryEvent::Count; }
    void deliver(const TDelivery&, const TCalculating&, TDone done) override
    {
        ++attempts;
        done(next);
    }
    TDeliveryOutcome next = TDeliveryOutcome::delivered();
    int attempts = 0;
    QString peerName = u"defBank"_s;
};

// A count not stored yet, without an id; storeReport fills that in, and the tests then use it in
// the texts they expect.
TCalculating cashCount()
{
    TCalculating count;
    count.data.mode = u"Mix"_s;
    count.data.currency = u"PLN"_s;
    count.data.items.append(testsupport::denomLine(u"100"_s, u"2"_s, u"0"_s, u"200"_s));
    return count;
}

// The desk's database, store and outbox joined as the program joins them (the outbox looking every 100 ms).
struct TDeliveryDesk
{
    // The database is started up before the store and the outbox are built on it. This rests on
    // the order in which the members are declared, not on the order written here.
    explicit TDeliveryDesk(const QString& connection)
        : db(connection), opened(db.startUp(TDataFolder::databasePath())), store(db.database(), [] { return -1; }),
          outbox(db.database())
    {
        // Short enough for several looks within the five seconds a QTRY macro waits by default.
        outbox.setPollInterval(100);
        store.setInTransaction([this](const TCalculating& r, bool inserted) { outbox.recordStored(r, inserted); });
    }
    // The store's callback holds this desk's address; a copy would go on recording into the first
    // desk's outbox.
    TDeliveryDesk(const TDeliveryDesk&) = delete;
    TDeliveryDesk& operator=(const TDeliveryDesk&) = delete;

    // The order of these members matters twice: the outbox and the store are destroyed before the
    // database they use, and the tests unpack the desk by position as db, opened, store, outbox.
    TDbConnection db;
    bool opened;
    TReportStore store;
    TOutbox outbox;
};

} // namespace

class TestUiDeliveries : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void initTestCase() { QVERIFY(testsupport::openJournal(dir.path())); }

    void cleanupTestCase() { testsupport::closeJournal(); }

    // Follows one delivery from its failure to its success by hand. The window is expected to hold
    // a single row, so no test that stores counts in the same database may run before this one.
    void failedDeliveryIsSeenAndSentAgain()
    {
        TDeliveryDesk desk(u"ui-deliveries"_s);
        QVERIFY(desk.opened);
        auto& [db, opened, store, outbox] = desk;
        auto peer = std::make_shared<TScriptedPeer>();
        // Set before anything is stored, because the peer answers with whatever is here at the
        // moment of the attempt.
        peer->next = TDeliveryOutcome::failed(u"HTTP 400 Bad Request"_s);
        outbox.addPeer(peer);
        QWidget window;
        TDeliveriesStatus status(outbox, nullptr, &window);
        QVERIFY(status.label()->text().isEmpty());

        TCalculating count = cashCount();
        store.storeReport(&count, nullptr);
        // Storing just records the report; the attempt comes later, and the wait keeps the event
        // loop running for it.
        QTRY_VERIFY(status.label()->property("failed").toBool());
        // A failed delivery still counts among those to be sent, so the label is not empty.
        QCOMPARE(status.label()->text(), u"Do wysłania: 1"_s);
        QCOMPARE(status.lastNotice(), u"Wysyłka nieudana\nRaport %1 nie został dostarczony do Bank (defBank): odbiorca "
                                      u"odrzucił raport (HTTP 400 Bad Request)"_s.arg(count.id));

        status.showWindow();
        TfrmDeliveries* w = status.deliveriesWindow();
        QVERIFY(w->isVisible());
        QCOMPARE(w->windowTitle(), u"Wysyłki"_s);
        QTableWidget* grid = w->grid();
        QCOMPARE(grid->rowCount(), 1);
        QCOMPARE(grid->item(0, 1)->text(), QString::number(count.id));
        QCOMPARE(grid->item(0, 2)->text(), u"Bank (defBank)"_s);
        QCOMPARE(grid->item(0, 3)->text(), u"nieudana"_s);
        QCOMPARE(grid->item(0, 4)->text(), u"1"_s);
        QCOMPARE(grid->item(0, 5)->text(), u"odbiorca odrzucił raport (HTTP 400 Bad Request)"_s);
        // The peer's own words stay at hand, as the journal has them.
        QCOMPARE(grid->item(0, 5)->toolTip(), u"HTTP 400 Bad Request"_s);
        // The button needs a selected row that can be sent again: off without a selection, on for
        // the failed row, off once that delivery has gone through.
        QVERIFY(!w->retryButton()->isEnabled());
        grid->selectRow(0);
        QVERIFY(w->retryButton()->isEnabled());

        // The answer has to change before the click, or the repeated attempt would fail like the
        // first.
        peer->next = TDeliveryOutcome::delivered();
        QTest::mouseClick(w->retryButton(), Qt::LeftButton);
        QTRY_COMPARE(grid->item(0, 3)->text(), u"dostarczona"_s);
        QCOMPARE(grid->item(0, 4)->text(), u"2"_s);
        QVERIFY(!w->retryButton()->isEnabled());
        QTRY_VERIFY(status.label()->text().isEmpty());
        QVERIFY(!status.label()->property("failed").toBool());
        // The first attempt and the one asked for by hand: the outbox did not repeat the refused
        // delivery by itself.
        QCOMPARE(peer->attempts, 2);
    }

    // Each peer under the name the operator knows, its failure said in Polish with the peer's words in brackets.
    void peersAndFailuresInPolish_data()
    {
        // Known failures get a Polish sentence with the peer's words in brackets, an unknown one
        // the general "błąd wysyłki". A reason that is already in Polish is shown as it is,
        // without brackets, and a peer name that is not known stays unchanged.
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("peerShown");
        QTest::addColumn<QString>("reasonShown");
        QTest::newRow("central record") << u"central"_s << u"report 7 is not in the desk's database"_s << u"Centrala"_s
                                        << u"raportu nie ma w bazie danych stanowiska (report 7 is not in the desk's "
                                           u"database)"_s;
        QTest::newRow("bank, server busy") << u"defBank"_s << u"HTTP 503 Service Unavailable"_s << u"Bank (defBank)"_s
                                           << u"serwer odbiorcy chwilowo nie przyjmuje raportów (HTTP 503 Service "
                                              u"Unavailable)"_s;
        QTest::newRow("bank, no answer") << u"defBank"_s << u"no answer within 30000 ms from https://bank/api"_s
                                         << u"Bank (defBank)"_s
                                         << u"odbiorca nie odpowiedział w wyznaczonym czasie (no answer within 30000 "
                                            u"ms from https://bank/api)"_s;
        QTest::newRow("cash desk, said in Polish already")
            << u"SoftNet"_s << u"nie można zapisać pliku R1.txt w folderze C:\\kasa"_s << u"Program kasowy (SoftNet)"_s
            << u"nie można zapisać pliku R1.txt w folderze C:\\kasa"_s;
        QTest::newRow("cash desk, unknown failure")
            << u"SoftNet"_s << u"Something odd"_s << u"Program kasowy (SoftNet)"_s << u"błąd wysyłki (Something odd)"_s;
        QTest::newRow("a peer of another name") << u"archive"_s << u"connection reset"_s << u"archive"_s
                                                << u"błąd połączenia z odbiorcą (connection reset)"_s;
    }

    void peersAndFailuresInPolish()
    {
        QFETCH(QString, peer);
        QFETCH(QString, reason);
        QFETCH(QString, peerShown);
        QFETCH(QString, reasonShown);
        TDbConnection db(u"ui-deliveries-polish"_s);
        // Each data row has a database file of its own, named after its tag, such as
        // polish-central_record.dbs; in a shared one the single grid row expected below would not
        // hold.
        QVERIFY(db.startUp(
            dir.filePath(u"polish-%1.dbs"_s.arg(QString::fromUtf8(QTest::currentDataTag())).replace(u' ', u'_'))));
        TReportStore store(db.database(), [] { return -1; });
        TOutbox outbox(db.database());
        store.setInTransaction([&outbox](const TCalculating& r, bool inserted) { outbox.recordStored(r, inserted); });
        auto scripted = std::make_shared<TScriptedPeer>();
        scripted->peerName = peer;
        scripted->next = TDeliveryOutcome::failed(reason);
        outbox.addPeer(scripted);
        QWidget window;
        TDeliveriesStatus status(outbox, nullptr, &window);
        TCalculating count = cashCount();
        store.storeReport(&count, nullptr);
        QTRY_VERIFY(status.label()->property("failed").toBool());
        // The last two texts are filled in by one call, so a percent sign in either could not be
        // taken for a place mark.
        QCOMPARE(status.lastNotice(),
                 u"Wysyłka nieudana\nRaport %1 nie został dostarczony do %2: %3"_s.arg(count.id).arg(peerShown,
                                                                                                     reasonShown));
        status.showWindow();
        QTableWidget* grid = status.deliveriesWindow()->grid();
        QCOMPARE(grid->rowCount(), 1);
        QCOMPARE(grid->item(0, 2)->text(), peerShown);
        QCOMPARE(grid->item(0, 5)->text(), reasonShown);
        // What the outbox keeps, and the journal writes, is the peer's name and words as they were.
        QCOMPARE(outbox.store().list({}).first().peer, peer);
        QCOMPARE(outbox.store().list({}).first().lastError, reason);
        status.deliveriesWindow()->close();
    }

    // Failed first, then waiting, then the delivered, newest first; a peer set up wrongly says so in the tray.
    void openDeliveriesComeFirst()
    {
        TDbConnection db(u"ui-deliveries-order"_s);
        QVERIFY(db.startUp(dir.filePath(u"order.dbs"_s)));
        TReportStore store(db.database(), [] { return -1; });
        TOutbox outbox(db.database());
        store.setInTransaction([&outbox](const TCalculating& r, bool inserted) { outbox.recordStored(r, inserted); });
        auto peer = std::make_shared<TScriptedPeer>();
        outbox.addPeer(peer);
        QWidget window;
        TDeliveriesStatus status(outbox, nullptr, &window);
        const QString certificate = u"certyfikat banku nie jest akceptowany (x) – popraw konfigurację"_s;
        const QList<TDeliveryOutcome> outcomes{TDeliveryOutcome::delivered(), TDeliveryOutcome::failed(u"HTTP 400"_s),
                                               TDeliveryOutcome::delivered(),
                                               TDeliveryOutcome::misconfigured(certificate)};
        QList<qint32> ids;
        // Waits for each attempt before the next outcome is set: the peer reads it when it is
        // called, and a count still waiting would otherwise get the outcome meant for its
        // successor. Counting attempts works because neither the failed nor the held delivery is
        // tried again meanwhile.
        for (const TDeliveryOutcome& outcome : outcomes) {
            peer->next = outcome;
            TCalculating count = cashCount();
            store.storeReport(&count, nullptr);
            ids.append(count.id);
            QTRY_COMPARE(peer->attempts, int(ids.size()));
        }
        // The attempt is counted before its outcome is reported, so the notice needs a wait of its
        // own. It speaks of the peer as a whole and names no report.
        QTRY_COMPARE(status.lastNotice(), u"Wysyłki do Bank (defBank) wstrzymane\n"_s + certificate);

        status.showWindow();
        QTableWidget* grid = status.deliveriesWindow()->grid();
        QCOMPARE(grid->rowCount(), 4);
        // By index of storing, 0 and 2 were delivered, 1 failed and 3 waits for the configuration:
        // failed 1, waiting 3, then the delivered 2 before 0.
        const QList<qint32> order{ids.at(1), ids.at(3), ids.at(2), ids.at(0)};
        for (int row = 0; row < 4; ++row)
            QCOMPARE(grid->item(row, 1)->text(), QString::number(order.at(row)));
        QCOMPARE(grid->item(1, 5)->text(), certificate);
    }

    // Deliveries that the database will not let the outbox take up are said to the operator, not only in the
    // journal, and go once it lets them.
    void deliveriesHeldByTheDatabaseAreSaid()
    {
        TDeliveryDesk desk(u"ui-deliveries-held"_s);
        QVERIFY(desk.opened);
        auto& [db, opened, store, outbox] = desk;
        auto peer = std::make_shared<TScriptedPeer>();
        outbox.addPeer(peer);
        QWidget window;
        TDeliveriesStatus status(outbox, nullptr, &window);
        QSqlQuery q(db.database());
        // Renaming the table makes the outbox's work on it fail while the count itself can still
        // be stored, and renaming it back restores everything.
        QVERIFY(q.exec(u"ALTER TABLE deliveries RENAME TO deliveries_away"_s));

        TCalculating count = cashCount();
        store.storeReport(&count, nullptr);
        // The fixed beginning is compared; the text after the colon is left open.
        QTRY_VERIFY(status.lastNotice().startsWith(
            u"Wysyłki wstrzymane\nNie można przygotować wysyłek zapisanych raportów: "_s));
        QCOMPARE(peer->attempts, 0);

        QVERIFY(q.exec(u"ALTER TABLE deliveries_away RENAME TO deliveries"_s));
        // Asks the outbox to look again now. The count stored while the table was away must not be
        // lost: it is delivered in one attempt, and the label empties.
        outbox.wake();
        QTRY_COMPARE(peer->attempts, 1);
        QTRY_VERIFY(status.label()->text().isEmpty());
    }
};

// Supplies main with the QApplication that the window and its grid need.
QTEST_MAIN(TestUiDeliveries)
#include "test_ui_deliveries.moc"
