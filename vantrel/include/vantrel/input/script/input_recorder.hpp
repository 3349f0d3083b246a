#pragma once
// The inputs of a running game, kept as changes so that an issue mark can carry them as an
// input script; the sampling also reports the pad's View button going down, which asks for a
// mark.

#include <bitset>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vantrel/input/script/input_script.hpp"

namespace vantrel::script {

class InputRecorder {
public:
    // One tick: the key table (0 up, anything else down, by scan code) and the pad. True when
    // the pad's View button went down on this sample.
    bool sample(std::uint64_t tick, std::span<const std::uint8_t, 256> keys, const PadEntry& pad);
    // With the flag, a neutral present pad from tick 0 (the pad is the device in use at the
    // start); without it nothing.
    void note_no_pad(bool flag);
    // The script of the ticks after `from` up to and including `to`, written relative to
    // `from`; keys go down at relative tick 1 at the earliest, the pad in force at `from` is
    // written at 0. Reading it back gives the same key and pad states for every tick after
    // `from`, except that a span whose pad entries are all "off" writes no pad line.
    std::string write_script(std::uint64_t from, std::uint64_t to, std::optional<DeviceHint> hint) const;

private:
    struct KeyEvent {
        std::uint64_t tick;
        std::uint8_t code;
        bool down;
    };
    struct PadEvent {
        std::uint64_t tick;
        PadEntry pad;
    };
    std::vector<KeyEvent> key_events_;
    std::vector<PadEvent> pad_events_;
    std::bitset<256> down_;
    PadEntry last_pad_;
    bool view_held_ = false;
};

// A present pad's items as a pad line writes them ("lx=0" for the neutral pad).
std::string pad_text(const gamepad::PadSample& pad);

}  // namespace vantrel::script
