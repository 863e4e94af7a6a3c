#pragma once
// Loading a library as a consumer does, with the system's own loader
// (dlopen on POSIX, LoadLibraryW on Windows). Each system has its own
// implementation file; tests see only this.
#include <string>

namespace vd_test {

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    // Loads the file; throws std::runtime_error with the loader's text.
    explicit DynamicLibrary(const std::string& path);
    // Unloads, unless keep() was called.
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // The export's address, or null.
    void* symbol(const char* name) const;
    // Never unloaded: the library stays for the whole program.
    void keep() { keep_ = true; }
    void unload();
    bool loaded() const { return handle_ != nullptr; }

private:
    void* handle_ = nullptr;
    bool keep_ = false;
};

// Whether the library file is mapped in this process now.
bool is_loaded(const std::string& path);

// A copy of a library file beside the original, for a test that must load
// the library anew where an earlier load may stay pinned in the process for
// good. Beside it, because a library may load others from its own folder
// (the producer its SDK). Made under a random name that no other file has,
// and locked while the object lives: programs running at once, in any PID
// namespace, never share or remove each other's copies. Not thread-safe.
// The file goes with the object where the system lets it (Windows keeps a
// loaded library's file); a copy whose lock is free, the next copy made
// there removes.
class LibraryCopy {
public:
    // Throws std::filesystem::filesystem_error.
    explicit LibraryCopy(const std::string& original);
    ~LibraryCopy();
    LibraryCopy(const LibraryCopy&) = delete;
    LibraryCopy& operator=(const LibraryCopy&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
#ifdef _WIN32
    void* lock_; // a handle that only reads: the loader shares no writing
#else
    int lock_; // a descriptor of the copy, holding its flock
#endif
};

// A path as the system writes it (Windows: backslashes).
std::string native_path(std::string path);

// Sets a variable of the process's environment where a library loaded into
// the process reads it (the C runtime's getenv); null removes it.
void set_environment_variable(const char* name, const char* value);

} // namespace vd_test
