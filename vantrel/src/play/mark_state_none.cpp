// The builds without a GPU layer have no window behind a run.

#include "vantrel/play/mark_state.hpp"

namespace vantrel::play {

MarkGraphics* mark_graphics(const RunGraphics*) { return nullptr; }

}  // namespace vantrel::play
