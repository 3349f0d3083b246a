#pragma once
// The subtitles of a stage run: each tick the sound system's log of started sounds and
// sequences is matched against the track's [subtitle] entries, every match is queued as a line
// timed to its voice clips, due lines are shown (two at most) and drawn as centred text
// widgets in the lower half of the picture.
//
// The run keeps one Subtitles when the switch is on, the language is not Japanese and a
// translation is active; set_up_subtitles decides that at the run's start and sets the sound
// state's sequence log to match. Main thread only.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/audio/sound_error.hpp"
#include "vantrel/audio/sound_system.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/sprites/sprite_layer.hpp"
#include "vantrel/english/subtitles/subtitle_track.hpp"

namespace vantrel::subtitles {

// Sound ids of effect.rom, the voice clips; music starts above.
inline constexpr std::uint16_t first_voice_id = 1;
inline constexpr std::uint16_t last_voice_id = 406;

// A sequence's frames run two to a tick; a clip second is 30.30303 ticks, the rate the source
// game's sequences assume.
inline constexpr float clip_ticks_per_second = 30.30303f;

inline constexpr std::uint8_t subtitle_palette = 126;
inline constexpr float subtitle_size = 12.0f;
inline constexpr std::size_t max_shown = 2;

struct SubtitleLine {
    std::uint32_t wait = 0;   // ticks left before it is shown
    std::string text;
    std::uint32_t delay = 0;  // ticks from the voice's start to the phrase the line begins with
    std::uint32_t hold = 0;   // ticks on screen
    bool operator==(const SubtitleLine&) const = default;
};

struct ShownLine {
    std::string text;
    std::uint32_t remaining = 0;
    bool operator==(const ShownLine&) const = default;
};

// A line over steps first .. last of a started sequence, timed as the sound system plays it;
// none when `first` lies past the steps that play.
std::optional<SubtitleLine> make_subtitle_line(std::span<const audio::SequenceStep> steps, std::size_t first,
                                               std::size_t last, std::string text, const SubtitleTrack& track);

// The lines one logged record gives, in the order they are queued (a clear record gives none;
// Subtitles::tick empties the lists for it).
std::vector<SubtitleLine> match_record(const audio::SequenceRecord& record, const SubtitleTrack& track);

// Where the lines sit: the route board's bottom edge (slot 123's y plus its art's height) when
// the board shows art; else the top of the visible panel slots 63-74 (with slot 51) when any
// of 63-74 is visible; else neither.
struct SubtitlePlacement {
    std::optional<std::int32_t> board_bottom;
    std::optional<std::int32_t> panel_top;
    bool operator==(const SubtitlePlacement&) const = default;
};
SubtitlePlacement subtitle_placement(const sprites::SpriteLayer& layer, const sprites::SpriteBank& bank);
// The y the newest line's box ends at.
std::int32_t subtitle_base(const SubtitlePlacement& placement);

class Subtitles {
public:
    explicit Subtitles(std::shared_ptr<const SubtitleTrack> track) : track_(std::move(track)) {}

    // The records the sound system logged this tick, oldest first.
    void tick(std::span<const audio::SequenceRecord> log);
    // Ages the shown lines and shows the due ones; the texts that newly appeared.
    std::vector<std::string> expire();
    // Nothing while no line is shown; rewrites palette 126 on every draw.
    void draw(sprites::SpriteLayer& layer, const SubtitlePlacement& placement) const;

    const std::vector<SubtitleLine>& pending() const { return pending_; }
    const std::vector<ShownLine>& shown() const { return shown_; }
    const std::shared_ptr<const SubtitleTrack>& track() const { return track_; }

private:
    std::vector<SubtitleLine> pending_;
    std::vector<ShownLine> shown_;
    std::shared_ptr<const SubtitleTrack> track_;
};

// The line the stage play prints (with a line end) for each text expire returns.
std::string subtitle_log_line(std::uint64_t run_tick, std::uint64_t play_tick, std::string_view text);

// One tick of the mode step: the sound system's log taken (left empty), matched and expired;
// the texts that newly appeared.
std::vector<std::string> step_subtitles(Subtitles& subtitles, audio::SoundSystem& system);

// What the run set-up decides on.
struct SubtitleSettings {
    bool subtitles = false;  // the switch
    std::string language;
    std::optional<std::filesystem::path> locale_dir;
    bool translation_active = false;  // the sprite bank has a body text renderer
};

inline bool wants_subtitles(const SubtitleSettings& s) {
    return s.subtitles && s.language != "ja" && s.translation_active;
}

// The run start's step: with subtitles wanted, a silent sound state when there is none, the
// sound state marked as feeding subtitles (its sequence log on), the language's shared
// catalogue and its track, and a Subtitles with empty lists. Otherwise the mark of an existing
// sound state is cleared (its log off and emptied) and there are no Subtitles. The first error
// is returned as it came.
// The run hands its sound state over as a SubtitleSound (play/sound/subtitle_sound.hpp wraps
// the sound front's).
class SubtitleSound {
public:
    virtual ~SubtitleSound() = default;
    virtual bool present() const = 0;
    // A silent sound state where there was none.
    virtual std::expected<void, audio::SoundError> make_silent(const PeImage& exe) = 0;
    // The sequence log on (1), or off and emptied (0); only with a sound state present.
    virtual void set_history(std::uint8_t on) = 0;
};
std::expected<std::optional<Subtitles>, SubtitleError> set_up_subtitles(const SubtitleSettings& settings,
                                                                         const PeImage& exe,
                                                                         const std::filesystem::path& data_folder,
                                                                         SubtitleSound& sound);

// The stage job's warm-up: the track of the language's catalogue built into the process's
// cache; every error is dropped without a word.
void warm_subtitle_track(std::string_view language, const std::optional<std::filesystem::path>& locale_dir,
                         const PeImage& exe, const std::filesystem::path& data_folder);

}  // namespace vantrel::subtitles
