// Win32 implementation of the platform layer.
#include "platform.hpp"
#include "platform_os.hpp"

#include <windows.h>

#include <locale.h>
#include <pthread.h>

#include <array>
#include <atomic>

// libstdc++'s own hook that frees its pool for exceptions thrown while
// memory is short (memory checkers call it at exit); no header declares it.
namespace __gnu_cxx {
void __freeres() noexcept;
} // namespace __gnu_cxx

namespace GenTL::Platform {

namespace {

HMODULE g_ownModule = nullptr;
std::atomic<bool> g_processExiting{false};
std::atomic<bool> g_detaching{false};

void anchor() {}

// The module that holds this code: the one DllMain recorded, or (in an
// executable, where DllMain never runs) the one that contains our address.
HMODULE own_module()
{
    if (g_ownModule != nullptr)
        return g_ownModule;
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&anchor), &module))
        return nullptr;
    return module;
}

std::wstring module_file_name_wide(HMODULE module)
{
    std::wstring path(1024, L'\0');
    DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    // Longer paths (with the \\?\ prefix) need a second, larger try.
    if (length == path.size() && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        path.assign(30000, L'\0');
        length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    }
    path.resize(length);
    return path;
}

// wchar_t and char16_t are both UTF-16 code units on Windows.
std::u16string_view as_u16(std::wstring_view text)
{
    return {reinterpret_cast<const char16_t*>(text.data()), text.size()};
}
std::wstring_view as_wide(std::u16string_view text)
{
    return {reinterpret_cast<const wchar_t*>(text.data()), text.size()};
}

std::wstring to_wide(std::string_view utf8)
{
    const std::u16string text = utf8_to_utf16(utf8);
    return std::wstring(as_wide(text));
}

std::string last_error_text(DWORD code)
{
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::wstring text(buffer != nullptr ? buffer : L"", length);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    std::string out = "error " + std::to_string(code);
    if (!text.empty())
        out += ": " + utf16_to_utf8(as_u16(text));
    return out;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// "C:\..." or "\\server\share\..." (forward slashes accepted too).
bool is_absolute(std::string_view path)
{
    if (path.size() >= 3 && path[1] == ':' && is_separator(path[2]))
        return (path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z');
    return path.size() >= 3 && is_separator(path[0]) && is_separator(path[1]);
}

// The code page of the C runtime's narrow file functions.
UINT file_system_code_page()
{
    if (___lc_codepage_func() == CP_UTF8)
        return CP_UTF8;
    return AreFileApisANSI() ? CP_ACP : CP_OEMCP;
}

// The C++ runtime and the thread library are linked into this DLL, so each
// load makes its own copy of their process-wide state, which expects to
// live as long as the process. Two parts of it outlive an unload unless
// they are given back here (docs/windows.md has what a load costs):
// - libstdc++'s 73 KiB pool for exceptions thrown while memory is short;
// - the TLS slot where winpthreads keeps its thread records: a process has
//   1088, and a load that finds none left aborts the process.
// Constructed before every other static object of the library, so
// destroyed after all of them: no code of ours runs after it at unload.
class LoadResources {
public:
    LoadResources() noexcept
    {
        // winpthreads takes its slot at its first pthread_self(), which
        // stores this thread's record there: the one slot that changes.
        constexpr DWORD slot_count = TLS_MINIMUM_AVAILABLE + 1024; // and the expansion slots
        std::array<void*, slot_count> before{};
        for (DWORD i = 0; i < slot_count; ++i)
            before[i] = TlsGetValue(i);
        (void)pthread_self();
        for (DWORD i = 0; i < slot_count; ++i) {
            if (before[i] != nullptr || TlsGetValue(i) == nullptr)
                continue;
            if (thread_slot_ != TLS_OUT_OF_INDEXES) {
                thread_slot_ = TLS_OUT_OF_INDEXES; // more than one: free none
                return;
            }
            thread_slot_ = i;
        }
    }
    ~LoadResources()
    {
        // An executable, or the end of the process: the memory goes with it.
        if (!g_detaching.load(std::memory_order_acquire) || g_processExiting.load(std::memory_order_acquire))
            return;
        __gnu_cxx::__freeres();
        if (thread_slot_ != TLS_OUT_OF_INDEXES)
            TlsFree(thread_slot_);
    }
    LoadResources(const LoadResources&) = delete;
    LoadResources& operator=(const LoadResources&) = delete;

private:
    DWORD thread_slot_ = TLS_OUT_OF_INDEXES;
};

__attribute__((init_priority(101))) LoadResources g_loadResources;

} // namespace

std::string own_module_path()
{
    HMODULE module = own_module();
    if (module == nullptr)
        return {};
    return utf16_to_utf8_strict(as_u16(module_file_name_wide(module)));
}

std::string join_path(std::string_view dir, std::string_view file)
{
    std::string out(dir);
    if (!out.empty() && !is_separator(out.back()))
        out.push_back('\\');
    out.append(file);
    return out;
}

std::string path_file_name(std::string_view path)
{
    size_t start = path.find_last_of("\\/");
    if (start == std::string_view::npos)
        start = path.size() >= 2 && path[1] == ':' ? 1 : std::string_view::npos;
    return std::string(start == std::string_view::npos ? path : path.substr(start + 1));
}

bool file_exists(const std::string& path)
{
    const DWORD attributes = GetFileAttributesW(to_wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string file_system_narrow(std::string_view path)
{
    const std::wstring wide = to_wide(path);
    if (wide.empty())
        return std::string(path);
    const UINT code_page = file_system_code_page();
    if (code_page == CP_UTF8)
        return std::string(path);
    // No best-fit replacement: a character without an exact counterpart
    // keeps the path in UTF-8 instead of naming another file.
    BOOL replaced = FALSE;
    const int size = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, &replaced);
    if (size <= 0 || replaced)
        return std::string(path);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                        nullptr, &replaced);
    return replaced ? std::string(path) : out;
}

bool pin_own_module()
{
    HMODULE module = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                              reinterpret_cast<LPCWSTR>(&anchor), &module) != FALSE;
}

bool process_exiting() { return g_processExiting.load(std::memory_order_acquire); }

bool unload_blocks_thread_exit() { return g_detaching.load(std::memory_order_acquire); }

Library Library::load_absolute(const std::string& path, std::string* error)
{
    if (!is_absolute(path)) {
        if (error)
            *error = "not an absolute path: " + path;
        return Library();
    }
    std::wstring wide = to_wide(path);
    if (wide.empty()) {
        if (error)
            *error = "not a valid UTF-8 path: " + path;
        return Library();
    }
    for (wchar_t& c : wide)
        if (c == L'/')
            c = L'\\';
    // The library's own dependencies resolve from its folder, then from the
    // system's; the search path of the process is never asked and never
    // changed.
    HMODULE h =
        LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (h == nullptr) {
        if (error)
            *error = last_error_text(GetLastError());
        return Library();
    }
    return Library(h);
}

void* Library::symbol(const char* name) const
{
    if (!handle_)
        return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

void Library::unload()
{
    if (handle_) {
        FreeLibrary(static_cast<HMODULE>(handle_));
        handle_ = nullptr;
    }
}

bool os_debugger_attached() { return IsDebuggerPresent() != FALSE; }

void os_debugger_output(std::string_view line)
{
    const std::u16string wide = utf8_to_utf16(line);
    if (!wide.empty() || line.empty()) {
        OutputDebugStringW(std::wstring(as_wide(wide)).c_str());
        return;
    }
    // Not UTF-8: the bytes as they are rather than nothing.
    OutputDebugStringA(std::string(line).c_str());
}

void yield_processor() { SwitchToThread(); }

} // namespace GenTL::Platform

// Runs under the loader's lock: record the module and nothing else. The C
// runtime calls this before it runs the static destructors, so a process
// exit is known to them.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved); // found by the loader
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        GenTL::Platform::g_ownModule = module;
        DisableThreadLibraryCalls(module);
    } else if (reason == DLL_PROCESS_DETACH) {
        // The static destructors run after this, still under the loader's lock.
        GenTL::Platform::g_detaching.store(true, std::memory_order_release);
        if (reserved != nullptr)
            GenTL::Platform::g_processExiting.store(true, std::memory_order_release);
    }
    return TRUE;
}
