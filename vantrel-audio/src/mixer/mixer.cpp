/*
 * Mixes the playing effects and tracks, plus one optional external stream, into interleaved stereo
 * floats. apply turns command words into changes on a fixed array of voices, and mix then asks
 * each held voice for one frame per output frame, stepping through the source by the ratio of the
 * two rates. A voice that reaches its end stays held for a silent tail before it is freed. The
 * class does no locking for its own state, so commands, settings and mix must run on one thread;
 * the external stream's mutex alone is taken, in mix.
 */
#include "vantrel/audio/mixer.hpp"

#include <algorithm>
#include <cmath>

#include "vantrel/audio/sinc_table.hpp"
#include "vantrel/base/numeric.hpp"

namespace vantrel::audio {

namespace {

constexpr std::uint16_t kSlowedId = 49;  // plays at 129/256 of its rate, and its pitch runs the other way

OutputSettings settings_of(std::uint64_t word) { return OutputSettings::from_word(word); }

Resampler resampler_of(std::uint64_t word) {
    // A byte no resampler has plays as the nearest one.
    return Resampler::from_byte(settings_of(word).resampler).value_or(Resampler::Nearest);
}

// Rounds the consumed frames up to whole blocks, with one block as the minimum. If a block were
// 1000 frames, 2500 would give 3000 and 0 would give 1000. The voice keeps its slot until its
// count reaches this value.
std::uint64_t tail_for(VoiceKind kind, std::uint64_t consumed) {
    const std::uint64_t block = kind == VoiceKind::Effect ? kEffectTail : kTrackTail;
    const std::uint64_t rounded = consumed / block * block + (consumed % block != 0 ? block : 0);
    return std::max(rounded, block);
}

}  // namespace

Mixer::Mixer(std::shared_ptr<const SoundBank> bank, const std::array<std::uint8_t, kVolumeCount>& volumes,
             std::uint32_t rate, std::uint64_t settings)
    : settings_(settings), bank_(std::move(bank)), rate_(std::max<std::uint32_t>(rate, 1)), volumes_(volumes) {
    // A full change of gain from 0 to 1 takes 5 ms: at 48000 Hz that is 240 frames, a step of
    // 1/240. The inner maximum keeps the step from exceeding 1 at very low rates.
    ramp_step_ = static_cast<float>(1.0 / std::max(static_cast<double>(rate_) * 0.005, 1.0));
    if (resampler_of(settings_) == Resampler::Sinc) (void)sinc_table();
}

Resampler Mixer::resampler() const { return resampler_of(settings_); }

bool Mixer::smoothing() const { return settings_of(settings_).smooth_volume != 0; }

// The index was checked against the bank in play, and the bank is const, so no second check is
// made here.
SoundSource Mixer::source_of(const Voice& v) const {
    const auto i = static_cast<std::size_t>(v.index);
    return v.kind == VoiceKind::Effect ? SoundSource::effect(*bank_, bank_->effects[i])
                                       : SoundSource::track(*bank_, bank_->tracks[i]);
}

// Since play looks here before it takes a new voice, an id has at most one voice. Id 0 is refused
// and so never names one.
std::optional<std::size_t> Mixer::voice_for(std::uint16_t id) const {
    if (id == 0) return std::nullopt;
    for (std::size_t i = 0; i < kVoices; ++i)
        if (voices_[i].id == id) return i;
    return std::nullopt;
}

// Maps a volume of 0 to 1 onto a gain, with a counting hundredths of a decibel. 1.0 gives e =
// -10000, a = 0 and a gain of 1; 0.5 gives a = -5000, which is -50 dB or about 0.003. Anything
// above 1.0 is held at a gain of 1.
float volume_gain(double v) {
    const auto e = saturate_cast<std::int64_t>(v * -10000.0);
    // From e = 0 on the attenuation a = -10000 - e is below -9999; testing e first keeps the
    // subtraction from overflowing when e saturates high.
    if (e >= 0) return 0.0f;
    const std::int64_t a = -10000 - e;
    if (a < -9999) return 0.0f;
    return std::pow(10.0f, static_cast<float>(std::min<std::int64_t>(a, 0)) / 2000.0f);
}

float Mixer::gain_for(std::uint16_t id, std::int64_t volume) const {
    // The table byte is read as signed, so 127 is full volume and 200 becomes -56. An id past the
    // table gets 0 and is silent.
    const double t = id < kVolumeCount ? static_cast<double>(static_cast<std::int8_t>(volumes_[id])) : 0.0;
    return volume_gain((t / 127.0) * (static_cast<double>(volume) / 127.0));
}

void Mixer::apply(std::uint64_t command) {
    const SoundCommand c = SoundCommand::from_word(command);
    // The value field is reinterpreted as signed, so 0xFFFF reaches the setters as -1.
    const auto value = static_cast<std::int16_t>(c.value);
    switch (c.kind_byte()) {
        case static_cast<std::uint8_t>(SoundCommandKind::Play): play(c.id()); break;
        case static_cast<std::uint8_t>(SoundCommandKind::Release): release(c.id()); break;
        // Frees every voice at once, with no tail and no fade.
        case static_cast<std::uint8_t>(SoundCommandKind::StopAll): voices_.fill(Voice{}); break;
        case static_cast<std::uint8_t>(SoundCommandKind::SetPitch): set_pitch(c.id(), value); break;
        case static_cast<std::uint8_t>(SoundCommandKind::SetVolume): set_volume(c.id(), value); break;
        case static_cast<std::uint8_t>(SoundCommandKind::Pause): pause(c.flag()); break;
        default: break;
    }
}

void Mixer::play(std::uint16_t id) {
    VoiceKind kind;
    std::uint64_t index;
    if (id >= kFirstEffectId && id <= kLastEffectId && std::size_t{id} - kFirstEffectId < bank_->effects.size()) {
        kind = VoiceKind::Effect;
        index = id - kFirstEffectId;
    } else if (id >= kFirstTrackId && id <= kLastTrackId && std::size_t{id} - kFirstTrackId < bank_->tracks.size()) {
        kind = VoiceKind::Track;
        index = id - kFirstTrackId;
    } else {
        return;
    }

    // A sound that is already held restarts in its own voice instead of sounding twice.
    std::optional<std::size_t> slot = voice_for(id);
    const bool reused = slot.has_value();
    if (!slot) {
        const auto first_free = [&](std::size_t from, std::size_t to) -> std::optional<std::size_t> {
            for (std::size_t i = from; i < to; ++i)
                if (!voices_[i].held()) return i;
            return std::nullopt;
        };
        // Tracks and effects search separate ranges of voices, so neither can use up the other's.
        // The extra voices serve effects alone, and then only when the setting allows it.
        if (kind == VoiceKind::Track) {
            slot = first_free(kFirstTrackVoice, kFirstExtraVoice);
        } else {
            slot = first_free(0, kEffectVoices);
            if (!slot && settings_of(settings_).extra_voices != 0) slot = first_free(kFirstExtraVoice, kVoices);
        }
    }
    if (!slot) return;  // no playing voice is ever taken over

    std::uint32_t rate = kTrackRate;
    std::uint64_t length = 0;
    if (kind == VoiceKind::Effect) {
        const EffectSlot& e = bank_->effects[static_cast<std::size_t>(index)];
        // For the slowed id, 22050 Hz becomes 22050 * 129 / 256 = 11111 Hz. The factor 129 is 256
        // - 127, which is also what set_pitch arrives at for that id with value 0.
        const std::uint64_t m = id == kSlowedId ? 129 : 256;
        rate = static_cast<std::uint32_t>(
            std::clamp<std::uint64_t>(std::uint64_t{e.rate} * m / 256, kMinVoiceRate, kMaxVoiceRate));
        length = e.length;
    } else {
        length = bank_->tracks[static_cast<std::size_t>(index)].frames;
    }

    Voice& v = voices_[*slot];
    const float gain = gain_for(id, 127);
    // Must be read before the voice is reset below. A restarted sound then ramps from the gain it
    // had instead of jumping; a fresh voice starts at its target.
    const float current = reused && smoothing() ? v.current_gain : gain;
    v = Voice{};
    v.kind = kind;
    v.index = index;
    v.rate = rate;
    v.target_gain = gain;
    v.current_gain = current;
    v.id = id;
    // An empty sound has no frame to read, so it starts out ended and holds its voice for one
    // silent tail block.
    if (length == 0) {
        v.ended = true;
        v.tail = kind == VoiceKind::Effect ? kEffectTail : kTrackTail;
    }
    // Sinc reads from the window instead of the source, so the window has to be filled before the
    // first frame.
    if (resampler() == Resampler::Sinc) v.window.refill(source_of(v), 0, v.ended, false);
}

// A track stops at once. An effect stops at once too, unless samples follow its loop, in which
// case it goes on with those.
void Mixer::release(std::uint16_t id) {
    const std::optional<std::size_t> slot = voice_for(id);
    if (!slot) return;
    Voice& v = voices_[*slot];
    if (v.kind == VoiceKind::Track) {
        v = Voice{};
        return;
    }
    const EffectSlot& e = bank_->effects[static_cast<std::size_t>(v.index)];
    // With a loop ending at 8000 in 12000 frames, a release at position 3000 continues from 8000.
    // A second release finds the position past the loop end and changes nothing, so the section
    // does not restart.
    if (e.loop_end != 0 && e.loop_end != e.length) {
        // A section follows the loop: jump to it, once.
        if (v.ended || v.position >= e.loop_end) return;
        v.position = e.loop_end;
        v.fraction = 0.0;
        // The tail is worked out from the frames consumed since this jump.
        v.consumed = 0;
        if (resampler() == Resampler::Sinc) v.window.refill(source_of(v), v.position, false, true);
        return;
    }
    v = Voice{};
}

void Mixer::set_pitch(std::uint16_t id, std::int16_t value) {
    const std::optional<std::size_t> slot = voice_for(id);
    if (!slot) return;
    Voice& v = voices_[*slot];
    if (v.pitch_value == value) return;
    v.pitch_value = value;
    if (v.kind == VoiceKind::Track) {
        v.rate = kTrackRate;
        return;
    }
    const std::int64_t base = bank_->effects[static_cast<std::size_t>(v.index)].rate;
    const std::int64_t p = id == kSlowedId ? 127 - std::int64_t{value} : std::int64_t{value};
    // A higher value lowers the rate: 22050 Hz with value 64 gives 22050 * 192 / 256 = 16537 Hz.
    // For the slowed id a higher value raises it. Unlike play, which clamps, a result outside the
    // limits leaves the old rate in force.
    const std::int64_t r = base * (256 - p) / 256;
    if (r >= kMinVoiceRate && r <= kMaxVoiceRate) v.rate = static_cast<std::uint32_t>(r);
}

void Mixer::set_volume(std::uint16_t id, std::int16_t value) {
    const std::optional<std::size_t> slot = voice_for(id);
    if (!slot) return;
    Voice& v = voices_[*slot];
    if (v.volume_value == value) return;
    v.volume_value = value;
    // With smoothing on, only the target moves here and voice_frame walks the current gain towards
    // it.
    v.target_gain = gain_for(id, value);
    if (!smoothing()) v.current_gain = v.target_gain;
}

// Marks the voices held right now. play does not copy paused_ into a new voice, so a sound started
// later does not take over this flag.
void Mixer::pause(std::uint8_t flag) {
    paused_ = flag;
    for (Voice& v : voices_)
        if (v.held()) v.paused = flag;
}

void Mixer::set_settings(std::uint64_t settings) {
    // Compared before settings_ is overwritten. Voice windows advance only under Sinc, so they are
    // stale when switching to it and are refilled from each voice's position. The external window
    // is fed under each resampler and needs no refill.
    const bool into_sinc = resampler_of(settings) == Resampler::Sinc && resampler() != Resampler::Sinc;
    settings_ = settings;
    if (!into_sinc) return;
    for (Voice& v : voices_)
        if (v.held()) v.window.refill(source_of(v), v.position, v.ended, false);
}

// The window, fraction and priming count belong to the old stream and start again with the new
// one. A null stream turns external sound off.
void Mixer::set_external(std::shared_ptr<ExternalStream> stream) {
    external_ = std::move(stream);
    external_window_ = SampleWindow{};
    external_fraction_ = 0.0;
    external_primed_ = 0;
}

StereoFrame Mixer::voice_frame(Voice& v, Resampler r, const SincTable* table) {
    if (smoothing()) v.current_gain += std::clamp(v.target_gain - v.current_gain, -ramp_step_, ramp_step_);
    const double ratio = static_cast<double>(v.rate) / static_cast<double>(rate_);
    const SoundSource source = source_of(v);
    StereoFrame s{};
    if (r == Resampler::Sinc) {
        if (!v.ended || v.drain > 0) s = sinc_frame(*table, v.window, ratio, v.fraction, source.mono());
    } else if (!v.ended) {
        s = r == Resampler::Linear ? linear_frame(source, v.position, v.fraction) : nearest_frame(source, v.position);
    }
    // Copied now because the loop below may reset the voice, and this last frame still needs its
    // gain.
    const float g = v.current_gain;

    v.fraction += ratio;
    // A 22050 Hz voice in a 44100 Hz mix has a ratio of 0.5, so it steps every second output
    // frame; a ratio above 1 can step several times in one call. The held test ends the loop once
    // the voice is freed.
    while (v.fraction >= 1.0 && v.held()) {
        ++v.consumed;
        v.fraction -= 1.0;
        if (r == Resampler::Sinc) v.window.advance(source);
        if (v.ended) {
            if (r == Resampler::Sinc && v.drain > 0) --v.drain;
            if (v.consumed >= v.tail) v = Voice{};
            continue;
        }
        const std::optional<std::uint64_t> next = source.next(v.position);
        if (next) {
            v.position = *next;
            continue;
        }
        v.tail = tail_for(v.kind, v.consumed);
        v.ended = true;
        // The Sinc window still holds real frames when the source ends, so they are played out
        // over this many source steps. The other resamplers go silent at once.
        v.drain = 15;
        if (v.consumed >= v.tail) v = Voice{};
    }
    return {s.left * g, s.right * g};
}

// The caller must hold the stream's mutex, as mix does. Once the producer has finished, an empty
// queue yields silent frames, so the last real ones can move through the window.
bool Mixer::take_external_frame() {
    StereoFrame f{};
    if (!external_->queue_.empty()) {
        f = external_->queue_.front();
        external_->queue_.pop_front();
    } else if (!external_->finished_) {
        return false;  // the producer is behind: the stream waits
    }
    external_window_.push(f);
    return true;
}

StereoFrame Mixer::external_frame(Resampler r, const SincTable* table) {
    // The window needs these frames before anything can be heard. The count survives a shortage,
    // so priming resumes where it stopped, and primed frames are not counted as consumed.
    while (external_primed_ < kExternalPriming) {
        if (!take_external_frame()) return {};
        ++external_primed_;
    }
    while (external_fraction_ >= 1.0) {
        // On a shortage the fraction stays at 1 or more, so the same step is tried again at the
        // next output frame and no source frame is skipped.
        if (!take_external_frame()) return {};
        external_fraction_ -= 1.0;
        ++external_->consumed_;
    }
    const double ratio = static_cast<double>(external_->rate_) / static_cast<double>(rate_);
    StereoFrame f{};
    switch (r) {
        case Resampler::Nearest: f = external_window_[kWindowCurrent]; break;
        case Resampler::Linear: f = linear_window_frame(external_window_, external_fraction_); break;
        case Resampler::Sinc: f = sinc_frame(*table, external_window_, ratio, external_fraction_, false); break;
    }
    external_fraction_ += ratio;
    return f;
}

void Mixer::mix(std::span<float> out) {
    const Resampler r = resampler();
    const SincTable* table = r == Resampler::Sinc ? &sinc_table() : nullptr;
    const OutputSettings s = settings_of(settings_);
    // Held for the whole call, so a producer's push waits for one callback at most.
    std::unique_lock<std::mutex> lock;
    if (external_) lock = std::unique_lock(external_->mutex_);

    for (std::size_t k = 0; k + 2 <= out.size(); k += 2) {
        StereoFrame sum{};
        for (Voice& v : voices_) {
            // A voice is held back by a flag of exactly 1, while the external stream plays only
            // when paused_ is 0.
            if (!v.held() || v.paused == 1) continue;
            const StereoFrame f = voice_frame(v, r, table);
            sum.left += f.left;
            sum.right += f.right;
        }
        if (external_ && paused_ == 0) {
            const StereoFrame f = external_frame(r, table);
            sum.left += f.left;
            sum.right += f.right;
        }
        if (s.mono != 0) {
            const float m = (sum.left + sum.right) * 0.5f;
            sum = {m, m};
        }
        // Clipping comes after the master volume, so a sum of 1.4 at a master volume of 0.5 passes
        // unclipped as 0.7.
        out[k] = std::clamp(sum.left * s.master_volume, -1.0f, 1.0f);
        out[k + 1] = std::clamp(sum.right * s.master_volume, -1.0f, 1.0f);
    }
}

}  // namespace vantrel::audio
