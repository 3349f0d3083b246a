#pragma once
// An audio engine error as the tools report it: its message, with the system's text below it
// as the cause where there is one.

#include <string>

#include "vantrel/audio/sound_error.hpp"
#include "vantrel/base/error.hpp"

namespace vantrel::tools {

inline Error sound_error(const audio::SoundError& e) {
    const std::string source = e.source();
    if (source.empty()) return Error(e.message());
    return Error(source).context(e.message());
}

}  // namespace vantrel::tools
