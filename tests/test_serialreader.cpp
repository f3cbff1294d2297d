#include "base/journal.h"
#include "devices/devicecontroller.h"
#include "reception/printoutinbox.h"
#include "serial/portlist.h"
#include "serial/serialreader.h"
#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFuture>
#include <QMutex>
#include <QTimer>
#include <QtConcurrent>
#include <QtTest>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

QString settingsFor(const testsupport::TPtyPair& pty, const QString& extra = QString())
{
    return u"Port="_s + pty.slavePath() + u";PortIni=9600,8,N,1;ReadTotalTimeoutConstant=200"_s + extra;
}

const QByteArray kEot("\r\n\x1b"_ba);

// A device path that can be pointed at another pseudo-terminal, as a udev name follows a re-plugged adapter.
bool pointLink(const QString& link, const QString& target)
{
    const QString temporary = link + u".new"_s;
    QFile::remove(temporary);
    return QFile::link(target, temporary) &&
           ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(link).constData()) == 0;
}

struct TLineEvent
{
    bool up = false;
    QString reason;
};

struct TReceived
{
    QString text;
    bool onMainThread = false;
    int queuedAtCall = 0;
};

// What a sink was given, shared with the test (the reader owns the sink and may be gone when it looks).
// Guarded: the reading thread writes while the test reads.
struct TSinkLog
{
    mutable QMutex lock;
    QByteArray open;
    QList<QPair<QByteArray, QString>> finished;
    QStringList calls;
    int appends = 0;
    int syncs = 0;
    bool allOnReaderThread = true;
    const QThread* reader = nullptr;
    // The call that fails ("append", "sync", "finish"), empty for none.
    QString refuse;

    template <typename F> auto read(F f) const
    {
        QMutexLocker locked(&lock);
        return f();
    }
};

class TRecordingSink : public TPrintoutSink
{
public:
    explicit TRecordingSink(std::shared_ptr<TSinkLog> log) : FLog(std::move(log)) {}

    void append(const QByteArray& bytes) override
    {
        QMutexLocker locked(&FLog->lock);
        call(u"append"_s);
        ++FLog->appends;
        FLog->open += bytes;
    }
    void sync() override
    {
        QMutexLocker locked(&FLog->lock);
        call(u"sync"_s);
        ++FLog->syncs;
    }
    QString finish(const QString& failure) override
    {
        QMutexLocker locked(&FLog->lock);
        call(u"finish"_s);
        FLog->finished.append({std::exchange(FLog->open, QByteArray()), failure});
        return u"/inbox/%1.txt"_s.arg(FLog->finished.size());
    }
    QString finishAt(qint64 length, const QString& failure) override
    {
        QMutexLocker locked(&FLog->lock);
        call(u"finish"_s);
        FLog->finished.append({std::exchange(FLog->open, QByteArray()).left(length), failure});
        return u"/inbox/%1.txt"_s.arg(FLog->finished.size());
    }

private:
    // Under the log's lock.
    void call(const QString& name)
    {
        FLog->calls << name;
        FLog->allOnReaderThread = FLog->allOnReaderThread && QThread::currentThread() == FLog->reader;
        if (FLog->refuse == name) {
            // A sink that fails lets go of the printout.
            FLog->open.clear();
            throw std::runtime_error("No space left on device");
        }
    }

    std::shared_ptr<TSinkLog> FLog;
};

std::shared_ptr<TSinkLog> attachRecordingSink(TRS232& reader)
{
    auto log = std::make_shared<TSinkLog>();
    log->reader = &reader;
    reader.setPrintoutSink(std::make_unique<TRecordingSink>(log));
    return log;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList partialFiles(const QString& dataDir)
{
    QStringList found;
    QDirIterator it(dataDir + u"/printouts"_s, {u"*.part"_s}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

// A folder of its own with the journal in it, and the line a reader reads.
struct TJournalledLine
{
    QTemporaryDir dir;
    testsupport::TPtyPair pty;

    // false when the folder, its journal or the line could not be had.
    bool open() const
    {
        return dir.isValid() && TJournal::open(dir.path(), u"kasjer"_s, u"kasjer"_s, u"1"_s) && pty.isOpen();
    }
};

} // namespace

class TestRs232 : public QObject
{
    Q_OBJECT

private slots:
    void settings_data();
    void settings();
    void openFailures_data();
    void openFailures();
    void openAndCloseReportState();
    void timeoutsRejected();

    void printoutInPieces();
    void twoPrintoutsInOneRead();
    void hangUpEndsMonitoring();
    void taskWithoutPortEndsSilently();
    void closingStopsTheThread();
    void quietLineWakesOncePerSlice();

    void destroyDuringHandler();
    void destroyWithHandOffQueued();
    void printoutsPostedWhenTheReaderGoes_data();
    void printoutsPostedWhenTheReaderGoes();

    void printoutIsKeptAsItComesBeforeTheHandOff();
    void syncsSoonAfterTheFirstByteNotAtEveryRead();
    void headOfAnUnfinishedPrintoutIsRecoveredAsIncomplete_data();
    void headOfAnUnfinishedPrintoutIsRecoveredAsIncomplete();
    void lineIsReadWhileTheHandlerIsBusy();
    void refusingSinkStillDeliversTheWholeText_data();
    void refusingSinkStillDeliversTheWholeText();
    void unwritableInboxStillDeliversTheText();
    void stopDuringHandOffLeavesItPending();
    void printoutPastTheLimitIsKeptWhole_data();
    void printoutPastTheLimitIsKeptWhole();
    void unfinishedPrintoutEndsAtTheNextHead_data();
    void unfinishedPrintoutEndsAtTheNextHead();
    void quietLineEndsAnUnfinishedPrintout();
    void lostPortComesBackAtTheSamePath();
    void portMissingAtStartIsRetried();
    void lineErrorsInPlainWords_data();
    void lineErrorsInPlainWords();

    void manualRead_data();
    void manualRead();
    void manualReadOnWorkerThread();

    void enumComPortsAppends();
    void enumComPortsListsStableNames();
};

void TestRs232::settings_data()
{
    QTest::addColumn<QString>("params");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<quint32>("baud");
    QTest::addColumn<int>("byteSize");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<quint32>("readInterval");
    QTest::addColumn<quint32>("readTotal");

    QTest::newRow("defaults") << QString() << u"COM1"_s << "/dev/ttyS0"_ba << 9600u << 8 << 0 << 0 << 10u << 2000u;
    QTest::newRow("device controller string")
        << u"Port=COM4;PortIni=9600,8,N,1;ReadIntervalTimeout=100;ReadTotalTimeoutConstant=5000"_s << u"COM4"_s
        << "/dev/ttyS3"_ba << 9600u << 8 << 0 << 0 << 100u << 5000u;
    QTest::newRow("bare number gets COM")
        << u"Port=3"_s << u"COM3"_s << "/dev/ttyS2"_ba << 9600u << 8 << 0 << 0 << 10u << 2000u;
    QTest::newRow("device namespace name")
        << u"Port=\\\\.\\COM12"_s << u"\\\\.\\COM12"_s << "/dev/ttyS11"_ba << 9600u << 8 << 0 << 0 << 10u << 2000u;
    QTest::newRow("lower-case com is a device name")
        << u"Port=com3"_s << u"com3"_s << "/dev/com3"_ba << 9600u << 8 << 0 << 0 << 10u << 2000u;
    QTest::newRow("device name") << u"Port=ttyUSB0"_s << u"ttyUSB0"_s << "/dev/ttyUSB0"_ba << 9600u << 8 << 0 << 0
                                 << 10u << 2000u;
    QTest::newRow("device path") << u"Port=/dev/ttyUSB0"_s << u"/dev/ttyUSB0"_s << "/dev/ttyUSB0"_ba << 9600u << 8 << 0
                                 << 0 << 10u << 2000u;
    QTest::newRow("lower-case PortIni") << u"PortIni=19200,7,e,2"_s << u"COM1"_s << "/dev/ttyS0"_ba << 19200u << 7 << 2
                                        << 2 << 10u << 2000u;
    QTest::newRow("blanks around fields, mark, 1.5")
        << u"PortIni= 4800 , 5 ,m, 1.5,"_s << u"COM1"_s << "/dev/ttyS0"_ba << 4800u << 5 << 3 << 1 << 10u << 2000u;
    QTest::newRow("unsupported values stay 0")
        << u"PortIni=9601,9,X,3"_s << u"COM1"_s << "/dev/ttyS0"_ba << 0u << 0 << 0 << 0 << 10u << 2000u;
    QTest::newRow("missing fields") << u"PortIni=115200"_s << u"COM1"_s << "/dev/ttyS0"_ba << 115200u << 0 << 0 << 0
                                    << 10u << 2000u;
    QTest::newRow("letters as timeout") << u"ReadIntervalTimeout=abc;ReadTotalTimeoutConstant=12x"_s << u"COM1"_s
                                        << "/dev/ttyS0"_ba << 9600u << 8 << 0 << 0 << 0u << 0u;
    QTest::newRow("later pairs win") << u"Port=COM2;ReadIntervalTimeout=5;Port=COM5;ReadIntervalTimeout=7"_s
                                     << u"COM5"_s << "/dev/ttyS4"_ba << 9600u << 8 << 0 << 0 << 7u << 2000u;
    QTest::newRow("names are case-sensitive")
        << u"port=COM7;portini=300,7,E,1"_s << u"COM1"_s << "/dev/ttyS0"_ba << 9600u << 8 << 0 << 0 << 10u << 2000u;
}

void TestRs232::settings()
{
    QFETCH(QString, params);
    TRS232 reader(params, kEot, false);
    QTEST(reader.PortCaption(), "caption");
    QTEST(reader.PortNum(), "path");
    const TLineSettings line = reader.LineSettings();
    QTEST(line.BaudRate, "baud");
    QTEST(int(line.ByteSize), "byteSize");
    QTEST(int(line.Parity), "parity");
    QTEST(int(line.StopBits), "stopBits");
    QTEST(reader.Timeouts().ReadIntervalTimeout, "readInterval");
    QTEST(reader.Timeouts().ReadTotalTimeoutConstant, "readTotal");
    QVERIFY(!reader.Active());
    QVERIFY(!reader.isRunning());
    QCOMPARE(reader.ReadMaxCount(), 10000u);
    QVERIFY(reader.RaiseException());
}

void TestRs232::openFailures_data()
{
    QTest::addColumn<QString>("port"); // empty: the pseudo-terminal
    QTest::addColumn<QString>("portIni");
    QTest::addColumn<QString>("error");

    QTest::newRow("port does not exist") << u"/dev/ttyNoSuchPort9"_s << u"9600,8,N,1"_s
                                         << u"InvalidComHandle, lastErrorCode = 2, msg: "_s + qt_error_string(ENOENT);
    QTest::newRow("lower-case com") << u"com3"_s << u"9600,8,N,1"_s
                                    << u"InvalidComHandle, lastErrorCode = 2, msg: "_s + qt_error_string(ENOENT);
    QTest::newRow("unsupported baud rate") << QString() << u"9601,8,N,1"_s << u"SetComstate error"_s;
    QTest::newRow("no data bits") << QString() << u"9600,,N,1"_s << u"SetComstate error"_s;
    QTest::newRow("one and a half stop bits need 5 data bits")
        << QString() << u"9600,8,N,1.5"_s << u"SetComstate error"_s;
    QTest::newRow("not a serial line") << u"/dev/null"_s << u"9600,8,N,1"_s
                                       << u"SetComstate error, lastErrorCode = 25, msg: "_s + qt_error_string(ENOTTY);
}

void TestRs232::openFailures()
{
    QFETCH(QString, port);
    QFETCH(QString, portIni);
    QFETCH(QString, error);
    testsupport::TPtyPair pty;
    QVERIFY(pty.isOpen());
    const QString portName = port.isEmpty() ? pty.slavePath() : port;
    TRS232 reader(u"Port="_s + portName + u";PortIni="_s + portIni, kEot, false);
    int stateChanges = 0;
    reader.setOnChangeState([&](bool) { ++stateChanges; });

    try {
        reader.setActive(true);
        QFAIL("opening did not fail");
    } catch (const ERSException& e) {
        QCOMPARE(QString::fromUtf8(e.what()), error);
    }
    QCOMPARE(reader.Errors(), error);
    QVERIFY(!reader.Active());
    QCOMPARE(stateChanges, 0);

    // Without exceptions the failure is only recorded.
    reader.setRaiseException(false);
    QVERIFY(!reader.Open());
    QCOMPARE(reader.Errors(), error);
}

void TestRs232::openAndCloseReportState()
{
    testsupport::TPtyPair pty;
    QVERIFY(pty.isOpen());
    TRS232 reader(settingsFor(pty, u";PortIni=256000,7,S,2"_s), kEot, false);
    QList<bool> states;
    reader.setOnChangeState([&](bool active) { states.append(active); });

    reader.setActive(true);
    QVERIFY(reader.Active());
    QVERIFY(reader.Errors().isEmpty());
    reader.setActive(false);
    QVERIFY(!reader.Active());
    QCOMPARE(states, (QList<bool>{true, false}));
    // The port can be opened again once closed.
    reader.setActive(true);
    QVERIFY(reader.Active());
}

namespace {
class TNoTimeoutsReader : public TRS232
{
public:
    using TRS232::TRS232;

protected:
    bool DoSetTimeouts() override { return false; }
};
} // namespace

void TestRs232::timeoutsRejected()
{
    testsupport::TPtyPair pty;
    QVERIFY(pty.isOpen());
    TNoTimeoutsReader reader(settingsFor(pty), kEot, false);
    QVERIFY_THROWS_EXCEPTION(ERSException, reader.setActive(true));
    QCOMPARE(reader.Errors(), u"DoSetTiemouts error"_s);
    QVERIFY(!reader.Active());
}

void TestRs232::printoutInPieces()
{
    testsupport::TPtyPair pty;
    QVERIFY(pty.isOpen());
    TRS232 reader(settingsFor(pty), kEot, true);
    QList<TReceived> received;
    reader.setOnTaskNewReport([&](const QString& text) {
        received.append({text, QThread::currentThread() == qApp->thread(), pty.queued()});
    });
    QTRY_VERIFY(reader.Active());

    // The marker itself is split between two pieces; "zł" is Windows-1250.
    const QList<QByteArray> pieces = {"Data: 2024-05-06\r\n"_ba, "Suma: 100,00 z\xb3\r"_ba, "\n\x1b"_ba};
    // Each piece is taken from the line before the next one is sent, so each comes in its own read.
    for (const QByteArray& piece : pieces) {
        QVERIFY(pty.send(piece));
        QVERIFY(pty.waitDrained());
    }
    QTRY_COMPARE(received.size(), 1);
    QCOMPARE(received[0].text, u"Data: 2024-05-06\r\nSuma: 100,00 zł\r\n\x1b"_s);
    QVERIFY(received[0].onMainThread);
    QCoreApplication::processEvents();
    QCOMPARE(received.size(), 1);
}

void TestRs232::twoPrintoutsInOneRead()
{
    testsupport::TPtyPair pty;
    QVERIFY(pty.isOpen());
    TRS232 reader(settingsFor(pty), kEot, true);
    QList<TReceived> received;
    reader.setOnTaskNewReport([&](const QString& text) { received.append({text, true, pty.queued()}); });
    QTRY_VERIFY(reader.Active());

    QVERIFY(pty.send("first\r\n\x1bsecond\r\n\x1bth"_ba));
    QTRY_COMPARE(received.size(), 1);
    QCOMPARE(received[0].text, u"first\r\n\x1b"_s);

    // The second printout waits for the next read: it is handed over only once "ird" has been taken
    // from the line. Handed over without a read, it would come while "ird" is still queued.
    QVERIFY(pty.send("ird"_ba));
    QTRY_COMPARE(received.size(), 2);
    QCOMPARE(received[1].text, u"second\r\n\x1b"_s);
    QCOMPARE(received[1].queuedAtCall, 0);

    // What followed the second marker begins the third printout.
    QVERIFY(pty.send("\r\n\x1b"_ba));
    QTRY_COMPARE(received.size(), 3);
    QCOMPARE(received[2].text, u"third\r\n\x1b"_s);
}

void TestRs232::hangUpEndsMonitoring()
{
    testsupport::TPtyPair pty;
    QVERIFY(pty.isOpen());
    TRS232 reader(settingsFor(pty), kEot, true);
    QStringList taskErrors;
    bool onMainThread = false;
    reader.setOnRsTaskError([&](const QString& message) {
        taskErrors.append(message);
        onMainThread = QThread::currentThread() == qApp->thread();
    });
    QTRY_VERIFY(reader.Active());

    pty.closeMaster();
    QTRY_COMPARE(taskErrors, QStringList{u"Błąd monitorowania portu RS232"_s});
    QVERIFY(onMainThread);
    QTRY_VERIFY(reader.isFinished());
    QVERIFY(reader.Errors().startsWith(u"ClearCommError, lastErrorCode = "_s));
}

void TestRs232::taskWithoutPortEndsSilently()
{
    TRS232 reader(u"Port=/dev/ttyNoSuchPort9"_s, kEot, true);
    int events = 0;
    reader.setOnRsTaskError([&](const QString&) { ++events; });
    reader.setOnChangeState([&](bool) { ++events; });
    QTRY_VERIFY(reader.isFinished());
    QCoreApplication::sendPostedEvents();
    QCOMPARE(events, 0);
    QVERIFY(!reader.Active());
    QVERIFY(reader.Errors().startsWith(u"InvalidComHandle"_s));
}

void TestRs232::closingStopsTheThread()
{
    testsupport::TPtyPair pty;
    QVERIFY(pty.isOpen());
    TRS232 reader(settingsFor(pty), kEot, true);
    QList<bool> states;
    reader.setOnChangeState([&](bool active) { states.append(active); });
    QTRY_COMPARE(states, QList<bool>{true});

    reader.setActive(false);
    QVERIFY(reader.isFinished());
    QVERIFY(!reader.Active());
    QCOMPARE(states, (QList<bool>{true, false}));
}

// A quiet line costs the reading thread one wake-up a wait slice (a second), not one a tick: a reader that
// polled would wake some fifty times a second.
void TestRs232::quietLineWakesOncePerSlice()
{
    testsupport::TPtyPair pty;
    QVERIFY(pty.isOpen());
    TRS232 reader(settingsFor(pty), kEot, true);
    QStringList received;
    reader.setOnTaskNewReport([&](const QString& text) { received.append(text); });
    QTRY_VERIFY(reader.Active());
    QTest::qWait(300);
    const QString woken = testsupport::quietLineWakeups([&] { return reader.Wakeups(); }, 2500);
    QVERIFY2(woken.isEmpty(), qPrintable(woken));
    // The line is still read: a printout after the quiet is taken at once.
    QVERIFY(pty.send("report\r\n\x1b"_ba));
    QTRY_COMPARE(received.size(), 1);
}

// The pipeline keeps a dialog open while it handles a printout; the program may be closed meanwhile,
// destroying the reader from inside the handler's own event loop.
void TestRs232::destroyDuringHandler()
{
    testsupport::TPtyPair pty;
    QVERIFY(pty.isOpen());
    auto* reader = new TRS232(settingsFor(pty), kEot, true);
    QPointer<TRS232> watch(reader);
    bool destroyedInside = false;
    reader->setOnTaskNewReport([&](const QString&) {
        QEventLoop dialog;
        QTimer::singleShot(0, [&] {
            delete reader;
            reader = nullptr;
            destroyedInside = true;
            dialog.quit();
        });
        dialog.exec();
    });
    QTRY_VERIFY(reader->Active());
    QVERIFY(pty.send("report\r\n\x1b"_ba));
    QTRY_VERIFY(destroyedInside);
    QVERIFY(watch.isNull());
    QCoreApplication::sendPostedEvents();
}

void TestRs232::destroyWithHandOffQueued()
{
    testsupport::TPtyPair pty;
    QVERIFY(pty.isOpen());
    auto reader = std::make_unique<TRS232>(settingsFor(pty), kEot, true);
    int handled = 0;
    reader->setOnTaskNewReport([&](const QString&) { ++handled; });
    reader->setOnRsTaskError([&](const QString&) { ++handled; });
    QTRY_VERIFY(reader->Active());

    // No events run from here on: the reading thread takes the printout and waits for a main thread
    // that is busy destroying the reader.
    QVERIFY(pty.send("report\r\n\x1b"_ba));
    QVERIFY(pty.waitDrained());
    reader.reset();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(handled, 0);
}

void TestRs232::printoutsPostedWhenTheReaderGoes_data()
{
    QTest::addColumn<bool>("lastingContext");
    QTest::newRow("posted to a context that outlives the reader: delivered") << true;
    QTest::newRow("posted to the reader itself: its text is journaled") << false;
}

// A printout that no file keeps (the disk refused it) is read just before the reader is destroyed, while no
// events run: it is not gone with the reader.
void TestRs232::printoutsPostedWhenTheReaderGoes()
{
    QFETCH(bool, lastingContext);
    TJournalledLine fixture;
    QVERIFY(fixture.open());
    auto& [dir, pty] = fixture;
    QObject context;
    QStringList handed;
    auto reader = std::make_unique<TRS232>(settingsFor(pty), kEot, true);
    const auto log = attachRecordingSink(*reader);
    log->read([&] { return log->refuse = u"append"_s; });
    reader->setOnTaskNewPrintout([&](const QString& text, const QString&) { handed << text; },
                                 lastingContext ? &context : nullptr);
    QTRY_VERIFY(reader->Active());

    QVERIFY(pty.send("Suma 50 z\xb3\r\n\x1b"_ba));
    // Read, without a turn of the event loop; the reading thread ends its round before a stop ends it.
    const QDeadlineTimer deadline(5000);
    while (!log->read([&] { return log->calls.contains(u"append"_s); }) && !deadline.hasExpired())
        QThread::msleep(1);
    QVERIFY(!deadline.hasExpired());
    reader.reset();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const QString journal = testsupport::journalText();
    if (lastingContext) {
        QCOMPARE(handed, QStringList{u"Suma 50 zł\r\n\x1b"_s});
        QVERIFY(!journal.contains(u"not handed over"_s));
    } else {
        QVERIFY(handed.isEmpty());
        QVERIFY2(journal.contains(u"[Data   ] TRS232.Execute - Suma 50 z[322][13][10][27]"_s), qPrintable(journal));
        QVERIFY(journal.contains(u"printout not handed over, the reader is stopping, and no inbox file keeps it"_s));
    }
    TJournal::close();
}

// Each piece is with the sink as soon as it is read, on the reading thread; the printout is finished there,
// with the bytes the machine sent, before the main thread sees it, and the handler gets the file.
void TestRs232::printoutIsKeptAsItComesBeforeTheHandOff()
{
    testsupport::TPtyPair pty;
    QVERIFY(pty.isOpen());
    TRS232 reader(settingsFor(pty), kEot, true);
    const auto log = attachRecordingSink(reader);
    QList<QPair<QString, QString>> handed;
    qsizetype finishedAtHandOff = -1;
    reader.setOnTaskNewPrintout([&](const QString& text, const QString& file) {
        finishedAtHandOff = log->read([&] { return log->finished.size(); });
        handed.append({text, file});
    });
    int plainHandler = 0;
    reader.setOnTaskNewReport([&](const QString&) { ++plainHandler; });
    QTRY_VERIFY(reader.Active());

    QVERIFY(pty.send("Suma: 100,00 z\xb3 "_ba));
    QTRY_COMPARE(log->read([&] { return log->open; }), "Suma: 100,00 z\xb3 "_ba);
    QVERIFY(handed.isEmpty());
    QVERIFY(pty.send("\x81\r\n\x1b"_ba));
    QTRY_COMPARE(handed.size(), 1);
    QCOMPARE(finishedAtHandOff, 1);
    QCOMPARE(log->read([&] { return log->finished; }),
             (QList<QPair<QByteArray, QString>>{{"Suma: 100,00 z\xb3 \x81\r\n\x1b"_ba, QString()}}));
    QVERIFY(log->read([&] { return log->allOnReaderThread; }));
    QCOMPARE(handed.first().first, u"Suma: 100,00 zł \u0081\r\n\x1b"_s);
    QCOMPARE(handed.first().second, u"/inbox/1.txt"_s);
    QCOMPARE(plainHandler, 0);
}

// A long head read in many pieces is synced once the line has carried it for a moment, without waiting for
// the end marker, and not at every read.
void TestRs232::syncsSoonAfterTheFirstByteNotAtEveryRead()
{
    testsupport::TPtyPair pty;
    QVERIFY(pty.isOpen());
    TRS232 reader(settingsFor(pty), kEot, true);
    const auto log = attachRecordingSink(reader);
    QTRY_VERIFY(reader.Active());

    // 1120 bytes: nine reads of at most 128.
    const QByteArray head = QByteArray("Nominal 100 x 25 = 2500,00\r\n").repeated(40);
    QVERIFY(pty.send(head));
    QTRY_COMPARE(log->read([&] { return log->open; }), head);
    QTRY_VERIFY(log->read([&] { return log->syncs; }) >= 1);
    const auto [appends, syncs] = log->read([&] { return std::pair(log->appends, log->syncs); });
    QVERIFY2(appends >= 9 && syncs == 1, qPrintable(u"%1 appends, %2 syncs"_s.arg(appends).arg(syncs)));
    QVERIFY(log->read([&] { return log->finished.isEmpty(); }));
}

void TestRs232::headOfAnUnfinishedPrintoutIsRecoveredAsIncomplete_data()
{
    QTest::addColumn<bool>("hangUp");
    QTest::newRow("the program stops the reader") << false;
    QTest::newRow("the line hangs up") << true;
}

// The reading ends in the middle of a printout: the head read so far is on the disk as it came, in a partial
// file no listing shows, and the next start keeps it as a failed printout rather than losing or storing it.
void TestRs232::headOfAnUnfinishedPrintoutIsRecoveredAsIncomplete()
{
    QFETCH(bool, hangUp);
    TJournalledLine fixture;
    QVERIFY(fixture.open());
    auto& [dir, pty] = fixture;
    TPrintoutInbox inbox(dir.path());
    auto reader = std::make_unique<TRS232>(settingsFor(pty), kEot, true);
    reader->setPrintoutSink(inbox.lineSink());
    int handled = 0;
    reader->setOnTaskNewPrintout([&](const QString&, const QString&) { ++handled; });
    QTRY_VERIFY(reader->Active());

    const QByteArray head = "Raport 12\r\nPLN 100 x 3 = 300,00 z\xb3\r\n"_ba;
    QVERIFY(pty.send(head));
    QTRY_COMPARE(partialFiles(dir.path()).size(), qsizetype(1));
    const QString part = partialFiles(dir.path()).first();
    // On the disk before any end marker or stop: a killed program leaves it there.
    QTRY_COMPARE(readAll(part), head);
    QVERIFY(inbox.list().isEmpty());
    if (hangUp) {
        pty.closeMaster();
        QTRY_VERIFY(reader->isFinished());
    }
    reader.reset();
    QCOMPARE(handled, 0);
    QCOMPARE(readAll(part), head);

    QCOMPARE(inbox.recoverPartials(), 1);
    QVERIFY(partialFiles(dir.path()).isEmpty());
    const QList<TInboxPrintout> all = inbox.list();
    QCOMPARE(all.size(), qsizetype(1));
    QCOMPARE(all.first().state, TPrintoutState::Failed);
    QCOMPARE(all.first().reason, u"niekompletny wydruk"_s);
    QCOMPARE(all.first().source, u"serial"_s);
    QCOMPARE(readAll(all.first().path), head);
    QVERIFY(inbox.list(true).isEmpty());
    QVERIFY(testsupport::journalText().contains(u"[Warning] TPrintoutInbox.recoverPartials - "_s));
    TJournal::close();
}

// The handler of the first printout holds the main thread in an event loop of its own, as the report dialog
// does for minutes: the next printout is read and kept in the inbox meanwhile, and reaches the handler only
// after it has returned, in order.
void TestRs232::lineIsReadWhileTheHandlerIsBusy()
{
    QTemporaryDir dir;
    TPrintoutInbox inbox(dir.path());
    testsupport::TPtyPair pty;
    QVERIFY(pty.isOpen());
    TRS232 reader(settingsFor(pty), kEot, true);
    reader.setPrintoutSink(inbox.lineSink());
    QStringList handed;
    int depth = 0;
    int deepest = 0;
    bool firstKept = false;
    bool secondKeptWhileBusy = false;
    reader.setOnTaskNewPrintout([&](const QString& text, const QString& file) {
        deepest = std::max(deepest, ++depth);
        handed << text;
        if (handed.size() == 1) {
            firstKept = readAll(file) == "first\r\n\x1b"_ba;
            secondKeptWhileBusy =
                pty.send("second\r\n\x1b"_ba) && QTest::qWaitFor([&] { return inbox.list().size() == 2; }, 5000);
        }
        --depth;
    });
    QTRY_VERIFY(reader.Active());

    QVERIFY(pty.send("first\r\n\x1b"_ba));
    QTRY_COMPARE(handed.size(), 2);
    QVERIFY(firstKept);
    QVERIFY(secondKeptWhileBusy);
    QCOMPARE(handed, (QStringList{u"first\r\n\x1b"_s, u"second\r\n\x1b"_s}));
    QCOMPARE(deepest, 1);
    QCOMPARE(inbox.list(true).size(), qsizetype(2));
}

void TestRs232::refusingSinkStillDeliversTheWholeText_data()
{
    QTest::addColumn<QString>("refuse");
    QTest::newRow("opening or writing") << u"append"_s;
    QTest::newRow("syncing") << u"sync"_s;
    QTest::newRow("finishing") << u"finish"_s;
}

// The disk refuses (full, the folder gone): the printout still reaches the handler whole, without a file, and
// the journal says so; the next printout is kept again as soon as the sink takes it.
void TestRs232::refusingSinkStillDeliversTheWholeText()
{
    QFETCH(QString, refuse);
    TJournalledLine fixture;
    QVERIFY(fixture.open());
    auto& [dir, pty] = fixture;
    TRS232 reader(settingsFor(pty), kEot, true);
    const auto log = attachRecordingSink(reader);
    log->read([&] { return log->refuse = refuse; });
    QList<QPair<QString, QString>> handed;
    reader.setOnTaskNewPrintout([&](const QString& text, const QString& file) { handed.append({text, file}); });
    QTRY_VERIFY(reader.Active());

    QVERIFY(pty.send("Raport 1\r\n"_ba));
    // A sync comes only after a moment of the head: that is the call to fail.
    const QString first = refuse == u"finish"_s ? u"append"_s : refuse;
    QTRY_VERIFY(log->read([&] { return log->calls.contains(first); }));
    QVERIFY(pty.send("Suma 10\r\n\x1b"_ba));
    QTRY_COMPARE(handed.size(), 1);
    QCOMPARE(handed.first(), (QPair<QString, QString>{u"Raport 1\r\nSuma 10\r\n\x1b"_s, QString()}));
    QVERIFY(log->read([&] { return log->finished.isEmpty(); }));

    log->read([&] { return log->refuse = QString(); });
    QVERIFY(pty.send("Raport 2\r\n\x1b"_ba));
    QTRY_COMPARE(handed.size(), 2);
    QCOMPARE(handed.last(), (QPair<QString, QString>{u"Raport 2\r\n\x1b"_s, u"/inbox/1.txt"_s}));
    QCOMPARE(log->read([&] { return log->finished; }),
             (QList<QPair<QByteArray, QString>>{{"Raport 2\r\n\x1b"_ba, QString()}}));
    const QString journal = testsupport::journalText();
    QCOMPARE(journal.count(u"[Error  ] TRS232.Execute - printouts cannot be kept in the inbox as they arrive (No "
                           u"space left on device)"_s),
             1);
    QVERIFY(journal.contains(u"printouts are kept in the inbox again as they arrive"_s));
    TJournal::close();
}

// The same with the real inbox, whose folder cannot be made: every printout still arrives, the journal says it
// once, and the first printout after the cause is gone is kept again.
void TestRs232::unwritableInboxStillDeliversTheText()
{
    QTemporaryDir dir;
    QVERIFY(TJournal::open(dir.path(), u"kasjer"_s, u"kasjer"_s, u"1"_s));
    // A file where the inbox folder belongs: no folder can be made, whoever runs the test.
    QFile blocker(dir.filePath(u"printouts"_s));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TPrintoutInbox inbox(dir.path());
    testsupport::TPtyPair pty;
    QVERIFY(pty.isOpen());
    TRS232 reader(settingsFor(pty), kEot, true);
    reader.setPrintoutSink(inbox.lineSink());
    QList<QPair<QString, QString>> handed;
    reader.setOnTaskNewPrintout([&](const QString& text, const QString& file) { handed.append({text, file}); });
    QTRY_VERIFY(reader.Active());

    QVERIFY(pty.send("one\r\n\x1b"_ba));
    QTRY_COMPARE(handed.size(), 1);
    QVERIFY(pty.send("two\r\n\x1b"_ba));
    QTRY_COMPARE(handed.size(), 2);
    QCOMPARE(handed, (QList<QPair<QString, QString>>{{u"one\r\n\x1b"_s, QString()}, {u"two\r\n\x1b"_s, QString()}}));
    QCOMPARE(testsupport::journalText().count(u"printouts cannot be kept in the inbox as they arrive"_s), 1);

    QVERIFY(QFile::remove(blocker.fileName()));
    QVERIFY(pty.send("three\r\n\x1b"_ba));
    QTRY_COMPARE(handed.size(), 3);
    QCOMPARE(readAll(handed.last().second), "three\r\n\x1b"_ba);
    QCOMPARE(inbox.list(true).size(), qsizetype(1));
    QVERIFY(testsupport::journalText().contains(u"printouts are kept in the inbox again as they arrive"_s));
    TJournal::close();
}

// The main thread is busy (no events run) when the printout comes, and the reader is stopped before the
// hand-off is served: the printout is pending in the inbox, whole.
void TestRs232::stopDuringHandOffLeavesItPending()
{
    TJournalledLine fixture;
    QVERIFY(fixture.open());
    auto& [dir, pty] = fixture;
    TPrintoutInbox inbox(dir.path());
    auto reader = std::make_unique<TRS232>(settingsFor(pty), kEot, true);
    int handled = 0;
    reader->setPrintoutSink(inbox.lineSink());
    reader->setOnTaskNewPrintout([&](const QString&, const QString&) { ++handled; });
    QTRY_VERIFY(reader->Active());

    const QByteArray printout = "Raport 7\r\nSuma 50 z\xb3\r\n\x1b"_ba;
    QVERIFY(pty.send(printout));
    QVERIFY(pty.waitDrained());
    const QDeadlineTimer deadline(5000);
    while (inbox.list(true).isEmpty() && !deadline.hasExpired())
        QThread::msleep(5);
    reader.reset();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(handled, 0);

    const QList<TInboxPrintout> pending = inbox.list(true);
    QCOMPARE(pending.size(), qsizetype(1));
    QFile kept(pending.first().path);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), printout);
    // Said when the posted printout goes with the reader.
    QVERIFY(testsupport::journalText().contains(
        u" - printout not handed over, the reader is stopping; it stays pending in the inbox: "_s +
        pending.first().path));
    TJournal::close();
}

void TestRs232::printoutPastTheLimitIsKeptWhole_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QString>("ended");
    const QByteArray serials = QByteArray("  100  PLN  AB1234567\r\n").repeated(4);
    // A count whose serial list goes past the limit, its marker split between reads, the next printout in the
    // same read as its end.
    QTest::newRow("end marker") << QList<QByteArray>{"  NORVEX SARNIX\r\n" + serials, serials, serials + "Suma\r\n",
                                                     "\x1b"_ba + "report\r\n\x1b"}
                                << "report\r\n\x1b"_ba << u"with its end marker"_s;
    // The machine stopped past the limit and began the next count, its header split between reads.
    const QByteArray next = "  NORVEX SARNIX\r\nData : 2024-03-14 Czas:10:16:02\r\nSuma\r\n\x1b"_ba;
    QTest::newRow("header of the next printout")
        << QList<QByteArray>{"  NORVEX SARNIX\r\nData : 2024-03-14 Czas:10:15:02\r\n" + serials,
                             serials + next.left(11), next.mid(11)}
        << next << u"where a header of a new printout came, without its end marker"_s;
    // A wrong model never sends the marker the reader waits for: the quiet line ends it.
    QTest::newRow("wrong model, quiet line")
        << QList<QByteArray>{QByteArray("VB@ wrong model line\r\n").repeated(4), "VB@ more\r\n"} << QByteArray()
        << u"after 0.3 s of a quiet line, without its end marker"_s;
}

// Past the receive limit a printout is too long for the line: it is kept whole, in one failed inbox file, said
// plainly in the journal and to the unfinished hand-off, never cut into pieces nor merged with the next one, and
// reception goes on.
void TestRs232::printoutPastTheLimitIsKeptWhole()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QByteArray, after);
    QFETCH(QString, ended);
    TJournalledLine fixture;
    QVERIFY(fixture.open());
    auto& [dir, pty] = fixture;
    TRS232 reader(settingsFor(pty), kEot, true);
    reader.setReceiveLimit(64);
    reader.setQuietLineMs(300);
    reader.setPrintoutHead(TDevController::CreateByType(TDeviceType::Sarnix, QString(), false)->PrintoutHead());
    const auto log = attachRecordingSink(reader);
    const auto kept = [&log] { return log->read([&] { return log->finished; }); };
    QStringList handed;
    QStringList unfinished;
    reader.setOnTaskNewPrintout([&](const QString& text, const QString&) { handed << text; });
    reader.setOnTaskUnfinishedPrintout(
        [&](const QString& text, const QString& file, const QString& why) { unfinished << text << file << why; });
    QTRY_VERIFY(reader.Active());

    QByteArray whole;
    for (const QByteArray& piece : std::as_const(pieces)) {
        QVERIFY(pty.send(piece));
        QVERIFY(pty.waitDrained());
        whole += piece;
    }
    whole.chop(after.size());
    QTRY_COMPARE(unfinished.size(), 3);
    const QString reason = u"wydruk za długi dla łącza: %1 znaków"_s.arg(whole.size());
    QCOMPARE(unfinished, (QStringList{QString(), u"/inbox/1.txt"_s, reason}));
    QCOMPARE(kept().first(), (QPair<QByteArray, QString>{whole, reason}));
    const QString journal = testsupport::journalText();
    QVERIFY2(journal.contains(u"without the device model's end marker: the printout is too long for the line (more "
                              u"than 64 characters); it is kept whole in the inbox as it comes"_s),
             qPrintable(journal));
    QVERIFY2(journal.contains(u"a printout of %1 characters ended on "_s.arg(whole.size())), qPrintable(journal));
    QVERIFY2(journal.contains(ended + u": too long for the line (more than 64 characters), kept whole as a failed "
                                      u"printout: /inbox/1.txt"_s),
             qPrintable(journal));

    // The next printout is whole and alone.
    if (after.isEmpty()) {
        after = "report\r\n\x1b"_ba;
        QVERIFY(pty.send(after));
    }
    QTRY_COMPARE(handed, QStringList{QString::fromLatin1(after)});
    QCOMPARE(kept().size(), 2);
    QCOMPARE(kept().last(), (QPair<QByteArray, QString>{after, QString()}));
    TJournal::close();
}

void TestRs232::unfinishedPrintoutEndsAtTheNextHead_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QByteArray>("cut");
    const QByteArray first = "  NORVEX SARNIX\r\nData : 2024-03-14 Czas:10:15:02\r\n  200   10   0   2000\r\n";
    QTest::newRow("in one read") << QList<QByteArray>{first + "  NORVEX SARNIX\r\nData : 2024-03-14 Czas:10:16:02\r\n"}
                                 << first;
    QTest::newRow("header across reads") << QList<QByteArray>{first + "  NORVEX SAR", "NIX\r\nData : 2024-03-1",
                                                              "4 Czas:10:16:02\r\n"}
                                         << first;
    QTest::newRow("stray bytes before the banner")
        << QList<QByteArray>{first + "\r", "  NORVEX SARNIX\r\nData : 2024-03-14 Czas:10:16:02\r\n"} << first + "\r";
    QTest::newRow("no banner") << QList<QByteArray>{first + "Data : 2024-03-14 Czas:10:16:02\r\n"} << first;
}

// The machine stopped mid-print and began the next count: the unfinished printout ends where the next one's
// header begins, kept as incomplete, and the next one is whole and alone.
void TestRs232::unfinishedPrintoutEndsAtTheNextHead()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QByteArray, cut);
    testsupport::TPtyPair pty;
    QVERIFY(pty.isOpen());
    TRS232 reader(settingsFor(pty), kEot, true);
    reader.setPrintoutHead(TDevController::CreateByType(TDeviceType::Sarnix, QString(), false)->PrintoutHead());
    const auto log = attachRecordingSink(reader);
    QStringList whole;
    QList<QPair<QString, QString>> unfinished;
    reader.setOnTaskNewPrintout([&](const QString& text, const QString&) { whole << text; });
    reader.setOnTaskUnfinishedPrintout([&](const QString& text, const QString& file, const QString& why) {
        unfinished.append({text, file + why});
    });
    QTRY_VERIFY(reader.Active());
    QByteArray sent;
    for (const QByteArray& piece : std::as_const(pieces)) {
        QVERIFY(pty.send(piece));
        QVERIFY(pty.waitDrained());
        sent += piece;
    }
    QVERIFY(pty.send("Suma 10 0 2000\r\n\x1b"_ba));
    sent += "Suma 10 0 2000\r\n\x1b";
    QTRY_COMPARE(whole.size(), 1);
    QCOMPARE(unfinished.size(), 1);
    QCOMPARE(unfinished.first().first, QString::fromLatin1(cut));
    QCOMPARE(unfinished.first().second, u"/inbox/1.txta header of a new printout came before the end marker"_s);
    QCOMPARE(whole.first(), QString::fromLatin1(sent.mid(cut.size())));
    const auto finished = log->read([&] { return log->finished; });
    QCOMPARE(finished.size(), 2);
    QCOMPARE(finished.at(0), (QPair<QByteArray, QString>{cut, u"niekompletny wydruk"_s}));
    QCOMPARE(finished.at(1), (QPair<QByteArray, QString>{sent.mid(cut.size()), QString()}));
}

// Bytes came and the line then stays quiet: the printout has ended without its marker, and it is said.
void TestRs232::quietLineEndsAnUnfinishedPrintout()
{
    testsupport::TPtyPair pty;
    QVERIFY(pty.isOpen());
    TRS232 reader(settingsFor(pty), kEot, true);
    reader.setQuietLineMs(300);
    const auto log = attachRecordingSink(reader);
    QStringList whole;
    QStringList unfinished;
    reader.setOnTaskNewPrintout([&](const QString& text, const QString&) { whole << text; });
    reader.setOnTaskUnfinishedPrintout(
        [&](const QString& text, const QString&, const QString& why) { unfinished << text << why; });
    QTRY_VERIFY(reader.Active());
    // Paper fed on after a printout is nothing to wait for.
    QVERIFY(pty.send("first\r\n\x1b\r\n"_ba));
    QTRY_COMPARE(whole.size(), 1);
    QTest::qWait(600);
    QVERIFY(unfinished.isEmpty());
    QVERIFY(pty.send("head of a count\r\n"_ba));
    QTRY_COMPARE(unfinished.size(), 2);
    QCOMPARE(unfinished.at(0), u"\r\nhead of a count\r\n"_s);
    QVERIFY2(unfinished.at(1).startsWith(u"the line stayed quiet for 0.3 s"_s), qPrintable(unfinished.at(1)));
    QCOMPARE(log->read([&] { return log->finished.size(); }), 2);
    QVERIFY(pty.send("next\r\n\x1b"_ba));
    QTRY_COMPARE(whole.size(), 2);
    QCOMPARE(whole.at(1), u"next\r\n\x1b"_s);
}

// The far end goes away and comes back under the same name: the reader says so twice and reads on, without
// a new reader. Half a printout caught by the loss is kept as a failed one.
void TestRs232::lostPortComesBackAtTheSamePath()
{
    QTemporaryDir dir;
    QVERIFY(TJournal::open(dir.path(), u"kasjer"_s, u"kasjer"_s, u"1"_s));
    const QString link = dir.filePath(u"ttyCounter"_s);
    auto first = std::make_unique<testsupport::TPtyPair>();
    QVERIFY(first->isOpen());
    QVERIFY(pointLink(link, first->slavePath()));

    TRS232 reader(u"Port="_s + link + u";PortIni=9600,8,N,1"_s, kEot, true);
    reader.setReconnectInterval(100);
    QList<TLineEvent> events;
    reader.setOnLineState([&](bool up, const QString& reason) { events.append({up, reason}); });
    QStringList taskErrors;
    reader.setOnRsTaskError([&](const QString& m) { taskErrors << m; });
    const auto log = attachRecordingSink(reader);
    QStringList handed;
    reader.setOnTaskNewPrintout([&](const QString& text, const QString&) { handed << text; });
    QTRY_VERIFY(reader.Active());
    QVERIFY(first->send("one\r\n\x1bhalf a"_ba));
    QTRY_COMPARE(handed, QStringList{u"one\r\n\x1b"_s});
    QVERIFY(first->waitDrained());

    first.reset();
    QTRY_COMPARE(events.size(), 1);
    QVERIFY(!events.first().up);
    // In plain words on this system, the reader's own error text in brackets.
    QVERIFY2(events.first().reason.startsWith(u"the line's status cannot be read (ClearCommError"_s) ||
                 events.first().reason.startsWith(u"the line cannot be read (ReadFileError"_s),
             qPrintable(events.first().reason));
    QTRY_VERIFY(!reader.Active());
    QVERIFY(reader.isRunning());
    const QList<QPair<QByteArray, QString>> kept = log->read([&] { return log->finished; });
    QCOMPARE(kept.size(), 2);
    QCOMPARE(kept.last().first, "half a"_ba);
    QCOMPARE(kept.last().second, u"the line was lost before the end marker"_s);

    testsupport::TPtyPair second;
    QVERIFY(second.isOpen());
    QVERIFY(pointLink(link, second.slavePath()));
    QTRY_COMPARE(events.size(), 2);
    QVERIFY(events.last().up);
    QTRY_VERIFY(reader.Active());
    QVERIFY(second.send("two\r\n\x1b"_ba));
    QTRY_COMPARE(handed, (QStringList{u"one\r\n\x1b"_s, u"two\r\n\x1b"_s}));
    QVERIFY(taskErrors.isEmpty());

    const QString journal = testsupport::journalText();
    QVERIFY(journal.contains(u"[Error  ] TRS232.Execute - port "_s + link + u" lost: the line"_s));
    QVERIFY(
        journal.contains(u"characters received before the line was lost kept as a failed printout: /inbox/2.txt"_s));
    QVERIFY(journal.contains(u"trying again every 0.1 s"_s));
    QVERIFY(journal.contains(u"[Info   ] TRS232.Execute - port "_s + link + u" is back, reception resumed"_s));
    reader.setActive(false);
    QVERIFY(reader.isFinished());
    TJournal::close();
}

void TestRs232::portMissingAtStartIsRetried()
{
    QTemporaryDir dir;
    QVERIFY(TJournal::open(dir.path(), u"kasjer"_s, u"kasjer"_s, u"1"_s));
    const QString link = dir.filePath(u"ttyLater"_s);
    TRS232 reader(u"Port="_s + link, kEot, true);
    reader.setReconnectInterval(100);
    QList<TLineEvent> events;
    reader.setOnLineState([&](bool up, const QString& reason) { events.append({up, reason}); });
    QStringList handed;
    reader.setOnTaskNewPrintout([&](const QString& text, const QString&) { handed << text; });
    QTRY_COMPARE(events.size(), 1);
    QVERIFY(!events.first().up);
    QVERIFY(events.first().reason.startsWith(u"InvalidComHandle"_s));
    QVERIFY(reader.isRunning());
    // Said once, not at every try: two more tries have run to their end once a third has begun, and what
    // they would have said is delivered before the count is looked at.
    const int tries = reader.openTries();
    QVERIFY(tries >= 1);
    QTRY_VERIFY(reader.openTries() >= tries + 2);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(events.size(), 1);
    QCOMPARE(testsupport::journalText().count(u"cannot be opened"_s), 1);

    testsupport::TPtyPair pty;
    QVERIFY(pty.isOpen());
    QVERIFY(pointLink(link, pty.slavePath()));
    QTRY_COMPARE(events.size(), 2);
    QVERIFY(events.last().up);
    QVERIFY(pty.send("late\r\n\x1b"_ba));
    QTRY_COMPARE(handed, QStringList{u"late\r\n\x1b"_s});
    TJournal::close();
}

namespace {
class TFailingReader : public TRS232
{
public:
    using TRS232::TRS232;
    void fail(const QString& text, int osError) { SetError(text, osError); }
};
} // namespace

void TestRs232::lineErrorsInPlainWords_data()
{
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("osError");
    QTest::addColumn<QString>("plain");
    const QString eio = u", lastErrorCode = 5, msg: "_s + qt_error_string(EIO);
    QTest::newRow("status query") << u"ClearCommError"_s << EIO
                                  << u"the line's status cannot be read (ClearCommError"_s + eio + u")"_s;
    QTest::newRow("read") << u"ReadFileError"_s << EIO << u"the line cannot be read (ReadFileError"_s + eio + u")"_s;
    QTest::newRow("without a system code") << u"ReadFileError"_s << 0 << u"the line cannot be read (ReadFileError)"_s;
    QTest::newRow("texts that name no Windows call stay")
        << u"InvalidComHandle"_s << ENOENT << u"InvalidComHandle, lastErrorCode = 2, msg: "_s + qt_error_string(ENOENT);
}

// What the journal and the line's state say on Linux; the error text itself stays the reader's own.
void TestRs232::lineErrorsInPlainWords()
{
    QFETCH(QString, error);
    QFETCH(int, osError);
    TFailingReader reader(QString(), kEot, false);
    reader.fail(error, osError);
    QTEST(reader.ErrorsInPlainWords(), "plain");
    QVERIFY(reader.Errors().startsWith(error));
}

void TestRs232::manualRead_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("eot");
    QTest::addColumn<quint32>("readMaxCount");
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<QString>("error");

    QTest::newRow("printout with marker") << "Suma: 100\r\n\x03"_ba
                                          << "\r\n\x03"_ba << 10240u << "Suma: 100\r\n\x03"_ba << QString();
    QTest::newRow("several reads of ReadMaxCount bytes") << "0123456789ABCDEF\x03"_ba
                                                         << "\x03"_ba << 4u << "0123456789ABCDEF\x03"_ba << QString();
    QTest::newRow("nothing arrives") << QByteArray() << "\x03"_ba << 10240u << QByteArray() << u"ReadTimeoutError"_s;
    QTest::newRow("marker missing") << "Suma: 100\r\n"_ba
                                    << "\x03"_ba << 10240u << QByteArray()
                                    << u"ReadCharTimeoutError, EOT not reached"_s;
    QTest::newRow("marker not at the end")
        << "A\x03"
           "B"_ba
        << "\x03"_ba << 10240u << QByteArray() << u"ReadCharTimeoutError, EOT not reached"_s;
    QTest::newRow("empty marker ends by silence")
        << "no marker"_ba << QByteArray() << 10240u << "no marker"_ba << QString();
    QTest::newRow("ReadMaxCount 0") << "waiting"_ba
                                    << "\x03"_ba << 0u << QByteArray() << QString();
}

void TestRs232::manualRead()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, eot);
    QFETCH(quint32, readMaxCount);
    QFETCH(QByteArray, result);
    QFETCH(QString, error);
    testsupport::TPtyPair pty;
    QVERIFY(pty.isOpen());
    TRS232 reader(settingsFor(pty, u";ReadTotalTimeoutConstant=100"_s), eot, false);
    reader.setReadMaxCount(readMaxCount);
    reader.setActive(true);
    QVERIFY(pty.send(sent));

    QByteArray got;
    try {
        got = reader.ReadBuffer(eot);
        QVERIFY2(error.isEmpty(), "the read did not fail");
    } catch (const ERSException& e) {
        QCOMPARE(QString::fromUtf8(e.what()), error);
    }
    QCOMPARE(reader.Errors(), error);
    QCOMPARE(got, result);
    QVERIFY(!reader.isRunning());
}

// As in the program: the port is opened on the main thread, the read runs on a pool thread, and the
// printout arrives in pieces while the read waits for it.
void TestRs232::manualReadOnWorkerThread()
{
    testsupport::TPtyPair pty;
    QVERIFY(pty.isOpen());
    TRS232 reader(settingsFor(pty, u";ReadIntervalTimeout=200;ReadTotalTimeoutConstant=5000"_s), kEot, false);
    reader.setActive(true);
    QFuture<QByteArray> read = QtConcurrent::run([&] { return reader.ReadBuffer(kEot); });
    QVERIFY(pty.send("Suma: "_ba));
    QVERIFY(pty.waitDrained());
    QVERIFY(pty.send("100\r\n\x1b"_ba));
    read.waitForFinished();
    QCOMPARE(read.result(), "Suma: 100\r\n\x1b"_ba);
}

void TestRs232::enumComPortsAppends()
{
    QStringList ports{u"kept"_s};
    EnumComPorts(ports);
    QCOMPARE(ports.first(), u"kept"_s);
    const QStringList found = ports.mid(1);
    for (const QString& port : found)
        QVERIFY2(port.startsWith(u"/dev/"_s), qPrintable(port));
}

void TestRs232::enumComPortsListsStableNames()
{
    // A device folder of plain files stands in for /dev: they open as a port would.
    QTemporaryDir dev;
    QVERIFY(dev.isValid());
    const QDir root(dev.path());
    for (const QString& name : {u"ttyS10"_s, u"ttyS2"_s, u"ttyUSB0"_s, u"sda"_s}) {
        QFile f(root.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QVERIFY(root.mkpath(u"serial/by-id"_s));
    const QString stable = root.filePath(u"serial/by-id/usb-Maker_Adapter_A1B2-if00-port0"_s);
    QVERIFY(QFile::link(root.filePath(u"ttyUSB0"_s), stable));
    // An adapter that was unplugged leaves a link to nothing: it is not offered.
    QVERIFY(QFile::link(root.filePath(u"ttyUSB7"_s), root.filePath(u"serial/by-id/usb-Gone-if00-port0"_s)));

    QStringList ports;
    enumComPortsUnder(dev.path(), ports);
    QCOMPARE(ports,
             (QStringList{root.filePath(u"ttyS2"_s), root.filePath(u"ttyS10"_s), root.filePath(u"ttyUSB0"_s), stable}));
}

QTEST_GUILESS_MAIN(TestRs232)
#include "test_serialreader.moc"
