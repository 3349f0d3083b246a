#pragma once
// The file a device's pipeline cache is kept in between runs.
//
// Vulkan checks the header of the data it is handed, but a file on the user's disk may also be
// cut short by a full disk, damaged, or left by another driver after an update: the data is
// therefore wrapped in a header of our own that binds it to the device and driver and gives
// its length and SHA-256 digest. A file that fails any check is ignored (the device starts
// with an empty cache) and replaced at the next store; it is never handed to the driver.
//
// Layout, little-endian: "VTPLCACH" (8 bytes), the format version (u32, 1), the vendor id, the
// device id and the driver version (u32 each), the driver's pipeline-cache UUID (16 bytes), the
// data's length (u64) and digest (32 bytes), then the data, which starts with Vulkan's own
// header (its length, version 1, vendor id, device id and the same UUID).

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace vantrel::gpu {

// What a cache file is bound to: the device and driver as Vulkan reports them.
struct PipelineCacheIdentity {
    std::uint32_t vendor_id = 0;
    std::uint32_t device_id = 0;
    std::uint32_t driver_version = 0;
    std::array<std::uint8_t, 16> cache_uuid{};
    bool operator==(const PipelineCacheIdentity&) const = default;
};

inline constexpr std::size_t pipeline_cache_header_size = 8 + 4 + 12 + 16 + 8 + 32;

// The file's bytes for the driver's cache data.
std::vector<std::uint8_t> pipeline_cache_file(std::span<const std::uint8_t> data, const PipelineCacheIdentity& id);

// The driver's cache data held in a file for this device, or why the file is refused ("not a
// pipeline cache", "made by another device or driver", "truncated", "damaged", …).
std::expected<std::span<const std::uint8_t>, std::string> pipeline_cache_data(std::span<const std::uint8_t> file,
                                                                              const PipelineCacheIdentity& id);

// What the device made of its cache file when it was opened.
struct PipelineCacheStatus {
    bool loaded = false;  // the file's data seeded the cache
    std::string refused;  // why a file that was there was ignored; empty when none was
};

}  // namespace vantrel::gpu
