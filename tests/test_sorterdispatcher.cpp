// The network thread's event dispatcher: timers, posted calls and sockets on a thread of its own, as Qt's
// own dispatcher serves them.
#include "integrations/sorterdispatcher.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Upper bound for each wait. The waits end as soon as their condition holds, so a generous value
// costs time only when something fails.
constexpr int WaitMs = 10000;

// A thread running on the network thread's dispatcher (or Qt's own where there is none).
class TDispatcherThread
{
public:
    TDispatcherThread()
    {
        // The dispatcher has to be set before start(), since a running thread already has one.
        // Where noeNetworkDispatcher() gives null, Qt creates its usual dispatcher.
        if (QAbstractEventDispatcher* dispatcher = noeNetworkDispatcher())
            FThread.setEventDispatcher(dispatcher);
        // From here on, calls posted to FContext run on FThread. The move is made from the thread
        // that created the object, as Qt requires.
        FContext.moveToThread(&FThread);
        FThread.start();
    }
    ~TDispatcherThread()
    {
        // quit() ends the thread's event loop and wait() blocks until the thread is gone. Both
        // members are destroyed after that, and a QThread must not be destroyed while it runs.
        FThread.quit();
        FThread.wait();
    }
    // Runs work on the thread and waits for it.
    void run(const std::function<void()>& work)
    {
        // The caller blocks until the work is done, so the work may capture the caller's locals by
        // reference. Calling this from the dispatcher's thread itself would deadlock.
        QMetaObject::invokeMethod(&FContext, work, Qt::BlockingQueuedConnection);
    }
    QThread& thread() { return FThread; }

private:
    QThread FThread;
    QObject FContext;
};

} // namespace

class TestSorterDispatcher : public QObject
{
    Q_OBJECT

private slots:
    void installedWhereThereIsOne()
    {
        TDispatcherThread thread;
        bool own = false;
        // eventDispatcher() is asked on the thread itself, where the running dispatcher is known.
        thread.run([&] { own = QThread::currentThread()->eventDispatcher() != nullptr; });
        QVERIFY(own);
#ifdef Q_OS_LINUX
        QAbstractEventDispatcher* dispatcher = nullptr;
        thread.run([&] { dispatcher = QThread::currentThread()->eventDispatcher(); });
        // On Linux neither of Qt's two usual dispatchers may be in place. inherits() compares
        // class names, so their private headers are not needed.
        QVERIFY(dispatcher && !dispatcher->inherits("QEventDispatcherGlib") &&
                !dispatcher->inherits("QEventDispatcherUNIX"));
#endif
    }

    void timers()
    {
        TDispatcherThread thread;
        // Atomic because the timers' handlers write these on the dispatcher's thread while the
        // test reads them on its own.
        std::atomic<int> singleShots{0};
        std::atomic<int> repeats{0};
        std::atomic<qint64> firstAfter{-1};
        std::unique_ptr<QTimer> once;
        std::unique_ptr<QTimer> repeating;
        QElapsedTimer started;
        thread.run([&] {
            // The timers are created inside run() so that they belong to the dispatcher's thread;
            // a QTimer may only be started, stopped and destroyed there.
            once = std::make_unique<QTimer>();
            once->setSingleShot(true);
            QObject::connect(once.get(), &QTimer::timeout, [&] {
                firstAfter = started.elapsed();
                ++singleShots;
            });
            repeating = std::make_unique<QTimer>();
            // Stopped from its own event at the fifth time.
            QObject::connect(repeating.get(), &QTimer::timeout, [&] {
                if (++repeats == 5)
                    repeating->stop();
            });
            // The clock starts before the timers do, so the time measured cannot come out shorter
            // than the wait itself. The check below accepts a late timer but not one before 50 ms.
            started.start();
            once->start(50);
            repeating->start(5);
        });
        QTRY_COMPARE_WITH_TIMEOUT(repeats.load(), 5, WaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(singleShots.load(), 1, WaitMs);
        QVERIFY2(firstAfter >= 50, qPrintable(QString::number(firstAfter)));
        int remaining = 0;
        bool active = true;
        thread.run([&] {
            once->start(60000);
            // Read straight after a start of 60000 ms, so less than a second may be missing: above
            // 59000 and at most 60000.
            remaining = once->remainingTime();
            active = repeating->isActive();
        });
        QVERIFY(remaining > 59000 && remaining <= 60000);
        QVERIFY(!active);
        // Neither fires again while a later timer comes due: the single shot waits a minute, the other was
        // stopped.
        std::atomic<bool> probed{false};
        // The 100 ms probe runs on the same dispatcher. Once it has fired, a leftover event of the
        // 50 ms or the 5 ms timer would have come through too, so the unchanged counts mean
        // something.
        thread.run([&] { QTimer::singleShot(100, [&] { probed = true; }); });
        QTRY_VERIFY_WITH_TIMEOUT(probed.load(), WaitMs);
        QCOMPARE(singleShots.load(), 1);
        QCOMPARE(repeats.load(), 5);
        thread.run([&] {
            once.reset();
            repeating.reset();
        });
    }

    // A timer whose event runs an event loop of its own is not fired again inside it, while the other
    // timers and posted calls go on.
    void timerNotFiredInsideItsOwnEvent()
    {
        TDispatcherThread thread;
        std::atomic<int> outer{0};
        std::atomic<int> inner{0};
        // -1 means that the nested loop has not ended yet, which the wait below tells apart from a
        // result.
        std::atomic<int> nestedOuter{-1};
        std::unique_ptr<QTimer> slow;
        std::unique_ptr<QTimer> fast;
        thread.run([&] {
            slow = std::make_unique<QTimer>();
            fast = std::make_unique<QTimer>();
            QObject::connect(fast.get(), &QTimer::timeout, [&] { ++inner; });
            QObject::connect(slow.get(), &QTimer::timeout, [&] {
                // Should the dispatcher fire the timer inside its own event, this returns at once
                // and leaves the count above 1, so the test fails with a number instead of nesting
                // deeper.
                if (++outer > 1)
                    return;
                QEventLoop loop;
                // This slot is connected after the one that counts, so it sees the new value of
                // inner. With loop as context the connection ends with the loop, and later ticks
                // cannot reach a destroyed object.
                QObject::connect(fast.get(), &QTimer::timeout, &loop, [&] {
                    if (inner >= 10)
                        loop.quit();
                });
                loop.exec();
                // Recorded before the timers are stopped. Ten ticks of 2 ms pass inside the loop,
                // time enough for the 1 ms timer to come due many times, and the count must still
                // be 1.
                nestedOuter = outer.load();
                slow->stop();
                fast->stop();
            });
            slow->start(1);
            fast->start(2);
        });
        QTRY_COMPARE_WITH_TIMEOUT(nestedOuter.load(), 1, WaitMs);
        QVERIFY(inner >= 10);
        thread.run([&] {
            slow.reset();
            fast.reset();
        });
    }

    void postedCallsAndDeferredDeletes()
    {
        TDispatcherThread thread;
        QObject context;
        context.moveToThread(&thread.thread());
        std::atomic<int> calls{0};
        // A burst posted from another thread: no call may be lost, even when many of them meet a
        // single wake-up.
        for (int i = 0; i < 1000; ++i)
            QMetaObject::invokeMethod(
                &context, [&] { ++calls; }, Qt::QueuedConnection);
        QTRY_COMPARE_WITH_TIMEOUT(calls.load(), 1000, WaitMs);

        std::atomic<bool> destroyed{false};
        thread.run([&] {
            // Created and released on the dispatcher's thread; the deletion happens only when
            // control is back in its event loop, which is what the wait below observes.
            auto* doomed = new QObject;
            QObject::connect(doomed, &QObject::destroyed, [&] { destroyed = true; });
            doomed->deleteLater();
        });
        QTRY_VERIFY_WITH_TIMEOUT(destroyed.load(), WaitMs);
        context.moveToThread(QThread::currentThread());
    }

    // Many clients at once, echoed on the dispatcher's thread; a socket whose readiness came in the same
    // turn as another's may be gone by the time its turn comes.
    void socketsEchoedAndClosedWithinOneTurn()
    {
        constexpr int Clients = 200;
        TDispatcherThread thread;
        // Server and sockets are touched on the dispatcher's thread; the test reaches them only
        // through run(), so they need no lock.
        std::unique_ptr<QTcpServer> server;
        std::vector<QTcpSocket*> accepted;
        quint16 port = 0;
        thread.run([&] {
            server = std::make_unique<QTcpServer>();
            QObject::connect(server.get(), &QTcpServer::newConnection, [&] {
                while (QTcpSocket* socket = server->nextPendingConnection()) {
                    accepted.push_back(socket);
                    // The socket is also the context object, so its handler disappears with it
                    // when another handler deletes it.
                    QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
                        const QByteArray bytes = socket->readAll();
                        if (bytes == "close others") {
                            // Every other connection goes while their bytes may be waiting in this turn.
                            for (QTcpSocket* other : accepted) {
                                // A plain delete, not deleteLater(): the object must be gone at
                                // once, while the dispatcher may still have its readiness noted
                                // for this turn.
                                if (other != socket)
                                    delete other;
                            }
                            // Drops the pointers just deleted; the cleanup at the end would
                            // otherwise delete them a second time.
                            accepted = {socket};
                        }
                        socket->write(bytes);
                        socket->flush();
                    });
                }
            });
            // listen() without a port lets the system choose a free one. When listening fails,
            // port stays 0 and the check below reports it.
            if (server->listen(QHostAddress(QHostAddress::LocalHost)))
                port = server->serverPort();
        });
        QVERIFY(port != 0);

        std::vector<std::unique_ptr<QTcpSocket>> clients;
        for (int i = 0; i < Clients; ++i) {
            clients.push_back(std::make_unique<QTcpSocket>());
            clients.back()->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
            QVERIFY(clients.back()->waitForConnected(WaitMs));
        }
        for (int i = 0; i < Clients; ++i) {
            // Everybody writes before anybody reads, so that many sockets become ready together.
            clients[std::size_t(i)]->write("echo " + QByteArray::number(i));
            clients[std::size_t(i)]->flush();
        }
        for (int i = 0; i < Clients; ++i) {
            QTcpSocket& client = *clients[std::size_t(i)];
            const QByteArray expected = "echo " + QByteArray::number(i);
            QByteArray received = client.readAll();
            // TCP may deliver a reply in pieces, so reading goes on until its full length is there
            // or a wait fails.
            while (received.size() < expected.size() && client.waitForReadyRead(WaitMs))
                received += client.readAll();
            QCOMPARE(received, expected);
        }

        // Clients 1 to 199 write first and client 0 asks for the closing last, which makes it
        // likely that bytes of doomed sockets are waiting in the same turn. Whether "late" is
        // echoed is left open; only the closing is checked.
        for (int i = 1; i < Clients; ++i) {
            clients[std::size_t(i)]->write("late");
            clients[std::size_t(i)]->flush();
        }
        clients[0]->write("close others");
        clients[0]->flush();
        QVERIFY(clients[0]->waitForReadyRead(WaitMs));
        QCOMPARE(clients[0]->readAll(), QByteArray("close others"));
        for (int i = 1; i < Clients; ++i) {
            QTcpSocket& client = *clients[std::size_t(i)];
            // waitForDisconnected() also returns false when the socket is already unconnected, so
            // the state is looked at before and after the call.
            if (client.state() != QAbstractSocket::UnconnectedState)
                QVERIFY(client.waitForDisconnected(WaitMs) || client.state() == QAbstractSocket::UnconnectedState);
        }
        thread.run([&] {
            // Deleted on their own thread and ahead of the server: the sockets are its children,
            // and destroying it first would leave dangling pointers in the list.
            for (QTcpSocket* socket : accepted)
                delete socket;
            accepted.clear();
            server.reset();
        });
    }
};

QTEST_GUILESS_MAIN(TestSorterDispatcher)
#include "test_sorterdispatcher.moc"
