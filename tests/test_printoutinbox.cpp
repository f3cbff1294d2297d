// The printout inbox on its own: exact bytes on disk, the outcome of each printout, the oldest-first list
// the recovery works from, and what happens when the folder cannot be written.
#include "base/clock.h"
#include "base/journal.h"
#include "reception/printoutinbox.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestPrintoutInbox : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    QDateTime now;

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        now = QDateTime(QDate(2026, 12, 16), QTime(10, 15, 9, 417));
        TClock::setNowProvider([this] { return now; });
        QVERIFY(TJournal::open(dir->path(), u"kasjer"_s, u"kasjer"_s, u"1"_s));
    }

    void cleanup()
    {
        TJournal::close();
        TClock::reset();
        dir.reset();
    }

    // Every byte value comes back as it went in (no decoding, no line-end change), in the day's folder.
    void keepsTheExactBytesInTheDaysFolder()
    {
        QByteArray bytes;
        for (int b = 0; b < 256; ++b)
            bytes.append(char(b));
        bytes += "\r\n\r\nEND\r";
        TPrintoutInbox inbox(dir->path());
        const QString path = inbox.receive(bytes, u"serial"_s);
        QCOMPARE(QFileInfo(path).absolutePath(), dir->filePath(u"printouts/2026-12-16"_s));
        QCOMPARE(QFileInfo(path).fileName(), u"101509-417-001.txt"_s);
        QCOMPARE(readAll(path), bytes);
        QVERIFY(inbox.holds(path));

        const TInboxPrintout p = inbox.find(path);
        QCOMPARE(p.state, TPrintoutState::Pending);
        QCOMPARE(p.source, u"serial"_s);
        QCOMPARE(p.received, now);
        QCOMPARE(p.name, u"2026-12-16/101509-417-001.txt"_s);

        // The same millisecond gives a second file, not an overwritten first.
        const QString second = inbox.receive("x", u"fetch"_s);
        QCOMPARE(QFileInfo(second).fileName(), u"101509-417-002.txt"_s);
        QCOMPARE(readAll(path), bytes);
        QVERIFY(!inbox.holds(dir->filePath(u"elsewhere.txt"_s)));
    }

    // The clock set back, and midnight passed backwards: printouts are listed in the order they came, by the
    // inbox's own count, from the line and from other roads alike, across day folders.
    void listedInTheOrderTheyCame()
    {
        TPrintoutInbox inbox(dir->path());
        const QString first = inbox.receive("first", u"serial"_s);
        now = now.addSecs(-3600);
        auto sink = inbox.lineSink();
        sink->append("second");
        const QString second = sink->finish(QString());
        now = now.addDays(-1);
        const QString third = inbox.receive("third", u"import"_s);
        QStringList order;
        for (const TInboxPrintout& p : inbox.list())
            order << p.path;
        QCOMPARE(order, (QStringList{first, second, third}));
        QCOMPARE(inbox.list(true).constFirst().path, first);
    }

    void outcomes_data()
    {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("reportId");
        QTest::addColumn<QString>("by");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("listedAsPending");
        QTest::newRow("stored") << 0 << int(TPrintoutState::Stored) << 17 << QString() << QString() << false;
        QTest::newRow("cancelled") << 1 << int(TPrintoutState::Cancelled) << 0 << u"Anna Kowalska"_s << QString()
                                   << false;
        QTest::newRow("failed") << 2 << int(TPrintoutState::Failed) << 0 << QString()
                                << u"no end marker within 300 characters"_s << false;
        // A store that failed leaves it waiting, with the reason; a tab or line break in a reason cannot
        // break the state file's lines.
        QTest::newRow("store failed") << 3 << int(TPrintoutState::Pending) << 0 << QString()
                                      << u"attempt to write a readonly database"_s << true;
        QTest::newRow("blank") << 4 << int(TPrintoutState::Ignored) << 0 << QString() << QString() << false;
        // A printout the machine printed again waits, not taken up by itself, and names the count it repeats.
        QTest::newRow("reprint") << 5 << int(TPrintoutState::Reprint) << 12 << QString() << u"reprint of report 12"_s
                                 << false;
    }

    void outcomes()
    {
        QFETCH(int, outcome);
        QFETCH(int, state);
        QFETCH(int, reportId);
        QFETCH(QString, by);
        QFETCH(QString, reason);
        QFETCH(bool, listedAsPending);
        TPrintoutInbox inbox(dir->path());
        const QString other = inbox.receive("other", u"serial"_s);
        now = now.addSecs(5);
        const QString path = inbox.receive("printout", u"serial"_s);
        // An earlier failure is overruled by what comes after it: the last line wins.
        QVERIFY(inbox.markPending(path, u"database is locked"_s));
        now = now.addSecs(60);
        switch (outcome) {
        case 0:
            QVERIFY(inbox.markStored(path, reportId));
            break;
        case 1:
            QVERIFY(inbox.markCancelled(path, by));
            break;
        case 2:
            QVERIFY(inbox.markFailed(path, reason));
            break;
        case 3:
            QVERIFY(inbox.markPending(path, u"attempt to write\ta readonly\ndatabase"_s));
            reason = u"attempt to write a readonly database"_s;
            break;
        case 4:
            QVERIFY(inbox.markIgnored(path));
            break;
        case 5:
            QVERIFY(inbox.markReprint(path, reportId));
            break;
        }
        const TInboxPrintout p = inbox.find(path);
        QCOMPARE(int(p.state), state);
        QCOMPARE(p.reportId, reportId);
        QCOMPARE(p.by, by);
        QCOMPARE(p.reason, reason);
        QCOMPARE(p.at, now);
        QCOMPARE(inbox.find(other).state, TPrintoutState::Pending);

        // A fresh object reads the same from the disk (what kasjer-cli printouts does).
        const TPrintoutInbox again(dir->path());
        QStringList pending;
        for (const TInboxPrintout& w : again.list(true))
            pending << w.path;
        QCOMPARE(pending, (listedAsPending ? QStringList{other, path} : QStringList{other}));
        QCOMPARE(again.list(false).size(), qsizetype(2));
        QCOMPARE(again.fileOfReport(17), outcome == 0 ? path : QString());
        QCOMPARE(again.fileOfReport(12), QString());
    }

    // What makes two printouts one: the text, whatever line ends it came with, and whatever paper was fed on
    // after it or after its end marker. A digit of a count or of the time makes another printout.
    void digestOfKnowsTheSameText_data()
    {
        QTest::addColumn<QByteArray>("other");
        QTest::addColumn<QByteArray>("marker");
        QTest::addColumn<bool>("same");
        const QByteArray crlf = "NORVEX\r\nData : 2024-03-14 Czas:10:15:02\r\n  200  10  0  2000\r\n";
        QTest::newRow("the same bytes") << crlf << QByteArray() << true;
        QTest::newRow("line feeds only") << QByteArray(crlf).replace("\r\n", "\n") << QByteArray() << true;
        QTest::newRow("carriage returns only") << QByteArray(crlf).replace("\r\n", "\r") << QByteArray() << true;
        QTest::newRow("blank lines after it") << crlf + "\r\n\r\n  \r\n" << QByteArray() << true;
        QTest::newRow("form feed after it") << crlf + "\f" << QByteArray() << true;
        QTest::newRow("end marker") << crlf + "VB@" << QByteArrayLiteral("VB@") << true;
        QTest::newRow("paper fed after the end marker") << crlf + "\r\nVB@\r\n\f\n" << QByteArrayLiteral("VB@") << true;
        QTest::newRow("one second later") << QByteArray(crlf).replace("10:15:02", "10:15:03") << QByteArray() << false;
        QTest::newRow("another count") << QByteArray(crlf).replace(" 10 ", " 11 ") << QByteArray() << false;
        QTest::newRow("a line break more inside")
            << QByteArray(crlf).replace("NORVEX\r\n", "NORVEX\r\n\r\n") << QByteArray() << false;
    }

    void digestOfKnowsTheSameText()
    {
        QFETCH(QByteArray, other);
        QFETCH(QByteArray, marker);
        QFETCH(bool, same);
        const QByteArray printout = "NORVEX\r\nData : 2024-03-14 Czas:10:15:02\r\n  200  10  0  2000\r\n";
        const QString digest = TPrintoutInbox::digestOf(printout + marker, marker);
        QCOMPARE(digest.size(), 64);
        QCOMPARE(TPrintoutInbox::digestOf(other, marker) == digest, same);
    }

    // Recovery takes printouts oldest first, across days; a file whose state line was never written (a crash
    // right after the printout was flushed) is pending all the same.
    void listIsOldestFirstAcrossDays()
    {
        TPrintoutInbox inbox(dir->path());
        now = QDateTime(QDate(2026, 12, 16), QTime(9, 0));
        const QString first = inbox.receive("1", u"serial"_s);
        now = QDateTime(QDate(2026, 12, 16), QTime(23, 59, 59, 999));
        const QString second = inbox.receive("2", u"serial"_s);
        now = QDateTime(QDate(2026, 12, 17), QTime(8, 0));
        const QString third = inbox.receive("3", u"serial"_s);
        QFile orphan(dir->filePath(u"printouts/2026-12-16/120000-000-001.txt"_s));
        QVERIFY(orphan.open(QIODevice::WriteOnly));
        orphan.write("crash");
        orphan.close();
        // Not a day folder, not a printout: left out.
        QVERIFY(QDir().mkpath(dir->filePath(u"printouts/notes"_s)));

        QStringList order;
        for (const TInboxPrintout& p : inbox.list(true))
            order << p.path;
        QCOMPARE(order, (QStringList{first, orphan.fileName(), second, third}));
        QCOMPARE(inbox.find(orphan.fileName()).received, QDateTime(QDate(2026, 12, 16), QTime(12, 0)));
        QVERIFY(inbox.find(orphan.fileName()).source.isEmpty());
    }

    // Two writers at once (the listener and kasjer-cli import): no file is shared, no state line is torn.
    void concurrentWritersKeepEveryPrintout()
    {
        TPrintoutInbox one(dir->path());
        TPrintoutInbox two(dir->path());
        QStringList pathsOne;
        QStringList pathsTwo;
        // A writer that fails says why instead of taking the test down.
        QString failureOne;
        QString failureTwo;
        std::thread a([&] {
            try {
                for (int i = 0; i < 50; ++i) {
                    const QString p = one.receive(QByteArray::number(i), u"serial"_s);
                    one.markStored(p, i + 1);
                    pathsOne << p;
                }
            } catch (const std::exception& e) {
                failureOne = QString::fromUtf8(e.what());
            }
        });
        try {
            for (int i = 0; i < 50; ++i)
                pathsTwo << two.receive(QByteArray::number(1000 + i), u"import"_s);
        } catch (const std::exception& e) {
            failureTwo = QString::fromUtf8(e.what());
        }
        a.join();
        QCOMPARE(failureOne, QString());
        QCOMPARE(failureTwo, QString());
        const QList<TInboxPrintout> all = one.list(false);
        QCOMPARE(all.size(), qsizetype(100));
        for (qsizetype i = 0; i < pathsOne.size(); ++i) {
            const TInboxPrintout p = one.find(pathsOne.at(i));
            QCOMPARE(p.state, TPrintoutState::Stored);
            QCOMPARE(p.reportId, int(i + 1));
            QCOMPARE(readAll(p.path), QByteArray::number(int(i)));
        }
        QCOMPARE(one.list(true).size(), qsizetype(50));
    }

    // A printout the state file shows pending but the database cannot be asked about is not offered for
    // recovery (it might be stored twice); it shows as failed with the reason. Known as stored, it is stored.
    void storedLookupDecidesPendingPrintouts()
    {
        TPrintoutInbox inbox(dir->path());
        const QString stored = inbox.receive("stored", u"serial"_s);
        const QString unknown = inbox.receive("unknown", u"serial"_s);
        const QString waiting = inbox.receive("waiting", u"serial"_s);
        inbox.setStoredLookup([&](const QString& name) -> qint32 {
            if (name == TPrintoutInbox::nameOf(stored))
                return 7;
            if (name == TPrintoutInbox::nameOf(unknown))
                throw std::runtime_error("database is locked");
            return 0;
        });
        const QList<TInboxPrintout> pending = inbox.list(true);
        QCOMPARE(pending.size(), qsizetype(1));
        QCOMPARE(pending.first().path, waiting);
        QCOMPARE(inbox.find(stored).state, TPrintoutState::Stored);
        QCOMPARE(inbox.find(stored).reportId, 7);
        const TInboxPrintout notKnown = inbox.find(unknown);
        QCOMPARE(notKnown.state, TPrintoutState::Failed);
        QVERIFY2(notKnown.reason.contains(u"database is locked"_s), qPrintable(notKnown.reason));
    }

    // After the database is restored from an older copy, the state file's "stored 7" may name a count that is no
    // longer there, or another count that now has that number: the database's link decides. A printout it
    // links to nothing is shown as failed (never taken up again by itself) and journalled once; a confirmed
    // link is not asked again.
    void storedLineIsCheckedAgainstTheDatabase_data()
    {
        QTest::addColumn<int>("link"); // -1: the database cannot be asked
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("reportId");
        QTest::addColumn<QString>("fileOf7");
        QTest::addColumn<QString>("journalled");
        QTest::addColumn<int>("lookupsAgain");
        // Seconds between the state file's "stored" line and the store time of report 7 in the database.
        QTest::addColumn<int>("storedApart");
        QTest::newRow("link agrees") << 7 << int(TPrintoutState::Stored) << 7 << u"printout"_s << QString() << 0 << 0;
        // A printout stored before the database kept links: report 7 was stored at the same moment.
        QTest::newRow("stored before links were kept")
            << 0 << int(TPrintoutState::Stored) << 7 << u"printout"_s << QString() << 0 << 1;
        QTest::newRow("link names another report")
            << 9 << int(TPrintoutState::Stored) << 9 << QString()
            << u"the state file says stored as report 7, the database links it to report 9"_s << 1 << 0;
        // Report 7 of the restored file is another count, stored a day apart.
        QTest::newRow("no link") << 0 << int(TPrintoutState::Failed) << 0 << QString()
                                 << u"stored as report 7, which the database no longer links to this printout"_s << 1
                                 << 86400;
        QTest::newRow("database cannot be asked")
            << -1 << int(TPrintoutState::Stored) << 7 << u"printout"_s
            << u"cannot check against the database that it is stored as report 7: disk I/O error"_s << 1 << 0;
    }

    void storedLineIsCheckedAgainstTheDatabase()
    {
        QFETCH(int, link);
        QFETCH(int, state);
        QFETCH(int, reportId);
        QFETCH(QString, fileOf7);
        QFETCH(QString, journalled);
        QFETCH(int, lookupsAgain);
        QFETCH(int, storedApart);
        TPrintoutInbox inbox(dir->path());
        const QString path = inbox.receive("count", u"serial"_s);
        QVERIFY(inbox.markStored(path, 7));
        inbox.setReportTimeLookup(
            [&](qint32 id) { return id == 7 ? TClock::now().addSecs(storedApart) : QDateTime(); });
        int lookups = 0;
        inbox.setStoredLookup([&](const QString& name) -> qint32 {
            ++lookups;
            if (name != TPrintoutInbox::nameOf(path))
                return 0;
            if (link < 0)
                throw std::runtime_error("disk I/O error");
            return link;
        });

        const TInboxPrintout listed = inbox.list().value(0);
        QCOMPARE(int(listed.state), state);
        QCOMPARE(listed.reportId, reportId);
        if (state == int(TPrintoutState::Failed))
            QVERIFY2(listed.reason.contains(u"kasjer-cli import"_s), qPrintable(listed.reason));
        QCOMPARE(int(inbox.find(path).state), state);
        QCOMPARE(inbox.fileOfReport(7), fileOf7.isEmpty() ? QString() : path);
        QVERIFY(inbox.list(true).isEmpty());

        lookups = 0;
        inbox.list();
        QCOMPARE(lookups, lookupsAgain);
        const QString journal = testsupport::journalText();
        if (journalled.isEmpty()) {
            QVERIFY2(!journal.contains(u"TPrintoutInbox.resolve"_s), qPrintable(journal));
        } else {
            QCOMPARE(journal.count(u"[Error  ] TPrintoutInbox.resolve - "_s + path + u": "_s + journalled), 1);
        }
    }

    void lineSinkKeepsAPrintoutOutOfSightUntilItEnds_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("complete") << QString();
        QTest::newRow("given up") << u"no end marker within 70 characters"_s;
    }

    // Piece by piece into a partial file that no listing shows; finished, it is a printout of the inbox under the
    // same name, complete and pending, or failed with the reason.
    void lineSinkKeepsAPrintoutOutOfSightUntilItEnds()
    {
        QFETCH(QString, failure);
        TPrintoutInbox inbox(dir->path());
        const std::unique_ptr<TPrintoutSink> sink = inbox.lineSink();
        sink->append("Raport 3\r\n");
        const QString part = dir->filePath(u"printouts/2026-12-16/101509-417-001.part"_s);
        QCOMPARE(readAll(part), "Raport 3\r\n"_ba);
        now = now.addSecs(2);
        sink->append("Suma 20 z\xb3\r\n\x1b");
        sink->sync();
        QCOMPARE(readAll(part), "Raport 3\r\nSuma 20 z\xb3\r\n\x1b"_ba);
        QVERIFY(inbox.list().isEmpty());

        const QString path = sink->finish(failure);
        QCOMPARE(path, dir->filePath(u"printouts/2026-12-16/101509-417-001.txt"_s));
        QVERIFY(!QFile::exists(part));
        QCOMPARE(readAll(path), "Raport 3\r\nSuma 20 z\xb3\r\n\x1b"_ba);
        const TInboxPrintout p = inbox.find(path);
        QCOMPARE(p.state, failure.isEmpty() ? TPrintoutState::Pending : TPrintoutState::Failed);
        QCOMPARE(p.reason, failure);
        QCOMPARE(p.source, u"serial"_s);
        QCOMPARE(p.received, now);
        QCOMPARE(inbox.list(true).size(), qsizetype(failure.isEmpty() ? 1 : 0));

        // Nothing open: nothing to finish. The next bytes open the next printout.
        QCOMPARE(sink->finish(QString()), QString());
        sink->append("x");
        QCOMPARE(readAll(dir->filePath(u"printouts/2026-12-16/101511-417-001.part"_s)), "x"_ba);
    }

    // A printout received whole and one still coming off the line in the same millisecond never end up under one
    // name, whichever began first.
    void partialAndWholePrintoutsNeverShareAName()
    {
        TPrintoutInbox inbox(dir->path());
        const std::unique_ptr<TPrintoutSink> first = inbox.lineSink();
        first->append("line");
        const QString whole = inbox.receive("file", u"import"_s);
        QCOMPARE(QFileInfo(whole).fileName(), u"101509-417-002.txt"_s);
        QCOMPARE(QFileInfo(first->finish(QString())).fileName(), u"101509-417-001.txt"_s);

        const QString again = inbox.receive("file 2", u"import"_s);
        QCOMPARE(QFileInfo(again).fileName(), u"101509-417-003.txt"_s);
        const std::unique_ptr<TPrintoutSink> second = inbox.lineSink();
        second->append("line 2");
        const QString kept = second->finish(QString());
        QCOMPARE(QFileInfo(kept).fileName(), u"101509-417-004.txt"_s);

        // A printout file made under the partial's name after all (another program, an older version): the
        // partial takes the next free number instead of replacing it.
        const std::unique_ptr<TPrintoutSink> third = inbox.lineSink();
        third->append("line 3");
        QFile taken(dir->filePath(u"printouts/2026-12-16/101509-417-005.txt"_s));
        QVERIFY(QFile::exists(dir->filePath(u"printouts/2026-12-16/101509-417-005.part"_s)));
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.write("someone else's");
        taken.close();
        const QString moved = third->finish(QString());
        QCOMPARE(QFileInfo(moved).fileName(), u"101509-417-006.txt"_s);
        QCOMPARE(readAll(moved), "line 3"_ba);
        QCOMPARE(readAll(taken.fileName()), "someone else's"_ba);
        QCOMPARE(readAll(whole), "file"_ba);
        QCOMPARE(readAll(again), "file 2"_ba);
    }

    // What an earlier run left half written becomes a failed printout, journaled, taken up by nobody; a partial
    // file that never got a byte goes.
    void recoverPartialsKeepsLeftoversAsIncomplete()
    {
        TPrintoutInbox inbox(dir->path());
        {
            const std::unique_ptr<TPrintoutSink> sink = inbox.lineSink();
            sink->append("Raport 9\r\nPLN");
        }
        const QString part = dir->filePath(u"printouts/2026-12-16/101509-417-001.part"_s);
        QCOMPARE(readAll(part), "Raport 9\r\nPLN"_ba);
        now = QDateTime(QDate(2026, 12, 17), QTime(7, 0));
        const QString stored = inbox.receive("stored", u"serial"_s);
        QVERIFY(inbox.markStored(stored, 4));
        QFile empty(dir->filePath(u"printouts/2026-12-17/070000-000-002.part"_s));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        QCOMPARE(inbox.list().size(), qsizetype(1));

        QCOMPARE(inbox.recoverPartials(), 1);
        QVERIFY(!QFile::exists(part));
        QVERIFY(!QFile::exists(empty.fileName()));
        const TInboxPrintout p = inbox.find(dir->filePath(u"printouts/2026-12-16/101509-417-001.txt"_s));
        QCOMPARE(p.state, TPrintoutState::Failed);
        QCOMPARE(p.reason, u"niekompletny wydruk"_s);
        QCOMPARE(p.source, u"serial"_s);
        QCOMPARE(readAll(p.path), "Raport 9\r\nPLN"_ba);
        QVERIFY(inbox.list(true).isEmpty());
        QCOMPARE(inbox.list().size(), qsizetype(2));
        const QStringList warnings =
            testsupport::journalEntries().filter(u"[Warning] TPrintoutInbox.recoverPartials"_s);
        QCOMPARE(warnings.size(), qsizetype(1));
        QVERIFY2(warnings.first().endsWith(u"13 bytes of a printout that did not end before the program stopped are "
                                           u"kept as a failed printout: "_s +
                                           p.path),
                 qPrintable(warnings.first()));
        // Nothing left for a second start.
        QCOMPARE(inbox.recoverPartials(), 0);
    }

#ifndef Q_OS_WIN
    // The sink says when the disk refuses and leaves no half file behind; a folder removed under an open partial
    // file is noticed at the next sync, and the next printout starts afresh. (Windows does not remove a folder
    // while a file in it is open.)
    void lineSinkThatCannotKeepThrows()
    {
        TPrintoutInbox inbox(dir->path());
        const std::unique_ptr<TPrintoutSink> sink = inbox.lineSink();
        sink->append("head");
        QVERIFY(QDir(dir->filePath(u"printouts/2026-12-16"_s)).removeRecursively());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, sink->sync());
        QCOMPARE(sink->finish(QString()), QString());

        sink->append("again");
        const QString path = sink->finish(QString());
        QCOMPARE(readAll(path), "again"_ba);

        QVERIFY(QDir(dir->filePath(u"printouts"_s)).removeRecursively());
        QFile blocker(dir->filePath(u"printouts"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        try {
            sink->append("count");
            QFAIL("a partial printout was written where no folder could be made");
        } catch (const std::runtime_error& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(u"printouts/2026-12-16"_s), e.what());
        }
        QCOMPARE(sink->finish(QString()), QString());
    }
#endif

    void unwritableFolderThrowsAndSaysWhy()
    {
        // A file where the inbox folder belongs: the folder cannot be made, whoever runs the test.
        QFile blocker(dir->filePath(u"printouts"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        TPrintoutInbox inbox(dir->path());
        try {
            inbox.receive("count", u"serial"_s);
            QFAIL("a printout was reported kept where no folder could be made");
        } catch (const std::runtime_error& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(u"printouts/2026-12-16"_s), e.what());
        }
        QVERIFY(inbox.list(false).isEmpty());
        QVERIFY(!inbox.markStored(dir->filePath(u"printouts/2026-12-16/101509-417-001.txt"_s), 1));
        QVERIFY(testsupport::journalText().contains(u"[Error  ] TPrintoutInbox.append - cannot record \"stored\""_s));
    }
};

QTEST_GUILESS_MAIN(TestPrintoutInbox)
#include "test_printoutinbox.moc"
