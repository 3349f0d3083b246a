// The sound bank over effect.rom and bgm.rom. The input is a little-endian u32 n, then n bytes
// of effect.rom, then the rest as bgm.rom. Every slot and track of a bank that loads must lie
// inside its file, and every sample of it must read.
#include <algorithm>
#include <vector>

#include "vantrel/audio/resampler.hpp"
#include "vantrel/audio/sound_bank.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    if (size < 4) return 0;
    std::uint32_t n = 0;
    for (int i = 3; i >= 0; --i) n = n << 8 | data[i];
    const std::size_t split = std::min<std::size_t>(n, size - 4);
    std::vector<std::uint8_t> effect(data + 4, data + 4 + split);
    std::vector<std::uint8_t> music(data + 4 + split, data + size);
    auto bank = audio::SoundBank::parse(std::move(effect), std::move(music));
    if (!bank) return 0;
    const auto in_range = [](float v) { return v >= -1.0f && v < 1.0f; };
    for (const audio::EffectSlot& s : bank->effects) {
        fuzz::check(s.offset <= bank->effect_data.size() && s.length <= bank->effect_data.size() - s.offset);
        fuzz::check(s.loop_start <= s.loop_end && s.loop_end <= s.length);
        const audio::SoundSource src = audio::SoundSource::effect(*bank, s);
        for (std::uint64_t p = 0; p < s.length; ++p) {
            const audio::StereoFrame f = src.frame(p);
            fuzz::check(in_range(f.left) && f.left == f.right);
            if (auto next = src.next(p)) fuzz::check(*next < s.length);
        }
    }
    for (const audio::BgmTrack& t : bank->tracks) {
        fuzz::check(t.offset <= bank->music_data.size() && t.frames <= (bank->music_data.size() - t.offset) / 4);
        const audio::SoundSource src = audio::SoundSource::track(*bank, t);
        for (std::uint64_t p = 0; p < t.frames; ++p) {
            const audio::StereoFrame f = src.frame(p);
            fuzz::check(in_range(f.left) && in_range(f.right));
        }
    }
    return 0;
}
