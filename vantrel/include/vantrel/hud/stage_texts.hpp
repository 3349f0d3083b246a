#pragma once
// The English texts of a stage, built once before its first tick on a worker of the stage
// set-up: the caption set, the landmark lines and the route board's names. The route board is
// shared through a process-wide cache, so a stage played again with the same bank, board and
// names reuses it without reading the art again.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/english/board_en/board_en.hpp"
#include "vantrel/english/captions/captions.hpp"
#include "vantrel/english/locale/catalogue_cache.hpp"
#include "vantrel/english/locale/stage_catalogue.hpp"
#include "vantrel/storage/settings/settings.hpp"
#include "vantrel/sprites/sprite_bank.hpp"

namespace vantrel::hud {

struct Hud;

using IdNames = std::map<std::uint16_t, std::string>;

// What the board cache compares: the board arts, the bank they are read from and the names.
struct BoardKey {
    std::vector<std::uint16_t> arts;
    std::uint64_t generation = 0;
    std::uint64_t unique_id = 0;
    std::vector<std::pair<std::uint64_t, std::string>> names;  // sorted by station position
    bool operator==(const BoardKey&) const = default;
};

// One entry behind a mutex, held for the comparison and, on a miss, for the whole build: two
// runs never build the same board at once.
class BoardCache {
public:
    using Builder = std::function<board_en::BoardEn()>;
    std::shared_ptr<const board_en::BoardEn> get(const BoardKey& key, const Builder& build);

private:
    std::mutex mutex_;
    std::optional<BoardKey> key_;
    std::shared_ptr<const board_en::BoardEn> board_;
};

// The process's board cache.
BoardCache& board_cache();

struct StageTexts {
    std::optional<captions::Captions> captions;
    std::optional<captions::LandmarkLines> landmark_lines;
    std::shared_ptr<const board_en::BoardEn> board;

    // Reads the Hud's caption block and route-board records and the bank only; never fails.
    static StageTexts build(const Hud& hud, const sprites::SpriteBank& bank, const std::optional<IdNames>& landmarks,
                            const std::optional<locale::CaptionTemplates>& templates,
                            const std::optional<IdNames>& board_texts, BoardCache& cache = board_cache());
};

// The board arts of a stage: its route-board record and, for stage index 10, the extra record
// of its later stations; negative ids left out, in their order.
std::vector<std::uint16_t> board_arts(const Hud& hud);

// Which English pieces a run asks for, by the settings and whether a translation is active
// (the bank has a body text renderer).
struct StageTextRequests {
    bool plate_names = false;
    bool landmark_names = false;
    bool caption_templates = false;
    bool captions = false;     // the templates feed the captions (and the staff roll)
    bool board = false;        // their sprite texts feed the route board
    bool staff_kanji = false;  // the staff roll takes the staff_kanji template
    bool synthetic_plates = false;  // name sprites made up for plate tables without any
    bool operator==(const StageTextRequests&) const = default;
};
StageTextRequests stage_text_requests(const Settings& settings, bool translation_active);

// What the run set-up hands on: the plate names to the station plates, the builder's inputs and
// the staff roll's pieces.
struct StageTextInputs {
    std::optional<IdNames> plate_names;
    std::optional<IdNames> landmarks;                        // never empty
    std::optional<locale::CaptionTemplates> captions;       // templates and fonts for the captions
    std::optional<IdNames> board_texts;                      // sprite texts for the route board
    std::optional<locale::CaptionTemplates> staff;          // sprite parts, font, staff_kanji
    bool staff_kanji = false;
};

// Reads what the requests ask for; a reader's error fails the set-up.
std::expected<StageTextInputs, Error> read_stage_text_inputs(const StageTextRequests& requests,
                                                             const locale::CatalogueSource& source, bool dreamcast,
                                                             locale::CatalogueCache* cache = nullptr);

// On plate tables where no station-name id has a name sprite (Dreamcast data), gives every
// station-name id of the names the sprite 0x7F00 + id, so that exactly those get English
// plates. False when the tables already had name sprites.
bool give_synthetic_plate_sprites(std::span<std::int16_t> name_sprites, const IdNames& names);

}  // namespace vantrel::hud
