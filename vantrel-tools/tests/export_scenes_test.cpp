// The model and route scenes: which texture files a parts file draws on, how parts, groups,
// track and placements become meshes, materials and nodes, read from the scenes' exact text and
// their buffers.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "export/export.hpp"
#include "vantrel/formats/rom2.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/data_files.hpp"
#include "vantrel/testkit/synth_pc_release.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel::tools::exports {
namespace {

namespace fs = std::filesystem;
using testkit::Bytes;

std::string text_of(const fs::path& file) {
    const Bytes b = testkit::read_file(file);
    return {b.begin(), b.end()};
}

std::vector<float> floats_at(const Bytes& bin, std::size_t offset, std::size_t count) {
    std::vector<float> out(count);
    std::memcpy(out.data(), bin.data() + offset, count * 4);
    return out;
}

Bytes parts_file(const std::vector<std::pair<std::int16_t, std::vector<Part>>>& models) {
    std::vector<Bytes> members;
    for (const auto& [model, parts] : models)
        members.push_back(testkit::parts_entry(model, testkit::stored_part_block(testkit::part_body(parts))));
    return Rom2::write(std::span<const Bytes>(members));
}

Part group(std::int16_t rect, std::vector<PartVertex> vertices, std::vector<std::uint16_t> indices) {
    Part p;
    p.rect = rect;
    p.vertices = std::move(vertices);
    p.indices = std::move(indices);
    return p;
}

TexPage small_page() { return TexPage{std::vector<std::uint16_t>(4, 0xFFFF), 2, 2}; }

TEST(ExportScenes, NamesOfStemsAndOfTheTextureFilesOfAPartsFile) {
    struct Case { const char* name; const char* stem; std::vector<std::string> textures; };
    const Case cases[] = {
        {"partsRC.rom", "partsrc", {"texRC.rom"}},
        {"partsR12.rom", "partsr12", {"texRC.rom", "texR12.rom"}},
        {"partsTR1.rom", "partstr1", {"texRC.rom", "texTR1.rom"}},
        {"parts.rom", "parts", {"texRC.rom", "tex.rom"}},
        {"PARTS", "parts", {"texRC.rom", "tex.rom"}},
        {"partsrc.x.rom", "partsrc.x", {"texRC.rom", "texRC.X.rom"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(file_stem(c.name), c.stem);
        EXPECT_EQ(model_texture_files(file_stem(c.name)), c.textures) << c.name;
    }
}

// texTR9.rom, read after texRC.rom, redefines rectangle 5 on its page 1, where rectangle 6 lies
// too: one material for both groups. Rectangle 99 is nowhere: that group has no material and no
// coordinates. Groups without a whole triangle, and a model left without groups, add nothing.
TEST(ExportScenes, PartsFileSharesAPageMaterialAndKeepsUntexturedGroups) {
    const testkit::TempDir dir;
    const DataPaths paths{dir / "DATA", dir / "BIN"};
    fs::create_directories(paths.data);
    const Part textured = group(5, {{256, 0, 256, 0, 0}, {0, 256, 0, 256, 0}, {0, 0, -512, 0, 256}}, {0, 1, 2});
    const Part same_page = group(6, {{0, 0, 0, 0, 0}, {256, 0, 0, 0, 0}, {0, 0, 256, 0, 0}}, {0, 1, 2, 0});
    const Part untextured = group(99, {{0, 0, 0, 0, 0}, {0, 256, 0, 0, 0}, {256, 0, 0, 0, 0}}, {2, 1, 0});
    const Part no_triangle = group(5, {{0, 0, 0, 0, 0}, {1, 1, 1, 0, 0}}, {0, 1});
    testkit::write_file(paths.data / "partsTR9.rom",
                        parts_file({{7, {textured, same_page, untextured, no_triangle}}, {8, {no_triangle}}}));
    const TexRect rc_rects[] = {{5, 0, 0, 0, 255, 255}};
    const TexPage rc_pages[] = {small_page()};
    testkit::write_file(paths.data / "texRC.rom", testkit::tex_rom(rc_rects, rc_pages));
    const TexRect r9_rects[] = {{5, 1, 128, 64, 63, 127}, {6, 1, 0, 0, 15, 15}};
    const TexPage r9_pages[] = {small_page(), small_page()};
    testkit::write_file(paths.data / "texTR9.rom", testkit::tex_rom(r9_rects, r9_pages));

    auto scenes = export_models(paths, dir / "E");
    ASSERT_TRUE(scenes) << scenes.error().long_form();
    EXPECT_EQ(*scenes, 1u);
    const std::string scene = text_of(dir / "E" / "models" / "partstr9.gltf");
    EXPECT_NE(scene.find(
                  R"("nodes":[{"name":"part7","mesh":0,"translation":[0,0,0],"rotation":[0,0,0,1]},)"
                  R"({"name":"part8","translation":[6,0,0],"rotation":[0,0,0,1]}],)"
                  R"("meshes":[{"name":"part7","primitives":[)"
                  R"({"attributes":{"POSITION":0,"TEXCOORD_0":1},"mode":4,"indices":2,"material":0},)"
                  R"({"attributes":{"POSITION":3,"TEXCOORD_0":4},"mode":4,"indices":5,"material":0},)"
                  R"({"attributes":{"POSITION":6},"mode":4,"indices":7}]}],)"
                  R"("materials":[{"name":"textr9/page01",)"),
              std::string::npos)
        << scene;
    EXPECT_NE(scene.find(R"("images":[{"uri":"../tex/textr9/page01.png"}])"), std::string::npos) << scene;
    // z negated; the leftover fourth index of the second group is no triangle.
    EXPECT_NE(scene.find(R"("count":3,"type":"VEC3","min":[0,0,-1],"max":[1,1,2]})"), std::string::npos) << scene;
    EXPECT_NE(scene.find(R"({"bufferView":5,"componentType":5125,"count":3,"type":"SCALAR"})"), std::string::npos);

    // The first group's coordinates follow its positions (36 bytes): v turned over as 1 - v.
    const Bytes bin = testkit::read_file(dir / "E" / "models" / "partstr9.bin");
    const auto uvs = vertex_uvs(textured, r9_rects[0]);
    std::vector<float> want;
    for (const auto& uv : uvs) want.insert(want.end(), {uv[0], 1.0f - uv[1]});
    EXPECT_EQ(floats_at(bin, 36, 6), want);
    EXPECT_NE(want[1], uvs[0][1]);
}

struct RouteScenes {
    testkit::TempDir dir;
    testkit::SyntheticGame game = testkit::synthetic_export_game();
    fs::path install = dir / testkit::kPcInstallFolder;
    DataPaths paths{install / "DATA", install / "BIN"};
    fs::path out = dir / "E";
};

Placement placed(std::int32_t id, float x, float y, float z, float yaw) {
    return Placement{id, x, std::bit_cast<std::int32_t>(y), z, yaw};
}

// Route B: segment 1 has a single point (no mesh, no node; segment 2 keeps its number);
// placement 0 is skipped; part 3 is placed twice and shares one mesh; numbers of 65536 and
// above (a negative id among them) and numbers no part has give nodes without meshes; a zero z
// or yaw negated is written as minus zero. partsRC.rom is read before
// partsR1.rom, so its part 3 (one group) stays; part 9 comes from partsR1.rom. Route A keeps
// only its first placement: its scene has segment nodes only.
TEST(ExportScenes, RouteTrackAndPlacements) {
    RouteScenes s;
    testkit::RouteBuilder& b = s.game.routes.at(testkit::synthetic::kComBName);
    for (std::size_t n : {1u, 3u}) {
        testkit::SynthSegment side;
        for (std::size_t i = 0; i < n; ++i)
            side.points.push_back({static_cast<float>(i), 5.0f, static_cast<std::int16_t>(4096 * i), 0});
        side.start_marker = true;
        side.end_marker = true;
        b.segments.push_back(std::move(side));
    }
    b.placements = {placed(3, 0, 0, 0, 0), placed(3, 10, 2.5f, 20, 0.5f), placed(3, -1, 0, -2, 0),
                    placed(70000, 0, 0, 0, 0), placed(77, 0, 0, 0, 0), placed(-2, 0, 0, 0, 0),
                    placed(9, 0, 0, 0, 0)};
    const Part one = group(3, {{0, 0, 0, 0, 0}, {256, 0, 0, 0, 0}, {0, 256, 0, 0, 0}}, {0, 1, 2});
    s.game.extra_data["partsR1.rom"] = parts_file({{3, {one, one}}, {9, {one}}});
    testkit::RouteBuilder& a_route = s.game.routes.at(testkit::synthetic::kComAName);
    a_route.placements.resize(1);
    a_route.activations.clear();
    s.game.write_to(s.install);

    auto scenes = export_routes(s.paths, s.out);
    ASSERT_TRUE(scenes) << scenes.error().long_form();
    EXPECT_EQ(*scenes, 2u);
    const std::string scene = text_of(s.out / "routes" / "synth_b.gltf");
    const std::string turn = fmt::format("[0,{},0,{}]", json_number(std::sin(-0.25f)), json_number(std::cos(-0.25f)));
    EXPECT_NE(scene.find(
                  R"("scenes":[{"nodes":[0,1,2,3,4,5,6,7]}],)"
                  R"("nodes":[{"name":"segment0","mesh":0,"translation":[0,0,0],"rotation":[0,0,0,1]},)"
                  R"({"name":"segment2","mesh":1,"translation":[0,0,0],"rotation":[0,0,0,1]},)"
                  R"({"name":"place1_part3","mesh":2,"translation":[10,2.5,-20],"rotation":)" + turn + "},"
                  R"({"name":"place2_part3","mesh":2,"translation":[-1,0,2],"rotation":[0,-0,0,1]},)"
                  R"({"name":"place3_part70000","translation":[0,0,-0],"rotation":[0,-0,0,1]},)"
                  R"({"name":"place4_part77","translation":[0,0,-0],"rotation":[0,-0,0,1]},)"
                  R"({"name":"place5_part4294967294","translation":[0,0,-0],"rotation":[0,-0,0,1]},)"
                  R"({"name":"place6_part9","mesh":3,"translation":[0,0,-0],"rotation":[0,-0,0,1]}],)"
                  R"("meshes":[{"name":"segment0","primitives":[{"attributes":{"POSITION":0},"mode":3,"material":0}]},)"
                  R"({"name":"segment2","primitives":[{"attributes":{"POSITION":1},"mode":3,"material":0}]},)"
                  R"({"name":"part3","primitives":[{"attributes":{"POSITION":2,"TEXCOORD_0":3},"mode":4,"indices":4,"material":1}]},)"
                  R"({"name":"part9","primitives":[)"),
              std::string::npos)
        << scene;
    // The track material first; texR1.rom, read after texRC.rom, defines rectangle 3.
    EXPECT_NE(scene.find(
                  R"("materials":[{"name":"track","pbrMetallicRoughness":{"baseColorFactor":[1,0.2,0.1,1],"metallicFactor":0,"roughnessFactor":1}},)"
                  R"({"name":"texr1/page00",)"),
              std::string::npos);
    // Segment 2 from x, height / 4096 and -z.
    EXPECT_NE(scene.find(R"("count":3,"type":"VEC3","min":[0,0,-5],"max":[2,2,-5]})"), std::string::npos) << scene;

    // The main line's first point, as the first position of the buffer.
    const Route route = *Route::parse(b.bytes());
    const TrackPoint& p = route.segment_points(0)[0];
    const Bytes bin = testkit::read_file(s.out / "routes" / "synth_b.bin");
    EXPECT_EQ(floats_at(bin, 0, 3), (std::vector<float>{p.x, static_cast<float>(p.height) / 4096.0f, -p.z}));
    EXPECT_NE(p.height, 0);

    const std::string a = text_of(s.out / "routes" / "synth_a.gltf");
    EXPECT_TRUE(a.starts_with(R"({"asset":{"version":"2.0","generator":"vantrel-tools"},"scene":0,"scenes":[{"nodes":[0,1]}],)"
                              R"("nodes":[{"name":"segment0","mesh":0,"translation":[0,0,0],"rotation":[0,0,0,1]},)"
                              R"({"name":"segment1","mesh":1,"translation":[0,0,0],"rotation":[0,0,0,1]}],)"
                              R"("meshes":[{"name":"segment0",)"))
        << a.substr(0, 400);
    // Only the track material: no textures or images to list.
    EXPECT_EQ(a.find("textures"), std::string::npos);
    EXPECT_EQ(a.find("images"), std::string::npos);
}

TEST(ExportScenes, ParseErrorsNameTheirFile) {
    RouteScenes s;
    s.game.extra_data["partsR1.rom"] = Bytes{1, 2, 3};
    s.game.extra_data["texTR1.rom"] = Bytes{1, 0};
    s.game.write_to(s.install);
    auto routes = export_routes(s.paths, s.out);
    ASSERT_FALSE(routes);
    EXPECT_EQ(routes.error().message(), "partsR1.rom");
    auto models = export_models(s.paths, s.out);
    ASSERT_FALSE(models);
    EXPECT_EQ(models.error().message(), "partsR1.rom");
    fs::remove(s.paths.data / "partsR1.rom");
    models = export_models(s.paths, s.out);
    ASSERT_FALSE(models);
    EXPECT_EQ(models.error().message(), "texTR1.rom");
}

}  // namespace
}  // namespace vantrel::tools::exports
