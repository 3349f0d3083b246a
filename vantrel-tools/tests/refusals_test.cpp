// Refusals name the file they refuse: each damaged input of the synthetic game, through the
// commands that read it, fails with a message that says which file it was.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdio>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "main/checked_output.hpp"
#include "main/tools_main.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/environment.hpp"
#include "vantrel/testkit/synth_pc_release.hpp"
#include "vantrel/testkit/synth_sound_tables.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel::tools {
namespace {

namespace fs = std::filesystem;
using testkit::Bytes;

// The ways an input can be spoiled: taken away, cut short by two different amounts, or replaced by
// a directory of the same name. The last one still exists as a path, so a test for existence alone
// does not catch it.
enum class Damage { Missing, CutToHalf, CutToEight, Folder };

// There is no default label, so a compiler that warns about unhandled enumerators can point at a
// missing name. The return after the switch serves only a value outside the enumerators.
const char* damage_name(Damage d) {
    switch (d) {
        case Damage::Missing: return "missing";
        case Damage::CutToHalf: return "cut to half";
        case Damage::CutToEight: return "cut to 8 bytes";
        case Damage::Folder: return "a folder";
    }
    return "?";
}

// The contents are read before the file goes, because both cuts are written back from them. The
// file must exist, and for CutToEight it must hold at least 8 bytes, since the iterator may not
// pass the end. A half rounds down: 9 bytes leave 4.
void damage(const fs::path& file, Damage d) {
    const Bytes bytes = testkit::read_file(file);
    // Folder depends on this removal too: a directory cannot be created where a regular file of
    // that name still stands.
    fs::remove(file);
    switch (d) {
        case Damage::Missing: break;
        case Damage::CutToHalf: testkit::write_file(file, Bytes(bytes.begin(), bytes.begin() + bytes.size() / 2)); break;
        case Damage::CutToEight: testkit::write_file(file, Bytes(bytes.begin(), bytes.begin() + 8)); break;
        case Damage::Folder: fs::create_directories(file); break;
    }
}

// All cases share one install folder on disk. Each round spoils one file, runs one command and
// puts the file back, so no round sees the damage of another.
TEST(Refusals, EveryDamagedInputIsNamedInTheMessage) {
    testkit::TempDir dir;
    const testkit::SyntheticGame game = testkit::synthetic_export_game();
    const fs::path root = dir / "root";
    const fs::path install = root / testkit::kPcInstallFolder;
    const fs::path out = dir / "E";
    // `args` needs at least two entries, because the failure text below reads args[0] and args[1].
    struct Case {
        std::string file;  // under the install folder
        std::vector<Damage> damages;
        std::vector<std::string> args;
    };
    // A case uses this list only where each of the four damages must make its command fail with
    // status 1; the others list the damages that must.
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
        {"DATA/effect.rom", all, {"play-sound", "0x31", "--wav", (out / "s.wav").string()}},
        {"DATA/bgm.rom", all, {"play-sound", "0x31", "--wav", (out / "s.wav").string()}},
        {"DATA/cg.rom", {Damage::Missing, Damage::CutToEight, Damage::Folder},
         {"upscale-sprites", "--no-external", "--out", out.string()}},
        {"DATA/tbl.rom", all, {"upscale-sprites", "--no-external", "--out", out.string()}},
    };
    // Commands whose arguments name no input find the game through this variable. It holds the
    // parent of the install folder, not the install folder itself.
    testkit::ScopedEnv env("VANTREL_DATA_DIR", root.string());
    game.write_to(install);
    for (const auto& c : cases)
        for (const Damage d : c.damages) {
            // Output of the previous round must not influence this one. On the first round there
            // is nothing to remove, which remove_all does not treat as an error.
            fs::remove_all(out);
            // This copy in memory is the only whole one while the file is damaged, and the restore
            // at the end of the round needs it.
            const Bytes whole = testkit::read_file(install / c.file);
            damage(install / c.file, d);
            std::ostringstream said, err;
            // Ordinary output and errors go to separate streams, so the checks below prove that
            // the name stands in the error text and not merely in the progress output.
            const int status = run_tools(c.args, said, err);
            const std::string what = c.args[0] + " " + c.args[1] + ", " + c.file + " " + damage_name(d);
            EXPECT_EQ(status, 1) << what << "\n" << said.str();
            // Only the last part of the path is looked for, such as cg.rom for DATA/cg.rom, so the
            // message is free in how it writes the folders before it.
            const std::string name = fs::path(c.file).filename().string();
            EXPECT_NE(err.str().find(name), std::string::npos) << what << ":\n" << err.str();
            // None of the damages makes a file bigger, so a message about size would name the
            // right file with the wrong cause.
            EXPECT_EQ(err.str().find("too large"), std::string::npos) << what << ":\n" << err.str();
            // The path may now be absent, a short file or a directory. remove_all copes with all
            // three, whereas writing the file back would fail on a directory.
            fs::remove_all(install / c.file);
            testkit::write_file(install / c.file, whole);
        }
    // So is an output folder that cannot be made.
    fs::remove_all(out);
    // A one-byte regular file now stands where the output folder would be, so nothing can be
    // created below it.
    testkit::write_file(out, Bytes{1});
    std::ostringstream said, err;
    // The message has to name the folder whose creation failed, sfx below the given path, and not
    // just the value of --out.
    EXPECT_EQ(run_tools(std::vector<std::string>{"export", "audio", "--out", (out / "sub").string()}, said, err), 1);
    EXPECT_NE(err.str().find("creating " + (out / "sub" / "sfx").string()), std::string::npos) << err.str();
}

#ifndef _WIN32
// A pipe given as an input file is refused before its read, which would wait for ever; a folder
// that is a file, a pipe or missing, an output folder under a file and a trace that gives its
// comparison nothing are named as well. Standard output failing after files were written says
// how many stay.
TEST(Refusals, PipesFoldersAndEmptyTracesAreNamedInTheMessage) {
    testkit::TempDir dir;
    const fs::path root = dir / "root";
    testkit::SyntheticGame game = testkit::synthetic_export_game();
    testkit::SynthSoundTables tables = testkit::SynthSoundTables::distinct();
    tables.sequences[3] = {{0x30, 0}, {0x31, 4}};
    testkit::write_sound_tables(game.exe, tables);  // so that play-sound reaches its output
    // The game goes to disk only after the sound tables have been written into game.exe in memory;
    // a change made after this call would not reach the install.
    game.write_to(root / testkit::kPcInstallFolder);
    testkit::ScopedEnv env("VANTREL_DATA_DIR", root.string());
    const std::string pipe = (dir / "pipe").string();
    // An assertion that ends the test, because without the pipe the cases below would only try a
    // missing file. Mode 0600 lets the owner read and write, so permissions are not the cause of
    // the refusal.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string file = (dir / "file").string();
    // This regular file serves both as an input where a folder is expected and as the parent of
    // output paths that cannot be made.
    testkit::write_file(file, Bytes{1});
    const std::string absent = (dir / "absent").string();
    const std::string trace = (dir / "t.csv").string();
    // One column and one row with flags 0: enough to be read as a trace, but no row on which a
    // comparison could start.
    testkit::write_file(trace, testkit::ascii("phase_flags\n0\n"));
    struct Case {
        std::vector<std::string> args;
        std::string named;   // the refused path, as the message gives it
        std::string reason;  // the cause below it
    };
    const std::string not_regular = "not a regular file";
    // Where a folder is expected, a pipe is refused with the system's text for a path that is no
    // directory, not with the text for input files. These system texts are matched word for word.
    const Case cases[] = {
        {{"pe", pipe}, "reading " + pipe, not_regular},
        {{"strings", pipe}, pipe, not_regular},
        {{"frame-report", pipe}, pipe, not_regular},
        {{"trace-replay", pipe}, pipe, not_regular},
        {{"trace-replay", pipe, "--drive"}, pipe, not_regular},
        {{"trace-sound", pipe}, pipe, not_regular},
        {{"movie", "info", pipe}, pipe, not_regular},
        {{"inventory", file}, "reading " + file, "Not a directory"},
        {{"inventory", pipe}, "reading " + pipe, "Not a directory"},
        {{"manifest", absent, "pc"}, "reading " + absent, "No such file or directory"},
        {{"upscale-textures", "--method", "nearest", "--out", file + "/sub"}, "creating " + file + "/sub", "Not a directory"},
        {{"upscale-sprites", "--no-external", "--out", file + "/sub"}, "creating " + file + "/sub", "Not a directory"},
        {{"play-sound", "0x31", "--wav", file + "/s.wav"}, "creating " + file, "Not a directory"},
        {{"trace-replay", trace}, trace, "nothing was compared"},
        {{"trace-replay", trace, "--drive"}, trace, "no pre-departure row"},
        {{"trace-sound", trace}, trace, "no pre-departure row"},
    };
    for (const auto& c : cases) {
        std::ostringstream said, err;
        EXPECT_EQ(run_tools(c.args, said, err), 1) << c.args[0] << " " << c.args[1];
        EXPECT_NE(err.str().find(c.named), std::string::npos) << c.args[0] << ":\n" << err.str();
        EXPECT_NE(err.str().find(c.reason), std::string::npos) << c.args[0] << ":\n" << err.str();
    }
    {
        // Replaces the data folder for this block only. The check command gets no path as an
        // argument, so the name in its message can only come from the variable.
        testkit::ScopedEnv not_a_folder("VANTREL_DATA_DIR", file);
        std::ostringstream said, err;
        EXPECT_EQ(run_tools(std::vector<std::string>{"check"}, said, err), 1);
        EXPECT_NE(err.str().find("reading " + file), std::string::npos) << err.str();
    }
    // On Linux this device opens normally and fails each write with "no space left", which gives a
    // failing standard output without filling a disk.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::ostringstream err;
    int status = 0;
    {
        // The inner block ends the stream and its buffer before fclose, so neither can touch the
        // FILE after it is closed.
        CheckedOutput checked(full);
        std::ostream said(&checked);
        status = run_tools(std::vector<std::string>{"export", "textures", "--out", (dir / "E").string()}, said, err);
    }
    std::fclose(full);
    EXPECT_EQ(status, 1);
    // The export itself goes to a folder that can be written; only the progress text fails. The
    // message therefore has to begin with what was already written, and the cause follows.
    EXPECT_TRUE(err.str().starts_with("Error: stopped after writing ")) << err.str();
    EXPECT_NE(err.str().find("No space left on device"), std::string::npos) << err.str();
}
#endif

}  // namespace
}  // namespace vantrel::tools
