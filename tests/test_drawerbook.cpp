// The drawer in its database: a close with and without a difference, the second person's refusals, a count
// corrected after its period was closed, a close that survives a stop, the signed close kept as signed, and
// kasjer-cli's position and close forms reading it all back, and the signed close's one delivery.
#include "base/clock.h"
#include "drawer/drawerbook.h"
#include "drawer/drawertext.h"
#include "drawer/dualcontrol.h"
#include "integrations/centralpeer.h"
#include "integrations/deliverypeers.h"
#include "model/countingresult.h"
#include "reception/outbox.h"
#include "storage/dbconnection.h"
#include "storage/reportstore.h"
#include "testsupport.h"
#include "users/userstore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Amounts are held as whole units times this scale, so 1100 * S stands for 1100 zł. A difference
// of zero needs no scale, which is why some comparisons below leave it out.
constexpr qint64 S = TCalculatingData::AmountScale;
const QString Password = u"Haslo123"_s;

// "PLN 200x3 50x2" or "BON =150": a count as a parser makes it.
TCalculating report(const QString& text, int direction)
{
    // Direction 0 is a pay-in, 1 a pay-out and -1 a count without a direction, as the sums in the
    // tests show. A wrong value here moves the expected state instead of leaving it alone.
    TCalculating r;
    r.direction = direction;
    const QStringList parts = text.split(u' ');
    // BON is not a currency of its own here: the count stays in PLN and only the mode sets it
    // apart. The book still keeps it on a separate "BON" line, which openingCount and commandLine
    // look up.
    r.data.currency = parts.at(0) == u"BON" ? u"PLN"_s : parts.at(0);
    r.data.mode = parts.at(0) == u"BON" ? u"Sodexo"_s : u"MIX"_s;
    // Part 0 is the unit, so the items start at 1. A text with the unit alone gives a count with
    // no items.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        // A part that starts with "=" is a bare amount without pieces: "=150" becomes one item of
        // 150 under the denomination "BON".
        if (parts.at(i).startsWith(u'=')) {
            r.data.items.append({{u"1"_s, u"0"_s, parts.at(i).mid(1)}, u"BON"_s});
            continue;
        }
        // "200x3" splits at the x into denomination 200 and 3 pieces, and the item's amount is
        // their product, 600. The amount is in whole units, not multiplied by S.
        const QString denom = parts.at(i).section(u'x', 0, 0);
        const QString fit = parts.at(i).section(u'x', 1);
        r.data.items.append({{fit, u"0"_s, QString::number(denom.toLongLong() * fit.toLongLong())}, denom});
    }
    return r;
}

using TRun = testsupport::TCliResult;

} // namespace

// Each test function, and each row of a data-driven one, runs between init() and cleanup(), so it
// gets a new directory, an empty database and the same four users. Tests can therefore count on
// the first stored report having id 1 and on no earlier close.
class TestDrawerBook : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FDir;
    // The users, the store and the book below are built on this connection and must be gone before
    // it is; closeDesk() takes them down in that order.
    std::unique_ptr<TDbConnection> FDb;
    std::unique_ptr<TdmUsers> FUsers;
    std::unique_ptr<TReportStore> FStore;
    std::unique_ptr<TDrawerBook> FBook;
    int FCashier = 0;
    int FCashier2 = 0;
    int FTreasurer = 0;
    int FAdmin = 0;
    // The store asks for this value through a lambda when it needs it, so a change takes effect
    // without making the store again. It is separate from the users' own CurrentUserId(), which
    // stays -1 in these tests.
    int FSignedIn = -1;

    // The path depends only on the directory, so closeDesk() followed by openDesk() reopens the
    // same file. The restart checks rest on this.
    QString dbPath() const { return FDir->filePath(u"data.dbs"_s); }

    // The desk as its database is opened: the book made, its tables created, its hooks on the store.
    void openDesk()
    {
        // Called by init() and again by tests that play a restart, so it must work both on an
        // empty file and on one that already holds counts, closes or an open session. The tables
        // have to exist before reload() reads them, and the hooks come last, once the book they
        // call is ready.
        FDb = std::make_unique<TDbConnection>(u"drawer-test"_s);
        QVERIFY(FDb->startUp(dbPath()));
        FUsers = std::make_unique<TdmUsers>(FDb->FDQuery1());
        FUsers->Init();
        FStore = std::make_unique<TReportStore>(FDb->database(), [this] { return FSignedIn; });
        FBook = std::make_unique<TDrawerBook>(FDb->database());
        TDrawerBook::createTables(FDb->FDQuery1());
        FBook->reload();
        // The book learns of a count through two calls, one inside the report's transaction and
        // one after the commit. A store without these hooks changes counts behind the book's back,
        // which figuresChangedBeforeSignature does on purpose.
        FStore->setDrawerInTransaction(
            [this](const TCalculating& r, bool inserted) { FBook->inTransaction(r, inserted); });
        FStore->setOnCommitted([this](const TCalculating& r, bool inserted) { FBook->committed(r, inserted); });
    }
    void closeDesk()
    {
        // The reverse of openDesk(): what was built on the connection goes first, then the
        // connection is closed and dropped. Nothing in memory is left, so whatever a test sees
        // after reopening was read from the file.
        FBook.reset();
        FStore.reset();
        FUsers.reset();
        FDb->close();
        FDb.reset();
    }

    qint32 store(const QString& text, int direction)
    {
        // The id is filled in by storeReport() on the local copy, so it can be read only after the
        // call. Tests keep it when they later correct the count or look for it in the ledger.
        TCalculating r = report(text, direction);
        FStore->storeReport(&r, nullptr);
        return r.id;
    }
    void correct(qint32 id, const QString& text, int direction)
    {
        TCalculating r = report(text, direction);
        // The id set beforehand is what makes this a correction of a stored count and not a new
        // one.
        r.id = id;
        FStore->storeReport(&r, nullptr);
    }

    // The close of the open session signed by the treasurer; refusals thrown on.
    TDrawerCloseRecord sign(const QString& explanation = QString(), int approver = 0)
    {
        // Plays both steps of a signature: the second person is checked first, and only the
        // approval that comes out can be handed to the book. A session must be open, because its
        // counter is read from it without a test.
        TDualControl control(*FUsers);
        TDualControl::TOutcome outcome;
        const std::optional<TDualApproval> approval =
            control.approve(approver ? approver : FTreasurer, Password, FBook->session()->counterId, outcome);
        // A refusal of the second person is turned into the same exception that the book throws,
        // so a test catches one type whichever step said no. The message tells them apart.
        if (!approval)
            throw EDrawerRefused(outcome.message);
        // The expected figures are read at the moment of signing, so they match what the book
        // holds. Tests that need figures shown earlier, or those of a correcting close, call the
        // book's sign() themselves.
        return FBook->sign(*approval, FBook->position().expected(), explanation);
    }

    int closeCount()
    {
        // The table is asked directly, not the book, so a close left behind by a failed signature
        // would be counted even if the book did not know of it. The query object is shared with
        // the users, hence the finish() before returning.
        execSql(FDb->FDQuery1(), u"SELECT COUNT(*) FROM drawer_closes"_s);
        const int n = FDb->FDQuery1().next() ? FDb->FDQuery1().value(0).toInt() : -1;
        FDb->FDQuery1().finish();
        return n;
    }

    TRun cli(const QStringList& args)
    {
        // The command line tool reads the same directory while the desk is still open, so it can
        // show only what the desk has already written to the file.
        return testsupport::runCli(args + QStringList{u"--data-dir"_s, FDir->path()},
                                   testsupport::TCliOptions().withoutLeakCheck());
    }

private slots:
    void init()
    {
        // A fixed time makes the period begin and end in the same second, which the period line
        // expected in the PDF of commandLine depends on.
        TClock::setNowProvider([] { return QDateTime(QDate(2027, 1, 4), QTime(9, 0)); });
        FDir = std::make_unique<QTemporaryDir>();
        openDesk();
        // The last argument is the user's role: 3 is a cashier, who may not approve a close, while
        // 2 and 1, the treasurer and the administrator, may.
        QVERIFY(FUsers->AddNewUser(u"Anna"_s, u"Kasjer"_s, Password, QString(), 3));
        QVERIFY(FUsers->AddNewUser(u"Piotr"_s, u"Kasjer"_s, Password, QString(), 3));
        QVERIFY(FUsers->AddNewUser(u"Ewa"_s, u"Skarbnik"_s, Password, QString(), 2));
        QVERIFY(FUsers->AddNewUser(u"Jan"_s, u"Admin"_s, Password, QString(), 1));
        // The ids are looked up by first name in the list. The last branch takes whoever is left
        // as the administrator, so another user added above needs a branch of its own.
        for (const auto& [id, user] : FUsers->UsersList()) {
            if (user->name == u"Anna")
                FCashier = id;
            else if (user->name == u"Piotr")
                FCashier2 = id;
            else if (user->name == u"Ewa")
                FTreasurer = id;
            else
                FAdmin = id;
        }
        FSignedIn = FCashier;
    }
    void cleanup()
    {
        // QtTest calls this after a failed test as well. The database is closed here, before the
        // next init() replaces the directory and so deletes the file, and the clock is put back
        // because its provider is shared by the whole process.
        closeDesk();
        TClock::reset();
    }

    // A signed close is one delivery of its own kind, recorded in the signature's transaction, for the central
    // record alone: the bank and the cash desk take nothing new. A refused signature records nothing, and a
    // delivery that cannot be recorded leaves the close unsigned and open.
    void signedCloseIsOneDeliveryToTheCentralRecord()
    {
        TOutbox outbox(FDb->database());
        outbox.setRecordOnly(true);
        // The three peers differ in the Takes they are given, taken from the real peer classes, so
        // the test checks which of those accept a close.
        outbox.addPeer(std::make_shared<TBlockedPeer>(u"central"_s, &TCentralPeer::Takes, QString(), u"-"_s));
        outbox.addPeer(std::make_shared<TBlockedPeer>(u"defbank"_s, &TDefBankPeer::Takes, QString(), u"-"_s));
        outbox.addPeer(std::make_shared<TBlockedPeer>(u"softnet"_s, &TSoftNetPeer::Takes, QString(), u"-"_s));
        const TDeliveryStore::TFilter all{true, true, -1};
        store(u"PLN 200x2"_s, 0);
        FBook->openSession(FCashier, false);
        store(u"PLN 200x1"_s, -1);

        // The drawer should hold 400 and 200 is counted, so the explanation is needed for the
        // signature to get as far as this hook. Its exception must undo the close already being
        // written and leave the session open, so that the same close can be signed again below.
        FBook->setSignedInTransaction([](qint32) { throw EDatabaseError("database or disk is full"); });
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, sign(u"Brak 200 zł"_s));
        QCOMPARE(closeCount(), 0);
        QVERIFY(FBook->session().has_value());

        FBook->setSignedInTransaction([&outbox](qint32 closeId) { outbox.recordClose(closeId); });
        // The same 200 short, this time without an explanation: the refusal must leave no delivery
        // behind, which the empty list checks.
        QVERIFY_THROWS_EXCEPTION(EDrawerRefused, sign());
        QVERIFY(outbox.settleRecorded());
        QCOMPARE(outbox.store().list(all).size(), 0);
        const TDrawerCloseRecord record = sign(u"Brak 200 zł"_s);
        QVERIFY(outbox.settleRecorded());
        const QList<TDelivery> deliveries = outbox.store().list(all);
        QCOMPARE(deliveries.size(), 1);
        QCOMPARE(deliveries[0].peer, u"central"_s);
        QCOMPARE(deliveries[0].event, TDeliveryEvent::Close);
        // For a close, idReport carries the number of the close and not that of a count, so it has
        // to be read together with the event.
        QCOMPARE(deliveries[0].idReport, record.id);
        QCOMPARE(deliveries[0].state, TDeliveryState::Pending);
    }

    void closeWithoutDifference()
    {
        // The spy is made before the first count, because it records only signals sent from then
        // on. Four counts give four signals, the one without a direction included.
        QSignalSpy moved(FBook.get(), &TDrawerBook::positionChanged);
        store(u"PLN 200x5 100x2"_s, 0);
        store(u"PLN 100x1"_s, 1);
        store(u"EUR 50x2"_s, 0);
        store(u"PLN 10x3"_s, -1);
        QCOMPARE(moved.size(), 4);
        // 1000 + 200 paid in less 100 paid out gives 1100. The 30 counted without a direction is
        // not part of it.
        QCOMPARE(FBook->position().line(u"PLN"_s).expected().amount, 1100 * S);

        FBook->openSession(FCashier, false);
        // The drawer as it is counted: every count taken now is the counted figure, whatever its direction.
        const qint32 counted1 = store(u"PLN 200x5 100x1"_s, 0);
        store(u"EUR 50x2"_s, -1);
        QCOMPARE(FBook->session()->counts.size(), 2);
        QCOMPARE(FBook->session()->counted.value(u"PLN"_s).amount, 1100 * S);
        // The first count of the session has direction 0, yet the expected state stays at 1100 and
        // does not grow to 2200: while a session is open, counts go to the counted side.
        QCOMPARE(FBook->position().line(u"PLN"_s).expected().amount, 1100 * S);
        QVERIFY(!hasDifference(FBook->sessionUnits()));

        const TDrawerCloseRecord record = sign();
        QVERIFY(record.id > 0);
        QCOMPARE(record.counterId, FCashier);
        QCOMPARE(record.approverId, FTreasurer);
        QCOMPARE(record.approverName, u"Ewa Skarbnik"_s);
        QCOMPARE(record.units.value(u"PLN"_s).difference(), 0);
        // The one count without a direction is the 10x3 taken before the session; the counts of
        // the session are not among them.
        QCOMPARE(record.units.value(u"PLN"_s).position.undirected, 1);
        QVERIFY(!record.changedAfterClose);
        QVERIFY(!FBook->session());

        // The next period opens from the counted figure; the counts of the close are no pay-ins.
        QCOMPARE(FBook->lastClose()->id, record.id);
        // A pay-in after the signature belongs to the new period. The pieces are carried over too:
        // five notes of 200 are expected because five were counted at the close.
        store(u"PLN 50x1"_s, 0);
        const TDrawerLine pln = FBook->position().line(u"PLN"_s);
        QCOMPARE(pln.opening.amount, 1100 * S);
        QCOMPARE(pln.payins.amount, 50 * S);
        QCOMPARE(pln.expected().denominations.value(u"200"_s).pieces, 5);
        QCOMPARE(FBook->position().line(u"EUR"_s).opening.amount, 100 * S);
        QVERIFY(!FBook->ledger().holds(counted1));

        // Read again from the file, a restarted desk sees the same.
        closeDesk();
        openDesk();
        QCOMPARE(FBook->position().line(u"PLN"_s).expected().amount, 1150 * S);
        QCOMPARE(FBook->close(record.id)->units.value(u"PLN"_s).counted.amount, 1100 * S);
    }

    void closeWithDifference_data()
    {
        QTest::addColumn<QString>("counted");
        QTest::addColumn<qint64>("difference");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("denomText");
        // Expected in all three rows is 200x5 and 100x2, which is 1200. Here 1000 is counted, so
        // the difference is -200, one note of 200.
        QTest::newRow("a note short") << u"PLN 200x4 100x2"_s << qint64(-200) << u"niedobór 200,00 PLN"_s
                                      << u"200: niedobór 1 szt. (200,00 PLN)"_s;
        QTest::newRow("a note over") << u"PLN 200x5 100x3"_s << qint64(100) << u"nadwyżka 100,00 PLN"_s
                                     << u"100: nadwyżka 1 szt. (100,00 PLN)"_s;
        // Six notes of 200 also make 1200, so the amount agrees, but there is one 200 too many and
        // two 100 too few. This row must be refused without an explanation like the others: a
        // difference in pieces is enough.
        QTest::newRow("same sum, other notes")
            << u"PLN 200x6"_s << qint64(0) << u"bez różnicy"_s << u"100: niedobór 2 szt. (200,00 PLN)"_s;
    }
    void closeWithDifference()
    {
        QFETCH(QString, counted);
        QFETCH(qint64, difference);
        QFETCH(QString, text);
        QFETCH(QString, denomText);

        store(u"PLN 200x5 100x2"_s, 0);
        FBook->openSession(FCashier, false);
        store(counted, -1);
        const TDrawerCloseUnit unit = FBook->sessionUnits().value(u"PLN"_s);
        QCOMPARE(unit.difference(), difference * S);
        QCOMPARE(differenceText(unit.difference(), u"PLN"_s), text);
        const QMap<QString, TDrawerPieces> differences = unit.denominationDifferences();
        // The row's text serves twice: "200: niedobór 1 szt. (200,00 PLN)" gives the key 200
        // before the colon and the wanted wording after it.
        const QString denom = denomText.section(u':', 0, 0);
        QCOMPARE(pieceDifferenceText(differences.value(denom), u"PLN"_s), denomText.section(u": "_s, 1));

        // Without a written explanation nothing is stored and the close stays open.
        try {
            // Spaces alone count as no explanation. The exception is caught by hand because its
            // text is compared as well; without the QFAIL a signature that went through would pass
            // unnoticed here.
            sign(u"   "_s);
            QFAIL("signed without an explanation");
        } catch (const EDrawerRefused& e) {
            QCOMPARE(e.text(), u"Różnica wymaga pisemnego wyjaśnienia."_s);
        }
        QCOMPARE(closeCount(), 0);
        QVERIFY(FBook->session());

        const TDrawerCloseRecord record = sign(u"Błąd przy wypłacie"_s);
        QCOMPARE(record.explanation, u"Błąd przy wypłacie"_s);
        // The stored close must give the same piece differences as the session did before it was
        // signed.
        QCOMPARE(record.units.value(u"PLN"_s).denominationDifferences(), differences);
        QVERIFY(closeLines(record).join(u'\n').contains(text));
    }

    void secondPersonRefused_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("message");
        QTest::newRow("the counting cashier") << u"counter"_s << Password << int(TDualControl::TResult::SamePerson)
                                              << u"Zatwierdzić musi druga osoba, nie ta, która liczyła."_s;
        QTest::newRow("another cashier") << u"cashier"_s << Password << int(TDualControl::TResult::NotAllowed)
                                         << u"Zatwierdzić może tylko Skarbnik lub Administrator."_s;
        QTest::newRow("a wrong password")
            << u"treasurer"_s << u"zle-haslo"_s << int(TDualControl::TResult::WrongPassword)
            << u"Błędne hasło osoby zatwierdzającej."_s;
        // The password in this row is the right one; it is refused only because of the wrong ones
        // tried just before.
        QTest::newRow("after three wrong passwords")
            << u"throttled"_s << Password << int(TDualControl::TResult::Waiting)
            << u"Zbyt wiele błędnych haseł. Spróbuj ponownie za 1 s."_s;
    }
    void secondPersonRefused()
    {
        QFETCH(QString, who);
        QFETCH(QString, password);
        QFETCH(int, result);
        QFETCH(QString, message);

        store(u"PLN 100x1"_s, 0);
        FBook->openSession(FCashier, false);
        store(u"PLN 100x1"_s, -1);
        TDualControl control(*FUsers);
        // QtTest builds the data rows before init() has made the users, so a row can only name the
        // person by a word, and the id is found here. Both "treasurer" and "throttled" keep the
        // treasurer.
        int approver = FTreasurer;
        if (who == u"counter")
            approver = FCashier;
        else if (who == u"cashier")
            approver = FCashier2;
        if (who == u"throttled") {
            // Up to kFreeFailures wrong passwords are still answered as wrong; the attempt after
            // them gets the waiting answer instead.
            for (int i = 0; i < TdmUsers::kFreeFailures; ++i)
                QCOMPARE(control.check(FTreasurer, u"zle"_s, FCashier).result, TDualControl::TResult::WrongPassword);
        }
        TDualControl::TOutcome outcome;
        // A refusal gives an empty approval, and the reason is left in outcome.
        QVERIFY(!control.approve(approver, password, FCashier, outcome));
        QCOMPARE(int(outcome.result), result);
        QCOMPARE(outcome.message, message);
        QCOMPARE(closeCount(), 0);
        // Checking the second person signs nobody in.
        QCOMPARE(FUsers->CurrentUserId(), -1);
        // The administrator may approve where the treasurer was refused.
        QVERIFY(control.approve(FAdmin, Password, FCashier, outcome));
    }

    void figuresChangedBeforeSignature()
    {
        store(u"PLN 100x1"_s, 0);
        FBook->openSession(FCashier, false);
        store(u"PLN 100x1"_s, -1);
        // These figures are kept as the two people saw them, 100 expected, and are handed to
        // sign() after the count has changed underneath.
        const TDrawerFigures shown = FBook->position().expected();
        // A count of the period corrected by another program while the two look at the screen.
        TReportStore other(FDb->database(), [] { return -1; });
        TCalculating changed = report(u"PLN 100x2"_s, 0);
        // The database is new, so the pay-in stored first has id 1. With that id the other store
        // overwrites it, and 200 is now expected.
        changed.id = 1;
        other.storeReport(&changed, nullptr);
        TDualControl control(*FUsers);
        TDualControl::TOutcome outcome;
        const std::optional<TDualApproval> approval = control.approve(FTreasurer, Password, FCashier, outcome);
        QVERIFY(approval);
        // The counted 100 agrees with the 100 shown, so by those figures alone no explanation
        // would be missing. The refusal shows that sign() checks against the database, where the
        // pay-in is now 200.
        QVERIFY_THROWS_EXCEPTION(EDrawerRefused, FBook->sign(*approval, shown, QString()));
        QCOMPARE(closeCount(), 0);
    }

    void correctedAfterClose()
    {
        const qint32 payIn = store(u"PLN 100x3"_s, 0);
        FBook->openSession(FCashier, false);
        store(u"PLN 100x3"_s, -1);
        const TDrawerCloseRecord first = sign();
        store(u"PLN 50x1"_s, 0);

        QSignalSpy changed(FBook.get(), &TDrawerBook::closedPeriodChanged);
        // The pay-in lies in the period already closed and falls from 300 to 200. The open period
        // keeps 350, because it starts from the 300 counted at the close and adds the later 50.
        correct(payIn, u"PLN 100x2"_s, 0);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toInt(), first.id);
        // The open period is not moved by a count of a closed one.
        QCOMPARE(FBook->position().line(u"PLN"_s).expected().amount, 350 * S);

        std::optional<TDrawerCloseRecord> kept = FBook->close(first.id);
        QVERIFY(kept->changedAfterClose);
        // Two figures stand side by side: the units keep the 300 that was signed, while
        // expectedNow is worked out from the counts as they are today, 200.
        QCOMPARE(kept->units.value(u"PLN"_s).expected().amount, 300 * S);
        QCOMPARE(kept->expectedNow.value(u"PLN"_s).amount, 200 * S);
        QVERIFY(closeLines(*kept).join(u'\n').contains(ChangedAfterCloseText));

        // A correcting close stands on what was counted then; the old one is kept and points at it.
        FBook->openSession(FCashier, false, TDrawerCloseRecord::Close, first.id);
        // The session starts with the 300 counted at the first close already in it; no new count
        // is stored for it.
        QCOMPARE(FBook->session()->counted.value(u"PLN"_s).amount, 300 * S);
        TDualControl control(*FUsers);
        TDualControl::TOutcome outcome;
        const std::optional<TDualApproval> approval = control.approve(FAdmin, Password, FCashier, outcome);
        QVERIFY(approval);
        // 300 counted against 200 expected now is 100 over, so an explanation is required here
        // too. The sign() helper does not fit, since it would pass the 350 of the open period
        // instead of the expectedNow of the corrected one.
        QVERIFY_THROWS_EXCEPTION(EDrawerRefused, FBook->sign(*approval, kept->expectedNow, QString()));
        const TDrawerCloseRecord correction = FBook->sign(*approval, kept->expectedNow, u"Korekta wpłaty nr 1"_s);
        QCOMPARE(correction.corrects, first.id);
        QCOMPARE(correction.units.value(u"PLN"_s).difference(), 100 * S);
        QVERIFY(!correction.changedAfterClose);
        kept = FBook->close(first.id);
        QCOMPARE(kept->correctedBy, correction.id);
        QCOMPARE(closeCount(), 2);
        // The correction belongs to the old period: the open one must still expect 350 and not
        // start again from the correcting close.
        QCOMPARE(FBook->position().line(u"PLN"_s).expected().amount, 350 * S);
    }

    void signedCloseIsNeverChanged()
    {
        store(u"PLN 100x1"_s, 0);
        FBook->openSession(FCashier, false);
        store(u"PLN 100x1"_s, -1);
        const TDrawerCloseRecord record = sign();
        // The statements go straight to the database, past the book, so it is the database that
        // must refuse them. The close signed above puts rows in both tables; on empty ones there
        // would be nothing to change or delete.
        for (const QString& statement :
             {u"UPDATE drawer_closes SET explanation = 'x'"_s, u"DELETE FROM drawer_closes"_s,
              u"UPDATE drawer_close_lines SET counted_amount = 0"_s, u"DELETE FROM drawer_close_lines"_s})
            QVERIFY_THROWS_EXCEPTION(EDatabaseError, execSql(FDb->FDQuery1(), statement));
        // One close per period, stated to the database.
        QVERIFY_THROWS_EXCEPTION(
            EDatabaseError,
            execSql(FDb->FDQuery1(),
                    u"INSERT INTO drawer_closes (kind, previous, first_report, last_report, opened_at, closed_at, "
                    u"id_counter, id_approver, approved_at) VALUES (0, 0, 0, 9, 'a', 'b', %1, %2, 'c')"_s.arg(FCashier)
                        .arg(FTreasurer)));
        QCOMPARE(FBook->close(record.id)->units.value(u"PLN"_s).counted.amount, 100 * S);
    }

    void openCloseSurvivesAStop()
    {
        store(u"PLN 100x2"_s, 0);
        // The second argument asks for a blind count. It is set here so that the reopened desk can
        // be seen to remember it together with the counter and the counts.
        FBook->openSession(FCashier, true);
        store(u"PLN 100x1"_s, -1);
        closeDesk();
        openDesk();
        QVERIFY(FBook->session());
        QCOMPARE(FBook->session()->counterId, FCashier);
        QVERIFY(FBook->session()->blind);
        QCOMPARE(FBook->session()->counted.value(u"PLN"_s).amount, 100 * S);
        store(u"PLN 100x1"_s, -1);
        QCOMPARE(FBook->session()->counted.value(u"PLN"_s).amount, 200 * S);
        // One session at a time: another can be opened only after the present one is signed or
        // cancelled.
        QVERIFY_THROWS_EXCEPTION(EDrawerRefused, FBook->openSession(FCashier, false));

        // Given up, its counts are ordinary counts without a direction again: nothing is lost.
        FBook->cancelSession();
        QVERIFY(!FBook->session());
        QCOMPARE(FBook->position().line(u"PLN"_s).undirected, 2);
        // The 200 is the pay-in alone. Had the two cancelled counts been taken as pay-ins, it
        // would be 400.
        QCOMPARE(FBook->position().line(u"PLN"_s).expected().amount, 200 * S);
    }

    void openingCount()
    {
        FBook->openSession(FCashier, false, TDrawerCloseRecord::Opening);
        store(u"PLN 100x10"_s, -1);
        store(u"BON =250"_s, -1);
        // Nothing was expected and 1000 PLN and 250 BON were counted, yet no explanation is asked
        // for: an opening sets the starting state and is not held against an earlier one.
        const TDrawerCloseRecord opening = sign();
        QCOMPARE(opening.kind, int(TDrawerCloseRecord::Opening));
        store(u"PLN 100x1"_s, 1);
        QCOMPARE(FBook->position().line(u"PLN"_s).expected().amount, 900 * S);
        QCOMPARE(FBook->position().line(u"BON"_s).expected().amount, 250 * S);
        // An opening is allowed only while the drawer has no close; after that the next session
        // must be an ordinary close.
        QVERIFY_THROWS_EXCEPTION(EDrawerRefused, FBook->openSession(FCashier, false, TDrawerCloseRecord::Opening));
    }

    void openingEntry()
    {
        // A drawer that starts with cash the machine does not count: the amount entered by hand, then coins
        // entered at the close beside the notes counted.
        FBook->openSession(FCashier, false, TDrawerCloseRecord::Opening);
        // The entry is taken only for a unit the book can recognise; "zł" is not one, while "PLN"
        // is.
        QVERIFY_THROWS_EXCEPTION(EDrawerRefused, FBook->setEntry(u"zł"_s, 100 * S));
        FBook->setEntry(u"PLN"_s, 2500 * S);
        QCOMPARE(FBook->session()->counted.value(u"PLN"_s).amount, 2500 * S);
        sign();
        QCOMPARE(FBook->position().line(u"PLN"_s).opening.amount, 2500 * S);
        QVERIFY(FBook->position().line(u"PLN"_s).opening.denominations.isEmpty());

        store(u"PLN 100x2"_s, 0);
        FBook->openSession(FCashier, false);
        store(u"PLN 100x2"_s, -1);
        // The entry is added to what the machine counted and does not replace it: 200 + 2500 makes
        // 2700, the same as the opening 2500 plus the 200 paid in.
        FBook->setEntry(u"PLN"_s, 2500 * S);
        const TDrawerCloseUnit unit = FBook->sessionUnits().value(u"PLN"_s);
        QCOMPARE(unit.expected().amount, 2700 * S);
        QCOMPARE(unit.counted.amount, 2700 * S);
        QCOMPARE(unit.difference(), 0);
        // The entry has no pieces: the notes of the denomination still add up.
        QCOMPARE(unit.denominationDifferences().value(u"100"_s).pieces, 0);
    }

    void commandLine()
    {
        store(u"PLN 200x2"_s, 0);
        store(u"PLN 50x1"_s, 1);
        store(u"BON =80"_s, 0);
        store(u"PLN 10x5"_s, -1);

        TRun position = cli({u"position"_s, u"--json"_s});
        QCOMPARE(position.exitCode, 0);
        const QJsonArray currencies = QJsonDocument::fromJson(position.out.toUtf8()).array();
        // There are two lines, not one, although both counts are in PLN: the vouchers have their
        // own, listed after the currency. Amounts come out as text in whole units, without the
        // scale.
        QCOMPARE(currencies.size(), 2);
        const QJsonObject pln = currencies.at(0).toObject();
        QCOMPARE(pln.value(u"currency"_s).toString(), u"PLN"_s);
        QCOMPARE(pln.value(u"payins"_s).toString(), u"400"_s);
        QCOMPARE(pln.value(u"payouts"_s).toString(), u"50"_s);
        QCOMPARE(pln.value(u"expected"_s).toString(), u"350"_s);
        QCOMPARE(pln.value(u"undirected"_s).toObject().value(u"count"_s).toInt(), 1);
        QCOMPARE(pln.value(u"denominations"_s).toArray().at(0).toObject().value(u"pieces"_s).toInt(), 2);
        QCOMPARE(currencies.at(1).toObject().value(u"currency"_s).toString(), u"BON"_s);
        position = cli({u"position"_s});
        QCOMPARE(position.exitCode, 0);
        QVERIFY2(position.out.contains(u"oczekiwany stan: 350,00 PLN"_s), qPrintable(position.out));
        QVERIFY2(position.out.contains(u"bez kierunku: 1 (50,00 PLN)"_s), qPrintable(position.out));

        QCOMPARE(cli({u"close"_s, u"--list"_s}).exitCode, 0);
        // The exit codes differ: an empty list is a success, 0, a close that does not exist gives
        // 3, and options that do not go together, as --list with --wait further down, give 2.
        QCOMPARE(cli({u"close"_s, u"--show"_s, u"1"_s}).exitCode, 3);
        FBook->openSession(FCashier, false);
        // 400 counted against 350 expected is a surplus of 50, so the signature below needs an
        // explanation. The vouchers agree at 80.
        store(u"PLN 200x2"_s, -1);
        store(u"BON =80"_s, -1);
        const TDrawerCloseRecord record = sign(u"Brak 50 zł"_s);

        const TRun list = cli({u"close"_s, u"--list"_s});
        QCOMPARE(list.exitCode, 0);
        QVERIFY2(list.out.startsWith(QString::number(record.id) + u'\t'), qPrintable(list.out));
        QVERIFY2(list.out.contains(u"PLN nadwyżka 50,00 PLN; BON bez różnicy"_s), qPrintable(list.out));
        const TRun show = cli({u"close"_s, u"--show"_s, QString::number(record.id)});
        QCOMPARE(show.exitCode, 0);
        QVERIFY2(show.out.contains(u"zatwierdził(a):  Ewa Skarbnik"_s), qPrintable(show.out));
        QVERIFY2(show.out.contains(u"wyjaśnienie:     Brak 50 zł"_s), qPrintable(show.out));
        QCOMPARE(cli({u"close"_s, u"--list"_s, u"--wait"_s, u"3"_s}).exitCode, 2);

        const QString pdf = FDir->filePath(u"close.pdf"_s);
        // No number is given, and the one close stored is what gets printed.
        const TRun printed = cli({u"close"_s, u"--pdf"_s, pdf});
        QCOMPARE(printed.exitCode, 0);
        // The layout option keeps labels and values in columns with runs of spaces between them;
        // simplified() reduces each run to one space, so "Otwarcie 0,00 PLN" can be searched for
        // as plain text.
        const QString text = testsupport::pdfToText(pdf, {u"-layout"_s}).simplified();
        for (const QString& wanted :
             {u"Zamknięcie kasy nr %1"_s.arg(record.id), u"Waluta: PLN"_s, u"Otwarcie 0,00 PLN"_s,
              u"Wpłaty 400,00 PLN"_s, u"Wypłaty 50,00 PLN"_s, u"Oczekiwany stan 350,00 PLN"_s,
              u"Policzono 400,00 PLN"_s, u"Różnica nadwyżka 50,00 PLN"_s, u"Waluta: BON"_s,
              u"Oczekiwany stan 80,00 BON"_s, u"Liczył(a) Anna Kasjer"_s, u"Brak 50 zł"_s,
              u"Zatwierdzający: Ewa Skarbnik"_s, u"Okres od 2027-01-04 09:00:00 do 2027-01-04 09:00:00"_s})
            QVERIFY2(text.contains(wanted), qPrintable(wanted + u" not in: "_s + text));
    }
};

// The drawer logic needs no window system, so the tests run with a core application only. The moc
// include has to follow the class, because Q_OBJECT is used inside a .cpp.
QTEST_GUILESS_MAIN(TestDrawerBook)
#include "test_drawerbook.moc"
