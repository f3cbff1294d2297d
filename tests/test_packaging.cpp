// What the Debian package brings against what the programs really load, and the one version number they all
// show. The package is built from this build folder with cpack; the programs run with the loader telling which
// shared objects it brought in (LD_DEBUG), and each of them, and each data file the programs read from the system
// (Qt's Polish texts), must come from a package the .deb depends on or recommends, or from one of theirs.
#include "base/version.h"

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "pgcluster.h"
#include "testsupport.h"

using namespace Qt::StringLiterals;

namespace {

struct TRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

TRun runProgram(const QString& program, const QStringList& args, const QProcessEnvironment& env = {},
                int timeoutMs = 120000)
{
    QProcess p;
    p.setProcessEnvironment(env.isEmpty() ? QProcessEnvironment::systemEnvironment() : env);
    p.start(program, args);
    TRun r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = u"%1 did not finish"_s.arg(program);
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// "a (>= 1), b | c, d:any" -> a, b, c, d
QStringList packageNames(const QString& field)
{
    QStringList names;
    for (const QString& alternative : field.split(QRegularExpression(u"[,|]"_s), Qt::SkipEmptyParts)) {
        QString name = alternative.trimmed().section(u' ', 0, 0).section(u':', 0, 0);
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

QString buildFolder()
{
    return QDir(qEnvironmentVariable("KASJER_BIN_DIR")).absoluteFilePath(u".."_s);
}

} // namespace

class TestPackaging : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;
    QString FDeb;
    // What the package depends on and recommends, and everything those depend on in turn (installed ones).
    QSet<QString> FReach;
    QString FLoaderLogs;
    QHash<QString, QString> FOwners;

    QProcessEnvironment tracedEnvironment(const QString& tag) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"LD_DEBUG"_s, u"libs"_s);
        env.insert(u"LD_DEBUG_OUTPUT"_s, QDir(FLoaderLogs).filePath(tag));
        env.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        return env;
    }

    // Every shared object the loader brought into the traced programs ("calling init: PATH").
    QSet<QString> loadedObjects(const QString& tagPrefix = QString()) const
    {
        QSet<QString> objects;
        for (const QString& name : QDir(FLoaderLogs).entryList(QDir::Files)) {
            if (!name.startsWith(tagPrefix))
                continue;
            QFile f(QDir(FLoaderLogs).filePath(name));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            static const QRegularExpression init(u"calling init: (\\S+)"_s);
            auto it = init.globalMatch(QString::fromLocal8Bit(f.readAll()));
            while (it.hasNext())
                objects.insert(it.next().captured(1));
        }
        return objects;
    }

    // The package a file of the system comes from; empty when none claims it.
    QString ownerOf(const QString& path)
    {
        if (const auto it = FOwners.constFind(path); it != FOwners.constEnd())
            return *it;
        QStringList candidates{path, QFileInfo(path).canonicalFilePath()};
        // Merged /usr: a package may list the file under /lib while the loader names /usr/lib, or the other way.
        for (const QString& p : QStringList(candidates)) {
            if (p.startsWith(u"/usr/lib/"_s))
                candidates.append(p.mid(4));
            else if (p.startsWith(u"/lib/"_s))
                candidates.append(u"/usr"_s + p);
        }
        QString owner;
        for (const QString& candidate : std::as_const(candidates)) {
            const TRun r = runProgram(u"dpkg"_s, {u"-S"_s, candidate});
            if (r.exitCode == 0) {
                owner = r.out.section(u':', 0, 0).section(u',', 0, 0).trimmed();
                break;
            }
        }
        FOwners.insert(path, owner);
        return owner;
    }

    // The packages among the programs' files that the package does not bring.
    QStringList missingPackages(const QSet<QString>& files)
    {
        QStringList missing;
        const QString ours = QDir(buildFolder()).canonicalPath();
        for (const QString& file : files) {
            if (QFileInfo(file).canonicalFilePath().startsWith(ours + u'/'))
                continue;
            const QString owner = ownerOf(file);
            if (owner.isEmpty())
                missing.append(u"%1 (no package)"_s.arg(file));
            else if (!FReach.contains(owner))
                missing.append(u"%1 (from %2)"_s.arg(file, owner));
        }
        missing.sort();
        return missing;
    }

    void writeFile(const QString& path, const QByteArray& content)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(FDir.isValid());
        FLoaderLogs = FDir.filePath(u"ld"_s);
        QVERIFY(QDir().mkpath(FLoaderLogs));
        const QString out = FDir.filePath(u"deb"_s);
        const TRun built = runProgram(
            u"cpack"_s,
            {u"-G"_s, u"DEB"_s, u"--config"_s, QDir(buildFolder()).filePath(u"CPackConfig.cmake"_s), u"-B"_s, out}, {},
            600000);
        QVERIFY2(built.exitCode == 0, qPrintable(built.out + built.err));
        const QStringList debs = QDir(out).entryList({u"*.deb"_s}, QDir::Files);
        QCOMPARE(debs.size(), 1);
        FDeb = QDir(out).filePath(debs.first());

        const TRun fields = runProgram(u"dpkg-deb"_s, {u"-f"_s, FDeb, u"Depends"_s, u"Recommends"_s});
        QCOMPARE(fields.exitCode, 0);
        QStringList queue;
        for (const QString& line : fields.out.split(u'\n', Qt::SkipEmptyParts))
            queue += packageNames(line.section(u':', 1));
        QVERIFY2(queue.contains(u"libqt6sql6-sqlite"_s), qPrintable(fields.out));
        FReach.insert(u"kasjer"_s);
        while (!queue.isEmpty()) {
            const QString name = queue.takeFirst();
            if (FReach.contains(name))
                continue;
            FReach.insert(name);
            const TRun deps = runProgram(u"dpkg-query"_s, {u"-W"_s, u"-f=${Depends}, ${Pre-Depends}"_s, name});
            if (deps.exitCode == 0)
                queue += packageNames(deps.out);
        }
    }

    // kasjer, kasjer-cli, the journal's opening line and the package all say the one version of the build.
    void versionIsOneNumber()
    {
        const QString version = GetAppVersion();
        QVERIFY2(QRegularExpression(u"^\\d+\\.\\d+\\.\\d+\\.\\d+$"_s).match(version).hasMatch(), qPrintable(version));
        QCOMPARE(runProgram(testsupport::programPath(u"kasjer"_s), {u"--version"_s}).out.trimmed(),
                 u"kasjer "_s + version);
        QCOMPARE(runProgram(testsupport::programPath(u"kasjer-cli"_s), {u"--version"_s}).out.trimmed(),
                 u"kasjer-cli "_s + version);
        const TRun fields = runProgram(u"dpkg-deb"_s, {u"-f"_s, FDeb, u"Version"_s});
        QCOMPARE(fields.out.trimmed(), version);

        const QString data = FDir.filePath(u"version"_s);
        QVERIFY(QDir().mkpath(data));
        runProgram(testsupport::programPath(u"kasjer-cli"_s),
                   {u"import"_s, u"--device"_s, u"1"_s, u"--data-dir"_s, data, FDir.filePath(u"no-such-file"_s)});
        const QStringList journals = QDir(data + u"/log"_s).entryList({u"kasjer-cli_*.mjf"_s}, QDir::Files);
        QCOMPARE(journals.size(), 1);
        QFile journal(data + u"/log/"_s + journals.first());
        QVERIFY(journal.open(QIODevice::ReadOnly));
        const QByteArray bytes = journal.readAll();
        const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
        QVERIFY2(text.contains(u"version \"%1\""_s.arg(version)), qPrintable(text.left(300)));
    }

    // Debian's own check of the package finds no error in it: its copyright file, its changelog, its description.
    void lintianFindsNoErrors()
    {
        const QString lintian = QStandardPaths::findExecutable(u"lintian"_s);
        QVERIFY2(!lintian.isEmpty(), "lintian is not installed (./kasjer test installs it)");
        const TRun r = runProgram(lintian, {u"--fail-on"_s, u"error"_s, FDeb}, {}, 600000);
        static const QRegularExpression error(u"^E: "_s, QRegularExpression::MultilineOption);
        QVERIFY2(r.exitCode == 0 && !r.out.contains(error), qPrintable(r.out + r.err));
        QVERIFY2(!r.out.contains(u"extended-description-line-too-long"_s), qPrintable(r.out));
    }

    // The desktop program, listen with the bank over TLS, a report and the central record: every shared object
    // they load and Qt's Polish texts come from the package's dependencies.
    void packageBringsWhatTheProgramsLoad()
    {
        const QString cli = testsupport::programPath(u"kasjer-cli"_s);
        const QString today = QDate::currentDate().toString(Qt::ISODate);

        // The desktop program on a new folder, until it has its database and asks for the first administrator.
        const QString desk = FDir.filePath(u"desk"_s);
        QVERIFY(QDir().mkpath(desk));
        QProcess desktop;
        desktop.setProcessEnvironment(tracedEnvironment(u"desktop"_s));
        desktop.start(testsupport::programPath(u"kasjer"_s), {u"--data-dir"_s, desk});
        QVERIFY(desktop.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(
            loadedObjects(u"desktop"_s)
                .contains(QLibraryInfo::path(QLibraryInfo::PluginsPath) + u"/sqldrivers/libqsqlite.so"_s),
            60000);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(desk + u"/data.dbs"_s), 60000);
        desktop.terminate();
        QVERIFY(desktop.waitForFinished(30000));

        // listen with a count waiting for the bank: the outbox reaches for TLS at once.
        const QString station = FDir.filePath(u"station"_s);
        QVERIFY(QDir().mkpath(station));
        writeFile(station + u"/kasjer.ini"_s, "[GENERAL]\ndevice=1\nport=/dev/null\ntask=1\nenableBackgroundMode=1\n"
                                              "[defBankOptions]\nactive=1\nhost=https://127.0.0.1:9\nuser=kasa\n"
                                              "password=Sekret#1\nmoneyCounterId=17\n");
        const QString printout = FDir.filePath(u"count.txt"_s);
        writeFile(printout, testsupport::readFixture(u"printouts/sarnix/full.txt"_s));
        const TRun imported = runProgram(cli, {u"import"_s, u"--data-dir"_s, station, printout});
        QVERIFY2(imported.exitCode == 0, qPrintable(imported.out + imported.err));
        QProcess listen;
        listen.setProcessEnvironment(tracedEnvironment(u"listen"_s));
        listen.start(cli, {u"listen"_s, u"--data-dir"_s, station});
        QVERIFY(listen.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QString& object : loadedObjects(u"listen"_s))
                    if (object.contains(u"/tls/"_s))
                        return true;
                return false;
            }(),
            60000);
        listen.terminate();
        QVERIFY(listen.waitForFinished(30000));

        // The printed report, as a PDF.
        const TRun report = runProgram(cli,
                                       {u"report"_s, u"--from"_s, today, u"--to"_s, today, u"--pdf"_s,
                                        FDir.filePath(u"report.pdf"_s), u"--data-dir"_s, station},
                                       tracedEnvironment(u"report"_s));
        QVERIFY2(report.exitCode == 0, qPrintable(report.err));

        // The central record on a PostgreSQL server of its own.
        testsupport::TPgCluster cluster;
        const QString started = cluster.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QCOMPARE(cluster.createDatabase(u"branch"_s), QString());
        const QString branch = FDir.filePath(u"branch"_s);
        QVERIFY(QDir().mkpath(branch));
        writeFile(branch + u"/kasjer.ini"_s,
                  u"[central]\nactive=1\nhost=127.0.0.1\nport=%1\ndatabase=branch\nuser=%2\npassword=%3\n"
                  u"sslmode=disable\nstation=KASA-1\n"_s.arg(cluster.port())
                      .arg(testsupport::TPgCluster::adminUser(), testsupport::TPgCluster::adminPassword())
                      .toUtf8());
        const TRun central =
            runProgram(cli, {u"central"_s, u"init"_s, u"--data-dir"_s, branch}, tracedEnvironment(u"central"_s));
        QVERIFY2(central.exitCode == 0, qPrintable(central.out + central.err));

        QSet<QString> files = loadedObjects();
        QVERIFY2(files.contains(QLibraryInfo::path(QLibraryInfo::PluginsPath) + u"/sqldrivers/libqsqlpsql.so"_s),
                 qPrintable(QStringList(files.values()).join(u'\n')));
        QVERIFY(files.contains(QLibraryInfo::path(QLibraryInfo::PluginsPath) + u"/platforms/libqoffscreen.so"_s));
        // Qt's own dialogs and the print preview speak Polish from these.
        const QString polish = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + u"/qtbase_pl.qm"_s;
        QVERIFY2(QFile::exists(polish), qPrintable(polish));
        files.insert(polish);

        const QStringList missing = missingPackages(files);
        QVERIFY2(missing.isEmpty(), qPrintable(u"not brought by the package: "_s + missing.join(u"; "_s)));
    }
};

QTEST_GUILESS_MAIN(TestPackaging)
#include "test_packaging.moc"
