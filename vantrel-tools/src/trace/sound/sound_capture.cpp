/*
 * Steps a stage's sound cues alongside a replayed drive and files the resulting commands under
 * trace rows. The observer takes a cue snapshot before each tick, then hands it with the tick's
 * output to the capture, which feeds the cues and drains the sound system into one row entry.
 * Commands sent between ticks wait in the system until the next tick drains them. Rows must be
 * taken before the observer is cleared or started again, since both discard the capture that holds
 * them.
 */
#include "trace/sound/sound_capture.hpp"

#include <utility>

#include <fmt/format.h>

namespace vantrel::tools::trace {

std::string debug_text(const SoundCommand& c) {
    const std::uint16_t id = c.id();
    // Switching on the raw byte lets a kind without a case still print, as Unknown with its
    // number.
    switch (c.kind_byte()) {
    case static_cast<std::uint8_t>(SoundCommandKind::Play): return fmt::format("Play({:x})", id);
    case static_cast<std::uint8_t>(SoundCommandKind::Release): return fmt::format("Release({:x})", id);
    case static_cast<std::uint8_t>(SoundCommandKind::StopAll): return "StopAll";
    case static_cast<std::uint8_t>(SoundCommandKind::SetPitch): return fmt::format("SetPitch({:x}, {:x})", id, c.value);
    case static_cast<std::uint8_t>(SoundCommandKind::SetVolume): return fmt::format("SetVolume({:x}, {:x})", id, c.value);
    case static_cast<std::uint8_t>(SoundCommandKind::Pause): return fmt::format("Pause({})", c.flag() != 0);
    default: return fmt::format("Unknown({:x})", c.kind_byte());
    }
}

std::string debug_text(std::span<const SoundCommand> commands) {
    std::string s = "[";
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (i > 0) s += ", ";
        s += debug_text(commands[i]);
    }
    s += ']';
    return s;
}

SoundCapture::SoundCapture(std::shared_ptr<const audio::SoundTables> tables)
    : tables_(std::move(tables)), system_(std::make_unique<audio::SoundSystem>(tables_)) {}

SoundCapture SoundCapture::start(const SoundHook& hook, const engine::Drive& drive) {
    SoundCapture c(hook.tables);
    c.system_->stop_all();
    c.stage_ = std::make_unique<audio::StageSound>(*c.tables_, hook.record, drive, *c.system_);
    return c;
}

void SoundCapture::tick(std::size_t row, const engine::Drive& drive, const audio::CueSnapshot& before,
                        const engine::TickOutput& out, bool horn_held) {
    stage_->push_events(out.events);
    audio::apply_coupling_cues(out.events, *system_);
    // The game hands the cues the tick's restart flag; the capture gives them the same input.
    stage_->update(drive, before, horn_held ? 1 : 0, out.restart ? 1 : 0, *system_);
    // Commands held over from the previous tick go first. If a sequence step follows the tick of
    // row 10 and row 12 is the next one ticked, its commands open row 12's entry.
    std::vector<SoundCommand> commands = std::move(pending_);
    for (const SoundCommand& c : system_->take_commands()) commands.push_back(c);
    // A sequence step goes out after the tick's own commands: the game's log marks it so, and
    // the comparison counts it on the next ticked row.
    system_->step_sequences();
    pending_ = system_->take_commands();
    rows_.push_back(RowCommands{row, std::move(commands)});
}

void CaptureObserver::start(const engine::Drive& d) {
    capture_ = SoundCapture::start(hook_, d);
    if (demo_) capture_->stage().start_running_sounds(capture_->system());
}

void CaptureObserver::before_tick(const engine::Drive& d) {
    // The snapshot has to be taken here, because by after_tick the drive already holds the new
    // state that the cues compare it with.
    if (capture_) before_ = audio::CueSnapshot::capture(d);
}

void CaptureObserver::after_tick(std::size_t row, const engine::Drive& d, const engine::TickOutput& out,
                                 bool horn_held) {
    if (capture_) capture_->tick(row, d, before_, out, horn_held);
}

void CaptureObserver::after_station_finish(engine::Drive& d, const engine::StationResult& result) {
    // These commands are sent outside a tick, so they join the row of the next tick, behind any
    // held-over sequence commands.
    if (capture_ && result.outcome == engine::StationOutcome::GameOver)
        capture_->stage().announce_continue(d, capture_->system());
}

void CaptureObserver::clear() { capture_.reset(); }

std::vector<RowCommands> CaptureObserver::take_rows() {
    if (!capture_) return {};
    return capture_->take_rows();
}

}  // namespace vantrel::tools::trace
