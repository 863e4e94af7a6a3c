#pragma once
// The simulated SDK's control table, from the library the producer loads
// (VD_SDK_PATH), for benchmarks that drive the cameras.
#include "vidorra/vidorra_sim_control.h"

#include <dlfcn.h>

#include <stdexcept>

inline const vdsim_control_table& sim()
{
    static const vdsim_control_table* table = [] {
        void* h = dlopen(VD_SDK_PATH, RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr)
            throw std::runtime_error(dlerror());
        auto get = reinterpret_cast<vdsim_get_control_fn>(dlsym(h, VDSIM_CONTROL_ENTRY));
        const vdsim_control_table* t = get != nullptr ? get() : nullptr;
        if (t == nullptr || t->version < 2)
            throw std::runtime_error("the simulator's control table is missing or too old");
        return t;
    }();
    return *table;
}
