#pragma once
// The producer as the benchmarks load it (VD_PRODUCER_PATH): every export
// resolved by name, once per program.
#include "gentl_base/GenTL.h"
#include "gentl_exports.hpp"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

struct Producer {
#define BENCH_MEMBER(name) GenTL::P##name name = nullptr;
    VD_TEST_GENTL_EXPORTS(BENCH_MEMBER)
#undef BENCH_MEMBER
    Producer()
    {
        void* h = dlopen(VD_PRODUCER_PATH, RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr)
            throw std::runtime_error(dlerror());
#define BENCH_RESOLVE(name) name = reinterpret_cast<GenTL::P##name>(dlsym(h, #name));
        VD_TEST_GENTL_EXPORTS(BENCH_RESOLVE)
#undef BENCH_RESOLVE
    }
    // The calling thread's last error text.
    std::string last_error() const
    {
        GenTL::GC_ERROR code = 0;
        char text[512] = {};
        size_t size = sizeof text;
        GCGetLastError(&code, text, &size);
        return text;
    }
};

inline Producer& producer()
{
    static Producer p;
    return p;
}
