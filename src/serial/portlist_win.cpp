#include "serial/portlist.h"

#include <QList>

#include <algorithm>

#include <windows.h>

using namespace Qt::StringLiterals;

namespace {
// The port numbers the system knows now: every driver that offers a serial port (built-in, USB adapter,
// Bluetooth link) names it in this key, so nothing has to be guessed by opening COM1 to COM256.
QList<int> registeredPortNumbers()
{
    QList<int> numbers;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return numbers;
    for (DWORD index = 0;; ++index) {
        wchar_t valueName[256];
        DWORD valueNameLength = 256;
        wchar_t data[64];
        DWORD dataBytes = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LONG result = ::RegEnumValueW(key, index, valueName, &valueNameLength, nullptr, &type,
                                            reinterpret_cast<LPBYTE>(data), &dataBytes);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result != ERROR_SUCCESS || type != REG_SZ)
            continue;
        data[dataBytes / sizeof(wchar_t)] = L'\0';
        const QString name = QString::fromWCharArray(data).trimmed().toUpper();
        bool ok = false;
        const int number = name.startsWith(u"COM"_s) ? name.mid(3).toInt(&ok) : 0;
        if (ok && number > 0 && !numbers.contains(number))
            numbers.append(number);
    }
    ::RegCloseKey(key);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}
} // namespace

void EnumComPorts(QStringList& AList)
{
    for (const int number : registeredPortNumbers()) {
        // From COM10 on, Windows knows the ports only under the device namespace.
        const QString name =
            number <= 9 ? u"COM"_s + QString::number(number) : u"\\\\.\\COM"_s + QString::number(number);
        const QString path = u"\\\\.\\COM"_s + QString::number(number);
        // A port held by another program does not open and is not offered.
        const HANDLE handle = ::CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()), GENERIC_READ | GENERIC_WRITE, 0,
                                            nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            AList.append(name);
            ::CloseHandle(handle);
        }
    }
}
