/*
 * Adds rows to the art sheets behind the title and option menus, so that the menus have cells
 * their loaded sheets lack. A step checks the sheet and the menu tables first, then copies the
 * sheet's entry, appends tile ids after its last row and stores the entry again as its final act
 * on that sheet. Until then the bank's entry still has its old size. New title cells are handed on
 * through FrontTables, where Title::items picks them up, while the option lists are rewritten in
 * place.
 */
#include <algorithm>

#include "vantrel/front/port_cells.hpp"

namespace vantrel::front {
namespace {

// Sheets are measured in square tiles of this many pixels, one byte per pixel.
constexpr std::size_t kTile = 16;
// The one sheet size add_port_rows accepts; its fixed row numbers from 38 on depend on it.
constexpr std::size_t kOptionSheetCols = 27, kOptionSheetRows = 38;

// Null for a negative or too large sprite number. The pointer reaches into the bank, so callers
// finish reading through it before set_art_entry replaces that entry.
const ArtEntry* sheet_of(const sprites::SpriteBank& bank, std::int16_t sprite) {
    if (sprite < 0 || static_cast<std::size_t>(sprite) >= bank.entries().size()) return nullptr;
    return &bank.entries()[static_cast<std::size_t>(sprite)];
}

// The tile map exactly cols × rows long, so that appended rows land where the size says.
std::vector<std::uint16_t> whole_map(const ArtEntry& e) {
    std::vector<std::uint16_t> tiles = e.tiles;
    // A short map is padded with tile 0 and an overlong one is cut.
    tiles.resize(std::size_t{e.cols} * e.rows, 0);
    return tiles;
}

// The 16 × 16 tile at tile column tx, tile row ty of a picture `width` pixels wide.
sprites::Tile cut_tile(std::span<const std::uint8_t> pixels, std::size_t width, std::size_t tx, std::size_t ty) {
    // Nothing is checked here: the caller must pass full lines for the whole tile row. At width
    // 64, tile (1, 1) starts at byte 16 * 64 + 16 = 1040.
    sprites::Tile t{};
    for (std::size_t y = 0; y < kTile; ++y)
        std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>((ty * kTile + y) * width + tx * kTile), kTile,
                    t.begin() + static_cast<std::ptrdiff_t>(y * kTile));
    return t;
}

}  // namespace

// Cuts the pixels into tiles, left to right and row by row, and returns the first appended row.
// The pixels must be as wide as the sheet. If add_tile refuses a tile, the function returns before
// the entry is replaced.
AppendedRows append_sheet_rows(sprites::SpriteBank& bank, std::int16_t sprite, std::span<const std::uint8_t> pixels) {
    const ArtEntry* sheet = sheet_of(bank, sprite);
    // The width comes from the user's tbl.rom: a sheet without columns takes no rows.
    if (sheet == nullptr || sheet->cols == 0 || sheet->rows >= 128) return {};
    const std::size_t width = std::size_t{sheet->cols} * kTile;
    // One tile row of a 27-column sheet takes 432 * 16 = 6912 bytes. The division drops a last row
    // that is not complete.
    const std::size_t new_rows = pixels.size() / (width * kTile);
    // The row count is stored in a byte: a sheet of 100 rows can take 155 more, but not 156.
    if (new_rows >= 256 || sheet->rows + new_rows > 255) return {};
    ArtEntry grown = *sheet;
    grown.tiles = whole_map(*sheet);
    for (std::size_t ty = 0; ty < new_rows; ++ty)
        for (std::size_t tx = 0; tx < sheet->cols; ++tx) {
            const auto id = bank.add_tile(cut_tile(pixels, width, tx, ty));
            if (!id) return {};
            grown.tiles.push_back(*id);
        }
    const std::uint8_t first = sheet->rows;
    grown.rows = static_cast<std::uint8_t>(sheet->rows + new_rows);
    bank.set_art_entry(static_cast<std::size_t>(sprite), std::move(grown));
    return {true, first};
}

// Composes the movie label numbered 5 and appends it two cell heights below label 4, where
// Title::items looks for it. Just the four columns around the number box become new tiles; the
// rest of the cell reuses the movie cell's tile ids. Returns false, with the entry unchanged, when
// the sheet does not have the expected layout.
bool add_movie_label_five(sprites::SpriteBank& bank, const FrontTables& tables) {
    const SpriteCell label = tables.title_labels[4];
    const ArtEntry* sheet = sheet_of(bank, label.sprite);
    const std::size_t r = label.row, h = label.rows;
    if (sheet == nullptr || r >= 128 || h >= 128 || r + h >= 128 || sheet->cols < 4) return false;
    // Exactly one cell under label 4: the movie cell numbered 6. A second run finds two.
    if (r + 2 * h != sheet->rows) return false;
    // The height is a byte: three cells of up to 127 rows would not fit it.
    if (sheet->rows + h > 255) return false;

    constexpr std::uint8_t kBoxCols = 4;
    auto movie = bank.art_indexed(static_cast<std::uint16_t>(label.sprite),
                                  {0, static_cast<std::uint8_t>(r + h), kBoxCols, static_cast<std::uint8_t>(h)});
    const auto five = bank.art_indexed(static_cast<std::uint16_t>(label.sprite),
                                       {0, static_cast<std::uint8_t>(r), kBoxCols, static_cast<std::uint8_t>(h)});
    // The number box: label 4's digit 5 over the movie cell's 6.
    const std::size_t width = kBoxCols * kTile;
    const std::size_t box_end = std::min<std::size_t>(kTile * h, 94);
    for (std::size_t y = 2; y < box_end; ++y)
        for (std::size_t x = 3; x <= 55; ++x) movie[y * width + x] = five[y * width + x];

    ArtEntry grown = *sheet;
    grown.tiles = whole_map(*sheet);
    for (std::size_t ty = 0; ty < h; ++ty) {
        for (std::size_t tx = 0; tx < kBoxCols; ++tx) {
            const auto id = bank.add_tile(cut_tile(movie, width, tx, ty));
            if (!id) return false;
            grown.tiles.push_back(*id);
        }
        // Start of the same line in the movie cell. With r = 20, h = 2 and 16 columns, ty = 0
        // gives 22 * 16 = 352. whole_map made the old rows exact, so this index stays valid while
        // new rows are appended.
        const std::size_t row = (r + h + ty) * sheet->cols;
        for (std::size_t tx = kBoxCols; tx < sheet->cols; ++tx) grown.tiles.push_back(grown.tiles[row + tx]);
    }
    grown.rows = static_cast<std::uint8_t>(sheet->rows + h);
    bank.set_art_entry(static_cast<std::size_t>(label.sprite), std::move(grown));
    return true;
}

// Appends three cells to a Dreamcast title sheet and returns their places in the order
// Title::items expects: quit, then two copies of calibration. Other data gives nullopt.
std::optional<PortTitleCells> add_port_title_cells(sprites::SpriteBank& bank, const FrontTables& tables) {
    if (!tables.is_dreamcast) return std::nullopt;
    const SpriteCell quit = tables.title_labels[3], movie = tables.title_labels[4];
    const ArtEntry* sheet = sheet_of(bank, quit.sprite);
    if (sheet == nullptr || movie.sprite != quit.sprite || movie.rows != quit.rows) return std::nullopt;
    // Label 4 must be the last cell of the sheet. After a first run the appended rows lie below
    // it, so a second run stops here.
    if (quit.row >= 128 || movie.row >= 128 || movie.row + movie.rows != sheet->rows) return std::nullopt;
    const std::uint8_t h = quit.rows;
    const auto tbl = static_cast<std::uint16_t>(quit.sprite);
    // Quit, calibrate and calibrate again (its digit 6 is lettered by the overlays), in one
    // append so that a refusal leaves the sheet as it was.
    auto pixels = bank.art_indexed(tbl, {0, quit.row, sheet->cols, h});
    const auto b = bank.art_indexed(tbl, {0, movie.row, sheet->cols, h});
    pixels.insert(pixels.end(), b.begin(), b.end());
    pixels.insert(pixels.end(), b.begin(), b.end());
    const AppendedRows added = append_sheet_rows(bank, quit.sprite, pixels);
    if (!added.ok) return std::nullopt;
    PortTitleCells out;
    // The pixels were copied at full sheet width, so the quit label's column and width still hold.
    // With a first new row of 40 and h = 2 the cells start at rows 40, 42 and 44.
    for (std::size_t i = 0; i < 3; ++i)
        out.cells[i] = {quit.sprite, quit.col, static_cast<std::uint8_t>(added.first_row + i * h), quit.cols, h};
    return out;
}

// Gives both option sheets ten more rows holding copies of cells 0 and 10 to 13, then points the
// lists at the copies. All checks come before the first write, so false leaves sheets and lists
// alone. A second run fails on the list size, since each list has grown by one.
bool add_port_rows(sprites::SpriteBank& bank, FrontTables& tables) {
    std::vector<SpriteCell>* lists[2] = {&tables.selected_cells, &tables.normal_cells};
    std::int16_t sprites_of[2] = {};
    for (std::size_t k = 0; k < 2; ++k) {
        const auto& list = *lists[k];
        if (list.size() != kOptionCells) return false;
        sprites_of[k] = list[0].sprite;
        if (!std::ranges::all_of(list, [&](const SpriteCell& c) { return c.sprite == sprites_of[k]; })) return false;
        const ArtEntry* sheet = sheet_of(bank, sprites_of[k]);
        if (sheet == nullptr || sheet->cols != kOptionSheetCols || sheet->rows != kOptionSheetRows) return false;
    }
    // With one shared sheet the second pass would append below the first one's rows, and the fixed
    // row numbers would be wrong.
    if (sprites_of[0] == sprites_of[1]) return false;
    const SpriteCell& label0 = tables.normal_cells[0];
    // Checked in the normal list alone; the loop below compares cell 0 of both lists.
    if (label0.col != 0 || label0.row != 0 || label0.cols != 12 || label0.rows != 2) return false;
    constexpr std::array<std::size_t, 5> kCopied{0, 10, 11, 12, 13};
    for (std::size_t i : kCopied) {
        const SpriteCell& a = tables.selected_cells[i];
        const SpriteCell& b = tables.normal_cells[i];
        if (a.col != b.col || a.row != b.row || a.cols != b.cols || a.rows != b.rows) return false;
        // Keeps the copy loop's source index inside the 27 × 38 map and its target inside 12
        // columns and two rows.
        if (a.cols > 12 || a.rows > 2 || a.col >= 128 || a.row >= 128 || a.col + a.cols > kOptionSheetCols ||
            a.row + a.rows > kOptionSheetRows)
            return false;
    }
    for (std::size_t k = 0; k < 2; ++k) {
        const ArtEntry& sheet = bank.entries()[static_cast<std::size_t>(sprites_of[k])];
        ArtEntry grown = sheet;
        grown.tiles = whole_map(sheet);
        for (std::size_t i : kCopied) {
            const SpriteCell& c = (*lists[k])[i];
            // A copied cell gets two full sheet rows even if it is one row high; what it does not
            // cover stays tile 0. The tiles move to column 0, whatever column they came from.
            for (std::size_t line = 0; line < 2; ++line) {
                const std::size_t start = grown.tiles.size();
                grown.tiles.resize(start + kOptionSheetCols, 0);
                if (line >= c.rows) continue;
                for (std::size_t x = 0; x < c.cols; ++x)
                    grown.tiles[start + x] = grown.tiles[(c.row + line) * kOptionSheetCols + c.col + x];
            }
        }
        grown.rows = static_cast<std::uint8_t>(kOptionSheetRows + 2 * kCopied.size());
        bank.set_art_entry(static_cast<std::size_t>(sprites_of[k]), std::move(grown));
    }
    for (std::size_t k = 0; k < 2; ++k) {
        auto& list = *lists[k];
        // Rows follow the order of kCopied: cell 0 went to row 38, so cells 10 to 13 lie at 40,
        // 42, 44 and 46. The copy of cell 0 becomes a new last entry.
        for (std::size_t i = 0; i < 4; ++i)
            list[10 + i] = {sprites_of[k], 0, static_cast<std::uint8_t>(40 + 2 * i), 12, 2};
        list.push_back({sprites_of[k], 0, 38, 12, 2});
    }
    return true;
}

// The steps do not depend on each other's success. Without title cells, Title::items falls back to
// the loaded quit label and leaves out calibration on Dreamcast data.
void add_port_cells(sprites::SpriteBank& bank, FrontTables& tables) {
    add_movie_label_five(bank, tables);
    tables.port_title_cells = add_port_title_cells(bank, tables);
    add_port_rows(bank, tables);
}

}  // namespace vantrel::front
