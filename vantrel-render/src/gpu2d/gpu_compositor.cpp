// The GPU compositor: uploads, bins, dirty bins and the one compute pass.

#include "vantrel/gpu2d/gpu_compositor.hpp"

#include <bit>
#include <cstring>
#include <limits>

#include "vantrel/embedded/compose_2d_code.hpp"
#include "vantrel/perf/frame_trace.hpp"

namespace vantrel::gpu2d {

// Blob words, palettes and records go up as the host holds them.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr std::uint32_t kWorkgroup = 16;
constexpr std::size_t kPruneAbove = 4096;  // uploaded blobs
constexpr std::uint64_t kUnusedFor = 599;  // dispatches
constexpr std::uint64_t kFrameSize = 64u << 10;
constexpr std::uint64_t kPaletteBytes = 256 * 256 * 4;

// Rounds up to whole 4-byte words: 5 gives 8, and 8 stays 8.
std::uint64_t round_up4(std::uint64_t n) { return (n + 3) / 4 * 4; }
// The bytes a blob takes in "2d blobs": a word at least.
std::uint64_t taken(const sprites::Blob& b) { return std::max<std::uint64_t>(round_up4(b.byte_length()), 4); }

std::span<const std::uint8_t> as_bytes(std::span<const std::uint32_t> words) {
    return {reinterpret_cast<const std::uint8_t*>(words.data()), words.size() * 4};
}

bool ok(const std::expected<void, Error>& r) { return r.has_value(); }

}  // namespace

// The limits follow from the bind group laid out in create: one storage texture, four storage
// buffers, and workgroups of 16 by 16, which is 256 invocations. A GL backend is turned down
// whatever its limits.
bool gpu_can_compose(const AdapterRecord& a) {
    if (a.backend == gpu::Backend::Gl) return false;
    const gpu::DeviceLimits& l = a.limits;
    return l.max_storage_textures_per_stage >= 1 && l.max_storage_buffers_per_stage >= 4 &&
           l.max_compute_workgroup_size[0] >= kWorkgroup && l.max_compute_workgroup_size[1] >= kWorkgroup &&
           l.max_compute_invocations >= kWorkgroup * kWorkgroup;
}

bool gpu_can_compose(const gpu::Adapter& adapter) { return gpu_can_compose({adapter.info().backend, adapter.limits()}); }

bool gpu_can_compose(const gpu::Device& device) {
    return gpu_can_compose({device.adapter_info().backend, device.limits()});
}

// Makes what does not depend on a frame: layout, pipeline and the first buffers. The tile bank's
// buffer is left to compose, which sizes it by the bank. A failure comes back with the creation
// context added and no compositor.
std::expected<GpuCompositor, Error> GpuCompositor::create(const gpu::Device& device, const GpuCompositorOptions& options) {
    const auto fail = [](Error e) { return std::unexpected(std::move(e).context("creating the GPU compositor")); };
    GpuCompositor c;
    const gpu::DeviceLimits limits = device.limits();
    // limit_ caps the storage buffers made here and in compose. Options can lower the device's
    // limits but not raise them, and the result is cut to a multiple of 4 because the buffers hold
    // 32-bit words.
    std::uint64_t limit = std::min(limits.max_storage_buffer_binding_size, limits.max_buffer_size);
    if (options.max_storage_buffer_binding_size) limit = std::min(limit, *options.max_storage_buffer_binding_size);
    if (options.max_buffer_size) limit = std::min(limit, *options.max_buffer_size);
    c.limit_ = limit / 4 * 4;
    // The palette buffer has a fixed size, 262144 bytes, so a smaller limit cannot be met by
    // uploading less.
    if (c.limit_ < kPaletteBytes) return fail(Error(fmt::format("storage buffers of {} bytes are too small", c.limit_)));

    auto module = device.create_shader_module("2d compose shader", embedded::compose_2d_code());
    if (!module) return fail(std::move(module.error()));
    using gpu::BindingKind;
    const std::uint32_t cs = gpu::shader_stage::compute;
    auto layout = device.create_bind_group_layout({"2d compose",
                                                   {{0, BindingKind::UniformBuffer, cs},
                                                    {1, BindingKind::StorageBuffer, cs},
                                                    {2, BindingKind::StorageBuffer, cs},
                                                    {3, BindingKind::StorageBuffer, cs},
                                                    {4, BindingKind::StorageBuffer, cs},
                                                    {5, BindingKind::StorageTexture, cs, gpu::TextureFormat::Rgba8Unorm}}});
    if (!layout) return fail(std::move(layout.error()));
    c.layout_ = *layout;
    auto pipeline_layout = device.create_pipeline_layout({"2d compose", {c.layout_}});
    if (!pipeline_layout) return fail(std::move(pipeline_layout.error()));
    auto pipeline = device.create_compute_pipeline({"2d compose", *pipeline_layout, *module, "main"});
    if (!pipeline) return fail(std::move(pipeline.error()));
    c.pipeline_ = *pipeline;

    using namespace gpu::buffer_usage;
    // These are first sizes only: compose replaces the blob and frame buffers when a frame
    // outgrows them, while globals and palettes keep theirs.
    const struct {
        gpu::Buffer* buffer;
        const char* label;
        std::uint64_t size;
        std::uint32_t usage;
    } buffers[] = {
        {&c.globals_, "2d compose globals", sizeof(Globals), uniform | copy_dst},
        {&c.palette_buffer_, "2d palettes", kPaletteBytes, storage | copy_dst},
        {&c.blobs_, "2d blobs", std::max<std::uint64_t>(std::min(options.blob_buffer_size, c.limit_) / 4 * 4, 16),
         storage | copy_dst},
        {&c.frame_buffer_, "2d frame", std::min(kFrameSize, c.limit_), storage | copy_dst},
    };
    for (const auto& b : buffers) {
        auto made = device.create_buffer({b.label, b.size, b.usage});
        if (!made) return fail(std::move(made.error()));
        *b.buffer = *made;
    }
    return c;
}

// Drops what is recorded about the GPU copies, so the next frame uploads its bank, set palettes
// and blobs again and composes all its bins. The blob and frame buffers themselves stay; with
// cursor_ at 0 the blob space is simply written over.
void GpuCompositor::forget() {
    for (auto& p : palettes_) p.reset();
    uploaded_.clear();
    index_.clear();
    previous_hashes_.clear();
    bank_.reset();
    cursor_ = 0;
}

// reuse says that target still holds the frame composed last. Passing true for another texture
// would leave stale bins in it, since only bins whose hash changed are composed. A false result
// means the frame was not composed, and the next one starts from nothing.
bool GpuCompositor::dispatch(const gpu::Device& device, const gpu::Queue& queue, const sprites::GpuFrame& frame,
                             const gpu::TextureView& target, bool reuse) {
    ++dispatches_;
    report_ = {};
    const bool composed = compose(device, queue, frame, target, reuse);
    // A frame that did not fit may have left the copies half updated; the texture does not
    // hold it either.
    if (!composed) forget();
    perf::count(perf::Counter::Upload2dKb, report_.uploaded_bytes);
    return composed;
}

// The order of steps matters: blobs are placed before records are patched, because the patched
// words hold blob offsets, and hashes are taken from the patched records, because a moved blob
// must count as a change. A false return can come after some state was already updated, so callers
// must go through dispatch, which answers it with forget.
bool GpuCompositor::compose(const gpu::Device& device, const gpu::Queue& queue, const sprites::GpuFrame& frame,
                            const gpu::TextureView& target, bool reuse) {
    using namespace gpu::buffer_usage;
    const auto write = [&](const gpu::Buffer& buffer, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
        report_.uploaded_bytes += bytes.size();
        return ok(queue.write_buffer(buffer, offset, bytes));
    };

    // The tile bank, by the id of the bank it was packed from.
    static const sprites::TileBank no_bank;
    const sprites::TileBank& bank = frame.bank ? *frame.bank : no_bank;
    // A frame without a bank uses the empty one, and the buffer is 16 bytes at least so that there
    // is something to bind.
    if (!bank_ || bank_id_ != bank.unique_id) {
        const std::uint64_t size = std::max<std::uint64_t>(4 * bank.words.size(), 16);
        if (size > limit_) return false;
        bank_.reset();
        auto made = device.create_buffer({"2d bank", size, storage | copy_dst});
        if (!made) return false;
        if (!bank.words.empty() && !write(*made, 0, as_bytes(bank.words))) return false;
        bank_ = *made;
        bank_id_ = bank.unique_id;
        report_.bank_uploaded = true;
    }

    // Palettes that are set and differ from what the buffer holds; unset ones keep whatever
    // it holds, as no record of this frame reads them.
    const std::size_t palette_count = std::min<std::size_t>(frame.palettes.size(), 256);
    for (std::size_t p = 0; p < palette_count; ++p) {
        const sprites::GpuPalette& pal = frame.palettes[p];
        // The host copy is compared in full and is updated only after the write succeeded, so a
        // failed write is not remembered as done.
        if (pal.set != 1 || (palettes_[p] && *palettes_[p] == pal.colours)) continue;
        if (!write(palette_buffer_, p * 1024, as_bytes(pal.colours))) return false;
        palettes_[p] = pal.colours;
        report_.palettes_written.push_back(static_cast<std::uint32_t>(p));
    }

    // Blob space: when the new blobs do not fit after the cursor, everything is uploaded again
    // from 0, into a buffer of twice the frame's total when that would not fit, so that several
    // frames fit before the next reset.
    const auto find = [&](const sprites::Blob& b) -> Uploaded* {
        // A blob is known by address and length. Its bytes are not compared, so a blob changed in
        // place would not be seen as new.
        const auto it = index_.find({b.address(), b.byte_length()});
        return it == index_.end() ? nullptr : &uploaded_[it->second];
    };
    // needed is an upper bound: a new blob listed twice in the frame counts twice here but is
    // placed once.
    std::uint64_t needed = 0, total = 0;
    for (const sprites::Blob& b : frame.blobs) {
        total += taken(b);
        if (!find(b)) needed += taken(b);
    }
    if (cursor_ + needed > blobs_.size()) {
        if (total > limit_) return false;
        // With a 1000-byte buffer, a total of 400 reuses it from 0, while 600 brings a new one of
        // 1200 bytes, or of limit_ if that is less. As total is at most limit_, the frame fits
        // either way.
        if (2 * total > blobs_.size()) {
            const std::uint64_t size = round_up4(std::max<std::uint64_t>(std::min(2 * total, limit_), 16));
            auto made = device.create_buffer({"2d blobs", size, storage | copy_dst});
            if (!made) return false;
            blobs_ = *made;
        }
        // The offsets handed out so far no longer hold, and the hashes made from them go too, so
        // this frame composes all its bins.
        uploaded_.clear();
        index_.clear();
        cursor_ = 0;
        previous_hashes_.clear();
        report_.blobs_reset = true;
    }

    // Placement: new blobs follow each other from the cursor and go up in one write.
    offsets_.assign(frame.blobs.size(), 0);
    const std::uint64_t first_new = cursor_;
    std::vector<std::uint8_t> staged;
    for (std::size_t i = 0; i < frame.blobs.size(); ++i) {
        const sprites::Blob& b = frame.blobs[i];
        // A repeat of a new blob within the same frame is found here as well, since index_ gained
        // it the first time.
        if (Uploaded* u = find(b)) {
            u->last_use = dispatches_;
            offsets_[i] = u->offset;
            continue;
        }
        const std::size_t at = staged.size();
        // Zero padding fills up to a whole word, and an empty blob still takes one, so each offset
        // is a word index. A 5-byte blob placed at cursor 16 gets offset 4 and moves the cursor to
        // 24.
        staged.resize(at + taken(b), 0);
        if (b.byte_length() != 0) std::memcpy(staged.data() + at, b.address(), b.byte_length());
        offsets_[i] = static_cast<std::uint32_t>(cursor_ / 4);
        index_.emplace(Identity{b.address(), b.byte_length()}, uploaded_.size());
        uploaded_.push_back({b, dispatches_, offsets_[i]});
        cursor_ += taken(b);
        ++report_.blobs_written;
    }
    if (!staged.empty() && !write(blobs_, first_new, staged)) return false;

    // Blobs long unused go once there are many; their space comes back at the next reset.
    if (uploaded_.size() > kPruneAbove) {
        const std::size_t before = uploaded_.size();
        // Blobs of this frame carry the current dispatch number and so cannot be dropped.
        std::erase_if(uploaded_, [&](const Uploaded& u) { return dispatches_ - u.last_use > kUnusedFor; });
        report_.blobs_pruned = before - uploaded_.size();
        if (report_.blobs_pruned != 0) {
            // The index stores positions in uploaded_, which the erase has shifted.
            index_.clear();
            for (std::size_t i = 0; i < uploaded_.size(); ++i)
                index_.emplace(Identity{uploaded_[i].blob.address(), uploaded_[i].blob.byte_length()}, i);
            // Hashes tell blobs apart by address, and the address of a dropped one may come to
            // name other bytes.
            previous_hashes_.clear();
        }
    }

    const std::vector<std::uint32_t> records = patch_records(frame, offsets_);
    const sprites::BinTable bins = sprites::bin_records(frame);
    const std::size_t bin_count = std::size_t{bins.bins_x} * bins.bins_y;
    FrameHashes hashes = hash_frame(frame, records, bins);
    const bool same_canvas = frame.width == previous_width_ && frame.height == previous_height_;
    // Without reuse, after a change of canvas size or after the hashes were cleared, each bin
    // counts as dirty.
    const bool compare = reuse && same_canvas && previous_hashes_.size() == bin_count;
    for (std::size_t b = 0; b < bin_count; ++b)
        if (!compare || hashes.bins[b] != previous_hashes_[b]) report_.dirty.push_back(static_cast<std::uint32_t>(b));
    // Stored before the pass has run; if a later step fails, forget clears them.
    previous_hashes_ = std::move(hashes.bins);
    previous_width_ = frame.width;
    previous_height_ = frame.height;
    // With nothing to compose, report_.dispatched stays false and target is not even looked at.
    if (report_.dirty.empty()) return true;

    if (!target || target.width() < frame.width || target.height() < frame.height) return false;

    // "2d frame": records, bin starts, entries, the bins to compose.
    Globals g;
    g.cw = frame.width;
    g.ch = frame.height;
    g.s = std::max<std::uint32_t>(frame.scale, 1);
    g.bins_x = bins.bins_x;
    g.ntiles = bank.ntiles;
    g.bd_on = frame.bd_on;
    g.bd_rgb = frame.bd_rgb;
    g.bd_x0 = frame.bd_x0;
    g.bd_x1 = frame.bd_x1;
    g.bd_y1 = frame.bd_y1;
    // The four lists share one buffer, and the globals give the word offsets of the last three: 96
    // words of records, 5 starts and 7 entries make them 96, 101 and 108.
    const std::uint64_t words = records.size() + bins.starts.size() + bins.entries.size() + report_.dirty.size();
    if (words > std::numeric_limits<std::uint32_t>::max()) return false;
    g.bins_off = static_cast<std::uint32_t>(records.size());
    g.entries_off = g.bins_off + static_cast<std::uint32_t>(bins.starts.size());
    g.dirty_off = g.entries_off + static_cast<std::uint32_t>(bins.entries.size());
    const std::uint64_t frame_bytes = 4 * words;
    if (frame_buffer_.size() < frame_bytes) {
        if (frame_bytes > limit_) return false;
        // Rounding to a power of two spares a new buffer for each small growth: 70000 bytes give
        // 131072. Capping at limit_ still leaves room, as frame_bytes was just checked against it.
        const std::uint64_t size = std::min(std::bit_ceil(std::max<std::uint64_t>(frame_bytes, 16)), limit_);
        auto made = device.create_buffer({"2d frame", size, storage | copy_dst});
        if (!made) return false;
        frame_buffer_ = *made;
    }
    std::vector<std::uint32_t> data;
    data.reserve(words);
    data.insert(data.end(), records.begin(), records.end());
    data.insert(data.end(), bins.starts.begin(), bins.starts.end());
    data.insert(data.end(), bins.entries.begin(), bins.entries.end());
    data.insert(data.end(), report_.dirty.begin(), report_.dirty.end());
    if (!write(frame_buffer_, 0, as_bytes(data))) return false;
    if (!write(globals_, 0, {reinterpret_cast<const std::uint8_t*>(&g), sizeof g})) return false;

    // Only the ranges in use are bound.
    if (!bank_) std::abort();  // uploaded above
    auto group = device.create_bind_group(
        {"2d compose",
         layout_,
         {gpu::BindGroupEntry::uniform(0, globals_), gpu::BindGroupEntry::storage(1, *bank_),
          gpu::BindGroupEntry::storage(2, palette_buffer_),
          gpu::BindGroupEntry::storage(3, blobs_, 0, std::max<std::uint64_t>(cursor_, 4)),
          gpu::BindGroupEntry::storage(4, frame_buffer_, 0, frame_bytes),
          gpu::BindGroupEntry::storage_texture(5, target)}});
    if (!group) return false;
    gpu::CommandEncoder encoder = device.create_command_encoder("2d compose");
    {
        gpu::ComputePass pass = encoder.begin_compute_pass("2d compose");
        pass.set_pipeline(pipeline_);
        pass.set_bind_group(0, *group);
        // Each dirty bin gets a row of 16 workgroups, so three dirty bins make 16 by 3 groups.
        pass.dispatch_workgroups(kWorkgroup, static_cast<std::uint32_t>(report_.dirty.size()), 1);
        pass.end();
    }
    auto commands = encoder.finish();
    if (!commands) return false;
    gpu::submit_one(queue, std::move(*commands));
    report_.dispatched = true;
    return true;
}

}  // namespace vantrel::gpu2d
