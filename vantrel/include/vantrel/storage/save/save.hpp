#pragma once
// The save: the game's own 858-byte save memory (eeprom.dat), kept byte for byte in its
// layout so that every screen reads its fields where the game put them, with the rankings
// unpacked and the stored replays beside it.
//
// The fields handled here (little-endian words):
//   0     2    header word; a file is taken only when it matches the factory image's
//   32    2    set to 0 whenever a ranking table is packed
//   34    520  ranking names, table t row r at 34 + 40t + 4r, four bytes
//   554   260  ranking scores, table t row r at 554 + 20t + 2r: bits 0-14 score, bit 15 pro
//   816   2    set to 0 whenever a ranking table is packed
//   826   21   clear marks of select stages 0-19, and 846 for the variant run; higher is better

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "vantrel/base/error.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/storage/replay/replay_store.hpp"

namespace vantrel {

inline constexpr std::size_t kSaveImageSize = 858;
inline constexpr std::size_t kRankingTables = 13;
inline constexpr std::size_t kRankingRows = 10;
using SaveImage = std::array<std::uint8_t, kSaveImageSize>;

// The factory image: three pieces of the executable (34 bytes at 0x467768, 784 at 0x467790,
// 40 at 0x467AA0) one after the other. A failed read is under "default eeprom image at {va}".
std::expected<SaveImage, Error> default_save_image(const PeImage& exe);

struct LoadedImage {
    SaveImage image{};
    bool foreign = false;  // the file's header differs: the factory image stands in for it
};
// The image a file's bytes give over the factory image: its first 858 bytes, zero-filled,
// when its header word matches the factory's; otherwise the factory image. An empty file (or
// none) is the factory image itself.
LoadedImage image_over_factory(const SaveImage& factory, std::span<const std::uint8_t> file);

class Save {
public:
    struct Row {
        std::array<std::uint8_t, 4> name{};  // as the name entry wrote it
        std::uint16_t score = 0;
        bool pro = false;
        bool operator==(const Row&) const = default;
    };
    using RankingTable = std::array<Row, kRankingRows>;

    // The factory image, then eeprom.dat over it (a missing file counts as empty), then
    // REPLAY.DAT from the same folder. A foreign eeprom.dat is copied aside as eeprom.dat.bad
    // before the first write replaces it.
    static std::expected<Save, Error> open(const PeImage& exe,
                                           const std::optional<std::filesystem::path>& path);

    // Table index 0 to 12 (others change nothing). The rows replace the table; with `pack`
    // they are also written into the image (a score above 15 bits as 32767) and the save is
    // written when on change.
    void set_ranking_entry(std::size_t table, const RankingTable& rows, bool pack);
    // Raises the mark of index 0 to 20 to the level the continues give (3 for none, 2 for one
    // to three, 1 for more), never lowering it; any index still counts as a change.
    void set_clear_mark(std::size_t index, std::int32_t continues);
    // Writes the image when writing on change and the save has a path, behind the game
    // (write_behind.hpp); a failure only warns ("saving after {what}: ..."), and the next
    // write tries again.
    void save_on_change(std::string_view what);
    // The image to eeprom_path with write_atomically; without a path, success.
    std::expected<void, Error> write();
    // Keeps the replay in the store and writes REPLAY.DAT behind the game when writing on
    // change.
    void keep_replay(std::int32_t difficulty, KeptReplay replay);
    // Writes REPLAY.DAT when the replays changed since the last write (or its write behind
    // the game failed), once the writes behind the game are done.
    void flush_replays();
    // What the program does with the save when it exits: the replays flushed (a failure only
    // warns), then the image written; a failure is under "writing the save".
    std::expected<void, Error> write_at_exit();

    ReplayStore replays;
    std::optional<std::filesystem::path> eeprom_path;  // none: read-only, never written
    std::array<RankingTable, kRankingTables> ranking_tables{};
    SaveImage image{};
    // The switch save_on_change: write after every change rather than only at exit.
    bool save_on_change_switch = true;
    bool replays_changed = false;

private:
    bool foreign_file_ = false;  // eeprom.dat is copied aside before the first write
    // Set by a write of the replays behind the game that failed.
    std::shared_ptr<std::atomic<bool>> replays_unsaved_ = std::make_shared<std::atomic<bool>>(false);
};

// A save over the image: the rankings unpacked, writing on change, an empty replay store
// without a path.
Save unpack_save(const SaveImage& image, const std::optional<std::filesystem::path>& path);

}  // namespace vantrel
