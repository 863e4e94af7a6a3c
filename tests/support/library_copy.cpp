// Copies of a library file beside it, the same on every system.
#include "dynamic_library.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace vd_test {

namespace fs = std::filesystem;

namespace {

// Whoever holds a copy's lock owns it; a copy whose lock can be taken is
// left over by a run that has ended (its lock went with its process). The
// lock, not a process id, because runs in other PID namespaces may share
// the folder.
#ifdef _WIN32
using Handle = HANDLE;
const Handle no_handle = INVALID_HANDLE_VALUE;

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

// Far beyond the file's end: Windows' locks are mandatory, and one on the
// bytes the loader reads would keep it out.
bool try_lock(Handle file)
{
    OVERLAPPED at{};
    at.OffsetHigh = 0x40000000;
    return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

bool same_file(Handle a, Handle b)
{
    BY_HANDLE_FILE_INFORMATION x, y;
    return GetFileInformationByHandle(a, &x) != 0 && GetFileInformationByHandle(b, &y) != 0 &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

void release(Handle file) { CloseHandle(file); }

// Deletes the very file it locked, whatever its name names by then. The
// file of a library still loaded somewhere refuses.
void remove_if_unused(const fs::path& file)
{
    const Handle h =
        CreateFileW(file.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == no_handle)
        return;
    if (try_lock(h)) {
        FILE_DISPOSITION_INFO gone{};
        gone.DeleteFile = TRUE;
        SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
    }
    CloseHandle(h);
}

bool write_all(Handle to, const char* data, size_t size)
{
    while (size > 0) {
        DWORD done = 0;
        if (WriteFile(to, data, static_cast<DWORD>(size), &done, nullptr) == 0)
            return false;
        data += done;
        size -= done;
    }
    return true;
}

// The original's bytes into the new file; an error says what failed.
std::error_code copy_contents(const fs::path& from, Handle to)
{
    const Handle in = CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == no_handle)
        return last_error();
    std::vector<char> buffer(1 << 16);
    std::error_code ec;
    for (;;) {
        DWORD got = 0;
        if (ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) == 0) {
            ec = last_error();
            break;
        }
        if (got == 0)
            break;
        if (!write_all(to, buffer.data(), got)) {
            ec = last_error();
            break;
        }
    }
    CloseHandle(in);
    return ec;
}

// A new file of this name with the original's bytes, and its lock held on a
// handle that only reads: the loader shares no writing, so the writing handle
// is closed before anyone loads the copy. It shares no deletion either, so
// no cleaner can open the file to delete it before it is locked.
Handle create_locked(const fs::path& from, const fs::path& to, std::error_code& ec)
{
    const Handle writer = CreateFileW(to.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writer == no_handle) {
        ec = last_error();
        return no_handle;
    }
    const Handle reader = CreateFileW(to.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (reader == no_handle || !try_lock(reader) || !same_file(reader, writer)) {
        // Not ours to remove: a cleaner holds it, or the name has moved on.
        ec = std::make_error_code(std::errc::device_or_resource_busy);
        if (reader != no_handle)
            CloseHandle(reader);
        CloseHandle(writer);
        return no_handle;
    }
    ec = copy_contents(from, writer);
    CloseHandle(writer);
    if (ec) {
        DeleteFileW(to.c_str());
        CloseHandle(reader);
        return no_handle;
    }
    return reader;
}

// Our lock still held, the name still names our file.
void remove_own(const fs::path& file) { DeleteFileW(file.c_str()); }

// A name whose file is being deleted refuses access.
bool name_taken(const std::error_code& ec)
{
    return ec.value() == ERROR_FILE_EXISTS || ec.value() == ERROR_ALREADY_EXISTS || ec.value() == ERROR_ACCESS_DENIED ||
           ec == std::errc::device_or_resource_busy;
}
#else
using Handle = int;
const Handle no_handle = -1;

std::error_code last_error() { return {errno, std::system_category()}; }

// flock, not fcntl: the loader opens and closes the file, which would end an
// fcntl lock of this process.
bool try_lock(Handle file)
{
    int r;
    do
        r = ::flock(file, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    return r == 0;
}

// Whether the name still names the file open here: a cleaner may have
// removed it, and another file taken the name, before the lock was ours.
bool names(const fs::path& file, Handle open)
{
    struct stat a, b;
    return ::fstat(open, &a) == 0 && ::stat(file.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
           S_ISREG(a.st_mode);
}

void release(Handle file) { ::close(file); }

void remove_if_unused(const fs::path& file)
{
    const Handle fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd == no_handle)
        return;
    if (try_lock(fd) && names(file, fd))
        ::unlink(file.c_str());
    ::close(fd);
}

std::error_code write_all(Handle to, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t done = ::write(to, data, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            return last_error();
        if (done == 0)
            return std::make_error_code(std::errc::io_error);
        data += done;
        size -= static_cast<size_t>(done);
    }
    return {};
}

std::error_code copy_contents(Handle in, Handle to)
{
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return last_error();
        if (got == 0)
            return {};
        if (const std::error_code ec = write_all(to, buffer.data(), static_cast<size_t>(got)))
            return ec;
    }
}

// A new file of this name with the original's bytes and its mode, its lock
// held on the descriptor returned.
Handle create_locked(const fs::path& from, const fs::path& to, std::error_code& ec)
{
    const Handle in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat original;
    if (in == no_handle || ::fstat(in, &original) != 0) {
        ec = last_error();
        if (in != no_handle)
            ::close(in);
        return no_handle;
    }
    const Handle fd = ::open(to.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, original.st_mode & 0777);
    if (fd == no_handle) {
        ec = last_error();
        ::close(in);
        return no_handle;
    }
    if (!try_lock(fd) || !names(to, fd)) {
        // Not ours to remove: a cleaner holds it, or has removed it.
        ec = std::make_error_code(std::errc::device_or_resource_busy);
        ::close(fd);
        ::close(in);
        return no_handle;
    }
    ec = copy_contents(in, fd);
    ::close(in);
    if (ec) {
        ::unlink(to.c_str());
        ::close(fd);
        return no_handle;
    }
    return fd;
}

void remove_own(const fs::path& file) { ::unlink(file.c_str()); }

bool name_taken(const std::error_code& ec)
{
    return ec == std::errc::file_exists || ec == std::errc::device_or_resource_busy;
}
#endif

// Random bits, so that runs in any namespace pick names apart; the
// exclusive creation settles whatever still meets.
std::uint64_t random_bits()
{
    try {
        std::random_device device;
        return (std::uint64_t{device()} << 32) ^ device();
    } catch (...) {
        return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
}

// "<stem>.copy<16 hex digits>-<count><ext>".
fs::path copy_name(const fs::path& original, std::uint64_t bits, unsigned count)
{
    char tag[17];
    std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(bits));
    fs::path name = original.stem();
    name += ".copy" + std::string(tag) + "-" + std::to_string(count);
    name += original.extension();
    return name;
}

// Whether the name is one that a copy of the original gets: hex digits, a
// dash, digits (older names, of process ids, fit too). Compares the system's
// own form of the names, which needs no conversion that could fail.
bool is_copy_name(const fs::path& name, const fs::path& original)
{
    fs::path prefix = original.stem();
    prefix += ".copy";
    const fs::path extension = original.extension();
    const auto& n = name.native();
    const auto& p = prefix.native();
    const auto& e = extension.native();
    if (n.size() <= p.size() + e.size() || n.compare(0, p.size(), p) != 0 ||
        n.compare(n.size() - e.size(), e.size(), e) != 0)
        return false;
    const auto is_digit = [](auto c) { return c >= '0' && c <= '9'; };
    const auto is_hex = [&](auto c) { return is_digit(c) || (c >= 'a' && c <= 'f'); };
    const size_t end = n.size() - e.size();
    size_t i = p.size();
    while (i < end && is_hex(n[i]))
        ++i;
    if (i == p.size() || i == end || n[i] != '-' || i + 1 == end)
        return false;
    for (++i; i < end; ++i)
        if (!is_digit(n[i]))
            return false;
    return true;
}

// Best effort: nothing here may fail a run.
void remove_leftovers(const fs::path& original)
{
    std::error_code ec;
    for (fs::directory_iterator it(original.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& file = it->path();
        if (is_copy_name(file.filename(), original))
            remove_if_unused(file);
    }
}

} // namespace

LibraryCopy::LibraryCopy(const std::string& original)
{
    static unsigned copies = 0;
    const fs::path from(original);
    remove_leftovers(from);
    fs::path to = from;
    for (int tries = 0;; ++tries) {
        to.replace_filename(copy_name(from, random_bits(), ++copies));
        std::error_code ec;
        const Handle lock = create_locked(from, to, ec);
        if (lock != no_handle) {
            lock_ = lock;
            break;
        }
        if (!name_taken(ec) || tries == 100)
            throw fs::filesystem_error("cannot make a copy", from, to, ec);
    }
    path_ = to.string();
}

LibraryCopy::~LibraryCopy()
{
    // Windows keeps the file of a loaded library; a later run removes it.
    remove_own(path_);
    release(lock_);
}

} // namespace vd_test
