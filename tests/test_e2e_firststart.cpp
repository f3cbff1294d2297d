// The first start of kasjer-cli listen on an empty data folder, killed (SIGKILL) at random moments, many
// times over: whatever moment the kill lands, the next start opens data.dbs and stores a count in it.
#include "model/countingresult.h"
#include "storage/dbconnection.h"
#include "storage/reportstore.h"
#include "storage/statements.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <csignal>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

const QByteArray Settings = "[GENERAL]\ndevice=1\nport=/dev/kasjer-no-such-port\ntask=1\n[general]\n"
                            "enableBackgroundMode=1\n";

QString cliPath()
{
    return QDir(qEnvironmentVariable("KASJER_BIN_DIR")).filePath(u"kasjer-cli"_s);
}

bool prepareFolder(const QString& dir)
{
    QFile f(QDir(dir).filePath(u"kasjer.ini"_s));
    return f.open(QIODevice::WriteOnly) && f.write(Settings) == Settings.size();
}

void startListener(QProcess& p, const QString& dir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
    p.setProcessEnvironment(env);
    p.start(cliPath(), {u"listen"_s, u"--data-dir"_s, dir});
}

TCalculating count()
{
    TCalculating c;
    c.direction = -1;
    c.title.title = u"RAPORT"_s;
    c.header = {u"0001"_s, u"01"_s, u"10:15:02"_s, u"2026-12-16"_s};
    c.data.mode = u"MIX"_s;
    c.data.currency = u"PLN"_s;
    c.data.items = {testsupport::denomLine(u"100"_s, u"3"_s, u"0"_s, u"300"_s)};
    c.summary = {u"3"_s, u"0"_s, u"300"_s};
    return c;
}

// Opens the folder's file the way the program does and stores one count; empty when that worked.
QString storeOneCount(const QString& dir)
{
    TDbConnection db(u"after-kill"_s);
    const QString path = QDir(dir).filePath(u"data.dbs"_s);
    if (!db.startUp(path))
        return u"start-up refused the file: "_s + db.lastFailure().describe(path);
    try {
        TReportStore store(db.database(), [] { return -1; });
        TCalculating report = count();
        store.storeReport(&report, nullptr);
        db.exec(u"SELECT COUNT(*) FROM reports r JOIN report_details d ON d.id_report = r.id"_s);
        const int stored = db.FDQuery1().next() ? db.FDQuery1().value(0).toInt() : -1;
        db.FDQuery1().finish();
        if (stored != 1)
            return u"%1 reports in the file after one store"_s.arg(stored);
    } catch (const std::exception& e) {
        return u"the count was not stored: "_s + QString::fromUtf8(e.what());
    }
    return QString();
}

} // namespace

class TestE2eFirstStart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(QFileInfo(cliPath()).isExecutable(), qPrintable(cliPath())); }

    void killedFirstStartsLeaveAUsableFile()
    {
        // One whole first start, unkilled: how long until the file appears, and until it is ready.
        qint64 toFile = -1;
        qint64 toReady = -1;
        {
            QTemporaryDir dir;
            QVERIFY(dir.isValid() && prepareFolder(dir.path()));
            QProcess p;
            QElapsedTimer clock;
            clock.start();
            startListener(p, dir.path());
            QVERIFY(p.waitForStarted(10000));
            const QString db = dir.filePath(u"data.dbs"_s);
            while (!p.readAllStandardOutput().contains("listening") && p.state() == QProcess::Running &&
                   clock.elapsed() < 30000) {
                if (toFile < 0 && QFileInfo::exists(db))
                    toFile = clock.elapsed();
                p.waitForReadyRead(1);
            }
            toReady = clock.elapsed();
            QVERIFY2(p.state() == QProcess::Running, p.readAllStandardError().constData());
            p.terminate();
            QVERIFY(p.waitForFinished(10000));
            QVERIFY(toFile >= 0);
        }

        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        qInfo("seed %u; file after %lld ms, ready after %lld ms", seed, toFile, toReady);
        constexpr int Rounds = 24;
        int killedWithFile = 0;
        for (int round = 0; round < Rounds; ++round) {
            QTemporaryDir dir;
            QVERIFY(dir.isValid() && prepareFolder(dir.path()));
            const QString db = dir.filePath(u"data.dbs"_s);
            QProcess p;
            startListener(p, dir.path());
            QVERIFY(p.waitForStarted(10000));
            // Every other round the kill is aimed at the creation itself: a short random while after the file
            // appears. The others fall anywhere in the whole start.
            QElapsedTimer clock;
            clock.start();
            if (round % 2 == 0) {
                while (!QFileInfo::exists(db) && p.state() == QProcess::Running && clock.elapsed() < 30000)
                    std::this_thread::yield();
                const qint64 window = qMax<qint64>(1, toReady - toFile);
                std::this_thread::sleep_for(std::chrono::microseconds(random.bounded(window * 1000)));
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(random.bounded(toReady * 1000)));
            }
            ::kill(pid_t(p.processId()), SIGKILL);
            QVERIFY(p.waitForFinished(10000));
            if (QFileInfo::exists(db))
                ++killedWithFile;
            const QString problem = storeOneCount(dir.path());
            QVERIFY2(problem.isEmpty(), qPrintable(u"round %1 (seed %2): %3"_s.arg(round).arg(seed).arg(problem)));
        }
        qInfo("%d of %d kills left a data.dbs behind", killedWithFile, Rounds);
        // The aimed rounds must really have hit a start that had begun its file.
        QVERIFY(killedWithFile >= Rounds / 2);
    }
};

QTEST_GUILESS_MAIN(TestE2eFirstStart)
#include "test_e2e_firststart.moc"
