/*
 * Reads the user's SID from the process token and returns it as text; a failed system call ends in
 * EOSError.
 */
#include "users/accountidentity.h"

#include <windows.h>

#include <sddl.h>

#include <memory>
#include <vector>

namespace {

[[noreturn]] void raiseLastOSError()
{
    // Read first, because later calls can overwrite the thread's last error.
    const DWORD code = GetLastError();
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    QString text = length ? QString::fromWCharArray(buffer, static_cast<qsizetype>(length)).trimmed() : QString();
    if (buffer)
        LocalFree(buffer);
    const QString message = QStringLiteral("System Error.  Code: %1.\r\n%2").arg(code).arg(text);
    throw EOSError(message.toStdString());
}

struct HandleCloser
{
    void operator()(HANDLE h) const { CloseHandle(h); }
};

} // namespace

QString CurrentWindowsSID()
{
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken))
        raiseLastOSError();
    // Closes the token on every way out, exceptions included.
    const std::unique_ptr<void, HandleCloser> token(rawToken);

    DWORD size = 0;
    // This call is expected to fail: without a buffer it only reports the size needed, as SIDs
    // vary in length.
    GetTokenInformation(rawToken, TokenUser, nullptr, 0, &size);
    if (size == 0)
        raiseLastOSError();
    std::vector<unsigned char> info(size);
    if (!GetTokenInformation(rawToken, TokenUser, info.data(), size, &size))
        raiseLastOSError();

    // The Sid pointer leads into info, so the buffer must live until the conversion is done.
    const auto* user = reinterpret_cast<const TOKEN_USER*>(info.data());
    LPWSTR sidText = nullptr;
    if (!ConvertSidToStringSidW(user->User.Sid, &sidText))
        raiseLastOSError();
    const QString sid = QString::fromWCharArray(sidText);
    // The system allocated this string, and LocalFree is its matching release.
    LocalFree(sidText);
    return sid;
}
