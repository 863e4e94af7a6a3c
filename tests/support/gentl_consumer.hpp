#pragma once
// A GenTL consumer's view of a producer file: the library loaded with the
// system's loader and every export resolved by name, plus typed answers of info queries.
#include "dynamic_library.hpp"
#include "gentl_exports.hpp"
#include "gentl_base/GenTL.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <string>

namespace vd_test {

// The last error of the calling thread, as a consumer reads it.
struct LastError {
    GenTL::GC_ERROR code = 0;
    std::string text;
};

// One loaded producer file.
class Cti {
public:
    // Loads the library and resolves every export; throws when one is
    // missing. keep: never unloaded (the library stays for the whole program).
    explicit Cti(const std::string& path, bool keep = false) : path_(path), library_(path)
    {
        if (keep)
            library_.keep();
#define VD_TEST_RESOLVE(name) name = resolve<GenTL::P##name>(#name);
        VD_TEST_GENTL_EXPORTS(VD_TEST_RESOLVE)
#undef VD_TEST_RESOLVE
        HandleMapCount = resolve<size_t (*)()>("HandleMapCount");
        ObjectTrackerCount = resolve<size_t (*)()>("ObjectTrackerCount");
        CloseWaitCount = resolve<size_t (*)()>("CloseWaitCount");
    }
    Cti(const Cti&) = delete;
    Cti& operator=(const Cti&) = delete;

#define VD_TEST_MEMBER(name) GenTL::P##name name = nullptr;
    VD_TEST_GENTL_EXPORTS(VD_TEST_MEMBER)
#undef VD_TEST_MEMBER
    size_t (*HandleMapCount)() = nullptr;
    size_t (*ObjectTrackerCount)() = nullptr;
    size_t (*CloseWaitCount)() = nullptr;

    const std::string& path() const { return path_; }

    // Code and text as GCGetLastError gives them (empty when it fails).
    LastError last_error() const
    {
        LastError e;
        char text[1024] = {};
        size_t size = sizeof(text);
        GCGetLastError(&e.code, text, &size);
        e.text = text;
        return e;
    }
    std::string last_error_text() const { return last_error().text; }

    // A further export (a test producer's control function); throws when missing.
    template <class F>
    F resolve(const char* name) const
    {
        void* symbol = library_.symbol(name);
        if (symbol == nullptr)
            throw std::runtime_error(std::string("missing export ") + name);
        return reinterpret_cast<F>(symbol);
    }

private:
    std::string path_;
    DynamicLibrary library_;
};

// ---------------------------------------------------------------- infos
// query(type*, buffer, size*) of any Get...Info function.
template <class Query>
std::string info_text(Query query, GenTL::GC_ERROR expected = GenTL::GC_ERR_SUCCESS)
{
    GenTL::INFO_DATATYPE type = 0;
    char buffer[4200] = {};
    size_t size = sizeof(buffer);
    EXPECT_EQ(query(&type, buffer, &size), expected);
    return buffer;
}
template <class T, class Query>
T info_value(Query query)
{
    GenTL::INFO_DATATYPE type = 0;
    T value{};
    size_t size = sizeof(value);
    EXPECT_EQ(query(&type, &value, &size), GenTL::GC_ERR_SUCCESS);
    return value;
}

} // namespace vd_test
