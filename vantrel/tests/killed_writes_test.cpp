// The game's writes killed with SIGKILL at random points: a child forked from the test running
// one of the game's own writers in a loop (config.toml, the save, REPLAY.DAT, the import with
// its record, issue marks, the log), each time with the next version of the content, and the
// game program itself in the middle of a re-import. After each kill every file is its old
// content or a whole new one, and the next start (what the game's start does; the game program
// itself after the re-import) finds what it needs and leaves no stray
// temporary file behind.
//
// Every version is told apart from a torn file: config.toml a document whose `padding` is one
// letter as long as that letter says, eeprom.dat one byte repeated, REPLAY.DAT a file its reader
// takes, the import a `game` whose file and record are whole, a mark's mark.toml a document, a
// log the sequence "line 1\n", "line 2\n" and so on.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include "vantrel/storage/config/toml.hpp"

#include "vantrel/app/main/start_tidy.hpp"
#include "vantrel/base/atomic_write.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/formats/replay_file.hpp"
#include "vantrel/import/import.hpp"
#include "vantrel/storage/config/config_file.hpp"
#include "vantrel/storage/home/imported_game.hpp"
#include "vantrel/storage/log_file/log_file.hpp"
#include "vantrel/storage/marks/marks.hpp"
#include "vantrel/storage/replay/replay_store.hpp"
#include "vantrel/storage/save/save.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/environment.hpp"
#include "vantrel/testkit/programs.hpp"
#include "vantrel/testkit/synth_pc_release.hpp"

extern char** environ;

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testkit::read_text;
using testkit::TempDir;
using namespace std::chrono_literals;

// The child killed now and reaped; true when it was still running (it had not ended itself).
bool kill_now(pid_t& pid) {
    if (pid <= 0) return false;
    int status = 0;
    const bool running = ::waitpid(pid, &status, WNOHANG) == 0;
    if (running) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    pid = -1;
    return running;
}

// A program run with VANTREL_HOME set and standard output and error to /dev/null.
class Program {
public:
    Program(const std::vector<std::string>& args, const fs::path& home) {
        std::vector<std::string> vars{"VANTREL_HOME=" + home.string()};
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view var(*e);
            if (!var.starts_with("VANTREL_HOME=") && !var.starts_with("VANTREL_DATA_DIR=")) vars.emplace_back(var);
        }
        std::vector<std::string> words = args;
        std::vector<char*> argv, envp;
        for (std::string& w : words) argv.push_back(w.data());
        for (std::string& v : vars) envp.push_back(v.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~Program() { kill(); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    bool kill() { return kill_now(pid_); }

private:
    pid_t pid_ = -1;
};

bool write_once(std::string_view kind, const fs::path& home, std::uint64_t v) {
    if (kind == "config") {
        // The padding makes the file long enough to be written in more than one piece.
        const toml::value<std::int64_t> scale(static_cast<std::int64_t>(v % 5 + 1));
        if (!update_config_file(home / "config.toml", "ui_scale", &scale, std::cerr)) return false;
        const toml::value<std::string> padding(std::string(2000 + v % 5 * 300, static_cast<char>('a' + v % 5)));
        return update_config_file(home / "config.toml", "padding", &padding, std::cerr).has_value();
    }
    if (kind == "save") {
        SaveImage image;
        image.fill(static_cast<std::uint8_t>(v % 250 + 1));
        Save save = unpack_save(image, home / "eeprom.dat");
        return save.write().has_value();
    }
    if (kind == "replays") {
        ReplayStore store = ReplayStore::load(home / "REPLAY.DAT");
        KeptReplay replay;
        replay.stage = 1;
        replay.kept = true;
        ReplayTrack track;
        track.stage = 1;
        track.records.resize(v % 40 + 1);
        for (std::size_t i = 0; i < track.records.size(); ++i) track.records[i].tick = static_cast<std::uint32_t>(i);
        replay.tracks.push_back(track);
        store.keep(0, std::move(replay));
        return store.write().has_value();
    }
    if (kind == "import") {
        const auto folders = prepare_import_folder();
        if (!folders) return false;
        const auto& [game, partial] = *folders;
        const std::string text = fmt::format("version {}\n{}", v, std::string(4000, 'g'));
        fs::create_directories(partial / "DATA");
        if (!write_file_synced(partial / "DATA" / "x.dat",
                               std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())))
            return false;
        return finish_import(partial, game, "pc").has_value();
    }
    if (kind == "marks") {
        std::ostringstream err;
        const auto mark = create_mark_dir_in(home / "marks", v % 7, nullptr, err);
        if (!mark) return false;
        MarkData data;
        data.screen = "title";
        return save_issue_mark(*mark, data, nullptr, "", err).has_value();
    }
    if (kind == "log") {
        std::fputs(fmt::format("line {}\n", v).c_str(), stdout);
        return std::fflush(stdout) == 0;
    }
    return false;
}

// A forked child writing `kind` over and over until it is killed; "ready" once the first
// write is done (for the log: once it has started).
class Writer {
public:
    Writer(std::string_view kind, const fs::path& home) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        // The child must not inherit this process's unwritten output, which its first flush
        // would put into the log it writes.
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setenv("VANTREL_HOME", home.c_str(), 1);
            ::unsetenv("VANTREL_DATA_DIR");
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            if (kind == "log") {
                fs::create_directories(home / "logs");
                (void)!::write(ends[1], "r", 1);
                if (!start_log_file_at(home / "logs" / "vantrel-test.log")) ::_exit(3);
            }
            for (std::uint64_t v = 1;; ++v) {
                if (!write_once(kind, home, v)) ::_exit(1);
                if (v == 1 && kind != "log") (void)!::write(ends[1], "r", 1);
            }
        }
        ::close(ends[1]);
        ready_ = ends[0];
    }
    ~Writer() {
        kill();
        if (ready_ >= 0) ::close(ready_);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    bool ready(std::chrono::milliseconds bound) const {
        pollfd p{ready_, POLLIN, 0};
        char c = 0;
        return ::poll(&p, 1, static_cast<int>(bound.count())) == 1 && ::read(ready_, &c, 1) == 1;
    }
    bool kill() { return kill_now(pid_); }

private:
    pid_t pid_ = -1;
    int ready_ = -1;
};

// What a start meets in the home, one line each; "" when the files are as a start wants them
// (after it has recovered an import, which it says). Run in the test's own process: the start's
// steps take the home as given, and the import's folder from the environment.
std::string start_faults(const fs::path& home) {
    const testkit::ScopedEnv env{"VANTREL_HOME", home.string()};
    std::ostringstream lines;
    entry::tidy_home_at_start(home, lines);
    std::string text = lines.str();
    if (!text.empty() && !text.starts_with("recovered the game data: ")) text = "the start said: " + text;
    else text.clear();
    std::ostringstream err;
    if (read_config_file(home / "config.toml", err); !err.str().empty()) text += err.str();
    ::testing::internal::CaptureStderr();
    (void)ReplayStore::load(home / "REPLAY.DAT");
    text += ::testing::internal::GetCapturedStderr();
    if (fs::exists(home / "game") && !imported_game_dir()) text += "game without its record\n";
    return text;
}

// Files of the home that are not the game's to remove, whatever a start finds: a user's own
// "*.tmp" files, and the temporary of a write of a process still running (the test's parent).
std::vector<std::string> plant_files_of_others(const fs::path& home) {
    std::vector<std::string> names{"config.toml.tmp", "eeprom.dat.tmp", "notes.tmp",
                                   fmt::format("REPLAY.DAT.{}.1.tmp", ::getppid())};
    for (const std::string& name : names) testkit::write_file(home / name, testkit::ascii("not the game's"));
    std::sort(names.begin(), names.end());
    return names;
}

// Entries whose names end in ".tmp", below `home` (outside the import's work folder, which the
// next import removes whole), sorted.
std::vector<std::string> temporaries_below(const fs::path& home) {
    std::vector<std::string> found;
    for (auto it = fs::recursive_directory_iterator(home); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path name = it->path().filename();
        if (name == "game.partial") {
            it.disable_recursion_pending();
            continue;
        }
        const std::string text = path_text(name);
        if (text.ends_with(".tmp")) found.push_back(path_text(fs::relative(it->path(), home)));
    }
    std::sort(found.begin(), found.end());
    return found;
}

bool letters_of_one_kind(std::string_view s) {
    return !s.empty() && s.find_first_not_of(s[0]) == std::string_view::npos;
}

// What is wrong with the files of one kind of write; empty when each is its old content or a
// whole new one.
std::string check_files(std::string_view kind, const fs::path& home) {
    std::error_code ec;
    if (kind == "config") {
        if (!fs::exists(home / "config.toml")) return "";
        const auto doc = parse_config_document(read_text(home / "config.toml"));
        if (!doc) return "config.toml: " + doc.error();
        if (doc->ui_scale && (*doc->ui_scale < 1 || *doc->ui_scale > 5)) return "config.toml: ui_scale";
        if (const auto* padding = doc->other["padding"].as_string()) {
            const std::string& p = padding->get();
            if (!letters_of_one_kind(p) || p.size() != 2000 + static_cast<std::size_t>(p[0] - 'a') * 300)
                return fmt::format("config.toml: a padding of {} bytes", p.size());
        }
        return "";
    }
    if (kind == "save") {
        if (!fs::exists(home / "eeprom.dat")) return "";
        const std::string bytes = read_text(home / "eeprom.dat");
        if (bytes.size() != 858 || !letters_of_one_kind(bytes)) return fmt::format("eeprom.dat of {} bytes", bytes.size());
        return "";
    }
    if (kind == "replays") {
        if (!fs::exists(home / "REPLAY.DAT")) return "";
        const std::string text = read_text(home / "REPLAY.DAT");
        const auto file = ReplayFile::read({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        if (!file) return "REPLAY.DAT: " + to_string(file.error());
        return "";
    }
    if (kind == "import") {
        // Between its two renames there is no `game`: the start puts it back.
        if (!fs::exists(home / "game")) return "";
        if (!fs::is_regular_file(home / "game" / "vantrel-import.toml")) return "game without its record";
        const std::string data = read_text(home / "game" / "DATA" / "x.dat");
        if (!data.starts_with("version ") || data.size() != data.find('\n') + 1 + 4000)
            return fmt::format("game/DATA/x.dat of {} bytes", data.size());
        return "";
    }
    if (kind == "marks") {
        if (!fs::exists(home / "marks")) return "";
        for (const auto& mark : fs::directory_iterator(home / "marks"))
            for (const auto& f : fs::directory_iterator(mark.path())) {
                const std::string name = path_text(f.path().filename());
                if (name.ends_with(".tmp")) continue;
                const std::string text = read_text(f.path());
                if (name == "mark.toml") {
                    try {
                        (void)toml::parse(text);
                    } catch (const toml::parse_error& e) {
                        return "mark.toml: " + std::string(e.description());
                    }
                } else if (name == "reproduce.sh" && !text.ends_with("\n")) {
                    return "reproduce.sh cut short";
                }
            }
        return "";
    }
    if (kind == "log") {
        const fs::path log = home / "logs" / "vantrel-test.log";
        if (!fs::exists(log)) return "";
        const std::string text = read_text(log);
        std::string expected;
        for (int v = 1; expected.size() < text.size(); ++v) expected += fmt::format("line {}\n", v);
        // Whole lines, but for one tear the system makes: a write that a kill interrupts stops
        // at a page boundary of the file, so a kill inside a write of several pages leaves the
        // last line cut there, and only there.
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const bool whole = text.empty() || text.ends_with("\n") || text.size() % page == 0;
        if (text != expected.substr(0, text.size()) || !whole)
            return fmt::format("the log of {} bytes is not the lines in order", text.size());
        return "";
    }
    return "unknown kind";
}

TEST(KilledWrites, EachWriterKilledLeavesOldOrWholeNewFilesAndTheNextStartWorks) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(fmt::format("seed {}", seed));
    std::mt19937 random(seed);
    int kills = 0;
    for (const std::string kind : {"config", "save", "replays", "import", "marks", "log"}) {
        SCOPED_TRACE(kind);
        TempDir home;
        const std::vector<std::string> others = plant_files_of_others(home.path());
        for (int round = 0; round < 35; ++round) {
            {
                Writer writer(kind, home.path());
                ASSERT_TRUE(writer.ready(20s)) << "round " << round;
                std::this_thread::sleep_for(
                    std::chrono::microseconds(std::uniform_int_distribution<int>(0, 8000)(random)));
                ASSERT_TRUE(writer.kill()) << "the writer ended on its own, round " << round;
                ++kills;
            }
            ASSERT_EQ(check_files(kind, home.path()), "") << "round " << round;
            // The next start: nothing it reads is torn, the import is whole again, no temporary
            // file of the killed writer is left, and the files of others are.
            ASSERT_EQ(start_faults(home.path()), "") << "round " << round;
            if (kind == "import") { ASSERT_TRUE(fs::is_regular_file(home / "game" / "vantrel-import.toml")); }
            ASSERT_EQ(check_files(kind, home.path()), "") << "round " << round;
            ASSERT_EQ(temporaries_below(home.path()), others) << "round " << round;
        }
    }

    EXPECT_GE(kills, 200);
}

// The game program itself, killed in the middle of a re-import from a copy of the disc: the
// earlier import or the new one, whole, and the next start of the program recovers it.
TEST(KilledWrites, TheGameProgramKilledInAReimportStartsAgainOnAWholeImport) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(fmt::format("seed {}", seed));
    std::mt19937 random(seed);
    TempDir release, home;
    const testkit::SynthPcRelease pc = testkit::synthetic_pc_release();
    pc.write_to(release.path());
    const std::string disc = (release / "disc").string();
    testkit::ScopedEnv env{"VANTREL_HOME", home.path().string()};
    testkit::ScopedEnv no_data{"VANTREL_DATA_DIR", std::nullopt};
    const auto started = std::chrono::steady_clock::now();
    const auto first = testkit::run_program(VANTREL_GAME_EXE, {"import", disc});
    ASSERT_EQ(first.status, 0) << first.err;
    const auto whole_import = std::chrono::steady_clock::now() - started;
    const auto import_is_whole = [&]() -> std::string {
        if (!fs::is_regular_file(home / "game" / "vantrel-import.toml")) return "no record";
        for (const auto& [path, bytes] : pc.installed)
            if (testkit::read_file(home / "game" / fs::path(path)) != bytes) return path + " differs";
        return "";
    };
    const std::vector<std::string> others = plant_files_of_others(home.path());
    for (int round = 0; round < 8; ++round) {
        Program game({VANTREL_GAME_EXE, "import", disc}, home.path());
        const auto span = std::chrono::duration_cast<std::chrono::microseconds>(whole_import).count();
        std::this_thread::sleep_for(std::chrono::microseconds(
            std::uniform_int_distribution<std::int64_t>(0, std::max<std::int64_t>(span, 1))(random)));
        (void)game.kill();
        // The next start (any command: the start tidies before it looks at the arguments).
        const auto next = testkit::run_program(VANTREL_GAME_EXE, {"play", "x"});
        ASSERT_EQ(next.status, 1) << next.err;
        ASSERT_EQ(import_is_whole(), "") << "round " << round << "\n" << next.err;
        ASSERT_EQ(temporaries_below(home.path()), others) << "round " << round;
        if (round % 4 == 3) {
            const auto again = testkit::run_program(VANTREL_GAME_EXE, {"import", disc});
            ASSERT_EQ(again.status, 0) << again.err;
        }
    }
    for (const auto& log : fs::directory_iterator(home / "logs")) EXPECT_TRUE(fs::is_regular_file(log)) << log.path();
}

}  // namespace
}  // namespace vantrel

#endif
