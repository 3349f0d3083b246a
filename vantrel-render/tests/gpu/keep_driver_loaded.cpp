// The Vulkan loader unloads lavapipe with the last instance. The driver's own allocations,
// still referenced from its static data, would then look leaked to LeakSanitizer, in a library
// that can no longer be named. Kept loaded for the whole run, the driver needs no suppression
// and leak detection stays on for everything.

// (Under Wine the driver is the host's, outside the program: nothing to keep.)
#ifndef _WIN32
#include <dlfcn.h>

namespace {

const bool kept_loaded = [] {
    dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    return true;
}();

}  // namespace
#endif
