// play-sound: its command line, and its renders of the synthetic effect.rom and bgm.rom
// through the system's own mixer (WAV files read back by python3's wave module), and a live
// run on SDL's dummy audio driver.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "main/tools_main.hpp"
#include "sound/play_sound.hpp"
#include "test_env.hpp"
#include "vantrel/audio/sound_bank.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/environment.hpp"
#include "vantrel/testkit/synth_sound_tables.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel::tools {
namespace {

using audio::SoundCommand;
using audio::SoundCommandKind;

// A code is read as hex when it carries an h or H suffix or a 0x or 0X prefix, and as decimal
// otherwise, so 31h, 0x31 and 49 all give 49. A plus sign is accepted even after the prefix, a
// minus sign is refused, and the value must fit 16 bits: 0xffff passes while 65536 and 0x10000 do
// not.
TEST(PlaySoundCode, Forms) {
    struct Case {
        const char* word;
        std::optional<std::uint16_t> code;
        // Empty by default so that the rows that parse can leave it out.
        const char* cause = "";
    };
    const Case cases[] = {
        {"31h", 49},
        {"0x31", 49},
        {"0X31", 49},
        {"49", 49},
        {"31H", 49},
        {"+49", 49},
        {"0x+31", 49},
        {"0x1005", 0x1005},
        {"0xffff", 0xffff},
        {"h", std::nullopt, "cannot parse integer from empty string"},
        {"0x", std::nullopt, "cannot parse integer from empty string"},
        {"", std::nullopt, "cannot parse integer from empty string"},
        {"+", std::nullopt, "invalid digit found in string"},
        {"-5", std::nullopt, "invalid digit found in string"},
        {"0x-5", std::nullopt, "invalid digit found in string"},
        {"4g", std::nullopt, "invalid digit found in string"},
        {"0x10000", std::nullopt, "number too large to fit in target type"},
        {"65536", std::nullopt, "number too large to fit in target type"},
    };
    // The cause depends on what remains once the prefix or suffix is taken off: "h" and "0x" leave
    // nothing and report an empty string, while a lone "+" reports an invalid digit.
    for (const Case& c : cases) {
        const auto got = sound::parse_sound_code(c.word);
        if (c.code) {
            ASSERT_TRUE(got) << c.word << ": " << got.error().short_form();
            EXPECT_EQ(*got, *c.code) << c.word;
        } else {
            ASSERT_FALSE(got) << c.word;
            EXPECT_EQ(got.error().message(), fmt::format("bad sound code {}", c.word));
            // The count is asserted first because messages()[1] below needs a cause to exist.
            // Entry 0 is the outer message, which repeats the word as typed.
            ASSERT_EQ(got.error().cause_count(), 1u) << c.word;
            EXPECT_EQ(got.error().messages()[1], c.cause) << c.word;
        }
    }
}

// These texts are what the user reads, so they are compared whole. A bad number in an option value
// gives just the parse error without the option's name, whereas a missing value, a rate out of
// range and an unknown resampler do name the option. Rate is unsigned, so "-1" fails on its minus
// sign; pitch and volume are 16-bit signed, so 40000 is too large and -40000 too small.
TEST(PlaySoundOptions, Errors) {
    struct Case {
        std::vector<std::string> words;
        std::string error;
    };
    const Case cases[] = {
        {{}, "play-sound: missing <code>"},
        {{"zz"}, "bad sound code zz: invalid digit found in string"},
        {{"49", "--bogus"}, "unknown option --bogus"},
        {{"49", "--rate"}, "--rate needs a value"},
        {{"49", "--wav"}, "--wav needs a value"},
        {{"49", "--rate", "x"}, "invalid digit found in string"},
        {{"49", "--rate", "-1"}, "invalid digit found in string"},
        {{"49", "--rate", "0"}, "--rate 0: the rate must be from 1 to 384000 Hz"},
        {{"49", "--rate", "384001"}, "--rate 384001: the rate must be from 1 to 384000 Hz"},
        {{"49", "--seconds", "abc"}, "invalid float literal"},
        {{"49", "--release-after", ""}, "cannot parse float from empty string"},
        {{"49", "--pitch", "40000"}, "number too large to fit in target type"},
        {{"49", "--volume", "-40000"}, "number too small to fit in target type"},
        {{"49", "--sweep", "5"}, "--sweep needs FROM:TO"},
        {{"49", "--sweep", "1:x"}, "invalid digit found in string"},
        {{"49", "--sweep", ":1"}, "cannot parse integer from empty string"},
        {{"49", "--resampler", "cubic"}, "--resampler cubic: linear, nearest or sinc"},
    };
    for (const Case& c : cases) {
        const auto got = sound::parse_play_sound_args(c.words);
        ASSERT_FALSE(got) << c.error;
        // short_form joins the message and its cause with a colon, as the "zz" row shows.
        EXPECT_EQ(got.error().short_form(), c.error);
    }
}

// The word list packs several rules into one parse: a repeated --rate keeps the later value,
// numbers may carry a plus sign, and the resampler's name is matched without regard to case or
// surrounding blanks. The first --seconds is consumed as the value of --wav, so the second one is
// the option that receives 1.5.
TEST(PlaySoundOptions, ValuesAndTheLastOneWins) {
    const std::vector<std::string> words = {"0x1a",         "--rate",    "8000",   "--rate",   "+22050", "--wav",
                                            "--seconds",    "--seconds", "1.5",    "--sweep",  "-5:+7",  "--pitch",
                                            "-3",           "--volume",  "+9",     "--release-after", "0.5",
                                            "--resampler",  " Linear "};
    const auto got = sound::parse_play_sound_args(words);
    ASSERT_TRUE(got) << got.error().short_form();
    EXPECT_EQ(got->code, 0x1a);
    EXPECT_EQ(got->rate, 22050u);
    EXPECT_EQ(got->wav, std::filesystem::path("--seconds"));  // a value word is taken as it stands
    EXPECT_EQ(got->seconds, 1.5);
    ASSERT_TRUE(got->sweep);
    EXPECT_EQ(got->sweep->from, -5);
    EXPECT_EQ(got->sweep->to, 7);
    EXPECT_EQ(got->pitch, std::int16_t{-3});
    EXPECT_EQ(got->volume, std::int16_t{9});
    EXPECT_EQ(got->release_after, 0.5);
    EXPECT_EQ(got->resampler, audio::Resampler::Linear);
    // With nothing but a code the defaults apply, and the optional settings stay unset rather than
    // zero, so a pitch or volume of 0 can be told apart from none given.
    const auto plain = sound::parse_play_sound_args(std::vector<std::string>{"49"});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->rate, 44100u);
    EXPECT_EQ(plain->seconds, 600.0);
    EXPECT_EQ(plain->resampler, audio::Resampler::Sinc);
    EXPECT_FALSE(plain->wav || plain->pitch || plain->sweep || plain->volume || plain->release_after);
}

// A tick lasts 33 ms and a part of a tick is dropped: 600 / 0.033 is 18181.8, giving 18181.
// Negative and NaN times become 0 and huge ones stop at the largest 64-bit value, since converting
// such doubles straight to an unsigned integer is undefined in C++.
TEST(PlaySoundTicks, OfSeconds) {
    EXPECT_EQ(sound::ticks_of(600.0), 18181u);
    EXPECT_EQ(sound::ticks_of(0.0), 0u);
    EXPECT_EQ(sound::ticks_of(-1.0), 0u);
    EXPECT_EQ(sound::ticks_of(std::nan("")), 0u);
    EXPECT_EQ(sound::ticks_of(1e300), std::numeric_limits<std::uint64_t>::max());
}

TEST(PlaySoundTicks, FramesUntilATick) {
    // Each value is ⌊tick · 33 · rate / 1000⌋ worked out in whole numbers of any size. The
    // rows near 2^64 sit on both sides of the point where the whole seconds' part alone fits
    // but the remainder's frames carry past it, and where that part alone does not fit.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // The count is cumulative from the start, so rounding does not build up from tick to tick: at
    // 44100 Hz one tick is 1455.3 frames and gives 1455, yet 1000 ticks give exactly 1455300.
    // Results that do not fit 64 bits become kMax instead of wrapping.
    struct Case {
        std::uint64_t tick;
        std::uint32_t rate;
        std::uint64_t frames;
    };
    const Case cases[] = {
        {0, 44100, 0},
        {1, 44100, 1455},
        {999, 44100, 1453844},
        {1000, 44100, 1455300},
        {1001, 44100, 1456755},
        {30, 1, 0},
        {31, 1, 1},
        {0, 0xFFFFFFFF, 0},
        {kMax, 0, 0},
        {1'000'000'000'000'000, 44100, 1'455'300'000'000'000'000},
        {1'000'000'000'000'001, 44100, 1'455'300'000'000'001'455},
        {1'000'000'000'000'007, 384000, 12'672'000'000'000'088'704u},
        {kMax, 1, 608'742'554'432'415'203},
        {130'150'524'000, 0xFFFFFFFF, 18'446'744'052'234'715'140u},
        {12'675'561'103'352'952, 44100, 18'446'744'073'709'551'045u},
        {12'675'561'103'352'953, 44100, kMax},
        {12'675'561'103'353'000, 44100, kMax},
        {kMax, 44100, kMax},
        {kMax, 0xFFFFFFFF, kMax},
    };
    for (const Case& c : cases) EXPECT_EQ(sound::frames_until(c.tick, c.rate), c.frames) << c.tick << " at " << c.rate;
}

// Builds one synthetic install on disk and the matching bank and tables in memory, so a test can
// render directly through ticks() or go through the whole command line with run() and compare both
// against the same data.
struct SoundData {
    // Declared first, so it exists before the constructor body writes into it and is destroyed
    // after the bank and tables.
    testkit::TempDir dir;
    std::shared_ptr<const audio::SoundBank> bank;
    std::shared_ptr<const audio::SoundTables> tables;
    SoundData() {
        testkit::SyntheticGame game = testkit::synthetic_game();
        testkit::SynthSoundTables t = testkit::SynthSoundTables::distinct();
        t.sequences[3] = {{0x30, 0}, {0x31, 4}};
        // The tables have to be patched into the executable before write_to and exe_bytes,
        // otherwise the copy on disk and the one parsed below would lack the changed sequence.
        testkit::write_sound_tables(game.exe, t);
        game.write_to(dir / "install/Program_Executable_Files");
        auto b = audio::SoundBank::load(dir / "install/Program_Executable_Files/DATA");
        // Failures throw because gtest's ASSERT macros return from the function, which a
        // constructor does not allow.
        if (!b) throw std::runtime_error("synthetic bank: " + b.error().message());
        bank = *b;
        const auto bytes = game.exe_bytes();
        auto image = PeImage::parse(bytes);
        auto loaded = audio::SoundTables::load(*image);
        if (!loaded) throw std::runtime_error("synthetic sound tables");
        tables = std::make_shared<const audio::SoundTables>(std::move(*loaded));
    }
    // The first effect that loops (the synthetic bank loops every tenth).
    std::uint16_t looping_effect() const {
        // Effect codes start at 1, so slot i is played by code i + 1; in the same way code 0x31 is
        // slot 0x30.
        for (std::size_t i = 0; i < bank->effects.size(); ++i)
            if (bank->effects[i].loop_end != 0 && bank->effects[i].length > 1) return static_cast<std::uint16_t>(i + 1);
        throw std::runtime_error("the synthetic bank has no looping effect");
    }
    // The default rate of 22050 Hz is the one the frame counts in the render tests are worked out
    // for.
    sound::PlayResult ticks(const sound::PlayOptions& o, std::uint32_t rate = 22050) const {
        return sound::play_ticks(o, bank, tables, rate, nullptr, true);
    }
    struct Outcome {
        int status;
        std::string out;
        std::string err;
    };
    // The data folder is redirected for the length of the call, so run_tools finds the synthetic
    // install. The arguments are taken by value because the command's name is put in front of
    // them.
    Outcome run(std::vector<std::string> args) const {
        test::ScopedDataDir env(dir.path().string());
        args.insert(args.begin(), "play-sound");
        std::ostringstream out, err;
        const int status = run_tools(args, out, err);
        return {status, out.str(), err.str()};
    }
};

// Returns the pitch in force at the end of a tick: later SetPitch commands replace earlier ones,
// and a tick without one gives nullopt. The cast to 16 bits signed brings back negative pitches.
std::optional<std::int16_t> last_pitch(const std::vector<SoundCommand>& tick) {
    std::optional<std::int16_t> p;
    for (const auto& c : tick)
        if (c.kind_byte() == static_cast<std::uint8_t>(SoundCommandKind::SetPitch)) p = static_cast<std::int16_t>(c.value);
    return p;
}

TEST(PlaySoundRender, FramesPerTickAndTheEnd) {
    const SoundData data;
    sound::PlayOptions looping;
    looping.code = data.looping_effect();
    // 0.0661 / 0.033 is just over 2, so two ticks. At 22050 Hz a tick is 727.65 frames; the
    // running totals round down to 727 and 1455, which makes the second tick 728 frames long. A
    // frame is 4 bytes, two 16-bit channels.
    looping.seconds = 0.0661;
    const sound::PlayResult two = data.ticks(looping);
    EXPECT_EQ(two.ticks, 2u);
    EXPECT_EQ(two.frames, 727u + 728u);
    EXPECT_EQ(two.pcm.size(), (727u + 728u) * 4);

    // A one-shot effect ends with its voice, long before the time limit.
    sound::PlayOptions once;
    once.code = 0x31;
    const sound::PlayResult short_run = data.ticks(once);
    EXPECT_GT(short_run.ticks, 1u);
    // Sixty ticks are about two seconds, against the default limit of 18181 ticks, so passing
    // shows that the voice's end stopped the run.
    EXPECT_LT(short_run.ticks, 60u);
    EXPECT_EQ(short_run.pcm.size() % 4, 0u);

    // A looping track without --release-after is released at tick 90, then fades out.
    ASSERT_TRUE(data.bank->tracks[7].loops);
    sound::PlayOptions track;
    track.code = 414;
    const sound::PlayResult music = data.ticks(track);
    const SoundCommand rel = SoundCommand::make(SoundCommandKind::Release, 414);
    // Guards the index 90 below. The loop after it checks that no release was sent in ticks 0 to
    // 89.
    ASSERT_GT(music.sent.size(), 90u);
    EXPECT_NE(std::find(music.sent[90].begin(), music.sent[90].end(), rel), music.sent[90].end());
    for (std::size_t t = 0; t < 90; ++t)
        EXPECT_EQ(std::find(music.sent[t].begin(), music.sent[t].end(), rel), music.sent[t].end()) << t;
    // The run must stop soon after the fade instead of going on to the time limit.
    EXPECT_LT(music.ticks, 200u);
    // --release-after moves it.
    track.release_after = 0.1;
    // 0.1 / 0.033 is 3.03, so the release now falls in tick 3.
    const sound::PlayResult early = data.ticks(track);
    ASSERT_GT(early.sent.size(), 3u);
    EXPECT_NE(std::find(early.sent[3].begin(), early.sent[3].end(), rel), early.sent[3].end());
}

TEST(PlaySoundRender, PitchAndSweep) {
    const SoundData data;
    sound::PlayOptions o;
    const std::uint16_t id = data.looping_effect();
    o.code = id;
    o.seconds = 0.33;  // ten ticks
    o.pitch = 10;
    o.sweep = sound::Sweep{0, 100};
    const sound::PlayResult r = data.ticks(o);
    ASSERT_EQ(r.ticks, 10u);
    ASSERT_GE(r.sent[0].size(), 4u);
    // Order matters within the first tick: the voice is started, then the fixed pitch is set, then
    // the sweep's first value replaces it.
    EXPECT_EQ(r.sent[0][0], SoundCommand::make(SoundCommandKind::Play, id));
    EXPECT_EQ(r.sent[0][1], SoundCommand::make(SoundCommandKind::SetPitch, id, 10));
    EXPECT_EQ(r.sent[0][2], SoundCommand::make(SoundCommandKind::SetPitch, id, 0));
    // The sweep divides by the number of ticks, so tick t has 0 + t / 10 × 100. The last tick
    // reaches 90, not the end value of 100.
    for (std::size_t t = 0; t < 10; ++t) EXPECT_EQ(last_pitch(r.sent[t]), std::int16_t(10 * t)) << t;
    // Falling, rounded half away from zero: -5 + t / 4 × (-2 - -5).
    o.pitch.reset();
    o.seconds = 0.132;
    o.sweep = sound::Sweep{-5, -2};
    const sound::PlayResult down = data.ticks(o);
    ASSERT_EQ(down.ticks, 4u);
    // These values tell the roundings apart: rounding down would give -5 for -4.25, and cutting
    // the fraction off would give -3 for -3.5.
    const std::int16_t want[] = {-5, -4, -4, -3};  // -5, -4.25, -3.5, -2.75
    for (std::size_t t = 0; t < 4; ++t) EXPECT_EQ(last_pitch(down.sent[t]), want[t]) << t;
}

TEST(PlaySoundCommand, WavFiles) {
    const SoundData data;
    // Neither out nor deep exists yet, so the command has to create the parent folders itself.
    const auto wav = data.dir / "out" / "deep" / "effect.wav";
    const auto r = data.run({"0x31", "--wav", wav.string(), "--rate", "22050"});
    ASSERT_EQ(r.status, 0) << r.err;
    const audio::EffectSlot& e = data.bank->effects[0x30];
    const std::string effect_line =
        fmt::format("effect 0x31: {} Hz, {} samples, loop {}..{}\n", e.rate, e.length, e.loop_start, e.loop_end);
    // regex_match covers the whole output, so an extra or missing line fails too.
    const std::regex shape(effect_line +
                           "playing 0x31 at 22050 Hz, sinc resampling\n"
                           "wrote .*effect\\.wav \\([0-9]+\\.[0-9] s\\)\n");
    EXPECT_TRUE(std::regex_match(r.out, shape)) << r.out;

    int status = 0;
    const std::string info = testkit::run_command(
        "python3 -c \"import wave,sys; w=wave.open(sys.argv[1]); print(w.getnchannels(), w.getsampwidth(), "
        "w.getframerate(), w.getnframes())\" '" + wav.string() + "'",
        &status);
    ASSERT_EQ(status, 0) << info;
    const std::uintmax_t bytes = std::filesystem::file_size(wav);
    // The header takes 44 bytes and the rest is frames of 4 bytes, so python's frame count must
    // agree with the file's size.
    EXPECT_EQ(info, fmt::format("2 2 22050 {}\n", (bytes - 44) / 4));
    EXPECT_NE(r.out.find(fmt::format("({:.1f} s)", static_cast<double>(bytes - 44) / 4 / 22050)), std::string::npos);

    const auto empty = data.dir / "empty.wav";
    // Zero seconds is valid and leaves a file with just the header. The code typed as 31h is shown
    // as 0x31, and the rate falls back to 44100.
    const auto zero = data.run({"31h", "--seconds", "0", "--wav", empty.string(), "--resampler", "nearest"});
    ASSERT_EQ(zero.status, 0) << zero.err;
    EXPECT_NE(zero.out.find("playing 0x31 at 44100 Hz, nearest resampling\n"), std::string::npos) << zero.out;
    EXPECT_NE(zero.out.find(" (0.0 s)\n"), std::string::npos) << zero.out;
    EXPECT_EQ(std::filesystem::file_size(empty), 44u);

    // A music track and a sequence print no effect line.
    const auto seq = data.run({"0x1003", "--wav", (data.dir / "seq.wav").string(), "--seconds", "1"});
    ASSERT_EQ(seq.status, 0) << seq.err;
    EXPECT_TRUE(seq.out.starts_with("playing 0x1003 at 44100 Hz, sinc resampling\n")) << seq.out;
}

// An unknown code is shown in hex however it was typed, so 425 appears as 0x1a9. It is refused
// before anything is printed or the WAV file is created.
TEST(PlaySoundCommand, CodesWithoutSound) {
    const SoundData data;
    for (const auto& [code, shown] : std::vector<std::pair<std::string, std::string>>{
             {"0", "0x0"}, {"425", "0x1a9"}, {"0x1fff", "0x1fff"}, {"0x102f", "0x102f"}}) {
        const auto r = data.run({code, "--wav", (data.dir / "x.wav").string()});
        EXPECT_EQ(r.status, 1) << code;
        EXPECT_EQ(r.err, fmt::format("Error: no sound data for code {}\n", shown)) << code;
        EXPECT_EQ(r.out, "") << code;
    }
    EXPECT_FALSE(std::filesystem::exists(data.dir / "x.wav"));
}

TEST(PlaySoundCommand, LiveOnTheDummyDriver) {
    const SoundData data;
    // Set before the run so that SDL picks the dummy driver and no sound card is needed.
    testkit::ScopedEnv driver("SDL_AUDIODRIVER", std::string("dummy"));
    const auto r = data.run({"0x31", "--rate", "8000", "--seconds", "0.2"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("playing 0x31 at ([0-9]+) Hz, sinc resampling\n"))) << r.out;
    // Without --wav the rate printed is not the requested 8000, so a live run must not be expected
    // to follow --rate.
    EXPECT_NE(m[1].str(), "8000");
    EXPECT_EQ(r.out.find("wrote"), std::string::npos);
}

}  // namespace
}  // namespace vantrel::tools
