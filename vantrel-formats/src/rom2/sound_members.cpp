/*
 * Reads sound effects and music out of ROM2 archives, and separately wraps raw sample bytes in a
 * WAV header. The two archive readers check entries in order and fail as a whole at the first bad
 * one. The entries they return hold views into the input, so the archive's bytes must outlive
 * them.
 */
#include "vantrel/formats/sound_members.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "vantrel/formats/reader.hpp"
#include "vantrel/formats/rom2.hpp"

namespace vantrel {

namespace {

constexpr const char* kEffectWhat = "effect.rom entry";
constexpr const char* kBgmWhat = "bgm.rom";
constexpr std::size_t kEffectHeader = 16;
constexpr std::uint64_t kStereoFrameBytes = 4;

// The terminator is not written, so a four-letter tag takes exactly four bytes.
void put_text(std::vector<std::uint8_t>& out, const char* s) {
    for (; *s != '\0'; ++s) out.push_back(static_cast<std::uint8_t>(*s));
}

}  // namespace

std::expected<EffectEntry, FormatError> EffectEntry::parse(std::span<const std::uint8_t> member) {
    const Reader r(member, kEffectWhat);
    std::uint32_t header[4];
    for (std::size_t i = 0; i < 4; ++i) {
        auto v = r.u32_at(4 * i);
        if (!v) return std::unexpected(std::move(v.error()));
        header[i] = *v;
    }
    // The names bind by position to the words at bytes 0, 4, 8 and 12; changing their order
    // changes the format that is read.
    const auto [rate, size, loop_start, loop_end] = header;
    // In 64 bits: a size near 2^32 must not wrap round to a small member length.
    if (std::uint64_t{size} + kEffectHeader != member.size())
        return std::unexpected(FormatError::invalid(
            kEffectWhat,
            fmt::format("data length {} but entry has {} bytes", size, member.size())));
    // The loop end may equal the size: with size 1000, 200..1000 passes and 200..1001 fails.
    if (!(loop_start <= loop_end && loop_end <= size))
        return std::unexpected(FormatError::invalid(
            kEffectWhat,
            fmt::format("loop {}..{} outside {} samples", loop_start, loop_end, size)));
    EffectEntry e;
    e.data = member.subspan(kEffectHeader);
    e.rate = rate;
    // A loop end of 0 means no loop; the check above then forces the start to 0 as well.
    e.looped = loop_end != 0;
    e.loop_start = loop_start;
    e.loop_end = loop_end;
    return e;
}

std::expected<std::vector<EffectEntry>, FormatError> read_effect_rom(
    std::span<const std::uint8_t> bytes) {
    auto rom = Rom2::parse(bytes);
    if (!rom) return std::unexpected(std::move(rom.error()));
    std::vector<EffectEntry> out;
    out.reserve(rom->count());
    for (std::size_t i = 0; i < rom->count(); ++i) {
        auto e = EffectEntry::parse(*rom->entry(i));
        if (!e) return std::unexpected(std::move(e.error()));
        out.push_back(*e);
    }
    return out;
}

std::expected<std::vector<BgmEntry>, FormatError> read_bgm_rom(
    std::span<const std::uint8_t> bytes) {
    auto rom = Rom2::parse(bytes);
    if (!rom) return std::unexpected(std::move(rom.error()));
    std::vector<BgmEntry> out;
    out.reserve(rom->count());
    for (std::size_t i = 0; i < rom->count(); ++i) {
        const auto data = *rom->entry(i);
        // An empty entry passes, as 0 leaves no remainder.
        if (data.size() % kStereoFrameBytes != 0)
            return std::unexpected(FormatError::invalid(
                kBgmWhat,
                fmt::format("entry {} is not whole stereo frames ({} bytes)", i, data.size())));
        // The sound id is a u16 of the game's command words; it wraps as the game's does.
        const auto id = static_cast<std::uint16_t>(kFirstBgmSoundId + i);
        // The id comes from the entry's position and is not stored in the archive, so moving an
        // entry changes its id and which entry is marked as looped.
        out.push_back({data, id, id == kLoopedBgmSoundId});
    }
    return out;
}

std::vector<std::uint8_t> write_wav(std::span<const std::uint8_t> data, std::uint32_t rate,
                                    std::uint16_t channels, std::uint16_t bits) {
    // A WAV file cannot describe more than 2^32 - 1 bytes; longer data keep the largest sizes
    // the header can hold instead of sizes that wrap round to a short file.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    const auto data_len = static_cast<std::uint32_t>(std::min<std::uint64_t>(data.size(), kMax));
    // The RIFF size leaves out its own tag and length field: 44 header bytes less 8 make 36, so
    // 1000 bytes of data give 1036.
    const auto riff_len =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(data.size() + 36, kMax));
    // Bytes for one sample across the channels: 2 channels of 16 bits give 4.
    const auto block_align =
        static_cast<std::uint16_t>(static_cast<std::uint16_t>(channels * bits) / 8);

    std::vector<std::uint8_t> out;
    out.reserve(44 + data.size());
    put_text(out, "RIFF");
    append_le32(out, riff_len);
    put_text(out, "WAVEfmt ");
    // The format chunk is 16 bytes long, and the 1 after it is the tag for plain PCM.
    append_le32(out, 16);
    append_le16(out, 1);
    append_le16(out, channels);
    append_le32(out, rate);
    // Bytes per second: 44100 at 4 bytes a frame is 176400.
    append_le32(out, rate * block_align);
    append_le16(out, block_align);
    append_le16(out, bits);
    put_text(out, "data");
    append_le32(out, data_len);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace vantrel
