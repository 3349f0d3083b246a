/*
 * Parses and names the resampling modes, and reads effects and music tracks through one
 * SoundSource that hides which of the two it plays. A reader takes a frame at a position, then
 * asks next() for the following one, which applies the loop rules and returns nothing at the end.
 * nearest_frame and linear_frame build single output frames on top of that.
 */
#include "vantrel/audio/resampler.hpp"

#include <cassert>

#include "vantrel/base/files.hpp"

namespace vantrel::audio {

namespace {

std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<Resampler> Resampler::parse(std::string_view text) {
    const std::string word = ascii_lower(trim(text));
    if (word == "nearest") return Resampler::Nearest;
    if (word == "linear") return Resampler::Linear;
    if (word == "sinc") return Resampler::Sinc;
    return std::nullopt;
}

std::optional<Resampler> Resampler::from_byte(std::uint8_t b) {
    if (b > Sinc) return std::nullopt;
    return Resampler(static_cast<Value>(b));
}

std::string_view Resampler::text() const {
    switch (v_) {
        case Nearest: return "nearest";
        case Linear: return "linear";
        case Sinc: return "sinc";
    }
    return "nearest";
}

// loop_end is exclusive: with a loop from 2 to 5, sample 4 is followed by 2. A position already
// past the loop runs on to the slot's length.
std::optional<std::uint64_t> next_effect_sample(const EffectSlot& slot, std::uint64_t p) {
    // An empty loop never jumps: at the effect's end its start would be a sample past the end.
    if (slot.loop_start < slot.loop_end && p + 1 == slot.loop_end) return slot.loop_start;
    if (p + 1 < slot.length) return p + 1;
    return std::nullopt;
}

std::optional<std::uint64_t> next_track_frame(const BgmTrack& track, std::uint64_t p) {
    if (p + 1 < track.frames) return p + 1;
    // The frames test keeps an empty track from looping to a frame 0 it does not have; a looping
    // track of one frame repeats it.
    if (track.loops && track.frames >= 1) return 0;
    return std::nullopt;
}

// The source points at the bank and the slot, so both must outlive it. The null track pointer goes
// with the effect: length(), frame() and next() choose their branch by effect_ alone.
SoundSource SoundSource::effect(const SoundBank& bank, const EffectSlot& slot) {
    return SoundSource(&bank, &slot, nullptr);
}

SoundSource SoundSource::track(const SoundBank& bank, const BgmTrack& track) {
    return SoundSource(&bank, nullptr, &track);
}

std::uint64_t SoundSource::length() const { return effect_ ? effect_->length : track_->frames; }

StereoFrame SoundSource::frame(std::uint64_t p) const {
    if (effect_) {
        assert(p < effect_->length);
        const float v = effect_sample_value(bank_->effect_data[static_cast<std::size_t>(effect_->offset + p)]);
        return {v, v};
    }
    const auto [l, r] = bank_->track_frame(*track_, p);
    return {l, r};
}

std::optional<std::uint64_t> SoundSource::next(std::uint64_t p) const {
    return effect_ ? next_effect_sample(*effect_, p) : next_track_frame(*track_, p);
}

StereoFrame nearest_frame(const SoundSource& source, std::uint64_t index) { return source.frame(index); }

StereoFrame linear_frame(const SoundSource& source, std::uint64_t index, double fraction) {
    const StereoFrame cur = source.frame(index);
    if (fraction == 0.0) return cur;
    const std::optional<std::uint64_t> n = source.next(index);
    // Past the last frame the neighbour is silence, so the sound fades toward zero instead of
    // reading out of range.
    const StereoFrame next = n ? source.frame(*n) : StereoFrame{};
    const auto f = static_cast<float>(fraction);
    return {cur.left + f * (next.left - cur.left), cur.right + f * (next.right - cur.right)};
}

}  // namespace vantrel::audio
