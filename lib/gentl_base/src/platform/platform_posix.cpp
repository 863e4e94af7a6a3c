// POSIX implementation of the platform layer.
#include "platform.hpp"
#include "platform_os.hpp"

#include <dlfcn.h>
#include <linux/futex.h>
#include <linux/membarrier.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace GenTL::Platform {

namespace {
void anchor() {}

// Set once this library's unload has begun: dlclose runs the destructor
// functions first, after glibc has settled that the library goes, and the
// static objects' destructors from the last of them (crtbegin's). exit runs
// the static objects' destructors first, and nothing is unmapped before the
// process ends, so a pin from them still holds.
std::atomic<bool> g_unloadBegun{false};
__attribute__((destructor)) void note_unload_begun() { g_unloadBegun.store(true, std::memory_order_release); }

bool tracer_attached_from_proc()
{
    FILE* f = std::fopen("/proc/self/status", "re");
    if (!f)
        return false;
    char line[256];
    bool attached = false;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            attached = std::strtol(line + 10, nullptr, 10) != 0;
            break;
        }
    }
    std::fclose(f);
    return attached;
}
} // namespace

std::string own_module_path()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&anchor), &info) == 0 || info.dli_fname == nullptr)
        return {};
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved) == nullptr)
        return info.dli_fname;
    return resolved;
}

bool pin_own_module()
{
    // glibc unmaps a library whose unload has begun whatever is asked now;
    // a reference taken then would only name a library that is gone.
    if (g_unloadBegun.load(std::memory_order_acquire))
        return false;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&anchor), &info) == 0 || info.dli_fname == nullptr)
        return false;
    // A reference that is never given back, on a library that is never
    // unmapped; in an executable (where dladdr names it) it changes nothing.
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

std::string join_path(std::string_view dir, std::string_view file)
{
    std::string out(dir);
    if (!out.empty() && out.back() != '/')
        out.push_back('/');
    out.append(file);
    return out;
}

std::string path_file_name(std::string_view path)
{
    const auto slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string file_system_narrow(std::string_view path) { return std::string(path); }

bool process_exiting() { return false; }

bool unload_blocks_thread_exit() { return false; }

bool file_exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Library Library::load_absolute(const std::string& path, std::string* error)
{
    if (path.empty() || path.front() != '/') {
        if (error)
            *error = "not an absolute path: " + path;
        return Library();
    }
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        if (error) {
            const char* e = ::dlerror();
            *error = e ? e : "dlopen failed";
        }
        return Library();
    }
    return Library(h);
}

void* Library::symbol(const char* name) const
{
    if (!handle_)
        return nullptr;
    return ::dlsym(handle_, name);
}

void Library::unload()
{
    if (handle_) {
        ::dlclose(handle_);
        handle_ = nullptr;
    }
}

bool os_debugger_attached() { return tracer_attached_from_proc(); }

// The tracer reads our standard error.
void os_debugger_output(std::string_view line) { (void)!::write(STDERR_FILENO, line.data(), line.size()); }

void yield_processor() { ::sched_yield(); }

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

void wait_on_word(const std::atomic<uint32_t>& word, uint32_t expected, std::optional<int64_t> deadline_ns)
{
    // The steady clock is CLOCK_MONOTONIC: the deadline is absolute on it.
    timespec deadline{};
    if (deadline_ns) {
        deadline.tv_sec = static_cast<time_t>(*deadline_ns / 1'000'000'000);
        deadline.tv_nsec = static_cast<long>(*deadline_ns % 1'000'000'000);
    }
    auto* address = const_cast<uint32_t*>(reinterpret_cast<const uint32_t*>(&word));
    ::syscall(SYS_futex, address, FUTEX_WAIT_BITSET_PRIVATE, expected, deadline_ns ? &deadline : nullptr, nullptr,
              FUTEX_BITSET_MATCH_ANY);
}

void wake_all_on_word(std::atomic<uint32_t>& word)
{
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

bool process_memory_barrier()
{
    // The process registers once, at the first barrier: 1 registered, -1
    // refused (a kernel before 4.14, or a filter on the call).
    static std::atomic<int> registered{0};
    int state = registered.load(std::memory_order_acquire);
    if (state == 0) {
        state = ::syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0 ? 1 : -1;
        registered.store(state, std::memory_order_release);
    }
    return state > 0 && ::syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0;
}

} // namespace GenTL::Platform
