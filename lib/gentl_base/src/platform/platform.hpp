#pragma once
// The one place that knows which operating system we run on. Everything
// else calls these functions; the build picks the implementation file.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace GenTL::Platform {

// Paths are UTF-8 on Windows and the file system's own bytes on POSIX: the
// form that the functions here take back.

// Absolute path of the shared library (or executable) that holds this code.
std::string own_module_path();
// Folder of own_module_path(), without a trailing separator.
std::string own_module_dir();
// Joins a folder and a file name with the platform's separator.
std::string join_path(std::string_view dir, std::string_view file);
// The last element of a path (after the last separator, or after a drive).
std::string path_file_name(std::string_view path);
bool file_exists(const std::string& path);
// A path in the narrow form that the C runtime's file functions use: on
// Windows the file-system code page, or the UTF-8 text itself where a
// character has no exact form there; on POSIX the path unchanged.
std::string file_system_narrow(std::string_view path);

// True once the process is ending with this library still loaded: on
// Windows the loader's detach notice for process exit has come, other
// threads are gone and nothing may be waited on or handed back; always
// false on POSIX, where an unload is an ordinary unload.
bool process_exiting();

// True while this library's unload runs where no other thread can end: on
// Windows from DllMain's detach notice on (FreeLibrary or process exit), as
// the loader's lock is held and every thread takes it on its way out;
// always false on POSIX. Code that runs then must not wait for a thread to
// end.
bool unload_blocks_thread_exit();

// Keeps the library that holds this code mapped until the process ends,
// however often it is unloaded from now on: for code that another library
// may still call (an SDK that keeps a callback of ours). False when it
// cannot: the loader refused, or, on Linux, the library's unload has begun
// (glibc settles what to unmap before the library's destructors run and
// unmaps it regardless). Windows honours it also from the static
// destructors of an unload (Wine does, and the library's code then stays;
// real Windows is not tested here).
bool pin_own_module();

// A library loaded by absolute path. No search path is consulted and no
// process-wide setting is changed; a relative path is refused.
class Library {
public:
    Library() = default;
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    Library(Library&& other) noexcept;
    Library& operator=(Library&& other) noexcept;

    // Empty library and the loader's text on failure.
    static Library load_absolute(const std::string& path, std::string* error = nullptr);
    bool loaded() const { return handle_ != nullptr; }
    void* symbol(const char* name) const;
    void unload();

private:
    explicit Library(void* h) : handle_(h) {}
    void* handle_ = nullptr;
};

// Debugger output channel. A line is written only while a debugger is
// attached, checked for every line.
bool debugger_attached();
void debugger_output(std::string_view line);
// Tests replace the "attached" test and the output; empty functions restore
// the real ones.
void set_debugger_hooks(std::function<bool()> attached, std::function<void(std::string_view)> output);

void yield_processor();

// Sleeping on a 32-bit word (Linux: futex; Windows: WaitOnAddress): sleeps
// while `word` holds `expected`, at most until `deadline_ns` on the steady
// clock (std::chrono::steady_clock, in nanoseconds; none: no limit). Returns
// when woken, when the word differs, at the deadline, or spuriously: the
// caller looks again. wake_all_on_word wakes every thread sleeping on the
// word. Unlike a condition variable, neither side takes a lock, so a woken
// thread costs no second system call.
void wait_on_word(const std::atomic<uint32_t>& word, uint32_t expected, std::optional<int64_t> deadline_ns);
void wake_all_on_word(std::atomic<uint32_t>& word);

// Makes every other thread of the process pass a full memory barrier
// before it returns (Linux: membarrier, private expedited; Windows:
// FlushProcessWriteBuffers), so that a thread that keeps its own accesses
// in order only against the compiler (std::atomic_signal_fence) is still
// ordered against the caller's: a store it made before the barrier is
// visible to the caller's loads after it, and its loads after the barrier
// see the caller's stores before it. False where the system refused; Wine's
// FlushProcessWriteBuffers does nothing and answers true, so a caller keeps
// a backstop of its own.
bool process_memory_barrier();

// UTF-16 to UTF-8, the one conversion of every text from the SDK and the
// system, the same on every system: each unit of an unpaired surrogate
// becomes U+FFFD (as Windows' WideCharToMultiByte without flags does it),
// the rest converts as it is. Nothing is refused, and texts that differ only
// after such a unit stay different.
std::string utf16_to_utf8(std::u16string_view text);
// For texts that must come through exactly, such as paths, where a replaced
// character would name another file: an unpaired surrogate gives the empty
// text.
std::string utf16_to_utf8_strict(std::u16string_view text);
// UTF-8 to UTF-16. Invalid input (a cut or overlong sequence, a surrogate,
// a value past U+10FFFF) gives the empty text.
std::u16string utf8_to_utf16(std::string_view text);

struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    std::array<uint8_t, 8> data4{};
    friend bool operator==(const Guid&, const Guid&) = default;
    friend auto operator<=>(const Guid&, const Guid&) = default;
};
// Braced upper-case registry form: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
std::string guid_to_string(const Guid& guid);
// Accepts the braced and the bare form, either case.
std::optional<Guid> guid_from_string(std::string_view text);

} // namespace GenTL::Platform
