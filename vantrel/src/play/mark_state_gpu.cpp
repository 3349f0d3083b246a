// The window behind a run's graphics, in the builds with a GPU layer.

#include "vantrel/play/mark_state.hpp"
#include "vantrel/play/run_graphics_gpu.hpp"
#include "vantrel/window/graphics.hpp"

namespace vantrel::play {

MarkGraphics* mark_graphics(const RunGraphics* graphics) { return graphics ? graphics->window : nullptr; }

}  // namespace vantrel::play
