/*
 * Checks that loading a scene's texture ROM swaps in pictures from a texture pack, page by page,
 * and keeps the original page when a picture is missing or unusable. Each test writes a small ROM
 * into a temporary game folder, puts QOI pictures in the pack folder beside it, and loads the ROM
 * into a store. It then compares the pages in the store and the warnings on stderr. A bad picture
 * gives a warning and the load succeeds, while a missing or damaged ROM fails the load.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "vantrel/base/files.hpp"
#include "vantrel/formats/qoi.hpp"
#include "vantrel/play/scene/scene_textures.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/data_files.hpp"

// The reference codec of the format's authors, as Debian ships it: the pack pages are not
// written by our own encoder.
#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

namespace vantrel::scene {
namespace {

namespace fs = std::filesystem;
using testkit::Bytes;
using testkit::TempDir;

// w × h pixels, each (x, y, seed, 255).
Bytes picture(std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
    Bytes px;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            px.insert(px.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), seed, 255});
    return px;
}

// Encodes the same pixels that picture returns for these arguments, so a test can compare a loaded
// page with picture directly.
Bytes reference_qoi(std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
    const Bytes px = picture(w, h, seed);
    const qoi_desc desc{w, h, 4, QOI_SRGB};
    int len = 0;
    void* out = qoi_encode(px.data(), &desc, &len);
    if (out == nullptr) throw std::runtime_error("qoi.h refused to encode");
    Bytes bytes(static_cast<std::uint8_t*>(out), static_cast<std::uint8_t*>(out) + len);
    // qoi_encode allocates its result with malloc and leaves it to the caller, so the bytes are
    // copied out first and then released with free.
    std::free(out);
    return bytes;
}

// A game folder whose DATA holds `rom` with `pages` pages of w × h, and a pack folder beside it.
struct PackFixture {
    // The folder has to be declared first, since dirs and pack are derived from its path.
    TempDir dir;
    play::GameDirs dirs = play::game_dirs_at(dir.path());
    fs::path pack = dir.path() / "pack";

    PackFixture(const std::string& rom, std::size_t pages, std::uint16_t w, std::uint16_t h) {
        fs::create_directories(dirs.data);
        // Every texel is 0xFFFF, which loads as 255 in all four channels. An original page is thus
        // easy to tell from a pack picture, whose first pixel starts with 0, 0.
        std::vector<TexPage> p(pages, TexPage{std::vector<std::uint16_t>(std::size_t{w} * h, 0xFFFF), w, h});
        const std::vector<TexRect> rects = {TexRect{.rect_id = 1, .page = 0, .u = 0, .v = 0, .w_minus_1 = 255, .h_minus_1 = 255}};
        testkit::write_file(dirs.data / rom, testkit::tex_rom(rects, p));
        dirs.texture_pack = pack;
    }
    // The path is relative to the pack folder, and the folders on the way are made as needed. The
    // constructor does not create the pack folder itself.
    void put(const std::string& relative, const Bytes& bytes) const {
        fs::create_directories((pack / relative).parent_path());
        testkit::write_file(pack / relative, bytes);
    }
};

TEST(TexturePack, TakesWholeMultiplesOfThePage) {
    struct Case {
        std::uint32_t w, h;
        bool taken;
    };
    // Both sides must grow by the same whole factor. 12x12 is three times 4x4, while 8x4 doubles
    // one side only, 2x2 is smaller and 6x6 is one and a half times.
    const Case cases[] = {
        {8, 8, true}, {4, 4, true}, {12, 12, true}, {8, 4, false}, {4, 8, false}, {2, 2, false}, {6, 6, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}x{}", c.w, c.h));
        PackFixture f("texR1.rom", 2, 4, 4);
        // The pack folder is the ROM's name in lower case without its extension, and pages count
        // from 0, so page01 is the second page.
        f.put("texr1/page01.qoi", reference_qoi(c.w, c.h, 7));
        world::WorldAssets store;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(load_scene_textures(f.dirs, store, "texR1.rom"));
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(store.pages.size(), 2u);
        // Page 0 has no picture in the pack: kept without a word.
        EXPECT_EQ(store.pages[0].width, 4u);
        // 4 × 4 pixels of 4 bytes make 64 bytes, all 255.
        EXPECT_EQ(store.pages[0].pixels, std::vector<std::uint8_t>(64, 255));
        if (c.taken) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(store.pages[1].width, c.w);
            EXPECT_EQ(store.pages[1].height, c.h);
            EXPECT_EQ(store.pages[1].pixels, picture(c.w, c.h, 7));
        } else {
            EXPECT_EQ(err, fmt::format("warning: texture pack: texr1/page01.qoi is {}\u00d7{}, not a whole multiple "
                                       "of the original 4\u00d74; keeping the original\n",
                                       c.w, c.h));
            EXPECT_EQ(store.pages[1].width, 4u);
            EXPECT_EQ(store.pages[1].pixels, std::vector<std::uint8_t>(64, 255));
        }
    }
}

TEST(TexturePack, BadPicturesCostOnlyTheirPage) {
    // 124 pages make 123 the last index, which covers a page number of three digits. Pages of 1x1
    // let any square picture pass the whole-multiple rule.
    PackFixture f("texTR3.rom", 124, 1, 1);
    f.put("textr3/page12.qoi", reference_qoi(2, 2, 12));
    f.put("textr3/page123.qoi", reference_qoi(3, 3, 123));
    // A damaged picture, and one whose header asks for a side the GPU cannot hold (the rest of
    // the file is never decoded).
    Bytes damaged = reference_qoi(2, 2, 1);
    // QOI ends in an 8-byte marker, so cutting 9 bytes also takes the last byte of the pixel data.
    damaged.resize(damaged.size() - 9);
    f.put("textr3/page01.qoi", damaged);
    // The header's sides are big-endian: 0x00004000 is 16384 wide, and the height is 1. The size
    // limit is what gets reported, ahead of the whole-multiple rule.
    Bytes huge = {'q', 'o', 'i', 'f', 0, 0, 0x40, 0, 0, 0, 0, 1, 4, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    f.put("textr3/page02.qoi", huge);
    world::WorldAssets store;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(load_scene_textures(f.dirs, store, "texTR3.rom"));
    const std::string err = testing::internal::GetCapturedStderr();

    ASSERT_EQ(store.pages.size(), 124u);
    EXPECT_EQ(store.pages[12].width, 2u);
    EXPECT_EQ(store.pages[12].pixels, picture(2, 2, 12));
    EXPECT_EQ(store.pages[123].width, 3u);
    EXPECT_EQ(store.pages[1].width, 1u);
    EXPECT_EQ(store.pages[2].width, 1u);
    // The expected reason is taken from the decoder itself, so the test holds the warning's form
    // without fixing the decoder's wording.
    const std::string damaged_error = to_string(vantrel::qoi_decode(damaged).error());
    const std::string dir = path_text(f.pack / "textr3");
    EXPECT_EQ(err, fmt::format("warning: texture pack: {}/page01.qoi: {}\n"
                               "warning: texture pack: {}/page02.qoi: the picture is 16384\u00d71, larger than "
                               "8192 on a side\n",
                               dir, damaged_error, dir));
}

TEST(TexturePack, MissingPackOrRomAndTheRomsOwnErrors) {
    {
        PackFixture f("texR2.rom", 3, 2, 2);
        fs::remove_all(f.pack);
        world::WorldAssets store;
        testing::internal::CaptureStderr();
        // The name is given in another case than the file on the disk and must still be found.
        ASSERT_TRUE(load_scene_textures(f.dirs, store, "TEXR2.ROM"));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(store.pages.size(), 3u);
        // A second file's pages follow the first's, with the pack looked up per file.
        f.put("texr2/page00.qoi", reference_qoi(4, 4, 0));
        ASSERT_TRUE(load_scene_textures(f.dirs, store, "texR2.rom"));
        ASSERT_EQ(store.pages.size(), 6u);
        EXPECT_EQ(store.pages[0].width, 2u);
        // Index 3 is the first page of the second load and takes the 4x4 picture. Index 0 was
        // loaded before that picture existed and is left as it was.
        EXPECT_EQ(store.pages[3].width, 4u);
    }
    PackFixture f("texR1.rom", 1, 2, 2);
    // Two bytes are too few for a ROM, so the file is found but cannot be parsed. The error then
    // names the file and carries the parser's reason as its cause.
    testkit::write_file(f.dirs.data / "texR4.rom", testkit::Bytes{1, 0});
    world::WorldAssets store;
    auto missing = load_scene_textures(f.dirs, store, "texR9.rom");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().short_form(), "texR9.rom not found in " + path_text(f.dirs.data));
    auto bad = load_scene_textures(f.dirs, store, "texR4.rom");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "texR4.rom");
    EXPECT_EQ(bad.error().cause_count(), 1u);
    // Neither failed load may leave pages behind in the store.
    EXPECT_TRUE(store.pages.empty());
}

}  // namespace
}  // namespace vantrel::scene
