// One desk, three roles: what each stores, holds, records and sends, and the helpers each one runs.
#include "base/datafolder.h"
#include "base/journal.h"
#include "base/settingsfile.h"
#include "devices/devicecontroller.h"
#include "reception/desk.h"
#include "reception/integrationsetup.h"
#include "reception/outbox.h"
#include "reception/printoutinbox.h"
#include "reception/reportpipeline.h"
#include "storage/dbconnection.h"
#include "storage/deliverystore.h"
#include "storage/openfailure.h"
#include "storage/reportstore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include "testsupport.h"

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(TDeskRole)

class TestDesk : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<TConfiguration> settings;

    QString cashDeskFolder() const { return dir->filePath(u"kasa"_s); }

    void writeSettings(const QString& text)
    {
        QFile ini(TDataFolder::iniPath());
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(text.toUtf8());
        ini.close();
        settings = std::make_unique<TConfiguration>(TDataFolder::iniPath());
    }

    static int count(TDesk& desk, const QString& sql) { return testsupport::scalar(desk.connection().database(), sql); }

    static QString printout(const QString& relative)
    {
        return testsupport::decodeMachineText(testsupport::readFixture(relative));
    }

    // A desk opened on the test's data folder with a Sarnix controller that does not read a port.
    std::unique_ptr<TDesk> openDesk(TDeskRole role)
    {
        auto desk = std::make_unique<TDesk>(role, *settings);
        if (!desk->open(TDataFolder::databasePath()))
            return nullptr;
        desk->createDevice(TDeviceType::Sarnix, QString(), false);
        return desk;
    }

    // The printout of a fixture and the one that comes after it, as the table row says: the same bytes, the same
    // text with other line ends or paper fed after it, one digit of its time changed, or both without their
    // date and time line.
    static void reprintPair(const QString& fixture, const QString& stamp, const QString& variant, QString& first,
                            QString& second)
    {
        QByteArray bytes = testsupport::readFixture(fixture);
        if (variant == u"undated"_s) {
            QList<QByteArray> lines = bytes.split('\n');
            const qsizetype before = lines.size();
            lines.removeIf([&stamp](const QByteArray& l) { return l.contains(stamp.toLatin1()); });
            QCOMPARE(lines.size(), before - 1);
            bytes = lines.join('\n');
        }
        first = testsupport::decodeMachineText(bytes);
        QByteArray next = bytes;
        if (variant == u"other line ends"_s) {
            if (next.contains("\r\n"))
                next.replace("\r\n", "\n");
            else
                next.replace("\n", "\r\n");
        } else if (variant == u"paper feed"_s) {
            next += "\r\n\r\n\f\r\n";
        } else if (variant == u"time changed"_s) {
            QString later = stamp;
            later.back() = later.back() == u'9' ? u'8' : QChar(later.back().unicode() + 1);
            QVERIFY(next.contains(stamp.toLatin1()));
            next.replace(stamp.toLatin1(), later.toLatin1());
        }
        QVERIFY(variant == u"undated"_s || variant == u"same bytes"_s || next != bytes);
        second = testsupport::decodeMachineText(next);
    }

    // The row's two printouts, and a desk of that role with the row's device.
    std::unique_ptr<TDesk> openReprintDesk(TDeskRole role, QString& first, QString& second)
    {
        QFETCH(int, device);
        QFETCH(QString, fixture);
        QFETCH(QString, stamp);
        QFETCH(QString, variant);
        reprintPair(fixture, stamp, variant, first, second);
        auto desk = std::make_unique<TDesk>(role, *settings);
        if (QTest::currentTestFailed() || !desk->open(TDataFolder::databasePath()))
            return nullptr;
        desk->createDevice(static_cast<quint8>(device), QString(), false);
        return desk;
    }

    static void reprintTable()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("stamp");
        QTest::addColumn<QString>("variant");
        QTest::addColumn<bool>("reprint");
        // Two counts; -1: none at all, since the model's header is not read without its date and time line (the
        // printout is kept as incomplete, never taken for a reprint).
        QTest::addColumn<int>("counts");
        const struct
        {
            int device;
            const char* model;
            const char* stamp;
        } models[] = {{TDeviceType::Sarnix, "sarnix", "10:15:02"},
                      {TDeviceType::Tornel, "tornel", "10:15:02"},
                      {TDeviceType::Korvo, "korvo", "09:41:30"},
                      {TDeviceType::Pelta, "pelta", "10:15:02"}};
        const struct
        {
            const char* variant;
            bool reprint;
        } variants[] = {{"same bytes", true},
                        {"other line ends", true},
                        {"paper feed", true},
                        {"time changed", false},
                        {"undated", false}};
        for (const auto& m : models) {
            for (const auto& v : variants)
                QTest::addRow("%s, %s", m.model, v.variant)
                    << m.device << u"printouts/%1/full.txt"_s.arg(QLatin1String(m.model))
                    << QString::fromLatin1(m.stamp) << QString::fromLatin1(v.variant) << v.reprint
                    << (v.reprint                                                          ? 1
                        : m.device != TDeviceType::Pelta && !qstrcmp(v.variant, "undated") ? -1
                                                                                           : 2);
        }
    }

    QStringList cashDeskFiles() const { return QDir(cashDeskFolder()).entryList({u"NOM*"_s}, QDir::Files); }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        TDataFolder::setOverride(dir->path());
        QVERIFY(QDir().mkpath(cashDeskFolder()));
        QVERIFY(TJournal::open(dir->path(), u"kasjer"_s, u"kasjer"_s, u"1"_s));
        writeSettings(u"[integration]\nsoftnetactive=1\nsoftnetpath=%1\n"_s.arg(cashDeskFolder()));
    }

    void cleanup()
    {
        settings.reset();
        TJournal::close();
        TDataFolder::setOverride(QString());
    }

    // Who decides about a printout: nobody yet (desktop before a sign-in), the operator, or nobody at all.
    void receptionFollowsRoleAndMode_data()
    {
        QTest::addColumn<TDeskRole>("role");
        QTest::addColumn<int>("mode"); // -1: what the role starts with
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("storedWithUser");
        QTest::addColumn<int>("pending");
        QTest::newRow("desktop before sign-in") << TDeskRole::Desktop << -1 << 0 << 0 << 1;
        QTest::newRow("desktop signed in") << TDeskRole::Desktop << int(TReceptionMode::Confirmed) << 1 << 1 << 0;
        QTest::newRow("desktop in background") << TDeskRole::Desktop << int(TReceptionMode::Background) << 1 << 0 << 0;
        QTest::newRow("desktop signed out again") << TDeskRole::Desktop << int(TReceptionMode::Held) << 0 << 0 << 1;
        QTest::newRow("listen") << TDeskRole::Listen << -1 << 1 << 0 << 0;
        QTest::newRow("import") << TDeskRole::Import << -1 << 1 << 0 << 0;
    }

    void receptionFollowsRoleAndMode()
    {
        QFETCH(TDeskRole, role);
        QFETCH(int, mode);
        QFETCH(int, stored);
        QFETCH(int, storedWithUser);
        QFETCH(int, pending);
        auto desk = openDesk(role);
        QVERIFY(desk);
        QSqlQuery q(desk->connection().database());
        QVERIFY(q.exec(u"insert into users (id, id_group, name, surname) values (7, 1, 'Anna', 'Nowak')"_s));
        desk->setCurrentUserId([] { return 7; });
        int asked = 0;
        desk->pipeline().setConfirmStep([&asked](TCalculating& report, bool, QStringList& changes) {
            ++asked;
            report.direction = 0;
            changes << u"Utworzenie raportu"_s;
            return 1;
        });
        if (mode == int(TReceptionMode::Held))
            desk->setReceptionMode(TReceptionMode::Confirmed);
        if (mode >= 0)
            desk->setReceptionMode(static_cast<TReceptionMode>(mode));

        desk->pipeline().setRawReportData(printout(u"printouts/sarnix/full.txt"_s));

        QCOMPARE(count(*desk, u"select count(*) from reports"_s), stored);
        QCOMPARE(count(*desk, u"select count(*) from reports where id_user = 7"_s), storedWithUser);
        QCOMPARE(asked, storedWithUser);
        QCOMPARE(desk->pipeline().pendingInInbox(), pending);
        QCOMPARE(desk->inbox().list().size(), qsizetype(1));
    }

    void partialPrintoutsAreRecoveredByTheLineOwner_data()
    {
        QTest::addColumn<TDeskRole>("role");
        QTest::addColumn<bool>("recovered");
        QTest::newRow("desktop") << TDeskRole::Desktop << true;
        QTest::newRow("listen") << TDeskRole::Listen << true;
        // import may run beside a listener that is writing its partial file this very moment.
        QTest::newRow("import") << TDeskRole::Import << false;
    }

    // A printout cut off by a crash is kept as a failed one when the program that owns the line opens its desk,
    // before anything takes up what waits, and never becomes a pending printout.
    void partialPrintoutsAreRecoveredByTheLineOwner()
    {
        QFETCH(TDeskRole, role);
        QFETCH(bool, recovered);
        {
            TPrintoutInbox inbox(TDataFolder::path());
            const std::unique_ptr<TPrintoutSink> sink = inbox.lineSink();
            sink->append("Raport 1\r\nPLN 100"_ba);
        }
        const auto partials = [] {
            QDirIterator it(TDataFolder::path() + u"/printouts"_s, {u"*.part"_s}, QDir::Files,
                            QDirIterator::Subdirectories);
            int n = 0;
            for (; it.hasNext(); it.next())
                ++n;
            return n;
        };
        QCOMPARE(partials(), 1);

        auto desk = openDesk(role);
        QVERIFY(desk);
        // What the desktop program and listen tell the operator at start.
        QCOMPARE(desk->recoveredPartials(), recovered ? 1 : 0);
        const QList<TInboxPrintout> all = desk->inbox().list();
        QCOMPARE(all.size(), qsizetype(recovered ? 1 : 0));
        if (recovered) {
            QCOMPARE(all.first().state, TPrintoutState::Failed);
            QCOMPARE(all.first().reason, u"niekompletny wydruk"_s);
        }
        QCOMPARE(partials(), recovered ? 0 : 1);
        QCOMPARE(desk->pipeline().pendingInInbox(), 0);
        QCOMPARE(desk->pipeline().takeUpPending(), 0);
    }

    // import leaves the sending to the program that runs the outbox; listen sends what import left.
    void importRecordsDeliveriesListenSendsThem()
    {
        {
            auto importer = openDesk(TDeskRole::Import);
            QVERIFY(importer);
            importer->startIntegrations();
            QVERIFY(!importer->integrations().zerezServer());
            importer->pipeline().setRawReportData(printout(u"printouts/sarnix/full.txt"_s));
            QCOMPARE(count(*importer, u"select count(*) from reports"_s), 1);
            importer->settleRecorded();
            QCOMPARE(importer->outbox().store().counts().pending, 1);
            QCoreApplication::processEvents();
            QVERIFY(cashDeskFiles().isEmpty());
            const QList<TDelivery> waiting = importer->outbox().store().list({});
            QCOMPARE(waiting.size(), qsizetype(1));
            QCOMPARE(waiting.first().attempts, 0);
        }
        auto listener = openDesk(TDeskRole::Listen);
        QVERIFY(listener);
        listener->startIntegrations();
        QTRY_COMPARE_WITH_TIMEOUT(cashDeskFiles(), QStringList{u"NOM000.PLN"_s}, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(listener->outbox().store().counts().pending, 0, 10000);
    }

    // Background mode and listen: a printout the machine printed again is not stored; it waits in the inbox as
    // a reprint of the count, and the desk says so. Another count, or one without date and time, is stored.
    void reprintWaitsInTheInbox_data() { reprintTable(); }
    void reprintWaitsInTheInbox()
    {
        QFETCH(QString, variant);
        QFETCH(bool, reprint);
        QFETCH(int, counts);
        QString first;
        QString second;
        auto desk = openReprintDesk(TDeskRole::Listen, first, second);
        QVERIFY(desk);
        QSignalSpy notStored(desk.get(), &TDesk::notStored);

        desk->pipeline().setRawReportData(first);
        desk->pipeline().setRawReportData(second);

        const QList<TInboxPrintout> inbox = desk->inbox().list();
        QCOMPARE(inbox.size(), qsizetype(2));
        QCOMPARE(count(*desk, u"select count(*) from reports"_s), qMax(counts, 0));
        if (counts < 0) {
            for (const TInboxPrintout& p : inbox)
                QCOMPARE(p.reason, TReportPipeline::IncompleteReason);
            return;
        }
        QCOMPARE(inbox.at(0).state, TPrintoutState::Stored);
        if (!reprint) {
            QCOMPARE(inbox.at(1).state, TPrintoutState::Stored);
            QCOMPARE(inbox.at(1).reportId, 2);
            QCOMPARE(notStored.size(), 0);
            return;
        }
        QCOMPARE(desk->pipeline().lastOutcome(), TReportPipeline::TOutcome::Reprint);
        QCOMPARE(inbox.at(1).state, TPrintoutState::Reprint);
        QCOMPARE(inbox.at(1).reportId, 1);
        QCOMPARE(inbox.at(1).reason, u"reprint of report 1"_s);
        QCOMPARE(notStored.size(), 1);
        QCOMPARE(notStored.first().at(0).toString(), u"reprint of report 1"_s);
        QCOMPARE(notStored.first().at(1).toString(), inbox.at(1).path);
        QVERIFY(testsupport::journalEntries().contains(
            u"[Info   ] TfrrMain.EditAndSaveReportInBackground - the printout repeats report 1 (the machine printed it "
            "again), not stored"_s));
        // Waiting, but not taken up again by itself.
        QCOMPARE(desk->pipeline().pendingInInbox(), 0);
    }

    // The desktop program shows the reprint to the operator, who decides: the dialog learns which count it
    // repeats; confirmed, it is a new count, turned down it waits in the inbox as a reprint.
    void reprintIsShownToTheOperator_data() { reprintTable(); }
    void reprintIsShownToTheOperator()
    {
        QFETCH(QString, variant);
        QFETCH(bool, reprint);
        QFETCH(int, counts);
        QString first;
        QString second;
        auto desk = openReprintDesk(TDeskRole::Desktop, first, second);
        QVERIFY(desk);
        QSqlQuery q(desk->connection().database());
        QVERIFY(q.exec(u"insert into users (id, id_group, name, surname) values (7, 1, 'Anna', 'Nowak')"_s));
        desk->setCurrentUserId([] { return 7; });
        desk->setReceptionMode(TReceptionMode::Confirmed);
        QList<qint32> shownAsReprintOf;
        int answer = 1; // stored; 2: cancelled
        desk->pipeline().setConfirmStep([&](TCalculating& report, bool, QStringList& changes) {
            shownAsReprintOf << desk->pipeline().reprint().reportId;
            report.direction = 0;
            changes << u"Utworzenie raportu"_s;
            return answer;
        });
        QSignalSpy notStored(desk.get(), &TDesk::notStored);

        desk->pipeline().setRawReportData(first);
        desk->pipeline().setRawReportData(second);
        if (counts < 0) {
            QVERIFY(shownAsReprintOf.isEmpty());
            QCOMPARE(count(*desk, u"select count(*) from reports"_s), 0);
            return;
        }
        QCOMPARE(shownAsReprintOf, (QList<qint32>{0, reprint ? 1 : 0}));
        QCOMPARE(count(*desk, u"select count(*) from reports"_s), 2);
        // Confirmed by the operator: a count of its own, and known by its text like the first.
        QCOMPARE(desk->inbox().list().at(1).state, TPrintoutState::Stored);
        QCOMPARE(desk->pipeline().reprint().reportId, 0);

        // Turned down: kept as a reprint, and nothing more is said than the dialog said.
        answer = 2;
        desk->pipeline().setRawReportData(second);
        QCOMPARE(shownAsReprintOf.size(), 3);
        QCOMPARE(shownAsReprintOf.last(), variant == u"undated"_s ? 0 : reprint ? 1 : 2);
        const TInboxPrintout third = desk->inbox().list().at(2);
        QCOMPARE(count(*desk, u"select count(*) from reports"_s), 2);
        QCOMPARE(third.state, variant == u"undated"_s ? TPrintoutState::Cancelled : TPrintoutState::Reprint);
        QCOMPARE(notStored.size(), 0);
    }

    // A database from before digests were kept: its stored printouts get theirs from the inbox at the first
    // start, once, and a reprint of such an older count is known.
    void olderPrintoutsGetTheirDigestsOnce()
    {
        writeSettings(u"[GENERAL]\ndevice=3\n"_s);
        const QString pelta = printout(u"printouts/pelta/full.txt"_s);
        {
            auto desk = std::make_unique<TDesk>(TDeskRole::Listen, *settings);
            QVERIFY(desk->open(TDataFolder::databasePath()));
            desk->createDevice(TDeviceType::Pelta, QString(), false);
            desk->pipeline().setRawReportData(pelta);
            desk->pipeline().setRawReportData(printout(u"printouts/pelta/long.txt"_s));
            QCOMPARE(count(*desk, u"select count(*) from reports"_s), 2);
            // As an older program left it.
            QSqlQuery q(desk->connection().database());
            QVERIFY(q.exec(u"drop table printout_digests"_s));
            QVERIFY(q.exec(u"drop table printout_digests_filled"_s));
            QVERIFY(q.exec(u"pragma user_version = 0"_s));
        }
        auto desk = std::make_unique<TDesk>(TDeskRole::Listen, *settings);
        QVERIFY(desk->open(TDataFolder::databasePath()));
        QCOMPARE(count(*desk, u"select count(*) from printout_digests"_s), 2);
        QCOMPARE(count(*desk, u"select count(distinct id_report) from printout_digests"_s), 2);
        QCOMPARE(count(*desk, u"select count(*) from printout_digests_filled"_s), 1);
        QVERIFY(testsupport::journalEntries().contains(
            u"[Info   ] TDesk.fillPrintoutDigests - digests of 2 earlier stored printouts recorded from the inbox"_s));
        desk->createDevice(TDeviceType::Pelta, QString(), false);
        desk->pipeline().setRawReportData(pelta + u"\r\n"_s);
        QCOMPARE(desk->pipeline().lastOutcome(), TReportPipeline::TOutcome::Reprint);
        QCOMPARE(desk->pipeline().lastStoredId(), 1);

        // Once: what is missing later is not looked for again at every start.
        {
            QSqlQuery q(desk->connection().database());
            QVERIFY(q.exec(u"delete from printout_digests"_s));
        }
        desk.reset();
        desk = std::make_unique<TDesk>(TDeskRole::Listen, *settings);
        QVERIFY(desk->open(TDataFolder::databasePath()));
        QCOMPARE(desk->fillPrintoutDigests(), 0);
        QCOMPARE(count(*desk, u"select count(*) from printout_digests"_s), 0);
    }

    // import and reprints: one kept in the inbox by background mode is refused unless again, and then stored in
    // place; a printout without date and time is a count each time.
    void importRefusesReprintsUnlessAgain()
    {
        const QString pelta = printout(u"printouts/pelta/full.txt"_s);
        QString reprintFile;
        {
            auto listener = std::make_unique<TDesk>(TDeskRole::Listen, *settings);
            QVERIFY(listener->open(TDataFolder::databasePath()));
            listener->createDevice(TDeviceType::Pelta, QString(), false);
            listener->pipeline().setRawReportData(pelta);
            listener->pipeline().setRawReportData(pelta);
            reprintFile = listener->inbox().list().constLast().path;
            QCOMPARE(listener->inbox().find(reprintFile).state, TPrintoutState::Reprint);
        }
        auto desk = std::make_unique<TDesk>(TDeskRole::Import, *settings);
        QVERIFY(desk->open(TDataFolder::databasePath()));
        desk->createDevice(TDeviceType::Pelta, QString(), false);
        const TDesk::TImported refused = desk->importFile(reprintFile, false);
        QVERIFY(!refused.stored);
        QCOMPARE(refused.text, u"not stored: reprint of report 1 (--again stores it once more)"_s);
        QCOMPARE(desk->inbox().find(reprintFile).state, TPrintoutState::Reprint);
        // A later run.
        desk.reset();
        desk = std::make_unique<TDesk>(TDeskRole::Import, *settings);
        QVERIFY(desk->open(TDataFolder::databasePath()));
        desk->createDevice(TDeviceType::Pelta, QString(), false);
        const TDesk::TImported again = desk->importFile(reprintFile, true);
        QCOMPARE(again.text, u"stored id=2"_s);
        QCOMPARE(desk->inbox().find(reprintFile).state, TPrintoutState::Stored);
        QCOMPARE(desk->inbox().list().size(), qsizetype(2));

        QByteArray undated = testsupport::readFixture(u"printouts/pelta/full.txt"_s);
        undated.replace("14-03-2024  10:15:02", "");
        const QString path = dir->filePath(u"undated.txt"_s);
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(undated);
        out.close();
        QCOMPARE(desk->importFile(path, false).text.left(12), u"stored id=3 "_s);
        QCOMPARE(desk->importFile(path, false).text.left(12), u"stored id=4 "_s);
        QCOMPARE(count(*desk, u"select count(*) from reports"_s), 4);
    }

    // What import does with each file: one outside the inbox is kept there first; an inbox file is taken up in
    // place, and one stored already only with again.
    void importTakesUpOrKeepsFiles()
    {
        auto desk = openDesk(TDeskRole::Import);
        QVERIFY(desk);
        const QString outside = testsupport::dataPath(u"printouts/sarnix/full.txt"_s);

        const TDesk::TImported first = desk->importFile(outside, false);
        QVERIFY2(first.stored, qPrintable(first.text));
        QCOMPARE(first.reportId, 1);
        const QList<TInboxPrintout> kept = desk->inbox().list();
        QCOMPARE(kept.size(), qsizetype(1));
        QCOMPARE(first.text, u"stored id=1 (kept in %1)"_s.arg(kept.first().path));
        QCOMPARE(kept.first().state, TPrintoutState::Stored);

        const TDesk::TImported refused = desk->importFile(kept.first().path, false);
        QVERIFY(!refused.stored);
        QCOMPARE(refused.text, u"not stored: already stored as id=1 (--again stores it once more)"_s);
        QCOMPARE(count(*desk, u"select count(*) from reports"_s), 1);

        // Named twice in one run, it is taken up once.
        const TDesk::TImported twice = desk->importFile(kept.first().path, true);
        QVERIFY(!twice.stored);
        QCOMPARE(twice.text, u"not stored: taken up already by this import"_s);

        // A later run with again stores it once more, as a printout of its own: one file is one count at most.
        desk.reset();
        desk = openDesk(TDeskRole::Import);
        QVERIFY(desk);
        const TDesk::TImported again = desk->importFile(kept.first().path, true);
        QVERIFY2(again.stored, qPrintable(again.text));
        QCOMPARE(again.reportId, 2);
        QCOMPARE(desk->inbox().list().size(), qsizetype(2));
        QCOMPARE(again.text, u"stored id=2 (kept in %1)"_s.arg(desk->inbox().list().constLast().path));
        QCOMPARE(desk->inbox().find(kept.first().path).reportId, 1);

        // The same text from outside the inbox, by another name and with other line ends, is the same printout.
        const QString copy = dir->filePath(u"copy.txt"_s);
        QFile out(copy);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(testsupport::readFixture(u"printouts/sarnix/full.txt"_s).replace("\r\n", "\n"));
        out.close();
        const TDesk::TImported same = desk->importFile(copy, false);
        QVERIFY(!same.stored);
        QCOMPARE(same.text, u"not stored: already stored as id=1 (--again stores it once more)"_s);
        QCOMPARE(desk->inbox().list().size(), qsizetype(2));
        const TDesk::TImported sameAgain = desk->importFile(copy, true);
        QVERIFY2(sameAgain.stored, qPrintable(sameAgain.text));
        QCOMPARE(count(*desk, u"select count(*) from reports"_s), 3);

        const TDesk::TImported missing = desk->importFile(dir->filePath(u"nothing.txt"_s), false);
        QVERIFY(!missing.stored);
        QVERIFY2(missing.text.startsWith(u"not stored: cannot read the file: "_s), qPrintable(missing.text));

        QFile blank(dir->filePath(u"blank.txt"_s));
        QVERIFY(blank.open(QIODevice::WriteOnly));
        blank.write("\r\n\r\n\r\n");
        blank.close();
        const TDesk::TImported paper = desk->importFile(blank.fileName(), false);
        QVERIFY(!paper.stored);
        QVERIFY2(paper.text.startsWith(u"not stored: blank printout (kept in "_s), qPrintable(paper.text));
        QCOMPARE(count(*desk, u"select count(*) from reports"_s), 3);
    }

    // The serial-number alerts and the index fill run beside counts that arrive, not beside an import.
    void serialNumberHelpersFollowTheRole_data()
    {
        QTest::addColumn<TDeskRole>("role");
        QTest::addColumn<bool>("helpers");
        QTest::newRow("desktop") << TDeskRole::Desktop << true;
        QTest::newRow("listen") << TDeskRole::Listen << true;
        QTest::newRow("import") << TDeskRole::Import << false;
    }

    void serialNumberHelpersFollowTheRole()
    {
        QFETCH(TDeskRole, role);
        QFETCH(bool, helpers);
        auto desk = openDesk(role);
        QVERIFY(desk);
        QCOMPARE(desk->serialAlerts() != nullptr, helpers);
        QCOMPARE(desk->serialIndexFiller() != nullptr, helpers);
        desk->setReceptionMode(TReceptionMode::Background);
        QSignalSpy alerts(desk.get(), &TDesk::serialAlertsRaised);
        // AB1234567 twice in one count.
        desk->pipeline().setRawReportData(printout(u"printouts/sarnix/repeated.txt"_s));
        QCOMPARE(count(*desk, u"select count(*) from reports"_s), 1);
        QCOMPARE(alerts.size(), helpers ? 1 : 0);
        if (helpers)
            QCOMPARE(alerts.first().at(1).toBool(), true);
    }

    // A count that cannot be stored is said by the desk, whoever listens.
    void notStoredIsSaid()
    {
        auto desk = openDesk(TDeskRole::Listen);
        QVERIFY(desk);
        QSqlQuery q(desk->connection().database());
        QVERIFY(q.exec(u"CREATE TRIGGER no_reports BEFORE INSERT ON reports BEGIN SELECT RAISE(ABORT, 'disk says no'); "
                       "END"_s));
        QSignalSpy notStored(desk.get(), &TDesk::notStored);
        desk->pipeline().setRawReportData(printout(u"printouts/sarnix/full.txt"_s));
        QCOMPARE(notStored.size(), 1);
        QVERIFY(notStored.first().at(0).toString().contains(u"disk says no"_s));
        QVERIFY(QFile::exists(notStored.first().at(1).toString()));
    }

    void fileThatCannotBeUsedMakesNothing()
    {
        QFile junk(TDataFolder::databasePath());
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(4096, 'x'));
        junk.close();
        TDesk desk(TDeskRole::Listen, *settings);
        QVERIFY(!desk.open(TDataFolder::databasePath()));
        QVERIFY(!desk.isOpen());
        QVERIFY(desk.lastFailure().failed());
        desk.shutDown();
    }
#ifndef Q_OS_WIN // no group or other permissions there
    // Making and opening a desk changes nothing of the program's: a settings file others may read keeps its
    // permissions (the program's start protects it), whatever role the desk works in.
    void deskLeavesTheSettingsFileAlone_data()
    {
        QTest::addColumn<TDeskRole>("role");
        QTest::newRow("desktop") << TDeskRole::Desktop;
        QTest::newRow("listen") << TDeskRole::Listen;
        QTest::newRow("import") << TDeskRole::Import;
    }

    void deskLeavesTheSettingsFileAlone()
    {
        QFETCH(TDeskRole, role);
        writeSettings(u"[defBankOptions]\nactive=0\npassword=Tajne#1\n"_s);
        const QFileDevice::Permissions readable =
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
        QVERIFY(QFile::setPermissions(TDataFolder::iniPath(), readable));
        {
            TDesk desk(role, *settings);
            QVERIFY(desk.open(TDataFolder::databasePath()));
        }
        QCOMPARE(QFile::permissions(TDataFolder::iniPath()) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::ReadGroup | QFileDevice::ReadOther);
    }
#endif

    void shutDownReleasesEverythingAndMayBeRepeated()
    {
        auto desk = openDesk(TDeskRole::Listen);
        QVERIFY(desk);
        desk->startIntegrations();
        QVERIFY(desk->device());
        desk->shutDown();
        QVERIFY(!desk->isOpen());
        QVERIFY(!desk->device());
        QVERIFY(!desk->connection().isOpen());
        desk->shutDown();
    }
};

QTEST_GUILESS_MAIN(TestDesk)
#include "test_desk.moc"
