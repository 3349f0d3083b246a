#pragma once
// The system's sound commands attributed to one trace row, as the sound comparisons take them.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vantrel/audio/sound_command.hpp"

namespace vantrel::tools::trace {

using audio::SoundCommand;
using audio::SoundCommandKind;

struct RowCommands {
    std::uint64_t row = 0;
    std::vector<SoundCommand> commands;
    bool operator==(const RowCommands&) const = default;
};

// "Play(1a)", "SetVolume(1a, 7f)", "StopAll", "Pause(true)": ids and values in lower-case
// hexadecimal, a value as its 16 bits (so -1 is ffff).
std::string debug_text(const SoundCommand& c);
// "[Play(1a), StopAll]".
std::string debug_text(std::span<const SoundCommand> commands);

}  // namespace vantrel::tools::trace
