#include <gtest/gtest.h>

#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cmath>
#include <filesystem>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "data/file_records.hpp"
#include "inventory/inventory.hpp"
#include "data/line_fields.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/formats/sha256.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel::tools {
namespace {

using testkit::Bytes;
using testkit::ascii;
using testkit::write_file;

Bytes every_byte_value(std::size_t repeats) {
    Bytes out;
    for (std::size_t r = 0; r < repeats; ++r)
        for (int v = 0; v < 256; ++v) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

TEST(FileRecords, RecordsSizeMagicEntropyAndZeroFiles) {
    testkit::TempDir dir;
    write_file(dir / "three", Bytes{0x41, 0x42, 0x43});
    write_file(dir / "empty", {});
    write_file(dir / "zeros", Bytes(1000, 0));
    write_file(dir / "all", every_byte_value(3));
    write_file(dir / "two", Bytes{0, 1, 0, 1});

    auto three = file_record(dir.path(), dir / "three");
    ASSERT_TRUE(three);
    EXPECT_EQ(three->magic, 0x434241u);  // first byte lowest: the upper five bytes are 0
    EXPECT_EQ(three->magic_bytes(), (std::array<std::uint8_t, 8>{0x41, 0x42, 0x43, 0, 0, 0, 0, 0}));
    EXPECT_EQ(three->size, 3u);
    EXPECT_EQ(three->path, "three");
    EXPECT_FALSE(three->all_zero);

    auto empty = file_record(dir.path(), dir / "empty");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->magic, 0u);
    EXPECT_EQ(empty->entropy, 0.0);
    EXPECT_FALSE(empty->all_zero);
    EXPECT_EQ(empty->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    auto zeros = file_record(dir.path(), dir / "zeros");
    ASSERT_TRUE(zeros);
    EXPECT_TRUE(zeros->all_zero);
    EXPECT_EQ(zeros->entropy, 0.0);
    EXPECT_FALSE(std::signbit(zeros->entropy));

    EXPECT_EQ(file_record(dir.path(), dir / "all")->entropy, 8.0);
    EXPECT_EQ(file_record(dir.path(), dir / "two")->entropy, 1.0);
    EXPECT_EQ(shannon_entropy(every_byte_value(1)), 8.0);
    EXPECT_EQ(shannon_entropy({}), 0.0);

    auto missing = file_record(dir.path(), dir / "absent");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().short_form(),
              "reading " + path_display_text(dir / "absent") + ": No such file or directory (os error 2)");
}

TEST(FileRecords, FilesLargerThanTheReadBufferGiveTheWholeFilesFigures) {
    testkit::TempDir dir;
    // Past several pieces of the read buffer: zeros with one late non-zero byte, and a mix
    // whose entropy and digest depend on every byte.
    constexpr std::size_t kSize = (std::size_t{5} << 20) + 3;
    Bytes late(kSize, 0);
    late[kSize - 2] = 7;
    Bytes mixed(kSize);
    std::uint32_t s = 12345;
    for (auto& b : mixed) {
        s = s * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>((s >> 16) % 61);
    }
    const Bytes zeros(kSize, 0);
    std::vector<std::uint8_t> buffer;
    for (const Bytes* bytes : {&std::as_const(late), &std::as_const(mixed), &zeros}) {
        SCOPED_TRACE(bytes == &late ? "late" : bytes == &mixed ? "mixed" : "zeros");
        write_file(dir / "big", *bytes);
        auto record = file_record(dir.path(), dir / "big", buffer);
        ASSERT_TRUE(record) << record.error().message();
        // The digest of the bytes held whole; on Linux, sha256sum's of the file as well.
        std::string whole;
        for (const std::uint8_t b : sha256(*bytes)) whole += fmt::format("{:02x}", b);
        EXPECT_EQ(record->sha256, whole);
#ifndef _WIN32
        int status = -1;
        const std::string sum = testkit::run_command("sha256sum '" + (dir / "big").string() + "'", &status);
        ASSERT_EQ(status, 0) << sum;
        EXPECT_EQ(record->sha256, sum.substr(0, 64));
#endif
        EXPECT_EQ(record->size, kSize);
        EXPECT_EQ(record->entropy, shannon_entropy(*bytes));
        EXPECT_EQ(record->all_zero, bytes == &zeros);
        std::uint64_t magic = 0;
        for (std::size_t i = 0; i < 8; ++i) magic |= std::uint64_t{(*bytes)[i]} << (8 * i);
        EXPECT_EQ(record->magic, magic);
        // The file went through the buffer, not into it.
        EXPECT_LE(buffer.capacity(), std::size_t{1} << 20);
    }
}

TEST(FileRecords, RelativePathsUseSlashesAndStayInsideTheRoot) {
    const std::filesystem::path root = "/data/disc";
    EXPECT_EQ(relative_path_text(root, root / "BIN" / "ravlo3k.exe").value(), "BIN/ravlo3k.exe");
    EXPECT_EQ(relative_path_text("/data/disc/", root / "a").value(), "a");
    EXPECT_EQ(relative_path_text(".", std::filesystem::path(".") / "x" / "y").value(), "x/y");
    EXPECT_EQ(relative_path_text(root, root / "odd\\name").value(), "odd/name");
#ifdef _WIN32
    // Windows names are UTF-16: there the malformed form is a surrogate without its pair.
    EXPECT_EQ(relative_path_text(root, root / L"bad\xD800" / L"\xDC00x").value(), "\"bad\\uD800/\\uDC00x\"");
    EXPECT_EQ(relative_path_text(root, root / L"pair\xD83D\xDE00").value(), "pair\xF0\x9F\x98\x80");
    // Drive letters and back-slashes, which a Windows user types.
    EXPECT_EQ(relative_path_text("C:\\game\\", "C:\\game\\DATA\\cg.rom").value(), "DATA/cg.rom");
    EXPECT_EQ(relative_path_text("C:/game", "C:\\game\\BIN/x.exe").value(), "BIN/x.exe");
    auto other_drive = relative_path_text("C:\\game", "D:\\game\\a");
    ASSERT_FALSE(other_drive);
    EXPECT_EQ(other_drive.error().message(), "D:\\game\\a is not inside C:\\game");
#else
    EXPECT_EQ(relative_path_text(root, root / "bad\xff" / "ok").value(), "\"bad\\xFF/ok\"");
#endif
    auto outside = relative_path_text(root, "/data/other/a");
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().message(), "/data/other/a is not inside /data/disc");
}

TEST(FileRecords, WalksDepthFirstInByteOrderOfNames) {
    testkit::TempDir dir;
    std::filesystem::create_directories(dir / "a" / "deep");
    for (const char* name : {"a.txt", "a0", "Autorun.bmp", "AUTORUN.INF", "a/z", "a/deep/x", "a/B"})
        write_file(dir / name, ascii("x"));
#ifndef _WIN32
    // Symbolic links need a privilege on Windows (and Wine makes none).
    std::filesystem::create_directory_symlink(dir / "a", dir / "link");
#endif

    auto files = walk_files(dir.path());
    ASSERT_TRUE(files);
    std::vector<std::string> relative;
    for (const auto& f : *files) relative.push_back(relative_path_text(dir.path(), f).value());
    // A symbolic link to a folder is a file of the walk, not walked into.
#ifdef _WIN32
    EXPECT_EQ(relative, (std::vector<std::string>{"AUTORUN.INF", "Autorun.bmp", "a/B", "a/deep/x",
                                                  "a/z", "a.txt", "a0"}));
    // A folder cannot be read as a file; the C runtime refuses to open it at all.
    const std::vector<std::filesystem::path> folder = {dir / "a"};
    auto records = collect_file_records(dir.path(), folder);
    ASSERT_FALSE(records);
    EXPECT_EQ(records.error().short_form(), "reading " + path_display_text(dir / "a") + ": Permission denied (os error 13)");
#else
    EXPECT_EQ(relative, (std::vector<std::string>{"AUTORUN.INF", "Autorun.bmp", "a/B", "a/deep/x",
                                                  "a/z", "a.txt", "a0", "link"}));

    auto records = collect_file_records(dir.path(), *files);
    ASSERT_FALSE(records);  // the link names a folder, which cannot be read as a file
    EXPECT_EQ(records.error().short_form(), "reading " + path_display_text(dir / "link") + ": Is a directory (os error 21)");
#endif

    auto absent = walk_files(dir / "absent");
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().message(), "No such file or directory (os error 2)");
}

#ifndef _WIN32
// Inventory and manifest walks take regular files and folders only: a link (which may lead out
// of the root) and a FIFO (whose read would wait for ever) are left out and listed.
TEST(FileRecords, WalkLeavesOutLinksAndSpecialFilesWhenAskedTo) {
    const testkit::TempDir dir;
    std::filesystem::create_directories(dir / "a");
    write_file(dir / "a" / "file", ascii("x"));
    std::filesystem::create_directory_symlink(dir / "a", dir / "folder-link");
    std::filesystem::create_symlink("/etc/hostname", dir / "a" / "outside-link");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::vector<LeftOutEntry> left_out;
    auto files = walk_files(dir.path(), &left_out);
    ASSERT_TRUE(files) << files.error().long_form();
    EXPECT_EQ(*files, (std::vector<std::filesystem::path>{dir / "a" / "file"}));
    ASSERT_EQ(left_out.size(), 3u);
    EXPECT_EQ(left_out[0].path, dir / "a" / "outside-link");
    EXPECT_EQ(left_out[0].kind, "a symbolic link");
    EXPECT_EQ(left_out[1].path, dir / "fifo");
    EXPECT_EQ(left_out[1].kind, "a special file");
    EXPECT_EQ(left_out[2].path, dir / "folder-link");
    EXPECT_EQ(left_out[2].kind, "a symbolic link");
    // The whole command finishes and lists only the file.
    std::ostringstream out;
    ASSERT_TRUE(run_manifest(dir.path(), "pc", out));
    EXPECT_NE(out.str().find("path = \"a/file\""), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find("link"), std::string::npos) << out.str();
}
#endif

TEST(FileRecords, PrintableAsciiKeepsOnlyVisibleCharacters) {
    EXPECT_EQ(printable_ascii(Bytes{0x4d, 0x5a, 0x00, 0x20, 0x21, 0x7e, 0x7f, 0xff}), "MZ..!~..");
    EXPECT_EQ(printable_ascii({}), "");
}

TEST(LineFields, SplitsCsvRowsLiterally) {
    using Rows = std::vector<std::vector<std::string>>;
    struct Case {
        std::string_view text;
        Rows rows;
    };
    const Case cases[] = {
        {"a,b\r\n\nc,", {{"a", "b"}, {"c", ""}}},
        {"", {}},
        {"\r\n\n", {}},
        {" x , \"y,z\"\n", {{" x ", " \"y", "z\""}}},
        {"last\r", {{"last\r"}}},  // a CR counts as a line end only before LF
        {",", {{"", ""}}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_csv_row(c.text), c.rows) << c.text;
}

TEST(LineFields, ReadsNumberedFieldsWithTheLineInErrors) {
    const std::string_view line = "tile 12 -7 +3 x";
    const std::vector<std::string_view> fields = {"tile", "12", "-7", "+3", "x"};
    EXPECT_EQ(line_number_field(fields, line, 1).value(), 12);
    EXPECT_EQ(line_number_field(fields, line, 2).value(), -7);
    EXPECT_EQ(line_number_field(fields, line, 3).value(), 3);

    auto bad = line_number_field(fields, line, 4);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().long_form(),
              "bad number in: tile 12 -7 +3 x\n\nCaused by:\n    invalid digit found in string");
    auto short_line = line_number_field(fields, line, 5);
    ASSERT_FALSE(short_line);
    EXPECT_EQ(short_line.error().long_form(), "short line: tile 12 -7 +3 x");
}

}  // namespace
}  // namespace vantrel::tools
