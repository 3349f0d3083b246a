/*
 * Fills the scene's texture pages and lets a folder of QOI pictures replace them one by one.
 * load_scene_textures parses the named data file, appends its pages to the shared store and passes
 * just that new tail to texture_pack_page. There a picture goes through reading, a header check,
 * decoding and a size check; failing one leaves the page as it was and puts a warning on stderr,
 * so a bad pack does not fail the load.
 */
#include "vantrel/play/scene/scene_textures.hpp"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "vantrel/base/files.hpp"
#include "vantrel/formats/qoi.hpp"
#include "vantrel/formats/texture_rom.hpp"

namespace vantrel::scene {

namespace {
void warn(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
}

// Reads most significant byte first: 00 00 01 00 gives 256. The caller must make sure that at + 3
// is inside the span.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// The pack is outside input: a side the GPU cannot hold is refused from the header alone,
// before any pixel is decoded. Anything that is not a QOI header is left to the decoder.
std::optional<std::string> oversized(std::span<const std::uint8_t> file) {
    // The length test comes first because it covers the magic bytes and both be32 reads, which end
    // at byte 11.
    if (file.size() < 14 || file[0] != 'q' || file[1] != 'o' || file[2] != 'i' || file[3] != 'f') return std::nullopt;
    const std::uint32_t w = be32(file, 4);
    const std::uint32_t h = be32(file, 8);
    if (w <= kPackMaxSide && h <= kPackMaxSide) return std::nullopt;
    return fmt::format("the picture is {}\u00d7{}, larger than {} on a side", w, h, kPackMaxSide);
}
}  // namespace

std::size_t texture_pack_page(const std::filesystem::path& pack, std::string_view name,
                              std::span<world::PageImage> pages) {
    std::size_t replaced = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        world::PageImage& page = pages[i];
        const std::string relative = pack_page_name(name, static_cast<std::uint32_t>(i));
        // Going through u8string has the name taken as UTF-8 on each platform, not in the local
        // narrow encoding.
        const std::filesystem::path path = pack / std::filesystem::path(std::u8string(relative.begin(), relative.end()));
        // A pack may hold only some pages: a missing picture is no problem.
        std::error_code ec;
        // When the lookup itself fails, ec is set and the read below is still tried, so that the
        // trouble gets a warning.
        if (!std::filesystem::exists(path, ec) && !ec) continue;
        auto bytes = read_whole_file(path);
        if (!bytes) {
            warn(fmt::format("warning: texture pack: {}: {}", path_text(path), bytes.error().short_form()));
            continue;
        }
        if (auto too_big = oversized(*bytes)) {
            warn(fmt::format("warning: texture pack: {}: {}", path_text(path), *too_big));
            continue;
        }
        auto picture = qoi_decode(*bytes);
        if (!picture) {
            warn(fmt::format("warning: texture pack: {}: {}", path_text(path), to_string(picture.error())));
            continue;
        }
        const std::uint32_t w0 = page.width, h0 = page.height, w = picture->width, h = picture->height;
        // Both sides must grow by the same whole factor: a 256×256 page takes 512×512 but not
        // 512×256. Testing w0 first guards the modulo, w >= w0 turns away a zero width, and the
        // 64-bit product cannot wrap.
        const bool whole = w0 > 0 && h0 > 0 && w % w0 == 0 && w >= w0 &&
                           std::uint64_t{h} == std::uint64_t{h0} * (w / w0);
        if (!whole) {
            warn(fmt::format("warning: texture pack: {} is {}\u00d7{}, not a whole multiple of the original "
                             "{}\u00d7{}; keeping the original",
                             relative, w, h, w0, h0));
            continue;
        }
        page.pixels = std::move(picture->pixels);
        page.width = w;
        page.height = h;
        ++replaced;
    }
    return replaced;
}

std::expected<void, Error> load_scene_textures(const play::GameDirs& dirs, world::WorldAssets& store,
                                               std::string_view name) {
    auto bytes = play::find_data_file(dirs, name);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto rom = TexRom::parse(*bytes);
    if (!rom) return std::unexpected(play::data_file_error(std::move(rom.error()), name));
    // Taken before the append, so pages already in the store are not replaced and the pack's page
    // numbers start at 0 for this file.
    const std::size_t first = store.pages.size();
    world::store_scene_pages(store, *rom);
    if (dirs.texture_pack)
        texture_pack_page(*dirs.texture_pack, name, std::span(store.pages).subspan(first));
    return {};
}

}  // namespace vantrel::scene
