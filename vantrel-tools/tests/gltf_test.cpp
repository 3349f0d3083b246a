// The glTF writer: whole documents against their exact text, the number and string forms, and
// the buffer's layout on disk.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "export/gltf.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/outside_tools.hpp"

namespace vantrel::tools::exports {
namespace {

namespace fs = std::filesystem;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The opening that the documents compared whole have in common. It ends in a comma, so the next
// key follows directly.
constexpr std::string_view kHead = R"({"asset":{"version":"2.0","generator":"vantrel-tools"},"scene":0,)";
// Written even when no material uses a texture. It has no comma of its own, because it is the last
// entry in a document without accessors.
constexpr std::string_view kSamplers =
    R"("samplers":[{"magFilter":9728,"minFilter":9728,"wrapS":10497,"wrapT":10497}])";

// The JSON alone, for tests that do not look at the buffer's bytes. The name scene.bin shows up in
// the text only when the document has buffer data.
std::string doc_text(GltfDoc doc) { return write_gltf(std::move(doc), "scene.bin").json; }

TEST(Gltf, NumbersAreShortestPositionalAndNonFiniteIsZero) {
    struct Case { float value; const char* text; };
    // JSON knows neither exponent-free rules nor NaN or infinity, so these forms are the writer's
    // own: the shortest digits that give back the same float, padded with zeros instead of an
    // exponent, and 0 for whatever is not finite. The largest float thus prints as 34028235 and 31
    // zeros. The sign of −0 is kept, that of an infinity is not.
    const Case cases[] = {
        {1.0f, "1"},
        {0.5f, "0.5"},
        {-0.0f, "-0"},
        {0.1f, "0.1"},
        {0.2f, "0.2"},
        {1e-7f, "0.0000001"},
        {-6.0f, "-6"},
        {std::numeric_limits<float>::max(), "340282350000000000000000000000000000000"},
        {kInf, "0"},
        {-kInf, "0"},
        {kNaN, "0"},
        {-kNaN, "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(json_number(c.value), c.text) << c.value;
}

TEST(Gltf, EscapeDoublesBackslashesQuotesQuotesAndSpellsControlCharacters) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"part12", "part12"},
        {R"(a"b\c)", R"(a\"b\\c)"},
        {R"(\")", R"(\\\")"},
        {std::string("tab\tnul") + '\0' + "\x1f", R"(tab\u0009nul\u0000\u001f)"},
        {"駅/page00", "駅/page00"},
        {"\x7f", "\x7f"},
    };
    for (const auto& c : cases) EXPECT_EQ(json_escape(c.in), c.out) << c.in;
}

TEST(Gltf, EmptyDocumentNamesNoEmptyArray) {
    // A scene with no nodes is an empty object, not one with an empty list; of the arrays only
    // scenes and samplers remain.
    EXPECT_EQ(doc_text(GltfDoc{}), std::string(kHead) + R"("scenes":[{}],)" + std::string(kSamplers) + "}");
}

TEST(Gltf, OneTexturedMaterialAndItsMesh) {
    GltfDoc doc;
    // One call adds a material, a texture and an image, which share the index 0 here.
    EXPECT_EQ(doc.add_texture_material("texrc/page00", "../tex/texrc/page00.png"), 0u);
    Primitive p;
    p.material = 0;
    // The bounds in the expected text are taken axis by axis, so they need not be a vertex: the
    // least z, -0.5, is the second point's and the greatest, 0.25, the third's.
    p.positions = {{0, 0, 0}, {1, 0, -0.5f}, {0, 2, 0.25f}};
    p.uvs = std::vector<std::array<float, 2>>{{0, 1}, {1, 1}, {0, 0.5f}};
    p.indices = std::vector<std::uint32_t>{0, 1, 2};
    std::vector<Primitive> prims;
    prims.push_back(std::move(p));
    EXPECT_EQ(doc.add_mesh("part1", std::move(prims)), 0u);
    // The arguments after the name are the mesh's index, the translation and the turn about y. No
    // turn gives the rotation [0,0,0,1].
    doc.add_node("part1", 0, {234, 0, 6}, 0);
    // Positions, texture coordinates and indices get a view each, in that order: 3 × 3 × 4 = 36
    // bytes, 3 × 2 × 4 = 24 and 3 × 4 = 12, together 72. All are multiples of four, so no padding
    // comes between them.
    const GltfOutput out = write_gltf(std::move(doc), "m.bin");
    EXPECT_EQ(out.json,
              std::string(kHead) +
                  R"("scenes":[{"nodes":[0]}],)"
                  R"("nodes":[{"name":"part1","mesh":0,"translation":[234,0,6],"rotation":[0,0,0,1]}],)"
                  R"("meshes":[{"name":"part1","primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":1},"mode":4,"indices":2,"material":0}]}],)"
                  R"("materials":[{"name":"texrc/page00","pbrMetallicRoughness":{"baseColorTexture":{"index":0},"metallicFactor":0,"roughnessFactor":1},"alphaMode":"MASK","alphaCutoff":0.5,"doubleSided":false}],)"
                  R"("textures":[{"sampler":0,"source":0}],)"
                  R"("images":[{"uri":"../tex/texrc/page00.png"}],)" +
                  std::string(kSamplers) +
                  R"(,"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,-0.5],"max":[1,2,0.25]},)"
                  R"({"bufferView":1,"componentType":5126,"count":3,"type":"VEC2"},)"
                  R"({"bufferView":2,"componentType":5125,"count":3,"type":"SCALAR"}],)"
                  R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36,"target":34962},)"
                  R"({"buffer":0,"byteOffset":36,"byteLength":24,"target":34962},)"
                  R"({"buffer":0,"byteOffset":60,"byteLength":12,"target":34963}],)"
                  R"("buffers":[{"uri":"m.bin","byteLength":72}]})");
    // Little-endian f32 and u32, tightly packed: the second position's x is 1.0, the last
    // index 2.
    ASSERT_EQ(out.buffer.size(), 72u);
    // A position takes 12 bytes, so the second starts at 12; 1.0 is 0x3f800000, lowest byte first.
    // The indices start at 60, which puts the third at 68.
    EXPECT_EQ(testkit::Bytes(out.buffer.begin() + 12, out.buffer.begin() + 16), (testkit::Bytes{0, 0, 0x80, 0x3f}));
    EXPECT_EQ(testkit::Bytes(out.buffer.begin() + 68, out.buffer.end()), (testkit::Bytes{2, 0, 0, 0}));
}

TEST(Gltf, TwoTextureMaterialsMakeTwoImagesAndTwoTextures) {
    GltfDoc doc;
    doc.add_texture_material("a/page00", "../tex/a/page00.png");
    // The second material refers to texture 1, and that to image 1, while both textures share
    // sampler 0.
    EXPECT_EQ(doc.add_texture_material("a/page01", "../tex/a/page01.png"), 1u);
    EXPECT_EQ(doc_text(std::move(doc)),
              std::string(kHead) +
                  R"("scenes":[{}],)"
                  R"("materials":[{"name":"a/page00","pbrMetallicRoughness":{"baseColorTexture":{"index":0},"metallicFactor":0,"roughnessFactor":1},"alphaMode":"MASK","alphaCutoff":0.5,"doubleSided":false},)"
                  R"({"name":"a/page01","pbrMetallicRoughness":{"baseColorTexture":{"index":1},"metallicFactor":0,"roughnessFactor":1},"alphaMode":"MASK","alphaCutoff":0.5,"doubleSided":false}],)"
                  R"("textures":[{"sampler":0,"source":0},{"sampler":0,"source":1}],)"
                  R"("images":[{"uri":"../tex/a/page00.png"},{"uri":"../tex/a/page01.png"}],)" +
                  std::string(kSamplers) + "}");
}

// NaN never replaces the running extremes, so all-NaN positions keep the starting values; the
// line strip has no indices and a colour material without alpha keys.
TEST(Gltf, AllNanPositionsKeepTheStartingExtremesAndInfiniteTranslationIsZero) {
    GltfDoc doc;
    // The three numbers are red, green and blue; the writer adds the alpha of 1 itself.
    EXPECT_EQ(doc.add_color_material("track", 1, 0.2f, 0.1f), 0u);
    Primitive p;
    p.material = 0;
    p.mode = kModeLineStrip;
    // The minimum starts at the largest float and the maximum at its negative. No comparison with
    // NaN holds, so both stay, and the accessor's min ends up above its max. The two points still
    // take 2 × 12 = 24 bytes.
    p.positions = {{kNaN, kNaN, kNaN}, {kNaN, kNaN, kNaN}};
    std::vector<Primitive> prims;
    prims.push_back(std::move(p));
    doc.add_mesh("segment0", std::move(prims));
    // The translation goes through the same number rule as json_number, so all three parts print
    // as 0, the negative infinity without a sign.
    doc.add_node("segment0", 0, {kInf, -kInf, kNaN}, 0);
    const std::string max = "340282350000000000000000000000000000000";
    EXPECT_EQ(doc_text(std::move(doc)),
              std::string(kHead) +
                  R"("scenes":[{"nodes":[0]}],)"
                  R"("nodes":[{"name":"segment0","mesh":0,"translation":[0,0,0],"rotation":[0,0,0,1]}],)"
                  R"("meshes":[{"name":"segment0","primitives":[{"attributes":{"POSITION":0},"mode":3,"material":0}]}],)"
                  R"("materials":[{"name":"track","pbrMetallicRoughness":{"baseColorFactor":[1,0.2,0.1,1],"metallicFactor":0,"roughnessFactor":1}}],)" +
                  std::string(kSamplers) +
                  R"(,"accessors":[{"bufferView":0,"componentType":5126,"count":2,"type":"VEC3","min":[)" + max + "," +
                  max + "," + max + R"(],"max":[-)" + max + ",-" + max + ",-" + max + R"(]}],)"
                  R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":24,"target":34962}],)"
                  R"("buffers":[{"uri":"scene.bin","byteLength":24}]})");
}

TEST(Gltf, NodesEscapeTheirNamesTurnAboutYAndAllStandInTheScene) {
    GltfDoc doc;
    doc.add_node(R"(say "hi" \o/)", std::nullopt, {1.5f, 0, -2}, 0);
    // The rotation is a quaternion of half the angle, (0, sin(a/2), 0, cos(a/2)). For pi as a
    // float the sine rounds to 1 and the cosine is not quite zero, hence the tiny negative last
    // part.
    doc.add_node("half", std::nullopt, {0, 0, 0}, 3.14159265f);
    doc.add_node("back", std::nullopt, {0, 0, 0}, -1.0f);
    // Half of the -1 radian turn. The expected text is built from the library's own sine and
    // cosine, so it holds whatever their last digit is.
    const float s = std::sin(-0.5f), c = std::cos(-0.5f);
    EXPECT_EQ(doc_text(std::move(doc)),
              std::string(kHead) +
                  R"("scenes":[{"nodes":[0,1,2]}],)"
                  R"("nodes":[{"name":"say \"hi\" \\o/","translation":[1.5,0,-2],"rotation":[0,0,0,1]},)"
                  R"({"name":"half","translation":[0,0,0],"rotation":[0,1,0,-0.00000004371139]},)"
                  R"({"name":"back","translation":[0,0,0],"rotation":[0,)" +
                  json_number(s) + ",0," + json_number(c) + R"(]}],)" + std::string(kSamplers) + "}");
    // Pins the sine to literal text, since the comparison above would also pass if json_number
    // were wrong in the same way on both sides.
    EXPECT_EQ(json_number(s), "-0.47942555");
}

// glTF has no empty accessor, view or mesh: a primitive with nothing to draw is left out of its
// mesh, a mesh left without primitives is not written, and nodes given it stand without a mesh.
// Each document is written and read back by the independent glTF check and by gltfpack.
TEST(Gltf, NothingToDrawIsLeftOutAndTheFilesOpen) {
    // These helpers make a new primitive on each call, because the cases move theirs into a mesh.
    const auto drawable = [] {
        Primitive p;
        p.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        p.indices = std::vector<std::uint32_t>{0, 1, 2};
        return p;
    };
    const auto without_positions = [] { return Primitive{}; };
    // The index list is present but empty. That differs from having no list, where the points are
    // drawn in their own order, as the line strip above is.
    const auto without_indices = [&] {
        Primitive p = drawable();
        p.indices->clear();
        return p;
    };
    // The end of the file for a single triangle: 36 bytes of positions and 12 of indices. Two
    // cases share it, which shows that what is left out takes up no accessor, view or byte, as the
    // numbering still starts at 0.
    const std::string one_triangle =
        R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},)"
        R"({"bufferView":1,"componentType":5125,"count":3,"type":"SCALAR"}],)"
        R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36,"target":34962},)"
        R"({"buffer":0,"byteOffset":36,"byteLength":12,"target":34963}],"buffers":[{"uri":"s.bin","byteLength":48}]})";
    struct Case {
        const char* what;
        std::function<void(GltfDoc&)> build;
        // Only the end is compared, so each text must run through to the closing brace.
        std::string tail;  // the text from "nodes" on
    };
    const Case cases[] = {
        {"a mesh of one primitive without positions",
         [&](GltfDoc& d) {
             std::vector<Primitive> prims;
             prims.push_back(without_positions());
             // add_mesh returns an index even for a mesh that will not be written. The node that
             // uses it keeps its place and loses only its "mesh" key.
             d.add_node("n", d.add_mesh("none", std::move(prims)), {0, 0, 0}, 0);
         },
         R"("nodes":[{"name":"n","translation":[0,0,0],"rotation":[0,0,0,1]}],)" + std::string(kSamplers) + "}"},
        {"an empty index list beside a drawable primitive",
         [&](GltfDoc& d) {
             std::vector<Primitive> prims;
             prims.push_back(without_indices());
             prims.push_back(drawable());
             d.add_node("n", d.add_mesh("m", std::move(prims)), {0, 0, 0}, 0);
         },
         R"("nodes":[{"name":"n","mesh":0,"translation":[0,0,0],"rotation":[0,0,0,1]}],)"
         R"("meshes":[{"name":"m","primitives":[{"attributes":{"POSITION":0},"mode":4,"indices":1}]}],)" +
             std::string(kSamplers) + "," + one_triangle},
        {"a mesh left out before one written",
         [&](GltfDoc& d) {
             std::vector<Primitive> none, one;
             none.push_back(without_positions());
             one.push_back(drawable());
             // Here `first` is 0 and `second` is 1. Mesh 0 is left out on writing, so node a's 1
             // must be renumbered to 0; kept as it was it would point past the end of the list.
             // Node b, given the 0, must not end up with the other mesh.
             const std::size_t first = d.add_mesh("none", std::move(none));
             const std::size_t second = d.add_mesh("m", std::move(one));
             d.add_node("a", second, {0, 0, 0}, 0);
             d.add_node("b", first, {0, 0, 0}, 0);
         },
         R"("nodes":[{"name":"a","mesh":0,"translation":[0,0,0],"rotation":[0,0,0,1]},)"
         R"({"name":"b","translation":[0,0,0],"rotation":[0,0,0,1]}],)"
         R"("meshes":[{"name":"m","primitives":[{"attributes":{"POSITION":0},"mode":4,"indices":1}]}],)" +
             std::string(kSamplers) + "," + one_triangle},
    };
    for (const Case& c : cases) {
        GltfDoc doc;
        c.build(doc);
        const testkit::TempDir dir;
        ASSERT_TRUE(write_gltf_files(dir.path(), "s", std::move(doc))) << c.what;
        const testkit::Bytes json = testkit::read_file(dir / "s.gltf");
        const std::string text(json.begin(), json.end());
        EXPECT_TRUE(text.ends_with(c.tail)) << c.what << "\n" << text;
        // Quoted for the shell, which holds as long as the path has no single quote in it.
        const std::string scene = "'" + (dir / "s.gltf").string() + "'";
        int status = -1;
        const std::string said = testkit::run_command(
            "/usr/bin/python3 '" + (fs::path(VANTREL_SOURCE_DIR) / "vantrel-tools/tests/data/gltf_check.py").string() +
                "' " + scene + " 2>&1",
            &status);
        // Error output is merged into the text, so a warning or a traceback from the check fails
        // the comparison too. Its exit status is not looked at; for gltfpack below it is the other
        // way round.
        EXPECT_EQ(said, "ok 1 scenes\n") << c.what;
        const std::string packed = testkit::run_command(
            "gltfpack -i " + scene + " -o '" + (dir / "p.glb").string() + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << c.what << "\n" << packed;
    }
}

TEST(Gltf, ViewsStartAtMultiplesOfFourAndTheBufferFileMatchesItsLength) {
    GltfDoc doc;
    // The lengths 3, 5 and 1 are not multiples of four on purpose. The first view ends at 3 and
    // gets one zero, so the second starts at 4; that ends at 9 and gets three, so the third starts
    // at 12 and the buffer is 13 bytes long.
    EXPECT_EQ(doc.add_buffer_view(testkit::Bytes{1, 2, 3}, kArrayBuffer), 0u);
    EXPECT_EQ(doc.add_buffer_view(testkit::Bytes{4, 5, 6, 7, 8}, kElementArrayBuffer), 1u);
    EXPECT_EQ(doc.add_buffer_view(testkit::Bytes{9}, kArrayBuffer), 2u);
    const testkit::TempDir dir;
    // Neither a nor a/b exists yet, so the writer has to create the whole chain of folders.
    ASSERT_TRUE(write_gltf_files(dir / "a" / "b", "v", std::move(doc)));
    // No padding after the last view.
    EXPECT_EQ(testkit::read_file(dir / "a" / "b" / "v.bin"), (testkit::Bytes{1, 2, 3, 0, 4, 5, 6, 7, 8, 0, 0, 0, 9}));
    const testkit::Bytes json = testkit::read_file(dir / "a" / "b" / "v.gltf");
    const std::string text(json.begin(), json.end());
    EXPECT_TRUE(text.ends_with(
        R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":3,"target":34962},)"
        R"({"buffer":0,"byteOffset":4,"byteLength":5,"target":34963},)"
        R"({"buffer":0,"byteOffset":12,"byteLength":1,"target":34962}],"buffers":[{"uri":"v.bin","byteLength":13}]})"))
        << text;
}

TEST(Gltf, FilesFailWithTheFileSystemsErrorAlone) {
    const testkit::TempDir dir;
    // A plain file stands where the path needs a folder, so creating anything below it must fail.
    testkit::write_file(dir / "file", testkit::Bytes{1});
    auto made = write_gltf_files(dir / "file" / "sub", "x", GltfDoc{});
    ASSERT_FALSE(made);
    // The refusal names the folder it could not make.
    EXPECT_EQ(made.error().message(), "creating " + path_text(dir / "file" / "sub"));
    // The JSON text goes first: with its name taken by a folder nothing is written.
    fs::create_directories(dir / "out" / "y.gltf");
    EXPECT_FALSE(write_gltf_files(dir / "out", "y", GltfDoc{}));
    // If the buffer were written first, a y.bin would be left behind without the scene that
    // describes it.
    EXPECT_FALSE(fs::exists(dir / "out" / "y.bin"));
}

}  // namespace
}  // namespace vantrel::tools::exports
