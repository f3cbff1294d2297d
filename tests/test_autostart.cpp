// Autostart at logon on Linux: the XDG autostart entry in a temporary configuration folder.
#include "base/autostart.h"
#include "base/journal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtTest>

#include "testsupport.h"

using namespace Qt::StringLiterals;

namespace {

// Exercises TAutostart on real files under a temporary folder. The first slot saves the
// environment and opens the journal, init points XDG_CONFIG_HOME into that folder before each test
// or data row, and the last slot puts the environment back. Tests switch the entry through the
// class and read the file back, or write the file and ask the class. A file that cannot be opened
// reads as empty here, so it shows up as a failed comparison.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The value of one key of the entry, as it stands in the file.
QString keyValue(const QString& path, const QString& key)
{
    // Nothing is unescaped, so expected values must carry the file's own escaping. The first
    // matching line wins, whatever group it stands in.
    const QStringList lines = QString::fromUtf8(readAll(path)).split(u'\n');
    for (const QString& line : lines) {
        if (line.startsWith(key + u'='))
            return line.mid(key.size() + 1);
    }
    // Tells a missing key from an empty one: "Exec=" gives an empty text, no such line gives "<no
    // Exec>".
    return u"<no "_s + key + u'>';
}

} // namespace

class TestAutostart : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;
    QByteArray FOldXdg;
    QByteArray FOldHome;

    // Only a path: init removes the folder, so switching autostart on has to create it along with
    // the autostart folder inside.
    QString configHome() const { return FDir.filePath(u"config"_s); }
    QString entryPath() const { return configHome() + u"/autostart/NorvexRozodo.desktop"_s; }

    QString journal() const { return testsupport::journalText(); }

private slots:
    void initTestCase()
    {
        QVERIFY(FDir.isValid());
        FOldXdg = qgetenv("XDG_CONFIG_HOME");
        FOldHome = qgetenv("HOME");
        QVERIFY(TJournal::open(FDir.filePath(u"journal"_s), u"kasjer"_s, u"kasjer"_s, u"1"_s));
    }

    void init()
    {
        // Set again each time because configFolder and failureIsLoggedAndReadBack change it.
        // Removing the folder keeps an entry left by one row from deciding the next.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome()));
        QDir(configHome()).removeRecursively();
    }

    void cleanupTestCase()
    {
        // Closed while the temporary folder still exists; FDir deletes it only when the test
        // object is destroyed.
        TJournal::close();
        qputenv("XDG_CONFIG_HOME", FOldXdg);
        qputenv("HOME", FOldHome);
    }

    void switchesEntryOnAndOff_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("dataDir");
        QTest::addColumn<QString>("exec");
        QTest::newRow("program only") << u"/opt/kasjer/bin/kasjer"_s << QString()
                                      << u"\"/opt/kasjer/bin/kasjer\" /silent"_s;
        QTest::newRow("with its data folder")
            << u"/usr/bin/kasjer"_s << u"/srv/kasa"_s << u"\"/usr/bin/kasjer\" /silent --data-dir \"/srv/kasa\""_s;
        // Program and folder are quoted separately; without the quotes each blank would split a
        // path into several arguments.
        QTest::newRow("blanks stay inside the quotes")
            << u"/home/ewa/Moje programy/kasjer"_s << u"/home/ewa/Dane kasy"_s
            << u"\"/home/ewa/Moje programy/kasjer\" /silent --data-dir \"/home/ewa/Dane kasy\""_s;
        // Inside quotes " ` $ \ are escaped, % is doubled, and the file's own escaping doubles each backslash.
        QTest::newRow("characters special to Exec") << u"/opt/a$b%c\"d`e\\f/kasjer"_s << QString()
                                                    << u"\"/opt/a\\\\$b%%c\\\\\"d\\\\`e\\\\\\\\f/kasjer\" /silent"_s;
    }

    void switchesEntryOnAndOff()
    {
        QFETCH(QString, program);
        QFETCH(QString, dataDir);
        QFETCH(QString, exec);

        TAutostart autostart(program, dataDir);
        QCOMPARE(TAutostart::EntryLocation(), entryPath());
        // Relies on init having emptied the folder: no file means off.
        QVERIFY(!autostart.getAutorunBackgroundMode());

        QVERIFY(autostart.setAutorunBackgroundMode(true));
        QVERIFY(QFileInfo(entryPath()).isFile());
        QCOMPARE(keyValue(entryPath(), u"Exec"_s), exec);
        QCOMPARE(keyValue(entryPath(), u"Type"_s), u"Application"_s);
        // The group header has to come first, as keys belong to the group above them.
        QVERIFY(readAll(entryPath()).startsWith("[Desktop Entry]\n"));
        QVERIFY(autostart.getAutorunBackgroundMode());

        QVERIFY(autostart.setAutorunBackgroundMode(false));
        // Off means the file is gone, not that it stays with a key marking it disabled.
        QVERIFY(!QFileInfo::exists(entryPath()));
        QVERIFY(!autostart.getAutorunBackgroundMode());
        // Switching off what is already off is no failure.
        QVERIFY(autostart.setAutorunBackgroundMode(false));
    }

    void rewritesEntryForAnotherFolder()
    {
        // Two separate objects write to the same location, so the second must replace the entry of
        // the first.
        QVERIFY(TAutostart(u"/usr/bin/kasjer"_s).setAutorunBackgroundMode(true));
        QVERIFY(TAutostart(u"/usr/bin/kasjer"_s, u"/srv/kasa"_s).setAutorunBackgroundMode(true));
        QCOMPARE(keyValue(entryPath(), u"Exec"_s), u"\"/usr/bin/kasjer\" /silent --data-dir \"/srv/kasa\""_s);
        // Hidden files are counted too, so a leftover temporary file with a leading dot would also
        // fail this.
        QCOMPARE(QDir(configHome() + u"/autostart"_s).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

    void followsWhatIsThere_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("expected");
        // Exec names something other than the path this test's object is built with, and the entry
        // still counts as on: the command is not compared.
        QTest::newRow("entry written elsewhere")
            << QByteArray("[Desktop Entry]\nType=Application\nExec=kasjer\n") << true;
        // In the desktop entry format Hidden=true means the entry is to be treated as if deleted,
        // so the file's presence alone is not enough.
        QTest::newRow("hidden by the session")
            << QByteArray("[Desktop Entry]\nType=Application\nExec=kasjer\nHidden=true\n") << false;
        QTest::newRow("switched off in the session settings")
            << QByteArray("[Desktop Entry]\nExec=kasjer\nX-GNOME-Autostart-enabled=false\n") << false;
    }

    void followsWhatIsThere()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, expected);
        const TAutostart autostart(u"/usr/bin/kasjer"_s);
        // Written after the object was made, and removed below while it lives on: the state has to
        // come from the disk at each call, not from a remembered value.
        QVERIFY(testsupport::writeFile(entryPath(), content));
        QCOMPARE(autostart.getAutorunBackgroundMode(), expected);
        QVERIFY(QFile::remove(entryPath()));
        QVERIFY(!autostart.getAutorunBackgroundMode());
    }

    void configFolder_data()
    {
        QTest::addColumn<QByteArray>("xdg");
        QTest::addColumn<QString>("expected");
        QTest::newRow("XDG_CONFIG_HOME") << QByteArray("/srv/cfg") << u"/srv/cfg/autostart/NorvexRozodo.desktop"_s;
        QTest::newRow("unset: ~/.config") << QByteArray() << u"/home/ewa/.config/autostart/NorvexRozodo.desktop"_s;
        // The XDG rules accept only absolute paths here, so "cfg" has to give the same result as
        // an unset variable.
        QTest::newRow("relative is ignored")
            << QByteArray("cfg") << u"/home/ewa/.config/autostart/NorvexRozodo.desktop"_s;
    }

    void configFolder()
    {
        QFETCH(QByteArray, xdg);
        QFETCH(QString, expected);
        // A fixed home makes the fallback path predictable. Only the location is asked for, so
        // nothing is written there.
        qputenv("HOME", "/home/ewa");
        if (xdg.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", xdg);
        // Kept in a variable so that HOME is restored before the comparison: QCOMPARE leaves the
        // function on failure, and later tests would run with the wrong home.
        const QString location = TAutostart::EntryLocation();
        qputenv("HOME", FOldHome);
        QCOMPARE(location, expected);
    }

    void failureIsLoggedAndReadBack()
    {
        // A configuration "folder" that is a file: the autostart folder cannot be made.
        const QString blocker = FDir.filePath(u"not-a-folder"_s);
        // A plain file in the place of a parent folder stops the creation even for root, whom
        // removed permissions would not stop.
        QVERIFY(testsupport::writeFile(blocker, "x"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(blocker));
        TAutostart autostart(u"/usr/bin/kasjer"_s);

        QVERIFY(!autostart.setAutorunBackgroundMode(true));
        // After the failed switch the state must still read as off, so a caller that reads it back
        // sees what really holds.
        QVERIFY(!autostart.getAutorunBackgroundMode());
        QVERIFY2(journal().contains(u"[Error  ] TfrrMain.setAutorunBackgroundMode - can't open autostart folder: "_s +
                                    blocker + u"/autostart"_s),
                 qPrintable(journal()));
    }

    void programFromArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("dataDir");
        QTest::newRow("no folder") << QStringList{u"/silent"_s} << QString();
        QTest::newRow("--data-dir DIR") << QStringList{u"--data-dir"_s, u"/srv/kasa"_s, u"/silent"_s} << u"/srv/kasa"_s;
        QTest::newRow("--data-dir=DIR") << QStringList{u"--data-dir=/srv/kasa 2"_s} << u"/srv/kasa 2"_s;
        // An option at the end with nothing after it counts as not given, and must not read past
        // the list.
        QTest::newRow("--data-dir without a value") << QStringList{u"--data-dir"_s} << QString();
        // Made absolute against the current folder, since an entry started at logon may run from a
        // different one.
        QTest::newRow("relative folder") << QStringList{u"--data-dir"_s, u"dane"_s}
                                         << QDir::current().absoluteFilePath(u"dane"_s);
    }

    void programFromArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, dataDir);
        const TAutostart autostart = TAutostart::ForThisProgram(arguments);
        QCOMPARE(autostart.programPath(), QCoreApplication::applicationFilePath());
        QCOMPARE(autostart.dataDir(), dataDir);
    }
};

// applicationFilePath needs an application object, so this main creates a QCoreApplication,
// without needing a display.
QTEST_GUILESS_MAIN(TestAutostart)
#include "test_autostart.moc"
