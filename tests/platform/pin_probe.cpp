// A library that pins itself when asked, for the platform tests.
#include "platform.hpp"

#if defined(_WIN32)
#define PIN_PROBE_EXPORT __declspec(dllexport)
#else
#define PIN_PROBE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" PIN_PROBE_EXPORT int pin_probe_pin();
extern "C" PIN_PROBE_EXPORT int pin_probe_pin() { return GenTL::Platform::pin_own_module() ? 1 : 0; }

extern "C" PIN_PROBE_EXPORT int pin_probe_value();
extern "C" PIN_PROBE_EXPORT int pin_probe_value() { return 42; }
