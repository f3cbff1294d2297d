// The road of a count without a window: parser, scripted confirmation, one-transaction store, hand-off.
#include "base/clock.h"
#include "base/codepage.h"
#include "base/datafolder.h"
#include "base/journal.h"
#include "devices/devicecontroller.h"
#include "model/countingresult.h"
#include "model/serializer.h"
#include "reception/printoutinbox.h"
#include "reception/reportpipeline.h"
#include "storage/dbconnection.h"
#include "storage/reportstore.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "testsupport.h"

// kasjer-cli import beside the program: its own connection, store, inbox and pipeline on the same data folder.
struct TImportingProgram
{
    TImportingProgram(const QString& folder, std::function<TDevController*()> controller)
        : db(QStringLiteral("import")), store(openedDatabase(db), [] { return -1; }), pipeline(db.database(), store),
          inbox(folder)
    {
        pipeline.setInbox(&inbox);
        pipeline.setDeviceController(std::move(controller));
        pipeline.setMethodAfterCalculating(pipeline.backgroundAction());
    }
    static QSqlDatabase openedDatabase(TDbConnection& connection)
    {
        connection.startUp(TDataFolder::databasePath());
        return connection.database();
    }
    TDbConnection db;
    TReportStore store;
    TReportPipeline pipeline;
    TPrintoutInbox inbox;
};

class TestReportPipeline : public QObject, testsupport::TStoreFixture
{
    Q_OBJECT

    std::unique_ptr<TDevController> controller;
    // Counts as the pipeline handed them on after the store (what the peers' deliveries are made from).
    QList<TCalculating> handedOn;
    // Collects what the pipeline writes to its debug window. One printout with a count gives two
    // entries, the raw text and the JSON.
    QStringList debugWindow;
    // Read by the store's user function when it is called, so a test signs somebody in simply by
    // assigning it, even after init(). With -1 the report is stored with id_user null.
    int userId = -1;

    QString journal() const { return testsupport::journalText(); }

    int count(const QString& sql) { return testsupport::scalar(db->database(), sql); }

    // Decodes the raw bytes of a fixture from Windows-1250, which gives the text form that
    // setRawReportData takes. Tests that compare inbox files go back to the undecoded bytes.
    QString printout(const QString& fixture) { return decodeWindows1250(testsupport::readFixture(fixture)); }

    // Null until useInbox() is called. Tests that do not call it run the pipeline with no inbox at
    // all, so their printouts are queued in memory only.
    std::unique_ptr<TPrintoutInbox> inbox;
    // Reason and inbox file of each printout reported as not stored, in the order of the reports.
    // The file is empty when the inbox could not write one.
    QList<QPair<QString, QString>> notStored;

    // The programs' set-up: an inbox under the data folder and a listener for counts that were not stored.
    void useInbox()
    {
        // Must come after init(), since it needs both the temporary folder and the pipeline. The
        // pipeline gets a bare pointer, so ownership stays with the test object.
        inbox = std::make_unique<TPrintoutInbox>(dir->path());
        pipeline->setInbox(inbox.get());
        pipeline->setOperatorName([] { return QStringLiteral("Anna Kowalska"); });
        pipeline->setOnNotStored([this](const QString& reason, const QString& file) {
            notStored.append({reason, file});
        });
    }

    // The same as the listener takes counts: into the inbox and stored with no one asked.
    void useInboxInBackground()
    {
        useInbox();
        pipeline->setMethodAfterCalculating(pipeline->backgroundAction());
    }

    // text taken up from the inbox twice, first as a signed-in operator's count and then in background mode:
    // what became of it each time, and whether the operator was asked.
    QList<TReportPipeline::TOutcome> takeUpInBothModes(const QString& text, bool& asked)
    {
        useInbox();
        asked = false;
        pipeline->setConfirmStep([&asked](TCalculating&, bool, QStringList&) {
            asked = true;
            return 1;
        });
        QList<TReportPipeline::TOutcome> outcomes;
        for (const bool background : {false, true}) {
            pipeline->setMethodAfterCalculating(background ? pipeline->backgroundAction() : pipeline->editAction());
            pipeline->setRawReportData(text);
            outcomes.append(pipeline->lastOutcome());
        }
        return outcomes;
    }

    // Gives an empty array when the file cannot be opened, so a comparison with a fixture that has
    // content fails instead of stopping the run.
    QByteArray fileBytes(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Makes SQLite refuse each insert into reports with the given text, until the test drops the
    // trigger fail_reports. The trigger has a fixed name, so it must be dropped before a second
    // call. The message goes between single quotes in the SQL and must not contain one itself.
    void failInserts(const QString& message)
    {
        QSqlQuery q(db->database());
        QVERIFY(q.exec(QStringLiteral("CREATE TRIGGER fail_reports BEFORE INSERT ON reports BEGIN SELECT RAISE(ABORT, "
                                      "'%1'); END")
                           .arg(message)));
    }

private slots:
    void init()
    {
        QVERIFY(openFolder(true));
        TClock::setNowProvider([] { return QDateTime(QDate(2026, 12, 16), QTime(10, 15, 9, 417)); });
        QVERIFY(openStore(QStringLiteral("pipeline"), [this] { return userId; }));
        controller = TDevController::CreateByType(TDeviceType::Sarnix, QStringLiteral("COM1"), false);
        pipeline->setDeviceController([this] { return controller.get(); });
        pipeline->setDebugWindow([this](const QString& line) { debugWindow << line; });
        pipeline->setOnStored([this](const TCalculating& r) { handedOn << r; });
        handedOn.clear();
        debugWindow.clear();
        notStored.clear();
        userId = -1;
    }

    void cleanup()
    {
        pipeline.reset();
        inbox.reset();
        closeStore();
        controller.reset();
        closeFolder();
        TClock::reset();
    }

    void confirmedCountIsStoredAndHandedOnAsStored()
    {
        QSqlQuery q(db->database());
        QVERIFY(q.exec(QStringLiteral("insert into users (id, id_group, name, surname) values (1, 1, 'A', 'B')")));
        userId = 1;
        // The scripted dialog returns 1 for confirmed and 2 for cancelled. Answering 2 to a
        // read-only opening makes the test fail if a fresh count were offered without the right to
        // edit it.
        pipeline->setConfirmStep([](TCalculating& r, bool readOnly, QStringList& changes) {
            if (readOnly)
                return 2;
            // The count is passed by reference, so these corrections are made on the very object
            // that is stored and handed on afterwards. The checks further down look for all three
            // of them.
            r.direction = 1;
            r.note = QStringLiteral("kasa 2");
            r.data.items[0].fit = QStringLiteral("13");
            // Each line added here is meant for the change history: this one entry is the single
            // row expected in report_change_items.
            changes << QStringLiteral("Utworzenie raportu");
            return 1;
        });
        // The action has to be chosen before the printout comes in, because setRawReportData runs
        // it straight away and the results are checked as soon as it returns.
        pipeline->setMethodAfterCalculating(pipeline->editAction());
        pipeline->setRawReportData(printout(QStringLiteral("printouts/sarnix/full.txt")));

        QCOMPARE(count(QStringLiteral("select count(*) from reports where id_user = 1")), 1);
        QCOMPARE(count(QStringLiteral("select count(*) from report_change_items")), 1);
        QCOMPARE(store->lastAddedReportId(), 1);
        // Reads the count back from the database, so that the comparison below is between the
        // stored form and the object handed on. The equality includes the id, which means the new
        // id 1 was written into the object before the hand-off.
        const std::unique_ptr<TCalculating> stored = TSerializer::JSONToObject(store->getReportDetails(1));
        QVERIFY(stored);
        QCOMPARE(stored->id, 1);
        QCOMPARE(stored->direction, 1);
        QCOMPARE(stored->note, QStringLiteral("kasa 2"));
        // What is handed on is what was stored, the operator's corrections included.
        QCOMPARE(handedOn.size(), 1);
        QVERIFY(handedOn.first() == *stored);
        QCOMPARE(handedOn.first().direction, 1);
        QCOMPARE(handedOn.first().data.items[0].fit, QStringLiteral("13"));
        // The raw printout and its JSON reach the debug window; the raw text is journalled with escapes.
        QCOMPARE(debugWindow.size(), 2);
        QVERIFY(journal().contains(QStringLiteral("[Data   ] TfrrMain.setRawReportData - ")));
        QVERIFY(journal().contains(QStringLiteral("[13][10]")));
        QVERIFY(journal().contains(QStringLiteral("TfrrMain.EditAndSaveReport - commit ok")));
    }

    void cancelledConfirmationStoresNothing()
    {
        // The dialog leaves a change line behind and is then cancelled. Both reports and
        // report_changes must stay empty, so a change noted in the dialog is not kept without its
        // report.
        pipeline->setConfirmStep([](TCalculating&, bool, QStringList& changes) {
            changes << QStringLiteral("Wyeksportowano do pliku numery seryjne");
            return 2;
        });
        pipeline->setMethodAfterCalculating(pipeline->editAction());
        pipeline->setRawReportData(printout(QStringLiteral("printouts/sarnix/full.txt")));
        QCOMPARE(count(QStringLiteral("select count(*) from reports")), 0);
        QCOMPARE(count(QStringLiteral("select count(*) from report_changes")), 0);
        QVERIFY(handedOn.isEmpty());
        QVERIFY(journal().contains(
            QStringLiteral("[Warning] TfrrMain.EditAndSaveReport - report edit form was canceled by user")));
    }

    // The trigger sits on report_change_items and not on reports, so the report's main row and its
    // details are not refused themselves. Finding both tables empty afterwards shows that one
    // failing insert takes the rest of the store with it.
    void databaseFailureRollsBackAndCallsNoPeer()
    {
        QSqlQuery q(db->database());
        QVERIFY(q.exec(QStringLiteral("CREATE TRIGGER fail_items BEFORE INSERT ON report_change_items "
                                      "BEGIN SELECT RAISE(ABORT, 'disk says no'); END")));
        userId = 1;
        QVERIFY(q.exec(QStringLiteral("insert into users (id, id_group, name, surname) values (1, 1, 'A', 'B')")));
        pipeline->setConfirmStep([](TCalculating&, bool, QStringList& changes) {
            // Without a change line there would be no insert into report_change_items, the trigger
            // would not fire and the store would succeed.
            changes << QStringLiteral("Utworzenie raportu");
            return 1;
        });
        pipeline->setMethodAfterCalculating(pipeline->editAction());
        pipeline->setRawReportData(printout(QStringLiteral("printouts/sarnix/full.txt")));
        QCOMPARE(count(QStringLiteral("select count(*) from reports")), 0);
        QCOMPARE(count(QStringLiteral("select count(*) from report_details")), 0);
        QVERIFY(handedOn.isEmpty());
        QVERIFY(journal().contains(QStringLiteral("[Error  ] TfrrMain.EditAndSaveReport - ")));
        QVERIFY(journal().contains(QStringLiteral("disk says no")));
    }

    void backgroundStoresWithoutUser()
    {
        // Replaces the controller made by init(). The pipeline asks for it anew, so the printout
        // below is read by the parser of this device type.
        controller = TDevController::CreateByType(TDeviceType::Tornel, QStringLiteral("COM1"), false);
        bool asked = false;
        // Only records that it was called. It would confirm if asked, so the check on asked is
        // what tells a background store from a confirmed one.
        pipeline->setConfirmStep([&asked](TCalculating&, bool, QStringList&) {
            asked = true;
            return 1;
        });
        pipeline->setMethodAfterCalculating(pipeline->backgroundAction());
        pipeline->setRawReportData(printout(QStringLiteral("printouts/tornel/voucher.txt")));
        QVERIFY(!asked);
        QCOMPARE(count(QStringLiteral("select count(*) from reports where id_user is null and direction = -1 "
                                      "and count_type = 'Sodexo'")),
                 1);
        QCOMPARE(handedOn.size(), 1);
        QVERIFY(journal().contains(QStringLiteral("TfrrMain.EditAndSaveReportInBackground - commit ok")));
    }

    // The tail of a printout whose head was lost (or the head without its lines) must not become a count of
    // nothing carrying stray serial numbers: it is kept as failed and the operator is told.
    void printoutWithoutACountIsNeverStored_data()
    {
        // The broken printouts are cut from one good printout by lines. mid(7) drops the first
        // seven lines and starts with the eighth, mid(17) starts with the eighteenth, and mid(0,
        // 6) keeps lines one to six. The cuts depend on the layout of this fixture and have to
        // move with it.
        const QStringList lines = printout(QStringLiteral("printouts/sarnix/full.txt")).split(QStringLiteral("\r\n"));
        QTest::addColumn<QString>("text");
        QTest::newRow("matches no layout") << QStringLiteral("nothing a machine would print\r\n");
        QTest::newRow("lines without the header") << lines.mid(7).join(QStringLiteral("\r\n"));
        QTest::newRow("serial numbers only") << lines.mid(17).join(QStringLiteral("\r\n"));
        QTest::newRow("header without lines") << lines.mid(0, 6).join(QStringLiteral("\r\n"));
    }

    void printoutWithoutACountIsNeverStored()
    {
        QFETCH(QString, text);
        bool asked = false;
        for (const TReportPipeline::TOutcome outcome : takeUpInBothModes(text, asked))
            QCOMPARE(outcome, TReportPipeline::TOutcome::Incomplete);
        QVERIFY(!asked);
        QCOMPARE(count(QStringLiteral("select count(*) from reports")), 0);
        QCOMPARE(count(QStringLiteral("select count(*) from serial_numbers")), 0);
        QVERIFY(handedOn.isEmpty());
        QCOMPARE(notStored.size(), qsizetype(2));
        const QList<TInboxPrintout> all = inbox->list();
        QCOMPARE(all.size(), qsizetype(2));
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(notStored.at(i).first, QStringLiteral("niekompletny wydruk"));
            QCOMPARE(notStored.at(i).second, all.at(i).path);
            QCOMPARE(all.at(i).state, TPrintoutState::Failed);
            QCOMPARE(all.at(i).reason, QStringLiteral("niekompletny wydruk"));
        }
        // Failed printouts are not taken up again by themselves.
        QCOMPARE(pipeline->takeUpPending(), 0);
    }

    void refusedJsonAndUnsetAction_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("logLine");
        // An empty object is valid JSON but makes no report. The next row is not valid JSON at
        // all, because the literal is lower case in the standard. Both must end in the same
        // refusal, with the input quoted in the journal.
        QTest::newRow("empty object") << QStringLiteral("{}")
                                      << QStringLiteral("Can not create report object from json {}");
        QTest::newRow("null") << QStringLiteral("NULL")
                              << QStringLiteral("Can not create report object from json NULL");
    }

    void refusedJsonAndUnsetAction()
    {
        QFETCH(QString, json);
        QFETCH(QString, logLine);
        // Calls the two actions directly, with no parser before them, so that the refusal is their
        // own. Both answer false and each writes the error under its own name.
        QVERIFY(!pipeline->EditAndSaveReportInBackground(json, false));
        QVERIFY(!pipeline->EditAndSaveReport(json, false));
        QVERIFY(journal().contains(QStringLiteral("[Error  ] TfrrMain.EditAndSaveReportInBackground - ") + logLine));
        QVERIFY(journal().contains(QStringLiteral("[Error  ] TfrrMain.EditAndSaveReport - ") + logLine));
        QCOMPARE(count(QStringLiteral("select count(*) from reports")), 0);

        // With no action set the printout still arrives, but it ends in a journal error instead of
        // a call through an empty function.
        pipeline->setMethodAfterCalculating(nullptr);
        pipeline->setRawReportData(printout(QStringLiteral("printouts/sarnix/full.txt")));
        QVERIFY(journal().contains(
            QStringLiteral("[Error  ] TfrrMain.setRawReportData - FMethodAfterCalculating reference is unassigned")));
        QVERIFY(handedOn.isEmpty());
    }

    void printoutArrivingDuringConfirmationIsQueued()
    {
        QStringList order;
        QList<qsizetype> waiting;
        // The step runs once for each printout. On its first run it sends in another printout, so
        // setRawReportData is entered again while the outer call is still waiting for the dialog.
        pipeline->setConfirmStep([this, &order, &waiting](TCalculating& r, bool, QStringList&) {
            order << r.header.machineId;
            // A second printout comes in while the dialog is open.
            if (order.size() == 1)
                pipeline->setRawReportData(printout(QStringLiteral("printouts/sarnix/noisy.txt")));
            // Traced: in the first dialog the second printout has just been queued, so 1 is noted.
            // It leaves the queue before its own dialog opens, so the second dialog notes 0.
            // Taking it out only after the dialog would give 1 and 1.
            waiting << pipeline->pendingCount();
            return 1;
        });
        pipeline->setMethodAfterCalculating(pipeline->editAction());
        pipeline->setRawReportData(printout(QStringLiteral("printouts/sarnix/full.txt")));
        // Both dialogs have already run here, although the test made only one outer call: the
        // first call works off the queue before it returns.
        QCOMPARE(order.size(), 2);
        QCOMPARE(waiting, (QList<qsizetype>{1, 0}));
        QCOMPARE(count(QStringLiteral("select count(*) from reports")), 2);
        QCOMPARE(handedOn.size(), 2);
        QCOMPARE(pipeline->pendingCount(), qsizetype(0));
    }

    // Each printout is on disk, byte for byte, before it is parsed; its outcome is recorded beside it.
    void inboxRecordsWhatBecameOfEachPrintout_data()
    {
        QTest::addColumn<int>("confirm"); // modal result of the dialog; 0: background action
        QTest::addColumn<bool>("failStore");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("reportId");
        QTest::addColumn<QString>("by");
        QTest::addColumn<QString>("reason");
        // The report id also serves as the expected number of reports. The database is new for
        // each row, so a successful store gives id 1 and one report, and an unsuccessful one gives
        // 0 for both.
        QTest::newRow("confirmed") << 1 << false << int(TPrintoutState::Stored) << 1 << QString() << QString();
        QTest::newRow("background") << 0 << false << int(TPrintoutState::Stored) << 1 << QString() << QString();
        // Cancelling is the outcome that records who decided, so this row expects the operator
        // name set in useInbox().
        QTest::newRow("cancelled") << 2 << false << int(TPrintoutState::Cancelled) << 0
                                   << QStringLiteral("Anna Kowalska") << QString();
        // A failed store leaves the printout pending and not failed: the text is good and only the
        // database refused it, so a later recovery can take it up again.
        QTest::newRow("store fails, confirmed")
            << 1 << true << int(TPrintoutState::Pending) << 0 << QString() << QStringLiteral("disk says no");
        QTest::newRow("store fails, background")
            << 0 << true << int(TPrintoutState::Pending) << 0 << QString() << QStringLiteral("disk says no");
    }

    void inboxRecordsWhatBecameOfEachPrintout()
    {
        QFETCH(int, confirm);
        QFETCH(bool, failStore);
        QFETCH(int, state);
        QFETCH(int, reportId);
        QFETCH(QString, by);
        QFETCH(QString, reason);
        useInbox();
        if (failStore)
            failInserts(QStringLiteral("disk says no"));
        // A count stored earlier: the sorter's last result must survive a failed store.
        QCOMPARE(store->lastAddedReportId(), 0);
        pipeline->setConfirmStep([confirm](TCalculating&, bool, QStringList&) { return confirm; });
        pipeline->setMethodAfterCalculating(confirm == 0 ? pipeline->backgroundAction() : pipeline->editAction());
        // Keeps the raw bytes, while the pipeline is given only the decoded text. The file in the
        // inbox must equal the bytes, so encoding back to Windows-1250 has to lose nothing, line
        // ends included.
        const QByteArray bytes = testsupport::readFixture(QStringLiteral("printouts/sarnix/full.txt"));
        pipeline->setRawReportData(decodeWindows1250(bytes), QStringLiteral("fetch"));

        const QList<TInboxPrintout> all = inbox->list();
        QCOMPARE(all.size(), qsizetype(1));
        const TInboxPrintout p = all.first();
        QCOMPARE(fileBytes(p.path), bytes);
        QCOMPARE(p.source, QStringLiteral("fetch"));
        QCOMPARE(int(p.state), state);
        QCOMPARE(p.reportId, reportId);
        QCOMPARE(p.by, by);
        QVERIFY2(p.reason.contains(reason), qPrintable(p.reason));
        QCOMPARE(count(QStringLiteral("select count(*) from reports")), reportId);
        if (failStore) {
            // Said once, with the reason and the file that keeps the printout; no peer was called.
            QCOMPARE(notStored.size(), qsizetype(1));
            QVERIFY(notStored.first().first.contains(QStringLiteral("disk says no")));
            QCOMPARE(notStored.first().second, p.path);
            QCOMPARE(store->lastAddedReportId(), 0);
            QVERIFY(handedOn.isEmpty());
        } else {
            QVERIFY(notStored.isEmpty());
        }
    }

    void blankPrintoutsAreIgnored_data()
    {
        QTest::addColumn<QString>("text");
        // Nothing but line ends, spaces and tabs counts as blank, whatever the length: twelve line
        // ends here, six in a later row, and no characters at all in the last.
        QTest::newRow("paper feed") << QStringLiteral("\r\n").repeated(12);
        QTest::newRow("blanks and tabs") << QStringLiteral("   \r\n\t \r\n");
        QTest::newRow("end marker only") << QStringLiteral("\r\n").repeated(6);
        QTest::newRow("empty") << QString();
    }

    void blankPrintoutsAreIgnored()
    {
        QFETCH(QString, text);
        bool asked = false;
        takeUpInBothModes(text, asked);
        QVERIFY(!asked);
        QCOMPARE(count(QStringLiteral("select count(*) from reports")), 0);
        QVERIFY(handedOn.isEmpty());
        QVERIFY(notStored.isEmpty());
        const QList<TInboxPrintout> all = inbox->list();
        QCOMPARE(all.size(), qsizetype(2));
        for (const TInboxPrintout& p : all)
            QCOMPARE(p.state, TPrintoutState::Ignored);
        QVERIFY(journal().contains(QStringLiteral("[DEBUG  ] TfrrMain.setRawReportData - blank printout ignored ")));
        // One step from blank: a single printed character is no blank, and no count either.
        pipeline->setRawReportData(text + QStringLiteral("."));
        QCOMPARE(pipeline->lastOutcome(), TReportPipeline::TOutcome::Incomplete);
        QCOMPARE(count(QStringLiteral("select count(*) from reports")), 0);
    }

    // While nobody is signed in nothing is opened or stored; the next user gets them, oldest first.
    void heldPrintoutsWaitForTheNextSignIn()
    {
        useInbox();
        QStringList confirmed;
        pipeline->setConfirmStep([&confirmed](TCalculating& r, bool, QStringList&) {
            confirmed << r.header.machineId;
            return 1;
        });
        // The user who left: the edit action is still in force, but printouts are held.
        pipeline->setMethodAfterCalculating(pipeline->editAction());
        // From here on printouts go to the inbox and no further: the edit action stays set but is
        // not run, so the confirm step must not see them.
        pipeline->setHoldPrintouts(true);
        pipeline->setRawReportData(printout(QStringLiteral("printouts/sarnix/full.txt")));
        // Moves the clock from 10:15:09.417 to 10:16:00, so the second printout is also the later
        // one by its time.
        TClock::setNowProvider([] { return QDateTime(QDate(2026, 12, 16), QTime(10, 16)); });
        pipeline->setRawReportData(printout(QStringLiteral("printouts/sarnix/noisy.txt")));
        QVERIFY(confirmed.isEmpty());
        QCOMPARE(count(QStringLiteral("select count(*) from reports")), 0);
        QCOMPARE(pipeline->pendingInInbox(), 2);
        // Asking for the recovery does not get round the hold: nothing is taken up and both
        // printouts stay pending.
        QCOMPARE(pipeline->takeUpPending(), 0);
        QVERIFY(
            journal().contains(QStringLiteral("nobody is signed in: printout kept pending until the next sign-in")));

        // The user is set before the hold is lifted, because the counts are stored under whoever
        // is signed in when they are taken up and not when they arrived. The query on id_user = 1
        // below checks just that.
        userId = 1;
        QSqlQuery q(db->database());
        QVERIFY(q.exec(QStringLiteral("insert into users (id, id_group, name, surname) values (1, 1, 'A', 'B')")));
        pipeline->setHoldPrintouts(false);
        QCOMPARE(pipeline->takeUpPending(), 2);
        // A second parser reads the machine ids straight from the fixtures, so the expected order
        // follows the files and no id has to be written into the test.
        const std::unique_ptr<TDevController> parser = TDevController::CreateByType(TDeviceType::Sarnix, {}, false);
        const auto machine = [&parser, this](const QString& fixture) {
            return TSerializer::JSONToObject(parser->LoadData(printout(fixture)))->header.machineId;
        };
        QCOMPARE(confirmed, (QStringList{machine(QStringLiteral("printouts/sarnix/full.txt")),
                                         machine(QStringLiteral("printouts/sarnix/noisy.txt"))}));
        QCOMPARE(count(QStringLiteral("select count(*) from reports where id_user = 1")), 2);
        QCOMPARE(pipeline->pendingInInbox(), 0);
        // Asked a second time, the recovery finds nothing pending and the number of reports stays
        // at two, so repeating it does no harm.
        QCOMPARE(pipeline->takeUpPending(), 0);
        QCOMPARE(count(QStringLiteral("select count(*) from reports")), 2);
    }

    // A cause that is still there stops the recovery at its first failure, leaving the rest pending.
    void recoveryStopsAtTheFirstFailedStore()
    {
        useInboxInBackground();
        pipeline->setHoldPrintouts(true);
        for (int i = 0; i < 3; ++i)
            pipeline->setRawReportData(
                testsupport::printedLater(printout(QStringLiteral("printouts/sarnix/full.txt")), i));
        pipeline->setHoldPrintouts(false);
        failInserts(QStringLiteral("database is locked"));
        QCOMPARE(pipeline->takeUpPending(), 1);
        QCOMPARE(notStored.size(), qsizetype(1));
        QCOMPARE(pipeline->pendingInInbox(), 3);

        QSqlQuery q(db->database());
        QVERIFY(q.exec(QStringLiteral("DROP TRIGGER fail_reports")));
        QCOMPARE(pipeline->takeUpPending(), 3);
        QCOMPARE(count(QStringLiteral("select count(*) from reports")), 3);
        QCOMPARE(pipeline->pendingInInbox(), 0);
    }

    // The inbox's "stored" line is not flushed by itself: the database records the printout with the count.
    // With that line lost (a crash right after the commit), the printout is still known as stored, the line
    // comes back, and recovery stores nothing twice. A file whose record table is gone falls back to pending.
    void storedPrintoutSurvivesALostStateLine()
    {
        useInboxInBackground();
        pipeline->setRawReportData(printout(QStringLiteral("printouts/sarnix/full.txt")));
        QCOMPARE(pipeline->lastOutcome(), TReportPipeline::TOutcome::Stored);
        const qint32 id = pipeline->lastStoredId();
        const QList<TInboxPrintout> all = inbox->list();
        QCOMPARE(all.size(), qsizetype(1));
        const QString path = all.first().path;
        QCOMPARE(TReportStore::reportOfPrintout(db->FDQuery1(), TPrintoutInbox::nameOf(path)), id);

        const QString log = QFileInfo(path).absoluteDir().filePath(QString::fromLatin1(TPrintoutInbox::StateFileName));
        const auto dropStoredLines = [&] {
            QFile f(log);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QByteArray kept;
            for (const QByteArray& line : f.readAll().split('\n'))
                if (!line.isEmpty() && !line.contains("\tstored\t"))
                    kept += line + '\n';
            f.close();
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(kept);
        };
        dropStoredLines();

        // A fresh start on the same folder and database.
        pipeline = std::make_unique<TReportPipeline>(db->database(), *store);
        pipeline->setDeviceController([this] { return controller.get(); });
        pipeline->setMethodAfterCalculating(pipeline->backgroundAction());
        inbox = std::make_unique<TPrintoutInbox>(dir->path());
        pipeline->setInbox(inbox.get());
        QCOMPARE(pipeline->pendingInInbox(), 0);
        QCOMPARE(pipeline->takeUpPending(), 0);
        QCOMPARE(count(QStringLiteral("select count(*) from reports")), 1);
        const TInboxPrintout known = inbox->find(path);
        QCOMPARE(known.state, TPrintoutState::Stored);
        QCOMPARE(known.reportId, id);
        QCOMPARE(inbox->fileOfReport(id), path);
        QVERIFY(fileBytes(log).contains(QByteArray(QByteArray("\tstored\t") + QByteArray::number(id))));

        // Without the record (a file from before it), only the state file speaks.
        dropStoredLines();
        QSqlQuery q(db->database());
        QVERIFY(q.exec(QStringLiteral("DROP TABLE printout_reports")));
        QCOMPARE(TReportStore::reportOfPrintout(db->FDQuery1(), TPrintoutInbox::nameOf(path)), 0);
        QCOMPARE(inbox->find(path).state, TPrintoutState::Pending);
    }

    void printoutStoredElsewhereDuringRecoveryIsNotStoredAgain_data()
    {
        QTest::addColumn<bool>("stateLineLost");
        QTest::newRow("the inbox says it was stored") << false;
        // Only the database knows: the other program's line in the state file did not reach the disk.
        QTest::newRow("only the database knows") << true;
    }

    // The recovery lists the pending printouts once and takes them up one after the other. kasjer-cli import,
    // on a connection of its own, stores the second one while the first is being taken up: when its turn
    // comes, it is known as stored and is not stored a second time.
    void printoutStoredElsewhereDuringRecoveryIsNotStoredAgain()
    {
        QFETCH(bool, stateLineLost);
        useInboxInBackground();
        pipeline->setHoldPrintouts(true);
        pipeline->setRawReportData(printout(QStringLiteral("printouts/sarnix/full.txt")));
        pipeline->setRawReportData(printout(QStringLiteral("printouts/sarnix/noisy.txt")));
        const QList<TInboxPrintout> waiting = inbox->list(true);
        QCOMPARE(waiting.size(), qsizetype(2));
        const QString second = waiting.at(1).path;

        // The importing program: its own connection, store, inbox and pipeline on the same data folder.
        TImportingProgram importing(dir->path(), [this] { return controller.get(); });
        QVERIFY(importing.db.isOpen());
        TReportPipeline& importer = importing.pipeline;
        int importedId = 0;
        pipeline->setOnStored([&](const TCalculating&) {
            if (importedId != 0)
                return;
            importer.takeUpPrintout(decodeWindows1250(fileBytes(second)), second);
            importedId = importer.lastStoredId();
            if (stateLineLost) {
                const QString log =
                    QFileInfo(second).absoluteDir().filePath(QString::fromLatin1(TPrintoutInbox::StateFileName));
                QFile f(log);
                QVERIFY(f.open(QIODevice::ReadOnly));
                QByteArray kept;
                for (const QByteArray& line : f.readAll().split('\n'))
                    if (!line.isEmpty() &&
                        !(line.contains(QFileInfo(second).fileName().toUtf8()) && line.contains("\tstored\t")))
                        kept += line + '\n';
                f.close();
                QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                f.write(kept);
            }
        });

        pipeline->setHoldPrintouts(false);
        QCOMPARE(pipeline->takeUpPending(), 1);
        QVERIFY(importedId > 0);
        QCOMPARE(count(QStringLiteral("select count(*) from reports")), 2);
        const TInboxPrintout known = inbox->find(second);
        QCOMPARE(known.state, TPrintoutState::Stored);
        QCOMPARE(known.reportId, importedId);
        QCOMPARE(pipeline->pendingInInbox(), 0);
        QCOMPARE(pipeline->takeUpPending(), 0);
        QCOMPARE(count(QStringLiteral("select count(*) from reports")), 2);
    }

    // Printouts that come while a report reopened from the grid is open are taken up when it closes,
    // oldest first, without waiting for another printout.
    void queueAfterAReopenedReport()
    {
        useInboxInBackground();
        pipeline->setRawReportData(printout(QStringLiteral("printouts/sarnix/full.txt")));
        QCOMPARE(store->lastAddedReportId(), 1);

        QList<int> opened;
        QStringList sources;
        pipeline->setConfirmStep([&, this](TCalculating& r, bool, QStringList&) {
            opened << r.id;
            if (opened.size() == 1) {
                pipeline->setRawReportData(printout(QStringLiteral("printouts/sarnix/full.txt")), QStringLiteral("a"));
                pipeline->setRawReportData(printout(QStringLiteral("printouts/sarnix/noisy.txt")), QStringLiteral("b"));
                sources << QString::number(pipeline->pendingCount());
            }
            return 1;
        });
        pipeline->setMethodAfterCalculating(pipeline->editAction());
        QVERIFY(pipeline->EditAndSaveReport(store->getReportDetails(1), false));
        QCOMPARE(sources, QStringList{QStringLiteral("2")});
        QCOMPARE(opened, (QList<int>{1, 0, 0}));
        QCOMPARE(pipeline->pendingCount(), qsizetype(0));
        QCOMPARE(count(QStringLiteral("select count(*) from reports")), 3);
        const QList<TInboxPrintout> all = inbox->list();
        QCOMPARE(all.size(), qsizetype(3));
        QCOMPARE(all.at(1).source, QStringLiteral("a"));
        QCOMPARE(all.at(1).reportId, 2);
        QCOMPARE(all.at(2).source, QStringLiteral("b"));
        QCOMPARE(all.at(2).reportId, 3);
    }

    // The dialog is open for a printout while another program (kasjer-cli import) stores the same inbox file:
    // confirming it then stores nothing a second time, and the operator is told which count it is.
    void printoutStoredElsewhereWhileItsDialogIsOpen()
    {
        useInbox();
        QSqlQuery q(db->database());
        QVERIFY(q.exec(QStringLiteral("insert into users (id, id_group, name, surname) values (1, 1, 'A', 'B')")));
        userId = 1;
        TImportingProgram importing(dir->path(), [this] { return controller.get(); });
        QVERIFY(importing.db.isOpen());
        TReportPipeline& importer = importing.pipeline;
        int importedId = 0;
        // The other program stores the same file inside the dialog, before 1 is returned. Its
        // commit is therefore complete by the time this pipeline tries to store the confirmed
        // count.
        pipeline->setConfirmStep([&](TCalculating&, bool, QStringList&) {
            const QString file = inbox->list().constLast().path;
            importer.takeUpPrintout(decodeWindows1250(fileBytes(file)), file);
            importedId = importer.lastStoredId();
            return 1;
        });
        pipeline->setMethodAfterCalculating(pipeline->editAction());
        pipeline->setRawReportData(printout(QStringLiteral("printouts/sarnix/full.txt")));

        QVERIFY(importedId > 0);
        // This is neither stored nor failed: lastStoredId() gives the id of the report made by the
        // other program, so a caller can still find the count.
        QCOMPARE(pipeline->lastOutcome(), TReportPipeline::TOutcome::AlreadyStored);
        QCOMPARE(pipeline->lastStoredId(), importedId);
        QCOMPARE(count(QStringLiteral("select count(*) from reports")), 1);
        QCOMPARE(count(QStringLiteral("select count(*) from printout_reports")), 1);
        // A count that this pipeline did not store is not passed to the peers. The operator gets a
        // notice instead, with the id in its text.
        QVERIFY(handedOn.isEmpty());
        QCOMPARE(notStored.size(), qsizetype(1));
        QCOMPARE(notStored.first().first, QStringLiteral("already stored as id=%1").arg(importedId));
        const TInboxPrintout known = inbox->find(inbox->list().constLast().path);
        QCOMPARE(known.state, TPrintoutState::Stored);
        QCOMPARE(known.reportId, importedId);
        // SQLite answers a rollback with this error when no transaction is open, so the line would
        // show that leaving the store on this path had ended the transaction twice.
        QVERIFY(!journal().contains(QStringLiteral("cannot rollback")));
    }

    // A printout that neither the inbox nor the database takes is held in memory, said, and taken up once
    // both work again; at exit whatever is still held goes to the per-user folder.
    void fullDiskHoldsPrintoutsInMemory()
    {
        useInbox();
        // The inbox cannot make its folder: a file stands where it would be.
        QFile blocker(dir->filePath(QStringLiteral("printouts")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        failInserts(QStringLiteral("database or disk is full"));
        QList<int> heldNews;
        pipeline->setOnHeldChanged([&heldNews](int held) { heldNews << held; });
        pipeline->setMethodAfterCalculating(pipeline->backgroundAction());
        pipeline->setRetryPending(true);
        pipeline->setRawReportData(printout(QStringLiteral("printouts/sarnix/full.txt")));
        pipeline->setRawReportData(printout(QStringLiteral("printouts/sarnix/noisy.txt")));
        QCOMPARE(pipeline->heldInMemory(), 2);
        QCOMPARE(heldNews, QList<int>({1, 2}));
        QCOMPARE(notStored.size(), qsizetype(2));
        // There is no inbox file to name, so the notice carries the reason alone.
        QVERIFY(notStored.first().second.isEmpty());

        // Still full: nothing changes, nothing is lost.
        pipeline->retryWaiting();
        QCOMPARE(pipeline->heldInMemory(), 2);
        QCOMPARE(count(QStringLiteral("select count(*) from reports")), 0);

        QVERIFY(QFile::remove(blocker.fileName()));
        QSqlQuery q(db->database());
        QVERIFY(q.exec(QStringLiteral("DROP TRIGGER fail_reports")));
        // With the blocker and the trigger both gone, one retry does the whole way for each held
        // printout: it is written to the inbox, stored and released from memory. The listener last
        // hears 0.
        pipeline->retryWaiting();
        QCOMPARE(pipeline->heldInMemory(), 0);
        QCOMPARE(heldNews.constLast(), 0);
        QCOMPARE(count(QStringLiteral("select count(*) from reports")), 2);
        const QList<TInboxPrintout> all = inbox->list();
        QCOMPARE(all.size(), qsizetype(2));
        QCOMPARE(all.at(0).state, TPrintoutState::Stored);
        QCOMPARE(all.at(1).state, TPrintoutState::Stored);
        QCOMPARE(fileBytes(all.at(0).path), testsupport::readFixture(QStringLiteral("printouts/sarnix/full.txt")));
        // Ascending ids show that the printouts left memory in the order in which they came.
        QVERIFY(all.at(0).reportId < all.at(1).reportId);

        // Held at exit: written to the per-user folder, byte for byte.
        QVERIFY(QDir(dir->path()).rename(QStringLiteral("printouts"), QStringLiteral("printouts-kept")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        failInserts(QStringLiteral("database or disk is full"));
        const QByteArray oldHome = qgetenv("XDG_DATA_HOME");
        // On Linux Qt takes the per-user data folder from this variable, so the file written at
        // exit lands in the temporary folder and not in the home of whoever runs the tests. The
        // old value is put back right after saveHeld().
        qputenv("XDG_DATA_HOME", dir->filePath(QStringLiteral("home")).toUtf8());
        pipeline->setRawReportData(printout(QStringLiteral("printouts/sarnix/long.txt")));
        QCOMPARE(pipeline->heldInMemory(), 1);
        // Returns the paths of the files it wrote and empties the memory, which is why
        // heldInMemory() is 0 at the end.
        const QStringList places = pipeline->saveHeld();
        qputenv("XDG_DATA_HOME", oldHome);
        QCOMPARE(places.size(), qsizetype(1));
#ifdef Q_OS_WIN
        // Windows' per-user folder is its own (AppData\Local), whatever XDG_DATA_HOME says.
        const QString userDir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        QVERIFY2(places.first().startsWith(userDir + QStringLiteral("/kasjer/held-printouts/")),
                 qPrintable(places.first()));
        // On Windows the file lies outside the temporary folder, so cleanup() would not remove it.
        // The guard does so even when a check further down fails and leaves the function early.
        const auto removeHeld = qScopeGuard([&places] { QFile::remove(places.first()); });
#else
        QVERIFY2(places.first().startsWith(dir->filePath(QStringLiteral("home/kasjer/held-printouts/"))),
                 qPrintable(places.first()));
#endif
        QCOMPARE(fileBytes(places.first()), testsupport::readFixture(QStringLiteral("printouts/sarnix/long.txt")));
        QCOMPARE(pipeline->heldInMemory(), 0);
    }

    // Nobody is signed in and the inbox cannot write: the printout is held in memory and the person is told why
    // in words of their own, not in the program's; nothing of it is an error. Written to the inbox once the disk
    // takes it, it waits there for the next sign-in and is stored then.
    void printoutWhileNobodyIsSignedInAndTheDiskIsFull()
    {
        useInbox();
        QFile blocker(dir->filePath(QStringLiteral("printouts")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        pipeline->setMethodAfterCalculating(nullptr);
        pipeline->setHoldPrintouts(true);
        pipeline->setRawReportData(printout(QStringLiteral("printouts/sarnix/full.txt")));
        QCOMPARE(notStored.size(), qsizetype(1));
        QCOMPARE(notStored.first().first, TReportPipeline::NobodySignedInReason);
        QVERIFY(notStored.first().second.isEmpty());
        QCOMPARE(pipeline->heldInMemory(), 1);
        // The one error is the disk's.
        QStringList errors = testsupport::journalEntries();
        errors.removeIf([](const QString& e) { return !e.startsWith(QStringLiteral("[Error")); });
        QCOMPARE(errors.size(), qsizetype(1));
        QVERIFY2(errors.first().contains(QStringLiteral("printout not kept in the inbox")), qPrintable(errors.first()));

        QVERIFY(QFile::remove(blocker.fileName()));
        pipeline->retryWaiting();
        QCOMPARE(pipeline->heldInMemory(), 0);
        QCOMPARE(pipeline->pendingInInbox(), 1);
        QCOMPARE(count(QStringLiteral("select count(*) from reports")), 0);
        pipeline->setMethodAfterCalculating(pipeline->backgroundAction());
        pipeline->setHoldPrintouts(false);
        QCOMPARE(pipeline->takeUpPending(), 1);
        QCOMPARE(count(QStringLiteral("select count(*) from reports")), 1);
        QCOMPARE(notStored.size(), qsizetype(1));
    }

    void heldPrintoutWithoutACountIsWrittenBackAsFailed_data()
    {
        QTest::addColumn<bool>("atExit");
        QTest::addColumn<bool>("nobodySignedIn");
        QTest::newRow("taken up again") << false << false;
        // Printouts wait in the inbox for the next sign-in; this one has nothing to wait for.
        QTest::newRow("taken up while nobody is signed in") << false << true;
        QTest::newRow("saved at exit") << true << false;
    }

    // A printout that holds no count, held in memory while the inbox could not write, is written back as failed
    // with its reason: as pending it would be taken up again and again as if a count could come of it.
    void heldPrintoutWithoutACountIsWrittenBackAsFailed()
    {
        QFETCH(bool, atExit);
        QFETCH(bool, nobodySignedIn);
        useInbox();
        QFile blocker(dir->filePath(QStringLiteral("printouts")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        pipeline->setMethodAfterCalculating(pipeline->backgroundAction());
        pipeline->setRetryPending(true);
        const QString fragment = printout(QStringLiteral("printouts/sarnix/full.txt")).left(40);
        pipeline->setRawReportData(fragment);
        QCOMPARE(pipeline->lastOutcome(), TReportPipeline::TOutcome::Incomplete);
        QCOMPARE(pipeline->heldInMemory(), 1);

        pipeline->setHoldPrintouts(nobodySignedIn);
        QVERIFY(QFile::remove(blocker.fileName()));
        if (atExit)
            QCOMPARE(pipeline->saveHeld().size(), qsizetype(1));
        else
            pipeline->retryWaiting();
        QCOMPARE(pipeline->heldInMemory(), 0);
        const QList<TInboxPrintout> all = inbox->list();
        QCOMPARE(all.size(), qsizetype(1));
        QCOMPARE(all.first().state, TPrintoutState::Failed);
        QCOMPARE(all.first().reason, TReportPipeline::IncompleteReason);
        QVERIFY(inbox->list(true).isEmpty());
        QCOMPARE(count(QStringLiteral("select count(*) from reports")), 0);
    }

    void waitingPrintoutsGoFirst_data()
    {
        QTest::addColumn<bool>("afterHold");
        // Kept pending while nobody was signed in; a new printout comes before the pending ones are listed.
        QTest::newRow("after sign-in") << true;
        // A store failed (a lock held too long); the next printout comes after the cause went away.
        QTest::newRow("after a failed store") << false;
    }

    // Oldest first: what waits in the inbox is stored before a printout that comes later, and a store that
    // failed is tried again while running, without a restart.
    void waitingPrintoutsGoFirst()
    {
        QFETCH(bool, afterHold);
        useInboxInBackground();
        pipeline->setRetryPending(true);
        if (afterHold)
            pipeline->setHoldPrintouts(true);
        else
            failInserts(QStringLiteral("database is locked"));
        pipeline->setRawReportData(printout(QStringLiteral("printouts/sarnix/full.txt")));
        QCOMPARE(pipeline->pendingInInbox(), 1);
        if (afterHold) {
            pipeline->setHoldPrintouts(false);
        } else {
            QSqlQuery q(db->database());
            QVERIFY(q.exec(QStringLiteral("DROP TRIGGER fail_reports")));
        }
        pipeline->setRawReportData(printout(QStringLiteral("printouts/sarnix/noisy.txt")));
        QCOMPARE(count(QStringLiteral("select count(*) from reports")), 2);
        QCOMPARE(pipeline->pendingInInbox(), 0);
        const QList<TInboxPrintout> all = inbox->list();
        QCOMPARE(all.size(), qsizetype(2));
        QCOMPARE(all.at(0).reportId, 1);
        QCOMPARE(all.at(1).reportId, 2);

        // Without a new printout, the timer's retry does it.
        if (!afterHold) {
            failInserts(QStringLiteral("database is locked"));
            pipeline->setRawReportData(printout(QStringLiteral("printouts/sarnix/long.txt")));
            QCOMPARE(pipeline->pendingInInbox(), 1);
            const qsizetype said = notStored.size();
            pipeline->retryWaiting();
            QCOMPARE(pipeline->pendingInInbox(), 1);
            // Failing again for the same reason is not said again.
            QCOMPARE(notStored.size(), said);
            QSqlQuery q(db->database());
            QVERIFY(q.exec(QStringLiteral("DROP TRIGGER fail_reports")));
            pipeline->retryWaiting();
            QCOMPARE(pipeline->pendingInInbox(), 0);
            QCOMPARE(count(QStringLiteral("select count(*) from reports")), 3);
        }
    }

    void escSpecialChars_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("crlf") << QStringLiteral("a\r\nb") << QStringLiteral("a[13][10]b");
        // The numbers are Unicode values and not Windows-1250 bytes: the Polish letter is U+0105,
        // which is 261. The tilde, 126, passes unchanged, while 127, the delete character next to
        // it, is escaped.
        QTest::newRow("polish and tilde") << QStringLiteral("ą~\x7f") << QStringLiteral("[261]~[127]");
        // Built from a QChar to get a string of length one whose only character is 0, which is not
        // the same as an empty string.
        QTest::newRow("nul") << QString(QChar(0)) << QStringLiteral("[0]");
    }

    void escSpecialChars()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(TReportPipeline::escSpecialChars(text), expected);
    }

    void noeAnswers()
    {
        // The starting values are none of the expected answers, here and for lines below, so a
        // handler that left its output parameters alone would be noticed.
        quint8 status = 9;
        QString msg = QStringLiteral("x");
        pipeline->hndNoeOnGetStatus(QStringLiteral("COM1"), status, msg);
        QCOMPARE(status, quint8(1)); // controller present, port closed
        QVERIFY(msg.isEmpty());
        const auto devices = pipeline->hndNoeOnGetDevice();
        QVERIFY(devices);
        QCOMPARE(devices->value(QStringLiteral("COM1")), QStringLiteral("Norvex Sarnix"));

        QString json;
        quint8 lines = 7;
        // Before any count the answer is still complete JSON: the id comes back as the text it was
        // given, with an empty result and 0 lines.
        pipeline->hndNoeOnGetResult(QStringLiteral("5"), json, lines);
        QCOMPARE(json, QStringLiteral(R"({"id":"5","result":[]})"));
        QCOMPARE(lines, quint8(0));

        controller = TDevController::CreateByType(TDeviceType::Tornel, QStringLiteral("COM1"), false);
        pipeline->setMethodAfterCalculating(pipeline->backgroundAction());
        pipeline->setRawReportData(printout(QStringLiteral("printouts/tornel/voucher.txt")));
        pipeline->hndNoeOnGetResult(QStringLiteral("5"), json, lines);
        QCOMPARE(lines, quint8(1));
        const QJsonObject answer = QJsonDocument::fromJson(json.toUtf8()).object();
        const QJsonObject line = answer.value(QStringLiteral("result")).toArray().first().toObject();
        QCOMPARE(line.value(QStringLiteral("denom")).toInt(), -1); // "BON" is not a number
        // toInt() gives 0 for a missing key, so -1 shows that the field is in the answer and
        // carries the mark for no value.
        QCOMPARE(line.value(QStringLiteral("unfit")).toInt(), -1);

        // Clears only the result kept for these answers; asked again with the same id, the
        // pipeline reports 0 lines as it did at the start.
        pipeline->hndNoeOnClearResult();
        pipeline->hndNoeOnGetResult(QStringLiteral("5"), json, lines);
        QCOMPARE(lines, quint8(0));

        // With no controller at all the status is 3, which sets it apart from the 1 given earlier
        // for a controller whose port is closed.
        controller.reset();
        pipeline->hndNoeOnGetStatus(QStringLiteral("COM1"), status, msg);
        QCOMPARE(status, quint8(3));
    }
};

// Makes a main function with a QCoreApplication and no window system, so the tests run on machines
// without a display; that is one more reason why the confirm step has to be scripted. The moc file
// is included below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestReportPipeline)
#include "test_reportpipeline.moc"
