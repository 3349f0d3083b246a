// Refusals name the file they refuse: each damaged input of the synthetic game, through the
// commands that read it, fails with a message that says which file it was.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "main/tools_main.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/environment.hpp"
#include "vantrel/testkit/synth_pc_release.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel::tools {
namespace {

namespace fs = std::filesystem;
using testkit::Bytes;

enum class Damage { Missing, CutToHalf, CutToEight, Folder };

const char* damage_name(Damage d) {
    switch (d) {
        case Damage::Missing: return "missing";
        case Damage::CutToHalf: return "cut to half";
        case Damage::CutToEight: return "cut to 8 bytes";
        case Damage::Folder: return "a folder";
    }
    return "?";
}

void damage(const fs::path& file, Damage d) {
    const Bytes bytes = testkit::read_file(file);
    fs::remove(file);
    switch (d) {
        case Damage::Missing: break;
        case Damage::CutToHalf: testkit::write_file(file, Bytes(bytes.begin(), bytes.begin() + bytes.size() / 2)); break;
        case Damage::CutToEight: testkit::write_file(file, Bytes(bytes.begin(), bytes.begin() + 8)); break;
        case Damage::Folder: fs::create_directories(file); break;
    }
}

TEST(Refusals, EveryDamagedInputIsNamedInTheMessage) {
    testkit::TempDir dir;
    const testkit::SyntheticGame game = testkit::synthetic_export_game();
    const fs::path root = dir / "root";
    const fs::path install = root / testkit::kPcInstallFolder;
    const fs::path out = dir / "E";
    struct Case {
        std::string file;  // under the install folder
        std::vector<Damage> damages;
        std::vector<std::string> args;
    };
    const std::vector<Damage> all = {Damage::Missing, Damage::CutToHalf, Damage::CutToEight, Damage::Folder};
    const Case cases[] = {
        {"BIN/ravlo3k.exe", all, {"export", "tilemaps", "--out", out.string()}},
        {"BIN/ravlo3k.exe", all, {"export", "routes", "--out", out.string()}},
        // Half of cg.rom still holds every tile the maps draw.
        {"DATA/cg.rom", {Damage::Missing, Damage::CutToEight, Damage::Folder}, {"export", "tilemaps", "--out", out.string()}},
        {"DATA/tbl.rom", all, {"export", "tilemaps", "--out", out.string()}},
        {"DATA/effect.rom", all, {"export", "audio", "--out", out.string()}},
        {"DATA/bgm.rom", all, {"export", "audio", "--out", out.string()}},
        {"DATA/texRC.rom", {Damage::CutToHalf, Damage::CutToEight}, {"export", "textures", "--out", out.string()}},
        {"DATA/texRC.rom", all, {"export", "models", "--out", out.string()}},
        {"DATA/partsRC.rom", {Damage::CutToHalf, Damage::CutToEight}, {"export", "models", "--out", out.string()}},
        {"DATA/partsRC.rom", all, {"export", "routes", "--out", out.string()}},
        // A cut executable is damage the report shows with warnings (its own test), not a refusal.
        {"BIN/ravlo3k.exe", {Damage::Missing, Damage::CutToEight, Damage::Folder},
         {"pe", (install / "BIN" / "ravlo3k.exe").string()}},
        {"BIN/ravlo3k.exe", {Damage::Missing, Damage::Folder}, {"strings", (install / "BIN" / "ravlo3k.exe").string()}},
    };
    testkit::ScopedEnv env("VANTREL_DATA_DIR", root.string());
    game.write_to(install);
    for (const auto& c : cases)
        for (const Damage d : c.damages) {
            fs::remove_all(out);
            const Bytes whole = testkit::read_file(install / c.file);
            damage(install / c.file, d);
            std::ostringstream said, err;
            const int status = run_tools(c.args, said, err);
            const std::string what = c.args[0] + " " + c.args[1] + ", " + c.file + " " + damage_name(d);
            EXPECT_EQ(status, 1) << what << "\n" << said.str();
            const std::string name = fs::path(c.file).filename().string();
            EXPECT_NE(err.str().find(name), std::string::npos) << what << ":\n" << err.str();
            EXPECT_EQ(err.str().find("too large"), std::string::npos) << what << ":\n" << err.str();
            fs::remove_all(install / c.file);
            testkit::write_file(install / c.file, whole);
        }
    // So is an output folder that cannot be made.
    fs::remove_all(out);
    testkit::write_file(out, Bytes{1});
    std::ostringstream said, err;
    EXPECT_EQ(run_tools(std::vector<std::string>{"export", "audio", "--out", (out / "sub").string()}, said, err), 1);
    EXPECT_NE(err.str().find("creating " + (out / "sub" / "sfx").string()), std::string::npos) << err.str();
}

}  // namespace
}  // namespace vantrel::tools
