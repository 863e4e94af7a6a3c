/*
 * POSIX half of DynamicLibrary and its helpers, over dlopen, dlsym and dlclose; paths pass through
 * unchanged.
 */
#include "dynamic_library.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <stdexcept>

namespace vd_test {

DynamicLibrary::DynamicLibrary(const std::string& path)
{
    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here; RTLD_LOCAL keeps
    // the producer's symbols out of later lookups.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr)
        throw std::runtime_error(std::string("dlopen: ") + dlerror());
}

DynamicLibrary::~DynamicLibrary()
{
    if (!keep_)
        unload();
}

void* DynamicLibrary::symbol(const char* name) const { return handle_ != nullptr ? dlsym(handle_, name) : nullptr; }

void DynamicLibrary::unload()
{
    if (handle_ != nullptr)
        dlclose(handle_);
    handle_ = nullptr;
}

bool is_loaded(const std::string& path)
{
    // RTLD_NOLOAD returns a handle only if the library is already loaded, adding a reference that
    // dlclose drops.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle);
    return true;
}

std::string native_path(std::string path) { return path; }

void set_environment_variable(const char* name, const char* value)
{
    if (value != nullptr)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

} // namespace vd_test
