// POSIX implementation of the platform layer.
#include "platform.hpp"

#include <dlfcn.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace GenTL::Platform {

namespace {
void anchor() {}

std::mutex g_hook_mutex;
std::function<bool()> g_attached_hook;
std::function<void(std::string_view)> g_output_hook;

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

std::string own_module_dir()
{
    std::string path = own_module_path();
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {};
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool file_exists(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Library::~Library() { unload(); }

Library::Library(Library&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }

Library& Library::operator=(Library&& other) noexcept
{
    if (this != &other) {
        unload();
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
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

bool debugger_attached()
{
    std::function<bool()> hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_attached_hook;
    }
    return hook ? hook() : tracer_attached_from_proc();
}

void debugger_output(std::string_view line)
{
    std::function<void(std::string_view)> hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_output_hook;
    }
    if (hook) {
        hook(line);
        return;
    }
    // The tracer reads our standard error.
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

void set_debugger_hooks(std::function<bool()> attached, std::function<void(std::string_view)> output)
{
    std::lock_guard lock(g_hook_mutex);
    g_attached_hook = std::move(attached);
    g_output_hook = std::move(output);
}

void yield_processor() { ::sched_yield(); }

// A POSIX process ends its threads only after the libraries' destructors have
// run, so unload code may do its work at exit too.
bool process_exiting() { return false; }

} // namespace GenTL::Platform
