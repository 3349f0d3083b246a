#pragma once
// `export <what>`: the game's data as ordinary files under one output folder.
//   tex/STEM/pageNN.png, tex/STEM/rects.csv    every tex*.rom
//   palettes/paletteNNN.png                     the start-up palettes as swatches
//   tbl-palNNN/MMMM.png                         every non-empty tile map, in palette NNN
//   sfx/NNN[_loop].wav, bgm/NNN[_loop].wav      the sound effects and music tracks
//   models/STEM.gltf|.bin                       every parts*.rom, its parts on a grid
//   routes/STEM.gltf|.bin                       every named route with its scenery
// Scenes do not embed textures: their materials point at ../tex/STEM/pageNN.png. Without the
// textures step in the same run, the scenes' step writes the pages they point at itself, so a
// scene never refers to a picture that is not there.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "data/data_paths.hpp"
#include "export/gltf.hpp"
#include "main/command_args.hpp"
#include "vantrel/base/error.hpp"
#include "vantrel/formats/parts.hpp"
#include "vantrel/formats/texture_rom.hpp"

namespace vantrel::tools::exports {

// Runs the exporters of `options` in order, printing each one's summary line, then
// "written to OUT".
std::expected<void, Error> run_export(const ExportOptions& options, std::ostream& out);

// The number of pages written.
std::expected<std::size_t, Error> export_textures(const DataPaths& paths, const std::filesystem::path& out);
// The number of tile-map images written (palette swatches not counted).
std::expected<std::size_t, Error> export_tilemaps(const DataPaths& paths, const std::filesystem::path& out,
                                                  std::uint8_t palette);
// The number of WAV files written.
std::expected<std::size_t, Error> export_audio(const DataPaths& paths, const std::filesystem::path& out);
// The texture pages scenes' materials point at, by the texture file's stem (lower case).
using PageRefs = std::map<std::string, std::set<std::uint16_t>>;

// The texture pages of a run's scenes, written before the scene that first points at them, so
// that a scene on disk never points at a page that is not there. When the run's textures step
// has written every page (`pages_ready`), none is written again.
struct ScenePages {
    const DataPaths* paths = nullptr;
    std::filesystem::path out;
    bool pages_ready = false;
    PageRefs written;
    std::size_t count = 0;  // pages written so far

    // Writes the pages of `used` not written yet.
    std::expected<void, Error> before_scene(const PageRefs& used);
};

// The number of scenes written; with `pages`, each scene's texture pages are written before it.
std::expected<std::size_t, Error> export_models(const DataPaths& paths, const std::filesystem::path& out,
                                                ScenePages* pages = nullptr);
std::expected<std::size_t, Error> export_routes(const DataPaths& paths, const std::filesystem::path& out,
                                                ScenePages* pages = nullptr);
// Writes tex/STEM/pageNN.png for each page of `pages`, as the textures step writes it; the
// number written.
std::expected<std::size_t, Error> export_pages(const DataPaths& paths, const std::filesystem::path& out,
                                               const PageRefs& pages);

// An 8-bit RGBA PNG; fails with "image size mismatch" when `rgba` is short.
std::expected<void, Error> save_png(const std::filesystem::path& path, std::uint32_t width,
                                    std::uint32_t height, std::span<const std::uint8_t> rgba);

// The name up to its last dot (all of it without one), ASCII letters lower-cased.
std::string file_stem(std::string_view name);
bool starts_with_ignore_case(std::string_view name, std::string_view lower_prefix);

// The texture files a parts file's rectangles come from: texRC.rom, then (unless the stem
// after "parts" is "rc") "tex" + that rest in upper case + ".rom".
std::vector<std::string> model_texture_files(std::string_view parts_stem);

struct RectSource {
    std::string stem;  // of the texture file that defines the rectangle
    TexRect rect;
};
// By rectangle id; a later definition replaces an earlier one.
using RectMap = std::unordered_map<std::uint16_t, RectSource>;
std::expected<RectMap, Error> load_rects(const DataPaths& paths, std::span<const std::string> names);

struct PageKey {
    std::string stem;
    std::uint16_t page = 0;
    bool operator==(const PageKey&) const = default;
};
struct PageKeyHash {
    std::size_t operator()(const PageKey& k) const;
};
// One material per texture page of a scene.
using MaterialCache = std::unordered_map<PageKey, std::size_t, PageKeyHash>;

// The mesh "partP" of one primitive per group; none when no group has both vertices and a
// whole triangle (glTF has no empty meshes).
std::optional<std::size_t> add_part_mesh(GltfDoc& doc, MaterialCache& materials, const RectMap& rects,
                                         std::uint16_t part, std::span<const Part> groups);

}  // namespace vantrel::tools::exports
