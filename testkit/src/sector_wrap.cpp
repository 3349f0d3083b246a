/*
 * Wraps plain data in raw CD sectors, and makes a boot sector and ISO images to use as test input.
 * Each raw sector gets a sync pattern, an address, a mode byte and up to 2048 bytes of data, then
 * constant filler where a real disc has error correction and subchannel data. ISO images come from
 * the genisoimage program, whose output is read back from disk.
 */
#include "vantrel/testkit/sector_wrap.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vantrel::testkit {

namespace {
// Holds two decimal digits, so v must be below 100: 59 becomes 0x59.
std::uint8_t bcd(unsigned v) { return static_cast<std::uint8_t>(((v / 10) << 4) | (v % 10)); }
}  // namespace

Bytes wrap_sectors(std::span<const std::uint8_t> user_data, std::size_t sector_size,
                   SectorMode mode, std::uint32_t first_lba) {
    if (sector_size != 2352 && sector_size != 2448)
        throw std::invalid_argument("raw sectors are 2352 or 2448 bytes");
    // Rounds up, so 2049 bytes take two sectors and empty input gives no sectors.
    const std::size_t count = (user_data.size() + 2047) / 2048;
    Bytes out;
    out.reserve(count * sector_size);
    for (std::size_t i = 0; i < count; ++i) {
        // The header's address is the sector's position on the disc, 150 sectors (two
        // seconds) after the first addressable sector.
        const unsigned address = static_cast<unsigned>(first_lba + i + 150);
        out.push_back(0x00);
        out.insert(out.end(), 10, 0xff);
        out.push_back(0x00);
        // Minute, second and frame, at 75 frames a second. Sector 16 has address 166 and is
        // written as 00 02 16.
        out.push_back(bcd(address / (60 * 75)));
        out.push_back(bcd(address / 75 % 60));
        out.push_back(bcd(address % 75));
        out.push_back(mode == SectorMode::Mode1 ? 1 : 2);
        // The four-byte subheader is written twice, which moves the data from byte 16 to byte 24.
        if (mode == SectorMode::Mode2Form1) out.insert(out.end(), {0, 0, 8, 0, 0, 0, 8, 0});
        const std::size_t from = i * 2048;
        const std::size_t n = std::min<std::size_t>(2048, user_data.size() - from);
        out.insert(out.end(), user_data.begin() + static_cast<std::ptrdiff_t>(from),
                   user_data.begin() + static_cast<std::ptrdiff_t>(from + n));
        out.insert(out.end(), 2048 - n, 0x00);
        // Fills up to 2352 bytes: 288 in Mode 1, 280 in Mode 2 form 1.
        const std::size_t tail = 2352 - (mode == SectorMode::Mode1 ? 16 : 24) - 2048;
        out.insert(out.end(), tail, 0xee);
        if (sector_size == 2448) out.insert(out.end(), 96, 0xaa);
    }
    return out;
}

Bytes dreamcast_boot_sector() {
    Bytes b = ascii("SEGA SEGAKATANA SEGA ENTERPRISES");
    b.resize(2048, 0x20);
    return b;
}

Bytes make_iso(const std::filesystem::path& folder, const std::filesystem::path& image,
               std::string_view extra) {
    std::string cmd = "genisoimage -quiet -o '" + image.string() + "' ";
    // Added without quotes, so the shell splits it and it can hold several options.
    cmd += extra;
    cmd += " '" + folder.string() + "' 2>&1";
    int status = 0;
    const std::string out = run_command(cmd, &status);
    if (status != 0) throw std::runtime_error("genisoimage failed: " + out);
    return read_file(image);
}

}  // namespace vantrel::testkit
