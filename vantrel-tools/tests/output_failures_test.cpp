// Failed writes are failures: a report that standard output did not take, and output files on a
// disk that fills up, end the command with the error and leave no file cut short.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "data/output_file.hpp"
#include "main/checked_output.hpp"
#include "main/tools_main.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/formats/png.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/programs.hpp"

namespace vantrel::tools {
namespace {

namespace fs = std::filesystem;
using testkit::Bytes;

struct FailedOutcome {
    int status;
    std::string err;
};

// The command run in process with its standard output on `file`.
FailedOutcome run_onto(std::FILE* file, const std::vector<std::string>& args) {
    CheckedOutput checked(file);
    std::ostream out(&checked);
    std::ostringstream err;
    const int status = run_tools(args, out, err);
    return {status, err.str()};
}

// Every command that reports on standard output fails when the report is lost, small reports
// (held in the stream's buffer until the end) and large ones alike.
TEST(CheckedOutput, AFullStandardOutputFailsEveryCommandWithTheSystemsReason) {
    testkit::TempDir work;
    Bytes text;
    for (int i = 0; i < 4000; ++i) {
        const Bytes run = testkit::ascii(fmt::format("string number {}", i));
        text.insert(text.end(), run.begin(), run.end());
        text.push_back(0);
    }
    fs::create_directories(work / "folder");
    testkit::write_file(work / "folder" / "strings.bin", text);
    testkit::write_file(work / "folder" / "one.txt", testkit::ascii("one"));
    const std::vector<std::vector<std::string>> commands = {
        {"--help"},
        {"strings", (work / "folder" / "strings.bin").string()},
        {"inventory", (work / "folder").string()},
        {"manifest", (work / "folder").string(), "pc"},
    };
    for (const auto& args : commands) {
        std::FILE* full = std::fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        const FailedOutcome r = run_onto(full, args);
        std::fclose(full);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, "Error: writing standard output\n\nCaused by:\n    No space left on device (os error 28)\n")
            << args[0];
    }
}

TEST(CheckedOutput, PassesEveryByteOnWhenTheWritesSucceed) {
    testkit::TempDir work;
    const fs::path path = work / "out.txt";
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::string expected;
    {
        CheckedOutput checked(file);
        std::ostream out(&checked);
        for (int i = 0; i < 3000; ++i) {
            const std::string line = fmt::format("line {}\n", i);
            out << line;
            expected += line;
        }
        out.put('!');
        expected += '!';
        ASSERT_TRUE(finish_output(out));
        EXPECT_FALSE(checked.error());
    }
    std::fclose(file);
    const Bytes written = testkit::read_file(path);
    EXPECT_EQ(std::string(written.begin(), written.end()), expected);
}

// A file that cannot be written names the file the command was asked for; files already
// written whole stay and the message counts them.
TEST(OutputFiles, AFailedWriteNamesTheFileAndCountsTheFilesBeforeIt) {
    testkit::TempDir work;
    testkit::write_file(work / "taken", testkit::ascii("a file where a folder is wanted"));
    const std::size_t before = output_files_written();
    ASSERT_TRUE(write_output_file(work / "a" / "first.bin", Bytes{1, 2}));
    EXPECT_EQ(output_files_written(), before + 1);
    auto failed = write_output_file(work / "taken" / "second.bin", Bytes{3});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "writing " + path_text(work / "taken" / "second.bin"));
    EXPECT_EQ(output_files_written(), before + 1);
    EXPECT_EQ(after_files_written(failed.error(), 0).message(), failed.error().message());
    EXPECT_EQ(after_files_written(failed.error(), 1).message(), "stopped after writing 1 file, which stays");
    EXPECT_EQ(after_files_written(failed.error(), 3).message(), "stopped after writing 3 files, which stay");
}

// A real full disk: a 64 KiB tmpfs in a namespace of the test's own, too small for the packed
// picture. The command fails with the system's reason under the output's name, and nothing
// stands under that name afterwards.
TEST(OutputFiles, AFullDiskFailsTheCommandAndLeavesNoOutput) {
    testkit::TempDir work;
    Bytes rgba(256 * 256 * 4);
    std::uint32_t x = 12345;
    for (auto& b : rgba) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    testkit::write_file(work / "noise.png", encode_png(256, 256, rgba));
    fs::create_directories(work / "disk");
    const fs::path target = work / "disk" / "out.vtpk";
    const std::string script = fmt::format(
        "mount -t tmpfs -o size=64k tmpfs '{0}' || exit 99\n'{1}' pack-rgba '{2}' '{3}' 2>&1\necho \"status $?\"\n"
        "ls -A '{0}'\n",
        (work / "disk").string(), VANTREL_TOOLS_EXE, (work / "noise.png").string(), target.string());
    testkit::write_file(work / "full.sh", testkit::ascii(script));
    int status = -1;
    const std::string said = testkit::run_command(
        "unshare --user --map-root-user --mount sh '" + (work / "full.sh").string() + "'", &status);
    ASSERT_EQ(status, 0) << "unshare could not mount a tmpfs: " << said;
    EXPECT_NE(said.find("Error: writing " + target.string() + "\n"), std::string::npos) << said;
    EXPECT_NE(said.find("No space left on device (os error 28)"), std::string::npos) << said;
    EXPECT_NE(said.find("status 1\n"), std::string::npos) << said;
    // Whatever else the failed write left, nothing stands under the target's name.
    const std::string listing = "\n" + said.substr(std::min(said.size(), said.find("status 1\n") + 9));
    EXPECT_EQ(listing.find("\nout.vtpk\n"), std::string::npos) << listing;
}

}  // namespace
}  // namespace vantrel::tools
