/*
 * Turns the game's parts and route files into glTF scenes under the output folder and returns how
 * many it wrote. Both exports follow one path: texture rectangles go into a map by id, parts are
 * parsed, each drawable part becomes a mesh, nodes place the meshes, then the texture pages and
 * last the scene are written. A fresh GltfDoc and MaterialCache are made for each scene, because
 * the cached numbers are indices into that one document. Geometry is mirrored along z on the way
 * in, so positions, track points and turns must all keep the same sign change. The first error
 * ends the export, and scenes already written stay.
 */
#include <algorithm>
#include <bit>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "export/export.hpp"
#include "trace/exe_file.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/formats/rom2.hpp"
#include "vantrel/formats/route.hpp"
#include "vantrel/formats/stage_tables.hpp"

namespace vantrel::tools::exports {

namespace {

// Placements name parts by a u32; parts numbers are u16, so anything above is no part.
constexpr std::uint32_t kPartNumberLimit = 65536;
// Parts stand in rows of 40, this far apart along x and z.
constexpr std::size_t kGridRow = 40;
constexpr float kGridStep = 6.0f;

// Changes only the bytes a to z, so the result does not depend on the locale and the bytes of
// UTF-8 sequences pass through untouched.
std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Every member of a parts file, in archive order; a member that does not parse ends the read
// with the file's name as context.
std::expected<std::vector<Parts>, Error> read_parts_file(const DataPaths& paths, const std::string& name) {
    auto bytes = read_file_ignoring_case(paths.data, name);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto archive = Rom2::parse(*bytes);
    // A parse error gets the file's name as context here, while a read error above is handed on as
    // it came.
    if (!archive) return std::unexpected(Error(std::move(archive.error())).context(name_display_text(name)));
    std::vector<Parts> out;
    for (std::size_t i = 0; i < archive->count(); ++i) {
        auto parts = Parts::parse(*archive->entry(i));
        if (!parts) return std::unexpected(Error(std::move(parts.error())).context(name_display_text(name)));
        out.push_back(std::move(*parts));
    }
    return out;
}

// The scene's texture pages, written before the scene that points at them.
std::expected<void, Error> write_scene_pages(const MaterialCache& materials, ScenePages* pages) {
    // A null `pages` means the caller wants scenes without pages, which counts as success.
    if (!pages) return {};
    // Regroups the cache keys by file stem, so a stem used with pages 0 and 3 becomes one entry
    // holding both. A scene without textured parts still calls before_scene, with an empty map.
    PageRefs used;
    for (const auto& [key, material] : materials) used[key.stem].insert(key.page);
    return pages->before_scene(used);
}

}  // namespace

// Equal keys give equal hashes, as both fields take part. Keys that collide, such as two stems
// whose hashes clash, are still told apart by the map's own key comparison.
std::size_t PageKeyHash::operator()(const PageKey& k) const {
    return std::hash<std::string>{}(k.stem) * 31 + k.page;
}

// Takes what follows the first five characters of the stem as the scenery's suffix: "partsr1"
// gives texRC.rom and texR1.rom, "partsrc" gives texRC.rom alone. The common file comes first
// because load_rects lets later files win. The min keeps substr from throwing on a stem shorter
// than five characters.
std::vector<std::string> model_texture_files(std::string_view parts_stem) {
    std::vector<std::string> out = {"texRC.rom"};
    const std::string_view rest = parts_stem.substr(std::min<std::size_t>(5, parts_stem.size()));
    if (rest != "rc") out.push_back("tex" + ascii_upper(rest) + ".rom");
    return out;
}

// Builds one map from rectangle id to its source file and rectangle. An id found again replaces
// the earlier entry, so the order of `names` decides which file wins. The stem is kept beside the
// rectangle because page numbers are only distinct within one file.
std::expected<RectMap, Error> load_rects(const DataPaths& paths, std::span<const std::string> names) {
    RectMap rects;
    for (const std::string& name : names) {
        auto bytes = read_file_ignoring_case(paths.data, name);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        auto rom = TexRom::parse(*bytes);
        if (!rom) return std::unexpected(Error(std::move(rom.error())).context(name_display_text(name)));
        const std::string stem = file_stem(name);
        for (const TexRect& r : rom->rects) rects.insert_or_assign(r.rect_id, RectSource{stem, r});
    }
    return rects;
}

// Builds one mesh from a part's groups, one primitive for each group that has something to draw,
// and adds materials to `doc` as they are first needed. Returns none when no group can be drawn;
// callers then still add a node, without a mesh. `materials` must belong to the same `doc`.
std::optional<std::size_t> add_part_mesh(GltfDoc& doc, MaterialCache& materials, const RectMap& rects,
                                         std::uint16_t part, std::span<const Part> groups) {
    std::vector<Primitive> primitives;
    for (const Part& group : groups) {
        const PartTriangles triangles = part_triangles(group);
        // glTF has no empty accessors or buffer views.
        if (group.vertices.empty() || triangles.size() == 0) continue;
        Primitive p;
        // A group whose rectangle is unknown is still drawn, but with neither material nor texture
        // coordinates.
        const auto found = rects.find(static_cast<std::uint16_t>(group.rect));
        if (found != rects.end()) {
            const RectSource& src = found->second;
            const PageKey key{src.stem, src.rect.page};
            // Groups on the same page share one material; without this lookup each group would add
            // its own image and material to the document.
            auto cached = materials.find(key);
            if (cached == materials.end()) {
                // The image path is relative to the scene file, which lies one folder below the
                // output folder, so page 3 is looked for as page03.png in the stem's folder under
                // "tex" beside that folder.
                const std::size_t m = doc.add_texture_material(
                    fmt::format("{}/page{:02}", src.stem, src.rect.page),
                    fmt::format("../tex/{}/page{:02}.png", src.stem, src.rect.page));
                cached = materials.emplace(key, m).first;
            }
            p.material = cached->second;
        }
        // All vertices are copied in their order, which keeps the triangle indices below valid for
        // this primitive.
        for (const PartVertex& v : group.vertices) {
            const auto pos = vertex_position(v);
            p.positions.push_back({pos[0], pos[1], -pos[2]});
        }
        if (found != rects.end()) {
            std::vector<std::array<float, 2>> uvs = vertex_uvs(group, found->second.rect);
            // glTF measures v from the top of the image downwards, so the coordinate is turned
            // over: 0.25 becomes 0.75.
            for (auto& uv : uvs) uv[1] = 1.0f - uv[1];
            p.uvs = std::move(uvs);
        }
        std::vector<std::uint32_t> indices;
        indices.reserve(triangles.size() * 3);
        for (const auto& t : triangles) indices.insert(indices.end(), t.begin(), t.end());
        p.indices = std::move(indices);
        p.mode = kModeTriangles;
        primitives.push_back(std::move(p));
    }
    if (primitives.empty()) return std::nullopt;
    return doc.add_mesh(fmt::format("part{}", part), std::move(primitives));
}

// Writes one scene for each parts file, with its members laid out on a grid in archive order.
std::expected<std::size_t, Error> export_models(const DataPaths& paths, const std::filesystem::path& out,
                                                ScenePages* pages) {
    auto names = list_files_with_prefix(paths.data, "parts");
    if (!names) return std::unexpected(std::move(names.error()));
    std::size_t scenes = 0;
    for (const std::string& name : *names) {
        const std::string stem = file_stem(name);
        const std::vector<std::string> tex_files = model_texture_files(stem);
        auto rects = load_rects(paths, tex_files);
        if (!rects) return std::unexpected(std::move(rects.error()));
        auto members = read_parts_file(paths, name);
        if (!members) return std::unexpected(std::move(members.error()));
        GltfDoc doc;
        MaterialCache materials;
        for (std::size_t k = 0; k < members->size(); ++k) {
            const Parts& parts = (*members)[k];
            const auto number = static_cast<std::uint16_t>(parts.model);
            const auto mesh = add_part_mesh(doc, materials, *rects, number, parts.parts);
            // Member 85 stands in column 5 of row 2, at x = 30 and z = 12. The place depends on k
            // alone, so a member without a mesh leaves a gap and does not shift the others.
            const std::array<float, 3> at = {static_cast<float>(k % kGridRow) * kGridStep, 0.0f,
                                             static_cast<float>(k / kGridRow) * kGridStep};
            doc.add_node(fmt::format("part{}", number), mesh, at, 0.0f);
        }
        if (auto paged = write_scene_pages(materials, pages); !paged) return std::unexpected(std::move(paged.error()));
        auto written = write_gltf_files(out / "models", stem, std::move(doc));
        if (!written) return std::unexpected(std::move(written.error()));
        ++scenes;
    }
    return scenes;
}

// Writes one scene for each route named in the executable's stage tables: its track as lines, and
// its placements as nodes that share part meshes.
std::expected<std::size_t, Error> export_routes(const DataPaths& paths, const std::filesystem::path& out,
                                                ScenePages* pages) {
    const std::filesystem::path exe_path = paths.bin / "ravlo3k.exe";
    auto exe = trace::read_exe_file(exe_path);
    if (!exe) return std::unexpected(std::move(exe.error()));
    auto tables = StageTables::load(exe->image);
    if (!tables) return std::unexpected(Error(std::move(tables.error())).context("reading " + path_text(exe_path)));
    std::size_t scenes = 0;
    for (std::size_t r = 0; r < tables->com_names.size(); ++r) {
        if (!tables->com_names[r]) continue;
        const std::string& name = *tables->com_names[r];
        // The first stage with a segment on this route decides the scenery, and with it the parts
        // and texture files. A named route that no stage uses ends the export with an error.
        const Stage* user = nullptr;
        for (const Stage& stage : tables->stages) {
            const bool uses = std::any_of(stage.segments.begin(), stage.segments.end(), [&](const StageSegment& s) {
                return s.com_index >= 0 && static_cast<std::size_t>(s.com_index) == r;
            });
            if (uses) {
                user = &stage;
                break;
            }
        }
        if (!user) return std::unexpected(Error(fmt::format("no stage uses {}", name_display_text(name))));
        const std::uint32_t scenery = user->scene_kind;

        auto route_bytes = read_file_ignoring_case(paths.data, name);
        if (!route_bytes) return std::unexpected(std::move(route_bytes.error()));
        auto route = Route::parse(*route_bytes);
        if (!route) return std::unexpected(Error(std::move(route.error())).context(name_display_text(name)));

        // The common parts first: a number both files hold keeps the common part.
        std::map<std::uint16_t, std::vector<Part>> parts;
        for (const std::string& file : {std::string("partsRC.rom"), fmt::format("partsR{}.rom", scenery)}) {
            auto members = read_parts_file(paths, file);
            if (!members) return std::unexpected(std::move(members.error()));
            for (Parts& m : *members) parts.try_emplace(static_cast<std::uint16_t>(m.model), std::move(m.parts));
        }
        // Here the scenery's file wins over the common one for a rectangle id both hold, the
        // reverse of the rule for parts above.
        const std::string tex_files[] = {"texRC.rom", fmt::format("texR{}.rom", scenery)};
        auto rects = load_rects(paths, tex_files);
        if (!rects) return std::unexpected(std::move(rects.error()));

        GltfDoc doc;
        MaterialCache materials;
        // Keeps the result for each placement number, including none for a missing part, so
        // repeated placements share one mesh and a failed lookup is not repeated.
        std::unordered_map<std::uint32_t, std::optional<std::size_t>> meshes;
        const std::size_t track = doc.add_color_material("track", 1.0f, 0.2f, 0.1f);
        for (std::size_t s = 0; s < route->segments.size(); ++s) {
            const auto points = route->segment_points(s);
            // A line strip needs at least two points to draw anything.
            if (points.size() < 2) continue;
            Primitive line;
            line.material = track;
            line.mode = kModeLineStrip;
            // Heights are stored in steps of 1/4096, so 6144 becomes 1.5; x and z are used as they
            // are, apart from the mirrored z.
            for (const TrackPoint& p : points)
                line.positions.push_back({p.x, static_cast<float>(p.height) / 4096.0f, -p.z});
            std::vector<Primitive> primitives;
            primitives.push_back(std::move(line));
            const std::size_t mesh = doc.add_mesh(fmt::format("segment{}", s), std::move(primitives));
            doc.add_node(fmt::format("segment{}", s), mesh, {0.0f, 0.0f, 0.0f}, 0.0f);
        }
        // Placement 0 is not scenery the route shows.
        for (std::size_t i = 1; i < route->placements.size(); ++i) {
            const Placement& p = route->placements[i];
            const auto number = static_cast<std::uint32_t>(p.id);
            auto cached = meshes.find(number);
            if (cached == meshes.end()) {
                std::optional<std::size_t> mesh;
                // The range is tested before the cast to u16, which would otherwise turn 65537
                // into 1 and place the wrong part.
                if (number < kPartNumberLimit) {
                    const auto found = parts.find(static_cast<std::uint16_t>(number));
                    if (found != parts.end())
                        mesh = add_part_mesh(doc, materials, *rects, found->first, found->second);
                }
                cached = meshes.emplace(number, mesh).first;
            }
            // The height's bits are reinterpreted as a float, not converted: 0x3F800000 gives 1.0.
            const float y = std::bit_cast<float>(p.at8);
            // Mirroring z reverses the sense of a turn about the vertical axis, so the yaw changes
            // sign together with z.
            doc.add_node(fmt::format("place{}_part{}", i, number), cached->second, {p.at4, y, -p.at12}, -p.at16);
        }
        // The name was found in the DATA folder's listing, so its stem is a plain file name.
        if (auto paged = write_scene_pages(materials, pages); !paged) return std::unexpected(std::move(paged.error()));
        auto written = write_gltf_files(out / "routes", file_stem(name), std::move(doc));
        if (!written) return std::unexpected(std::move(written.error()));
        ++scenes;
    }
    return scenes;
}

}  // namespace vantrel::tools::exports
