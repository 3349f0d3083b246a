// Mesa's OpenGL driver is unloaded with SDL's last OpenGL window (and EGL's last display); the
// blocks it set up once, still referenced from its static data, would then look leaked to
// LeakSanitizer, in a library that can no longer be named. Kept loaded for the whole run, as the
// Vulkan driver is, the driver needs no suppression and leak detection stays on for everything.

// (Under Wine the driver is the host's, outside the program: nothing to keep.)
#ifndef _WIN32
#include <dlfcn.h>

namespace {

const bool gl_kept_loaded = [] {
    for (const char* library : {"libGLX_mesa.so.0", "libEGL_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
        dlopen(library, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    return true;
}();

}  // namespace
#endif
