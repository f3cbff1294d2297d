// The thread runtime the Windows programs ship with (libwinpthread-1.dll beside them): a thread's thread_local
// objects are destroyed while their storage still exists, and a program whose worker threads matched regular
// expressions (the PostgreSQL driver does, on every connection) still ends. With the runtime's own order the
// storage went first: the destructors ran on freed memory, and a fault there left the runtime's key lock held,
// so that the program hung in its end for ever.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

const char* const ChildArgument = "--threads-that-matched";

thread_local int tMarker = 0;
std::atomic<int> gMarkerAtDestruction{-1};

// Reads another thread_local of its thread when it is destroyed: the value the thread left there, if that
// storage is still the thread's; a fresh zero if the runtime has freed it already.
struct TWitness
{
    bool armed = false;
    ~TWitness()
    {
        if (armed)
            gMarkerAtDestruction = tMarker;
    }
};
thread_local TWitness tWitness;

// The child: worker threads that match a regular expression (Qt keeps a thread_local stack for its compiled
// matcher) and end, as the central record's writer and lookup threads do; then the program ends.
int runChild()
{
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back(QThread::create([i] {
            const QRegularExpression version(u"(\\d+)\\.(\\d+)"_s);
            for (int n = 0; n < 50; ++n) {
                if (!version.match(u"PostgreSQL %1.%2 on x86_64"_s.arg(i).arg(n)).hasMatch())
                    std::_Exit(3);
            }
        }));
        threads.back()->start();
    }
    for (auto& thread : threads)
        thread->wait();
    return 0;
}

} // namespace

class TestThreadRuntime : public QObject
{
    Q_OBJECT

private slots:
    void threadLocalsAreDestroyedBeforeTheirStorage()
    {
        gMarkerAtDestruction = -1;
        std::unique_ptr<QThread> thread(QThread::create([] {
            tMarker = 42;
            tWitness.armed = true;
        }));
        thread->start();
        QVERIFY(thread->wait(QDeadlineTimer(10000)));
        QCOMPARE(gMarkerAtDestruction.load(), 42);
    }

    void programWithMatchingThreadsEnds()
    {
        // A fault at a thread's end is not certain each time (it depends on what the freed memory then holds):
        // several runs of several threads each.
        for (int run = 0; run < 5; ++run) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            QElapsedTimer elapsed;
            elapsed.start();
            child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(ChildArgument)});
            QVERIFY2(child.waitForStarted(30000), qPrintable(child.errorString()));
            const bool ended = child.waitForFinished(60000);
            if (!ended) {
                child.kill();
                child.waitForFinished(10000);
            }
            QVERIFY2(ended, qPrintable(u"run %1: the program did not end within %2 ms of its start"_s.arg(run).arg(
                                elapsed.elapsed())));
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), 0);
        }
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], ChildArgument) == 0)
        return runChild();
    TestThreadRuntime test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_threadruntime_win.moc"
