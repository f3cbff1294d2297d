/*
 * Checks the day's journal file by writing through the public logging calls and reading the raw
 * bytes back from disk, and checks the log throttle against a hand-moved clock. The journal is
 * process-wide static state, so the tests that count lines first call reopen(), which leaves a
 * fresh file holding just the opening line. readLines() then decodes the file, and the entries
 * under test start at index 1. A test that changes the cap, the environment or Qt's message
 * handler restores it before its checks on the file, because a failed check returns from the
 * function at once.
 */
#include "base/datafolder.h"
#include "base/journal.h"
#include "base/logthrottle.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

class TestJournal : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    // Decodes by hand instead of through a text stream, so that the encoding itself is under test:
    // UTF-16, low byte first, CR LF line ends. A byte order mark would stay as the first character
    // and fail the anchored pattern for the opening line. A file that cannot be opened gives an
    // empty list.
    QStringList readLines(const QString& path = TJournal::fileName()) const
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = f.readAll();
        // UTF-16 text has an even number of bytes, so an odd count means a torn or misencoded
        // write. The marker text then shows up in the failing comparison.
        if (bytes.size() % 2 != 0)
            return {QStringLiteral("<odd byte count>")};
        QString text(bytes.size() / 2, Qt::Uninitialized);
        // Bytes 0x42 0x01 give 0x42 | (0x01 << 8) = 0x0142, the letter ł. The casts to quint8 keep
        // bytes from 0x80 up from being sign-extended into the high half.
        for (qsizetype i = 0; i < text.size(); ++i)
            text[i] = QChar(char16_t(quint8(bytes[2 * i]) | (quint8(bytes[2 * i + 1]) << 8)));
        QStringList lines = text.split(QStringLiteral("\r\n"));
        // The line end of the last entry leaves one empty piece after the split. Just that one is
        // dropped, so an empty line written on purpose still counts.
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

    // Returns an empty string on success and the reason on failure. QCOMPARE cannot be used in
    // here, since it returns without a value; callers compare the result with QString() and so get
    // the reason printed.
    QString reopen()
    {
        // Must come before the removal: Windows refuses to delete a file held open, and elsewhere
        // an open handle would go on writing to the deleted file.
        TJournal::close();
        QFile::remove(QDir(dir.path())
                          .filePath(QStringLiteral("log/kasjer_%1.mjf")
                                        .arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")))));
        if (!TJournal::open(dir.path(), QStringLiteral("kasjer"), QStringLiteral("/opt/kasjer/kasjer"),
                            QStringLiteral("1.0.0")))
            return QStringLiteral("journal did not open");
        return {};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // Set before the first test asks TDataFolder for a path.
        TDataFolder::setOverride(dir.path());
    }

    // Runs before the member dir is destroyed, so no open journal stands in the way of deleting
    // the temporary folder.
    void cleanupTestCase() { testsupport::closeJournal(); }

    void fileNameAndOpeningLine()
    {
        QCOMPARE(reopen(), QString());
        const QString expected =
            QDir(dir.path())
                .filePath(QStringLiteral("log/kasjer_") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) +
                          QStringLiteral(".mjf"));
        QCOMPARE(TJournal::fileName(), expected);
        const QStringList lines = readLines();
        QCOMPARE(lines.size(), 1);
        // The level name is padded to seven characters inside its brackets, and the line ends with
        // a quoted name holding a backslash. The account after the backslash is checked in
        // openingLineNamesTheSystemAccount().
        QVERIFY2(QRegularExpression(
                     QStringLiteral(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]\[Start  \] Process "/opt/kasjer/kasjer" )"
                                    R"(version "1\.0\.0" running on OS .+, ".*\\.*"$)"))
                     .match(lines.first())
                     .hasMatch(),
                 qPrintable(lines.first()));

        // Appending to a file that holds data first writes an empty line.
        TJournal::close();
        // Opened without reopen(), so the file keeps its first line. The three lines are the old
        // opening line, the empty one and the new opening line.
        QVERIFY(TJournal::open(dir.path(), QStringLiteral("kasjer"), QStringLiteral("p"), QStringLiteral("v")));
        const QStringList again = readLines();
        QCOMPARE(again.size(), 3);
        QCOMPARE(again.at(1), QString());
    }

    void entryForm_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        // Warnings and errors are synced to the disk before the call returns; the rest is only flushed.
        QTest::addColumn<bool>("synced");
        QTest::newRow("info with message") << 4 << QStringLiteral("TfrrMain.doLogin") << QStringLiteral("ok")
                                           << QStringLiteral("[Info   ] TfrrMain.doLogin - ok") << false;
        QTest::newRow("empty message shows where only")
            << 6 << QStringLiteral("TfrrMain.x") << QString() << QStringLiteral("[Error  ] TfrrMain.x") << true;
        // Two-character breaks in either order, \n\r as well as \r\n, become a single space, just
        // like a lone \n or \r. Four breaks therefore give four spaces.
        QTest::newRow("line breaks folded") << 5 << QStringLiteral("w") << QStringLiteral("a\n\rb\r\nc\nd\re")
                                            << QStringLiteral("[Warning] w - a b c d e") << true;
        QTest::newRow("data level") << 7 << QStringLiteral("w") << QStringLiteral("x")
                                    << QStringLiteral("[Data   ] w - x") << false;
        QTest::newRow("polish text") << 4 << QStringLiteral("w") << QStringLiteral("wpłata żółć")
                                     << QStringLiteral("[Info   ] w - wpłata żółć") << false;
    }

    void entryForm()
    {
        QFETCH(int, level);
        QFETCH(QString, where);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        QFETCH(bool, synced);
        QCOMPARE(reopen(), QString());
        // The counter runs on across tests, so the difference is what matters. It is read after
        // reopen() to keep any sync made while opening out of the count.
        const int syncsBefore = TJournal::diskSyncs();
        AddToLog(static_cast<TLogLevel>(level), where, message);
        QCOMPARE(TJournal::diskSyncs() - syncsBefore, synced ? 1 : 0);
        const QStringList lines = readLines();
        QCOMPARE(lines.size(), 2);
        // The time stamp takes 21 characters: a bracket, 19 for date and time, and a bracket.
        // Cutting it off leaves text that does not depend on the clock.
        QCOMPARE(lines.at(1).mid(21), expected);
    }

    // The opening line names the account the system runs the program under; what the environment claims
    // (anyone can set USER) does not count.
    void openingLineNamesTheSystemAccount()
    {
#ifdef Q_OS_WIN
        wchar_t account[257];
        // Goes in as the buffer's size in characters; the call writes the length used back into
        // it, so it cannot be const.
        DWORD length = 257;
        QVERIFY(::GetUserNameW(account, &length));
        const QString name = QString::fromWCharArray(account);
#else
        // The effective user is asked for, which can differ from the one who started the process.
        // The returned record is static storage that a later lookup may overwrite, so the name is
        // copied into a QString before the journal opens.
        const passwd* account = ::getpwuid(::geteuid());
        QVERIFY(account && account->pw_name);
        const QString name = QString::fromLocal8Bit(account->pw_name);
#endif
        const QByteArray savedUser = qgetenv("USER");
        const QByteArray savedUsername = qgetenv("USERNAME");
        qputenv("USER", "somebody-else");
        qputenv("USERNAME", "somebody-else");
        // The result is kept and compared after the loop below. A failing check here would return
        // with the false names still in the environment of the later tests.
        const QString opened = reopen();
        for (const auto& [variable, value] : {std::pair{"USER", savedUser}, std::pair{"USERNAME", savedUsername}}) {
            // qgetenv gives a null array for a variable that was not set and an empty one for a
            // variable set to nothing, so the two are restored differently.
            if (value.isNull())
                qunsetenv(variable);
            else
                qputenv(variable, value);
        }
        QCOMPARE(opened, QString());
        const QStringList lines = readLines();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().endsWith(QLatin1Char('\\') + name + QLatin1Char('"')), qPrintable(lines.first()));
    }

    // The marker file is created and removed while the journal stays open, which shows that its
    // presence takes effect without reopening. Of the four debug entries, the two written while it
    // exists reach the file.
    void debugLinesNeedTheMarker()
    {
        QCOMPARE(reopen(), QString());
        QFile::remove(TDataFolder::debugMarkerPath());
        AddToLog(TLogLevel::Debug, QStringLiteral("w"), QStringLiteral("hidden"));
        QFile marker(TDataFolder::debugMarkerPath());
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        QVERIFY(IsDebugEnabled());
        AddToLog(TLogLevel::Debug, QStringLiteral("w"), QStringLiteral("shown"));
        AddToLogFmt(TLogLevel::Debug, QStringLiteral("w"), QStringLiteral("id: %d"), {42});
        QFile::remove(TDataFolder::debugMarkerPath());
        AddToLog(TLogLevel::Debug, QStringLiteral("w"), QStringLiteral("hidden again"));
        const QStringList lines = readLines();
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(1).mid(21), QStringLiteral("[DEBUG  ] w - shown"));
        QCOMPARE(lines.at(2).mid(21), QStringLiteral("[DEBUG  ] w - id: 42"));
    }

    void beginEndElapsed()
    {
        QCOMPARE(reopen(), QString());
        AddToLog(TLogLevel::Begin, QStringLiteral("TfrrMain.FormCreate"));
        AddToLog(TLogLevel::End, QStringLiteral("TfrrMain.FormCreate"));
        // An End with no matching Begin is still written, with a zero time. When there is a
        // message, the elapsed time follows it.
        AddToLog(TLogLevel::End, QStringLiteral("unpaired"), QStringLiteral("x"));
        const QStringList lines = readLines();
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.at(2).mid(21), QStringLiteral("[End    ] TfrrMain.FormCreate - Elapsed time: 00:00:00"));
        QCOMPARE(lines.at(3).mid(21), QStringLiteral("[End    ] unpaired - x - Elapsed time: 00:00:00"));
    }

    void formatting_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QVariantList>("args");
        QTest::addColumn<QString>("expected");
        QTest::newRow("strings and numbers") << QStringLiteral("port: %s, asTask: %s (%d)")
                                             << QVariantList{QStringLiteral("COM1"), QStringLiteral("True"), 5}
                                             << QStringLiteral("port: COM1, asTask: True (5)");
        // The precision pads with zeros: .2 turns 7 into 07 and .3 turns 5 into 005.
        QTest::newRow("zero padded") << QStringLiteral("%2.2d:%.3d") << QVariantList{7, 5} << QStringLiteral("07:005");
        QTest::newRow("percent") << QStringLiteral("100%%") << QVariantList{} << QStringLiteral("100%");
        // A format that does not fit its arguments neither throws nor loses the entry: a fixed
        // text takes the place of the whole message. The spelling must match the journal's own.
        QTest::newRow("too few arguments") << QStringLiteral("%s %s") << QVariantList{QStringLiteral("a")}
                                           << QStringLiteral("formatin error in AddToLog!!!");
        QTest::newRow("text for a number") << QStringLiteral("%d") << QVariantList{QStringLiteral("abc")}
                                           << QStringLiteral("formatin error in AddToLog!!!");
        QTest::newRow("unknown conversion")
            << QStringLiteral("%q") << QVariantList{1} << QStringLiteral("formatin error in AddToLog!!!");
    }

    void formatting()
    {
        QFETCH(QString, format);
        QFETCH(QVariantList, args);
        QFETCH(QString, expected);
        QCOMPARE(reopen(), QString());
        AddToLogFmt(TLogLevel::Information, QStringLiteral("w"), format, args);
        const QStringList lines = readLines();
        QCOMPARE(lines.size(), 2);
        // 35 is the 21 characters of the time stamp, 9 for the padded level in brackets and 5 for
        // " w - ".
        QCOMPARE(lines.at(1).mid(35), expected);
    }

    void threadsDoNotInterleave()
    {
        QCOMPARE(reopen(), QString());
        const int perThread = 300;
        auto writer = [](const QString& tag) {
            for (int i = 0; i < perThread; ++i)
                AddToLog(TLogLevel::Information, tag, QString(40, QLatin1Char('x')) + QString::number(i));
        };
        std::unique_ptr<QThread> a(QThread::create(writer, QStringLiteral("A")));
        std::unique_ptr<QThread> b(QThread::create(writer, QStringLiteral("B")));
        a->start();
        b->start();
        QVERIFY(a->wait(30000));
        QVERIFY(b->wait(30000));
        const QStringList lines = readLines();
        // The opening line and 2 * 300 entries make 601. The count catches lost or split lines,
        // and the pattern below catches two entries mixed in one line; the order between the
        // threads is left open.
        QCOMPARE(lines.size(), 1 + 2 * perThread);
        const QRegularExpression form(QStringLiteral(R"(^\[[^\]]{19}\]\[Info   \] [AB] - x{40}\d+$)"));
        for (qsizetype i = 1; i < lines.size(); ++i)
            QVERIFY2(form.match(lines.at(i)).hasMatch(), qPrintable(lines.at(i)));
    }

    void qtWarningsReachTheJournal()
    {
        QCOMPARE(reopen(), QString());
        TJournal::routeQtMessages();
        qWarning("serial port went away");
        qDebug("not journalled");
        // Puts Qt's default handler back before the checks, so messages from later tests stay out
        // of the journal.
        qInstallMessageHandler(nullptr);
        const QStringList lines = readLines();
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(1).mid(21).startsWith(QStringLiteral("[Warning] ")), qPrintable(lines.at(1)));
        QVERIFY(lines.at(1).endsWith(QStringLiteral(" - serial port went away")));
    }

    // A day's file stops growing at its cap: past it only errors, up to an eighth more, and both limits are said.
    void dailyCapKeepsTheFileSmall()
    {
        QCOMPARE(reopen(), QString());
        TJournal::setDailyCap(8 * 1024);
        const QString padding(100, QLatin1Char('x'));
        // Each line is about 143 characters, or 286 bytes in UTF-16, so some 28 of the 100 fit
        // under 8192 bytes. The limit of 40 below leaves slack for that.
        for (int i = 0; i < 100; ++i)
            AddToLog(TLogLevel::Warning, QStringLiteral("flood"), padding + QString::number(i));
        for (int i = 0; i < 100; ++i)
            AddToLog(TLogLevel::Error, QStringLiteral("fault"), QString::number(i));
        const QString path = TJournal::fileName();
        // Measured before close(), which appends the line with the number left out and would make
        // the file larger than the bound allows for.
        const qint64 size = QFileInfo(path).size();
        TJournal::close();
        TJournal::setDailyCap(TJournal::DefaultDailyCap);
        // The cap, an eighth more for errors, and the line that says the cap is reached.
        QVERIFY2(size <= 8 * 1024 + 1024 + 512, qPrintable(QString::number(size)));
        const QStringList lines = readLines(path);
        QVERIFY(lines.filter(QStringLiteral("flood")).size() < 40);
        QCOMPARE(lines.filter(QStringLiteral("today's journal reached its cap of 8 KiB")).size(), 1);
        const QStringList errors = lines.filter(QStringLiteral("[Error  ] fault - "));
        QVERIFY(!errors.isEmpty() && errors.size() < 100);
        QVERIFY2(errors.first().endsWith(QStringLiteral("fault - 0")), qPrintable(errors.first()));
        // At close: how many lines were left out.
        const int leftOut = 100 - int(lines.filter(QStringLiteral("flood")).size()) + 100 - int(errors.size());
        // With 28 warnings and 12 errors in the file, for example, the closing line has to say 72
        // + 88 = 160. Both levels go into the one count.
        QVERIFY2(lines.last().endsWith(QStringLiteral("TJournal - %1 lines were left out today: the journal had "
                                                      "reached its cap")
                                           .arg(leftOut)),
                 qPrintable(lines.last()));
    }

    // Lines anyone on the network can cause (a connection, a request) are Information: however many come, they
    // fill at most three quarters of the cap, and a warning or an error of the desk's own work written after
    // them is still in the file.
    void informationFloodLeavesRoomForWarnings()
    {
        QCOMPARE(reopen(), QString());
        TJournal::setDailyCap(8 * 1024);
        for (int i = 0; i < 500; ++i)
            AddToLogFmt(TLogLevel::Information, QStringLiteral("TZerezServer.hndOnConnect"),
                        QStringLiteral("new tcp client: 127.0.0.%d"), {i % 250});
        AddToLog(TLogLevel::Warning, QStringLiteral("TdmUsers.hndOnPswdVerify"),
                 QStringLiteral("wrong password for user Jan Kowalski"));
        AddToLog(TLogLevel::Error, QStringLiteral("TOutbox.deliver"),
                 QStringLiteral("report 7 could not be delivered"));
        const QString path = TJournal::fileName();
        const qint64 size = QFileInfo(path).size();
        TJournal::close();
        TJournal::setDailyCap(TJournal::DefaultDailyCap);
        QVERIFY2(size <= 8 * 1024, qPrintable(QString::number(size)));
        const QStringList lines = readLines(path);
        const qsizetype connects = lines.filter(QStringLiteral("new tcp client")).size();
        // An entry takes about 176 bytes, so roughly 34 fit into 6 KiB. The wide range proves that
        // some were written and the rest held back, without fixing the exact number.
        QVERIFY(connects > 10 && connects < 500);
        QCOMPARE(lines.filter(QStringLiteral("today's journal reached 6 KiB of its cap of 8 KiB")).size(), 1);
        QCOMPARE(lines.filter(QStringLiteral("[Warning] TdmUsers.hndOnPswdVerify - wrong password")).size(), 1);
        QCOMPARE(lines.filter(QStringLiteral("[Error  ] TOutbox.deliver - report 7")).size(), 1);
    }

    // A source that repeats a warning at will: the first few one by one, then one line a period with the count.
    void throttleTellsTheRestOnceAPeriod()
    {
        // The throttle's clock reads this variable by reference, so assigning to it moves time. It
        // is declared first because it must outlive the throttle.
        qint64 now = 0;
        TLogThrottle throttle(3, 60000, [&now] { return now; });
        QList<bool> written;
        for (int i = 0; i < 10; ++i)
            written.append(throttle.admit(QStringLiteral("10.0.0.5")).write);
        QCOMPARE(written, (QList<bool>{true, true, true, false, false, false, false, false, false, false}));
        // Another source has its own few.
        QVERIFY(throttle.admit(QStringLiteral("10.0.0.6")).write);
        now = 30000;
        // The eighth entry held back. The period is still running, so nothing is reported yet.
        QCOMPARE(throttle.admit(QStringLiteral("10.0.0.5")).leftOut, 0);
        now = 60000;
        const TLogThrottle::TVerdict minute = throttle.admit(QStringLiteral("10.0.0.5"));
        QVERIFY(!minute.write);
        // Seven from the loop, one at 30000 and this one itself make 9: the entry that ends the
        // period is counted, not written.
        QCOMPARE(minute.leftOut, 9);
        now = 70000;
        QCOMPARE(throttle.admit(QStringLiteral("10.0.0.5")).leftOut, 0);
        // Quiet for a whole period: the rest is told and a new spell begins with its few.
        now = 140000;
        const TLogThrottle::TVerdict again = throttle.admit(QStringLiteral("10.0.0.5"));
        QVERIFY(again.write);
        // The one left over is the call at 70000, made after the count of 9 had been handed out.
        QCOMPARE(again.leftOut, 1);
        QVERIFY(throttle.admit(QStringLiteral("10.0.0.5")).write);
        QVERIFY(throttle.admit(QStringLiteral("10.0.0.5")).write);
        QVERIFY(!throttle.admit(QStringLiteral("10.0.0.5")).write);
        // The new spell wrote three and held back the fourth, hence 1. The other source had
        // nothing left out and is not listed; taking the counts also clears them.
        QCOMPARE(throttle.takeLeftOut(), (QList<QPair<QString, qint64>>{{QStringLiteral("10.0.0.5"), 1}}));
        QVERIFY(throttle.takeLeftOut().isEmpty());
    }

    void unwritableFolderDropsEntries()
    {
        // Closes the journal of the test before, so that isOpen() below speaks for the failed open
        // alone.
        TJournal::close();
        QTemporaryDir ro;
        QFile blocker(QDir(ro.path()).filePath(QStringLiteral("log")));
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
        blocker.close();
        QVERIFY(!TJournal::open(ro.path(), QStringLiteral("kasjer"), QStringLiteral("p"), QStringLiteral("v")));
        QVERIFY(!TJournal::isOpen());
        AddToLog(TLogLevel::Error, QStringLiteral("w"), QStringLiteral("dropped")); // must not crash
        AddToLogFmt(TLogLevel::Error, QStringLiteral("w"), QStringLiteral("%s"), {1});
    }
};

// Runs the tests under QCoreApplication, so no display is needed. The moc output is included below
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestJournal)
#include "test_journal.moc"
