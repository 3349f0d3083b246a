#pragma once
// The game thread's producer of sound command words: a queue of commands between flushes, up
// to four announcement sequences stepped with the game's ticks, and the history of started
// sounds and sequences that the subtitle overlay times its lines by. No device, no mixing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "vantrel/audio/sound_command.hpp"
#include "vantrel/audio/sound_tables.hpp"

namespace vantrel::audio {

inline constexpr std::size_t kSequenceSlots = 4;
inline constexpr std::size_t kHistoryLimit = 256;

struct SequenceSlot {
    // 12 real steps at most; step 12 is always the terminator.
    std::array<SequenceStep, kSequenceSteps + 1> steps;
    std::uint16_t index = 0xFFFF;  // any value with the top bit set: idle
    std::uint16_t counter = 0;     // sub-steps since the current step started

    SequenceSlot() { steps.fill({kStepEnd, kStepEnd}); }
    bool active() const { return (index & 0x8000) == 0; }
    bool operator==(const SequenceSlot&) const = default;
};

// What started a history entry; the variant's index is the origin's kind.
struct PlainSoundOrigin {  // 0: SoundSystem::play of a sound
    std::uint16_t id = 0;
    bool operator==(const PlainSoundOrigin&) const = default;
};
struct TableSequenceOrigin {  // 1
    std::size_t index = 0;
    bool operator==(const TableSequenceOrigin&) const = default;
};
struct CallPairOrigin {  // 2
    std::size_t first = 0;
    std::size_t second = 0;
    bool operator==(const CallPairOrigin&) const = default;
};
struct IndexedOrigin {  // 3
    std::int32_t value = 0;
    std::size_t index = 0;
    bool operator==(const IndexedOrigin&) const = default;
};
struct PartsOrigin {  // 4
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::uint32_t c = 0;
    bool operator==(const PartsOrigin&) const = default;
};
struct CallOrigin {  // 5
    std::uint32_t form = 0;
    std::size_t index = 0;
    bool operator==(const CallOrigin&) const = default;
};
using SequenceOrigin = std::variant<PlainSoundOrigin, TableSequenceOrigin, CallPairOrigin,
                                    IndexedOrigin, PartsOrigin, CallOrigin>;

inline std::uint16_t origin_kind(const SequenceOrigin& o) {
    return static_cast<std::uint16_t>(o.index());
}

// One history entry: the steps started (up to the terminator) with their origin, or a stop
// marker (no origin, no steps).
struct SequenceRecord {
    std::vector<SequenceStep> steps;
    std::optional<SequenceOrigin> origin;

    static SequenceRecord stop() { return {}; }
    bool is_stop() const { return !origin.has_value(); }
    bool operator==(const SequenceRecord&) const = default;
};

// One request of a list handed over by the front: tag 0 plays, any other tag releases.
struct SoundRequest {
    std::uint8_t tag = 0;
    std::uint16_t id = 0;
};

class SoundSystem {
public:
    // Enabled, not paused, sequences allowed, no history.
    explicit SoundSystem(std::shared_ptr<const SoundTables> tables);

    // Command producers: each queues one command, and does nothing unless enabled is 1.
    void play_direct(std::uint16_t id);
    void release(std::uint16_t id);
    void set_pitch(std::uint16_t id, std::uint16_t value);
    void set_volume(std::uint16_t id, std::uint16_t value);
    // Stores the flag first, even while disabled.
    void set_paused(std::uint8_t flag);
    // Records a stop marker, then queues StopAll; the sequence slots keep running.
    void stop_all();

    // A sound, or (bit 0x1000) table sequence id & 0xFFF, which starts even while paused.
    void play(std::uint16_t id);
    void play_table_sequence(std::size_t index);
    // Takes the first idle slot for up to 12 steps of `steps` and plays step 0 at once.
    void start_sequence(std::span<const SequenceStep> steps, const SequenceOrigin& origin);
    // Once per game tick, after the tick's cues: two sub-steps of half a tick.
    void step_sequences();
    bool sequence_active() const;

    // The announcement builders.
    void announce_parts(std::uint32_t a, std::uint32_t b, std::uint32_t c);
    void announce_call(std::uint32_t form, std::size_t index);
    void announce_call_pair(std::size_t first, std::size_t second);
    void announce_indexed(std::size_t index, std::int32_t value);

    void apply_requests(std::span<const SoundRequest> requests);
    // Switching the log off empties the history.
    void set_sequence_log(std::uint8_t on);
    // The history, oldest first; the history is left empty (the log stays as it was).
    std::vector<SequenceRecord> take_history();
    // The queued commands, oldest first; the queue is left empty.
    std::vector<SoundCommand> take_commands();
    // A fresh system over the same tables, with these two flags.
    void reset(std::uint8_t enabled, std::uint8_t keep_history);

    void set_enabled(std::uint8_t v) { enabled_ = v; }
    void set_sequences_allowed(std::uint8_t v) { sequences_allowed_ = v; }
    std::uint8_t enabled() const { return enabled_; }
    std::uint8_t paused() const { return paused_; }
    std::uint8_t sequences_allowed() const { return sequences_allowed_; }
    std::uint8_t keep_history() const { return keep_history_; }

    const std::vector<SoundCommand>& queued() const { return queue_; }
    const std::deque<SequenceRecord>& history() const { return history_; }
    const std::array<SequenceSlot, kSequenceSlots>& slots() const { return slots_; }
    const SoundTables& tables() const { return *tables_; }

private:
    void queue(SoundCommand c);
    void record_history(SequenceRecord r);
    void start_built(std::vector<SequenceStep> steps, const SequenceOrigin& origin);
    void sub_step();

    std::vector<SoundCommand> queue_;
    std::deque<SequenceRecord> history_;
    std::shared_ptr<const SoundTables> tables_;
    std::array<SequenceSlot, kSequenceSlots> slots_{};
    std::uint8_t enabled_ = 1;
    std::uint8_t paused_ = 0;
    std::uint8_t sequences_allowed_ = 1;
    std::uint8_t keep_history_ = 0;
};

// The start of each step of a list in sub-steps, as step_sequences plays it when the list
// starts before a tick's stepping: 0 for step 0, max(delay 0, 0) + 1 for step 1, then
// max(delay k, 1) more for each step k + 1 (delays signed, sums in 16 bits). Empty for an
// empty list or a first id 0xFFFF; ends before a later step whose id or delay is 0xFFFF.
std::vector<std::uint32_t> sequence_start_times(std::span<const SequenceStep> steps);

}  // namespace vantrel::audio
