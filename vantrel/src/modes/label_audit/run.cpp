/*
 * Runs the label audit from start to finish. It reads the catalogue and the game's art, finds the
 * sprite overrides, audits each part against the original pixels, then writes the report, the
 * table and the chosen crops. Each audited override keeps its art and window beside its results,
 * because the crops are drawn later from the same pixels. A failed step returns its error at once,
 * and files already written stay in place.
 */
#include <fmt/format.h>

#include <iostream>
#include <map>
#include <set>

#include "vantrel/base/files.hpp"
#include "vantrel/formats/cg_art.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/png.hpp"
#include "vantrel/formats/tbl_rom.hpp"
#include "vantrel/front/front_tables.hpp"
#include "vantrel/front/port_cells.hpp"
#include "vantrel/modes/label_audit/label_audit.hpp"
#include "vantrel/english/locale/catalogue_cache.hpp"
#include "vantrel/english/locale/entry_key.hpp"
#include "vantrel/english/locale/fonts.hpp"
#include "vantrel/english/locale/sheet_descriptors.hpp"
#include "vantrel/storage/home/game_dirs.hpp"
#include "vantrel/text/catalogue_parts.hpp"

namespace vantrel::label_audit {

namespace {

// A view without a copy: the string must outlive the span. Passing a temporary straight into a
// write call is fine, since it lives until that full expression ends.
std::span<const std::uint8_t> as_bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Without a catalogue option this loads "en" from the relative path "locales". A given file is
// read whole and parsed instead.
std::expected<locale::Catalogue, Error> read_catalogue(const Options& o) {
    if (!o.catalogue) return locale::load_catalogue("en", std::filesystem::path("locales"));
    auto bytes = read_whole_file(*o.catalogue);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return locale::parse_catalogue(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// What the audit needs from the game's files: sprites to compare with, descriptors to resolve
// overrides, and palettes to colour the crops.
struct Art {
    std::vector<std::uint8_t> exe_bytes;
    sprites::SpriteBank bank;
    locale::SheetDescriptors descriptors;
    std::map<std::uint8_t, Palette> palettes;
};

std::expected<Art, Error> read_art() {
    auto dirs = play::game_dirs();
    if (!dirs) return std::unexpected(std::move(dirs.error()));
    Art art;
    auto exe = play::read_game_exe(*dirs);
    if (!exe) return std::unexpected(std::move(exe.error()));
    // The bytes move into the result first and are parsed from there, as the local buffer no
    // longer holds them after the move.
    art.exe_bytes = std::move(*exe);
    auto image = PeImage::parse(art.exe_bytes);
    if (!image) return std::unexpected(Error(std::move(image.error())));
    auto descriptors = locale::read_sheet_descriptors(*image);
    if (!descriptors) return std::unexpected(std::move(descriptors.error()));
    art.descriptors = std::move(*descriptors);
    auto cg_bytes = play::find_data_file(*dirs, "cg.rom");
    if (!cg_bytes) return std::unexpected(std::move(cg_bytes.error()));
    auto tbl_bytes = play::find_data_file(*dirs, "tbl.rom");
    if (!tbl_bytes) return std::unexpected(std::move(tbl_bytes.error()));
    auto cg = CgArt::parse(*cg_bytes);
    if (!cg) return std::unexpected(Error(std::move(cg.error())));
    auto entries = read_tbl_rom(*tbl_bytes);
    if (!entries) return std::unexpected(Error(std::move(entries.error())));
    art.bank = sprites::SpriteBank::load(*cg, std::move(*entries));
    auto tables = front::FrontTables::load(*image);
    if (!tables) return std::unexpected(std::move(tables.error()));
    // Needs both the loaded bank and the tables from the executable, so it comes after the two.
    // The audit then sees the bank with these cells added.
    front::add_port_cells(art.bank, *tables);
    auto palettes = read_exe_palettes(*image);
    if (!palettes) return std::unexpected(Error(std::move(palettes.error())));
    art.palettes = locale::collect_palette_map(*palettes);
    return art;
}

// An override's window clipped to its art entry as the slots show it; none when empty.
std::optional<sprites::TileWindow> clipped(const ArtEntry& e, const locale::SubRect& rect) {
    // Reads the stored byte as signed, so 255 counts as -1.
    const auto s = [](std::uint8_t v) { return std::int32_t{static_cast<std::int8_t>(v)}; };
    const std::int32_t cols = e.cols, rows = e.rows;
    // A negative start becomes 0 without shortening the size: column -1 with width 3 gives columns
    // 0 to 2 of an eight-column entry.
    const std::int32_t c = std::max(s(rect.col), 0), r = std::max(s(rect.row), 0);
    if (c >= cols || r >= rows) return std::nullopt;
    // A size of zero or less, or one reaching the edge, means the rest of the entry. With 8
    // columns and a start of 2, widths 0 and 10 both give 6, while 3 stays 3. The check above
    // guarantees that at least one column and row remain.
    const std::int32_t w = s(rect.w) > 0 && s(rect.w) < cols - c ? s(rect.w) : cols - c;
    const std::int32_t h = s(rect.h) > 0 && s(rect.h) < rows - r ? s(rect.h) : rows - r;
    return sprites::TileWindow{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(r),
                               static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(h)};
}

// A part without a region of its own takes up the whole sprite. Both cases pack x, y, width and
// height in that order, each narrowed to 16 bits.
std::uint64_t box_of(const lettering::EntryPart& part, std::size_t width, std::size_t height) {
    if (!part.region)
        return text_audit::pack_box(0, 0, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height));
    const lettering::PixelRect& r = *part.region;
    return text_audit::pack_box(static_cast<std::uint16_t>(r.x), static_cast<std::uint16_t>(r.y),
                                static_cast<std::uint16_t>(r.w), static_cast<std::uint16_t>(r.h));
}

// One audited override: its window and the parts that gave a result.
struct Audited {
    text::CatalogueOverride override_;
    sprites::TileWindow window;
    std::vector<std::uint8_t> art;
    std::size_t width = 0, height = 0;
    std::vector<AuditedPart> parts;
};

// Audits the parts of each override against the original art under its window. Overrides that
// point past the bank or have an empty window are passed over, and parts for which the audit gives
// no result are dropped, so the output can be shorter than the input.
std::vector<Audited> audit_all(const std::vector<locale::ResolvedEntry>& overrides, const sprites::SpriteBank& bank) {
    std::vector<Audited> out;
    for (const locale::ResolvedEntry& r : overrides) {
        if (r.tbl >= bank.entries().size()) continue;
        const auto window = clipped(bank.entries()[r.tbl], r.rect);
        if (!window) continue;
        Audited a;
        // Stores the clipped window, not the catalogue's raw rectangle. The crop step looks up the
        // drawn English with this same window, so the two must agree.
        a.override_ = {r.tbl,
                       static_cast<std::int8_t>(window->col),
                       static_cast<std::int8_t>(window->row),
                       static_cast<std::int8_t>(window->cols),
                       static_cast<std::int8_t>(window->rows),
                       r.entry->parts};
        a.window = *window;
        // A tile is 16 pixels on a side, so a window 5 columns wide gives 80 pixels.
        a.width = std::size_t{window->cols} * 16;
        a.height = std::size_t{window->rows} * 16;
        a.art = bank.art_indexed(r.tbl, *window);
        const std::string key = locale::format_entry_key(*r.entry);
        const auto& parts = r.entry->parts;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            // Boxes of the entry's other parts, leaving out part i itself, so the audit is told
            // which areas belong to its neighbours.
            std::vector<std::uint64_t> others;
            for (std::size_t j = 0; j < parts.size(); ++j)
                if (j != i) others.push_back(box_of(parts[j], a.width, a.height));
            auto result = text_audit::audit(parts[i], others, a.art, a.width, a.height);
            if (!result) continue;
            AuditedPart p;
            p.key = key;
            // The index within the entry, not within the results, so part numbers and crop names
            // do not shift when an earlier part gives no result.
            p.part = i;
            p.text = parts[i].text;
            const lettering::CellAnalysis& an = result->analysis;
            p.region = an.region();
            p.width = a.width;
            p.height = a.height;
            p.boxed = an.boxed;
            p.backdrop = an.background;
            p.ink = an.ink_box;
            // The gradient lookup takes the colours found here, so this line must come first.
            p.colours = lettering::lettering_colours(parts[i], an, a.art, a.width, a.height);
            p.gradient = lettering::lettering_gradient_for_entry(parts[i], an, a.art, a.width, a.height, p.colours);
            p.findings = std::move(result->findings);
            // Adds one slot per finding in the same order, with or without a reason. The report
            // pairs the two lists by index.
            for (const text_audit::Finding& f : p.findings)
                p.allowed.push_back(allowed_reason(p.key, p.part, text_audit::kind_of(f)));
            a.parts.push_back(std::move(p));
        }
        out.push_back(std::move(a));
    }
    return out;
}

// Decides whether a part gets a crop. The key filter only narrows the choice: in Flagged mode a
// part named by --only still needs a finding, and in None mode nothing is drawn.
bool chosen(const AuditedPart& p, const Options& o) {
    if (o.crops == Crops::None) return false;
    if (o.crops == Crops::Flagged && p.findings.empty()) return false;
    return o.only.empty() || std::find(o.only.begin(), o.only.end(), p.key) != o.only.end();
}

}  // namespace

std::expected<void, Error> run_label_audit(std::span<const std::string> args) {
    auto options = parse_options(args);
    if (!options) return std::unexpected(std::move(options.error()));
    const Options& o = *options;
    auto catalogue = read_catalogue(o);
    if (!catalogue) return std::unexpected(std::move(catalogue.error()));
    auto art = read_art();
    if (!art) return std::unexpected(std::move(art.error()));
    const auto palette = art->palettes.find(o.palette);
    if (palette == art->palettes.end())
        return std::unexpected(Error(fmt::format("palette {} is not set at init", o.palette)));
    // A dump goes to standard output and ends the run before any directory or file is made. The
    // catalogue, the art and the palette must still load, since they are checked first.
    if (o.dump) {
        auto text = dump_text(art->bank, *o.dump);
        if (!text) return std::unexpected(std::move(text.error()));
        std::cout << *text << std::flush;
        return {};
    }
    auto overrides = locale::collect_tbl_overrides(*catalogue, art->descriptors);
    if (!overrides) return std::unexpected(std::move(overrides.error()));
    const std::vector<Audited> audited = audit_all(*overrides, art->bank);
    std::vector<AuditedPart> parts;
    for (const Audited& a : audited) parts.insert(parts.end(), a.parts.begin(), a.parts.end());

    std::error_code ec;
    // Also makes the output directory itself, which the report below needs. Success is judged by
    // the error code, because the call returns false when the directory already exists.
    std::filesystem::create_directories(o.out / "crops", ec);
    if (ec) return std::unexpected(system_error(ec));
    const std::filesystem::path report = o.out / "report.md";
    // The report and the table are written before any crop, so they remain if fonts or a picture
    // fail later.
    if (auto w = write_whole_file(report, as_bytes(report_text(parts, o.palette, catalogue->entries.size()))); !w)
        return std::unexpected(std::move(w.error()));
    if (auto w = write_whole_file(o.out / "parts.tsv", as_bytes(parts_tsv(parts))); !w)
        return std::unexpected(std::move(w.error()));

    // Loaded at the first crop and kept for the whole run, so a run without crops does not need
    // the fonts.
    std::optional<text::FontChain> fonts;
    std::set<std::string> written;
    for (const Audited& a : audited) {
        const std::size_t f = crop_scale(a.width);
        // Rendered at most once per override, at its crop scale, and shared by its parts. An
        // override with no chosen part is not rendered.
        std::optional<text::TranslationTable> table;
        for (const AuditedPart& p : a.parts) {
            if (!chosen(p, o)) continue;
            const std::string name = crop_name(p);
            // When two parts share a crop name, the first one is drawn and later ones are skipped
            // instead of overwriting it.
            if (!written.insert(name).second) continue;
            if (!fonts) {
                auto chain = locale::fonts();
                if (!chain) return std::unexpected(std::move(chain.error()));
                fonts = std::move(*chain);
            }
            if (!table) table = text::render_catalogue_parts(art->bank, a.override_, text::CatalogueFonts(*fonts), f);
            // If nothing is drawn for this window the crop gets an empty list and is still
            // written.
            const text::PartList drawn = text::translated_parts(*table, a.override_.tbl, a.window.col, a.window.row,
                                                                a.window.cols, a.window.rows);
            const CropPicture picture =
                render_crop(a.art, a.width, a.height, palette->second, f, p,
                            drawn ? std::span<const text::TranslatedPart>(*drawn) : std::span<const text::TranslatedPart>{});
            const auto png = encode_png(picture.width, picture.height, picture.rgba);
            if (auto w = write_whole_file(o.out / path_from_text(name), png); !w)
                return std::unexpected(std::move(w.error()));
        }
    }
    // Flagged counts parts with any finding, allowed or not, and unexplained is a subset of it.
    // Neither changes the result: the run succeeds even when findings remain.
    std::size_t flagged = 0, unexplained = 0;
    for (const AuditedPart& p : parts) {
        flagged += !p.findings.empty();
        unexplained += has_unexplained(p);
    }
    std::cerr << fmt::format("{} parts, {} flagged, {} unexplained; report in {}\n", parts.size(), flagged, unexplained,
                             path_text(report));
    return {};
}

}  // namespace vantrel::label_audit
