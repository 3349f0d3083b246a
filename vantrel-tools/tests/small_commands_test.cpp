/*
 * Runs the strings and pack-rgba commands inside the test process and checks exit status, standard
 * output and standard error as exact text. Tests that need files build them in a temporary folder,
 * from byte lists and encode_png or with iconv and /usr/bin/python3, which must be installed.
 * Arguments go through small_commands_run to run_tools, and packed output is read back from disk
 * and compared with the source pixels.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "main/tools_main.hpp"
#include "main/usage.hpp"
#include "release/small_commands.hpp"
#include "vantrel/formats/png.hpp"
#include "vantrel/image/rgba.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel::tools {
namespace {

using testkit::Bytes;
using testkit::ascii;

struct SmallCommandsOutcome {
    int status;
    std::string out;
    std::string err;
};

// The arguments begin with the command name; no program name goes before it.
SmallCommandsOutcome small_commands_run(std::vector<std::string> args) {
    std::ostringstream out, err;
    const int status = run_tools(args, out, err);
    return {status, out.str(), err.str()};
}

// The offset is lower-case hex, zero-padded to eight digits, and widens rather than being cut: 1
// << 32 takes nine. A line feed becomes a backslash and n so that a run stays on one output line,
// while tab and carriage return pass unchanged.
TEST(StringsListing, LineShowsTheOffsetInAtLeastEightDigitsAndLineFeedsEscaped) {
    struct Case {
        std::uint64_t offset;
        std::string text;
        std::string line;
    };
    const Case cases[] = {
        {16, "abc", "00000010  abc\n"},
        {0xABCDEF, "x", "00abcdef  x\n"},
        {0xFFFFFFFF, "x", "ffffffff  x\n"},
        {std::uint64_t{1} << 32, "x", "100000000  x\n"},
        {0xFEDCBA9876543210, "x", "fedcba9876543210  x\n"},
        {0, "one\ntwo\n", "00000000  one\\ntwo\\n\n"},
        {0, "tab\there\rcr", "00000000  tab\there\rcr\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(strings_line(c.offset, c.text), c.line);
}

TEST(StringsCommand, ListsRunsByTheMinimumAndTheShiftJisFlag) {
    testkit::TempDir work;
    Bytes ascii_file = ascii("hello world");
    ascii_file.push_back(0);
    // The text fills bytes 0 to 10 and the zero byte is 11, so 0x01 is at 12, A at 13, 0x02 at 14
    // and b at 15. Hence 0000000d and 0000000f below.
    for (std::uint8_t b : {'\x01', 'A', '\x02', 'b', '\xff'}) ascii_file.push_back(b);
    // Sixteen 0xFF bytes push the text to offset 0x10. The line feed sits inside the run and must
    // not end it.
    const Bytes padded_line = [] {
        Bytes b(16, 0xFF);
        const Bytes text = ascii("line one\nline two");
        b.insert(b.end(), text.begin(), text.end());
        return b;
    }();
    // "日本語のテキスト" in Shift-JIS, after an ASCII run.
    Bytes utf8 = ascii("plain ascii");
    // ASCII letters and zero bytes stay single bytes through the conversion, so the Japanese text
    // begins at 11 + 2 = 13, or 0000000d, in jp.bin too.
    utf8.insert(utf8.end(), {0, 0});
    const Bytes jp_text = ascii("日本語のテキスト");
    utf8.insert(utf8.end(), jp_text.begin(), jp_text.end());
    testkit::write_file(work / "jp.utf8", utf8);
    int status = -1;
    testkit::run_command("iconv -f UTF-8 -t SHIFT_JIS '" + (work / "jp.utf8").string() + "' > '" +
                             (work / "jp.bin").string() + "'",
                         &status);
    ASSERT_EQ(status, 0);
    testkit::write_file(work / "ascii.bin", ascii_file);
    testkit::write_file(work / "line.bin", padded_line);
    testkit::write_file(work / "empty.bin", {});
    const std::string a = (work / "ascii.bin").string(), j = (work / "jp.bin").string();
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // "hello world" has 11 characters, so a minimum of 12 lists nothing. Without --min the
    // one-letter runs are left out. --jp drops the plain ASCII runs even at a minimum of 1, and an
    // empty file succeeds with no output.
    const Case cases[] = {
        {{"strings", a}, "00000000  hello world\n"},
        {{"strings", a, "--min", "1"}, "00000000  hello world\n0000000d  A\n0000000f  b\n"},
        {{"strings", a, "--jp"}, ""},
        {{"strings", a, "--min", "1", "--jp"}, ""},
        {{"strings", a, "--min", "12"}, ""},
        {{"strings", j}, "00000000  plain ascii\n0000000d  日本語のテキスト\n"},
        {{"strings", j, "--jp"}, "0000000d  日本語のテキスト\n"},
        {{"strings", (work / "line.bin").string()}, "00000010  line one\\nline two\n"},
        {{"strings", (work / "empty.bin").string(), "--min", "1"}, ""},
    };
    for (const auto& c : cases) {
        const SmallCommandsOutcome r = small_commands_run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[1] << " " << c.args.size();
        EXPECT_EQ(r.err, "");
    }
    const SmallCommandsOutcome missing = small_commands_run({"strings", (work / "none.bin").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Error: reading " + (work / "none.bin").string() +
                               "\n\nCaused by:\n    No such file or directory (os error 2)\n");
}

TEST(PackRgbaCommand, PacksAPictureAndReportsTheBytesWritten) {
    testkit::TempDir work;
    // 6 x 4 pixels at 4 bytes each make 96 bytes. 13 is odd, so i * 13 modulo 256 does not repeat
    // within them (i = 20 gives 260, stored as 4), and a swapped channel, pixel or row shows up.
    Bytes rgba(6 * 4 * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 13);
    testkit::write_file(work / "in.png", encode_png(6, 4, rgba));
    const std::string out_path = (work / "out.vtpk").string();
    const SmallCommandsOutcome r = small_commands_run({"pack-rgba", (work / "in.png").string(), out_path});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes packed = testkit::read_file(out_path);
    EXPECT_EQ(r.out, fmt::format("wrote {} ({} bytes)\n", out_path, packed.size()));
    auto read = image::read_packed_rgba(packed);
    ASSERT_TRUE(read);
    image::RgbaImage expected{rgba, 6, 4};
    // The packed format keeps fully transparent pixels as transparent black.
    for (std::size_t i = 0; i < rgba.size(); i += 4)
        if (rgba[i + 3] == 0) std::fill_n(expected.pixels.begin() + static_cast<std::ptrdiff_t>(i), 4, 0);
    EXPECT_EQ(*read, expected);
}

TEST(PackRgbaCommand, RgbPictureGivesOpaquePixels) {
    testkit::TempDir work;
    // PIL-free: python3's zlib and struct write a colour-type-2 file.
    const std::string script = R"py(
import struct, sys, zlib
def chunk(t, d):
    return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
rows = b"".join(b"\0" + bytes([(x * 40 + y) % 256 for x in range(9)]) for y in range(2))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 3, 2, 8, 2, 0, 0, 0)) \
    + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
)py";
    // Each of the two scanlines is a filter byte 0, meaning unfiltered, then 9 bytes for 3 RGB
    // pixels. Byte k of row y is (k * 40 + y) % 256, which the loop at the end works out again.
    testkit::write_file(work / "make.py", ascii(script));
    int status = -1;
    testkit::run_command("/usr/bin/python3 '" + (work / "make.py").string() + "' '" +
                             (work / "rgb.png").string() + "'",
                         &status);
    ASSERT_EQ(status, 0);
    const SmallCommandsOutcome r = small_commands_run({"pack-rgba", (work / "rgb.png").string(), (work / "o").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto read = image::read_packed_rgba(testkit::read_file(work / "o"));
    ASSERT_TRUE(read);
    // Asserted rather than expected, because the loop below indexes 3 * 2 * 4 = 24 bytes on the
    // strength of these sizes.
    ASSERT_EQ(read->width, 3u);
    ASSERT_EQ(read->height, 2u);
    // For p = 5, x is 2 and y is 1; its blue byte is k = 2 * 3 + 2 = 8, giving (8 * 40 + 1) % 256
    // = 65.
    for (std::size_t p = 0; p < 6; ++p) {
        const std::size_t x = p % 3, y = p / 3;
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_EQ(read->pixels[p * 4 + c], ((x * 3 + c) * 40 + y) % 256);
        EXPECT_EQ(read->pixels[p * 4 + 3], 255) << p;
    }
}

TEST(PackRgbaCommand, FailuresBeforeWritingLeaveNoOutput) {
    testkit::TempDir work;
    testkit::write_file(work / "text.png", ascii("plain text, not an image"));
    // 65536 is one past the largest side. The pixel data is complete, so the side length alone is
    // at fault, tried on each axis.
    testkit::write_file(work / "wide.png", encode_png(65536, 1, Bytes(65536 * 4, 200)));
    testkit::write_file(work / "tall.png", encode_png(1, 65536, Bytes(65536 * 4, 200)));
    testkit::write_file(work / "fine.png", encode_png(1, 1, Bytes(4, 200)));
    // 65535 passes the side limit, so this picture gets as far as the check of its claimed size
    // against the file's length.
    testkit::write_file(work / "edited.png", encode_png(65535, 65535, {}));
    // The bytes are those of fine.png, so the refusal has to come from the extension.
    testkit::write_file(work / "fine.bmp", encode_png(1, 1, Bytes(4, 200)));
    const std::string out = (work / "out").string();
    const std::string missing = "missing argument\n\n" + std::string(usage_text());
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // Every failure to read the picture names it.
    const auto about = [](const std::filesystem::path& file, const std::string& cause) {
        return file.string() + "\n\nCaused by:\n    " + cause;
    };
    // The last case puts the output inside fine.png, a regular file, so making the parent folder
    // fails. That error has two causes, which are printed numbered 0 and 1, whereas a single cause
    // is printed bare.
    const Case cases[] = {
        // The decoder's error comes before the missing output operand.
        {{"pack-rgba", (work / "text.png").string()}, about(work / "text.png", "Not a PNG file")},
        {{"pack-rgba", (work / "text.png").string(), out}, about(work / "text.png", "Not a PNG file")},
        {{"pack-rgba", (work / "wide.png").string(), out},
         about(work / "wide.png", "65536 x 1 pixels: more than 65535 pixels a side")},
        {{"pack-rgba", (work / "tall.png").string(), out},
         about(work / "tall.png", "1 x 65536 pixels: more than 65535 pixels a side")},
        // A header edited to the largest sides, over a file of a few bytes.
        {{"pack-rgba", (work / "edited.png").string(), out},
         about(work / "edited.png", fmt::format("65535 x 65535 pixels: more than a {}-byte PNG file can hold",
                                                encode_png(65535, 65535, {}).size()))},
        {{"pack-rgba", (work / "fine.bmp").string(), out},
         about(work / "fine.bmp", "unsupported image format \".bmp\" (only PNG files are read)")},
        {{"pack-rgba", (work / "none.png").string(), out},
         about(work / "none.png", "No such file or directory (os error 2)")},
        {{"pack-rgba", (work / "fine.png").string()}, missing},
        // Missing folders are made; a file where a folder should be is refused, naming both.
        {{"pack-rgba", (work / "fine.png").string(), (work / "fine.png" / "o").string()},
         "writing " + (work / "fine.png" / "o").string() + "\n\nCaused by:\n    0: " + (work / "fine.png").string() +
             "\n    1: Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        const SmallCommandsOutcome r = small_commands_run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Error: " + c.error + "\n") << c.args[1];
        // The cases share one output path, so a file left behind by one would also fail those
        // after it.
        EXPECT_FALSE(std::filesystem::exists(out)) << c.args[1];
    }
}

}  // namespace
}  // namespace vantrel::tools

namespace vantrel::tools {
namespace {

// Both pixels are opaque, so the clearing of fully transparent pixels does not come into play and
// the bytes read back equal the input.
TEST(PackRgbaCommand, PacksThePixelsOfAPngFile) {
    testkit::TempDir work;
    testkit::write_file(work / "in.png", encode_png(2, 1, Bytes{1, 2, 3, 255, 4, 5, 6, 255}));
    const std::string out_path = (work / "out").string();
    const SmallCommandsOutcome r = small_commands_run({"pack-rgba", (work / "in.png").string(), out_path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(image::read_packed_rgba(testkit::read_file(out_path))->pixels, (Bytes{1, 2, 3, 255, 4, 5, 6, 255}));
}

}  // namespace
}  // namespace vantrel::tools
