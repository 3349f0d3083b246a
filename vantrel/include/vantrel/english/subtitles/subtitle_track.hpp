#pragma once
// What the subtitles of a stage work on: the catalogue's [subtitle] lines, the length of every
// voice clip of effect.rom, and the English station names with the voice clips that speak
// them. A track is built once per catalogue instance and data folder and kept in a small
// process-wide cache, which the stage job warms on its worker and the run set-up reads.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "vantrel/audio/sound_error.hpp"
#include "vantrel/base/error.hpp"
#include "vantrel/formats/format_error.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/english/locale/catalogue.hpp"

namespace vantrel::subtitles {

// The first failing step's error as its reader gave it: the sound tables' SoundError, the HUD
// tables' or effect.rom's FormatError, the data-file lookup's or the catalogue's Error.
using SubtitleError = std::variant<audio::SoundError, FormatError, Error>;
// The text a user reads.
std::string error_text(const SubtitleError& e);

// Read-only once built; shared between the cache and the runs.
struct SubtitleTrack {
    // Sample count / max(rate, 1) of every effect.rom member in file order: sound id n is
    // element n - 1.
    std::vector<float> clip_seconds;
    // Every [subtitle] pair, keyed as written.
    std::map<std::string, std::string> entries;
    // Station id (position in the HUD tables' station list) -> the English of its name sprite.
    std::map<std::uint64_t, std::string> station_names;
    // The announcer's clip that speaks a station's name -> the station; named stations only.
    std::map<std::uint16_t, std::uint64_t> station_voices;
};

// Call pair 90 + n holds the clip that speaks station n's name.
inline constexpr std::size_t first_station_voice = 90;

// Builds a track without the cache.
std::expected<SubtitleTrack, SubtitleError> make_subtitle_track(const locale::Catalogue& catalogue,
                                                                 const PeImage& exe,
                                                                 const std::filesystem::path& data_folder);

// The paths name the same folder for the cache: equal component by component, a trailing
// separator not counted.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// At most four tracks, oldest first, keyed by the very catalogue instance (each entry holds a
// reference to it, so its address cannot come back for another catalogue) and the folder. The
// mutex guards the list alone: a miss builds without it, so two threads may build the same
// track and both insert it; a later lookup finds the first.
class SubtitleTrackCache {
public:
    using Builder = std::function<std::expected<SubtitleTrack, SubtitleError>(
        const locale::Catalogue&, const PeImage&, const std::filesystem::path&)>;
    static constexpr std::size_t capacity = 4;

    explicit SubtitleTrackCache(Builder builder = make_subtitle_track) : builder_(std::move(builder)) {}

    std::expected<std::shared_ptr<const SubtitleTrack>, SubtitleError> get(
        const std::shared_ptr<const locale::Catalogue>& catalogue, const PeImage& exe,
        const std::filesystem::path& data_folder);
    std::size_t size() const;

private:
    struct Entry {
        std::filesystem::path folder;
        std::shared_ptr<const locale::Catalogue> catalogue;
        std::shared_ptr<const SubtitleTrack> track;
    };
    Builder builder_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// The process's cache.
std::expected<std::shared_ptr<const SubtitleTrack>, SubtitleError> build_subtitle_track(
    const std::shared_ptr<const locale::Catalogue>& catalogue, const PeImage& exe,
    const std::filesystem::path& data_folder);

}  // namespace vantrel::subtitles
