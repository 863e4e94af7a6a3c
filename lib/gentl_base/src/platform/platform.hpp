#pragma once
// The one place that knows which operating system we run on. Everything
// else calls these functions; the build picks the implementation file.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace GenTL::Platform {

// Absolute path of the shared library (or executable) that holds this code.
std::string own_module_path();
// Folder of own_module_path(), without a trailing separator.
std::string own_module_dir();
// Joins a folder and a file name with the platform's separator.
std::string join_path(std::string_view dir, std::string_view file);
bool file_exists(const std::string& path);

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

// True while the process is ending (as opposed to the library being
// unloaded from a running process): then unload code touches nothing, as
// other threads are gone and the loader's lock is held.
bool process_exiting();

// UTF-16 <-> UTF-8. Invalid input gives an empty result.
std::string utf16_to_utf8(std::u16string_view text);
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
