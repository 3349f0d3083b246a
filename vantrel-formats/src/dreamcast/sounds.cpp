/*
 * Converts Dreamcast sound archives into ROM2 archives with PCM data for the PC.
 * convert_dc_effects walks a code table and gathers one member per code from two effect archives,
 * decoding those from the first and copying those from the second. convert_dc_bgm decodes each
 * music member, whose ADPCM alternates between two channels in fixed blocks, into interleaved
 * 16-bit stereo. Both stop at the first error, so no partial archive is returned.
 */
#include "vantrel/dreamcast/sounds.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "vantrel/dreamcast/aica_adpcm.hpp"
#include "vantrel/formats/reader.hpp"
#include "vantrel/formats/rom2.hpp"

namespace vantrel::dreamcast {

namespace {

constexpr const char* kTableWhat = "Dreamcast sound table";
constexpr std::size_t kCodes = kDcSoundTableBytes / 2;
constexpr std::uint16_t kNoSound = 0xFFFF;
// The top bit picks the archive and the rest is the entry: 0x0005 is entry 5 of EFFECT1, 0x8005
// entry 5 of EFFECT2. kNoSound also has this bit set, so it must be tested first.
constexpr std::uint16_t kEffect2Bit = 0x8000;
// The PC header holds the tag, then the data size, then eight zero bytes.
constexpr std::size_t kEffectHeader = 16;
// Bytes of ADPCM one channel gets before the other takes over.
constexpr std::size_t kBgmBlock = 8192;

void sounds_put_le32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

FormatError missing(std::size_t k, const char* archive, std::uint32_t member) {
    return FormatError::invalid(kTableWhat, fmt::format("code {:#x}: {} entry {:#x} missing", k, archive, member));
}

// An EFFECT1.ROM member (a u32 tag, then mono ADPCM) as a PC effect member.
std::vector<std::uint8_t> decode_effect(std::span<const std::uint8_t> member) {
    // The member must hold at least the 4-byte tag; convert_dc_effects checks this before calling.
    const auto adpcm = member.subspan(4);
    std::vector<std::int16_t> samples;
    // Each ADPCM byte holds two 4-bit samples.
    samples.reserve(2 * adpcm.size());
    AdpcmState state;
    decode_aica_adpcm(state, adpcm, samples);
    // 2 × (member length − 4) bytes, counted in 64 bits before it is narrowed to the field.
    const std::uint64_t size = samples.size();
    std::vector<std::uint8_t> out(kEffectHeader + samples.size(), 0);
    sounds_put_le32(out.data(), load_le32(member.data()));
    sounds_put_le32(out.data() + 4, static_cast<std::uint32_t>(size));
    // Keeps the high byte and shifts it to unsigned 8-bit: -32768 becomes 0, 0 becomes 128 and
    // 32767 becomes 255. One sample is one byte, so the sample count is also the data size.
    for (std::size_t i = 0; i < samples.size(); ++i)
        out[kEffectHeader + i] = static_cast<std::uint8_t>((samples[i] >> 8) + 128);
    return out;
}

}  // namespace

// Code k becomes output member k - 1, because code 0 is left out. Every later code yields exactly
// one member, which keeps that numbering intact.
std::expected<std::vector<std::uint8_t>, FormatError> convert_dc_effects(
    std::span<const std::uint8_t> effect1, std::span<const std::uint8_t> effect2,
    std::span<const std::uint8_t> table) {
    auto rom1 = Rom2::parse(effect1);
    if (!rom1) return std::unexpected(std::move(rom1.error()));
    auto rom2 = Rom2::parse(effect2);
    if (!rom2) return std::unexpected(std::move(rom2.error()));
    // Only a short table is refused; bytes past the expected length are ignored.
    if (table.size() < kDcSoundTableBytes)
        return std::unexpected(FormatError::invalid(kTableWhat, "shorter than 408 codes"));
    if (load_le16(table.data()) != kNoSound)
        return std::unexpected(FormatError::invalid(kTableWhat, "code 0 is not empty: not the table"));

    std::vector<std::vector<std::uint8_t>> members;
    members.reserve(kCodes - 1);
    for (std::size_t k = 1; k < kCodes; ++k) {
        const std::uint16_t code = load_le16(table.data() + 2 * k);
        if (code == kNoSound) {
            // An unused code still takes a place, as a bare zeroed header with no samples;
            // dropping it would shift all later members.
            members.emplace_back(kEffectHeader, 0);
        } else if ((code & kEffect2Bit) == 0) {
            const auto member = rom1->entry(code);
            if (!member) return std::unexpected(missing(k, "EFFECT1", code));
            if (member->size() < 4) return std::unexpected(missing(k, "EFFECT1 (short)", code));
            members.push_back(decode_effect(*member));
        } else {
            const std::uint32_t index = code & 0x7FFFu;
            const auto member = rom2->entry(index);
            if (!member) return std::unexpected(missing(k, "EFFECT2", index));
            // EFFECT2 members are passed through byte for byte, without decoding.
            members.emplace_back(member->begin(), member->end());
        }
    }
    return Rom2::write(members);
}

std::expected<std::vector<std::uint8_t>, FormatError> convert_dc_bgm(std::span<const std::uint8_t> bgm) {
    auto rom = Rom2::parse(bgm);
    if (!rom) return std::unexpected(std::move(rom.error()));
    std::vector<std::vector<std::uint8_t>> members;
    members.reserve(rom->count());
    std::array<std::vector<std::int16_t>, 2> channels;
    for (std::size_t m = 0; m < rom->count(); ++m) {
        const auto member = *rom->entry(m);
        // Decoder state starts afresh for each member but carries over between blocks of the same
        // channel, since ADPCM predicts each sample from the ones before.
        std::array<AdpcmState, 2> states{};
        // The buffers are shared by all members; clear() empties them but keeps their memory.
        for (auto& c : channels) {
            c.clear();
            c.reserve(member.size());
        }
        std::size_t block = 0;
        // Even blocks go to channel 0, odd ones to channel 1, and the last may be short. A member
        // of 20000 bytes splits into 8192, 8192 and 3616, so channel 0 gets 11808 bytes and
        // channel 1 gets 8192.
        for (std::size_t at = 0; at < member.size(); at += kBgmBlock, ++block) {
            const std::size_t n = std::min(kBgmBlock, member.size() - at);
            decode_aica_adpcm(states[block % 2], member.subspan(at, n), channels[block % 2]);
        }
        // Stops at the shorter channel, since a frame needs a sample from both. In the example
        // above that is 16384 frames; the surplus of channel 0 is dropped.
        const std::size_t frames = std::min(channels[0].size(), channels[1].size());
        // Four bytes per frame: channel 0 then channel 1, each low byte first.
        std::vector<std::uint8_t> out(4 * frames);
        for (std::size_t i = 0; i < frames; ++i) {
            const auto a = static_cast<std::uint16_t>(channels[0][i]);
            const auto b = static_cast<std::uint16_t>(channels[1][i]);
            out[4 * i] = static_cast<std::uint8_t>(a);
            out[4 * i + 1] = static_cast<std::uint8_t>(a >> 8);
            out[4 * i + 2] = static_cast<std::uint8_t>(b);
            out[4 * i + 3] = static_cast<std::uint8_t>(b >> 8);
        }
        members.push_back(std::move(out));
    }
    return Rom2::write(members);
}

}  // namespace vantrel::dreamcast
