// The serial reader's Windows side (CreateFile, SetCommState, SetCommTimeouts, ClearCommError, and overlapped
// WaitCommEvent and ReadFile) with real bytes: under Wine a COM port of the prefix is a Linux pseudo-terminal, so
// a pair of them joined by socat is a null-modem cable between COM7 (read by the reader) and COM12 (written by
// the test).
#include "base/journal.h"
#include "serial/portlist.h"
#include "serial/serialreader.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <windows.h>

using namespace Qt::StringLiterals;

namespace {

const QByteArray Eot = "#KONIEC#\r\n";

bool writePort(const QString& path, const QByteArray& bytes)
{
    const HANDLE port = ::CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok =
        ::WriteFile(port, bytes.constData(), DWORD(bytes.size()), &written, nullptr) && written == DWORD(bytes.size());
    ::CloseHandle(port);
    return ok;
}

bool registerPort(const wchar_t* device, const wchar_t* name)
{
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr, REG_OPTION_VOLATILE,
                          KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const bool ok = ::RegSetValueExW(key, device, 0, REG_SZ, reinterpret_cast<const BYTE*>(name),
                                     DWORD((wcslen(name) + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    ::RegCloseKey(key);
    return ok;
}

} // namespace

class TestSerialReaderWin : public QObject
{
    Q_OBJECT

    QString FPrefix;  // the Wine prefix, a Linux path
    QString FLineDir; // the line's state folder, a Linux path
    QString FScript;
    QTemporaryDir FJournalDir;

    QString lineFile(const QString& name) const { return u"Z:"_s + FLineDir + u'/' + name; }

    // Wine starts a Linux program but cannot wait for it, and on a busy machine it has been seen to lose a
    // start: the script's "up" file tells what became of the line, and a lost start or stop is made again.
    bool setLine(bool up)
    {
        const QStringList arguments = up ? QStringList{FScript, u"start"_s, FLineDir, FPrefix + u"/dosdevices/com7"_s,
                                                       FPrefix + u"/dosdevices/com12"_s}
                                         : QStringList{FScript, u"stop"_s, FLineDir};
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!testsupport::startUnixProgram(u"/bin/sh"_s, arguments))
                return false;
            QDeadlineTimer deadline(10000);
            while (!deadline.hasExpired()) {
                if (QFile::exists(lineFile(u"up"_s)) == up)
                    return true;
                QTest::qWait(50);
            }
            qWarning("the line did not go %s; asking again", up ? "up" : "down");
        }
        return false;
    }
    bool startLine() { return setLine(true); }
    bool stopLine() { return setLine(false); }

private slots:
    void initTestCase()
    {
        FPrefix = qEnvironmentVariable("WINEPREFIX");
        // The line is a Linux pseudo-terminal pair mapped into the Wine prefix (windows/test.sh runs the suite so):
        // without a prefix there is no line to test the reader against.
        QVERIFY2(!FPrefix.isEmpty(), "WINEPREFIX is not set: run this suite under Wine with windows/test.sh");
        FScript = QDir::cleanPath(QString::fromUtf8(KASJER_TEST_DATA "/../wineline.sh"));
        FLineDir = FPrefix + u"/kasjer-line-"_s + QString::number(::GetCurrentProcessId());
        QVERIFY(FJournalDir.isValid());
        QVERIFY(TJournal::open(FJournalDir.path(), u"kasjer"_s, u"kasjer"_s, u"1"_s));
        QVERIFY(startLine());
    }

    void cleanupTestCase()
    {
        if (FPrefix.isEmpty())
            return;
        stopLine();
        TJournal::close();
    }

    void portNames_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("number") << u"3"_s << u"COM3"_s << QByteArray("\\\\.\\COM3");
        QTest::newRow("COM name") << u"COM7"_s << u"COM7"_s << QByteArray("\\\\.\\COM7");
        QTest::newRow("from COM10 on, as listed")
            << u"\\\\.\\COM12"_s << u"\\\\.\\COM12"_s << QByteArray("\\\\.\\COM12");
        QTest::newRow("lower case is not a COM name") << u"com3"_s << u"COMcom3"_s << QByteArray("\\\\.\\COMcom3");
    }

    void portNames()
    {
        QFETCH(QString, value);
        QFETCH(QString, caption);
        QFETCH(QByteArray, path);
        QString actualCaption;
        QByteArray actualPath;
        TRS232::ResolvePortName(value, actualCaption, actualPath);
        QCOMPARE(actualCaption, caption);
        QCOMPARE(actualPath, path);
    }

    void portListFromRegistry()
    {
        QVERIFY(registerPort(L"\\Device\\KasjerTest7", L"COM7"));
        QVERIFY(registerPort(L"\\Device\\KasjerTest12", L"COM12"));
        QVERIFY(registerPort(L"\\Device\\KasjerTest9", L"COM9")); // registered, nothing behind it
        QStringList ports;
        EnumComPorts(ports);
        QVERIFY2(ports.contains(u"COM7"_s), qPrintable(ports.join(u", "_s)));
        QVERIFY2(ports.contains(u"\\\\.\\COM12"_s), qPrintable(ports.join(u", "_s)));
        QVERIFY2(!ports.contains(u"COM9"_s), qPrintable(ports.join(u", "_s)));
        QCOMPARE(ports.indexOf(u"COM7"_s) < ports.indexOf(u"\\\\.\\COM12"_s), true);
    }

    void openFailureNamesTheSystemError()
    {
        TRS232 reader(u"Port=COM9"_s, Eot, false);
        QCOMPARE(reader.PortCaption(), u"COM9"_s);
        try {
            reader.setActive(true);
            QFAIL("a port with nothing behind it opened");
        } catch (const ERSException& e) {
            QVERIFY2(QString::fromUtf8(e.what()).startsWith(u"InvalidComHandle, lastErrorCode = "_s), e.what());
        }
        QVERIFY(!reader.Active());
    }

    void unsupportedBaudRateIsRefused()
    {
        TRS232 reader(u"Port=COM7;PortIni=9601,8,N,1"_s, Eot, false);
        try {
            reader.setActive(true);
            QFAIL("opened without a baud rate");
        } catch (const ERSException& e) {
            QVERIFY2(QString::fromUtf8(e.what()).startsWith(u"SetComstate error"_s), e.what());
        }
        // The failed set-up closed the handle: the port can be opened again.
        QVERIFY(writePort(u"\\\\.\\COM7"_s, QByteArray()));
    }

    void printoutInPiecesHandedOverOnce()
    {
        TRS232 reader(u"Port=COM7;PortIni=9600,8,N,1"_s, Eot, true);
        QStringList received;
        reader.setOnTaskNewReport([&](const QString& text) { received.append(text); });
        QTRY_VERIFY_WITH_TIMEOUT(reader.Active(), 10000);

        QVERIFY(writePort(u"\\\\.\\COM12"_s, "DATA 2024-03-04\r\nPLN 100 x 3\r\n"));
        QTest::qWait(200);
        QVERIFY(received.isEmpty());
        // The Polish letters arrive as the machine's code page (Windows-1250) and the rest follows the marker.
        QVERIFY(writePort(u"\\\\.\\COM12"_s, "Kasjer: \xa3ucja\r\n#KONIEC#\r\nNAST"));
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 10000);
        QCOMPARE(received.first(), u"DATA 2024-03-04\r\nPLN 100 x 3\r\nKasjer: Łucja\r\n#KONIEC#\r\n"_s);
        QVERIFY(writePort(u"\\\\.\\COM12"_s, "EPNY\r\n#KONIEC#\r\n"));
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 2, 10000);
        QCOMPARE(received.last(), u"NASTEPNY\r\n#KONIEC#\r\n"_s);
        reader.setActive(false);
    }

    // The reading thread waits on the port and on the stop event together: a quiet line wakes it once a wait
    // slice, a stop ends the wait at once, not after the slice, and a printout that comes after a long quiet is
    // taken from the port's event.
    void stopEndsAWaitOnAQuietLine()
    {
        TRS232 reader(u"Port=COM7;PortIni=9600,8,N,1"_s, Eot, true);
        QStringList received;
        reader.setOnTaskNewReport([&](const QString& text) { received.append(text); });
        QTRY_VERIFY_WITH_TIMEOUT(reader.Active(), 10000);
        // A quiet line: one wake-up a wait slice (a second), none a tick.
        QTest::qWait(300);
        const QString woken = testsupport::quietLineWakeups([&] { return reader.Wakeups(); }, 2500);
        QVERIFY2(woken.isEmpty(), qPrintable(woken));
        QVERIFY(writePort(u"\\\\.\\COM12"_s, "PO CISZY\r\n#KONIEC#\r\n"));
        QTRY_COMPARE_WITH_TIMEOUT(received, QStringList{u"PO CISZY\r\n#KONIEC#\r\n"_s}, 10000);
        QTest::qWait(300);
        QElapsedTimer stopping;
        stopping.start();
        reader.setActive(false);
        QVERIFY2(stopping.elapsed() < 500, qPrintable(QString::number(stopping.elapsed())));
        QVERIFY(!reader.Active());
    }

    void lineLostAndBack()
    {
        TRS232 reader(u"Port=COM7;PortIni=9600,8,N,1"_s, Eot, true);
        QStringList received;
        QList<bool> states;
        reader.setReconnectInterval(300);
        reader.setOnLineState([&](bool up, const QString&) { states.append(up); });
        reader.setOnTaskNewReport([&](const QString& text) { received.append(text); });
        QTRY_VERIFY_WITH_TIMEOUT(reader.Active(), 10000);

        QVERIFY(stopLine());
        QTRY_COMPARE_WITH_TIMEOUT(states, QList<bool>{false}, 20000);
        QVERIFY(startLine());
        QTRY_COMPARE_WITH_TIMEOUT(states, (QList<bool>{false, true}), 20000);

        QVERIFY(writePort(u"\\\\.\\COM12"_s, "PO POWROCIE\r\n#KONIEC#\r\n"));
        QTRY_COMPARE_WITH_TIMEOUT(received, QStringList{u"PO POWROCIE\r\n#KONIEC#\r\n"_s}, 10000);
        const QString journal = testsupport::journalText();
        QVERIFY2(journal.contains(u"port COM7 lost: ClearCommError, lastErrorCode = "_s), qPrintable(journal));
        QVERIFY2(journal.contains(u"port COM7 is back, reception resumed"_s), qPrintable(journal));
        reader.setActive(false);
    }
};

QTEST_GUILESS_MAIN(TestSerialReaderWin)
#include "test_serialreader_win.moc"
