// A stand-in for the OpenGL backend's headless entry point until it is built: every OpenGL attempt
// fails with this message, and the bring-up goes on as it does for a backend without a driver.
#include "vantrel/gpu/gl_context.hpp"

namespace vantrel::gpu {

std::expected<std::shared_ptr<GlContext>, Error> create_headless_gl_context() {
    return std::unexpected(Error("this build has no OpenGL backend"));
}

}  // namespace vantrel::gpu
