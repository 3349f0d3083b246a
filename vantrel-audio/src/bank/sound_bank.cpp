/*
 * Loads sound data from effect.rom and bgm.rom and gives access to the samples inside them.
 * SoundBank::load finds each file in a folder without regard to ASCII case, then parse checks the
 * bytes and builds one slot per effect and one entry per track. The bank keeps both files whole,
 * while slots and tracks hold byte offsets into them rather than pointers, so moving a bank leaves
 * them right. effect_samples and track_frame turn those offsets back into sample data.
 */
#include "vantrel/audio/sound_bank.hpp"

#include <cassert>
#include <optional>

#include "vantrel/base/files.hpp"
#include "vantrel/base/numeric.hpp"
#include "vantrel/formats/reader.hpp"
#include "vantrel/formats/rom2.hpp"
#include "vantrel/formats/sound_members.hpp"
#include "vantrel/formats/text_decode.hpp"

namespace vantrel::audio {

namespace {

// Bytes in front of the samples in an effect entry. parse adds them to the entry's offset, so a
// slot points straight at sample data.
constexpr std::uint64_t kEffectHeader = 16;
// Zero-based index, so the flag goes to the eighth entry of bgm.rom.
constexpr std::size_t kLoopedTrack = 7;

// The file name as UTF-8, or none when the system's name is not valid text.
std::optional<std::string> utf8_file_name(const std::filesystem::path& name) {
#ifdef _WIN32
    const std::wstring& native = name.native();
    std::vector<std::uint8_t> bytes;
    bytes.reserve(native.size() * 2);
    for (const wchar_t unit : native) {
        // Low byte first, the order decode_utf16le reads: the unit 0x00E9 becomes the bytes E9 00.
        bytes.push_back(static_cast<std::uint8_t>(unit));
        bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(unit) >> 8));
    }
    DecodedText d = decode_utf16le(bytes);
#else
    const std::string& native = name.native();
    DecodedText d = decode_utf8({reinterpret_cast<const std::uint8_t*>(native.data()), native.size()});
#endif
    if (d.had_errors) return std::nullopt;
    return std::move(d.text);
}

// Folds A to Z and nothing else, so the bytes of a non-ASCII character must match exactly and the
// locale plays no part.
bool same_name_ascii_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

SoundError in_file(FormatError e, const char* file) { return SoundError(SoundError::Format{std::move(e), file}); }

SoundError io_error(const std::filesystem::path& path, const Error& e) {
    return SoundError(SoundError::Io{path_text(path), e.message()});
}

}  // namespace

std::expected<std::vector<std::uint8_t>, SoundError> read_named_file(
    const std::filesystem::path& folder, std::string_view name) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(io_error(folder, system_error(ec)));
    // An error while walking ends the listing: the iterator cannot step past it.
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        const std::filesystem::path& path = it->path();
        const std::optional<std::string> file = utf8_file_name(path.filename());
        // A directory listing has no fixed order, so among names that differ in case alone the
        // first one met wins. A name that did not decode is passed over.
        if (file && same_name_ascii_folded(*file, name)) {
            auto bytes = read_whole_file(path);
            if (!bytes) return std::unexpected(io_error(path, bytes.error()));
            return std::move(*bytes);
        }
    }
    return std::unexpected(SoundError(SoundError::MissingTable{std::string(name), path_text(folder)}));
}

std::expected<std::shared_ptr<const SoundBank>, SoundError> SoundBank::load(
    const std::filesystem::path& folder) {
    auto effect = read_named_file(folder, "effect.rom");
    if (!effect) return std::unexpected(std::move(effect.error()));
    auto music = read_named_file(folder, "bgm.rom");
    if (!music) return std::unexpected(std::move(music.error()));
    auto bank = parse(std::move(*effect), std::move(*music));
    if (!bank) return std::unexpected(std::move(bank.error()));
    return std::make_shared<const SoundBank>(std::move(*bank));
}

std::expected<SoundBank, SoundError> SoundBank::parse(std::vector<std::uint8_t> effect_data,
                                                      std::vector<std::uint8_t> music_data) {
    SoundBank bank;
    // The buffers move into the bank before they are parsed, so the parsers read the same storage
    // that the offsets will refer to later.
    bank.effect_data = std::move(effect_data);
    bank.music_data = std::move(music_data);

    auto effects = Rom2::parse(bank.effect_data);
    if (!effects) return std::unexpected(in_file(std::move(effects.error()), "effect.rom"));
    bank.effects.reserve(effects->entries.size());
    for (std::size_t i = 0; i < effects->entries.size(); ++i) {
        // Rom2::parse has checked that every entry lies inside the file.
        const Rom2Entry& e = effects->entries[i];
        auto entry = EffectEntry::parse(*effects->entry(i));
        if (!entry) return std::unexpected(in_file(std::move(entry.error()), "effect.rom"));
        EffectSlot slot;
        slot.offset = e.offset + kEffectHeader;
        slot.length = entry->data.size();
        slot.rate = entry->rate;
        // An end of 0 means the effect has no loop. The slot then keeps its default loop fields,
        // and Mixer::release tests loop_end against 0 in the same way.
        if (entry->loop_end != 0) {
            slot.loop_start = entry->loop_start;
            slot.loop_end = entry->loop_end;
        }
        bank.effects.push_back(slot);
    }

    // The music reader checks the frames; its records are only counted.
    std::size_t count = 0;
    {
        // The inner scope frees these records before the track list is built. The second parse
        // below supplies the offsets, which the count alone does not give.
        auto music = read_bgm_rom(bank.music_data);
        if (!music) return std::unexpected(in_file(std::move(music.error()), "bgm.rom"));
        count = music->size();
    }
    auto music = Rom2::parse(bank.music_data);
    if (!music) return std::unexpected(in_file(std::move(music.error()), "bgm.rom"));
    bank.tracks.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Rom2Entry& e = music->entries.at(i);
        // A frame is 4 bytes, one 16-bit sample for each side, so an entry of 4096 bytes holds
        // 1024 frames.
        bank.tracks.push_back(BgmTrack{e.offset, e.len / 4, wrap_to<std::uint16_t>(kFirstTrackId + i),
                                       i == kLoopedTrack});
    }
    return bank;
}

bool SoundBank::contains(std::uint16_t id) const {
    // The range test comes first because the subtraction is unsigned: an id below the first one
    // would wrap to a huge index.
    if (id >= kFirstEffectId && id <= kLastEffectId) return std::size_t{id} - kFirstEffectId < effects.size();
    if (id >= kFirstTrackId && id <= kLastTrackId) return std::size_t{id} - kFirstTrackId < tracks.size();
    return false;
}

// The span views the bank's own buffer, so it must not outlive the bank. The slot must come from
// this bank, as subspan does not check its range.
std::span<const std::uint8_t> SoundBank::effect_samples(const EffectSlot& slot) const {
    return std::span<const std::uint8_t>(effect_data).subspan(static_cast<std::size_t>(slot.offset),
                                                              static_cast<std::size_t>(slot.length));
}

std::pair<float, float> SoundBank::track_frame(const BgmTrack& track, std::uint64_t index) const {
    // The caller must keep index in range; a build with NDEBUG drops this check.
    assert(index < track.frames);
    // Frame 3 starts 12 bytes into the track, with left in the first two bytes and right in the
    // next two. The cast makes the stored word signed, so 0xFFFF is read as -1.
    const std::uint8_t* p = music_data.data() + track.offset + 4 * index;
    return {track_sample_value(static_cast<std::int16_t>(load_le16(p))),
            track_sample_value(static_cast<std::int16_t>(load_le16(p + 2)))};
}

}  // namespace vantrel::audio
