// Matching the sound system's log to subtitle lines, their timing, showing and drawing, and
// the run set-up that decides whether a stage has subtitles.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "vantrel/audio/sound_system.hpp"
#include "vantrel/formats/cg_art.hpp"
#include "vantrel/play/sound/sound.hpp"
#include "vantrel/play/sound/subtitle_sound.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/sprites/sprite_layer.hpp"
#include "vantrel/english/subtitles/subtitles.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "subtitle_fixture.hpp"

namespace vantrel::subtitles {
namespace {

namespace fs = std::filesystem;
using audio::SequenceOrigin;
using audio::SequenceRecord;
using audio::SequenceStep;

// Every step 10 sub-steps after its predecessor's start (step 1 at 11).
SequenceRecord record(SequenceOrigin origin, std::vector<std::uint16_t> ids) {
    SequenceRecord r;
    for (std::uint16_t id : ids) r.steps.push_back({id, 10});
    // The last step has no successor to wait for. The check for an empty list is needed because
    // back() on an empty vector is undefined.
    if (!r.steps.empty()) r.steps.back().delay = 0;
    r.origin = origin;
    return r;
}

// A single sound is a record of one step, so it starts at sub-step 0 and its line is due at once.
SequenceRecord plain(std::uint16_t id) { return record(audio::PlainSoundOrigin{id}, {id}); }
SequenceRecord table(std::size_t index, std::vector<std::uint16_t> ids) {
    return record(audio::TableSequenceOrigin{index}, std::move(ids));
}

// Station 4 is "Kita", spoken by clip 0x150. Every clip lasts 0.1 s.
std::shared_ptr<const SubtitleTrack> matching_track() {
    // Several entries are there to be passed over: "0x09a" and "0x9A" are spelled in ways the
    // lookup does not use, "0x0" and "0x197" name ids that are no voices, and "seq_0x14" belongs
    // to a sequence without a voice. Station 6 has a name but no clip, so only an origin that
    // carries the station's number can reach it.
    auto t = std::make_shared<SubtitleTrack>();
    t->clip_seconds.assign(406, 0.1f);
    t->station_names = {{4, "Kita"}, {6, "Minami"}};
    t->station_voices = {{0x150, 4}};
    t->entries = {
        {"0x97", "Ninety-seven"}, {"0x09a", "padded"}, {"0x9A", "upper"}, {"0x0", "zero"},
        {"0x197", "music"}, {"0x173", "One"}, {"0x173_0x177", "Run"}, {"0x178", "After"},
        {"0x111", "Head alone"}, {"0x111_0x112", "Head run"}, {"0x112", "Closer 112"}, {"0x148", "Closer 148"},
        {"seq_0x11", "Whole"}, {"seq_0x14", "Music sequence"},
        {"next_station", "Next: {station}"}, {"arriving", "Arriving at {station}"},
        {"approach_pass", "Passing {station}"}, {"approach_stop", "Stopping at {station}"},
        {"limit_lifted", "Lifted"}, {"limit", "Limit"}, {"limit_speed", "Limit {kmh}"},
        {"block_signal", "Block {n} {aspect}"}, {"home_signal", "Home {n} {aspect}"},
        {"aspect_clear", "clear"}, {"aspect_reduce", "reduce"}, {"aspect_caution", "caution"},
        {"aspect_restricted", "restricted"}, {"aspect_stop", "stop"}, {"aspect_high_speed", "high"},
        {"aspect_limit", "limited"},
        {"signal", "{signal}: {aspect}"}, {"repeater", "Rep"}, {"repeater_home", "RepHome"},
        {"repeater_starting", "RepStart"}, {"main_home", "MainHome"}, {"signal_home", "Home"},
        {"main_starting", "MainStart"}, {"signal_starting", "Start"},
    };
    return t;
}

std::vector<std::string> texts(const std::vector<SubtitleLine>& lines) {
    std::vector<std::string> out;
    for (const SubtitleLine& l : lines) out.push_back(l.text);
    return out;
}

struct MatchCase {
    const char* what;
    SequenceRecord record;
    std::vector<std::string> texts;
};

// The expectations do not stop at the first mismatch, so one run reports every failing case, each
// under its own description.
void check(const std::vector<MatchCase>& cases) {
    const auto track = matching_track();
    for (const MatchCase& c : cases) EXPECT_EQ(texts(match_record(c.record, *track)), c.texts) << c.what;
}

using V = std::vector<std::string>;

// An id is turned into lower-case hex without padding, and that text is the key: 0x97 gives
// "0x97". For a table sequence the key of the whole sequence goes first, so sequence 0x11 gives
// "Whole" although 0x97 and 0x173 in it have lines of their own. That key counts only if the
// sequence has a voice in it.
TEST(SubtitleMatching, SingleSoundsAndWholeSequencesByTheirKeys) {
    check({
        {"lower-case hex without leading zeros", plain(0x97), V{"Ninety-seven"}},
        {"0x9a is neither 0x09a nor 0x9A", plain(0x9a), V{}},
        {"id 0 is no voice", plain(0), V{}},
        {"a music id is no voice", plain(0x197), V{}},
        {"a whole sequence", table(0x11, {0x197, 0x97, 0x173}), V{"Whole"}},
        {"a whole sequence of music ids and 0", table(0x14, {0x197, 0, 0x1A0}), V{}},
    });
}

// A run's key is made of its first and last id only, so "0x173_0x177" also fits 0x173, 0x20, 0x177
// whatever lies between. From each step the longest run is tried first and then the single id;
// after a hit the scan goes on behind the steps it covered. Index 30 is used because it has
// neither a seq_ entry nor a numbered signal call.
TEST(SubtitleMatching, PhraseScanPrefersTheLongestRun) {
    check({
        {"the run beats the single, the scan goes on behind it", table(30, {0x173, 0x177, 0x178}),
         V{"Run", "After"}},
        {"a run reaching past a gap", table(30, {0x173, 0x20, 0x177}), V{"Run"}},
        {"no run: the single", table(30, {0x173, 0x174, 0x178}), V{"One", "After"}},
        {"steps without entries", table(30, {0x20, 0x21}), V{}},
    });
    // The run's line covers its steps: the line behind it starts with step 2 (at 21 sub-steps).
    const auto track = matching_track();
    const auto lines = match_record(table(30, {0x173, 0x177, 0x178}), *track);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].delay, 0u);
    // Step 2 starts at 10 + 1 + 10 = 21 sub-steps, and (21 − 1) / 2 = 10 ticks. Had the second
    // line been counted from step 1, at 11, it would be due after 5.
    EXPECT_EQ(lines[1].delay, 10u);
}

// A head id followed by a known station voice becomes the next_station template with that
// station's name. The head's own closer is swallowed with it, which is why "Closer 112" does not
// appear in the first case, while 0x148 behind head 0x111 is scanned as an ordinary id. If the
// voice is unknown, the head falls back to the usual order of run, then single id. A head on the
// last step has no voice behind it and must not read past the list.
TEST(SubtitleMatching, StationNameHeads) {
    check({
        {"head, station, closer", table(30, {0x111, 0x150, 0x112, 0x97}), V{"Next: Kita", "Ninety-seven"}},
        {"head without its closer", table(30, {0x147, 0x150, 0x97}), V{"Next: Kita", "Ninety-seven"}},
        {"another head's closer is not taken", table(30, {0x111, 0x150, 0x148}), V{"Next: Kita", "Closer 148"}},
        {"third head", table(30, {0x168, 0x150, 0x169}), V{"Next: Kita"}},
        {"unknown voice: the run from the head", table(30, {0x111, 0x151, 0x112}), V{"Head run"}},
        {"unknown voice: the head alone", table(30, {0x111, 0x151}), V{"Head alone"}},
        {"a head as the last step", table(30, {0x97, 0x111}), V{"Ninety-seven", "Head alone"}},
    });
    // A known voice whose template is missing gives no line and still skips the run.
    auto t = std::make_shared<SubtitleTrack>(*matching_track());
    // The run and the single line for 0x111 are still in the entries, yet neither steps in: once
    // the voice is known, the call counts as recognised.
    t->entries.erase("next_station");
    EXPECT_EQ(texts(match_record(table(30, {0x111, 0x150, 0x112, 0x97}), *t)), V{"Ninety-seven"});
    // Without any station voice the heads are plain ids.
    t->station_voices.clear();
    // next_station is still erased here, so "Head run" can only come from the plain scan.
    EXPECT_EQ(texts(match_record(table(30, {0x111, 0x150, 0x112}), *t)), V{"Head run"});
}

// Table sequences 5 to 11 are block signals 1 to 7, number = index − 4, and from 12 on home
// signals, number = index − 11, so 16 is home 5. The aspect is read from the second step; a
// matching word on the first, as in the case for sequence 13, does not count. Within this range a
// call that cannot be worded gives nothing and is not scanned for phrases, so the entry for 0x97
// stays unused. Sequences 4 and 18 lie outside it and are scanned.
TEST(SubtitleMatching, NumberedSignalCalls) {
    check({
        {"sequence 5: block 1", table(5, {0x20, 0xa7, 0x21}), V{"Block 1 clear"}},
        {"sequence 11: block 7", table(11, {0x20, 0xc2}), V{"Block 7 limited"}},
        {"sequence 12: home 1", table(12, {0x20, 0xa9}), V{"Home 1 caution"}},
        {"sequence 16: home 5", table(16, {0x20, 0xd2}), V{"Home 5 stop"}},
        {"no aspect word: nothing, no phrase scan", table(12, {0x97, 0x97}), V{}},
        {"one step only", table(13, {0xa7}), V{}},
        {"sequence 4 is scanned", table(4, {0x97, 0xa7}), V{"Ninety-seven"}},
        {"sequence 18 is scanned", table(18, {0x97, 0xa7}), V{"Ninety-seven"}},
    });
    // The words stand in the order of the aspect numbers 0 to 6 that the signal calls below use,
    // although the ids themselves are not consecutive.
    const std::pair<std::uint16_t, const char*> words[] = {
        {0xa7, "clear"}, {0xa8, "reduce"}, {0xa9, "caution"}, {0xaa, "restricted"},
        {0xd2, "stop"},  {0xbe, "high"},   {0xc2, "limited"}};
    const auto track = matching_track();
    // Sequence 8 is block 8 − 4 = 4.
    for (const auto& [word, aspect] : words)
        EXPECT_EQ(texts(match_record(table(8, {0x20, word}), *track)), V{std::string("Block 4 ") + aspect}) << word;
    // A missing aspect text gives nothing.
    auto t = std::make_shared<SubtitleTrack>(*track);
    // The template is still there, but a line with an unfilled {aspect} must not be shown.
    t->entries.erase("aspect_stop");
    EXPECT_EQ(texts(match_record(table(9, {0x20, 0xd2}), *t)), V{});
}

SequenceRecord limit(std::int32_t kmh, std::size_t index = 0) {
    // The steps are the same for every speed, so the text can only come from the speed kept in the
    // origin.
    return record(audio::IndexedOrigin{kmh, index}, {0xc2, 0xc4});
}

// The speed is rounded down to a multiple of 5: 127 and 129 both give 125, where rounding to the
// nearest would make 129 into 130. Below 5, negative values included, the limit is lifted. A
// result of 5, as for 7, and speeds from 130 up use the text without a number. The cases at 4, 10,
// 129 and 130 sit right at these borders.
TEST(SubtitleMatching, SpeedLimitCalls) {
    check({
        {"4", limit(4), V{"Lifted"}},
        {"0", limit(0), V{"Lifted"}},
        {"negative", limit(-20), V{"Lifted"}},
        {"7", limit(7), V{"Limit"}},
        {"10", limit(10), V{"Limit 10"}},
        {"127", limit(127), V{"Limit 125"}},
        {"129", limit(129), V{"Limit 125"}},
        {"130", limit(130), V{"Limit"}},
        {"another first word", limit(60, 1), V{}},
    });
}

SequenceRecord signal(std::uint32_t variant, std::uint32_t kind, std::uint32_t aspect) {
    // As with the limits, the steps never change; the three numbers of the origin alone decide the
    // line.
    return record(audio::PartsOrigin{variant, kind, aspect}, {0xc1, 0xd1, 0xa7});
}

// The class picks the family of names (0 repeater, 1 entry, 2 departure) and the variant picks the
// name within it. A repeater has separate names for variants 1 and 2 and the general one for 0 and
// 3; the other two classes have a separate name for variant 3, the main line. The name and the
// aspect's text then fill the "signal" template, so signal(3, 1, 3) gives "MainHome: restricted".
TEST(SubtitleMatching, SignalCallsByClassAndVariant) {
    check({
        {"repeater, entry", signal(1, 0, 0), V{"RepHome: clear"}},
        {"repeater, departure", signal(2, 0, 1), V{"RepStart: reduce"}},
        {"repeater, main line", signal(3, 0, 2), V{"Rep: caution"}},
        {"repeater, none", signal(0, 0, 6), V{"Rep: limited"}},
        {"entry, main line", signal(3, 1, 3), V{"MainHome: restricted"}},
        {"entry, entry", signal(1, 1, 4), V{"Home: stop"}},
        {"departure, main line", signal(3, 2, 5), V{"MainStart: high"}},
        {"departure, departure", signal(2, 2, 0), V{"Start: clear"}},
        {"another class", signal(1, 3, 0), V{}},
    });
    auto t = std::make_shared<SubtitleTrack>(*matching_track());
    // A missing special name does not fall back to the general "signal_home", and without the
    // "signal" template even a known name gives no line.
    t->entries.erase("main_home");
    EXPECT_EQ(texts(match_record(signal(3, 1, 0), *t)), V{});
    t->entries.erase("signal");
    EXPECT_EQ(texts(match_record(signal(1, 0, 0), *t)), V{});
}

// The station comes from the origin and not from the clips: every record plays 0x150, which speaks
// station 4, yet station 6 gives "Minami". Forms 0 and 2 share one template and form 1 has its
// own; of the approach words 2 is passing and 3 stopping. Form 3 shows that these calls are not
// scanned either, since its steps would read "Next: Kita" in a phrase scan.
TEST(SubtitleMatching, AnnouncerAndApproachCalls) {
    const auto call = [](std::uint32_t form, std::size_t station) {
        return record(audio::CallOrigin{form, station}, {420, 0x111, 0x150, 0x112});
    };
    const auto approach = [](std::size_t word, std::size_t station) {
        return record(audio::CallPairOrigin{word, station}, {0x150, 0x60});
    };
    check({
        {"next station", call(0, 4), V{"Next: Kita"}},
        {"next station, second form", call(2, 6), V{"Next: Minami"}},
        {"arriving", call(1, 4), V{"Arriving at Kita"}},
        {"form 3", call(3, 4), V{}},
        {"a station without English", call(0, 5), V{}},
        {"passing", approach(2, 4), V{"Passing Kita"}},
        {"stopping", approach(3, 6), V{"Stopping at Minami"}},
        {"another word", approach(1, 4), V{}},
        {"a station without English", approach(3, 5), V{}},
    });
    // The line starts with the first voice: the chime (420, music) is skipped.
    const auto lines = match_record(call(0, 4), *matching_track());
    ASSERT_EQ(lines.size(), 1u);
    // The first voice is step 1, which starts at 11: (11 − 1) / 2 = 5.
    EXPECT_EQ(lines[0].delay, 5u);
}

// A step starts after the delays before it plus one sub-step, and two sub-steps make a tick. The
// hold is the larger of two values: the spoken span in ticks, rounded up, plus 10, and 2 × the
// text's length + 30. For "ab" the text asks for 34, so a span of 31 wins with 41 and a span of 6
// loses.
TEST(SubtitleLineTiming, DelayAndHoldFollowTheSequenceAndItsClips) {
    SubtitleTrack track;
    // Ids count from 1 and the list from 0: id 1 lasts 1 s, id 2 has no length and id 3 lasts 0.5
    // s.
    track.clip_seconds = {1.0f, 0.0f, 0.5f};
    // Starts 0, 11, 31 sub-steps.
    const std::vector<SequenceStep> steps = {{1, 10}, {2, 20}, {3, 0}};
    struct Case {
        std::size_t first, last;
        std::string text;
        std::optional<SubtitleLine> line;
    };
    // The length is counted in code points, which gives 2 × 40 + 30 = 110; counting bytes would
    // give 112.
    const std::string forty = "\xC3\xA9" + std::string(39, 'x');  // 40 code points in 41 bytes
    const Case cases[] = {
        // end = 31 + 0.5 × 30.30303 × 2 = 61.30303: span ceil(30.65) = 31
        {0, 2, "ab", SubtitleLine{0, "ab", 0, 41}},
        // from step 1: delay (11 − 1) / 2, span ceil(25.15) = 26
        {1, 2, "ab", SubtitleLine{5, "ab", 5, 36}},
        // a last step past the list counts as the last one
        {1, 9, "ab", SubtitleLine{5, "ab", 5, 36}},
        // ending on clip 1: 60.60606, span ceil(30.3) = 31
        {0, 0, "ab", SubtitleLine{0, "ab", 0, 41}},
        // ending on the 0 s clip 2 at 11: span 6, the text decides
        {0, 1, "ab", SubtitleLine{0, "ab", 0, 34}},
        // the text decides: 2 × 40 + 30
        {2, 2, forty, SubtitleLine{15, forty, 15, 110}},
        {3, 3, "ab", std::nullopt},
    };
    // A last step past the end is brought back to the last one, but a first step past the end has
    // nothing to start from, so {3, 3} gives no line at all.
    for (const Case& c : cases)
        EXPECT_EQ(make_subtitle_line(steps, c.first, c.last, c.text, track), c.line) << c.first << ".." << c.last;
    // Ending on a step whose id has no clip (0, or past the list) adds no clip time.
    const std::vector<SequenceStep> unclipped = {{1, 60}, {4, 0}};
    EXPECT_EQ(make_subtitle_line(unclipped, 0, 1, "", track)->hold, 41u);  // span ceil(61 / 2) = 31
    // An even start: the sub-step before it decides the tick, 12 → 5.
    const std::vector<SequenceStep> even = {{1, 11}, {2, 0}};
    // Start 12: (12 − 1) / 2 = 5.5, cut to 5.
    EXPECT_EQ(make_subtitle_line(even, 1, 1, "", track)->delay, 5u);
    // A start at sub-step 1 (delay 0) is still shown on the tick it starts.
    const std::vector<SequenceStep> quick = {{2, 0}, {3, 0}};
    EXPECT_EQ(make_subtitle_line(quick, 1, 1, "", track)->delay, 0u);
}

// A track whose lines are held 2 × length + 30 ticks (every clip 0 s) for expire's tests.
Subtitles short_clips() {
    auto t = std::make_shared<SubtitleTrack>();
    // With clips of 0 s the span of a one-step sound is 0, so the text decides the hold: 32 ticks
    // for one letter, 34 for "dd". The numbers in the tests below follow from that.
    t->clip_seconds.assign(406, 0.0f);
    t->entries = {{"0x1", "a"}, {"0x2", "b"}, {"0x3", "c"}, {"0x4", "dd"}, {"seq_0x1", "later"}};
    return Subtitles(std::move(t));
}

TEST(SubtitleExpire, ALineShowsOnItsDueTickForItsHold) {
    Subtitles s = short_clips();
    // The voice begins with step 2, 21 sub-steps in: delay 10. Held 2 × 5 + 30 ticks.
    s.tick(std::vector{table(1, {0x197, 0x198, 0x22})});
    // The two ids in front are music, so the line waits for 0x22, but its text comes from the key
    // of the whole sequence.
    ASSERT_EQ(s.pending(), (std::vector<SubtitleLine>{{10, "later", 10, 40}}));
    std::map<int, std::vector<std::string>> appeared;
    std::vector<int> shown_on;
    for (int tick = 0; tick < 60; ++tick) {
        // The record was logged before the loop, which makes that call tick 0's; calling tick
        // again on the first round would count one tick too many.
        if (tick > 0) s.tick({});
        for (std::string& text : s.expire()) appeared[tick].push_back(std::move(text));
        if (!s.shown().empty()) shown_on.push_back(tick);
    }
    EXPECT_EQ(appeared, (std::map<int, std::vector<std::string>>{{10, {"later"}}}));
    ASSERT_EQ(shown_on.size(), 40u);
    EXPECT_EQ(shown_on.front(), 10);
    // Due on tick 10 and held 40, so the last tick that shows it is 10 + 40 − 1 = 49.
    EXPECT_EQ(shown_on.back(), 49);
}

// At most two lines are shown, the oldest first in the list. expire returns only the texts that
// newly appear; it also counts the shown lines down by one per call, and the loops here rely on
// that by calling it without tick.
TEST(SubtitleExpire, ShowsExtendsAndEvicts) {
    Subtitles s = short_clips();
    const auto log = [&](std::uint16_t id) { s.tick(std::vector{plain(id)}); };
    log(1);
    EXPECT_EQ(s.expire(), V{"a"});
    ASSERT_EQ(s.shown(), (std::vector<ShownLine>{{"a", 32}}));
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(s.expire().empty());
    EXPECT_EQ(s.shown(), (std::vector<ShownLine>{{"a", 22}}));
    // The same text again: held the longer of the two, nothing new to print.
    log(1);
    EXPECT_TRUE(s.expire().empty());
    // The hold goes back to 32 because that is more than what was left; the two are not added up,
    // and the text does not take up a second place.
    EXPECT_EQ(s.shown(), (std::vector<ShownLine>{{"a", 32}}));
    log(2);
    EXPECT_EQ(s.expire(), V{"b"});
    log(4);
    log(3);
    // Two lines fall due on the same tick and push out both "a" and "b", although these had some
    // 30 ticks left. The new ones keep the order in which they were logged.
    EXPECT_EQ(s.expire(), (V{"dd", "c"}));
    EXPECT_EQ(s.shown(), (std::vector<ShownLine>{{"dd", 34}, {"c", 32}}));
    // A line is drawn on `hold` consecutive ticks (this one and 31 more), then goes.
    for (int i = 0; i < 31; ++i) s.expire();
    // 34 − 31 = 3 and 32 − 31 = 1. A count of 1 means the line is still drawn on this tick and is
    // gone after the next call.
    EXPECT_EQ(s.shown(), (std::vector<ShownLine>{{"dd", 3}, {"c", 1}}));
    s.expire();
    EXPECT_EQ(s.shown(), (std::vector<ShownLine>{{"dd", 2}}));
    s.expire();
    s.expire();
    EXPECT_TRUE(s.shown().empty());
}

TEST(SubtitleExpire, AClearRecordEmptiesBothLists) {
    Subtitles s = short_clips();
    // One line is due at once and the other only after 10 ticks, so after expire there is
    // something in each list for the clear to remove.
    s.tick(std::vector{plain(1), table(1, {0x197, 0x198, 0x22})});
    s.expire();
    ASSERT_EQ(s.shown().size(), 1u);
    ASSERT_EQ(s.pending().size(), 1u);
    // The records of one tick are worked through in order: the stop drops "a" and the waiting
    // "later", and the sound logged behind it is matched as usual.
    s.tick(std::vector{SequenceRecord::stop(), plain(2)});
    EXPECT_EQ(s.pending().size(), 1u);  // the record after the clear stays
    EXPECT_TRUE(s.shown().empty());
    // Only "b" appears, so nothing from before the stop comes back.
    EXPECT_EQ(s.expire(), V{"b"});
}

// Gives a state in which the given lines are already shown, the last one as the newest. Line i
// gets the key of id i + 1, as id 0 is no voice. Each is logged and expired before the next, so
// more than two would push out the first ones.
Subtitles drawn(std::vector<std::string> lines) {
    auto t = std::make_shared<SubtitleTrack>();
    t->clip_seconds.assign(406, 0.0f);
    for (std::size_t i = 0; i < lines.size(); ++i) t->entries[fmt::format("0x{:x}", i + 1)] = lines[i];
    Subtitles s(std::move(t));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        s.tick(std::vector{plain(static_cast<std::uint16_t>(i + 1))});
        s.expire();
    }
    return s;
}

struct DrawnText {
    std::string text;
    std::array<float, 4> box;
    bool operator==(const DrawnText&) const = default;
};

std::vector<DrawnText> drawn_texts(const sprites::SpriteLayer& layer) {
    std::vector<DrawnText> out;
    // Collects in the order of the layer's list and passes over other kinds of widget, so tests
    // that must rule those out check the widget count themselves.
    for (const sprites::Widget& w : layer.widgets)
        if (const auto* t = std::get_if<sprites::WidgetKind::Text>(&w.kind.value)) out.push_back({t->text, w.box});
    return out;
}

TEST(SubtitleDraw, PaletteStyleAndAnchor) {
    sprites::SpriteLayer layer;
    layer.anchor = 2;
    // Filled with a foreign colour first, so that the check below shows all 256 entries being
    // written and not just the two that the text uses.
    layer.palettes[subtitle_palette].colours.fill(0x123456);
    drawn({"old", "new"}).draw(layer, {});
    const sprites::Palette& pal = layer.palettes[subtitle_palette];
    EXPECT_EQ(pal.set, 1u);
    for (std::size_t i = 0; i < 256; ++i)
        EXPECT_EQ(pal.colours[i], i == 1 ? 0xFFFFFFu : i == 2 ? 0x101010u : 0u) << i;
    // The layer's own anchor belongs to the rest of the picture and must survive; the subtitle
    // widgets carry their anchor 0 themselves.
    EXPECT_EQ(layer.anchor, 2);
    ASSERT_EQ(layer.widgets.size(), 2u);
    // The newest line is the lowest and comes first in the list. The older one sits one line
    // height above it: 319 − 23 = 296.
    EXPECT_EQ(drawn_texts(layer), (std::vector<DrawnText>{{"new", {60, 319, 520, 23}}, {"old", {60, 296, 520, 23}}}));
    for (const sprites::Widget& w : layer.widgets) {
        EXPECT_EQ(w.layer, 3);
        EXPECT_EQ(w.anchor, 0);
        const auto& style = std::get<sprites::WidgetKind::Text>(w.kind.value).style;
        EXPECT_EQ(style.size, std::optional<float>(12.0f));
        // Colour 1 is the letters' white and colour 2, in the next check, the dark outline,
        // matching the two entries set in the palette above.
        EXPECT_EQ(std::tuple(style.palette, style.colour), std::tuple(126, 1));
        EXPECT_EQ(std::tuple(style.outline, style.outline_palette, style.outline_colour), std::tuple(1, 126, 2));
        EXPECT_EQ(std::tuple(style.backing, style.vertical, style.display_font, style.align), std::tuple(0, 0, 0, 1));
    }
}

TEST(SubtitleDraw, NothingWhileNoLineIsShown) {
    sprites::SpriteLayer layer;
    drawn({}).draw(layer, {});
    // With nothing to show the palette is left alone too, so an idle subtitle state does not
    // change the layer.
    EXPECT_EQ(layer.palettes[subtitle_palette].set, 0u);
    EXPECT_TRUE(layer.widgets.empty());
}

// The base line is 319 unless something is in the way. A board pushes it down to max(319, board +
// 2): 330 gives 332, while 300 would give 302 and stays at 319. A panel pushes it up to min(319,
// panel − 25), which leaves 2 free below a line of height 23: 300 gives 275. With a board only the
// newest line is drawn, as the older one would reach into it: 332 − 23 = 309, above the edge at
// 330.
TEST(SubtitleDraw, BaseLineByTheBoardAndThePanel) {
    struct Case {
        const char* what;
        SubtitlePlacement placement;
        std::vector<DrawnText> texts;
    };
    const Case cases[] = {
        {"board high up: never above 319", {300, std::nullopt}, {{"new", {60, 319, 520, 23}}}},
        {"board low: 2 under it", {330, std::nullopt}, {{"new", {60, 332, 520, 23}}}},
        {"the board wins over the panel", {330, 100}, {{"new", {60, 332, 520, 23}}}},
        {"panel", {std::nullopt, 300}, {{"new", {60, 275, 520, 23}}, {"old", {60, 252, 520, 23}}}},
        {"panel below the base", {std::nullopt, 400}, {{"new", {60, 319, 520, 23}}, {"old", {60, 296, 520, 23}}}},
    };
    // One state serves every case, since drawing is const and does not count the lines down.
    const Subtitles s = drawn({"old", "new"});
    for (const Case& c : cases) {
        sprites::SpriteLayer layer;
        s.draw(layer, c.placement);
        EXPECT_EQ(drawn_texts(layer), c.texts) << c.what;
    }
}

// The board is slot 123, and its lower edge comes from its art's height in rows, so art that the
// bank lacks gives no placement. The panel's top is the smallest y among its visible slots. A slot
// is hidden when its y is 2048 or its tbl is −1, and a hidden one must not count, or −1 at y 200
// would lift the text.
TEST(SubtitleDraw, PlacementFromTheLayerAndTheBank) {
    // Entry 0 is one cell and entry 1 is two columns by three rows, so a board with tbl 1 at y 100
    // ends at 100 + 16 × 3 = 148.
    const sprites::SpriteBank bank = sprites::SpriteBank::load(
        CgArt{}, {ArtEntry{{0}, 1, 1}, ArtEntry{{0, 0, 0, 0, 0, 0}, 2, 3}});
    const auto at = [](std::int16_t x, std::int16_t y, std::int16_t tbl) {
        sprites::Slot s;
        s.x = x;
        s.y = y;
        s.tbl = tbl;
        return s;
    };
    struct Case {
        const char* what;
        std::map<std::size_t, sprites::Slot> slots;
        SubtitlePlacement placement;
    };
    // Slot 51 only lowers the panel's value when another panel slot is visible: with 63 and 70 the
    // result is min(300, 280, 250) = 250, but alone it gives nothing. In the board case slot 63 is
    // visible as well, and still only the board is reported.
    const Case cases[] = {
        {"nothing", {}, {}},
        {"board: y + 16 × rows", {{123, at(0, 100, 1)}, {63, at(0, 50, 0)}}, {148, std::nullopt}},
        {"board art not in the bank", {{123, at(0, 100, 7)}}, {}},
        {"panel slots and slot 51", {{63, at(0, 300, 0)}, {70, at(5, 280, 1)}, {51, at(0, 250, 0)}},
         {std::nullopt, 250}},
        {"slot 51 alone", {{51, at(0, 250, 0)}}, {}},
        {"a hidden panel slot", {{74, at(0, 2048, 0)}, {64, at(0, 200, -1)}}, {}},
        {"slot 74 counts, hidden slot 51 not", {{74, at(0, 310, 0)}, {51, at(0, 2048, 0)}}, {std::nullopt, 310}},
    };
    for (const Case& c : cases) {
        sprites::SpriteLayer layer;
        for (const auto& [i, slot] : c.slots) layer.slots[i] = slot;
        EXPECT_EQ(subtitle_placement(layer, bank), c.placement) << c.what;
    }
}

TEST(SubtitleLog, LineForThePlay) {
    EXPECT_EQ(subtitle_log_line(1200, 345, "Next: Kita"), "[1200] subtitle (play tick 345): Next: Kita");
}

// The run set-up over the process's catalogue cache with the built-in catalogues.
struct SetUpFixture {
    testkit::TempDir dir;
    // Uses `dir`, which therefore has to be declared first. The sink below holds `this`, so a
    // fixture must not be copied or moved.
    fs::path data = fixture::write_data_folder(dir);
    fixture::Image img = fixture::image_of(fixture::exe().bytes());
    std::vector<std::string> messages;
    sound::MessageSink sink = [this](const std::string& m) { messages.push_back(m); };

    // A sound state that already keeps a history and has one sound in it, so that a set-up without
    // subtitles has something to switch off and empty. It throws because googletest's ASSERT
    // macros work only in functions that return void.
    std::optional<sound::Sound> sound_with_history() {
        auto s = sound::Sound::silent(img.image, sink);
        if (!s) throw std::runtime_error("silent sound");
        s->set_subtitle_history(1);
        s->play(0x20);
        return std::move(*s);
    }
};

// Subtitles need all three conditions, and each of the refusing rows takes away just one. The
// set-up also changes the caller's sound state: with subtitles it switches the history on,
// creating a silent sound if there is none; without them it switches the history off and creates
// nothing.
TEST(SubtitleSetUp, OnlyWithTheSwitchAForeignLanguageAndATranslation) {
    struct Case {
        const char* what;
        SubtitleSettings settings;
        bool had_sound;
        bool subtitles;
    };
    const Case cases[] = {
        {"all three", {true, "en", std::nullopt, true}, true, true},
        {"no device: a silent sound", {true, "en", std::nullopt, true}, false, true},
        {"switch off", {false, "en", std::nullopt, true}, true, false},
        {"Japanese", {true, "ja", std::nullopt, true}, true, false},
        {"no translation", {true, "en", std::nullopt, false}, true, false},
        {"off without a sound state", {false, "en", std::nullopt, true}, false, false},
    };
    for (const Case& c : cases) {
        // A new fixture for each case keeps messages and sound history from leaking into the next.
        SetUpFixture f;
        std::optional<sound::Sound> sound;
        if (c.had_sound) sound = f.sound_with_history();
        auto got = set_up_subtitles(c.settings, f.img.image, f.data, sound, f.sink);
        ASSERT_TRUE(got) << c.what << ": " << error_text(got.error());
        EXPECT_EQ(got->has_value(), c.subtitles) << c.what;
        if (c.subtitles) {
            ASSERT_TRUE(sound) << c.what;
            EXPECT_EQ(sound->system().keep_history(), 1) << c.what;
            // 407 clips include the member added by the fixture, so the track was read from this
            // data folder.
            EXPECT_EQ((*got)->track()->clip_seconds.size(), 407u) << c.what;
            EXPECT_TRUE((*got)->pending().empty() && (*got)->shown().empty()) << c.what;
        } else if (c.had_sound) {
            ASSERT_TRUE(sound) << c.what;
            EXPECT_EQ(sound->system().keep_history(), 0) << c.what;
            // The sound played before the set-up has to go as well: without subtitles nobody takes
            // records out of the log.
            EXPECT_TRUE(sound->system().history().empty()) << c.what;
        } else {
            EXPECT_FALSE(sound) << c.what;
        }
        // The log keeps what is started only while the mark is set.
        if (sound) {
            sound->play(0x21);
            // Tests the effect and not just the stored mark: the new sound is logged exactly when
            // there are subtitles.
            EXPECT_EQ(sound->system().history().empty(), !c.subtitles) << c.what;
        }
        EXPECT_TRUE(f.messages.empty()) << c.what;
    }
}

TEST(SubtitleSetUp, ErrorsFailTheStart) {
    SetUpFixture f;
    std::optional<sound::Sound> sound;
    // The folder exists but has no file for this language, so the catalogue step fails before any
    // track is built.
    const SubtitleSettings missing_language{true, "zz", f.dir.path(), true};
    auto no_catalogue = set_up_subtitles(missing_language, f.img.image, f.data, sound, f.sink);
    ASSERT_FALSE(no_catalogue);
    EXPECT_TRUE(std::holds_alternative<Error>(no_catalogue.error()));
    const SubtitleSettings english{true, "en", std::nullopt, true};
    auto no_data = set_up_subtitles(english, f.img.image, f.dir.path() / "nowhere", sound, f.sink);
    ASSERT_FALSE(no_data);
    EXPECT_TRUE(std::holds_alternative<Error>(no_data.error()));
    // The silent sound state needs the sound tables.
    testkit::SynthExe broken = fixture::exe();
    broken.poke_u32(audio::sound_va::sequence_pointers, 0x7FFF0000);
    const fixture::Image bad = fixture::image_of(broken.bytes());
    // A separate empty state, so that whatever the two calls above did to `sound` has no influence
    // on this one.
    std::optional<sound::Sound> none;
    auto no_tables = set_up_subtitles(english, bad.image, f.data, none, f.sink);
    ASSERT_FALSE(no_tables);
    EXPECT_TRUE(std::holds_alternative<audio::SoundError>(no_tables.error()));
    // A failed start leaves the caller's state empty, without a half-made sound in it.
    EXPECT_FALSE(none);
}

// The warm-up only prepares the cache, so its failures are dropped here and the same errors come
// up in the real set-up, as the test above shows. It has no result to check, hence the look at
// both output streams: a missing catalogue first, then a missing data folder.
TEST(SubtitleSetUp, TheWarmUpDropsEveryErrorSilently) {
    SetUpFixture f;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    warm_subtitle_track("zz", f.dir.path(), f.img.image, f.data);
    warm_subtitle_track("en", std::nullopt, f.img.image, f.dir.path() / "nowhere");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Real table sequences in the silent sound system, ticked as the stage play does: the sound
// step (sequences advance), then the log taken, matched and expired.
TEST(SubtitleRun, LinesAppearOnTheTicksTheirVoicesStart) {
    // Runs the whole path from a played sound to a line on its tick: the sound system logs the
    // sequence, the log is matched against a track built from this executable, data folder and
    // catalogue, and the line waits for its voice.
    const testkit::TempDir game;
    const fs::path data = fixture::write_data_folder(game);
    testkit::SynthSoundTables tables = fixture::sound_tables();
    // Starts 0, 5, 11 sub-steps: "Run" at once, "After" 5 ticks later.
    tables.sequences[2] = {{0x173, 4}, {0x177, 6}, {0x178, 0}};
    // A station call (sequence 20, past the numbered signal calls): starts 0, 21, 31, 41; the
    // line starts with the head, 10 ticks in.
    tables.sequences[20] = {{0x1A0, 20}, {0x111, 10}, {0x150, 10}, {0x112, 0}};
    const fixture::Image img = fixture::image_of(fixture::exe(tables).bytes());

    const testkit::TempDir locale_dir;
    // The stream is a temporary, so the file is complete before the set-up reads it. The language
    // inside the text matches the file's name and the one asked for below.
    std::ofstream(locale_dir / "xt.toml", std::ios::binary) << fixture::catalogue_text(
        "0x173_0x177 = \"Run\"\n0x178 = \"After\"\n0x97 = \"Ninety-seven\"\nnext_station = \"Next: {station}\"\n",
        "xt");
    std::optional<sound::Sound> sound;
    // `sound` is still empty, so the set-up makes the silent sound system that the loop then plays
    // on.
    auto subs = set_up_subtitles({true, "xt", locale_dir.path(), true}, img.image, data, sound, [](const std::string&) {});
    ASSERT_TRUE(subs) << error_text(subs.error());
    ASSERT_TRUE(*subs && sound);

    std::map<int, std::vector<std::string>> appeared;
    // The order within a tick matters: start the sound, let the sound step advance, then take the
    // log. A sound started on a tick shows its line on that same tick, as "Run" on 0 and
    // "Ninety-seven" on 8. The loop runs on past tick 30 to show that no line appears twice.
    for (int tick = 0; tick < 40; ++tick) {
        // 0x1000 plus the index plays a table sequence: 0x1002 is sequence 2, and 0x1014 on tick
        // 20 is sequence 20, whose head is due 10 ticks later, on tick 30.
        if (tick == 0) sound->play(0x1002);
        if (tick == 8) sound->play(0x97);
        if (tick == 20) sound->play(0x1014);
        sound->end_tick();
        for (std::string& text : step_subtitles(**subs, sound->system())) appeared[tick].push_back(std::move(text));
        // step_subtitles has to empty the log each time; a record left in it would be matched
        // again on the next tick.
        EXPECT_TRUE(sound->system().history().empty());
    }
    // Station 9 speaks with 0x150 (the later station wins).
    EXPECT_EQ(appeared, (std::map<int, std::vector<std::string>>{
                            {0, {"Run"}}, {5, {"After"}}, {8, {"Ninety-seven"}}, {30, {"Next: Gamma"}}}));
}

}  // namespace
}  // namespace vantrel::subtitles
