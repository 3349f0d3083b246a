#pragma once
// Raw CD sector forms of an image made of 2048-byte user-data sectors, and ISO 9660 images
// made by genisoimage from a folder.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "vantrel/testkit/bytes.hpp"

namespace vantrel::testkit {

enum class SectorMode { Mode1, Mode2Form1 };

// Wraps each 2048 bytes of `user_data` (the last sector zero-padded) into a raw sector of
// `sector_size` bytes (2352, or 2448 with 96 subchannel bytes): sync pattern, header with the
// sector's address and mode, the mode 2 subheader, the user data, then filler where the
// error-detection and subchannel bytes go (0xee and 0xaa, so that a reader that returns them
// is caught).
Bytes wrap_sectors(std::span<const std::uint8_t> user_data, std::size_t sector_size,
                   SectorMode mode, std::uint32_t first_lba = 0);

// The first 2048-byte sector of a Dreamcast disc's high-density track: the boot header text
// "SEGA SEGAKATANA " followed by filler.
Bytes dreamcast_boot_sector();

// Runs genisoimage on `folder` (ISO 9660 names, no Rock Ridge or Joliet) with `extra`
// arguments written by the test, and returns the image. Throws when the tool fails.
Bytes make_iso(const std::filesystem::path& folder, const std::filesystem::path& image,
               std::string_view extra = {});

}  // namespace vantrel::testkit
