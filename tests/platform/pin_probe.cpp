// A library that pins itself when asked, now or from its own unload, for the
// platform tests.
#include "platform.hpp"

#if defined(_WIN32)
#define PIN_PROBE_EXPORT __declspec(dllexport)
#else
#define PIN_PROBE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" PIN_PROBE_EXPORT int pin_probe_pin();
extern "C" PIN_PROBE_EXPORT int pin_probe_pin() { return GenTL::Platform::pin_own_module() ? 1 : 0; }

// From the static destructors of the library's unload, as the producer's
// unload guard asks, and reported to the program that unloads it.
using PinReport = void (*)(int pinned);
extern "C" PIN_PROBE_EXPORT void pin_probe_pin_at_unload(PinReport report);
extern "C" PIN_PROBE_EXPORT void pin_probe_pin_at_unload(PinReport report)
{
    struct AtUnload {
        PinReport report;
        ~AtUnload() { report(GenTL::Platform::pin_own_module() ? 1 : 0); }
    };
    static const AtUnload at_unload{report};
}

extern "C" PIN_PROBE_EXPORT int pin_probe_value();
extern "C" PIN_PROBE_EXPORT int pin_probe_value() { return 42; }
