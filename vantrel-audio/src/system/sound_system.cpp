/*
 * Collects sound commands in a queue that the caller empties with take_commands, and runs short
 * timed sequences in a fixed set of slots. play sends an id either straight to the queue or, when
 * the sequence bit is set, to a table sequence. The announce methods build their step lists from
 * small tables and the call pairs, then start them through start_built and start_sequence.
 * step_sequences must be called regularly, because it alone moves a started sequence past its
 * first step. The enabled, paused and sequences-allowed flags decide which requests get through.
 */
#include "vantrel/audio/sound_system.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace vantrel::audio {

namespace {

constexpr SequenceStep kEndStep{kStepEnd, kStepEnd};

// The chime that opens a call of the first voice set.
constexpr std::uint16_t kCallChime = 420;

// announce_indexed: the first step per index, and the second id by value / 5 (0: none).
constexpr SequenceStep kIndexedFirst[7] = {{194, 34}, {168, 40}, {169, 36}, {170, 38},
                                           {171, 38}, {193, 34}, {195, 0xFFFF}};
// Entries 1 and 26 stay 0, which announce_indexed reads as no second id. Entries 2 to 15 hold 174
// to 187, and entries 16 to 25 hold 196 to 205.
constexpr std::array<std::uint16_t, 27> kIndexedSecond = [] {
    std::array<std::uint16_t, 27> a{};
    a[0] = 195;
    for (std::uint16_t i = 0; i < 14; ++i) a[2 + i] = static_cast<std::uint16_t>(174 + i);
    for (std::uint16_t i = 0; i < 10; ++i) a[16 + i] = static_cast<std::uint16_t>(196 + i);
    return a;
}();

constexpr SequenceStep kPartsA[3] = {{193, 30}, {192, 36}, {212, 30}};  // a = 1, 2, 3
constexpr SequenceStep kPartsB[3] = {{209, 30}, {193, 30}, {192, 36}};  // b = 0, 1, 2
constexpr std::uint16_t kPartsC[7] = {167, 168, 169, 170, 210, 190, 194};
constexpr std::uint16_t kPartsCDelay = 28;

// Call pairs from this index on are the station calls.
constexpr std::size_t kFirstStationCall = 90;

}  // namespace

SoundSystem::SoundSystem(std::shared_ptr<const SoundTables> tables) : tables_(std::move(tables)) {}

// Every command passes through here, so a system that is not enabled queues nothing, whichever
// method was called.
void SoundSystem::queue(SoundCommand c) {
    if (enabled_ != 1) return;
    queue_.push_back(c);
}

void SoundSystem::record_history(SequenceRecord r) {
    if (keep_history_ != 1 || enabled_ == 0) return;
    // The oldest record makes room for the new one, so the history never grows past its limit when
    // nobody takes it.
    if (history_.size() >= kHistoryLimit) history_.pop_front();
    history_.push_back(std::move(r));
}

// Skips what play adds: the id is not checked for the sequence bit, a pause does not hold it back,
// and no history is written.
void SoundSystem::play_direct(std::uint16_t id) { queue(SoundCommand::make(SoundCommandKind::Play, id)); }

void SoundSystem::release(std::uint16_t id) { queue(SoundCommand::make(SoundCommandKind::Release, id)); }

void SoundSystem::set_pitch(std::uint16_t id, std::uint16_t value) {
    queue(SoundCommand::make(SoundCommandKind::SetPitch, id, value));
}

void SoundSystem::set_volume(std::uint16_t id, std::uint16_t value) {
    queue(SoundCommand::make(SoundCommandKind::SetVolume, id, value));
}

void SoundSystem::set_paused(std::uint8_t flag) {
    paused_ = flag;
    queue(SoundCommand::make(SoundCommandKind::Pause, 0, 0, flag));
}

// Leaves the slots alone, so a sequence in progress goes on to its next step. Ending sequences
// takes sequences_allowed_ at 0, which sub_step acts on.
void SoundSystem::stop_all() {
    if (enabled_ != 1) return;
    record_history(SequenceRecord::stop());
    queue(SoundCommand::make(SoundCommandKind::StopAll, 0));
}

void SoundSystem::play(std::uint16_t id) {
    if (enabled_ != 1) return;
    if ((id & kSequenceIdBit) != 0) {
        // The low twelve bits are the table index: 4101 starts sequence 5. This comes before the
        // pause check, so a sequence can take a slot during a pause, but its first sound is not
        // queued then.
        play_table_sequence(id & 0xFFFu);
        return;
    }
    if (paused_ != 0) return;
    record_history(SequenceRecord{{SequenceStep{id, 0}}, PlainSoundOrigin{id}});
    queue(SoundCommand::make(SoundCommandKind::Play, id));
}

void SoundSystem::play_table_sequence(std::size_t index) {
    if (index >= tables_->sequences.size()) return;
    const std::vector<SequenceStep>& steps = tables_->sequences[index];
    if (steps.empty()) return;
    start_sequence(steps, TableSequenceOrigin{index});
}

// Copies the steps into the first idle slot and queues the first sound at once. The request is
// dropped when sequences are blocked or no slot is free. Filling the slot with end steps first
// keeps leftovers of an older, longer sequence from being played.
void SoundSystem::start_sequence(std::span<const SequenceStep> steps, const SequenceOrigin& origin) {
    if (enabled_ != 1 || sequences_allowed_ == 0) return;
    const auto idle = std::ranges::find_if(slots_, [](const SequenceSlot& s) { return !s.active(); });
    if (idle == slots_.end()) return;
    SequenceSlot& slot = *idle;
    slot.steps.fill(kEndStep);
    std::size_t n = 0;
    while (n < steps.size() && n < kSequenceSteps && steps[n].id != kStepEnd) {
        slot.steps[n] = steps[n];
        ++n;
    }
    slot.index = 0;
    slot.counter = 0;
    record_history(SequenceRecord{std::vector<SequenceStep>(slot.steps.begin(), slot.steps.begin() + static_cast<std::ptrdiff_t>(n)),
                                  origin});
    const std::uint16_t first = slot.steps[0].id;
    // A nested sequence takes a slot of its own; with all four taken the nesting ends.
    if ((first & kSequenceIdBit) != 0) play_table_sequence(first & 0xFFFu);
    else if (paused_ == 0) queue(SoundCommand::make(SoundCommandKind::Play, first));
}

void SoundSystem::sub_step() {
    std::array<bool, kSequenceSlots> was_active{};
    bool stopped = false;
    for (std::size_t i = 0; i < kSequenceSlots; ++i) {
        SequenceSlot& slot = slots_[i];
        // Remembered before anything changes, because the counters are raised in a second pass for
        // the slots that were active at the start, even those that have just ended.
        was_active[i] = slot.active();
        if (!was_active[i]) continue;
        if (sequences_allowed_ == 0) {
            slot.index = 0xFFFF;
            stopped = true;
            continue;
        }
        const std::uint16_t c = slot.index;
        if (c > kSequenceSteps) {
            std::fputs("sound sequence slot past its last step\n", stderr);
            std::abort();
        }
        // The delay belongs to the current step and is the wait before the next one. A slot on its
        // last step therefore stays taken until that delay has passed too.
        if (static_cast<std::int16_t>(slot.counter) >= static_cast<std::int16_t>(slot.steps[c].delay)) {
            slot.counter = 0;
            if (c == kSequenceSteps || slot.steps[c + 1u].id == kStepEnd) {
                slot.index = 0xFFFF;
            } else {
                slot.index = static_cast<std::uint16_t>(c + 1);
                // Only step 0 may name a sequence; later ids go out as they stand.
                if (paused_ == 0) queue(SoundCommand::make(SoundCommandKind::Play, slot.steps[c + 1u].id));
            }
        }
    }
    // Raising the counter after the reset makes later steps start at 1. With delays of 30, step 1
    // comes at sub-step 31 and step 2 only 30 later, at 61.
    for (std::size_t i = 0; i < kSequenceSlots; ++i)
        if (was_active[i]) ++slots_[i].counter;
    if (stopped) record_history(SequenceRecord::stop());
}

void SoundSystem::step_sequences() {
    // A pause freezes the counters, so a sequence resumes where it stood. Otherwise each call
    // makes two sub-steps, and a delay of 30 lasts about 15 calls.
    if (paused_ != 0) return;
    sub_step();
    sub_step();
}

bool SoundSystem::sequence_active() const {
    return std::ranges::any_of(slots_, [](const SequenceSlot& s) { return s.active(); });
}

// The added end step makes steps[0] valid even when no part was chosen; such an empty list starts
// nothing.
void SoundSystem::start_built(std::vector<SequenceStep> steps, const SequenceOrigin& origin) {
    steps.push_back(kEndStep);
    if (steps[0].id != kStepEnd) start_sequence(steps, origin);
}

// An argument outside its table leaves that part out, which callers use by passing 0 for a. The
// values 3, 1, 0 give 212, 193 and 167.
void SoundSystem::announce_parts(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    std::vector<SequenceStep> steps;
    if (a >= 1 && a <= 3) steps.push_back(kPartsA[a - 1]);
    if (b <= 2) steps.push_back(kPartsB[b]);
    if (c <= 6) steps.push_back({kPartsC[c], kPartsCDelay});
    start_built(std::move(steps), PartsOrigin{a, b, c});
}

void SoundSystem::announce_call(std::uint32_t form, std::size_t index) {
    const std::vector<SequenceStep>& pairs = tables_->call_pairs;
    // The size is tested first, because the subtraction would wrap around on a shorter list.
    if (pairs.size() <= kFirstStationCall || index >= pairs.size() - kFirstStationCall) return;
    const SequenceStep p = pairs[index + kFirstStationCall];
    std::vector<SequenceStep> steps;
    // The station id picks the opening and closing sounds, and ids up to 273 also get a chime in
    // front. Form 0 ends by repeating the name, form 2 with the closing sound: id 280 in form 2
    // gives 273, 280, 274.
    if (form == 0 || form == 2) {
        std::uint16_t prefix = 273;
        std::uint16_t suffix = 274;
        if (p.id >= 301 && p.id <= 326) {
            prefix = 327;
            suffix = 328;
        } else if (p.id >= 327) {
            prefix = 360;
            suffix = 361;
        } else if (p.id <= 273) {
            steps.push_back({kCallChime, 70});
        }
        steps.push_back({prefix, 40});
        steps.push_back(p);
        steps.push_back(form == 0 ? p : SequenceStep{suffix, 0});
    } else if (form == 1) {
        if (p.id < 274) steps.push_back({kCallChime, 40});
        steps.push_back(p);
        steps.push_back(p);
    } else {
        return;
    }
    start_built(std::move(steps), CallOrigin{form, index});
}

void SoundSystem::announce_call_pair(std::size_t first, std::size_t second) {
    const std::vector<SequenceStep>& pairs = tables_->call_pairs;
    if (first >= pairs.size() || second >= pairs.size()) return;
    // The second index is heard first, so approach passes the station as second and the closing
    // phrase as first.
    start_built({pairs[second], pairs[first]}, CallPairOrigin{first, second});
}

void SoundSystem::announce_indexed(std::size_t index, std::int32_t value) {
    if (index >= std::size(kIndexedFirst)) return;
    const SequenceStep first = kIndexedFirst[index];
    // For index 0, a value of 65 picks entry 13 and gives 194 followed by 185. Values 5 to 9, and
    // 130 or more, find no second id and play the first alone. Negative values end up at entry 0.
    const std::int32_t pick = std::clamp(value / 5, 0, 26);  // division toward zero
    const std::uint16_t second = kIndexedSecond[static_cast<std::size_t>(pick)];
    if (second == 0) {
        play(first.id);
        return;
    }
    start_built({first, SequenceStep{second, 0}}, IndexedOrigin{value, index});
}

void SoundSystem::apply_requests(std::span<const SoundRequest> requests) {
    for (const SoundRequest& r : requests) {
        if (r.tag == 0) play(r.id);
        else release(r.id);
    }
}

void SoundSystem::set_sequence_log(std::uint8_t on) {
    keep_history_ = on;
    if (on == 0) history_.clear();
}

std::vector<SequenceRecord> SoundSystem::take_history() {
    std::vector<SequenceRecord> out(std::make_move_iterator(history_.begin()), std::make_move_iterator(history_.end()));
    history_.clear();
    return out;
}

std::vector<SoundCommand> SoundSystem::take_commands() {
    std::vector<SoundCommand> out;
    out.swap(queue_);
    return out;
}

// Only the tables survive. The queue, slots, history and pause flag all return to their initial
// state, so commands not yet taken are lost.
void SoundSystem::reset(std::uint8_t enabled, std::uint8_t keep_history) {
    SoundSystem fresh(tables_);
    fresh.enabled_ = enabled;
    fresh.keep_history_ = keep_history;
    *this = std::move(fresh);
}

// Works out, in sub-steps from the start, when each step of a list would sound, following the
// counting in sub_step without running it. Delays of 30 and 36 before the second and third step
// give 0, 31 and 67.
std::vector<std::uint32_t> sequence_start_times(std::span<const SequenceStep> steps) {
    std::vector<std::uint32_t> out;
    if (steps.empty() || steps[0].id == kStepEnd) return out;
    out.push_back(0);
    std::uint16_t t = 0;
    for (std::size_t k = 1; k < steps.size(); ++k) {
        if (steps[k].id == kStepEnd || steps[k].delay == kStepEnd) break;
        const auto d = static_cast<std::int16_t>(steps[k - 1].delay);
        // Step 1 waits its delay and one sub-step more; every later step at least one.
        const int wait = k == 1 ? std::max<int>(d, 0) + 1 : std::max<int>(d, 1);
        t = static_cast<std::uint16_t>(t + wait);
        out.push_back(t);
    }
    return out;
}

}  // namespace vantrel::audio
