/*
 * Keeps the game's save as one flat byte image with the ranking tables decoded beside it.
 * Save::open() builds the factory image from the executable, lays the save file over it and
 * unpacks the rankings. The setters change the image and end in save_on_change(), which queues a
 * copy for the writing thread or, while a foreign file is still to be copied aside, calls write()
 * directly. Replays live in their own store and reach the disk through keep_replay() and
 * flush_replays(). Both direct routes first wait for the queued writes, so an older image can't
 * land last.
 */
#include "vantrel/storage/save/save.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "vantrel/base/files.hpp"
#include "vantrel/base/atomic_write.hpp"
#include "vantrel/storage/home/damaged_file.hpp"
#include "vantrel/storage/save/write_behind.hpp"

namespace vantrel {

namespace {

struct Piece {
    std::size_t offset;
    std::size_t length;
    std::uint32_t va;
};
// The pieces join without a gap in the image (0 + 34 = 34, 34 + 784 = 818, 818 + 40 = 858), though
// not in the executable: the first ends at 0x46778A and the second starts at 0x467790.
constexpr Piece kFactoryPieces[] = {{0, 34, 0x467768}, {34, 784, 0x467790}, {818, 40, 0x467AA0}};

constexpr std::size_t kNamesAt = 34;
constexpr std::size_t kScoresAt = 554;
constexpr std::size_t kPackedWordA = 32;
constexpr std::size_t kPackedWordB = 816;
constexpr std::size_t kClearMarksAt = 826;
constexpr std::size_t kClearMarks = 21;
constexpr std::uint16_t kScoreMax = 0x7FFF;

// A table takes 40 bytes of names and, in a separate block, 20 bytes of scores, so ten rows each.
// Table 1, row 2 has its name at 34 + 40 + 8 = 82 and its score at 554 + 20 + 4 = 578.
std::size_t name_at(std::size_t t, std::size_t r) { return kNamesAt + 40 * t + 4 * r; }
std::size_t score_at(std::size_t t, std::size_t r) { return kScoresAt + 20 * t + 2 * r; }

// Words are stored low byte first whatever the host's order: the bytes E8 83 read as 0x83E8.
std::uint16_t word_at(const SaveImage& image, std::size_t at) {
    return static_cast<std::uint16_t>(image[at] | image[at + 1] << 8);
}
void put_word(SaveImage& image, std::size_t at, std::uint16_t v) {
    image[at] = static_cast<std::uint8_t>(v);
    image[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Fewer continues give a higher mark: 0 gives 3, 1 to 3 give 2, and 4 or more give 1.
std::uint8_t clear_level(std::int32_t continues) {
    if (continues <= 0) return 3;
    if (continues <= 3) return 2;
    return 1;
}

// Only a definite "not found" counts as missing. With another status error, such as a denied
// folder, open() goes on to read the file and reports the failure instead of starting from the
// factory save.
bool save_file_is_missing(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found;
}

}  // namespace

std::expected<SaveImage, Error> default_save_image(const PeImage& exe) {
    SaveImage image{};
    for (const Piece& p : kFactoryPieces) {
        auto bytes = exe.bytes_at_va(p.va, p.length);
        if (!bytes)
            return std::unexpected(
                Error(std::move(bytes.error())).context(fmt::format("default eeprom image at {:#x}", p.va)));
        std::copy(bytes->begin(), bytes->end(), image.begin() + static_cast<std::ptrdiff_t>(p.offset));
    }
    return image;
}

LoadedImage image_over_factory(const SaveImage& factory, std::span<const std::uint8_t> file) {
    // Zero-filling an empty file would make a zeroed save whenever the factory header word is
    // 0; no file at all is the factory save.
    if (file.empty()) return LoadedImage{factory, false};
    LoadedImage out;
    const std::size_t n = std::min(file.size(), kSaveImageSize);
    std::copy_n(file.begin(), n, out.image.begin());
    // The first two bytes tell whether the file belongs to this game. On a mismatch the whole file
    // is ignored, and the flag makes write() copy it aside before it is replaced.
    if (out.image[0] != factory[0] || out.image[1] != factory[1]) return LoadedImage{factory, true};
    return out;
}

Save unpack_save(const SaveImage& image, const std::optional<std::filesystem::path>& path) {
    Save save;
    save.image = image;
    save.eeprom_path = path;
    for (std::size_t t = 0; t < kRankingTables; ++t) {
        for (std::size_t r = 0; r < kRankingRows; ++r) {
            Save::Row& row = save.ranking_tables[t][r];
            std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(name_at(t, r)), 4, row.name.begin());
            const std::uint16_t w = word_at(image, score_at(t, r));
            // The top bit of the word is the pro flag and the low 15 bits are the score: 0x83E8 is
            // a pro score of 1000.
            row.score = w & kScoreMax;
            row.pro = (w & 0x8000) != 0;
        }
    }
    return save;
}

std::expected<Save, Error> Save::open(const PeImage& exe, const std::optional<std::filesystem::path>& path) {
    auto factory = default_save_image(exe);
    if (!factory) return std::unexpected(std::move(factory.error()));
    std::vector<std::uint8_t> file;
    if (path && !save_file_is_missing(*path)) {
        auto bytes = read_whole_file(*path);
        if (!bytes) return std::unexpected(std::move(bytes.error()).context(path_text(*path)));
        file = std::move(*bytes);
    }
    const LoadedImage loaded = image_over_factory(*factory, file);
    Save save = unpack_save(loaded.image, path);
    save.foreign_file_ = loaded.foreign;
    // The replay file sits in the same folder as the save. Without a save path no replays are
    // loaded either.
    if (path) save.replays = ReplayStore::load(std::filesystem::path(*path).replace_filename("REPLAY.DAT"));
    return save;
}

// Without `pack` only the decoded table changes: the image keeps its old rows and nothing is
// saved. A table number out of range is ignored.
void Save::set_ranking_entry(std::size_t table, const RankingTable& rows, bool pack) {
    if (table >= kRankingTables) return;
    ranking_tables[table] = rows;
    if (!pack) return;
    for (std::size_t r = 0; r < kRankingRows; ++r) {
        const Row& row = rows[r];
        std::copy(row.name.begin(), row.name.end(), image.begin() + static_cast<std::ptrdiff_t>(name_at(table, r)));
        // The score has 15 bits: a larger one would spill into the pro bit.
        const auto score = std::min(row.score, kScoreMax);
        put_word(image, score_at(table, r), static_cast<std::uint16_t>((row.pro ? 0x8000 : 0) | score));
    }
    put_word(image, kPackedWordA, 0);
    put_word(image, kPackedWordB, 0);
    save_on_change("a ranking entry");
}

void Save::set_clear_mark(std::size_t index, std::int32_t continues) {
    if (index < kClearMarks) {
        std::uint8_t& mark = image[kClearMarksAt + index];
        // A mark never goes down, so a later clear with more continues can't replace a better one.
        mark = std::max(mark, clear_level(continues));
    }
    save_on_change("a clear mark");
}

void Save::save_on_change(std::string_view what) {
    if (!save_on_change_switch || !eeprom_path) return;
    // Behind the game, unless the foreign file is still to be copied aside (once at most).
    if (!foreign_file_) {
        // The bytes are copied here, so the image may change again while the write is still
        // queued.
        write_behind(*eeprom_path, std::vector<std::uint8_t>(image.begin(), image.end()),
                     [what = std::string(what)](Error e) {
                         fmt::print(stderr, "warning: saving after {}: {}\n", what, e.short_form());
                     });
        return;
    }
    if (auto written = write(); !written)
        fmt::print(stderr, "warning: saving after {}: {}\n", what, written.error().short_form());
}

std::expected<void, Error> Save::write() {
    if (!eeprom_path) return {};
    wait_for_writes_behind();  // an older image written behind never lands after this one
    // The foreign file is copied aside once; whatever becomes of the copy, the save is written.
    // Until the copy or a write has succeeded, the next write tries the copy again.
    const bool kept = !foreign_file_ || keep_damaged_copy(*eeprom_path);
    auto written = write_atomically(*eeprom_path, image);
    // The flag also falls when the copy failed but the write succeeded, since the foreign file has
    // then been replaced and there is nothing left to copy.
    if (kept || written) foreign_file_ = false;
    return written;
}

void Save::keep_replay(std::int32_t difficulty, KeptReplay replay) {
    replays.keep(difficulty, std::move(replay));
    replays_changed = true;
    if (!save_on_change_switch) return;
    auto bytes = replays.bytes_to_write();
    // With no bytes to hand over, the replays go through the direct route, which reports its own
    // failure.
    if (!bytes) return flush_replays();
    // Behind the game; a failure leaves the replays to be written again at exit.
    replays_changed = false;
    // The callback runs on the writing thread, so it only raises the shared flag and leaves
    // `replays_changed` to flush_replays(). It captures the flag's pointer and not this Save.
    write_behind(*replays.path(), std::move(*bytes), [unsaved = replays_unsaved_](Error e) {
        unsaved->store(true);
        fmt::print(stderr, "warning: saving the replays: {}\n", std::move(e).context("replays").short_form());
    });
}

void Save::flush_replays() {
    // The wait must come before the flag is read: a queued write that is still running could fail
    // afterwards and its replays would not be written again.
    wait_for_writes_behind();
    if (replays_unsaved_->exchange(false)) replays_changed = true;
    if (!replays_changed) return;
    if (auto written = replays.write(); !written) {
        fmt::print(stderr, "warning: saving the replays: {}\n", written.error().short_form());
        return;
    }
    replays_changed = false;
}

// A replay failure is only warned about, so it can't keep the save itself from being written. Just
// the save's failure is returned.
std::expected<void, Error> Save::write_at_exit() {
    flush_replays();
    if (auto written = write(); !written)
        return std::unexpected(std::move(written.error()).context("writing the save"));
    return {};
}

}  // namespace vantrel
