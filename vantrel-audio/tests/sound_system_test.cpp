/*
 * Checks how SoundSystem turns plays, sequences and announcements into queued command words. A
 * plain id queues one Play; an id with 0x1000 set starts a table sequence in a slot, and
 * step_sequences queues its later steps as their delays run out. The announce functions build step
 * lists from the call pairs or from selector numbers and start them in the same slots. The tests
 * drain the queue to see what went out, and read the history, switched on by set_sequence_log(1),
 * to see which steps were started and from what origin.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "vantrel/audio/sound_system.hpp"

namespace vantrel::audio {
namespace {

using Steps = std::vector<SequenceStep>;

constexpr std::uint16_t kEnd = kStepEnd;

std::uint64_t play_word(std::uint16_t id) { return SoundCommand::make(SoundCommandKind::Play, id).word(); }

// Call pairs 90 to 95 carry the ids the call builder switches on.
constexpr std::uint16_t kCallIds[] = {273, 274, 300, 301, 326, 327};

// Steps are {id, delay}, and the lists use separate ids, so a queued word tells which sequence it
// came from. Pairs 0 to 89 are {100 + k, k}. Pairs 90 to 95 have a tenth of the id as their delay,
// so the last is {327, 32}.
std::shared_ptr<const SoundTables> sound_system_tables() {
    auto t = std::make_shared<SoundTables>();
    t->sequences[0] = {{10, 0}, {11, 5}, {12, 0}};
    t->sequences[1] = {{0x1000 | 2, 3}, {21, 1}};  // nests sequence 2
    t->sequences[2] = {{30, 2}, {31, 0}};
    t->sequences[3] = {{40, 0}};
    t->sequences[4] = {{50, 1}, {51, 1}};
    t->sequences[5] = {{60, 0}};
    for (std::uint16_t k = 0; k < 90; ++k) t->call_pairs.push_back({static_cast<std::uint16_t>(100 + k), k});
    for (std::uint16_t id : kCallIds) t->call_pairs.push_back({id, static_cast<std::uint16_t>(id / 10)});
    return t;
}

SoundSystem system_with_history() {
    SoundSystem s(sound_system_tables());
    s.set_sequence_log(1);
    return s;
}

// Drains the queue, so the next call returns just what was queued in between.
std::vector<std::uint64_t> words(SoundSystem& s) {
    std::vector<std::uint64_t> out;
    for (const SoundCommand& c : s.take_commands()) out.push_back(c.word());
    return out;
}

TEST(SoundSystem, ProducersQueueOneWordEachOnlyWhileEnabled) {
    struct Case {
        const char* name;
        void (*op)(SoundSystem&);
        std::uint64_t word;
    };
    // play_direct sends 0x1003 as it stands, where play would look up sequence 3 and start it.
    const Case cases[] = {
        {"play_direct", [](SoundSystem& s) { s.play_direct(0x1003); }, 0x10030000},
        {"release", [](SoundSystem& s) { s.release(407); }, 0x01970001},
        {"set_pitch", [](SoundSystem& s) { s.set_pitch(9, 127); }, 0x0000007F00090003},
        {"set_volume", [](SoundSystem& s) { s.set_volume(20, 64); }, 0x0000004000140004},
        {"pause", [](SoundSystem& s) { s.set_paused(1); }, 0x105},
        {"stop_all", [](SoundSystem& s) { s.stop_all(); }, 0x2},
        {"play", [](SoundSystem& s) { s.play(5); }, 0x50000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Just the value 1 counts as enabled; 2 behaves like 0.
        for (std::uint8_t enabled : {0, 1, 2}) {
            SoundSystem s(sound_system_tables());
            s.set_enabled(enabled);
            c.op(s);
            EXPECT_EQ(words(s), enabled == 1 ? std::vector<std::uint64_t>{c.word} : std::vector<std::uint64_t>{});
        }
    }
}

TEST(SoundSystem, SetPausedWhileDisabledOnlyStoresTheFlag) {
    SoundSystem s(sound_system_tables());
    s.set_enabled(0);
    // The flag is stored though no Pause word goes out, so enabling the system later finds it
    // paused and play stays silent.
    s.set_paused(1);
    EXPECT_EQ(s.paused(), 1);
    EXPECT_TRUE(words(s).empty());
    s.set_enabled(1);
    s.play(5);  // still paused
    EXPECT_TRUE(words(s).empty());
}

// Each list starts before the first call of step_sequences; a call runs sub-steps 2n - 1 and 2n.
TEST(SoundSystem, StepsPlayAtTheSubStepsTheirStartTimesGive) {
    struct Case {
        Steps steps;
        std::vector<std::uint32_t> times;
    };
    // After the first step the wait is its delay + 1, a negative delay counting as 0; after a
    // later step it is the delay, but at least 1. {60, 2}, {61, 4}, {62, 3} therefore lead to 0 +
    // 3 = 3, 3 + 4 = 7 and 7 + 3 = 10.
    const Case cases[] = {
        {{{10, 0}, {11, 5}, {12, 0}}, {0, 1, 6}},
        {{{20, 1}, {21, 0}, {22, 0}}, {0, 2, 3}},
        {{{30, 0xFFFF}, {31, 0}}, {0, 1}},              // a negative first delay waits one
        {{{40, 3}, {41, 0xFFFC}, {42, 2}}, {0, 4, 5}},  // a negative later delay waits one
        {{{50, 0x8000}, {51, 0}}, {0, 1}},              // compared signed, not 32768
        {{{60, 2}, {61, 4}, {62, 3}, {63, 0}}, {0, 3, 7, 10}},
        // Thirteen steps: the slot keeps twelve.
        {Steps(13, {70, 0}), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.times));
        SoundSystem s = system_with_history();
        s.start_sequence(c.steps, TableSequenceOrigin{9});
        ASSERT_EQ(s.history().size(), 1u);
        EXPECT_EQ(sequence_start_times(s.history()[0].steps), c.times);
        std::vector<std::uint32_t> calls;  // the call after which each Play was queued
        // Eleven calls reach sub-step 22, well past the latest start time of 11, so a step that
        // comes late or twice would show as well.
        for (std::uint32_t call = 0; call < 12; ++call) {
            if (call > 0) s.step_sequences();
            for (std::size_t n = s.take_commands().size(); n > 0; --n) calls.push_back(call);
        }
        std::vector<std::uint32_t> expected;
        // Sub-step t falls in call (t + 1) / 2: 0 belongs to the start itself, 1 and 2 to call 1,
        // and 7 to call 4.
        for (std::uint32_t t : c.times) expected.push_back((t + 1) / 2);
        EXPECT_EQ(calls, expected);
        EXPECT_FALSE(s.sequence_active());
    }
}

TEST(SoundSystem, ThePlayedIdsAreTheStepsInOrder) {
    SoundSystem s(sound_system_tables());
    s.play(0x1000);
    std::vector<std::uint64_t> all = words(s);
    // Sequence 0 starts its steps at 0, 1 and 6, so id 12 goes out in call 3 and the fourth call
    // must add nothing.
    for (int i = 0; i < 4; ++i) {
        s.step_sequences();
        for (std::uint64_t w : words(s)) all.push_back(w);
    }
    EXPECT_EQ(all, (std::vector<std::uint64_t>{play_word(10), play_word(11), play_word(12)}));
}

TEST(SequenceStartTimes, EndsAtTerminatorsAndSumsIn16Bits) {
    struct Case {
        Steps steps;
        std::vector<std::uint32_t> times;
    };
    // A terminator in the id or in the delay ends the list before that step. Times wrap at 16
    // bits: 0xFFFF + 0x7FFF = 0x17FFE leaves 0x7FFE.
    const Case cases[] = {
        {{}, {}},
        {{{kEnd, 3}, {5, 5}}, {}},
        {{{1, 0xFFFF}, {2, 5}, {3, kEnd}, {4, 0}}, {0, 1}},
        {{{1, 4}, {kEnd, kEnd}, {2, 0}}, {0}},
        {{{1, 0x7FFF}, {2, 0x7FFF}, {3, 0x7FFF}, {4, 1}}, {0, 0x8000, 0xFFFF, 0x7FFE}},
        {{{1, 0}, {2, 0}}, {0, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(sequence_start_times(c.steps), c.times);
}

TEST(SoundSystem, AFifthSequenceIsDropped) {
    SoundSystem s = system_with_history();
    // Sequence 1 is left out because it takes two slots by itself. Sequence 5 finds the four slots
    // taken and leaves neither a word nor a record.
    for (std::uint16_t q : {0, 2, 3, 4, 5}) s.play(0x1000 | q);
    EXPECT_EQ(words(s), (std::vector<std::uint64_t>{play_word(10), play_word(30), play_word(40), play_word(50)}));
    EXPECT_EQ(s.history().size(), 4u);
    for (std::size_t i = 0; i < kSequenceSlots; ++i) EXPECT_TRUE(s.slots()[i].active());
    EXPECT_EQ(s.slots()[3].steps[0], (SequenceStep{50, 1}));
}

TEST(SoundSystem, TakingTheHistoryEmptiesItAndKeepsTheLogOn) {
    SoundSystem s = system_with_history();
    s.play(7);
    s.play(0x1002);
    const std::vector<SequenceRecord> taken = s.take_history();
    ASSERT_EQ(taken.size(), 2u);
    // A plain sound is recorded too, with an origin that holds its id.
    EXPECT_EQ(taken[0].origin, SequenceOrigin(PlainSoundOrigin{7}));
    EXPECT_EQ(taken[1].origin, SequenceOrigin(TableSequenceOrigin{2}));
    EXPECT_TRUE(s.history().empty());
    s.play(8);
    ASSERT_EQ(s.history().size(), 1u);
    EXPECT_EQ(s.history()[0].origin, SequenceOrigin(PlainSoundOrigin{8}));
}

TEST(SoundSystem, WhilePausedOnlySequencesStartAndNothingAdvances) {
    SoundSystem s = system_with_history();
    s.set_paused(1);
    EXPECT_EQ(words(s), std::vector<std::uint64_t>{0x105});
    // During a pause a plain sound is dropped outright, without a record.
    s.play(7);
    EXPECT_TRUE(words(s).empty());
    EXPECT_TRUE(s.history().empty());
    s.play(0x1000);  // takes slot 0 without playing step 0
    EXPECT_TRUE(words(s).empty());
    ASSERT_TRUE(s.slots()[0].active());
    EXPECT_EQ(s.history().size(), 1u);
    for (int i = 0; i < 5; ++i) s.step_sequences();
    EXPECT_TRUE(words(s).empty());
    EXPECT_EQ(s.slots()[0].index, 0);
    EXPECT_EQ(s.slots()[0].counter, 0);
    s.set_paused(0);
    s.step_sequences();
    // Id 10 is lost for good: the sequence started during the pause, and the slot now goes on with
    // step 1, which is due at sub-step 1.
    EXPECT_EQ(words(s), (std::vector<std::uint64_t>{0x5, play_word(11)}));
}

TEST(SoundSystem, ANestedTableSequenceTakesTwoSlots) {
    SoundSystem s = system_with_history();
    // Step 0 of sequence 1 names sequence 2, which starts at once in the next slot, so its id 30
    // is the one word queued.
    s.play(0x1001);
    EXPECT_EQ(words(s), std::vector<std::uint64_t>{play_word(30)});
    EXPECT_TRUE(s.slots()[0].active());
    EXPECT_TRUE(s.slots()[1].active());
    ASSERT_EQ(s.history().size(), 2u);
    EXPECT_EQ(s.history()[0].steps, (Steps{{0x1002, 3}, {21, 1}}));
    EXPECT_EQ(s.history()[0].origin, SequenceOrigin(TableSequenceOrigin{1}));
    EXPECT_EQ(s.history()[1].origin, SequenceOrigin(TableSequenceOrigin{2}));
    // The outer list goes on with its step 1 after its delay; a sequence id after step 0
    // would go out unchanged.
    for (int i = 0; i < 2; ++i) s.step_sequences();
    // Both steps fall in the second call: the inner 31 at sub-step 2 + 1 = 3, the outer 21 at 3 +
    // 1 = 4, hence this order.
    EXPECT_EQ(words(s), (std::vector<std::uint64_t>{play_word(31), play_word(21)}));
}

TEST(SoundSystem, PlayOfAnUnknownOrEmptySequenceStartsNothing) {
    // The test tables fill just sequences 0 to 5, so none of these numbers leads to a step list.
    for (std::uint16_t id : {0x1000 | 6, 0x1000 | 46, 0x1000 | 47, 0x1FFF}) {
        SoundSystem s = system_with_history();
        s.play(id);
        EXPECT_TRUE(words(s).empty());
        EXPECT_FALSE(s.sequence_active());
        EXPECT_TRUE(s.history().empty());
    }
}

TEST(SoundSystem, HistoryKeepsTheLast256OnlyWhenKeptAndEnabled) {
    SoundSystem s = system_with_history();
    // 257 plays overrun the limit by one, so the record of id 1 drops out and id 2 becomes the
    // oldest.
    for (std::uint16_t i = 1; i <= 257; ++i) s.play(i);
    ASSERT_EQ(s.history().size(), 256u);
    EXPECT_EQ(s.history().front(), (SequenceRecord{{{2, 0}}, PlainSoundOrigin{2}}));
    EXPECT_EQ(s.history().back(), (SequenceRecord{{{257, 0}}, PlainSoundOrigin{257}}));
    s.set_sequence_log(0);
    EXPECT_TRUE(s.history().empty());
    // The log setting, too, takes just 1 as on. Commands go out regardless: Play 5, Play 10 and
    // StopAll make three.
    for (std::uint8_t keep : {0, 2}) {
        SoundSystem t(sound_system_tables());
        t.set_sequence_log(keep);
        t.play(5);
        t.play(0x1000);
        t.stop_all();
        EXPECT_TRUE(t.history().empty());
        EXPECT_EQ(t.take_commands().size(), 3u);
    }
}

TEST(SoundSystem, StopMarkers) {
    SoundSystem s = system_with_history();
    s.play(0x1000);
    s.play(0x1002);
    s.stop_all();  // the slots run on
    EXPECT_EQ(words(s), (std::vector<std::uint64_t>{play_word(10), play_word(30), 0x2}));
    EXPECT_TRUE(s.history().back().is_stop());
    EXPECT_TRUE(s.sequence_active());
    // Unlike stop_all, this ends running sequences: the next step_sequences call frees the slots
    // and queues none of their steps.
    s.set_sequences_allowed(0);
    s.step_sequences();
    EXPECT_FALSE(s.sequence_active());
    EXPECT_TRUE(words(s).empty());
    // One marker for the sub-step that stopped both slots, none for the second.
    ASSERT_EQ(s.history().size(), 4u);
    EXPECT_TRUE(s.history()[3].is_stop());
    EXPECT_FALSE(s.history()[1].is_stop());
    s.play(0x1003);  // no start while sequences are not allowed
    EXPECT_FALSE(s.sequence_active());
    EXPECT_TRUE(words(s).empty());
}

// Returns the steps of the latest record, or an empty list if nothing was started, so callers need
// a system whose log is on and was empty before the call.
Steps started_steps(const SoundSystem& s) {
    return s.history().empty() ? Steps{} : s.history().back().steps;
}

TEST(SoundSystem, AnnounceCallFormsAroundTheVoiceSetEdges) {
    struct Case {
        std::uint32_t form;
        std::size_t index;  // call pair index + 90
        Steps steps;        // without P, which the builder is given
    };
    // No real step in the expected lists is {0, 0}, so that value can mark the places where the
    // pair is filled in below.
    const SequenceStep P{};  // stands for the call pair
    const auto p = [&](std::size_t index) {
        return SequenceStep{kCallIds[index], static_cast<std::uint16_t>(kCallIds[index] / 10)};
    };
    // Form 0 plays a lead-in and the pair twice, form 1 drops the lead-in, and form 2 plays the
    // pair once and closes with the id after the lead-in's. The pair's id picks the voice set: 273
    // to 300 use 273 and 274, 301 and 326 use 327 and 328, and 327 uses 360 and 361. Id 273 also
    // gets 420 in front in these three forms, with a shorter delay in form 1.
    const Case cases[] = {
        {0, 0, {{420, 70}, {273, 40}, P, P}},  {1, 0, {{420, 40}, P, P}},
        {2, 0, {{420, 70}, {273, 40}, P, {274, 0}}},
        {0, 1, {{273, 40}, P, P}},             {1, 1, {P, P}},
        {2, 1, {{273, 40}, P, {274, 0}}},
        {0, 2, {{273, 40}, P, P}},             {1, 2, {P, P}},
        {2, 2, {{273, 40}, P, {274, 0}}},
        {0, 3, {{327, 40}, P, P}},             {1, 3, {P, P}},
        {2, 3, {{327, 40}, P, {328, 0}}},
        {0, 4, {{327, 40}, P, P}},             {1, 4, {P, P}},
        {2, 4, {{327, 40}, P, {328, 0}}},
        {0, 5, {{360, 40}, P, P}},             {1, 5, {P, P}},
        {2, 5, {{360, 40}, P, {361, 0}}},
        {3, 0, {}},                            {0, 6, {}},
        {1, static_cast<std::size_t>(-1), {}},
    };
    // Index 6 means pair 96, one past the end. The index -1 is the largest std::size_t, and adding
    // 90 to it wraps to 89, an existing pair, so the result must still be nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "form " << c.form << " index " << c.index);
        SoundSystem s = system_with_history();
        s.announce_call(c.form, c.index);
        Steps want = c.steps;
        for (SequenceStep& st : want)
            if (st == P) st = p(c.index);
        EXPECT_EQ(started_steps(s), want);
        if (!want.empty()) {
            EXPECT_EQ(s.history().back().origin, SequenceOrigin(CallOrigin{c.form, c.index}));
            EXPECT_EQ(words(s), std::vector<std::uint64_t>{play_word(want[0].id)});
        }
    }
    // With no more than 90 pairs there are no station calls.
    auto few = std::make_shared<SoundTables>();
    few->call_pairs.assign(90, {300, 1});
    SoundSystem s(few);
    s.announce_call(0, 0);
    EXPECT_FALSE(s.sequence_active());
}

TEST(SoundSystem, AnnounceIndexedPicksTheSecondIdByValueOverFive) {
    struct Case {
        std::size_t index;
        std::int32_t value;
        std::optional<std::uint16_t> second;  // none: the first id alone, as a plain play
    };
    // The division truncates: 10 and 79 give 2 and 15 and the ids 174 and 187, while 80 and 129
    // give 16 and 25 and the ids 196 and 205. Values of 4 and below, negatives included, give 195.
    // The quotient 1 and those from 26 up have no second id.
    const Case cases[] = {
        {0, -1, 195},  {0, 0, 195},  {0, 4, 195},   {0, 5, {}},     {0, 9, {}},
        {1, 10, 174},  {1, 79, 187}, {2, 80, 196},  {3, 129, 205},  {4, 130, {}},
        {5, 134, {}},  {6, 135, {}}, {6, -1000, 195}, {6, 2147483647, {}},
    };
    // The first step depends on the index alone. The last one's delay 0xFFFF is negative when read
    // as signed, so its second id follows after a wait of one.
    const SequenceStep firsts[] = {{194, 34}, {168, 40}, {169, 36}, {170, 38},
                                   {171, 38}, {193, 34}, {195, 0xFFFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << " value " << c.value);
        SoundSystem s = system_with_history();
        s.announce_indexed(c.index, c.value);
        ASSERT_EQ(s.history().size(), 1u);
        const SequenceStep first = firsts[c.index];
        if (c.second) {
            EXPECT_EQ(s.history()[0].steps, (Steps{first, {*c.second, 0}}));
            EXPECT_EQ(s.history()[0].origin, SequenceOrigin(IndexedOrigin{c.value, c.index}));
            EXPECT_TRUE(s.sequence_active());
        } else {
            // Without a second id the table's delay is replaced by 0, and the sound goes out
            // without taking a slot.
            EXPECT_EQ(s.history()[0].steps, (Steps{{first.id, 0}}));
            EXPECT_EQ(s.history()[0].origin, SequenceOrigin(PlainSoundOrigin{first.id}));
            EXPECT_FALSE(s.sequence_active());
        }
        EXPECT_EQ(words(s), std::vector<std::uint64_t>{play_word(first.id)});
    }
    SoundSystem s = system_with_history();
    // Index 7 is one past the first steps and is refused without a word or a record.
    s.announce_indexed(7, 10);
    EXPECT_TRUE(s.history().empty());
    EXPECT_TRUE(words(s).empty());
}

TEST(SoundSystem, AnnouncePartsTakesEachSelectorInRange) {
    struct Case {
        std::uint32_t a, b, c;
        Steps steps;
    };
    // The parts follow in the order a, b, c. Valid are 1 to 3 for a, 0 to 2 for b and 0 to 6 for
    // c; a selector outside its range skips its own part and leaves the others, so {4, 2, 7} plays
    // the b part alone.
    const Case cases[] = {
        {1, 0, 0, {{193, 30}, {209, 30}, {167, 28}}},
        {2, 1, 6, {{192, 36}, {193, 30}, {194, 28}}},
        {3, 2, 4, {{212, 30}, {192, 36}, {210, 28}}},
        {0, 3, 5, {{190, 28}}},
        {4, 2, 7, {{192, 36}}},
        {0, 3, 7, {}},
    };
    for (const Case& c : cases) {
        SoundSystem s = system_with_history();
        s.announce_parts(c.a, c.b, c.c);
        EXPECT_EQ(started_steps(s), c.steps);
        EXPECT_EQ(s.sequence_active(), !c.steps.empty());
        if (!c.steps.empty()) {
            EXPECT_EQ(s.history().back().origin, SequenceOrigin(PartsOrigin{c.a, c.b, c.c}));
        }
    }
}

TEST(SoundSystem, AnnounceCallPairPlaysTheSecondEntryFirst) {
    SoundSystem s = system_with_history();
    s.announce_call_pair(3, 95);
    EXPECT_EQ(started_steps(s), (Steps{{327, 32}, {103, 3}}));
    EXPECT_EQ(s.history().back().origin, SequenceOrigin(CallPairOrigin{3, 95}));
    // 96 is one past the last pair. One index out of range cancels the whole announcement instead
    // of playing the other entry alone.
    for (auto [first, second] : {std::pair<std::size_t, std::size_t>{96, 0}, {0, 96}}) {
        SoundSystem t = system_with_history();
        t.announce_call_pair(first, second);
        EXPECT_FALSE(t.sequence_active());
    }
}

TEST(SoundSystem, RequestsPlayOnTagZeroAndReleaseOtherwise) {
    SoundSystem s(sound_system_tables());
    // Entries are {tag, id} and are handled in order. Tags 1 and 7 both release, and a play goes
    // through the sequence lookup, so 0x1003 queues id 40.
    const SoundRequest requests[] = {{0, 5}, {1, 6}, {7, 8}, {0, 0x1003}};
    s.apply_requests(requests);
    EXPECT_EQ(words(s), (std::vector<std::uint64_t>{play_word(5), 0x60001, 0x80001, play_word(40)}));
}

TEST(SoundSystem, ResetKeepsOnlyTheTables) {
    SoundSystem s = system_with_history();
    s.play(0x1000);
    s.set_paused(1);
    s.set_sequences_allowed(0);
    // The arguments become the enabled and keep-history settings. The pause is lifted and
    // sequences are allowed again, whatever was set before, so neither state leaks past a reset.
    s.reset(0, 1);
    EXPECT_TRUE(s.queued().empty());
    EXPECT_TRUE(s.history().empty());
    EXPECT_FALSE(s.sequence_active());
    EXPECT_EQ(s.slots()[0], SequenceSlot{});
    EXPECT_EQ(s.enabled(), 0);
    EXPECT_EQ(s.keep_history(), 1);
    EXPECT_EQ(s.paused(), 0);
    EXPECT_EQ(s.sequences_allowed(), 1);
    EXPECT_EQ(s.tables().call_pairs.size(), 96u);
}

}  // namespace
}  // namespace vantrel::audio
