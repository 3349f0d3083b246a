/*
 * Decides which translated texts a stage needs, reads them from a catalogue and builds the
 * landmark lines, captions and board from them. stage_text_requests turns the settings into flags,
 * read_stage_text_inputs loads what the flags ask for, and StageTexts::build makes the drawable
 * parts. The board goes through BoardCache, which holds one board and hands it out again while its
 * key matches.
 */
#include "vantrel/hud/stage_texts.hpp"

#include <algorithm>

#include "vantrel/hud/hud.hpp"

namespace vantrel::hud {

// The lock is held while building, so callers that want the same board at once get one build
// between them. The key and board are replaced after the build, so an exception leaves the old
// pair intact. A replaced board lives on while a caller still holds it.
std::shared_ptr<const board_en::BoardEn> BoardCache::get(const BoardKey& key, const Builder& build) {
    std::lock_guard lock(mutex_);
    if (board_ && key_ == key) return board_;
    auto board = std::make_shared<const board_en::BoardEn>(build());
    key_ = key;
    board_ = board;
    return board;
}

BoardCache& board_cache() {
    // Never destroyed, like the other process-wide caches a run fills from its workers.
    static BoardCache& cache = *new BoardCache;
    return cache;
}

// Ids are read as signed numbers, so 0xFFFF marks an empty place and is skipped. Table index 10
// has a second record, which is added after the first.
std::vector<std::uint16_t> board_arts(const Hud& hud) {
    std::vector<std::uint16_t> out;
    const auto add = [&](const std::array<std::uint16_t, 32>& record) {
        for (const std::uint16_t id : record)
            if (static_cast<std::int16_t>(id) >= 0) out.push_back(id);
    };
    const std::uint64_t index = stage_table_index(hud.stage);
    if (index < hud.strip.records.size()) add(hud.strip.records[index]);
    if (index == 10) add(hud.strip.late_record);
    return out;
}

StageTexts StageTexts::build(const Hud& hud, const sprites::SpriteBank& bank, const std::optional<IdNames>& landmarks,
                             const std::optional<locale::CaptionTemplates>& templates,
                             const std::optional<IdNames>& board_texts, BoardCache& cache) {
    StageTexts out;
    const captions::CaptionHud& block = hud.captions;
    // An empty map of names is no landmark layer at all.
    if (landmarks && !landmarks->empty()) out.landmark_lines = captions::landmark_lines(bank, block.landmarks, *landmarks);
    if (templates) {
        captions::Templates t;
        std::copy(templates->templates.begin(), templates->templates.end(), t.begin());
        out.captions = captions::Captions::make(bank, block.stations, block.caption_station, block.banner_station,
                                                templates->sprite_texts, std::move(t), templates->fonts);
    }
    if (board_texts) {
        std::map<std::uint64_t, std::string> names;
        // Names are keyed by station index, and a station without a translated name gets no entry.
        for (std::size_t i = 0; i < block.stations.size(); ++i)
            if (const auto it = board_texts->find(block.stations[i].caption_name); it != board_texts->end())
                names.emplace(i, it->second);
        const std::vector<std::uint16_t> arts = board_arts(hud);
        // The key covers the arts, the bank and the names that go into the build. A new input to
        // BoardEn::build needs a place here too, or an outdated board would be returned.
        BoardKey key{arts, bank.generation(), bank.unique_id(), {names.begin(), names.end()}};
        out.board = cache.get(key, [&] { return board_en::BoardEn::build(bank, arts, names); });
    }
    return out;
}

// Plate names need the enhanced layout and a language other than Japanese, while the other texts
// need just an active translation and their switches. Captions and board names share one template
// read, so either switch requests it.
StageTextRequests stage_text_requests(const Settings& settings, bool translation_active) {
    const SwitchSet& sw = settings.switches;
    StageTextRequests r;
    const bool english = translation_active && settings.lang != "ja";
    r.plate_names = settings.hud_layout == HudLayoutMode::Enhanced && english;
    r.synthetic_plates = r.plate_names && sw.dreamcast_plates;
    r.landmark_names = translation_active && sw.landmark_names;
    r.caption_templates = translation_active && (sw.one_line_captions || sw.board_names);
    r.captions = r.caption_templates && sw.one_line_captions;
    r.board = r.caption_templates && sw.board_names;
    r.staff_kanji = r.captions && sw.staff_kanji;
    return r;
}

// The first failed read returns its error and drops what was read before it. A null cache means
// reading straight from the source.
std::expected<StageTextInputs, Error> read_stage_text_inputs(const StageTextRequests& requests,
                                                             const locale::CatalogueSource& source, bool dreamcast,
                                                             locale::CatalogueCache* cache) {
    StageTextInputs out;
    if (requests.plate_names) {
        auto names = cache ? locale::station_plate_names(*cache, source) : locale::station_plate_names(source);
        if (!names) return std::unexpected(std::move(names.error()));
        out.plate_names = std::move(*names);
    }
    if (requests.landmark_names) {
        auto names = cache ? locale::landmark_names(*cache, source) : locale::landmark_names(source);
        if (!names) return std::unexpected(std::move(names.error()));
        if (!names->empty()) out.landmarks = std::move(*names);
    }
    if (requests.caption_templates) {
        auto templates =
            cache ? locale::caption_templates(*cache, source, dreamcast) : locale::caption_templates(source, dreamcast);
        if (!templates) return std::unexpected(std::move(templates.error()));
        // Missing templates are not an error and simply leave the fields empty.
        if (*templates) {
            if (requests.board) out.board_texts = (*templates)->sprite_texts;
            if (requests.captions) {
                out.staff = **templates;
                out.staff_kanji = requests.staff_kanji;
                // The move comes last because the board texts and staff are copied from the same
                // templates.
                out.captions = std::move(**templates);
            }
        }
    }
    return out;
}

// Does nothing and returns false if a sprite is already set, so existing plates are never
// replaced. Otherwise station 5 gets 0x7F05, and ids beyond the table are ignored.
bool give_synthetic_plate_sprites(std::span<std::int16_t> name_sprites, const IdNames& names) {
    if (std::any_of(name_sprites.begin(), name_sprites.end(), [](std::int16_t k) { return k >= 0; })) return false;
    for (const auto& [id, name] : names)
        if (id < name_sprites.size()) name_sprites[id] = static_cast<std::int16_t>(0x7F00 + id);
    return true;
}

}  // namespace vantrel::hud
