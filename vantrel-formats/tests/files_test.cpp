#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vantrel/base/files.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

TEST(FindFileIgnoringCase, RegularFilesByAsciiCaseOnly) {
    testkit::TempDir dir;
    testkit::write_file(dir / "Data1.Cab", testkit::ascii("cab"));
    testkit::write_file(dir / "\xC3\xA9t\xC3\xA9.bin", testkit::ascii("summer"));  // é lower case
    fs::create_directories(dir / "CG1.ROM");  // a folder is never the file
    struct Case {
        const char* name;
        fs::path folder;
        std::string wanted;
        std::optional<fs::path> found;
    };
    const Case cases[] = {
        {"other case", dir.path(), "DATA1.CAB", dir / "Data1.Cab"},
        {"same case", dir.path(), "Data1.Cab", dir / "Data1.Cab"},
        {"ASCII only: É is not é", dir.path(), "\xC3\x89T\xC3\x89.BIN", std::nullopt},
        {"non-ASCII bytes equal", dir.path(), "\xC3\xA9T\xC3\xA9.BIN", dir / "\xC3\xA9t\xC3\xA9.bin"},
        {"a folder of the name", dir.path(), "cg1.rom", std::nullopt},
        {"empty name", dir.path(), "", std::nullopt},
        {"a path, not a name", dir.path(), "./Data1.Cab", std::nullopt},
        {"no such folder", dir / "missing", "x", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(find_file_ignoring_case(c.folder, c.wanted), c.found) << c.name;
}

// A name that is text stands as it is; any other is quoted with escapes that map back to the
// same name, and only the text the writer gives maps back at all.
#ifndef _WIN32
// A pipe or a device would block the read or never end: both readers refuse what is not a
// regular file before reading, and read a regular one (through a link too) as before.
TEST(ReadWholeFile, RefusesWhatIsNotARegularFile) {
    testkit::TempDir dir;
    const fs::path pipe = dir / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    testkit::write_file(dir / "file", testkit::ascii("bytes"));
    fs::create_symlink(dir / "file", dir / "link");
    std::vector<std::uint8_t> buffer(4);
    for (const fs::path& refused : {pipe, fs::path("/dev/zero")}) {
        auto whole = read_whole_file(refused);
        ASSERT_FALSE(whole) << refused;
        EXPECT_EQ(whole.error().message(), "not a regular file") << refused;
        auto pieces = read_file_in_pieces(refused, buffer, [](std::span<const std::uint8_t>) {});
        ASSERT_FALSE(pieces) << refused;
        EXPECT_EQ(pieces.error().message(), "not a regular file") << refused;
    }
    auto folder = read_whole_file(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message(), "Is a directory (os error 21)");
    auto linked = read_whole_file(dir / "link");
    ASSERT_TRUE(linked);
    EXPECT_EQ(*linked, testkit::ascii("bytes"));
}
#endif

TEST(PathDisplayText, QuotesWhatIsNotTextAndMapsItBack) {
#ifdef _WIN32
    struct Case {
        fs::path name;
        std::string shown;
    };
    const Case cases[] = {
        {L"plain.txt", "plain.txt"},
        {L"\x65e5\x672c", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {L"pair\xD83D\xDE00", "pair\xF0\x9F\x98\x80"},
        {L"bad\xD800", R"("bad\uD800")"},
        {L"\xDC00lead", R"("\uDC00lead")"},
        {L"\"q", R"("\"q")"},
        {L"a\\b\xDFFF", R"("a\\b\uDFFF")"},
        // Control characters are escaped by their UTF-8 bytes, beside a lone surrogate too.
        {L"x\nprogress 1", R"("x\x0Aprogress 1")"},
        {L"t\x1B]0;x\x07", R"("t\x1B]0;x\x07")"},
        {L"c1\x009B", R"("c1\xC2\x9B")"},
        {L"\x001B\xD800", R"("\x1B\uD800")"},
    };
#else
    struct Case {
        fs::path name;
        std::string shown;
    };
    const Case cases[] = {
        {"plain.txt", "plain.txt"},
        {"", ""},
        {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"mid\"quote", "mid\"quote"},
        {"back\\slash", "back\\slash"},
        {"caf\xE9", R"("caf\xE9")"},
        {"\"lead", R"("\"lead")"},
        {"\"", R"("\"")"},
        {"a\\b\xFF", R"("a\\b\xFF")"},
        // Overlong, surrogate, too high and cut-short sequences are bytes, not text.
        {"\xC0\xAF", R"("\xC0\xAF")"},
        {"\xED\xA0\x80", R"("\xED\xA0\x80")"},
        {"\xF4\x90\x80\x80", R"("\xF4\x90\x80\x80")"},
        {"\xE6\x97", R"("\xE6\x97")"},
        {"ok\xE6\x97\xA5\xFE", "\"ok\xE6\x97\xA5\\xFE\""},
        // Control characters are escaped by their bytes, the C1 ones (two bytes) too.
        {"x\nprogress 1", R"("x\x0Aprogress 1")"},
        {"t\x1B]0;x\x07", R"("t\x1B]0;x\x07")"},
        {"c1\xC2\x9B", R"("c1\xC2\x9B")"},
        {"\x7F\xFF", R"("\x7F\xFF")"},
    };
#endif
    for (const auto& c : cases) {
        EXPECT_EQ(path_display_text(c.name), c.shown) << c.shown;
        const auto back = path_from_display_text(c.shown);
        ASSERT_TRUE(back) << c.shown;
        EXPECT_EQ(back->native(), c.name.native()) << c.shown;
    }
    // Quoted texts the writer never gives: unknown or short escapes, lower-case digits, an
    // escaped byte that is text after all, a quote left bare, no closing quote.
    for (const std::string_view refused : {R"("a\q")", R"("a\x4")", R"("a\xe9")", R"("a\x41")", R"("a"b")", R"("open)",
                                           "\"a\nb\"", R"("\xC2\xA0")",
                                           R"(")", R"("tail\")", R"("plain")"})
        EXPECT_FALSE(path_from_display_text(refused)) << refused;
#ifndef _WIN32
    // Nor a plain text that is not UTF-8: the writer quotes such a name.
    EXPECT_FALSE(path_from_display_text("caf\xE9"));
#endif
}

// Names from a disc or a data file, as messages show them: one line, no byte a terminal acts
// on, every byte still to be read off the text.
TEST(NameDisplayText, HostileNamesStandOnOneLineWithTheirControlBytesVisible) {
    struct Case {
        std::string name, shown;
    };
    const Case cases[] = {
        {"BIN/ravlo3k.exe", "BIN/ravlo3k.exe"},
        {"x\nprogress 1 Game data imported and verified", R"("x\x0Aprogress 1 Game data imported and verified")"},
        {"\r\n", R"("\x0D\x0A")"},
        {"parts\x1B]0;x\x07R1.rom", R"("parts\x1B]0;x\x07R1.rom")"},
        {"\x1B[2J\x1B[31mred", R"("\x1B[2J\x1B[31mred")"},
        {"bell\x07", R"("bell\x07")"},
        {std::string("nul\0x", 5), R"("nul\x00x")"},
        {"csi\xC2\x9B" "31m", R"("csi\xC2\x9B31m")"},
        {"del\x7F", R"("del\x7F")"},
        {"caf\xE9", R"("caf\xE9")"},
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},  // U+FFFD, which the decoders put for what they cannot read
        {"../../etc/passwd", "../../etc/passwd"},
        {"..", ".."},
        {"C:\\Windows\\evil.dll", "C:\\Windows\\evil.dll"},
        {"tab\there\\", R"("tab\x09here\\")"},
        {"\"quoted\"", R"("\"quoted\"")"},
    };
    for (const Case& c : cases) {
        const std::string shown = name_display_text(c.name);
        EXPECT_EQ(shown, c.shown) << c.shown;
        for (const char b : shown) {
            const auto u = static_cast<unsigned char>(b);
            EXPECT_FALSE(u < 0x20 || u == 0x7F) << c.shown;
        }
        EXPECT_EQ(shown.find("\xC2\x9B"), std::string::npos) << c.shown;
#ifndef _WIN32
        const auto back = path_from_display_text(shown);
        ASSERT_TRUE(back) << c.shown;
        EXPECT_EQ(back->native(), c.name) << c.shown;
#endif
    }
}

TEST(NativePathText, WindowsPathsAreShownWithBackslashes) {
    struct Case {
        const char* path;
        const char* windows;  // what a Windows user reads; elsewhere the path stands as given
    };
    const Case cases[] = {
        {"C:/Users/Zo\u00eb/game", "C:\\Users\\Zo\u00eb\\game"},
        {"C:\\Users/me\\AppData/Roaming/vantrel/config.toml", "C:\\Users\\me\\AppData\\Roaming\\vantrel\\config.toml"},
        {"C:\\already\\native", "C:\\already\\native"},
        {"//server/share/disc.iso", "\\\\server\\share\\disc.iso"},
        {"out/texpacks/esrgan/.work/in", "out\\texpacks\\esrgan\\.work\\in"},
        {"Z:/tmp/\u30c7\u30fc\u30bf/", "Z:\\tmp\\\u30c7\u30fc\u30bf\\"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const Case& c : cases) {
#ifdef _WIN32
        EXPECT_EQ(native_path_text(path_from_text(c.path)), c.windows) << c.path;
#else
        // A backslash is a name's own character here.
        EXPECT_EQ(native_path_text(path_from_text(c.path)), c.path) << c.path;
#endif
    }
}

}  // namespace
}  // namespace vantrel
