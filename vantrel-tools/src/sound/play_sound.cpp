/*
 * Plays one sound code through a mixer in 33 ms ticks, either live on an output device or into a
 * WAV file. The command words become a PlayOptions, the sound bank and the executable's tables are
 * loaded and checked for the code, and play_ticks then steps the sound system, hands its commands
 * to a local mixer and renders each tick's frames. In live mode the same commands also go to the
 * device, and the local mixer serves to tell when the sound has ended; in WAV mode its samples are
 * the result.
 */
#include "sound/play_sound.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "data/data_paths.hpp"
#include "data/game_exe.hpp"
#include "data/tool_errors.hpp"
#include "sound/sound_error_text.hpp"
#include "vantrel/audio/mixer.hpp"
#include "vantrel/audio/sound_system.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/base/parse_number.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/sound_members.hpp"
#include "data/output_file.hpp"

namespace vantrel::tools::sound {

namespace {

// Changes A to Z and leaves other bytes alone, so the result does not depend on the locale and has
// the same length as the input.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

template <class I>
std::expected<I, Error> int_value(std::string_view text) {
    auto v = parse_int<I>(text);
    if (!v) return std::unexpected(Error(v.error()));
    return *v;
}

std::expected<double, Error> f64_value(std::string_view text) {
    auto v = parse_f64(text);
    if (!v) return std::unexpected(Error(v.error()));
    return *v;
}

bool is_effect(std::uint16_t code) { return code >= audio::kFirstEffectId && code <= audio::kLastEffectId; }
bool is_track(std::uint16_t code) { return code >= audio::kFirstTrackId && code <= audio::kLastTrackId; }
// A sequence is marked by a bit, not by a range of codes, so callers test for it before they treat
// a code as an index into the bank.
bool is_sequence(std::uint16_t code) { return (code & audio::kSequenceIdBit) != 0; }

// Linear from `from` at tick 0, with n as the tick count. The loop stops at n - 1, so `to` itself
// is not reached: 0 to 100 over 4 ticks gives 0, 25, 50, 75. n must not be zero, which holds
// because the loop body runs only when t < n.
std::int16_t sweep_pitch(const Sweep& s, std::uint64_t t, std::uint64_t n) {
    const double p = static_cast<double>(s.from) +
                     static_cast<double>(t) / static_cast<double>(n) * (static_cast<double>(s.to) - s.from);
    return static_cast<std::int16_t>(std::clamp(std::round(p), -32768.0, 32767.0));
}

// Truncates toward zero after clamping: 0.5 becomes 16383 and -1.0 becomes -32767. NaN passes
// through a clamp and has no defined integer conversion, so it is turned into silence first.
std::int16_t pcm_sample(float s) {
    if (std::isnan(s)) return 0;
    return static_cast<std::int16_t>(std::trunc(std::clamp(s * 32767.0f, -32768.0f, 32767.0f)));
}

// True for sounds that loop: an effect with a nonzero loop end, or a track flagged as looping.
// Such a sound may hold its voice until the time limit if nothing releases it. A code beyond the
// bank's lists counts as not looping, and a sequence is not released by default.
bool release_due_by_default(const audio::SoundBank& bank, std::uint16_t code) {
    if (is_sequence(code)) return false;
    if (is_effect(code)) {
        const std::size_t i = code - audio::kFirstEffectId;
        return i < bank.effects.size() && bank.effects[i].loop_end != 0;
    }
    if (is_track(code)) {
        const std::size_t i = code - audio::kFirstTrackId;
        return i < bank.tracks.size() && bank.tracks[i].loops;
    }
    return false;
}

bool has_sound_data(const audio::SoundBank& bank, const audio::SoundTables& tables, std::uint16_t code) {
    if (!is_sequence(code)) return bank.contains(code);
    // A sequence the tables do not hold would play nothing and succeed.
    const std::size_t index = code & 0xFFF;
    return index < tables.sequences.size() && !tables.sequences[index].empty();
}

}  // namespace

std::uint64_t frames_until(std::uint64_t tick, std::uint32_t rate) {
    // A time limit of years in ticks must not wrap. tick = 1000·q + r, so the frames are
    // q·rate·33 + ⌊r·rate·33 / 1000⌋ exactly; the second term stays below 2^48, and only the
    // first can pass 64 bits, where the count saturates.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // At 44100 Hz this is 1455300, so ticks 1, 2, 3 and 4 begin at frames 1455, 2910, 4365 and
    // 5821.
    const std::uint64_t per_1000_ticks = std::uint64_t{rate} * kTickMs;
    const std::uint64_t q = tick / 1000, r = tick % 1000;
    const std::uint64_t rest = r * per_1000_ticks / 1000;
    // Asks whether q * per_1000_ticks + rest would pass kMax by dividing instead, since the
    // product itself could wrap.
    if (q != 0 && per_1000_ticks > (kMax - rest) / q) return kMax;
    return q * per_1000_ticks + rest;
}

std::expected<std::uint16_t, Error> parse_sound_code(std::string_view word) {
    const std::string w = ascii_lower(word);
    std::expected<std::uint16_t, std::string> v;
    // The prefix is tested before the suffix, so "0x31h" keeps its h and goes to the hexadecimal
    // parser as "31h". A word with neither mark is read as decimal.
    if (w.starts_with("0x")) v = parse_int<std::uint16_t>(std::string_view(w).substr(2), 16);
    else if (w.ends_with('h')) v = parse_int<std::uint16_t>(std::string_view(w).substr(0, w.size() - 1), 16);
    else v = parse_int<std::uint16_t>(w);
    if (!v) return std::unexpected(error_from_message(fmt::format("bad sound code {}", word), v.error()));
    return *v;
}

std::uint64_t ticks_of(double seconds) {
    // Whole ticks only: 3.0 seconds is 90.9 ticks and gives 90.
    const double t = std::floor(seconds / 0.033);
    // Written as a negation so that NaN, which fails every comparison, also ends up here.
    if (!(t > 0)) return 0;
    // The constant is 2^64, the first double that does not fit; converting it or anything larger,
    // infinity included, would be undefined.
    if (t >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(t);
}

// The first word is the code and the rest are pairs of option and value. A repeated option
// overwrites the earlier one, and the first bad word ends the parse with its error.
std::expected<PlayOptions, Error> parse_play_sound_args(std::span<const std::string> words) {
    if (words.empty()) return std::unexpected(Error("play-sound: missing <code>"));
    PlayOptions o;
    auto code = parse_sound_code(words[0]);
    if (!code) return std::unexpected(std::move(code.error()));
    o.code = *code;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& option = words[i];
        static constexpr std::string_view kOptions[] = {"--wav",    "--rate",   "--seconds",       "--pitch",
                                                        "--sweep",  "--volume", "--release-after", "--resampler"};
        // Checked before the value is fetched, so an unknown option in last place is reported as
        // unknown and not as lacking a value.
        if (std::find(std::begin(kOptions), std::end(kOptions), option) == std::end(kOptions))
            return std::unexpected(Error(fmt::format("unknown option {}", option)));
        auto value = needs_value_error(i + 1 < words.size() ? std::optional<std::string>(words[i + 1]) : std::nullopt,
                                       option);
        if (!value) return std::unexpected(std::move(value.error()));
        // Steps over the value, so that the loop's own increment lands on the next option.
        ++i;
        if (option == "--wav") {
            o.wav = path_from_text(*value);
        } else if (option == "--rate") {
            auto rate = int_value<std::uint32_t>(*value);
            if (!rate) return std::unexpected(std::move(rate.error()));
            // A 0 Hz mixer renders nothing; a huge rate takes gigabytes a tick.
            if (*rate < 1 || *rate > kMaxRate)
                return std::unexpected(Error(fmt::format("--rate {}: the rate must be from 1 to {} Hz", *rate, kMaxRate)));
            o.rate = *rate;
        } else if (option == "--seconds" || option == "--release-after") {
            // Negative and NaN times are not refused here; ticks_of turns them into 0 ticks.
            auto s = f64_value(*value);
            if (!s) return std::unexpected(std::move(s.error()));
            (option == "--seconds" ? o.seconds : o.release_after.emplace()) = *s;
        } else if (option == "--pitch" || option == "--volume") {
            auto v = int_value<std::int16_t>(*value);
            if (!v) return std::unexpected(std::move(v.error()));
            (option == "--pitch" ? o.pitch : o.volume) = *v;
        } else if (option == "--sweep") {
            // Splits at the first colon: "-100:200" sweeps from -100 to 200.
            const std::size_t colon = value->find(':');
            if (colon == std::string::npos) return std::unexpected(Error("--sweep needs FROM:TO"));
            auto from = int_value<std::int16_t>(std::string_view(*value).substr(0, colon));
            if (!from) return std::unexpected(std::move(from.error()));
            auto to = int_value<std::int16_t>(std::string_view(*value).substr(colon + 1));
            if (!to) return std::unexpected(std::move(to.error()));
            o.sweep = Sweep{*from, *to};
        } else {
            const auto r = audio::Resampler::parse(*value);
            if (!r) return std::unexpected(Error(fmt::format("--resampler {}: linear, nearest or sinc", *value)));
            o.resampler = *r;
        }
    }
    return o;
}

void send_sound_commands(audio::Output& output, std::vector<audio::SoundCommand>& commands) {
    for (const audio::SoundCommand& c : commands) output.send(c.word());
    commands.clear();
}

PlayResult play_ticks(const PlayOptions& o, const std::shared_ptr<const audio::SoundBank>& bank,
                      const std::shared_ptr<const audio::SoundTables>& tables, std::uint32_t rate,
                      audio::Output* live, bool keep_commands) {
    const audio::OutputSettings settings{1.0f, o.resampler.byte(), 0, 0, 0};
    audio::Mixer mixer(bank, tables->volumes, rate, settings.word());
    audio::SoundSystem system(tables);
    // These requests are made before the loop and come out with the first take_commands, so tick 0
    // starts the sound with its pitch and volume already set.
    system.play(o.code);
    if (o.pitch) system.set_pitch(o.code, static_cast<std::uint16_t>(*o.pitch));
    // Comes after the fixed pitch, so a sweep wins when both options are given.
    if (o.sweep) system.set_pitch(o.code, static_cast<std::uint16_t>(o.sweep->from));
    if (o.volume) system.set_volume(o.code, static_cast<std::uint16_t>(*o.volume));

    // An explicit time comes first, then the default for looping sounds, otherwise no release. A
    // release tick at or past n is not reached: the loop ends before it.
    const std::optional<std::uint64_t> release =
        o.release_after ? std::optional(ticks_of(*o.release_after))
        : release_due_by_default(*bank, o.code) ? std::optional(kDefaultReleaseTick)
                                                : std::nullopt;
    const std::uint64_t n = ticks_of(o.seconds);
    const auto start = std::chrono::steady_clock::now();
    PlayResult result;
    std::vector<float> buffer;
    for (std::uint64_t t = 0; t < n; ++t) {
        // Within a tick, sequences step first, then the release and the sweep are applied, and
        // only then are the commands collected. What is requested in a tick is therefore heard in
        // that same tick.
        if (t > 0) system.step_sequences();
        if (release && t == *release) system.release(o.code);
        if (o.sweep) system.set_pitch(o.code, static_cast<std::uint16_t>(sweep_pitch(*o.sweep, t, n)));
        std::vector<audio::SoundCommand> commands = system.take_commands();
        for (const audio::SoundCommand& c : commands) mixer.apply(c.word());
        // The copy has to be taken before the live send, which empties the list.
        if (keep_commands) result.sent.push_back(commands);
        if (live) send_sound_commands(*live, commands);

        // The difference of two running totals, not a fixed size, so rounding does not add up: at
        // 44100 Hz the first four ticks render 1455, 1455, 1455 and 1456 frames.
        const std::uint64_t frames = frames_until(t + 1, rate) - frames_until(t, rate);
        // Two floats for each stereo frame, reset to silence every tick.
        buffer.assign(static_cast<std::size_t>(frames) * 2, 0.0f);
        mixer.mix(buffer);
        result.frames += frames;
        ++result.ticks;
        if (live) {
            // The deadline is counted from the start of playback, not from the previous tick, so a
            // late tick does not delay the ones after it.
            std::this_thread::sleep_until(start + std::chrono::milliseconds(kTickMs) * (t + 1));
        } else {
            result.pcm.reserve(result.pcm.size() + buffer.size() * 2);
            for (const float s : buffer) {
                // Going through the unsigned type keeps the bit pattern for the low-byte-first
                // split: -2 is stored as FE FF.
                const auto v = static_cast<std::uint16_t>(pcm_sample(s));
                result.pcm.push_back(static_cast<std::uint8_t>(v));
                result.pcm.push_back(static_cast<std::uint8_t>(v >> 8));
            }
        }
        // Tested after mixing, so the tick in which the last voice ends is still rendered. The
        // loop goes on while a sequence is active, even if no voice is held at that moment.
        bool playing = system.sequence_active();
        for (std::size_t v = 0; v < audio::kVoices && !playing; ++v) playing = mixer.voice(v).held();
        if (!playing) break;
    }
    return result;
}

std::expected<void, Error> run_play_sound(std::span<const std::string> words, std::ostream& out, std::ostream& err) {
    auto options = parse_play_sound_args(words);
    if (!options) return std::unexpected(std::move(options.error()));
    const PlayOptions& o = *options;

    auto paths = data_paths();
    if (!paths) return std::unexpected(std::move(paths.error()));
    auto bank = audio::SoundBank::load(paths->data);
    // The bank's error names the archive it refused.
    if (!bank) return std::unexpected(sound_error(bank.error()));
    auto exe = read_game_exe(*paths);
    if (!exe) return std::unexpected(std::move(exe.error()));
    auto image = PeImage::parse(*exe);
    if (!image) return std::unexpected(Error(std::move(image.error())).context("ravlo3k.exe"));
    auto loaded = audio::SoundTables::load(*image);
    // Only a format error is blamed on the executable by name; other kinds are passed on as they
    // are.
    if (!loaded && loaded.error().is<audio::SoundError::Format>())
        return std::unexpected(sound_error(loaded.error()).context("ravlo3k.exe"));
    if (!loaded) return std::unexpected(sound_error(loaded.error()));
    const auto tables = std::make_shared<const audio::SoundTables>(std::move(*loaded));
    // Refuses an empty code before a device is opened or a directory is created.
    if (!has_sound_data(**bank, *tables, o.code))
        return std::unexpected(Error(fmt::format("no sound data for code {:#x}", o.code)));

    if (is_effect(o.code)) {
        const audio::EffectSlot& e = (*bank)->effects[o.code - audio::kFirstEffectId];
        out << fmt::format("effect {:#x}: {} Hz, {} samples, loop {}..{}\n", o.code, e.rate, e.length, e.loop_start,
                           e.loop_end);
    }
    const audio::OutputSettings settings{1.0f, o.resampler.byte(), 0, 0, 0};
    if (!o.wav) {
        auto output = audio::Output::open(*bank, tables->volumes, settings.word());
        if (!output) return std::unexpected(Error(output.error().message()));
        // Live playback takes the device's rate and ignores --rate. The local mixer runs at the
        // same rate as the device.
        const std::uint32_t rate = output->config().rate;
        out << fmt::format("playing {:#x} at {} Hz, {} resampling\n", o.code, rate, o.resampler.text());
        // play_ticks blocks for as long as the sound lasts, so the line would otherwise sit in the
        // buffer until the end.
        out.flush();
        play_ticks(o, *bank, tables, rate, &*output, false);
        // Gives the device a little time past the last tick before StopAll cuts it off. Stream
        // errors are collected after the wait, so late ones are reported too.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (const std::string& e : output->take_errors()) err << fmt::format("stream error: {}\n", e);
        output->send(audio::SoundCommand::make(audio::SoundCommandKind::StopAll, 0).word());
        return {};
    }
    out << fmt::format("playing {:#x} at {} Hz, {} resampling\n", o.code, o.rate, o.resampler.text());
    const PlayResult r = play_ticks(o, *bank, tables, o.rate, nullptr, false);
    // A bare file name has no parent and needs no directory.
    if (o.wav->has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(o.wav->parent_path(), ec);
        if (ec) return std::unexpected(system_error(ec).context("creating " + path_display_text(o.wav->parent_path())));
    }
    // Two channels of 16 bits must match the layout in which play_ticks wrote the bytes.
    const std::vector<std::uint8_t> file = write_wav(r.pcm, o.rate, 2, 16);
    auto written = write_output_file(*o.wav, file);
    if (!written) return std::unexpected(std::move(written.error()));
    // Four bytes make one stereo frame: 176400 bytes at 44100 Hz is 1.0 s.
    const double seconds = static_cast<double>(r.pcm.size()) / 4.0 / o.rate;
    out << fmt::format("wrote {} ({:.1f} s)\n", path_text(*o.wav), seconds);
    return {};
}

}  // namespace vantrel::tools::sound
