#pragma once
// REPLAY.DAT: the kept input recordings of stage runs, beside the save in the home folder.
// The system's own format: a magic line, the store's changed flag and four nested counted
// lists (groups per difficulty, kept replays per select stage, tracks per stage of the run,
// input samples).

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "vantrel/formats/format_error.hpp"

namespace vantrel {

// One input sample; 35 bytes in the file.
struct ReplayRecord {
    std::uint32_t index = 0;  // position in its track
    bool valid = false;
    float distance = 0.0f;
    std::uint32_t tick = 0;
    std::int32_t value = 0;
    float speed = 0.0f;       // km/h
    std::uint8_t power_notch = 0;
    std::uint8_t brake_notch = 0;
    std::uint32_t buttons_a = 0;  // complemented button masks
    std::uint32_t buttons_b = 0;
    std::uint32_t buttons_c = 0;
    bool operator==(const ReplayRecord&) const = default;
};

struct ReplayTrack {
    std::uint32_t stage = 0;
    bool recording = false;
    std::int32_t mark = -1;
    std::vector<ReplayRecord> records;
    bool operator==(const ReplayTrack&) const = default;
};

struct KeptReplay {
    std::uint32_t stage = 0;  // select stage number
    bool kept = false;
    std::vector<ReplayTrack> tracks;
    bool operator==(const KeptReplay&) const = default;
};

struct ReplayGroup {
    std::uint32_t difficulty = 0;
    bool active = false;
    std::vector<KeptReplay> replays;
    bool operator==(const ReplayGroup&) const = default;
};

struct ReplayFile {
    bool changed = false;
    std::vector<ReplayGroup> groups;

    // Failures carry "REPLAY.DAT". Bytes after the last group are ignored.
    static std::expected<ReplayFile, FormatError> read(std::span<const std::uint8_t> bytes);
    // Never fails; an empty store is 15 bytes.
    static std::vector<std::uint8_t> write(const ReplayFile& file);

    bool operator==(const ReplayFile&) const = default;
};

}  // namespace vantrel
