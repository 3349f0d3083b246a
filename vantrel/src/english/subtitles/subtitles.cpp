/*
 * Turns the sound system's log of started sequences into timed subtitle lines and draws them.
 * match_record finds the texts for one record, by its origin or by scanning its steps, and
 * make_subtitle_line gives each a delay and a hold time. Subtitles::tick queues these lines,
 * expire moves them from pending_ to shown_ and ages them, and draw puts shown_ on the layer.
 * step_subtitles runs tick and expire in the order they need, once per tick. set_up_subtitles must
 * first switch on the sound history that feeds all this.
 */
#include "vantrel/english/subtitles/subtitles.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "vantrel/base/numeric.hpp"
#include "vantrel/english/locale/catalogue_cache.hpp"

namespace vantrel::subtitles {
namespace {

// The operands of a logged start, as the sound system's builders fill them.
struct Start {
    // 0 to 5 follow the origin types in start_of; 6 is none of them, and match_record gives no
    // line for it.
    std::uint16_t kind = 6;
    std::uint16_t id = 0;
    std::int32_t a = 0;
    std::uint64_t b = 0;
    std::uint64_t c = 0;
};

// Flattens the origin variant into one set of operands, whose meaning depends on kind: b is a
// table index for kind 1, but a pass or stop word for kind 2.
Start start_of(const audio::SequenceOrigin& origin) {
    struct Visit {
        Start operator()(const audio::PlainSoundOrigin& o) const { return {0, o.id, 0, 0, 0}; }
        Start operator()(const audio::TableSequenceOrigin& o) const { return {1, 0, 0, o.index, 0}; }
        // announce_call_pair(pass or stop word, station).
        Start operator()(const audio::CallPairOrigin& o) const { return {2, 0, 0, o.first, o.second}; }
        Start operator()(const audio::IndexedOrigin& o) const { return {3, 0, o.value, o.index, 0}; }
        // announce_parts(variant, class, aspect): the class is the low half of b, the aspect
        // the high half.
        Start operator()(const audio::PartsOrigin& o) const {
            // Class 1 with aspect 3 gives 0x300000001; signal_text takes the halves apart again.
            return {4, 0, static_cast<std::int32_t>(o.a), std::uint64_t{o.c} << 32 | o.b, 0};
        }
        Start operator()(const audio::CallOrigin& o) const {
            return {5, 0, static_cast<std::int32_t>(o.form), o.index, 0};
        }
    };
    return std::visit(Visit{}, origin);
}

bool is_voice(std::uint16_t id) { return id >= first_voice_id && id <= last_voice_id; }

std::string hex_key(std::uint64_t v) { return fmt::format("0x{:x}", v); }

const std::string* entry(const SubtitleTrack& track, const std::string& key) {
    const auto it = track.entries.find(key);
    return it == track.entries.end() ? nullptr : &it->second;
}

// The search goes on behind the inserted text, so a replacement that itself contains the pattern
// is not expanded again and the loop ends.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A station template filled, or none without the template or the station's name.
std::optional<std::string> station_text(const SubtitleTrack& track, const std::string& key, std::uint64_t station) {
    // The track may lack either part; both are checked before the template is copied, so the
    // caller gets a full line or nothing.
    const std::string* t = entry(track, key);
    const auto name = track.station_names.find(station);
    if (!t || name == track.station_names.end()) return std::nullopt;
    std::string text = *t;
    replace_all(text, "{station}", name->second);
    return text;
}

// Counts the bytes that do not continue a UTF-8 character: three kana in nine bytes count as 3.
std::size_t code_points(std::string_view text) {
    return static_cast<std::size_t>(std::ranges::count_if(text, [](char ch) {
        return (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    }));
}

// The position is the aspect number, and the words in aspect_of_word must keep the same order:
// 0xd2 is at position 4 there and so speaks "aspect_stop".
constexpr std::array<std::string_view, 7> aspect_keys = {
    "aspect_clear", "aspect_reduce", "aspect_caution", "aspect_restricted",
    "aspect_stop",  "aspect_high_speed", "aspect_limit"};

// The aspect a numbered signal call's second word speaks.
std::optional<std::size_t> aspect_of_word(std::uint16_t id) {
    constexpr std::array<std::uint16_t, 7> words = {0xa7, 0xa8, 0xa9, 0xaa, 0xd2, 0xbe, 0xc2};
    const auto it = std::ranges::find(words, id);
    if (it == words.end()) return std::nullopt;
    return static_cast<std::size_t>(it - words.begin());
}

const std::string* aspect_text(const SubtitleTrack& track, std::uint64_t aspect) {
    if (aspect >= aspect_keys.size()) return nullptr;
    return entry(track, std::string(aspect_keys[aspect]));
}

// The closing word of a station-name head (0x111, 0x147, 0x168), 0 for another id.
std::uint16_t head_closer(std::uint16_t id) {
    switch (id) {
    case 0x111: return 0x112;
    case 0x147: return 0x148;
    case 0x168: return 0x169;
    default: return 0;
    }
}

// Collects the lines of one record. It holds only views of the steps and the track, so both must
// outlive it, and take() moves the collected lines out.
class Matcher {
public:
    Matcher(std::span<const audio::SequenceStep> steps, const SubtitleTrack& track) : steps_(steps), track_(track) {}

    // From the first voice step to the last step; none without a voice step.
    void voiced(std::optional<std::string> text) {
        if (!text || steps_.empty()) return;
        const auto voice = std::ranges::find_if(steps_, [](const audio::SequenceStep& s) { return is_voice(s.id); });
        if (voice == steps_.end()) return;
        add(static_cast<std::size_t>(voice - steps_.begin()), steps_.size() - 1, std::move(*text));
    }

    // Both step numbers are inclusive. A range that starts beyond the sequence adds nothing.
    void add(std::size_t first, std::size_t last, std::string text) {
        if (auto line = make_subtitle_line(steps_, first, last, std::move(text), track_))
            lines_.push_back(std::move(*line));
    }

    // An entry for the whole sequence, such as "seq_0xa" for index 10, goes before the two general
    // ways. Indexes 5 to 16 never reach the phrase scan, even when numbered_signal finds no text.
    void table_sequence(std::uint64_t index) {
        if (const std::string* whole = entry(track_, "seq_" + hex_key(index))) {
            voiced(*whole);
            return;
        }
        if (index >= 5 && index <= 16) {
            numbered_signal(index);
            return;
        }
        phrase_scan();
    }

    std::vector<SubtitleLine> take() { return std::move(lines_); }

private:
    void numbered_signal(std::uint64_t index) {
        const bool block = index <= 11;
        // Indexes 5 to 11 become block signals 1 to 7, and 12 to 16 become home signals 1 to 5.
        const std::uint64_t n = block ? index - 4 : index - 11;
        const std::string* t = entry(track_, block ? "block_signal" : "home_signal");
        // The aspect is read from the second step, so a shorter sequence has no line.
        if (!t || steps_.size() < 2) return;
        const auto aspect = aspect_of_word(steps_[1].id);
        if (!aspect) return;
        const std::string* a = aspect_text(track_, *aspect);
        if (!a) return;
        std::string text = *t;
        replace_all(text, "{n}", fmt::format("{}", n));
        replace_all(text, "{aspect}", *a);
        add(0, steps_.size() - 1, std::move(text));
    }

    // Walks the steps from left to right and consumes what it matches, so no step belongs to two
    // lines. At each position a station call is tried first, then the longest run, then the single
    // step.
    void phrase_scan() {
        std::size_t i = 0;
        while (i < steps_.size()) {
            const std::uint16_t id = steps_[i].id;
            if (const std::uint16_t closer = head_closer(id);
                closer != 0 && i + 1 < steps_.size() && !track_.station_voices.empty()) {
                const auto station = track_.station_voices.find(steps_[i + 1].id);
                if (station != track_.station_voices.end()) {
                    // The closing word joins the line only if it follows directly: 0x111, station,
                    // 0x112 covers three steps, without 0x112 only two.
                    const std::size_t end = i + 2 < steps_.size() && steps_[i + 2].id == closer ? i + 2 : i + 1;
                    if (auto text = station_text(track_, "next_station", station->second))
                        add(i, end, std::move(*text));
                    // The steps count as used even if the template is missing, so the station's
                    // name is not matched again as a phrase.
                    i = end + 1;
                    continue;
                }
            }
            // The longest run that has an entry wins.
            bool matched = false;
            // A run is known by its first and last id alone, as in "0x20_0x25"; the steps between
            // are not compared. Starting from the last step makes the longest run win.
            for (std::size_t j = steps_.size() - 1; j > i; --j) {
                if (const std::string* t = entry(track_, hex_key(id) + "_" + hex_key(steps_[j].id))) {
                    add(i, j, *t);
                    i = j + 1;
                    matched = true;
                    break;
                }
            }
            if (matched) continue;
            if (const std::string* t = entry(track_, hex_key(id))) add(i, i, *t);
            ++i;
        }
    }

    std::span<const audio::SequenceStep> steps_;
    const SubtitleTrack& track_;
    std::vector<SubtitleLine> lines_;
};

// Up to 4 the limit counts as lifted, and 10 to 129 names a speed. What remains, 5 to 9 and 130
// upwards, takes the general text without a number.
std::optional<std::string> limit_text(const SubtitleTrack& track, std::int32_t kmh) {
    if (kmh <= 4) {
        if (const std::string* t = entry(track, "limit_lifted")) return *t;
        return std::nullopt;
    }
    if (kmh >= 10 && kmh <= 129) {
        const std::string* t = entry(track, "limit_speed");
        if (!t) return std::nullopt;
        std::string text = *t;
        // Rounds down to a multiple of 5: 87 / 5 is 17, which gives 85. In this range the quotient
        // runs from 2 to 25, so neither clamp takes effect.
        replace_all(text, "{kmh}", fmt::format("{}", 5 * std::min(std::max(kmh / 5, 0), 26)));
        return text;
    }
    if (const std::string* t = entry(track, "limit")) return *t;
    return std::nullopt;
}

std::optional<std::string> signal_text(const SubtitleTrack& track, std::int32_t variant, std::uint64_t b) {
    const std::uint64_t kind = b & 0xFFFFFFFFu;
    const std::uint64_t aspect = b >> 32;
    const char* class_key = nullptr;
    switch (kind) {
    // The variant only refines the name within its class, and a value not listed falls back to the
    // plain key: class 0 with variant 3 is "repeater".
    case 0: class_key = variant == 1 ? "repeater_home" : variant == 2 ? "repeater_starting" : "repeater"; break;
    case 1: class_key = variant == 3 ? "main_home" : "signal_home"; break;
    case 2: class_key = variant == 3 ? "main_starting" : "signal_starting"; break;
    default: return std::nullopt;
    }
    const std::string* t = entry(track, "signal");
    if (!t) return std::nullopt;
    const std::string* c = entry(track, class_key);
    if (!c) return std::nullopt;
    std::string text = *t;
    replace_all(text, "{signal}", *c);
    if (const std::string* a = aspect_text(track, aspect)) replace_all(text, "{aspect}", *a);
    return text;
}

}  // namespace

// Places the text at the start of step first and holds it until the sound of step last is over, or
// longer if reading needs it. Both numbers are inclusive; last is cut to the final step, while a
// first beyond it gives no line.
std::optional<SubtitleLine> make_subtitle_line(std::span<const audio::SequenceStep> steps, std::size_t first,
                                               std::size_t last, std::string text, const SubtitleTrack& track) {
    const std::vector<std::uint32_t> start = audio::sequence_start_times(steps);
    if (first >= start.size()) return std::nullopt;
    const std::size_t end_step = std::min(last, start.size() - 1);
    // The sequence times run at two units to a tick, hence the doubling of the clip length here
    // and the halving below.
    float end = static_cast<float>(start[end_step]);
    const std::uint16_t id = steps[end_step].id;
    // Sound ids count from 1, the clips from 0. For an id without a clip the line ends with the
    // start of its step.
    if (id >= 1 && id <= track.clip_seconds.size()) end += track.clip_seconds[id - 1u] * clip_ticks_per_second * 2.0f;
    const std::uint32_t begin = start[first];
    // Start 41 gives a delay of 20. Start 0 is kept apart because 0 - 1 would wrap.
    const std::uint32_t delay = begin == 0 ? 0 : (begin - 1) / 2;
    const auto span = saturate_cast<std::uint32_t>(std::ceil((end - static_cast<float>(begin)) * 0.5f));
    // Reading time is 2 ticks a character plus 30, against the sound's length plus 10. With 20
    // characters and a span of 50 ticks, 70 beats 60, so the line stays for 70.
    const std::uint64_t by_text = 2 * std::uint64_t{code_points(text)} + 30;
    const std::uint64_t hold = std::max<std::uint64_t>(by_text, std::uint64_t{span} + 10);
    const auto held = static_cast<std::uint32_t>(std::min<std::uint64_t>(hold, 0xFFFFFFFFu));
    return SubtitleLine{delay, std::move(text), delay, held};
}

std::vector<SubtitleLine> match_record(const audio::SequenceRecord& record, const SubtitleTrack& track) {
    // Stops are turned away before the origin is read, so every other record must carry one.
    if (record.is_stop()) return {};
    const Start s = start_of(*record.origin);
    Matcher m(record.steps, track);
    switch (s.kind) {
    case 0:
        if (const std::string* t = entry(track, hex_key(s.id))) m.voiced(*t);
        break;
    case 1: m.table_sequence(s.b); break;
    case 2:
        // Only the words 2 and 3 have a template; another word leaves the record without a line.
        if (s.b == 2) m.voiced(station_text(track, "approach_pass", s.c));
        else if (s.b == 3) m.voiced(station_text(track, "approach_stop", s.c));
        break;
    case 3:
        // Of the indexed sequences only index 0 announces a speed limit.
        if (s.b == 0) m.voiced(limit_text(track, s.a));
        break;
    case 4: m.voiced(signal_text(track, s.a, s.b)); break;
    case 5:
        if (s.a == 0 || s.a == 2) m.voiced(station_text(track, "next_station", s.b));
        else if (s.a == 1) m.voiced(station_text(track, "arriving", s.b));
        break;
    default: break;
    }
    return m.take();
}

// Queues the lines of the new records in log order. A stop wipes both what is waiting and what is
// shown, including lines from earlier records of the same log, while records after it are still
// queued.
void Subtitles::tick(std::span<const audio::SequenceRecord> log) {
    for (const audio::SequenceRecord& r : log) {
        if (r.is_stop()) {
            pending_.clear();
            shown_.clear();
            continue;
        }
        for (SubtitleLine& line : match_record(r, *track_)) {
            line.wait = line.delay;
            pending_.push_back(std::move(line));
        }
    }
}

// Advances the display by one tick and returns the texts that are new on it. Shown lines age
// before due ones join, so a new line keeps its full hold: with hold 30 it stands for 30 calls,
// the one that shows it included.
std::vector<std::string> Subtitles::expire() {
    for (ShownLine& s : shown_) s.remaining = s.remaining == 0 ? 0 : s.remaining - 1;
    std::erase_if(shown_, [](const ShownLine& s) { return s.remaining == 0; });

    std::vector<SubtitleLine> due;
    std::vector<SubtitleLine> waiting;
    for (SubtitleLine& line : pending_) {
        // The wait is tested before it is lowered: a line with wait 0 appears on this call, one
        // with wait 2 on the third.
        if (line.wait == 0) {
            due.push_back(std::move(line));
        } else {
            --line.wait;
            waiting.push_back(std::move(line));
        }
    }
    pending_ = std::move(waiting);

    std::vector<std::string> appeared;
    for (SubtitleLine& line : due) {
        // A text already on screen keeps its row and gets the longer of the two times; it is not
        // reported as new.
        const auto same = std::ranges::find(shown_, line.text, &ShownLine::text);
        if (same != shown_.end()) {
            same->remaining = std::max(same->remaining, line.hold);
            continue;
        }
        // shown_ runs from oldest to newest, so the front is what gives way. draw relies on this
        // order too.
        if (shown_.size() >= max_shown) shown_.erase(shown_.begin());
        // Copied before the next line moves the text away.
        appeared.push_back(line.text);
        shown_.push_back(ShownLine{std::move(line.text), line.hold});
    }
    return appeared;
}

// Finds what the subtitles must keep clear of. The board wins over the panels; at most one of the
// two fields is set, and neither when nothing is in the way.
SubtitlePlacement subtitle_placement(const sprites::SpriteLayer& layer, const sprites::SpriteBank& bank) {
    constexpr std::size_t board_slot = 123;
    constexpr std::size_t first_panel = 63;
    constexpr std::size_t last_panel = 74;
    constexpr std::size_t panel_head = 51;
    SubtitlePlacement p;
    const sprites::Slot& board = layer.slots[board_slot];
    if (board.tbl >= 0 && static_cast<std::size_t>(board.tbl) < bank.entries().size()) {
        const auto rows = std::int32_t{bank.entries()[static_cast<std::size_t>(board.tbl)].rows};
        // A sprite row is 16 pixels high: a board at y 40 with 5 rows ends at 120.
        p.board_bottom = std::int32_t{board.y} + rows * 16;
        return p;
    }
    // A slot may hold a sprite and still be parked out of sight at y 2048 or beyond.
    const auto visible = [](const sprites::Slot& s) { return s.tbl >= 0 && s.y < 2048; };
    bool any_panel = false;
    std::optional<std::int32_t> top;
    const auto take = [&](const sprites::Slot& s) {
        if (visible(s)) top = top ? std::min(*top, std::int32_t{s.y}) : std::int32_t{s.y};
    };
    for (std::size_t i = first_panel; i <= last_panel; ++i) {
        any_panel = any_panel || visible(layer.slots[i]);
        take(layer.slots[i]);
    }
    // The head slot alone does not count as a panel; it can only raise the top once one of the
    // slots 63 to 74 is visible.
    if (!any_panel) return p;
    take(layer.slots[panel_head]);
    p.panel_top = top;
    return p;
}

// Gives the bottom edge of the lowest line. A board ending at 330 pushes it down to 355, one
// ending at 120 leaves it at 342; a panel starting at 300 lifts it to 298.
std::int32_t subtitle_base(const SubtitlePlacement& placement) {
    constexpr std::int32_t lowest = 342;
    if (placement.board_bottom) return std::max(*placement.board_bottom + 25, lowest);
    if (placement.panel_top) return std::min(*placement.panel_top - 2, lowest);
    return lowest;
}

void Subtitles::draw(sprites::SpriteLayer& layer, const SubtitlePlacement& placement) const {
    if (shown_.empty()) return;
    // The palette is written anew on every draw with lines to show. Entry 1 is the white of the
    // text and entry 2 the dark outline, matching the colour numbers in the style below.
    sprites::Palette& pal = layer.palettes[subtitle_palette];
    pal.set = 1;
    pal.colours.fill(0);
    pal.colours[1] = 0xFFFFFF;
    pal.colours[2] = 0x101010;

    sprites::TextStyle style;
    style.size = subtitle_size;
    style.palette = subtitle_palette;
    style.colour = 1;
    style.outline = 1;
    style.outline_palette = subtitle_palette;
    style.outline_colour = 2;
    style.align = 1;

    const std::int32_t base = subtitle_base(placement);
    // Under the route board only the newest line fits.
    const std::size_t lines = placement.board_bottom ? 1 : shown_.size();
    // The layer's anchor belongs to whoever draws on it, so it is put back after the lines are
    // pushed.
    const sprites::Anchor saved = layer.anchor;
    layer.anchor = 0;
    for (std::size_t k = 1; k <= lines; ++k) {
        // k = 1 is the newest line and the lowest: from base 342 the rows start at 319, 296 and so
        // on upwards.
        const ShownLine& line = shown_[shown_.size() - k];
        const float y = static_cast<float>(base - 23 * static_cast<std::int32_t>(k));
        layer.push_text(3, {60.0f, y, 520.0f, 23.0f}, line.text, style);
    }
    layer.anchor = saved;
}

std::string subtitle_log_line(std::uint64_t run_tick, std::uint64_t play_tick, std::string_view text) {
    return fmt::format("[{}] subtitle (play tick {}): {}", run_tick, play_tick, text);
}

std::vector<std::string> step_subtitles(Subtitles& subtitles, audio::SoundSystem& system) {
    const std::vector<audio::SequenceRecord> log = system.take_history();
    // tick must come before expire, so that a line without delay appears on the tick its sound was
    // logged.
    subtitles.tick(log);
    return subtitles.expire();
}

// Three results are possible: an error, an empty optional when subtitles are not wanted, or a
// ready Subtitles.
std::expected<std::optional<Subtitles>, SubtitleError> set_up_subtitles(const SubtitleSettings& settings,
                                                                         const PeImage& exe,
                                                                         const std::filesystem::path& data_folder,
                                                                         SubtitleSound& sound) {
    if (!wants_subtitles(settings)) {
        // Nothing would read the log, so no history is kept.
        if (sound.present()) sound.set_history(0);
        return std::optional<Subtitles>();
    }
    // The lines are timed by the sound system's sequences, which run without a device too.
    if (!sound.present()) {
        if (auto silent = sound.make_silent(exe); !silent)
            return std::unexpected(SubtitleError(std::move(silent.error())));
    }
    sound.set_history(1);
    auto catalogue = locale::cached_catalogue(settings.language, settings.locale_dir);
    if (!catalogue) return std::unexpected(SubtitleError(std::move(catalogue.error())));
    auto track = build_subtitle_track(*catalogue, exe, data_folder);
    if (!track) return std::unexpected(std::move(track.error()));
    return std::optional<Subtitles>(Subtitles(std::move(*track)));
}

// Builds the track ahead of time, so that a later set_up_subtitles with the same catalogue and
// folder can find it in the cache. Failures are dropped here because that call goes the same way
// and returns its own error.
void warm_subtitle_track(std::string_view language, const std::optional<std::filesystem::path>& locale_dir,
                         const PeImage& exe, const std::filesystem::path& data_folder) {
    auto catalogue = locale::cached_catalogue(language, locale_dir);
    if (!catalogue) return;
    (void)build_subtitle_track(*catalogue, exe, data_folder);
}

}  // namespace vantrel::subtitles
