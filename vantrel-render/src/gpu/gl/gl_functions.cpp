/*
 * Fills the entry point table by expanding the header's two function lists, so a name added to
 * either list is loaded here without further code, and turns error codes into text for messages.
 */
#include "gpu/gl/gl_functions.hpp"

#include <fmt/format.h>

namespace vantrel::gpu::gl {

std::string load_functions(GlContext& context, Functions& gl) {
    std::string missing;
// Loading goes on after a miss, so the later members are still filled; only the first missing name
// is kept, for instance "glGetError".
#define VANTREL_GL_LOAD(name, ret, params)                                                  \
    gl.name = reinterpret_cast<ret(VANTREL_GLAPI*) params>(context.proc_address("gl" #name)); \
    if (!gl.name && missing.empty()) missing = "gl" #name;
    VANTREL_GL_CORE_FUNCTIONS(VANTREL_GL_LOAD)
#undef VANTREL_GL_LOAD
#define VANTREL_GL_LOAD_OPTIONAL(name, ret, params) \
    gl.name = reinterpret_cast<ret(VANTREL_GLAPI*) params>(context.proc_address("gl" #name));
    VANTREL_GL_OPTIONAL_FUNCTIONS(VANTREL_GL_LOAD_OPTIONAL)
#undef VANTREL_GL_LOAD_OPTIONAL
    return missing;
}

std::string error_name(GLenum error) {
    switch (error) {
    case NO_ERROR: return "GL_NO_ERROR";
    case INVALID_ENUM: return "GL_INVALID_ENUM";
    case INVALID_VALUE: return "GL_INVALID_VALUE";
    case INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    case INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    default: return fmt::format("GL error {:#x}", error);
    }
}

}  // namespace vantrel::gpu::gl
