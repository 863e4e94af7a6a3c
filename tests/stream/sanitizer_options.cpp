// An allocation that cannot be met must come back as a failure the stream
// can answer (-1021), not end the process: the sanitizers' allocators
// abort on such requests unless told otherwise.
#define VD_SANITIZER_HOOK extern "C" __attribute__((visibility("default"), used))

// The sanitizers' runtimes look these up by name.
VD_SANITIZER_HOOK const char* __asan_default_options();
VD_SANITIZER_HOOK const char* __tsan_default_options();

VD_SANITIZER_HOOK const char* __asan_default_options() { return "allocator_may_return_null=1"; }
VD_SANITIZER_HOOK const char* __tsan_default_options() { return "allocator_may_return_null=1"; }
