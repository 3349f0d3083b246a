#include "gpu/backend.hpp"

namespace vantrel::gpu::detail {

std::expected<std::shared_ptr<InstanceImpl>, Error> create_gl_instance(const InstanceOptions&) {
    return std::unexpected(Error("OpenGL instance: this build has no OpenGL backend"));
}

}  // namespace vantrel::gpu::detail
