/*
 * Feeds TConfiguration ini content written byte for byte to a temporary folder and compares what
 * its getters return, what stands on disk after a save and what the journal says. initTestCase
 * must come first, as it points the data folder and the journal at that folder. The tests then run
 * on one shared journal and one kasjer.ini, which every call of writeIni replaces. Saves are
 * checked twice where the format matters: against the whole expected file, and through a second
 * TConfiguration that reads the file afresh.
 */
#include "base/codepage.h"
#include "base/datafolder.h"
#include "base/journal.h"
#include "base/settingsfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

#include "testsupport.h"

// QtTest calls the private slots in the order they stand here, and a slot ending in _data supplies
// the rows for the slot of the same name. The folder in dir lives as long as the test object and
// is deleted with it.
class TestConfiguration : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    // Returns the path of the new file, or an empty string if it could not be opened. The path is
    // the same each time, so a TConfiguration should be done with its file before the next call.
    QString writeIni(const QByteArray& content)
    {
        const QString path = QDir(dir.path()).filePath(QStringLiteral("kasjer.ini"));
        // Opening for writing would empty an old file but keep its permissions. Removing it first
        // gives each test a file with fresh ones, whatever an earlier test or save had set.
        QFile::remove(path);
        QFile f(path);
        // No Text flag: on Windows it would turn each \n into \r\n and spoil the UTF-16 content
        // and the byte comparisons.
        if (!f.open(QIODevice::WriteOnly))
            return {};
        f.write(content);
        return path;
    }

    QString journalText() const { return testsupport::journalText(); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // From here on a TConfiguration made without a path looks for kasjer.ini in this folder,
        // not in the user's real data folder.
        TDataFolder::setOverride(dir.path());
        QVERIFY(TJournal::open(dir.path(), QStringLiteral("kasjer"), QStringLiteral("p"), QStringLiteral("v")));
    }

    // The journal's files lie in dir, so it is closed while that folder still exists.
    void cleanupTestCase() { testsupport::closeJournal(); }

    void defaultsWithoutFile()
    {
        // writeIni only ever makes kasjer.ini, so this name stays absent and each getter must give
        // its default.
        TConfiguration cfg(QDir(dir.path()).filePath(QStringLiteral("missing.ini")));
        QCOMPARE(cfg.GetDeviceId(), QString());
        QCOMPARE(cfg.GetComPort(), QString());
        QVERIFY(!cfg.RsPortAsTask());
        QVERIFY(!cfg.NoeServerActive());
        QCOMPARE(cfg.NoeServerTcpPort(), std::uint16_t(32332));
        QVERIFY(!cfg.BackgroundModeEnabled());
        QCOMPARE(TConfiguration().FilePath(), QDir(dir.path()).filePath(QStringLiteral("kasjer.ini")));
    }

    void flags_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("on");
        QTest::newRow("1") << QByteArray("1") << true;
        // Blanks around the value are dropped before the comparison, and then only 1 means on: 2,
        // yes and true all count as off.
        QTest::newRow("1 with blanks") << QByteArray(" 1 ") << true;
        QTest::newRow("2") << QByteArray("2") << false;
        QTest::newRow("yes") << QByteArray("yes") << false;
        QTest::newRow("true") << QByteArray("true") << false;
        QTest::newRow("empty") << QByteArray("") << false;
    }

    void flags()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, on);
        TConfiguration cfg(writeIni("[general]\ntask=" + value + "\n"));
        QCOMPARE(cfg.RsPortAsTask(), on);
    }

    void namesIgnoreCase()
    {
        // Sections and keys are written here in a different case from other tests, and the lookup
        // by "noePort" below differs again; all must meet the same entry.
        TConfiguration cfg(writeIni("[Integration]\nNOEPORT=4000\nSoftNetActive=1\n[SOFNETOPTIONS]\nenableuserid=1\n"));
        QCOMPARE(cfg.NoeServerTcpPort(), std::uint16_t(4000));
        QVERIFY(cfg.SoftNetActive());
        QVERIFY(cfg.SoftNetUserIdEnabled());
        QCOMPARE(cfg.ReadSettings(QStringLiteral("integration"), QStringLiteral("noePort")), QStringLiteral("4000"));
    }

    void sorterLimits_data()
    {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<int>("maxClients");
        QTest::addColumn<QString>("bind");
        QTest::addColumn<QString>("allow");
        QTest::addColumn<int>("logCapMB");
        QTest::newRow("none") << QByteArray() << 64 << QString() << QString() << 50;
        // The outer blanks of noebind go, while the blank after the comma in noeallow stays, since
        // the list is handed over as one string.
        QTest::newRow("set") << QByteArray("noemaxclients=600\nnoebind= 127.0.0.1 \nnoeallow=10.0.0.0/8, 127.0.0.1\n"
                                           "noelogmaxmb=5\n")
                             << 600 << QStringLiteral("127.0.0.1") << QStringLiteral("10.0.0.0/8, 127.0.0.1") << 5;
        // A negative number and a word are both treated as if the key were missing: -3 gives 64
        // clients and "lots" gives 50 MB.
        QTest::newRow("nonsense numbers")
            << QByteArray("noemaxclients=-3\nnoelogmaxmb=lots\n") << 64 << QString() << QString() << 50;
    }

    void sorterLimits()
    {
        QFETCH(QByteArray, keys);
        QFETCH(int, maxClients);
        QFETCH(QString, bind);
        QFETCH(QString, allow);
        QFETCH(int, logCapMB);
        TConfiguration cfg(writeIni("[integration]\n" + keys));
        QCOMPARE(cfg.NoeServerMaxClients(), maxClients);
        QCOMPARE(cfg.NoeServerBind(), bind);
        QCOMPARE(cfg.NoeServerAllow(), allow);
        QCOMPARE(cfg.NoeServerLogCapMB(), logCapMB);
    }

    void cashDeskPace_data()
    {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<int>("seconds");
        QTest::newRow("missing") << QByteArray() << 5;
        QTest::newRow("set") << QByteArray("softnetpace= 12 \n") << 12;
        // Zero is a valid pace and is kept, unlike -2, which falls back to the default of 5.
        QTest::newRow("zero") << QByteArray("SoftNetPace=0\n") << 0;
        QTest::newRow("negative") << QByteArray("softnetpace=-2\n") << 5;
        QTest::newRow("not a number") << QByteArray("softnetpace=soon\n") << 5;
    }

    void cashDeskPace()
    {
        QFETCH(QByteArray, keys);
        QFETCH(int, seconds);
        QCOMPARE(TConfiguration(writeIni("[integration]\n" + keys)).SoftNetPace(), seconds);
    }

    void backgroundMode()
    {
        // The two sections differ only in case and count as one: the mode is switched on in the
        // first, while the device, port and task it also depends on stand in the second.
        const QByteArray base = "[general]\nenableBackgroundMode=1\n[GENERAL]\ndevice=1\nport=COM3\ntask=1\n";
        QVERIFY(TConfiguration(writeIni(base)).BackgroundModeEnabled());
        // The added line falls into the last section, [GENERAL]. It is the only change from the
        // file accepted above, so autoconnect alone rules the mode out.
        TConfiguration off(writeIni(base + "autoconnect=1\n"));
        QVERIFY(!off.BackgroundModeEnabled());
        QVERIFY(journalText().contains(QStringLiteral(
            "[Warning] TConfiguration.getBackgroundMode - background mode unavailable, reason: devId=1, comPort=COM3, "
            "rsAutoConnect=True, rsPortTask=True, backgroundMode=True")));
    }

    // A hand-written file left readable by everyone is made the owner's only when the program starts on it,
    // not only when the program rewrites it; the file itself is unchanged.
    void handWrittenFileIsProtectedAtStart()
    {
        const QByteArray text = "[defBankOptions]\r\nactive=1\r\npassword=Tajne#1\r\n";
        const QString path = writeIni(text);
        // The permissions are opened up explicitly, because the umask of the machine might already
        // have made the new file private.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                                QFileDevice::ReadOther));
        TConfiguration cfg(path);
        QCOMPARE(cfg.ProtectFile(), QString());
#ifndef Q_OS_WIN
        // Qt also reports the rights of the current user in the User flags. They are masked out so
        // that just owner, group and other remain, and a single group or other bit fails the
        // comparison.
        QCOMPARE(QFileInfo(path).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QVERIFY(journalText().contains(QStringLiteral("made readable by its owner only")));
#endif
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), text);
    }

    void handEditedFileKeepsCommentsOnSave()
    {
        const QString path = writeIni(testsupport::readFixture(QStringLiteral("ini/handedited.ini")));
        TConfiguration cfg(path);
        QVERIFY(cfg.BackgroundModeEnabled());
        QString host, user, password, counter;
        cfg.getDefBankParameters(host, user, password, counter);
        // The # inside the value belongs to the password and does not begin a comment.
        QCOMPARE(password, QStringLiteral("Tajne#Hasło"));
        QCOMPARE(counter, QStringLiteral("17"));

        cfg.setRsPortAsTask(false); // memory only until the next save
        // The key is asked for as PORT in "general" but must be changed where it stands, as port
        // in [GENERAL], with the file's spelling kept. The same save also carries the pending
        // task=0.
        QVERIFY(cfg.SaveSettings(QStringLiteral("general"), QStringLiteral("PORT"), QStringLiteral("/dev/ttyS0")));
        // No save follows before the file is read, so this setter has to reach the disk itself.
        // The number is kept as text, with its leading zeros.
        cfg.setSoftNetLastUserId(QStringLiteral("0042"));

        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        // The whole file is compared, so comments, blank lines, section order and even the blanks
        // in "noeactive = 1" must survive the save.
        const QString expected = QStringLiteral(
            "; Norvex kasjer settings, edited by hand\r\n\r\n[general]\r\nenableBackgroundMode=1\r\n\r\n[GENERAL]\r\n"
            "# the machine at desk 2\r\ndevice=1\r\nport=/dev/ttyS0\r\ntask=0\r\n\r\n[integration]\r\nnoeactive = "
            "1\r\n\r\n"
            "[defBankOptions]\r\nhost=https://bank.example:8443\r\nuser=kasa\r\npassword=Tajne#Hasło\r\n"
            "moneyCounterId=17\r\n\r\n[sofnetOptions]\r\nlastUserId=0042\r\n");
        QCOMPARE(text, expected);
#ifndef Q_OS_WIN // no group or other permissions there
        QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
#endif
        // Both this password and the one in the previous test begin with Tajne, so one search
        // shows that neither reached the shared journal.
        QVERIFY(!journalText().contains(QStringLiteral("Tajne")));

        TConfiguration reread(path);
        QCOMPARE(reread.GetComPort(), QStringLiteral("/dev/ttyS0"));
        QVERIFY(!reread.RsPortAsTask());
        QCOMPARE(reread.SoftNetLastUserId(), QStringLiteral("0042"));
    }

    // A file saved by a Windows editor as "Unicode" (UTF-16 with a byte-order mark, or without one by other
    // editors), or as UTF-8 with a mark, reads like any other and is written back in its own form: only the
    // changed line differs.
    void encodingKeptOnSave_data()
    {
        QTest::addColumn<QByteArray>("mark");
        QTest::addColumn<int>("encoding");
        const int utf8 = int(QStringConverter::Utf8);
        const int le = int(QStringConverter::Utf16LE);
        const int be = int(QStringConverter::Utf16BE);
        QTest::newRow("UTF-16 LE with mark") << QByteArray("\xFF\xFE") << le;
        QTest::newRow("UTF-16 BE with mark") << QByteArray("\xFE\xFF") << be;
        // The text opens with a semicolon, which is 3B 00 in this row and 00 3B in the next.
        QTest::newRow("UTF-16 LE without mark") << QByteArray() << le;
        // Told from little endian by where the zero bytes of the ASCII characters stand: first in each pair.
        QTest::newRow("UTF-16 BE without mark") << QByteArray() << be;
        QTest::newRow("UTF-8 with mark") << QByteArray("\xEF\xBB\xBF") << utf8;
        // -1 is no QStringConverter encoding; it makes the lambda in the test use
        // encodeWindows1250.
        QTest::newRow("Windows-1250") << QByteArray() << -1;
    }

    void encodingKeptOnSave()
    {
        QFETCH(QByteArray, mark);
        QFETCH(int, encoding);
        // Builds both the input file and the expected result, so the two can differ only by the
        // text passed in.
        const auto encoded = [&](const QString& text) -> QByteArray {
            if (encoding < 0)
                return encodeWindows1250(text);
            QStringEncoder encoder{static_cast<QStringConverter::Encoding>(encoding)};
            // QStringEncoder writes no byte-order mark by default, so the row's mark is put in
            // front by hand. Naming the type QByteArray makes the conversion happen here, as
            // encode returns only a proxy for it.
            const QByteArray body = encoder.encode(text);
            return mark + body;
        };
        // The ł matters in the Windows-1250 row: there it is the single byte B3, which cannot
        // follow an ASCII letter in UTF-8, so the file cannot pass for UTF-8.
        const QString before = QStringLiteral("; zapisany w Notatniku\r\n[general]\r\nenableBackgroundMode=1\r\n"
                                              "[GENERAL]\r\ndevice=1\r\nport=/dev/ttyUSB0\r\ntask=1\r\n"
                                              "[defBankOptions]\r\npassword=Tajne#Hasło\r\n");
        const QString path = writeIni(encoded(before));

        TConfiguration cfg(path);
        QVERIFY(cfg.BackgroundModeEnabled());
        QString host, user, password, counter;
        cfg.getDefBankParameters(host, user, password, counter);
        QCOMPARE(password, QStringLiteral("Tajne#Hasło"));

        QVERIFY(cfg.SaveSettings(QStringLiteral("GENERAL"), QStringLiteral("port"), QStringLiteral("/dev/ttyS1")));
        QString after = before;
        // The old port occurs once, so only that line changes. The new name is two characters
        // shorter, four bytes in UTF-16, so the rest of the file has to move up.
        after.replace(QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyS1"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), encoded(after));

        TConfiguration reread(path);
        QCOMPARE(reread.GetComPort(), QStringLiteral("/dev/ttyS1"));
        QVERIFY(reread.BackgroundModeEnabled());
    }

    void junkDuplicatesAndAnsiBytes()
    {
        TConfiguration cfg(writeIni(testsupport::readFixture(QStringLiteral("ini/junk.ini"))));
        QCOMPARE(cfg.GetDeviceId(), QStringLiteral("2")); // the first of two counts
        QCOMPARE(cfg.GetComPort(), QStringLiteral("COM3"));
        // The path checks two things: backslashes are taken literally, and the Polish letters come
        // out right.
        QCOMPARE(cfg.SoftNetPath(), QStringLiteral("C:\\kasa\\ąę"));
        QCOMPARE(cfg.NoeServerTcpPort(), std::uint16_t(32332));
        const QString log = journalText();
        QVERIFY(log.contains(QStringLiteral("not understood")));
        QVERIFY(log.contains(QStringLiteral("stands twice")));
        QVERIFY(log.contains(QStringLiteral("is not UTF-8")));
    }

    void saveFailureKeepsValueInMemory()
    {
        QTemporaryDir sub;
        // The folders in this path are never created, so the save cannot make its file.
        const QString path = QDir(sub.path()).filePath(QStringLiteral("no/such/folder/kasjer.ini"));
        TConfiguration cfg(path);
        QVERIFY(!cfg.SaveSettings(QStringLiteral("GENERAL"), QStringLiteral("device"), QStringLiteral("4")));
        // The save returned false, yet the running program goes on with the new value.
        QCOMPARE(cfg.GetDeviceId(), QStringLiteral("4"));
        // The level is padded to the width of "Warning", hence the two blanks. The message is
        // checked in two parts, leaving the text between them open.
        QVERIFY(journalText().contains(QStringLiteral("[Error  ] TConfiguration.SaveSettings - ")));
        QVERIFY(journalText().contains(QStringLiteral(" for option: device")));
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc file is included below because
// the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestConfiguration)
#include "test_settingsfile.moc"
