// Autostart on Windows: a string value in the current user's Run key, which the shell runs at logon.
// The registry work is plain Win32 on wide strings; only the edges see QString.
#include "base/autostart.h"

#include <windows.h>

#include <stdexcept>
#include <string>

namespace {

const wchar_t* const RunKeyPath = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::string systemMessage(LSTATUS code)
{
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::wstring text = length ? std::wstring(buffer, length) : std::wstring();
    if (buffer)
        LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    std::string narrow;
    if (!text.empty()) {
        const int size =
            WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
        narrow.resize(static_cast<size_t>(size));
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), narrow.data(), size, nullptr,
                            nullptr);
    }
    return "System Error.  Code: " + std::to_string(code) + ".\r\n" + narrow;
}

class TRunKey
{
public:
    // For writing the key is created when it is missing; for reading it is only opened.
    explicit TRunKey(bool forWriting)
    {
        const LSTATUS status = forWriting
                                   ? RegCreateKeyExW(HKEY_CURRENT_USER, RunKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                                     KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &FKey, nullptr)
                                   : RegOpenKeyExW(HKEY_CURRENT_USER, RunKeyPath, 0, KEY_QUERY_VALUE, &FKey);
        if (status != ERROR_SUCCESS)
            FKey = nullptr;
    }
    ~TRunKey()
    {
        if (FKey)
            RegCloseKey(FKey);
    }
    TRunKey(const TRunKey&) = delete;
    TRunKey& operator=(const TRunKey&) = delete;

    bool isOpen() const { return FKey != nullptr; }

    void writeString(const std::wstring& name, const std::wstring& data) const
    {
        const DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
        const LSTATUS status =
            RegSetValueExW(FKey, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()), bytes);
        if (status != ERROR_SUCCESS)
            throw std::runtime_error(systemMessage(status));
    }
    // A value that is not there is already removed.
    void deleteValue(const std::wstring& name) const
    {
        const LSTATUS status = RegDeleteValueW(FKey, name.c_str());
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
            throw std::runtime_error(systemMessage(status));
    }
    bool hasValue(const std::wstring& name) const
    {
        return RegQueryValueExW(FKey, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    }

private:
    HKEY FKey = nullptr;
};

// Inside double quotes a backslash before the closing quote would escape it; doubling a trailing one keeps
// a folder such as "D:\" one argument.
std::wstring quoted(const std::wstring& path)
{
    std::wstring text = path;
    for (wchar_t& c : text) {
        if (c == L'/')
            c = L'\\';
    }
    if (!text.empty() && text.back() == L'\\')
        text += L'\\';
    return L"\"" + text + L"\"";
}

} // namespace

QString TAutostart::EntryLocation()
{
    return QStringLiteral("HKEY_CURRENT_USER\\") + QString::fromStdWString(RunKeyPath);
}

QString TAutostart::CommandLine() const
{
    std::wstring line = quoted(FProgramPath.toStdWString()) + L" /silent";
    if (!FDataDir.isEmpty())
        line += L" --data-dir " + quoted(FDataDir.toStdWString());
    return QString::fromStdWString(line);
}

void TAutostart::writeEntry() const
{
    const TRunKey key(true);
    if (!key.isOpen())
        throw std::runtime_error("can't open registry key");
    key.writeString(EntryName().toStdWString(), CommandLine().toStdWString());
}

void TAutostart::removeEntry() const
{
    const TRunKey key(true);
    if (!key.isOpen())
        throw std::runtime_error("can't open registry key");
    key.deleteValue(EntryName().toStdWString());
}

bool TAutostart::entryExists() const
{
    const TRunKey key(false);
    return key.isOpen() && key.hasValue(EntryName().toStdWString());
}
