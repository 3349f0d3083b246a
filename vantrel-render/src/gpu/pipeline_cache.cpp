// The pipeline-cache file: its header written and every part of it checked before the data
// reaches the driver.

#include "vantrel/gpu/pipeline_cache.hpp"

#include <algorithm>
#include <cstring>

#include "vantrel/formats/sha256.hpp"

namespace vantrel::gpu {

namespace {

// Opens the file and is compared before anything else, so a foreign file is told apart from a
// damaged or outdated one.
constexpr std::array<std::uint8_t, 8> kMagic = {'V', 'T', 'P', 'L', 'C', 'A', 'C', 'H'};
// The reader accepts this number alone, so a change to the layout below needs a new one.
constexpr std::uint32_t kVersion = 1;
// Vulkan's VkPipelineCacheHeaderVersionOne: length, version, vendor, device, UUID.
constexpr std::size_t kVulkanHeader = 16 + 16;

// Low byte first whatever the machine's own order: 0x01020304 is written as 04 03 02 01.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t get32(const std::uint8_t* p) {
    // Each byte is widened before its shift; as a plain int, a high byte of 0x80 or more would not
    // fit after moving 24 bits.
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::uint64_t get64(const std::uint8_t* p) { return std::uint64_t{get32(p)} | std::uint64_t{get32(p + 4)} << 32; }

}  // namespace

// Writes magic (8 bytes), version, vendor, device and driver (4 each), UUID (16), data length (8),
// SHA-256 digest (32), then the data. `pipeline_cache_data` reads by fixed offsets, so the two
// must change together.
std::vector<std::uint8_t> pipeline_cache_file(std::span<const std::uint8_t> data, const PipelineCacheIdentity& id) {
    std::vector<std::uint8_t> out;
    out.reserve(pipeline_cache_header_size + data.size());
    out.insert(out.end(), kMagic.begin(), kMagic.end());
    put32(out, kVersion);
    put32(out, id.vendor_id);
    put32(out, id.device_id);
    put32(out, id.driver_version);
    out.insert(out.end(), id.cache_uuid.begin(), id.cache_uuid.end());
    const std::uint64_t length = data.size();
    put32(out, static_cast<std::uint32_t>(length));
    put32(out, static_cast<std::uint32_t>(length >> 32));
    const Sha256Digest digest = sha256(data);
    out.insert(out.end(), digest.begin(), digest.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::expected<std::span<const std::uint8_t>, std::string> pipeline_cache_data(std::span<const std::uint8_t> file,
                                                                              const PipelineCacheIdentity& id) {
    const auto refuse = [](std::string why) { return std::unexpected(std::move(why)); };
    // The size is tested first, as the comparison reads all the magic bytes.
    if (file.size() < kMagic.size() || !std::equal(kMagic.begin(), kMagic.end(), file.begin()))
        return refuse("not a pipeline cache");
    if (file.size() < pipeline_cache_header_size) return refuse("truncated header");
    // Offsets from here count from the version field: the length is at 32, after four 4-byte
    // fields and the UUID, and the digest at 40.
    const std::uint8_t* p = file.data() + kMagic.size();
    if (const std::uint32_t version = get32(p); version != kVersion)
        return refuse("format version " + std::to_string(version));
    PipelineCacheIdentity made;
    made.vendor_id = get32(p + 4);
    made.device_id = get32(p + 8);
    made.driver_version = get32(p + 12);
    std::memcpy(made.cache_uuid.data(), p + 16, made.cache_uuid.size());
    if (made != id) return refuse("made by another device or driver");
    const std::uint64_t length = get64(p + 32);
    const std::span<const std::uint8_t> data = file.subspan(pipeline_cache_header_size);
    // Length and size must agree exactly; a file cut short and one with extra bytes get different
    // messages.
    if (length > data.size()) return refuse("truncated");
    if (length < data.size()) return refuse("trailing bytes");
    Sha256Digest stored;
    std::memcpy(stored.data(), p + 40, stored.size());
    if (sha256(data) != stored) return refuse("damaged (digest mismatch)");
    // The driver checks its own header too; a file that passes ours with a foreign one inside
    // was written by something else, and is not offered to the driver at all.
    if (data.size() < kVulkanHeader) return refuse("no driver header");
    const std::uint32_t header_length = get32(data.data());
    // The header's own length may exceed 32 but not the data; its UUID sits at byte 16.
    if (header_length < kVulkanHeader || header_length > data.size() || get32(data.data() + 4) != 1 ||
        get32(data.data() + 8) != id.vendor_id || get32(data.data() + 12) != id.device_id ||
        !std::equal(id.cache_uuid.begin(), id.cache_uuid.end(), data.begin() + 16))
        return refuse("driver header of another device");
    // A view into `file`, not a copy, so the caller must keep those bytes alive while using it.
    return data;
}

}  // namespace vantrel::gpu
