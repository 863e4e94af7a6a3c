/*
 * Windows half of DynamicLibrary and its helpers: paths are turned to backslashes and UTF-16, and
 * modules are managed with LoadLibraryW, GetProcAddress and FreeLibrary.
 */
#include "dynamic_library.hpp"

#include <windows.h>

#include <cstdlib>
#include <stdexcept>

namespace vd_test {

namespace {

std::wstring wide_path(const std::string& path)
{
    const std::string native = native_path(path);
    // The first call only measures the result; a size of 0 (an empty path or a conversion failure)
    // gives an empty string.
    const int size = MultiByteToWideChar(CP_UTF8, 0, native.data(), static_cast<int>(native.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, native.data(), static_cast<int>(native.size()), out.data(), size);
    return out;
}

} // namespace

DynamicLibrary::DynamicLibrary(const std::string& path)
{
    // The error text carries GetLastError's number, not a message.
    handle_ = LoadLibraryW(wide_path(path).c_str());
    if (handle_ == nullptr)
        throw std::runtime_error("LoadLibraryW(" + path + ") failed with error " + std::to_string(GetLastError()));
}

DynamicLibrary::~DynamicLibrary()
{
    if (!keep_)
        unload();
}

void* DynamicLibrary::symbol(const char* name) const
{
    return handle_ != nullptr ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name)) : nullptr;
}

void DynamicLibrary::unload()
{
    if (handle_ != nullptr)
        FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
}

// GetModuleHandleW adds no reference, so there is nothing to release, unlike the POSIX check.
bool is_loaded(const std::string& path) { return GetModuleHandleW(wide_path(path).c_str()) != nullptr; }

std::string native_path(std::string path)
{
    // For example, "a/b.cti" becomes "a\b.cti".
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

void set_environment_variable(const char* name, const char* value)
{
    // _putenv_s changes the C runtime's copy, which the library's getenv
    // reads, and the process's; an empty value removes the variable.
    _putenv_s(name, value != nullptr ? value : "");
}

} // namespace vd_test
