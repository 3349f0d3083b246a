// The game's sound log: the reader over any text; what it reads, written again in the game's
// own line form, must read back the same.
#include <string>

#include <fmt/format.h>

#include "trace/sound/sound_log.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel::tools::trace;
    const auto lines = parse_sound_log(vantrel::fuzz::text(vantrel::fuzz::input(data, size)));
    if (!lines) return 0;
    std::string again;
    for (const SoundLogLine& line : *lines) {
        again += fmt::format("{} {}", line.app_tick, line.drive_tick);
        for (const LoggedCommand& c : line.commands) {
            again += c.queued ? " q" : " ";
            switch (c.kind) {
            case SoundCommandKind::Play: again += fmt::format("P{:x}", c.id); break;
            case SoundCommandKind::Release: again += fmt::format("R{:x}", c.id); break;
            case SoundCommandKind::StopAll: again += 'X'; break;
            case SoundCommandKind::SetPitch: again += fmt::format("S{:x}={}", c.id, c.value); break;
            case SoundCommandKind::SetVolume: again += fmt::format("V{:x}={}", c.id, c.value); break;
            default: __builtin_trap();
            }
        }
        again += '\n';
    }
    const auto back = parse_sound_log(again);
    if (!back || *back != *lines) __builtin_trap();
    return 0;
}
