// What the tests need from outside the repository: the outside tools, each installed by the
// set-up from scripts/packages.txt, and nothing else — no file outside the repository, and no
// suite set-up whose failure would be reported as a skip.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>

#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/environment.hpp"
#include "vantrel/testkit/outside_tools.hpp"
#include "vantrel/testkit/shared_fixture.hpp"

namespace vantrel::testkit {
namespace {

namespace fs = std::filesystem;

// The build supplies VANTREL_SOURCE_DIR as a macro. Paths from repository_files are relative to
// this folder and have to be joined to it again before a file is opened.
const fs::path kSource = VANTREL_SOURCE_DIR;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened comes back as an
// empty string, not as an error.
std::string text_of(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Turns success and failure into one string, so that a table can hold both in one column. Only
// std::runtime_error and its subclasses are caught; another exception type passes through and
// fails the test.
std::string thrown_by(auto&& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

// The repository's own files, without build folders and git's.
std::vector<fs::path> repository_files() {
    std::vector<fs::path> out;
    // The iterator is kept by name because a range-for would give no access to
    // disable_recursion_pending.
    for (auto it = fs::recursive_directory_iterator(kSource); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_directory() && (name == ".git" || name.starts_with("build"))) {
            // Without this call, continue would pass over the folder's own entry only, and the
            // walk would still go down into it. The name test holds at every depth, so
            // "build-debug" inside a library is left out too, while a plain file named build.cpp
            // is kept.
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) out.push_back(fs::relative(it->path(), kSource));
    }
    return out;
}

TEST(OutsideTools, EveryPackageOfTheTableIsListedForTheSetUp) {
    std::set<std::string> listed;
    std::ifstream f(kSource / "scripts" / "packages.txt");
    // Stops here when the list is missing; otherwise each package would be reported as not listed.
    ASSERT_TRUE(f);
    for (std::string line; std::getline(f, line);) {
        // Without a '#', find gives npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        // getline removes only the line feed, so a file with CRLF line ends would leave '\r' on
        // each name and no package would match.
        std::erase_if(line, [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
        if (!line.empty()) listed.insert(line);
    }
    // The check goes one way: a listed package that no tool of the table needs is not reported.
    for (const OutsideTool& t : outside_tools())
        EXPECT_TRUE(listed.contains(std::string(t.package)))
            << t.name << " needs " << t.package << ", which scripts/packages.txt does not list";
}

TEST(OutsideTools, EveryToolOfTheTableIsInstalled) {
    // EXPECT rather than ASSERT, so that one run names each tool that is missing.
    for (const OutsideTool& t : outside_tools()) {
        if (t.kind == ToolKind::Program)
            EXPECT_NO_THROW(require_program_of(std::string(t.name) + " --version")) << missing_tool_message(t);
        else
            EXPECT_NO_THROW(require_python_module(t.name)) << missing_tool_message(t);
    }
}

TEST(OutsideTools, CommandsNameAKnownInstalledProgramOrOneOfTheProjects) {
    struct Case { const char* line; const char* thrown; };
    // A program is known by its file name alone: "/usr/bin/frobnicate" is reported as frobnicate.
    // Leading blanks are skipped, and quotes may enclose a path with a blank in it, as in the
    // vantrel_tools case.
    const Case cases[] = {
        {"frobnicate -x", "run_command: frobnicate is not in the testkit's table of outside tools; "
                          "add it there with the Debian package that brings it, and list that "
                          "package in scripts/packages.txt"},
        {"/usr/bin/frobnicate", "run_command: frobnicate is not in the testkit's table of outside "
                                "tools; add it there with the Debian package that brings it, and "
                                "list that package in scripts/packages.txt"},
        {"'/work/some build/vantrel_tools' manifest 2>&1", "(nothing thrown)"},
        {"  sha256sum 'a file'", "(nothing thrown)"},
        {"/usr/bin/python3 'x.py'", "(nothing thrown)"},
        {"'ndisasm' -b32 x", "(nothing thrown)"},
        {"", "run_command: an empty command line"},
    };
    for (const Case& c : cases) EXPECT_EQ(thrown_by([&] { require_program_of(c.line); }), c.thrown) << c.line;
    EXPECT_EQ(thrown_by([] { require_python_module("tomllib"); }),
              "require_python_module: tomllib is not in the testkit's table of outside tools");
}

TEST(OutsideTools, AMissingToolFailsNamingItsPackage) {
    const TempDir empty;
    std::string got;
    {
        // PATH leads to an empty folder for this block only. The folder is declared outside the
        // block, so it outlives the setting that points to it.
        const ScopedEnv no_tools("PATH", empty.path().string());
        // genisoimage is in the table, so the failure is about a program not installed, not an
        // unknown one.
        got = thrown_by([] { run_command("genisoimage -o x.iso folder"); });
    }
    EXPECT_EQ(got, "the program genisoimage is not installed: it comes with the Debian package "
                   "genisoimage (listed in scripts/packages.txt; run scripts/setup)");
    EXPECT_EQ(missing_tool_message(*find_outside_tool("numpy", ToolKind::PythonModule)),
              "the python module numpy is not installed: it comes with the Debian package "
              "python3-numpy (listed in scripts/packages.txt; run scripts/setup)");
}

// Counts before it throws, and in a static member, because no object is left to ask once the
// constructor has failed.
struct Failing {
    static inline int made = 0;
    Failing() {
        ++made;
        throw std::runtime_error("genisoimage failed");
    }
};
struct Made {
    int value = 7;
};

TEST(SharedFixtures, AFailedSetUpIsReportedToEveryTestAndNotTriedAgain) {
    SharedFixture<Failing> failing;
    EXPECT_EQ(failing.get(), nullptr);
    // The second call must give null again without a second construction, which the count of 1
    // then proves.
    EXPECT_EQ(failing.get(), nullptr);
    EXPECT_EQ(Failing::made, 1);
    EXPECT_EQ(failing.error(), "the suite's shared set-up failed: genisoimage failed");

    SharedFixture<Made> made;
    const Made* first = made.get();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->value, 7);
    // The same address shows that the object is built once and handed out again.
    EXPECT_EQ(made.get(), first);
    EXPECT_EQ(made.error(), "");
}

// A suite set-up that fails is reported by GoogleTest as skipped tests: suites share their
// set-up through SharedFixture instead.
TEST(Repository, NoSuiteSetUpHidesAFailureAsASkip) {
    // Joined from two pieces because this file is itself among those searched: the whole word
    // written here would make the test fail on its own source.
    const std::string hook = std::string("SetUp") + "TestSuite";
    const std::string old_hook = std::string("SetUp") + "TestCase";
    for (const fs::path& p : repository_files()) {
        if (p.extension() != ".cpp" && p.extension() != ".hpp") continue;
        const std::string text = text_of(kSource / p);
        EXPECT_EQ(text.find(hook), std::string::npos) << p;
        EXPECT_EQ(text.find(old_hook), std::string::npos) << p;
    }
}

TEST(Repository, BuildTestsAndScriptsReadNothingOutsideIt) {
    // Split for the same reason: this file lies in a tests folder and is searched below.
    const std::string outside[] = {std::string("../") + "shared", std::string("VANTREL_") + "SHARED_DIR"};
    for (const fs::path& p : repository_files()) {
        // The paths are relative, so the first component is the top-level folder: "testkit/a.hpp"
        // gives "testkit". The search for "/tests/" finds test folders further down, such as
        // vantrel-formats/tests.
        const std::string first = p.begin()->string();
        const bool build_or_test = first == "cmake" || first == "scripts" || first == "testkit" ||
                                   first == "fuzz" || first == ".ci" || p.filename() == "CMakeLists.txt" ||
                                   p.string().find("/tests/") != std::string::npos;
        if (!build_or_test) continue;
        const std::string text = text_of(kSource / p);
        for (const std::string& word : outside) EXPECT_EQ(text.find(word), std::string::npos) << p << ": " << word;
    }
}

}  // namespace
}  // namespace vantrel::testkit
