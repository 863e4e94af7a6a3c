// Copies of a library file beside it, the same on every system.
#include "dynamic_library.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <climits>
#include <csignal>
#include <unistd.h>
#endif

#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

namespace vd_test {

namespace fs = std::filesystem;

namespace {

using ProcessId = unsigned long;

ProcessId this_process()
{
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<ProcessId>(::getpid());
#endif
}

// Only a process known to have ended says no: the copy of one that may still
// run is left to it.
bool may_run(ProcessId id)
{
#ifdef _WIN32
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (process == nullptr)
        return GetLastError() != ERROR_INVALID_PARAMETER;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
#else
    // Zero or a negative id would ask about a whole group of processes.
    if (id == 0 || id > static_cast<ProcessId>(INT_MAX))
        return true;
    return ::kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
#endif
}

// "<stem>.copy<process>-<count><ext>": the name a process gives its copies.
fs::path copy_name(const fs::path& original, ProcessId process, int count)
{
    fs::path name = original.stem();
    name += ".copy" + std::to_string(process) + "-" + std::to_string(count);
    name += original.extension();
    return name;
}

// The process that named the copy, or 0 for any other file. Compares the
// system's own form of the names, which needs no conversion that could fail.
ProcessId owner_of(const fs::path& name, const fs::path& original)
{
    fs::path prefix = original.stem();
    prefix += ".copy";
    const fs::path extension = original.extension();
    const auto& n = name.native();
    const auto& p = prefix.native();
    const auto& e = extension.native();
    if (n.size() <= p.size() + e.size() || n.compare(0, p.size(), p) != 0 ||
        n.compare(n.size() - e.size(), e.size(), e) != 0)
        return 0;
    const auto is_digit = [](auto c) { return c >= '0' && c <= '9'; };
    const size_t end = n.size() - e.size();
    size_t i = p.size();
    ProcessId id = 0;
    for (; i < end && is_digit(n[i]); ++i) {
        if (id > (std::numeric_limits<ProcessId>::max() - 9) / 10)
            return 0;
        id = id * 10 + static_cast<ProcessId>(n[i] - '0');
    }
    if (i == p.size() || i == end || n[i] != '-' || i + 1 == end)
        return 0;
    for (++i; i < end; ++i)
        if (!is_digit(n[i]))
            return 0;
    return id;
}

// Windows keeps the file of a library that stays loaded until its process
// ends; the next program to make a copy removes what ended processes left.
// Best effort: nothing here may fail a run.
void remove_leftovers(const fs::path& original, ProcessId self)
{
    std::error_code ec;
    for (fs::directory_iterator it(original.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& file = it->path();
        const ProcessId owner = owner_of(file.filename(), original);
        if (owner != 0 && owner != self && !may_run(owner)) {
            std::error_code ignored;
            fs::remove(file, ignored);
        }
    }
}

} // namespace

LibraryCopy::LibraryCopy(const std::string& original)
{
    static int copies = 0;
    const fs::path from(original);
    const ProcessId self = this_process();
    remove_leftovers(from, self);
    fs::path to = from;
    // An ended process that had the same id may have left the name; MinGW's
    // copy_file does not overwrite. A leftover that will not go is passed by.
    for (int tries = 0;; ++tries) {
        to.replace_filename(copy_name(from, self, ++copies));
        std::error_code ec;
        fs::remove(to, ec);
        if (!ec)
            break;
        if (tries == 100)
            throw fs::filesystem_error("cannot remove an earlier copy", to, ec);
    }
    fs::copy_file(from, to);
    path_ = to.string();
}

LibraryCopy::~LibraryCopy()
{
    std::error_code ignored; // Windows keeps the file of a loaded library
    fs::remove(path_, ignored);
}

} // namespace vd_test
