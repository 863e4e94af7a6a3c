#pragma once
// What each system's implementation file gives the shared part of the
// platform layer.
#include <string_view>

namespace GenTL::Platform {

// The debugger channel itself, without the test hooks.
bool os_debugger_attached();
void os_debugger_output(std::string_view line);

} // namespace GenTL::Platform
