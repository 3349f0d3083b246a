#pragma once
// A synthetic game for the subtitle tests: an executable with the sound tables and the HUD
// tables, a DATA folder whose effect.rom has one member more than the synthetic one (rate 0,
// seven samples), and a catalogue naming some of the HUD's station sprites.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/rom2.hpp"
#include "vantrel/english/locale/catalogue.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/data_files.hpp"
#include "vantrel/testkit/synth_exe.hpp"
#include "vantrel/testkit/synth_sound_tables.hpp"

namespace vantrel::subtitles::fixture {

// Station n's name sprite (the HUD's first value) and the clip that speaks it (call pair 90 + n).
struct Station {
    std::size_t index = 0;
    std::uint32_t sprite = 0;
    std::uint16_t voice = 0;
};

// Named: 3 "Alpha", 5 "Beta", 9 "Gamma"; station 7 has a sprite without English. Station 9
// speaks with station 3's clip, and station 8 (unnamed) with station 5's.
inline const std::vector<Station>& stations() {
    static const std::vector<Station> s = {
        {3, 0x300, 0x150}, {5, 0x301, 0x151}, {7, 0x302, 0x152}, {8, 0x303, 0x151}, {9, 0x304, 0x150}};
    return s;
}

inline std::string catalogue_meta(const std::string& language = "en") {
    return "[meta]\nlanguage = \"" + language + "\"\nname = \"Test\"\n";
}

// The named stations' sprites, then `subtitles` as the [subtitle] section's body.
inline std::string catalogue_text(const std::string& subtitles, const std::string& language = "en") {
    return catalogue_meta(language) + "[tbl]\n0x300 = \"Alpha\"\n0x301 = \"Beta\"\n0x304 = \"Gamma\"\n" +
           "[subtitle]\n" + subtitles;
}

inline std::shared_ptr<const locale::Catalogue> catalogue(const std::string& subtitles) {
    auto c = locale::parse_catalogue(catalogue_text(subtitles));
    if (!c) throw std::runtime_error("subtitle catalogue: " + c.error().short_form());
    return std::make_shared<const locale::Catalogue>(std::move(*c));
}

inline testkit::SynthSoundTables sound_tables() {
    testkit::SynthSoundTables t = testkit::SynthSoundTables::distinct();
    for (const Station& s : stations()) t.call_pairs[90 + s.index].id = s.voice;
    return t;
}

inline testkit::SynthExe exe(const testkit::SynthSoundTables& tables = sound_tables()) {
    testkit::SynthExe e;
    testkit::write_sound_tables(e, tables);
    for (const Station& s : stations()) e.hud.station_sprites[s.index][0] = s.sprite;
    return e;
}

// The bytes stay with the image's holder.
struct Image {
    testkit::Bytes bytes;
    PeImage image;
};
inline Image image_of(testkit::Bytes bytes) {
    auto img = PeImage::parse(bytes);
    if (!img) throw std::runtime_error("synthetic executable does not parse");
    return Image{std::move(bytes), std::move(*img)};
}

inline constexpr std::uint32_t extra_member_samples = 7;

inline testkit::Bytes effect_rom() {
    const testkit::Bytes base = testkit::synth_effect_rom();
    auto rom = Rom2::parse(base);
    if (!rom) throw std::runtime_error("synthetic effect.rom does not parse");
    std::vector<testkit::Bytes> members;
    for (std::size_t i = 0; i < rom->count(); ++i) {
        const auto m = *rom->entry(i);
        members.emplace_back(m.begin(), m.end());
    }
    members.push_back(testkit::effect_member(0, testkit::repeat(0x80, extra_member_samples)));
    return Rom2::write(std::span<const testkit::Bytes>(members));
}

// <dir>/DATA/EFFECT.ROM (upper case: the lookup ignores ASCII case).
inline std::filesystem::path write_data_folder(const testkit::TempDir& dir) {
    const std::filesystem::path data = dir.path() / "DATA";
    std::filesystem::create_directories(data);
    testkit::write_file(data / "EFFECT.ROM", effect_rom());
    return data;
}

}  // namespace vantrel::subtitles::fixture
