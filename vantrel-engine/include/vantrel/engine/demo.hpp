#pragma once
// The attract demo drives: recorded lever positions stored in the executable that drive the
// train without a player while the title screen waits. DemoDrive is what the executable holds;
// DemoRun is a drive in progress inside a Drive.

#include <array>
#include <cstdint>
#include <expected>
#include <vector>

#include "vantrel/formats/format_error.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/stage_tables.hpp"

namespace vantrel::engine {

inline constexpr std::uint32_t kDemoInputsVa = 0x467B20;
inline constexpr std::size_t kDemoInputCount = 6000;
inline constexpr std::uint32_t kDemoEventsVa = 0x459338;
// Index in the inputs where the long demo's stream begins.
inline constexpr std::uint64_t kDemoLongOffset = 2652;
// Demo ticks played before the train is left standing.
inline constexpr std::uint32_t kShortDemoTicks = 1600;
inline constexpr std::uint32_t kLongDemoTicks = 3250;
// An input byte: bits 0-2 the power notch, bit 3 the horn held, bits 4-7 the brake notch;
// this value ends a stream.
inline constexpr std::uint8_t kDemoStreamEnd = 0xFF;

struct DemoDrive {
    std::vector<std::uint8_t> inputs;  // one byte per tick
    std::vector<StageEvent> events;    // the long demo's course events
    std::uint64_t long_offset = kDemoLongOffset;

    // Fails with the image reader's error when the inputs lie outside the image, and as
    // read_stage_records does for the event list.
    static std::expected<DemoDrive, FormatError> load(const PeImage& image);
    bool operator==(const DemoDrive&) const = default;
};

// The lever state of the last demo tick, for the title screen.
struct DemoInput {
    std::uint8_t horn_held = 0;
    std::uint8_t horn_pressed = 0;
    std::uint8_t ats_confirm = 0;  // always 0
    std::uint8_t power = 0;
    std::uint8_t brake = 0;
    bool operator==(const DemoInput&) const = default;
};

struct DemoRun {
    std::vector<std::uint8_t> inputs;
    std::vector<StageEvent> events;
    std::uint64_t long_offset = kDemoLongOffset;
    std::uint64_t position = 0;  // the next input index within the stream
    std::uint8_t horn_prev = 0;  // the horn bit of the previous input
    std::uint32_t tick = 0;      // demo ticks played
    bool long_demo = false;
    DemoInput last_input;

    static DemoRun make(const DemoDrive& demo, bool long_demo);
    std::uint32_t limit() const { return long_demo ? kLongDemoTicks : kShortDemoTicks; }
    bool operator==(const DemoRun&) const = default;
};

}  // namespace vantrel::engine
