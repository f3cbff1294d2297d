// Autostart at logon on Windows: the value in the current user's Run key, read back with the registry's own
// calls (under Wine the key lives in the test prefix).
#include "base/autostart.h"
#include "base/journal.h"
#include "testsupport.h"

#include <QTemporaryDir>
#include <QtTest>

#include <string>

#include <windows.h>

using namespace Qt::StringLiterals;

namespace {

// Switches autostart on and off through TAutostart and checks the result in the registry itself.
// The flow is the same in each test: the class or a direct registry call writes the value,
// runValue or the class reads it, and the value is removed again. There is no per-row setup, so a
// row relies on the one before it having left autostart off.
const wchar_t* const RunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The value as Windows holds it; "<none>" when there is none, "<type N>" when it is not a plain string.
QString runValue()
{
    // The first call passes no buffer and only asks for type and size; the second fetches the
    // text. Each failure has its own marker, so a comparison shows which step went wrong.
    DWORD type = 0;
    DWORD bytes = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, RunKey, L"NorvexRozodo", RRF_RT_ANY, &type, nullptr, &bytes) != ERROR_SUCCESS)
        return u"<none>"_s;
    if (type != REG_SZ)
        return u"<type %1>"_s.arg(type);
    // The size is in bytes, the string counts characters of two bytes each.
    std::wstring data(bytes / sizeof(wchar_t), L'\0');
    if (::RegGetValueW(HKEY_CURRENT_USER, RunKey, L"NorvexRozodo", RRF_RT_REG_SZ, nullptr, data.data(), &bytes) !=
        ERROR_SUCCESS)
        return u"<unreadable>"_s;
    // The second call updates bytes to what it really wrote. That includes the terminating null,
    // which must go or the comparison with a QString would fail.
    data.resize(bytes / sizeof(wchar_t));
    while (!data.empty() && data.back() == L'\0')
        data.pop_back();
    return QString::fromStdWString(data);
}

} // namespace

class TestAutostartWin : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;

private slots:
    void initTestCase()
    {
        // A value left by an earlier run would break the first check that autostart is off. The
        // deletion's result is ignored, as it also reports an error when there is nothing to
        // delete.
        QVERIFY(FDir.isValid());
        QVERIFY(TJournal::open(FDir.filePath(u"journal"_s), u"kasjer"_s, u"kasjer"_s, u"1"_s));
        ::RegDeleteKeyValueW(HKEY_CURRENT_USER, RunKey, L"NorvexRozodo");
    }

    void cleanupTestCase()
    {
        ::RegDeleteKeyValueW(HKEY_CURRENT_USER, RunKey, L"NorvexRozodo");
        TJournal::close();
    }

    void location()
    {
        // The location names the key alone, without the value's name.
        QCOMPARE(TAutostart::EntryLocation(), u"HKEY_CURRENT_USER\\"_s + QString::fromWCharArray(RunKey));
    }

    void switchesValueOnAndOff_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("dataDir");
        QTest::addColumn<QString>("value");
        QTest::newRow("program only") << u"C:/Program Files/Norvex kasjer/kasjer.exe"_s << QString()
                                      << uR"("C:\Program Files\Norvex kasjer\kasjer.exe" /silent)"_s;
        QTest::newRow("with the per-user data folder")
            << u"C:/Users/ewa/AppData/Local/Programs/Norvex kasjer/kasjer.exe"_s
            << u"C:/Users/ewa/AppData/Local/kasjer"_s
            << uR"("C:\Users\ewa\AppData\Local\Programs\Norvex kasjer\kasjer.exe" /silent --data-dir "C:\Users\ewa\AppData\Local\kasjer")"_s;
        // A trailing backslash would escape the closing quote for the program that reads its command line.
        QTest::newRow("drive root as data folder")
            << u"D:/kasa/kasjer.exe"_s << u"D:\\"_s << uR"("D:\kasa\kasjer.exe" /silent --data-dir "D:\\")"_s;
        QTest::newRow("Polish letters") << u"C:/Użytkownicy/Łucja/kasjer.exe"_s << QString()
                                        << uR"("C:\Użytkownicy\Łucja\kasjer.exe" /silent)"_s;
    }

    void switchesValueOnAndOff()
    {
        QFETCH(QString, program);
        QFETCH(QString, dataDir);
        QFETCH(QString, value);
        TAutostart autostart(program, dataDir);
        QVERIFY(!autostart.getAutorunBackgroundMode());

        QVERIFY(autostart.setAutorunBackgroundMode(true));
        // Compares the whole command line, so quoting, option order and blanks all count.
        QCOMPARE(runValue(), value);
        QVERIFY(autostart.getAutorunBackgroundMode());

        QVERIFY(autostart.setAutorunBackgroundMode(false));
        QCOMPARE(runValue(), u"<none>"_s);
        QVERIFY(!autostart.getAutorunBackgroundMode());
        // Switching off what is already off is no failure.
        QVERIFY(autostart.setAutorunBackgroundMode(false));
    }

    void valueWrittenElsewhereCounts()
    {
        const std::wstring other = L"\"C:\\kasjer\\kasjer.exe\" /silent";
        // The size passed must be in bytes and include the terminating null: 30 characters give 31
        // * 2 = 62. The cast gives QCOMPARE the same type on both sides.
        QCOMPARE(::RegSetKeyValueW(HKEY_CURRENT_USER, RunKey, L"NorvexRozodo", REG_SZ, other.c_str(),
                                   DWORD((other.size() + 1) * sizeof(wchar_t))),
                 LONG(ERROR_SUCCESS));
        TAutostart autostart(u"C:/inny/kasjer.exe"_s);
        // The value names another program, yet autostart reads as on; switching it on again then
        // replaces that command with this program's own.
        QVERIFY(autostart.getAutorunBackgroundMode());
        QVERIFY(autostart.setAutorunBackgroundMode(true));
        QCOMPARE(runValue(), uR"("C:\inny\kasjer.exe" /silent)"_s);
        QVERIFY(autostart.setAutorunBackgroundMode(false));
    }
};

QTEST_GUILESS_MAIN(TestAutostartWin)
#include "test_autostart_win.moc"
