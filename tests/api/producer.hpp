#pragma once
// A GenTL consumer's view of a producer: the library loaded with dlopen and
// every export resolved by name, plus the test producer's control functions.
#include "TestControl.h"
#include "gentl_consumer.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace ApiTest {

using namespace GenTL;

#define VD_TESTCTL_EXPORTS(X)                                                                                          \
    X(TestCtl_Reset)                                                                                                   \
    X(TestCtl_Script)                                                                                                  \
    X(TestCtl_LastCall)                                                                                                \
    X(TestCtl_CallCount)                                                                                               \
    X(TestCtl_LiveObjects)                                                                                             \
    X(TestCtl_WaitBlocked)                                                                                             \
    X(TestCtl_ReleaseGate)                                                                                             \
    X(TestCtl_SetTrace)                                                                                                \
    X(TestCtl_TakeTrace)

using vd_test::LastError;

class Producer : public vd_test::Cti {
public:
    // Loads the library and resolves every export (with the control
    // functions when asked); throws when one is missing.
    explicit Producer(const std::string& path, bool withControl = false) : vd_test::Cti(path)
    {
        if (withControl) {
#define VD_RESOLVE(name) name = resolve<P##name>(#name);
            VD_TESTCTL_EXPORTS(VD_RESOLVE)
#undef VD_RESOLVE
        }
    }

    // Needs an initialised library.
    LastError last_error() const
    {
        LastError out;
        char text[512] = {};
        size_t size = sizeof text;
        if (GCGetLastError(&out.code, text, &size) != GC_ERR_SUCCESS)
            throw std::runtime_error("GCGetLastError failed");
        out.text = text;
        return out;
    }

    // Closes every initialisation still open.
    void close_all() const
    {
        while (GCCloseLib() == GC_ERR_SUCCESS) {
        }
    }

#define VD_MEMBER(name) P##name name = nullptr;
    VD_TESTCTL_EXPORTS(VD_MEMBER)
#undef VD_MEMBER
};

// The test producer, loaded once per test program.
inline Producer& test_producer()
{
    static Producer producer(VD_TEST_PRODUCER_PATH, true);
    return producer;
}

template <class T>
uint64_t raw(T value)
{
    if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>)
        return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value));
    else
        return static_cast<uint64_t>(value);
}

// The handle and raw arguments of the last call of a fake operation.
struct RecordedCall {
    bool called = false;
    void* target = nullptr;
    std::vector<uint64_t> args;
};

inline RecordedCall last_call(const Producer& p, const char* op)
{
    RecordedCall call;
    uint64_t args[16] = {};
    size_t count = 16;
    call.called = p.TestCtl_LastCall(op, &call.target, args, &count) != 0;
    call.args.assign(args, args + std::min<size_t>(count, 16));
    return call;
}

} // namespace ApiTest
