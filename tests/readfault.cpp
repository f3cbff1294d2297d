// Loaded into kasjer-cli by the fault table (LD_PRELOAD): while the file named by KASJER_READ_FAULT_FLAG exists,
// every read of an inbox printout file (a .txt under printouts/) fails with EIO, as a failing disk would.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

// Stands in front of the C library's open, openat, their 64-bit variants, read and close. Opening
// a file records in watched, indexed by descriptor, whether its path is a printout; read looks
// that mark up together with the flag file, and close clears it. Descriptors of 4096 and above are
// not marked, so their reads pass through unchanged.
constexpr int MaxFd = 4096;
std::atomic<bool> watched[MaxFd];

bool isPrintout(const char* path)
{
    if (!path || !std::strstr(path, "/printouts/"))
        return false;
    const std::size_t n = std::strlen(path);
    return n > 4 && std::strcmp(path + n - 4, ".txt") == 0;
}

int note(int fd, const char* path)
{
    // A failed open gives -1, which must not become an index. Storing false for other paths also
    // overwrites a stale mark on a reused number.
    if (fd >= 0 && fd < MaxFd)
        watched[fd] = isPrintout(path);
    return fd;
}

bool failing(int fd)
{
    // Asked anew on each read, so creating or removing the flag file takes effect on descriptors
    // that are already open.
    const char* flag = std::getenv("KASJER_READ_FAULT_FLAG");
    return fd >= 0 && fd < MaxFd && watched[fd] && flag && ::access(flag, F_OK) == 0;
}

template <typename F> F next(const char* name)
{
    // RTLD_NEXT finds the definition after this library; calling open or read by name would
    // re-enter the wrapper.
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

mode_t modeOf(int flags, va_list args)
{
    // The caller passes a mode only with these flags, and reading an absent argument is undefined.
    // O_TMPFILE has several bits, one shared with O_DIRECTORY, hence the comparison with the whole
    // mask.
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(args, int)) : 0;
}

} // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    return note(real(path, flags, mode), path);
}

int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    static const auto real = next<int (*)(const char*, int, ...)>("open64");
    return note(real(path, flags, mode), path);
}

int openat(int dir, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    return note(real(dir, path, flags, mode), path);
}

int openat64(int dir, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat64");
    return note(real(dir, path, flags, mode), path);
}

ssize_t read(int fd, void* buffer, size_t size)
{
    if (failing(fd)) {
        errno = EIO;
        return -1;
    }
    static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    return real(fd, buffer, size);
}

int close(int fd)
{
    // Cleared before the real close: afterwards another thread may already have been given the
    // same number and marked it.
    if (fd >= 0 && fd < MaxFd)
        watched[fd] = false;
    static const auto real = next<int (*)(int)>("close");
    return real(fd);
}
}
