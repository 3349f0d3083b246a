#pragma once
// The GPU compositor: a `GpuFrame` composed straight into a storage view of the canvas texture
// by one compute pass of the 2d compose shader. It keeps the GPU copies of the tile bank, the
// palettes and the blobs from frame to frame and uploads only what changed (the bank by its
// id, palettes by content, blobs by identity), and recomposes only the 64 × 64 bins whose
// SipHash-1-3 of their content changed since the last composition.
//
// Used on the thread that owns the target texture. No buffer is ever made or bound past the
// device's limits: a frame that does not fit makes `dispatch` return false, and the caller
// composes on the processor instead. Not built on Windows (no Vulkan there).

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/gpu/device.hpp"
#include "vantrel/gpu/instance.hpp"
#include "vantrel/sprites/gpu_frame.hpp"

namespace vantrel::gpu2d {

// --- whether an adapter can compose --------------------------------------------------------

// What `gpu_can_compose` reads of an adapter.
struct AdapterRecord {
    gpu::Backend backend = gpu::Backend::Vulkan;
    gpu::DeviceLimits limits;
};

// False on an OpenGL backend; otherwise whether the limits allow one storage texture and four
// storage buffers per stage and workgroups of 16 × 16 invocations.
bool gpu_can_compose(const AdapterRecord& adapter);
bool gpu_can_compose(const gpu::Adapter& adapter);
bool gpu_can_compose(const gpu::Device& device);

// --- SipHash-1-3 with both keys 0 -----------------------------------------------------------

// Fed in pieces; the result is that of the concatenated bytes.
class SipHasher13 {
public:
    void write(std::span<const std::uint8_t> bytes);
    void write_u32(std::uint32_t v);  // 4 bytes, little-endian
    void write_u64(std::uint64_t v);  // 8 bytes, little-endian: a machine word
    std::uint64_t finish() const;

private:
    void compress(std::uint64_t m);
    std::array<std::uint64_t, 4> v_{0x736f6d6570736575ull, 0x646f72616e646f6dull, 0x6c7967656e657261ull,
                                    0x7465646279746573ull};
    std::uint64_t tail_ = 0;
    std::size_t tail_bytes_ = 0;
    std::uint64_t length_ = 0;
};

std::uint64_t siphash13(std::span<const std::uint8_t> bytes);

// --- the shader's uniform -------------------------------------------------------------------

struct Globals {
    std::uint32_t cw = 0, ch = 0, s = 1, bins_x = 0, ntiles = 0;
    std::uint32_t zero = 0;  // or-ed into floats by the shader, so no multiply and add fuse
    std::uint32_t bd_on = 0, bd_rgb = 0, bd_x0 = 0, bd_x1 = 0, bd_y1 = 0;
    std::uint32_t bins_off = 0, entries_off = 0, dirty_off = 0;  // word offsets in "2d frame"
    std::uint32_t pad1 = 0, pad2 = 0;
};
static_assert(sizeof(Globals) == 64);

// --- hashes of a frame -----------------------------------------------------------------------

// The records with their blob offsets patched in (32 words a record); a blob entry naming a
// record or blob out of range, or a word above 31, stops the program.
std::vector<std::uint32_t> patch_records(const sprites::GpuFrame& frame, std::span<const std::uint32_t> offsets);

struct FrameHashes {
    std::vector<std::uint64_t> palettes;  // per palette number 0 … 255
    std::vector<std::uint64_t> records;
    std::uint64_t frame = 0;
    std::vector<std::uint64_t> bins;
};
// `patched` from `patch_records`, `bins` from `bin_records`.
FrameHashes hash_frame(const sprites::GpuFrame& frame, std::span<const std::uint32_t> patched,
                       const sprites::BinTable& bins);

// --- the compositor --------------------------------------------------------------------------

// Buffer limits tighter than the device's (tests), and the blob buffer's size at creation.
struct GpuCompositorOptions {
    std::optional<std::uint64_t> max_storage_buffer_binding_size;
    std::optional<std::uint64_t> max_buffer_size;
    std::uint64_t blob_buffer_size = 16u << 20;
};

// What the last `dispatch` did.
struct DispatchReport {
    std::vector<std::uint32_t> dirty;  // the bins composed, ascending
    bool dispatched = false;           // a compute pass was submitted
    bool bank_uploaded = false;
    std::vector<std::uint32_t> palettes_written;
    std::size_t blobs_written = 0;
    bool blobs_reset = false;
    std::size_t blobs_pruned = 0;
    std::uint64_t uploaded_bytes = 0;
};

class GpuCompositor {
public:
    static std::expected<GpuCompositor, Error> create(const gpu::Device& device, const GpuCompositorOptions& options = {});

    // Uploads what changed and composes the changed bins into `target` (an RGBA8 unorm storage
    // view at least the canvas's size). `reuse` says the texture still holds this compositor's
    // previous composition; without it every bin is composed. False when the frame cannot be
    // composed on this device (its data exceeds the limits, the target does not fit, or a GPU
    // call failed); the GPU copies are then forgotten, so the next dispatch uploads afresh.
    bool dispatch(const gpu::Device& device, const gpu::Queue& queue, const sprites::GpuFrame& frame,
                  const gpu::TextureView& target, bool reuse);

    const DispatchReport& last_dispatch() const { return report_; }
    std::uint64_t dispatches() const { return dispatches_; }
    std::uint64_t blob_buffer_size() const { return blobs_.size(); }
    std::uint64_t frame_buffer_size() const { return frame_buffer_.size(); }
    std::uint64_t blob_cursor() const { return cursor_; }
    std::size_t uploaded_blobs() const { return uploaded_.size(); }
    // The word offset of each blob of the last dispatched frame.
    const std::vector<std::uint32_t>& blob_offsets() const { return offsets_; }
    const std::vector<std::uint64_t>& bin_hashes() const { return previous_hashes_; }

private:
    struct Uploaded {
        sprites::Blob blob;  // kept alive, so its identity is not reused while listed
        std::uint64_t last_use = 0;
        std::uint32_t offset = 0;  // words
    };

    // A blob's identity, to find it among the uploaded ones.
    struct Identity {
        const void* address = nullptr;
        std::size_t length = 0;
        bool operator==(const Identity&) const = default;
    };
    struct IdentityHash {
        std::size_t operator()(const Identity& i) const {
            return std::hash<const void*>()(i.address) ^ (std::hash<std::size_t>()(i.length) * 0x9E3779B97F4A7C15ull);
        }
    };

    GpuCompositor() = default;
    bool compose(const gpu::Device& device, const gpu::Queue& queue, const sprites::GpuFrame& frame,
                 const gpu::TextureView& target, bool reuse);
    void forget();

    std::array<std::optional<std::array<std::uint32_t, 256>>, 256> palettes_{};
    std::vector<Uploaded> uploaded_;
    std::unordered_map<Identity, std::size_t, IdentityHash> index_;  // into uploaded_
    std::vector<std::uint64_t> previous_hashes_;
    gpu::ComputePipeline pipeline_;
    gpu::BindGroupLayout layout_;
    gpu::Buffer globals_;
    gpu::Buffer palette_buffer_;
    gpu::Buffer blobs_;
    gpu::Buffer frame_buffer_;
    std::uint64_t bank_id_ = 0;
    std::optional<gpu::Buffer> bank_;
    std::uint64_t cursor_ = 0;
    std::uint64_t dispatches_ = 0;
    std::uint32_t previous_width_ = 0, previous_height_ = 0;

    // The largest buffer made or bound: min(storage binding size, buffer size), rounded down
    // to a multiple of 4.
    std::uint64_t limit_ = 0;
    std::vector<std::uint32_t> offsets_;
    DispatchReport report_;
};

}  // namespace vantrel::gpu2d
