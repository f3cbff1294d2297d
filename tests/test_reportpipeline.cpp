// The road of a count without a window: parser, scripted confirmation, one-transaction store, hand-off.
#include "base/clock.h"
#include "base/codepage.h"
#include "base/datafolder.h"
#include "reception/reportpipeline.h"
#include "base/journal.h"
#include "devices/devicecontroller.h"
#include "model/countingresult.h"
#include "model/serializer.h"
#include "storage/dbconnection.h"
#include "storage/reportstore.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include "testsupport.h"

class TestReportPipeline : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<TDbConnection> db;
    std::unique_ptr<TReportStore> store;
    std::unique_ptr<TReportPipeline> pipeline;
    std::unique_ptr<TDevController> controller;
    QList<TCalculating> softNet;
    QList<TCalculating> defBank;
    QStringList debugWindow;
    int userId = -1;

    QString journal() const { return testsupport::journalText(); }

    int count(const QString& sql)
    {
        QSqlQuery q(db->database());
        if (!q.exec(sql) || !q.next())
            return -1;
        return q.value(0).toInt();
    }

    QString printout(const QString& fixture) { return DecodeWindows1250(testsupport::readFixture(fixture)); }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        TDataFolder::setOverride(dir->path());
        QVERIFY(TJournal::open(dir->path(), QStringLiteral("kasjer"), QStringLiteral("kasjer"), QStringLiteral("1")));
        QFile marker(TDataFolder::debugMarkerPath());
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        TClock::setNowProvider([] { return QDateTime(QDate(2026, 12, 16), QTime(10, 15, 9, 417)); });
        db = std::make_unique<TDbConnection>(QStringLiteral("pipeline"));
        QVERIFY(db->startUp(TDataFolder::databasePath()));
        store = std::make_unique<TReportStore>(db->FDQuery1(), [this] { return userId; });
        pipeline = std::make_unique<TReportPipeline>(db->FDQuery1(), *store);
        controller = TDevController::CreateByType(TDeviceType::Sarnix, QStringLiteral("COM1"), false);
        pipeline->setDeviceController([this] { return controller.get(); });
        pipeline->setDebugWindow([this](const QString& line) { debugWindow << line; });
        pipeline->setSoftNetExport([this](const TCalculating& r) { softNet << r; });
        pipeline->setDefBankSend([this](const TCalculating& r) { defBank << r; });
        softNet.clear();
        defBank.clear();
        debugWindow.clear();
        userId = -1;
    }

    void cleanup()
    {
        pipeline.reset();
        store.reset();
        controller.reset();
        db.reset();
        TJournal::close();
        TClock::reset();
        TDataFolder::clearOverride();
        dir.reset();
    }

    void confirmedCountIsStoredAndHandedOnAsStored()
    {
        QSqlQuery q(db->database());
        QVERIFY(q.exec(QStringLiteral("insert into users (id, id_group, name, surname) values (1, 1, 'A', 'B')")));
        userId = 1;
        pipeline->setConfirmStep([](TCalculating& r, bool readOnly, QStringList& changes) {
            if (readOnly)
                return 2;
            r.direction = 1;
            r.note = QStringLiteral("kasa 2");
            r.data.items[0].fit = QStringLiteral("13");
            changes << QStringLiteral("Utworzenie raportu");
            return 1;
        });
        pipeline->setMethodAfterCalculating(pipeline->editAction());
        pipeline->setRawReportData(printout(QStringLiteral("printouts/sarnix/full.txt")));

        QCOMPARE(count(QStringLiteral("select count(*) from reports where id_user = 1")), 1);
        QCOMPARE(count(QStringLiteral("select count(*) from report_change_items")), 1);
        QCOMPARE(store->lastAddedReportId(), 1);
        const std::unique_ptr<TCalculating> stored = TSerializer::JSONToObject(store->getReportDetails(1));
        QVERIFY(stored);
        QCOMPARE(stored->id, 1);
        QCOMPARE(stored->direction, 1);
        QCOMPARE(stored->note, QStringLiteral("kasa 2"));
        // Both peers receive what was stored, the operator's corrections included.
        QCOMPARE(softNet.size(), 1);
        QCOMPARE(defBank.size(), 1);
        QVERIFY(softNet.first() == *stored);
        QCOMPARE(defBank.first().direction, 1);
        QCOMPARE(defBank.first().data.items[0].fit, QStringLiteral("13"));
        // The raw printout and its JSON reach the debug window; the raw text is journalled with escapes.
        QCOMPARE(debugWindow.size(), 2);
        QVERIFY(journal().contains(QStringLiteral("[Data   ] TfrrMain.setRawReportData - ")));
        QVERIFY(journal().contains(QStringLiteral("[13][10]")));
        QVERIFY(journal().contains(QStringLiteral("TfrrMain.EditAndSaveReport - commit ok")));
    }

    void cancelledConfirmationStoresNothing()
    {
        pipeline->setConfirmStep([](TCalculating&, bool, QStringList& changes) {
            changes << QStringLiteral("Wyeksportowano do pliku numery seryjne");
            return 2;
        });
        pipeline->setMethodAfterCalculating(pipeline->editAction());
        pipeline->setRawReportData(printout(QStringLiteral("printouts/sarnix/full.txt")));
        QCOMPARE(count(QStringLiteral("select count(*) from reports")), 0);
        QCOMPARE(count(QStringLiteral("select count(*) from report_changes")), 0);
        QVERIFY(softNet.isEmpty());
        QVERIFY(defBank.isEmpty());
        QVERIFY(journal().contains(
            QStringLiteral("[Warning] TfrrMain.EditAndSaveReport - report edit form was canceled by user")));
    }

    void databaseFailureRollsBackAndCallsNoPeer()
    {
        QSqlQuery q(db->database());
        QVERIFY(q.exec(QStringLiteral("CREATE TRIGGER fail_items BEFORE INSERT ON report_change_items "
                                      "BEGIN SELECT RAISE(ABORT, 'disk says no'); END")));
        userId = 1;
        QVERIFY(q.exec(QStringLiteral("insert into users (id, id_group, name, surname) values (1, 1, 'A', 'B')")));
        pipeline->setConfirmStep([](TCalculating&, bool, QStringList& changes) {
            changes << QStringLiteral("Utworzenie raportu");
            return 1;
        });
        pipeline->setMethodAfterCalculating(pipeline->editAction());
        pipeline->setRawReportData(printout(QStringLiteral("printouts/sarnix/full.txt")));
        QCOMPARE(count(QStringLiteral("select count(*) from reports")), 0);
        QCOMPARE(count(QStringLiteral("select count(*) from report_details")), 0);
        QVERIFY(softNet.isEmpty());
        QVERIFY(defBank.isEmpty());
        QVERIFY(journal().contains(QStringLiteral("[Error  ] TfrrMain.EditAndSaveReport - ")));
        QVERIFY(journal().contains(QStringLiteral("disk says no")));
    }

    void backgroundStoresWithoutUserAndSkipsDefBankForVouchers()
    {
        controller = TDevController::CreateByType(TDeviceType::Tornel, QStringLiteral("COM1"), false);
        bool asked = false;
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
        QCOMPARE(softNet.size(), 1);
        QVERIFY(defBank.isEmpty());
        QVERIFY(journal().contains(QStringLiteral("TfrrMain.EditAndSaveReportInBackground - commit ok")));
    }

    void unmatchedPrintoutGoesThroughWithNoLines()
    {
        pipeline->setMethodAfterCalculating(pipeline->backgroundAction());
        pipeline->setRawReportData(QStringLiteral("nothing a machine would print\r\n"));
        QCOMPARE(count(QStringLiteral("select count(*) from reports where amount = 0")), 1);
        const auto stored = TSerializer::JSONToObject(store->getReportDetails(1));
        QVERIFY(stored);
        QVERIFY(stored->data.items.isEmpty());
    }

    void refusedJsonAndUnsetAction_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("empty object") << QStringLiteral("{}")
                                      << QStringLiteral("Can not create report object from json {}");
        QTest::newRow("null") << QStringLiteral("NULL")
                              << QStringLiteral("Can not create report object from json NULL");
    }

    void refusedJsonAndUnsetAction()
    {
        QFETCH(QString, json);
        QFETCH(QString, logLine);
        QVERIFY(!pipeline->EditAndSaveReportInBackground(json, false));
        QVERIFY(!pipeline->EditAndSaveReport(json, false));
        QVERIFY(journal().contains(QStringLiteral("[Error  ] TfrrMain.EditAndSaveReportInBackground - ") + logLine));
        QVERIFY(journal().contains(QStringLiteral("[Error  ] TfrrMain.EditAndSaveReport - ") + logLine));
        QCOMPARE(count(QStringLiteral("select count(*) from reports")), 0);

        pipeline->setMethodAfterCalculating(nullptr);
        pipeline->setRawReportData(printout(QStringLiteral("printouts/sarnix/full.txt")));
        QVERIFY(journal().contains(
            QStringLiteral("[Error  ] TfrrMain.setRawReportData - FMethodAfterCalculating reference is unassigned")));
        QVERIFY(softNet.isEmpty());
    }

    void printoutArrivingDuringConfirmationIsQueued()
    {
        QStringList order;
        QList<qsizetype> waiting;
        pipeline->setConfirmStep([this, &order, &waiting](TCalculating& r, bool, QStringList&) {
            order << r.header.machineId;
            // A second printout comes in while the dialog is open.
            if (order.size() == 1)
                pipeline->setRawReportData(printout(QStringLiteral("printouts/sarnix/noisy.txt")));
            waiting << pipeline->pendingCount();
            return 1;
        });
        pipeline->setMethodAfterCalculating(pipeline->editAction());
        pipeline->setRawReportData(printout(QStringLiteral("printouts/sarnix/full.txt")));
        QCOMPARE(order.size(), 2);
        QCOMPARE(waiting, (QList<qsizetype>{1, 0}));
        QCOMPARE(count(QStringLiteral("select count(*) from reports")), 2);
        QCOMPARE(softNet.size(), 2);
        QCOMPARE(pipeline->pendingCount(), qsizetype(0));
    }

    void escSpecialChars_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("crlf") << QStringLiteral("a\r\nb") << QStringLiteral("a[13][10]b");
        QTest::newRow("polish and tilde") << QStringLiteral("ą~\x7f") << QStringLiteral("[261]~[127]");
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
        QCOMPARE(line.value(QStringLiteral("unfit")).toInt(), -1);

        pipeline->hndNoeOnClearResult();
        pipeline->hndNoeOnGetResult(QStringLiteral("5"), json, lines);
        QCOMPARE(lines, quint8(0));

        controller.reset();
        pipeline->hndNoeOnGetStatus(QStringLiteral("COM1"), status, msg);
        QCOMPARE(status, quint8(3));
    }
};

QTEST_GUILESS_MAIN(TestReportPipeline)
#include "test_reportpipeline.moc"
