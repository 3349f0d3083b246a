// The manifest as the program prints it, read back by independent tools: python3's TOML
// reader and hashlib, and sha256sum.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "vantrel/base/files.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/programs.hpp"
#include "vantrel/testkit/synth_pe.hpp"

namespace vantrel::tools {
namespace {

using testkit::Bytes;
using testkit::ascii;
using testkit::write_file;

// Checks every table against the file it names and that every file has a table.
constexpr std::string_view kCheckScript = R"py(
import hashlib, os, sys, tomllib
with open(sys.argv[1], "rb") as f:
    doc = tomllib.load(f)
root = sys.argv[2]
assert doc["variant"] == "pc", doc["variant"]
seen = []
for entry in doc["file"]:
    assert set(entry) <= {"path", "size", "sha256", "damaged"}, entry
    with open(os.path.join(root, entry["path"]), "rb") as f:
        data = f.read()
    assert entry["size"] == len(data), entry
    assert entry["sha256"] == hashlib.sha256(data).hexdigest(), entry
    zero = len(data) > 0 and data.count(0) == len(data)
    assert entry.get("damaged") is (True if zero else None), entry
    seen.append(entry["path"])
walked = [os.path.relpath(os.path.join(d, n), root) for d, _, names in os.walk(root) for n in names]
assert sorted(seen) == sorted(walked), (seen, walked)
print(len(seen))
)py";

// Runs the system's sha256sum, so the expected digest comes from a tool that shares no code with
// the program under test. The path goes to the shell in single quotes, so it must not itself
// contain one.
std::string sha256sum_of(const std::filesystem::path& file) {
    int status = -1;
    const std::string out = testkit::run_command("sha256sum '" + file.string() + "'", &status);
    EXPECT_EQ(status, 0);
    // sha256sum prints the digest first, as 64 hex digits, then the file name; only the digest is
    // kept.
    return out.substr(0, 64);
}

// Builds a small tree, lets the program write its manifest, then checks the result twice: a Python
// script parses it and compares every entry with the tree, and text searches pin the exact layout,
// which a parser would hide.
TEST(ManifestProgram, OutputIsTomlWhoseDigestsMatchTheFiles) {
    testkit::TempDir work;
    const auto root = work / "tree";
    std::filesystem::create_directories(root / "DATA" / "sub");
    write_file(root / "plain.bin", ascii("some bytes\n"));
    // A file with content that is all zero bytes must be marked damaged. The empty file below must
    // not be, since the script asks for a length above zero as well.
    write_file(root / "DATA" / "zeros.dat", Bytes(1000, 0));
    write_file(root / "DATA" / "empty", {});
    write_file(root / "DATA" / "sub" / "\xE6\x97\xA5\xE6\x9C\xAC.txt", ascii("nihon"));
    // Names holding control characters, DEL and a double quote still give a valid document.
    for (const char* name : {"tab\there", "line\nbreak", "esc\x1b" "x", "del\x7f" "x", "bs\bff\fcr\r",
                             "one\x01", "say \"hi\""})
        write_file(root / name, ascii(name));

    // The manifest sits beside the tree, not in it; inside, the script's walk would find it as one
    // more file.
    const auto manifest = work / "manifest.toml";
    int status = -1;
    testkit::run_command("'" + std::string(VANTREL_TOOLS_EXE) + "' manifest '" + root.string() +
                             "' pc > '" + manifest.string() + "'",
                         &status);
    ASSERT_EQ(status, 0);

    const auto script = work / "check.py";
    write_file(script, ascii(kCheckScript));
    // Standard error is merged into the output so that a failed Python assertion shows its
    // traceback in the test message.
    const std::string checked = testkit::run_command(
        "/usr/bin/python3 '" + script.string() + "' '" + manifest.string() + "' '" + root.string() + "' 2>&1",
        &status);
    EXPECT_EQ(status, 0) << checked;
    // Four files written one by one plus seven from the loop of awkward names make 11.
    EXPECT_EQ(checked, "11\n");

    const Bytes written = testkit::read_file(manifest);
    const std::string text(written.begin(), written.end());
    // Path, size and sha256 must stand on consecutive lines in this order, with forward slashes in
    // the path.
    for (const char* relative : {"plain.bin", "DATA/zeros.dat", "DATA/empty"}) {
        const std::string table = "path = \"" + std::string(relative) + "\"\nsize = " +
                                  std::to_string(std::filesystem::file_size(root / relative)) +
                                  "\nsha256 = \"" + sha256sum_of(root / relative) + "\"\n";
        EXPECT_NE(text.find(table), std::string::npos) << relative;
    }
    EXPECT_NE(text.find("path = \"DATA/zeros.dat\"\nsize = 1000\nsha256 = \"541b3e9daa09b20bf85fa273e5cbd3e80185aa4ec298e765db87742b70138a53\"\ndamaged = true\n"),
              std::string::npos);
    // The blank line straight after the digest shows that an empty file gets no damaged key.
    EXPECT_NE(text.find("path = \"DATA/empty\"\nsize = 0\nsha256 = \"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\"\n\n"),
              std::string::npos);
}

// The paths of a manifest as python's TOML reader reads them, one a line.
constexpr std::string_view kPathsScript = R"py(
import sys, tomllib
with open(sys.argv[1], "rb") as f:
    doc = tomllib.load(f)
for entry in doc["file"]:
    sys.stdout.buffer.write(entry["path"].encode() + b"\n")
)py";

// Names that are not UTF-8 open as the system gives them, and every report prints them in a
// quoted form that maps back to the same file: through manifest, inventory and pe.
TEST(ManifestProgram, NamesThatAreNotUtf8AreQuotedAndMapBackToTheirFiles) {
    testkit::TempDir work;
    const auto root = work / "tree";
    std::filesystem::create_directories(root / "DATA");
    const Bytes exe = testkit::SynthPe().bytes();
    struct Case {
        std::filesystem::path relative;
        std::string shown;
    };
    // A byte that is not valid UTF-8 forces the quoted form, where such bytes become \xNN and
    // inner quotes and backslashes are escaped. A leading quote forces it too, as a bare name
    // could otherwise be taken for a quoted one. Valid UTF-8 stays as it is. C0 AF is an overlong
    // encoding, so it counts as invalid.
    const Case cases[] = {
        {"caf\xE9.bin", R"("caf\xE9.bin")"},
        {std::filesystem::path("DATA") / "\xFF\"q\\", R"("DATA/\xFF\"q\\")"},
        {"\"lead.txt", R"("\"lead.txt")"},
        {"\xE6\x97\xA5.txt", "\xE6\x97\xA5.txt"},
        {"prog\xC0\xAF.exe", R"("prog\xC0\xAF.exe")"},
    };
    // Only the .exe needs real PE content, because the pe command parses it further down.
    for (const auto& c : cases) write_file(root / c.relative, c.relative.filename() == "prog\xC0\xAF.exe" ? exe : ascii("x"));

    const auto manifest_run = testkit::run_program(VANTREL_TOOLS_EXE, {"manifest", root.string(), "pc"});
    ASSERT_EQ(manifest_run.status, 0) << manifest_run.err;
    const auto manifest = work / "manifest.toml";
    write_file(manifest, ascii(manifest_run.out));
    write_file(work / "paths.py", ascii(kPathsScript));
    int status = -1;
    const std::string read = testkit::run_command(
        "/usr/bin/python3 '" + (work / "paths.py").string() + "' '" + manifest.string() + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << read;
    // Sets make the comparison independent of the order in which the manifest lists the files.
    std::set<std::string> listed, expected;
    std::istringstream lines(read);
    // Reading one path a line works because no name in the cases holds a newline.
    for (std::string line; std::getline(lines, line);) listed.insert(line);
    for (const auto& c : cases) expected.insert(c.shown);
    EXPECT_EQ(listed, expected);
    for (const auto& c : cases) {
        const auto back = path_from_display_text(c.shown);
        // Stops here if the text cannot be parsed, since the next lines dereference the result.
        ASSERT_TRUE(back) << c.shown;
        EXPECT_EQ(*back, c.relative) << c.shown;
        EXPECT_TRUE(std::filesystem::is_regular_file(root / *back)) << c.shown;
    }

    const auto inventory = testkit::run_program(VANTREL_TOOLS_EXE, {"inventory", root.string()});
    ASSERT_EQ(inventory.status, 0) << inventory.err;
    // The leading newline ties the match to the start of a table row, so the shown name must fill
    // the first cell.
    for (const auto& c : cases) EXPECT_NE(inventory.out.find("\n| " + c.shown + " | "), std::string::npos) << c.shown;

    // A file command opens the name it is given and prints it quoted.
    const std::filesystem::path program = root / "prog\xC0\xAF.exe";
    // The quotes enclose the whole path, not just the file name; the doubled backslashes stand for
    // single ones in the output.
    const std::string shown = "\"" + root.string() + "/prog\\xC0\\xAF.exe\"";
    const auto pe = testkit::run_program(VANTREL_TOOLS_EXE, {"pe", program.string()});
    EXPECT_EQ(pe.status, 0) << pe.err;
    EXPECT_TRUE(pe.out.starts_with("# " + shown + "\n")) << pe.out;
    // The extra FE byte names a file that does not exist, so the error path has to quote an
    // invalid name as well.
    const auto missing = testkit::run_program(VANTREL_TOOLS_EXE, {"pe", program.string() + "\xFE"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Error: reading \"" + root.string() +
                               "/prog\\xC0\\xAF.exe\\xFE\"\n\nCaused by:\n    No such file or directory (os error 2)\n");
}

}  // namespace
}  // namespace vantrel::tools
