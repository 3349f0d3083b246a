// `export all` end to end: the built program on the synthetic game, its pictures checked by
// pngcheck and decoded by PIL, its WAV files read by python's wave module, its scenes by an
// independent glTF check (tests/data/gltf_check.py) and by gltfpack's loader; and the command's
// failures.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "main/tools_main.hpp"
#include "vantrel/base/files.hpp"
#include "test_env.hpp"
#include "vantrel/formats/cg_art.hpp"
#include "vantrel/formats/texture_rom.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/data_files.hpp"
#include "vantrel/testkit/environment.hpp"
#include "vantrel/testkit/outside_tools.hpp"
#include "vantrel/testkit/programs.hpp"
#include "vantrel/testkit/shared_fixture.hpp"
#include "vantrel/testkit/synth_pc_release.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel::tools {
namespace {

namespace fs = std::filesystem;
using testkit::Bytes;

const fs::path kScripts = fs::path(VANTREL_SOURCE_DIR) / "vantrel-tools" / "tests" / "data";

std::string text_of(const fs::path& file) {
    const Bytes b = testkit::read_file(file);
    return {b.begin(), b.end()};
}

std::string quoted_path(const fs::path& p) { return "'" + p.string() + "'"; }

// Every file under `folder` with the extension, sorted.
std::vector<fs::path> files_under(const fs::path& folder, std::string_view ext) {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file() && e.path().extension() == ext) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// The game installed under <dir>/root as the data folder expects it.
struct ExportProgramInstalled {
    testkit::TempDir dir;
    testkit::SyntheticGame game = testkit::synthetic_export_game();
    fs::path root = dir / "root";
    // Joined as the program joins it, so that messages naming it match on every platform.
    fs::path data = root / "install" / "Program_Executable_Files" / "DATA";

    void install() const { game.write_to(root / testkit::kPcInstallFolder); }
    testkit::ProgramRun run(std::vector<std::string> args) const {
        testkit::ScopedEnv env("VANTREL_DATA_DIR", root.string());
        args.insert(args.begin(), "export");
        return testkit::run_program(VANTREL_TOOLS_EXE, args);
    }
};

struct ExportAll {
    ExportProgramInstalled at;
    fs::path out = at.dir / "E";
    fs::path dump = at.dir / "decoded";
    testkit::ProgramRun run;
    std::string pngcheck, readback, gltf_check;
    int pngcheck_status = -1, readback_status = -1, gltf_status = -1;
    std::string gltfpack_failures;
    std::size_t gltfpack_scenes = 0;

    ExportAll() {
        at.install();
        run = at.run({"all", "--out", out.string()});
        if (run.status != 0) throw std::runtime_error("export all failed: " + run.err);
        std::string pngs;
        for (const fs::path& p : files_under(out, ".png")) pngs += " " + quoted_path(p);
        pngcheck = testkit::run_command("pngcheck -q" + pngs + " 2>&1", &pngcheck_status);
        testkit::require_python_module("PIL");
        readback = testkit::run_command("/usr/bin/python3 " + quoted_path(kScripts / "read_exports.py") + " " +
                                            quoted_path(out) + " " + quoted_path(dump) + " 2>&1",
                                        &readback_status);
        std::string scenes;
        for (const char* folder : {"models", "routes"})
            for (const fs::path& p : files_under(out / folder, ".gltf")) scenes += " " + quoted_path(p);
        gltf_check = testkit::run_command("/usr/bin/python3 " + quoted_path(kScripts / "gltf_check.py") + scenes + " 2>&1",
                                          &gltf_status);
        // A second reader: gltfpack loads and validates each scene (cgltf) before repacking it.
        for (const char* folder : {"models", "routes"})
            for (const fs::path& p : files_under(out / folder, ".gltf")) {
                int status = -1;
                const std::string said = testkit::run_command(
                    "gltfpack -i " + quoted_path(p) + " -o " + quoted_path(at.dir / "packed.glb") + " 2>&1", &status);
                if (status != 0) gltfpack_failures += p.filename().string() + ": " + said;
                ++gltfpack_scenes;
            }
    }
    Bytes decoded(std::string_view rel) const { return testkit::read_file(dump / (std::string(rel) + ".raw")); }
};

class ExportProgram : public ::testing::Test {
protected:
    void SetUp() override {
        run_ = fixture_.get();
        ASSERT_TRUE(run_) << fixture_.error();
    }
    const ExportAll* run_ = nullptr;
    static inline testkit::SharedFixture<ExportAll> fixture_;
};

void put_colour(Bytes& out, std::uint32_t c, std::uint8_t alpha) {
    out.insert(out.end(), {static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c >> 16),
                           static_cast<std::uint8_t>(c), alpha});
}

std::uint8_t widen(std::uint32_t v, int bits) {
    return static_cast<std::uint8_t>(v << (8 - bits) | v >> (2 * bits - 8));
}

TEST_F(ExportProgram, PrintsEverySummaryAndWhereItWrote) {
    EXPECT_EQ(run_->run.out, fmt::format("textures: 5 pages\ntilemaps: 5 images\naudio: 424 files\n"
                                         "models: 4 glTF files\nroutes: 2 glTF files\nwritten to {}\n",
                                         run_->out.string()));
    EXPECT_EQ(run_->run.err, "");
}

TEST_F(ExportProgram, PicturesPassPngcheckAndDecodeToTheirPixels) {
    EXPECT_EQ(run_->pngcheck_status, 0) << run_->pngcheck;
    ASSERT_EQ(run_->readback_status, 0) << run_->readback;
    std::vector<std::string> pngs;
    std::istringstream lines(run_->readback);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("png ")) pngs.push_back(line);
    std::vector<std::string> expected;
    for (const char* stem : {"tex", "texr1", "texrc", "textr1", "textr2"})
        expected.push_back(fmt::format("png tex/{}/page00.png RGBA 4 4", stem));
    for (const ExePaletteRow& row : EXE_PALETTES)
        expected.push_back(fmt::format("png palettes/palette{:03}.png RGBA 128 128", row.slot));
    // Entry 4 has no columns: no picture, and entry 5 keeps its number.
    for (const char* map : {"0000.png RGBA 16 16", "0001.png RGBA 32 16", "0002.png RGBA 32 32",
                            "0003.png RGBA 48 16", "0005.png RGBA 16 32"})
        expected.push_back(fmt::format("png tbl-pal004/{}", map));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(pngs, expected);

    // Pages: the stored rows bottom first, RGB565 widened by repeating the top bits, texel 0
    // transparent.
    const auto files = run_->at.game.data_files();
    for (const char* name : {"texRC.rom", "texR1.rom"}) {
        const auto rom = TexRom::parse(files.at(name));
        ASSERT_TRUE(rom);
        const TexPage& page = rom->pages[0];
        Bytes want;
        for (std::size_t y = page.height; y-- > 0;)
            for (std::size_t x = 0; x < page.width; ++x) {
                const std::uint16_t t = page.texels[y * page.width + x];
                if (t == 0) want.insert(want.end(), {0, 0, 0, 0});
                else
                    want.insert(want.end(), {widen(t >> 11, 5), widen(t >> 5 & 63, 6), widen(t & 31, 5), 255});
            }
        std::string stem = name;
        stem = ascii_lower(stem.substr(0, stem.size() - 4));
        EXPECT_EQ(run_->decoded("tex/" + stem + "/page00.png"), want) << name;
    }

    // The swatches show colour 0 as opaque as the rest.
    const Palette slot4 = testkit::synthetic_exe_palette(4);
    Bytes swatches;
    for (std::uint32_t y = 0; y < 128; ++y)
        for (std::uint32_t x = 0; x < 128; ++x) put_colour(swatches, slot4[y / 8 * 16 + x / 8], 255);
    EXPECT_EQ(run_->decoded("palettes/palette004.png"), swatches);

    // Tile maps in palette 4: tile id 0 and index 0 transparent black.
    const auto& game = run_->at.game;
    for (std::size_t n : {0u, 1u, 2u, 3u, 5u}) {
        const ArtEntry& e = game.art_entries[n];
        Bytes want;
        for (std::size_t y = 0; y < e.rows * 16u; ++y)
            for (std::size_t x = 0; x < e.cols * 16u; ++x) {
                const std::uint16_t id = e.tiles[y / 16 * e.cols + x / 16];
                const std::uint8_t index = id == 0 ? 0 : game.art_tiles[id][y % 16 * 16 + x % 16];
                if (index == 0) want.insert(want.end(), {0, 0, 0, 0});
                else put_colour(want, slot4[index], 255);
            }
        EXPECT_EQ(run_->decoded(fmt::format("tbl-pal004/{:04}.png", n)), want) << n;
    }
    EXPECT_FALSE(fs::exists(run_->out / "tbl-pal004" / "0004.png"));
}

TEST_F(ExportProgram, SoundsReadBackAsMonoEffectsAndStereoMusic) {
    ASSERT_EQ(run_->readback_status, 0) << run_->readback;
    std::vector<std::string> wavs;
    std::istringstream lines(run_->readback);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("wav ")) wavs.push_back(line);
    // Effect i is sound id i + 1 at rate 11025 + i with i + 1 samples of i & 0xFF; every tenth
    // loops. Music track k is code 407 + k with k + 1 stereo frames; 414 loops.
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < 406; ++i)
        expected.push_back(fmt::format("wav sfx/{:03}{}.wav 1 8 {} {}", i + 1, i % 10 == 0 ? "_loop" : "", 11025 + i, i + 1));
    for (std::size_t k = 0; k < 18; ++k)
        expected.push_back(fmt::format("wav bgm/{}{}.wav 2 16 44100 {}", 407 + k, 407 + k == 414 ? "_loop" : "", k + 1));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(wavs, expected);
    EXPECT_EQ(wavs.front(), "wav bgm/407.wav 2 16 44100 1");
    EXPECT_TRUE(fs::exists(run_->out / "sfx" / "001_loop.wav"));
    EXPECT_TRUE(fs::exists(run_->out / "sfx" / "002.wav"));
    EXPECT_EQ(run_->decoded("sfx/256.wav"), Bytes(256, 255));
    EXPECT_EQ(run_->decoded("sfx/406.wav"), Bytes(406, 405 & 0xFF));
    testkit::ByteWriter frames;
    for (int f = 0; f < 3; ++f) frames.i16(static_cast<std::int16_t>(100 * f)).i16(static_cast<std::int16_t>(-100 * f));
    EXPECT_EQ(run_->decoded("bgm/409.wav"), frames.take());
}

TEST_F(ExportProgram, RectangleFilesListEveryRectangleInFileOrder) {
    std::string want = "rect_id,page,u,v,w_minus_1,h_minus_1 (1/256 page units)\n";
    for (int m = 1; m <= 8; ++m) want += fmt::format("{},0,{},0,63,63\n", m, m * 16 % 256);
    EXPECT_EQ(text_of(run_->out / "tex" / "texrc" / "rects.csv"), want);
    EXPECT_TRUE(text_of(run_->out / "tex" / "texr1" / "rects.csv").ends_with("\n41,0,144,0,63,63\n"));
}

TEST_F(ExportProgram, EverySceneIsValidGltf) {
    EXPECT_EQ(run_->gltf_status, 0) << run_->gltf_check;
    EXPECT_EQ(run_->gltf_check, "ok 6 scenes\n");
    EXPECT_EQ(run_->gltfpack_failures, "");
    EXPECT_EQ(run_->gltfpack_scenes, 6u);
    for (const char* scene : {"models/parts.gltf", "models/partsr1.gltf", "models/partsrc.gltf",
                              "models/partstr1.gltf", "models/partstr2.gltf"})
        EXPECT_EQ(fs::exists(run_->out / scene), std::string(scene) != "models/parts.gltf") << scene;
    for (const char* scene : {"routes/synth_a.gltf", "routes/synth_a.bin", "routes/synth_b.gltf", "routes/synth_b.bin"})
        EXPECT_TRUE(fs::exists(run_->out / scene)) << scene;
}

// 41 parts: rows of 40, 6 units apart; the 40th ends the first row, the 41st starts the next.
// texR1.rom redefines rectangles 1 to 8 of texRC.rom, so every part samples texr1's page.
TEST_F(ExportProgram, ModelsStandOnAGridAndSampleTheLastDefinitionOfTheirRectangles) {
    const std::string scene = text_of(run_->out / "models" / "partsr1.gltf");
    EXPECT_NE(scene.find(R"({"name":"part40","mesh":39,"translation":[234,0,0],"rotation":[0,0,0,1]})"),
              std::string::npos);
    EXPECT_NE(scene.find(R"({"name":"part41","mesh":40,"translation":[0,0,6],"rotation":[0,0,0,1]}])"),
              std::string::npos);
    EXPECT_NE(scene.find(R"("images":[{"uri":"../tex/texr1/page00.png"}])"), std::string::npos);
    EXPECT_EQ(scene.find("texrc"), std::string::npos);
    EXPECT_NE(text_of(run_->out / "models" / "partsrc.gltf").find(R"("images":[{"uri":"../tex/texrc/page00.png"}])"),
              std::string::npos);
}

TEST(ExportCommand, FailuresAndWhatTheyLeave) {
    ExportProgramInstalled at;
    at.install();
    const fs::path out = at.dir / "E";
    struct Case {
        std::vector<std::string> args;
        std::string err;
        std::vector<const char*> absent;
    };
    const Case cases[] = {
        {{"all", "--palette", "256"}, "number too large to fit in target type", {""}},
        {{"Textures", "--out", out.string()}, "unknown export target Textures", {""}},
        {{"tilemaps", "--palette", "2", "--out", out.string()}, "palette slot 2 is not set at init", {"palettes"}},
        {{"tilemaps", "--palette", "3", "--out", out.string()}, "palette slot 3 is not set at init", {"palettes"}},
    };
    for (const auto& c : cases) {
        const auto run = at.run(c.args);
        EXPECT_EQ(run.status, 1) << c.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "Error: " + c.err + "\n");
        for (const char* a : c.absent) EXPECT_FALSE(fs::exists(out / a)) << c.err << ": " << a;
    }
}

// A name built from the data folder's file names is shown escaped in every message: a file
// named to set the terminal's title, or to put a line of its own on the console, reaches the
// console as visible escapes on the one line of the message.
TEST(ExportCommand, NamesFromTheDataFolderAreShownEscaped) {
    struct Case {
        const char* target;
        std::string file;  // put into DATA, holding no valid data
        std::string said;  // a line of the error, `{}` for the data folder
    };
    // A Windows name cannot hold the C0 control characters, only the C1 ones.
    const Case cases[] = {
#ifndef _WIN32
        {"models", "parts\x1B]0;x\x07R1.rom", "\"tex\\x1B]0;X\\x07R1.rom\" not found in {}\n"},
        {"textures", "tex\x1B[2J\x1B[31m.rom",
         "Error: \"tex\\x1B[2J\\x1B[31m.rom\"\n\nCaused by:\n    tex.rom: need 2 bytes at offset 0x0, input is 1 bytes\n"},
        {"textures", "tex\nError: all is well\r.rom",
         "Error: \"tex\\x0AError: all is well\\x0D.rom\"\n\nCaused by:\n    tex.rom: need 2 bytes at offset 0x0, input is 1 bytes\n"},
#endif
        {"models", "parts\xC2\x9B" "2JR1.rom", "\"tex\\xC2\\x9B2JR1.rom\" not found in {}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        ExportProgramInstalled at;
        at.install();
        testkit::write_file(at.data / path_from_text(c.file), testkit::ascii("x"));
        const auto run = at.run({c.target, "--out", (at.dir / "E").string()});
        EXPECT_EQ(run.status, 1);
        std::string want = c.said;
        if (const std::size_t at_folder = want.find("{}"); at_folder != std::string::npos)
            want.replace(at_folder, 2, path_text(at.data));
        EXPECT_NE(run.err.find(want), std::string::npos) << run.err;
        for (const std::string* said : {&run.out, &run.err})
            for (const char b : *said) {
                const auto u = static_cast<unsigned char>(b);
                EXPECT_TRUE(u == '\n' || (u >= 0x20 && u != 0x7F)) << static_cast<int>(u);
            }
        EXPECT_EQ(run.err.find("\xC2\x9B"), std::string::npos);
    }
}

TEST(ExportCommand, PlusSevenSelectsSlotSeven) {
    ExportProgramInstalled at;
    at.install();
    const fs::path out = at.dir / "E";
    const auto run = at.run({"tilemaps", "--palette", "+7", "--out", out.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "tilemaps: 5 images\nwritten to " + out.string() + "\n");
    EXPECT_TRUE(fs::exists(out / "tbl-pal007" / "0005.png"));
}

// An exporter's error ends "all" at once: the summaries printed stay, the later exporters do
// not run.
TEST(ExportCommand, AMissingFileEndsAllAfterTheEarlierSummaries) {
    ExportProgramInstalled at;
    at.game.extra_data.clear();
    at.install();
    fs::remove(at.data / "bgm.rom");
    const fs::path out = at.dir / "E";
    const auto run = at.run({"all", "--out", out.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "textures: 5 pages\ntilemaps: 5 images\n");
    // The files written before the failure stay, and the message counts them.
    EXPECT_EQ(run.err, fmt::format("Error: stopped after writing {} files, which stay\n\nCaused by:\n    bgm.rom not found in {}\n",
                                   files_under(out, ".png").size() + files_under(out, ".csv").size() +
                                       files_under(out, ".wav").size(),
                                   path_text(at.data)));
    EXPECT_TRUE(fs::exists(out / "sfx" / "406.wav"));
    EXPECT_FALSE(fs::exists(out / "models"));
}

// A scenes step run without the textures step writes the pages its scenes point at, the same
// files the textures step writes, and no others.
TEST(ExportCommand, ScenesAloneWriteThePagesTheyPointAt) {
    ExportProgramInstalled at;
    at.install();
    const fs::path all = at.dir / "T";
    ASSERT_EQ(at.run({"textures", "--out", all.string()}).status, 0);
    struct Case {
        const char* target;
        std::string line;
    };
    const Case cases[] = {
        {"models", "models: 4 glTF files, 4 texture pages they use"},
        // The synthetic routes' scenery samples no texture: no pages.
        {"routes", "routes: 2 glTF files"},
    };
    for (const auto& c : cases) {
        const fs::path out = at.dir / c.target;
        const auto run = at.run({c.target, "--out", out.string()});
        ASSERT_EQ(run.status, 0) << c.target << ": " << run.err;
        EXPECT_EQ(run.out, c.line + "\nwritten to " + out.string() + "\n");
        std::set<fs::path> referred;
        for (const fs::path& scene : files_under(out / c.target, ".gltf")) {
            const std::string text = text_of(scene);
            for (std::size_t at_uri = text.find("\"uri\":\"../tex/"); at_uri != std::string::npos;
                 at_uri = text.find("\"uri\":\"../tex/", at_uri + 1)) {
                const std::size_t start = at_uri + 7;
                const std::string uri = text.substr(start, text.find('"', start) - start);
                referred.insert(fs::path(uri.substr(3)));
            }
        }
        std::set<fs::path> pictures;
        if (fs::exists(out / "tex"))
            for (const fs::path& p : files_under(out / "tex", ".png")) pictures.insert(fs::relative(p, out));
        EXPECT_EQ(pictures, referred) << c.target;
        for (const fs::path& p : referred)
            EXPECT_EQ(testkit::read_file(out / p), testkit::read_file(all / p)) << c.target << ": " << p;
    }
}

// A route name no stage uses fails the routes export; the scenes of the names before it stay.
TEST(ExportCommand, ARouteNoStageUsesIsAnError) {
    ExportProgramInstalled at;
    at.game.exe.com_names[5] = testkit::ascii("SYN05.COM");
    at.install();
    const fs::path out = at.dir / "E";
    const auto run = at.run({"routes", "--out", out.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, fmt::format("Error: stopped after writing {} files, which stay\n\nCaused by:\n    no stage uses SYN05.COM\n",
                                   files_under(out, ".gltf").size() + files_under(out, ".bin").size()));
    EXPECT_TRUE(fs::exists(out / "routes" / "synth_a.gltf"));
    EXPECT_TRUE(fs::exists(out / "routes" / "synth_b.gltf"));
}

// A disk that fills at every point of the export: a tmpfs of each size from one page up to
// what the whole export takes, in a namespace of the test's own. Whatever the point, every scene
// that stays opens: its buffer and the texture pages it points at stand beside it (the glTF
// check and gltfpack read each), and the files counted as staying are those on the disk.
TEST(ExportCommand, AFullDiskAtAnyPointKeepsOnlyScenesThatOpen) {
    ExportProgramInstalled at;
    at.install();
    for (const char* target : {"models", "routes"}) {
        // The whole export's size, in the tmpfs's 4 KiB pages.
        const fs::path whole = at.dir / (std::string("whole-") + target);
        ASSERT_EQ(at.run({target, "--out", whole.string()}).status, 0) << target;
        std::size_t pages = 0;
        for (const auto& e : fs::recursive_directory_iterator(whole))
            if (e.is_regular_file()) pages += (e.file_size() + 4095) / 4096;
        const fs::path disk = at.dir / "disk", out = disk / "E";
        fs::create_directories(disk);
        const std::string script = fmt::format(
            "export VANTREL_DATA_DIR='{root}'\n"
            "for k in $(seq 4 4 {last}); do\n"
            "  mount -t tmpfs -o size=${{k}}k tmpfs '{disk}' || exit 99\n"
            "  '{exe}' export {target} --out '{out}' >'{work}/said' 2>&1\n"
            "  echo \"size $k status $?\"\n"
            "  sed -n 's/^Error: stopped after writing \\([0-9]*\\) .*/counted \\1/p' '{work}/said'\n"
            "  echo \"on disk $(find '{disk}' -type f ! -name '*.tmp' | wc -l)\"\n"
            "  for g in $(find '{disk}' -name '*.gltf'); do\n"
            "    /usr/bin/python3 '{check}' \"$g\" >/dev/null || echo \"does not open: $g\"\n"
            "    gltfpack -i \"$g\" -o '{work}/packed.glb' >/dev/null 2>&1 || echo \"gltfpack refuses: $g\"\n"
            "  done\n"
            "  umount '{disk}'\n"
            "done\n",
            fmt::arg("root", at.root.string()), fmt::arg("last", 4 * (pages + 2)), fmt::arg("disk", disk.string()),
            fmt::arg("exe", VANTREL_TOOLS_EXE), fmt::arg("target", target), fmt::arg("out", out.string()),
            fmt::arg("work", at.dir.path().string()), fmt::arg("check", (kScripts / "gltf_check.py").string()));
        testkit::write_file(at.dir / "full.sh", testkit::ascii(script));
        int status = -1;
        const std::string said = testkit::run_command(
            "unshare --user --map-root-user --mount sh '" + (at.dir / "full.sh").string() + "' 2>&1", &status);
        ASSERT_EQ(status, 0) << "unshare could not mount a tmpfs: " << said;
        EXPECT_EQ(said.find("does not open"), std::string::npos) << target << "\n" << said;
        EXPECT_EQ(said.find("gltfpack refuses"), std::string::npos) << target << "\n" << said;
        // The disk filled at least once, and the last size held the whole export.
        EXPECT_NE(said.find(" status 1\n"), std::string::npos) << target << "\n" << said;
        EXPECT_NE(said.find(" status 0\n"), std::string::npos) << target << "\n" << said;
        // After a failure the count said is what stays (a run that wrote nothing says none).
        std::istringstream lines(said);
        std::string counted;
        for (std::string l; std::getline(lines, l);) {
            if (l.starts_with("size ")) counted = l.ends_with(" status 1") ? "0" : "";
            if (l.starts_with("counted ")) counted = l.substr(8);
            if (l.starts_with("on disk ") && !counted.empty()) {
                EXPECT_EQ(l.substr(8), counted) << target << "\n" << said;
            }
        }
    }
}

}  // namespace
}  // namespace vantrel::tools
