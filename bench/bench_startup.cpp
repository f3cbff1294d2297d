// Start-up of the desktop program on a database of 100 000 reports: from process start to the login dialog
// shown (startup_ms, goal under 500 ms), and the resident memory after a sign-in (rss_mb, goal under 80 MB).
#include "base/datafolder.h"
#include "storage/dbconnection.h"
#include "ui/dialogs.h"
#include "ui/mainwindow.h"
#include "users/userstore.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include "benchscale.h"

#include <stdexcept>

namespace {

// At full size this makes 200 000 rows, since each report also gets a row in report_details.
const int kReports = benchSize(100000, 500);

// One data folder for the whole run: a user and 100 000 stored counts.
QTemporaryDir& dataFolder()
{
    // Both benchmarks share this folder. The static lives until the process ends, so the database
    // is filled on the first call and the later ones only return the folder.
    static QTemporaryDir dir;
    static bool filled = false;
    if (!filled) {
        filled = true;
        TDbConnection db(QStringLiteral("bench_startup_fill"));
        if (!db.startUp(QDir(dir.path()).filePath(QStringLiteral("data.dbs"))))
            throw std::runtime_error("cannot create the benchmark database");
        // The connection and this store live only inside the block, so the file is closed before
        // the real program or the main window opens it.
        TdmUsers users(db.FDQuery1());
        users.Init();
        // The password has to stay the one that BM_ResidentAfterSignIn types into the dialog.
        users.AddNewUser(QStringLiteral("Jan"), QStringLiteral("Kowalski"), QStringLiteral("x"), QString(), 1);
        // The sums agree with each other and with the row in reports: 12 x 50 = 600 and 3 x 100 =
        // 300 give 900, from 12 + 3 = 15 notes.
        const QString json = QStringLiteral(
            R"({"direction":0,"id":0,"title":{"title":"RAPORT"},"header":{"machineId":"0001","user":"01","time":"10:15:02","date":"2024-03-05"},"data":{"mode":"MIX","currency":"PLN","items":[{"denom":"50","fit":"12","unfit":"0","amount":"600"},{"denom":"100","fit":"3","unfit":"0","amount":"300"}]},"serialNo":[],"summary":{"fit":"15","unfit":"0","amount":"900"},"note":"","time":"2024-03-05T10:15:09.417Z"})");
        // One transaction holds the whole fill; without it every insert would be committed by
        // itself, two commits for each report.
        db.exec(QStringLiteral("BEGIN TRANSACTION"));
        QSqlQuery report(db.database());
        report.prepare(QStringLiteral("INSERT INTO reports (id_user, date, count_type, isSN, amount, direction, note, "
                                      "currency) VALUES (1, ?, 'MIX', 0, 900, 0, '', 'PLN')"));
        QSqlQuery detail(db.database());
        detail.prepare(QStringLiteral("INSERT INTO report_details (id_report, data) VALUES (?, ?)"));
        for (int i = 1; i <= kReports; ++i) {
            report.bindValue(0, QStringLiteral("2024-03-05 10:15:09.417"));
            report.exec();
            // The loop counter stands in for the report's id, which relies on a new database
            // numbering its reports from 1 without gaps.
            detail.bindValue(0, i);
            detail.bindValue(1, json);
            detail.exec();
        }
        db.exec(QStringLiteral("COMMIT TRANSACTION"));
        db.close();
        QFile marker(QDir(dir.path()).filePath(QStringLiteral("kasjer.DEBUG")));
        marker.open(QIODevice::WriteOnly);
    }
    return dir;
}

// An empty text means the journal is not there yet or cannot be opened, so a caller that polls
// simply tries again. Only the first *.mjf by name is read, so the folder should hold the journal
// of a single run.
QString journalText(const QString& folder)
{
    const QStringList files = QDir(QDir(folder).filePath(QStringLiteral("log"))).entryList({QStringLiteral("*.mjf")});
    if (files.isEmpty())
        return {};
    QFile f(QDir(folder).filePath(QStringLiteral("log/") + files.first()));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = f.readAll();
    // The journal is read as UTF-16, two bytes a character. A character caught half written is
    // dropped by the division: 7 bytes give 3 characters.
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(b.constData()), b.size() / 2);
}

// The real program, started as a user starts it; the journal tells when the login dialog is ready.
void BM_StartupToLoginDialog(benchmark::State& state)
{
    // The first call may fill the database, so it stands ahead of the timed part.
    const QString folder = dataFolder().path();
    const QString program = QDir(QStringLiteral(KASJER_BIN_DIR)).filePath(QStringLiteral("kasjer"));
    const QString ready = QStringLiteral("created login form, mode lmLoginUser");
    double totalMs = 0;
    for (auto _ : state) {
        // A journal left by the round before already holds the awaited line and would end the wait
        // at once.
        QDir(QDir(folder).filePath(QStringLiteral("log"))).removeRecursively();
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        QElapsedTimer timer;
        // The clock starts before the process does, so the cost of creating it is counted.
        timer.start();
        p.start(program, {QStringLiteral("--data-dir"), folder});
        bool seen = false;
        // The wait gives up after 20 seconds. The pause of 2 ms, with the time to read the
        // journal, limits how finely the start-up is measured.
        while (timer.elapsed() < 20000 && !(seen = journalText(folder).contains(ready)))
            QThread::msleep(2);
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        // The process must be gone before the next round clears the log and starts another on the
        // same folder.
        p.kill();
        p.waitForFinished(5000);
        if (!seen) {
            state.SkipWithError("the login dialog never showed");
            return;
        }
        totalMs += ms;
    }
    state.counters["startup_ms"] = totalMs / static_cast<double>(state.iterations());
}
// The work is done in a child process, so wall time is the one that tells something here.
BENCHMARK(BM_StartupToLoginDialog)->Unit(benchmark::kMillisecond)->Iterations(benchIterations(5))->UseRealTime();

// A line such as "VmRSS: 81920 kB" loses its label, keeps its first word and gives 81920 / 1024 =
// 80 MB. The result is -1 when the file or the line is missing.
double residentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

// The main window in this process, signed in through the dialog facade; memory read after the sign-in.
void BM_ResidentAfterSignIn(benchmark::State& state)
{
    const QString folder = dataFolder().path();
    TDataFolder::setOverride(folder);
    TDialogs::setTestMode(true);
    // The script plays the user: it picks the first name, types the password and clicks. The
    // widgets are found by object name, so renaming one in the dialog breaks this lookup.
    TDialogs::setModalScript([](QDialog* d) {
        auto* users = d->findChild<QComboBox*>(QStringLiteral("cbxUser"));
        users->setCurrentIndex(0);
        d->findChild<QLineEdit*>(QStringLiteral("edPassword"))->setText(QStringLiteral("x"));
        d->findChild<QPushButton*>(QStringLiteral("btLogin"))->click();
        return d->result();
    });
    double rss = 0;
    for (auto _ : state) {
        TfrrMain window;
        if (!window.FormCreate({})) {
            state.SkipWithError("sign-in failed");
            return;
        }
        // Showing the window and handling its events lets layout and painting take their memory
        // before it is read, while the window still exists.
        window.show();
        QApplication::processEvents();
        rss = residentMb();
    }
    state.counters["rss_mb"] = rss;
    TDialogs::reset();
    TDataFolder::clearOverride();
}
BENCHMARK(BM_ResidentAfterSignIn)->Unit(benchmark::kMillisecond)->Iterations(benchIterations(1));

} // namespace

int main(int argc, char** argv)
{
    // The platform is chosen when QApplication is constructed, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
