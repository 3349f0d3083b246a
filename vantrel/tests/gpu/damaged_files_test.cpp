// Damaged copies of the synthetic game through the game program: every start file missing,
// empty, cut short or with a run of bytes overwritten, played headless (`play 0 --shot`) and
// started in a window under Xvfb. A copy the program refuses gives one report that names the
// file once and repeats no link of its chain; a copy it can still use plays.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "gpu_fixture.hpp"
#include "xvfb_fixture.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/testkit/environment.hpp"
#include "vantrel/testkit/programs.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::ScopedEnv;
using testkit::TempDir;

enum class Damage { Missing, Empty, Cut, Overwritten };
constexpr Damage kDamages[] = {Damage::Missing, Damage::Empty, Damage::Cut, Damage::Overwritten};

const char* name_of(Damage d) {
    switch (d) {
        case Damage::Missing: return "missing";
        case Damage::Empty: return "empty";
        case Damage::Cut: return "cut to 100 bytes";
        case Damage::Overwritten: return "64 bytes overwritten";
    }
    return "";
}

// The synthetic game in `root` with one file (a path below it) damaged.
void write_damaged(const testkit::SyntheticGame& game, const fs::path& root, const std::string& file, Damage d) {
    game.write_to(root);
    const fs::path path = root / file;
    std::vector<std::uint8_t> bytes = testkit::read_file(path);
    switch (d) {
        case Damage::Missing: fs::remove(path); return;
        case Damage::Empty: bytes.clear(); break;
        case Damage::Cut: bytes.resize(std::min<std::size_t>(bytes.size(), 100)); break;
        case Damage::Overwritten:
            std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 3),
                        std::min<std::size_t>(64, bytes.size() - bytes.size() / 3), std::uint8_t{0xFF});
            break;
    }
    testkit::write_file(path, bytes);
}

// The messages of the one fatal report on standard error, outermost first: "Error: " and the
// message, then after "Caused by:" one line per cause (numbered when there are two or more).
// Fails the test when there is not exactly one report.
std::vector<std::string> report_of(const std::string& err, const std::string& what) {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::size_t reports = 0, at = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].starts_with("Error: ")) ++reports, at = i;
    EXPECT_EQ(reports, 1u) << what << "\n" << err;
    if (reports != 1) return {};
    std::vector<std::string> messages{lines[at].substr(7)};
    if (at + 2 < lines.size() && lines[at + 1].empty() && lines[at + 2] == "Caused by:") {
        static const std::regex numbered(R"(^ *\d+: (.*)$)");
        for (std::size_t i = at + 3; i < lines.size() && lines[i].starts_with("    "); ++i) {
            std::smatch m;
            if (std::regex_match(lines[i], m, numbered)) messages.push_back(m[1]);
            else messages.push_back(lines[i].substr(4));
        }
    }
    return messages;
}

// One report that names the file's name once in the whole chain (its one-line form, which the
// message box shows), with no link that ends in the text of the link below it.
void expect_one_naming(const std::vector<std::string>& messages, const std::string& file, const std::string& what) {
    const std::string name = fs::path(file).filename().string();
    std::size_t named = 0;
    for (const std::string& m : messages)
        for (std::size_t at = m.find(name); at != std::string::npos; at = m.find(name, at + 1)) ++named;
    std::string chain;
    for (const std::string& m : messages) chain += (chain.empty() ? "" : ": ") + m;
    EXPECT_EQ(named, 1u) << what << ": " << chain;
    for (std::size_t i = 0; i + 1 < messages.size(); ++i)
        EXPECT_FALSE(messages[i].ends_with(": " + messages[i + 1])) << what << " repeats its cause: " << chain;
}

class DamagedFiles : public GpuTest {
protected:
    testkit::SyntheticGame game_ = testkit::shown_game();
    TempDir home_, work_;
    ScopedEnv home_env_{"VANTREL_HOME", path_text(home_.path())};
    ScopedEnv no_data_env_{"VANTREL_DATA_DIR", std::nullopt};
    ScopedEnv no_log_{"VANTREL_SOUND_LOG", std::nullopt};

    std::vector<std::string> start_files() const {
        std::vector<std::string> files{testkit::synthetic::kExePath};
        for (const auto& [name, bytes] : game_.data_files())
            files.push_back(std::string(testkit::synthetic::kDataFolder) + "/" + name);
        return files;
    }
};

TEST_F(DamagedFiles, AHeadlessPlayReportsARefusedFileOnceByName) {
    struct Run {
        std::string file;
        Damage damage;
        fs::path root;
        testkit::ProgramRun ran;
    };
    std::vector<Run> runs;
    for (const std::string& file : start_files())
        for (const Damage d : kDamages) {
            const fs::path root = work_ / fmt::format("game{}", runs.size());
            write_damaged(game_, root, file, d);
            runs.push_back({file, d, root, {}});
        }
    // The runs are apart (each its own copy, named by --data, and a shot that writes no home
    // file): four at a time. The threads only run the programs; the checks are made here.
    for (std::size_t first = 0; first < runs.size(); first += 4) {
        std::vector<std::thread> batch;
        for (std::size_t i = first; i < std::min(first + 4, runs.size()); ++i)
            batch.emplace_back([&run = runs[i]] {
                try {
                    run.ran = testkit::run_program(VANTREL_GAME_EXE,
                                                   {"play", "0", "--data", path_text(run.root), "--shot",
                                                    fmt::format("40:{}", path_text(run.root / "shot.png"))});
                } catch (const std::exception& e) {
                    run.ran.err = fmt::format("the run could not be made: {}", e.what());
                }
            });
        for (std::thread& t : batch) t.join();
    }
    // Stage 0 reads these at its start: each damaged but overwritten must be refused.
    const std::vector<std::string> read = {testkit::synthetic::kExePath, "DATA/cg.rom",     "DATA/tbl.rom",
                                           "DATA/SYNTH_A.COM",           "DATA/texRC.rom",  "DATA/texR1.rom",
                                           "DATA/partsRC.rom",           "DATA/partsR1.rom"};
    std::size_t refused = 0;
    for (const Run& r : runs) {
        const std::string what = r.file + " " + name_of(r.damage);
        if (r.ran.status == 0) {
            EXPECT_EQ(r.ran.err.find("Error: "), std::string::npos) << what << "\n" << r.ran.err;
            EXPECT_TRUE(fs::exists(r.root / "shot.png")) << what;
            EXPECT_FALSE(r.damage != Damage::Overwritten && std::ranges::count(read, r.file) > 0)
                << what << " was not refused\n" << r.ran.err;
            continue;
        }
        ++refused;
        EXPECT_EQ(r.ran.status, 1) << what << "\n" << r.ran.err;
        expect_one_naming(report_of(r.ran.err, what), r.file, what);
    }
    EXPECT_GE(refused, read.size() * 3);
}

TEST_F(DamagedFiles, AWindowedStartReportsARefusedFileOnceByName) {
    vantrel::test::Xvfb xvfb;
    ASSERT_TRUE(xvfb.ready()) << vantrel::test::Xvfb::kMissing;
    struct Case {
        std::string file;
        Damage damage;
        std::chrono::seconds bound;  // the route is read when the attract's first demo starts
    };
    std::vector<Case> cases;
    for (const char* file : {testkit::synthetic::kExePath, "DATA/cg.rom", "DATA/tbl.rom", "DATA/effect.rom",
                             "DATA/bgm.rom"})
        for (const Damage d : {Damage::Missing, Damage::Empty, Damage::Cut}) cases.push_back({file, d, 60s});
    cases.push_back({"DATA/SYNTH_A.COM", Damage::Missing, 120s});
    cases.push_back({"DATA/SYNTH_A.COM", Damage::Cut, 120s});
    for (const Case& c : cases) {
        const std::string what = c.file + " " + name_of(c.damage);
        SCOPED_TRACE(what);
        const fs::path root = work_ / "window";
        fs::remove_all(root);
        write_damaged(game_, root, c.file, c.damage);
        const fs::path log = work_ / "window.log";
        vantrel::test::Child game(VANTREL_GAME_EXE, {"--lang", "en", "--size", "320x240", "--data", path_text(root)},
                                  log, {{"SDL_AUDIODRIVER", "dummy"}});
        const std::optional<int> status = game.wait(c.bound);
        const std::string err = testkit::read_text(log);
        ASSERT_TRUE(status) << "the game did not end\n" << err;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status << "\n" << err;
        expect_one_naming(report_of(err, what), c.file, what);
    }
}

}  // namespace
}  // namespace vantrel
