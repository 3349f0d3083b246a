// The texture export's files and the PNG writer's failures, in process on small data folders.

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "export/export.hpp"
#include "image/png_writer.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/formats/png.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/data_files.hpp"

namespace vantrel::tools::exports {
namespace {

namespace fs = std::filesystem;
using testkit::Bytes;

// The constructor creates only the DATA folder, so the output folder appears only if an export
// makes it. The temporary folder must stay the first member, because the paths after it are built
// from it.
struct DataFolder {
    testkit::TempDir dir;
    DataPaths paths{dir / "DATA", dir / "BIN"};
    fs::path out = dir / "E";
    DataFolder() { fs::create_directories(paths.data); }
};

// Twelve pages are page00 to page11; a folder that already holds files is written over file by
// file, and what the export does not write stays.
TEST(ExportTextures, EveryPageByItsNumberOverWhatIsThere) {
    DataFolder f;
    std::vector<TexPage> pages;
    // Page i holds the single texel i + 1, so no two pages look alike and a page saved under the
    // wrong number is noticed.
    for (std::uint16_t i = 0; i < 12; ++i) pages.push_back(TexPage{{static_cast<std::uint16_t>(i + 1)}, 1, 1});
    const TexRect rects[] = {{300, 11, 1, 2, 3, 4}};
    testkit::write_file(f.paths.data / "TexBig.ROM", testkit::tex_rom(rects, pages));
    // One byte is no valid texture file, so success shows that this name was passed over; the
    // mixed case of TexBig.ROM is accepted and becomes a lower-case folder.
    testkit::write_file(f.paths.data / "notatex.rom", Bytes{1});
    const fs::path folder = f.out / "tex" / "texbig";
    fs::create_directories(folder);
    testkit::write_file(folder / "page00.png", Bytes{1, 2, 3});
    testkit::write_file(folder / "page12.png", Bytes{4});

    auto count = export_textures(f.paths, f.out);
    ASSERT_TRUE(count) << count.error().long_form();
    EXPECT_EQ(*count, 12u);
    for (std::size_t i = 0; i < 12; ++i) {
        const Bytes rgba = tex_page_image(pages[i]);
        // The expected file comes from the same PNG writer, so this checks numbering and pixels,
        // not the PNG encoding.
        EXPECT_EQ(testkit::read_file(folder / fmt::format("page{:02}.png", i)), *png_file_rgba(1, 1, rgba)) << i;
    }
    EXPECT_EQ(testkit::read_file(folder / "page12.png"), Bytes{4});
    const Bytes csv = testkit::read_file(folder / "rects.csv");
    EXPECT_EQ(std::string(csv.begin(), csv.end()),
              "rect_id,page,u,v,w_minus_1,h_minus_1 (1/256 page units)\n300,11,1,2,3,4\n");
}

TEST(ExportTextures, NoTextureFilesWriteNothing) {
    DataFolder f;
    // An empty file would fail to parse, so a count of 0 without an error means it was not read as
    // a texture.
    testkit::write_file(f.paths.data / "effect.rom", Bytes{});
    auto count = export_textures(f.paths, f.out);
    ASSERT_TRUE(count) << count.error().long_form();
    EXPECT_EQ(*count, 0u);
    EXPECT_FALSE(fs::exists(f.out));
}

TEST(ExportTextures, ParseErrorsNameTheFile) {
    DataFolder f;
    testkit::write_file(f.paths.data / "texBad.rom", Bytes{1});
    auto count = export_textures(f.paths, f.out);
    ASSERT_FALSE(count);
    // The message is the file name alone, and the parse error is kept beneath it as the one cause.
    EXPECT_EQ(count.error().message(), "texBad.rom");
    EXPECT_EQ(count.error().cause_count(), 1u);
}

TEST(ExportTextures, SavePngRefusesShortPixelsAndNamesThePathItCannotWrite) {
    const testkit::TempDir dir;
    // Four pixels of four bytes need 16, so 15 is one short, and no file may be left behind.
    auto short_pixels = save_png(dir / "a.png", 2, 2, Bytes(15, 0));
    ASSERT_FALSE(short_pixels);
    EXPECT_EQ(short_pixels.error().short_form(), "image size mismatch");
    EXPECT_FALSE(fs::exists(dir / "a.png"));

    // A folder of that name makes the write fail whatever rights the test runs with.
    fs::create_directories(dir / "taken.png");
    auto unwritable = save_png(dir / "taken.png", 1, 1, Bytes(4, 0));
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().message(), "writing " + path_text(dir / "taken.png"));
    EXPECT_GE(unwritable.error().cause_count(), 1u);

    // Extra bytes are not an error: the picture takes what it needs.
    ASSERT_TRUE(save_png(dir / "b.png", 1, 1, Bytes(8, 7)));
    // One pixel uses the first four of the eight bytes.
    EXPECT_EQ(testkit::read_file(dir / "b.png"), *png_file_rgba(1, 1, Bytes(4, 7)));
}

}  // namespace
}  // namespace vantrel::tools::exports
