/*
 * Gathers what subtitle matching needs from the catalogue, the executable and effect.rom into one
 * immutable track, and shares finished tracks through a small cache. build_subtitle_track is the
 * way in: it asks one process-wide cache, which calls its builder on a miss. Callers hold the
 * track by shared pointer, so it survives its removal from the cache.
 */
#include "vantrel/english/subtitles/subtitle_track.hpp"

#include <algorithm>
#include <utility>

#include "vantrel/audio/sound_tables.hpp"
#include "vantrel/formats/hud_tables.hpp"
#include "vantrel/formats/sound_members.hpp"
#include "vantrel/storage/home/game_dirs.hpp"

namespace vantrel::subtitles {

std::string error_text(const SubtitleError& e) {
    struct Text {
        std::string operator()(const audio::SoundError& s) const { return s.message(); }
        std::string operator()(const FormatError& f) const { return f.message(); }
        std::string operator()(const Error& r) const { return r.short_form(); }
    };
    return std::visit(Text{}, e);
}

std::expected<SubtitleTrack, SubtitleError> make_subtitle_track(const locale::Catalogue& catalogue,
                                                                 const PeImage& exe,
                                                                 const std::filesystem::path& data_folder) {
    auto tables = audio::SoundTables::load(exe);
    if (!tables) return std::unexpected(SubtitleError(std::move(tables.error())));
    const std::map<std::uint16_t, std::string> sprite_texts = catalogue.sprite_texts(exe.is_dreamcast());
    auto hud = HudTables::load(exe);
    if (!hud) return std::unexpected(SubtitleError(std::move(hud.error())));

    SubtitleTrack track;
    // The key is the station's position in the HUD table, not its sprite number. Stations without
    // a text get no entry, which the voice loop below relies on.
    for (std::size_t i = 0; i < hud->station_sprites.size(); ++i) {
        const auto text = sprite_texts.find(hud->station_sprites[i].pair_first);
        if (text != sprite_texts.end()) track.station_names.emplace(i, text->second);
    }

    play::GameDirs dirs;
    dirs.data = data_folder;
    auto rom = play::find_data_file(dirs, "effect.rom");
    if (!rom) return std::unexpected(SubtitleError(std::move(rom.error())));
    auto effects = read_effect_rom(*rom);
    if (!effects) return std::unexpected(SubtitleError(std::move(effects.error())));
    // The order of the ROM members is kept, because make_subtitle_line finds the clip of sound id
    // n at position n - 1.
    track.clip_seconds.reserve(effects->size());
    for (const EffectEntry& e : *effects) {
        // A member that claims rate 0 is taken as one sample a second rather than dividing by 0.
        const std::uint32_t rate = std::max<std::uint32_t>(e.rate, 1);
        // Each byte counts as one sample: 22050 bytes at rate 11025 last 2 seconds.
        track.clip_seconds.push_back(static_cast<float>(e.data.size()) / static_cast<float>(rate));
    }

    // Call pair k speaks station k - first_station_voice. An id that occurs twice keeps the later
    // station, and a table too short for station voices leaves the map empty.
    for (std::size_t k = first_station_voice; k < tables->call_pairs.size(); ++k) {
        const std::uint64_t station = k - first_station_voice;
        if (track.station_names.contains(station))
            track.station_voices.insert_or_assign(tables->call_pairs[k].id, station);
    }
    for (const auto& [key, text] : catalogue.subtitles) track.entries.emplace(key, text);
    return track;
}

// Compares the paths element by element without touching the disk: "a/b/" equals "a/b", but a
// symbolic link to the same folder counts as different and costs a second build.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
    // A trailing separator shows as a last, empty element; repeated separators are one already.
    auto ia = a.begin();
    auto ib = b.begin();
    const auto ea = a.end();
    const auto eb = b.end();
    while (true) {
        while (ia != ea && ia->empty()) ++ia;
        while (ib != eb && ib->empty()) ++ib;
        // The ends are tested before the elements are read; the paths match only if both run out
        // together.
        if (ia == ea || ib == eb) return ia == ea && ib == eb;
        if (*ia != *ib) return false;
        ++ia;
        ++ib;
    }
}

std::expected<std::shared_ptr<const SubtitleTrack>, SubtitleError> SubtitleTrackCache::get(
    const std::shared_ptr<const locale::Catalogue>& catalogue, const PeImage& exe,
    const std::filesystem::path& data_folder) {
    {
        const std::lock_guard lock(mutex_);
        // Catalogues are compared by address. The entry's own shared pointer keeps that address
        // from being reused while the entry exists.
        for (const Entry& e : entries_)
            if (e.catalogue == catalogue && same_folder(e.folder, data_folder)) return e.track;
    }
    // Built without the lock, so that a slow build does not block other callers. Two threads that
    // miss together may both build and store a track. A failure is not stored, so the next call
    // tries again.
    auto built = builder_(*catalogue, exe, data_folder);
    if (!built) return std::unexpected(std::move(built.error()));
    auto track = std::make_shared<const SubtitleTrack>(std::move(*built));
    const std::lock_guard lock(mutex_);
    // The entry inserted first goes, however recently it was used.
    if (entries_.size() >= capacity) entries_.erase(entries_.begin());
    entries_.push_back(Entry{data_folder, catalogue, track});
    return track;
}

std::size_t SubtitleTrackCache::size() const {
    const std::lock_guard lock(mutex_);
    return entries_.size();
}

std::expected<std::shared_ptr<const SubtitleTrack>, SubtitleError> build_subtitle_track(
    const std::shared_ptr<const locale::Catalogue>& catalogue, const PeImage& exe,
    const std::filesystem::path& data_folder) {
    // Never destroyed: a detached stage job may still fill it while the program ends.
    static SubtitleTrackCache& cache = *new SubtitleTrackCache;
    return cache.get(catalogue, exe, data_folder);
}

}  // namespace vantrel::subtitles
