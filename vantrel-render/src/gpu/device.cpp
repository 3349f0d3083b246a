/*
 * Checks requests to the device and its queue, then passes the valid ones to the backend behind
 * impl_. The create functions, writes and mapping share one pattern: test the arguments, name the
 * object in any refusal, call the backend, wrap the result in a handle. Failures are returned to
 * the caller, and report also files a copy in the calling thread's innermost matching error scope.
 * Scopes are opened and closed by push_error_scope and pop_error_scope on the same thread, under
 * one mutex.
 */
#include <fmt/format.h>

#include <algorithm>
#include <bit>

#include "gpu/backend.hpp"
#include "vantrel/gpu/device.hpp"

namespace vantrel::gpu {
namespace detail {

// Joins a readable message with a GpuFailure that code can look up; report uses its kind to choose
// a scope. The text reads as action, object, reason, such as: writing buffer "mesh": no buffer.
Error gpu_error(ErrorFilter kind, std::int32_t result, const std::string& what, const std::string& detail,
                std::string_view doing) {
    return Error::typed(GpuFailure{kind, result, what}, fmt::format("{} {}: {}", doing, what, detail));
}

// An empty label still shows up in a message, as a bare pair of quotes.
std::string quoted(std::string_view label) { return fmt::format("\"{}\"", label); }

// The switch has no default, so a compiler can warn when a new format is left out. Values outside
// the enum fall through to the question mark.
std::string format_name(TextureFormat f) {
    switch (f) {
    case TextureFormat::Rgba8Unorm: return "Rgba8Unorm";
    case TextureFormat::Rgba8UnormSrgb: return "Rgba8UnormSrgb";
    case TextureFormat::Bgra8Unorm: return "Bgra8Unorm";
    case TextureFormat::Bgra8UnormSrgb: return "Bgra8UnormSrgb";
    case TextureFormat::Depth32Float: return "Depth32Float";
    }
    return "?";
}

// Files the error and hands it back, so callers can report and return in one expression. It comes
// back whether or not a scope took it.
Error DeviceImpl::report(Error e) {
    const GpuFailure* failure = e.find<GpuFailure>();
    // An error that carries no GpuFailure counts as Internal.
    const ErrorFilter kind = failure ? failure->kind : ErrorFilter::Internal;
    // Each thread looks only at its own stack, but the map that holds the stacks is shared, so the
    // lock is needed.
    std::lock_guard lock(scope_mutex);
    auto it = scopes.find(std::this_thread::get_id());
    if (it != scopes.end())
        for (auto s = it->second.rbegin(); s != it->second.rend(); ++s)
            if (s->filter == kind) {
                // Goes to the innermost scope with a matching filter and to no other. With a
                // Validation scope outside and an OutOfMemory scope inside, a validation error
                // passes over the inner one and lands in the outer. It is a copy, as the original
                // is still returned.
                s->errors.push_back(e);
                break;
            }
    return e;
}

}  // namespace detail

std::string texture_format_name(TextureFormat format) { return detail::format_name(format); }

const BufferDesc& Buffer::desc() const { return impl_->desc; }

const TextureDesc& Texture::desc() const { return impl_->desc; }

TextureView Texture::view() const {
    // An aliasing pointer: it points at the default view but shares ownership of the texture, so
    // the view stays valid after the caller drops the Texture.
    return TextureView(std::shared_ptr<detail::TextureViewImpl>(impl_, impl_->default_view.get()));
}

// The size of the view's first level, not of the full texture.
std::uint32_t TextureView::width() const { return detail::level_size(impl_->texture->desc.width, impl_->base_mip); }
std::uint32_t TextureView::height() const { return detail::level_size(impl_->texture->desc.height, impl_->base_mip); }
TextureFormat TextureView::format() const { return impl_->format; }
std::uint32_t TextureView::usage() const { return impl_->usage; }

std::uint16_t Sampler::anisotropy_clamp() const { return impl_->anisotropy; }

// Returns the number of the submission, which wait_for accepts.
std::uint64_t Queue::submit(std::span<const CommandBuffer> buffers) const {
    std::vector<std::shared_ptr<detail::CommandBufferImpl>> list;
    for (const auto& b : buffers) list.push_back(b.impl());
    return impl_->submit(list);
}

std::uint64_t submit_one(const Queue& queue, CommandBuffer buffer) {
    // submit takes a span, so the single buffer is moved into an array of one.
    const CommandBuffer list[] = {std::move(buffer)};
    return queue.submit(list);
}

std::expected<void, Error> Queue::write_buffer(const Buffer& buffer, std::uint64_t offset,
                                               std::span<const std::uint8_t> bytes) const {
    const auto& b = buffer.impl();
    const std::string what = fmt::format("buffer {}", detail::quoted(b ? b->desc.label : ""));
    auto invalid = [&](const std::string& detail) {
        return impl_->refuse(what, detail, "writing");
    };
    if (!b) return invalid("no buffer");
    if (!(b->desc.usage & buffer_usage::copy_dst)) return invalid("the buffer was not made with copy_dst use");
    // The second test is safe from wrapping because the first has shown that offset is not above
    // the size. At offset 200 of 256, up to 56 bytes fit.
    if (offset > b->desc.size || bytes.size() > b->desc.size - offset)
        return invalid(
            fmt::format("{} bytes at offset {} run past its {} bytes", bytes.size(), offset, b->desc.size));
    if (bytes.empty()) return {};
    // Reached only with a valid buffer, a range inside it and at least one byte.
    return impl_->write_buffer(b, offset, bytes);
}

// Writes a region of one mip level from rows that lie bytes_per_row apart in the caller's memory.
// An empty region is accepted and does nothing, provided its position is inside the level.
std::expected<void, Error> Queue::write_texture(const Texture& texture, std::uint32_t mip, std::uint32_t x,
                                                std::uint32_t y, std::uint32_t width, std::uint32_t height,
                                                std::span<const std::uint8_t> bytes,
                                                std::uint32_t bytes_per_row) const {
    const auto& t = texture.impl();
    const std::string what = fmt::format("texture {}", detail::quoted(t ? t->desc.label : ""));
    auto invalid = [&](const std::string& detail) {
        return impl_->refuse(what, detail, "writing");
    };
    if (!t) return invalid("no texture");
    const TextureDesc& d = t->desc;
    if (!(d.usage & texture_usage::copy_dst)) return invalid("the texture was not made with copy_dst use");
    if (is_depth(d.format)) return invalid("a depth texture is not written from the processor");
    if (d.samples > 1) return invalid("a multisample texture is not written from the processor");
    if (mip >= d.mip_levels) return invalid(fmt::format("level {} of {}", mip, d.mip_levels));
    const std::uint32_t level_w = detail::level_size(d.width, mip);
    const std::uint32_t level_h = detail::level_size(d.height, mip);
    if (x > level_w || width > level_w - x || y > level_h || height > level_h - y)
        return invalid(fmt::format("region {}, {}, {} × {} outside level {} of {} × {}", x, y, width, height, mip,
                                   level_w, level_h));
    // Returns before height - 1 is computed below, which would wrap for a height of 0.
    if (width == 0 || height == 0) return {};
    const std::uint64_t row = std::uint64_t{width} * texel_bytes(d.format);
    if (bytes_per_row < row) return invalid(fmt::format("{} bytes per row for rows of {}", bytes_per_row, row));
    // The last row may stop at its final texel. For 3 × 2 texels of 4 bytes at 20 bytes per row, a
    // row is 12 and the need is 20 + 12 = 32 bytes.
    const std::uint64_t need = std::uint64_t{bytes_per_row} * (height - 1) + row;
    if (bytes.size() < need) return invalid(fmt::format("{} bytes for a region of {}", bytes.size(), need));
    // Handed over in tight rows, so the caller's row pitch needs no texel alignment.
    std::vector<std::uint8_t> tight(row * height);
    // Drops the padding between rows: in the example above, row 1 is read from byte 20 and written
    // to byte 12, and the result is 24 bytes long.
    for (std::uint32_t r = 0; r < height; ++r)
        std::copy_n(bytes.data() + std::uint64_t{r} * bytes_per_row, row, tight.data() + r * row);
    return impl_->write_texture(t, mip, x, y, width, height, std::move(tight));
}

const AdapterInfo& Device::adapter_info() const { return impl_->adapter_info; }

AdapterFeatures Device::features() const { return impl_->features(); }

DeviceLimits Device::limits() const { return impl_->limits(); }

std::uint32_t Device::format_sample_counts(TextureFormat format) const { return impl_->sample_counts(format); }

std::expected<Buffer, Error> Device::create_buffer(const BufferDesc& desc) const {
    const std::string what = fmt::format("buffer {}", detail::quoted(desc.label));
    auto invalid = [&](const std::string& detail) {
        return impl_->refuse(what, detail);
    };
    if (desc.size == 0) return invalid("size 0");
    if (desc.usage == 0) return invalid("no usage");
    // A read-back buffer lives in host memory, slow for anything but receiving copies.
    if ((desc.usage & buffer_usage::map_read) && (desc.usage & ~(buffer_usage::map_read | buffer_usage::copy_dst)))
        return invalid("map_read use goes only with copy_dst");
    auto b = impl_->create_buffer(desc);
    if (!b) return std::unexpected(std::move(b.error()));
    return Buffer(std::move(*b));
}

// These checks cover what holds for any device, such as sizes, counts and combinations of uses,
// before the backend is asked.
std::expected<Texture, Error> Device::create_texture(const TextureDesc& desc) const {
    const std::string what = fmt::format("texture {}", detail::quoted(desc.label));
    auto invalid = [&](const std::string& detail) { return impl_->refuse(what, detail); };
    if (desc.width == 0 || desc.height == 0) return invalid(fmt::format("size {} × {}", desc.width, desc.height));
    if (desc.usage == 0) return invalid("no usage");
    // Sample counts are powers of two from 1 to 64, so 3 and 128 are both refused.
    if (desc.samples == 0 || !std::has_single_bit(desc.samples) || desc.samples > 64)
        return invalid(fmt::format("{} is not a sample count", desc.samples));
    // The number of halvings down to one texel, counting the full size. For 300 × 200 the larger
    // side needs 9 bits, giving widths of 300, 150, 75, 37, 18, 9, 4, 2 and 1.
    const std::uint32_t full_chain = std::bit_width(std::max(desc.width, desc.height));
    if (desc.mip_levels == 0 || desc.mip_levels > full_chain)
        return invalid(fmt::format("{} mip levels for {} × {} (at most {})", desc.mip_levels, desc.width,
                                   desc.height, full_chain));
    if (desc.samples > 1 && desc.mip_levels > 1) return invalid("a multisample texture has one mip level");
    if (is_depth(desc.format) && (desc.usage & texture_usage::storage_binding))
        return invalid("a depth texture cannot be a storage binding");
    // Views may reinterpret the texels, but not cross between colour and depth.
    for (TextureFormat f : desc.view_formats)
        if (is_depth(f) != is_depth(desc.format))
            return invalid(fmt::format("view format {} does not fit {}", detail::format_name(f),
                                       detail::format_name(desc.format)));
    auto t = impl_->create_texture(desc);
    if (!t) return std::unexpected(std::move(t.error()));
    return Texture(std::move(*t));
}

// Fields left unset in the desc fall back to the texture: its format, the levels from base_mip to
// the end, and its full usage.
std::expected<TextureView, Error> Device::create_view(const Texture& texture, const TextureViewDesc& d) const {
    const auto& t = texture.impl();
    if (!t) return impl_->refuse("texture view", "no texture");
    const std::string what = fmt::format("view of texture {}", detail::quoted(t->desc.label));
    const TextureFormat format = d.format.value_or(t->desc.format);
    const bool listed = format == t->desc.format ||
                        std::find(t->desc.view_formats.begin(), t->desc.view_formats.end(), format) !=
                            t->desc.view_formats.end();
    if (!listed)
        return impl_->refuse(what, fmt::format("{} is neither the texture's format nor one of its view formats",
                                               detail::format_name(format)));
    const std::uint32_t levels = t->desc.mip_levels;
    // With 5 levels and base_mip 2 the default is 3. A base_mip past the end gives 0 instead of a
    // wrapped subtraction, and the next test refuses it.
    const std::uint32_t count = d.mip_count.value_or(d.base_mip < levels ? levels - d.base_mip : 0);
    // The order matters: once base_mip is known to be below levels, the subtraction in the last
    // term cannot wrap.
    if (d.base_mip >= levels || count == 0 || count > levels - d.base_mip)
        return impl_->refuse(what, fmt::format("levels {} to {} of {}", d.base_mip, d.base_mip + count, levels));
    const std::uint32_t usage = d.usage.value_or(t->desc.usage);
    // A view may narrow the texture's usage but never add to it, and it must keep at least one
    // use.
    if (usage == 0 || (usage & ~t->desc.usage) != 0)
        return impl_->refuse(what, fmt::format("usage {:#x} is not a part of the texture's {:#x}", usage,
                                               t->desc.usage));
    // This also catches a storage use that the view merely inherited. A view in a format without
    // storage support needs an explicit usage that leaves the bit out.
    if ((usage & texture_usage::storage_binding) && !impl_->offers_storage(format))
        return impl_->refuse(what, fmt::format("{} cannot be a storage view; give the view a usage without it",
                                               detail::format_name(format)));
    auto v = impl_->create_view(t, format, d.base_mip, count, usage);
    if (!v) return std::unexpected(std::move(v.error()));
    (*v)->owner = t;
    // The owner set just above shares the texture, so the view can outlive the Texture handle it
    // was made from.
    return TextureView(std::move(*v));
}

std::expected<Sampler, Error> Device::create_sampler(const SamplerDesc& desc) const {
    const std::string what = fmt::format("sampler {}", detail::quoted(desc.label));
    // The negated comparisons refuse NaN as well as negative or reversed limits; equal limits are
    // allowed.
    if (!(desc.lod_min >= 0.0f) || !(desc.lod_max >= desc.lod_min))
        return impl_->refuse(what, fmt::format("level-of-detail clamp {} to {}", desc.lod_min, desc.lod_max));
    // Without the device's anisotropy feature the clamp is 1, whatever was asked.
    const std::uint16_t aniso =
        std::min(std::clamp<std::uint16_t>(desc.anisotropy_clamp, 1, 16), impl_->max_anisotropy());
    // The clamp passed on is the one really in force, and the sampler stores the same value. On a
    // device that allows 8, asking for 0 gives 1 and asking for 32 gives 8.
    auto s = impl_->create_sampler(desc, aniso);
    if (!s) return std::unexpected(std::move(s.error()));
    (*s)->desc = desc;
    (*s)->anisotropy = aniso;
    return Sampler(std::move(*s));
}

// Cannot fail from the caller's side: if the backend gives no recorder, its error is kept in the
// state and comes out of finish.
CommandEncoder Device::create_command_encoder(std::string_view label) const {
    auto s = std::make_unique<detail::EncoderState>();
    s->device = impl_;
    s->label = std::string(label);
    auto recorder = impl_->begin_commands(s->label);
    if (recorder) s->recorder = std::move(*recorder);
    else s->error = std::move(recorder.error());
    return CommandEncoder(std::move(s));
}

void Device::push_error_scope(ErrorFilter filter) const {
    std::lock_guard lock(impl_->scope_mutex);
    // Indexing creates the thread's stack the first time it opens a scope.
    impl_->scopes[std::this_thread::get_id()].push_back({filter, {}});
}

// Closes the innermost scope of the calling thread and returns what it collected, oldest first. An
// empty list means that no error matched the filter.
std::expected<std::vector<Error>, Error> Device::pop_error_scope() const {
    std::lock_guard lock(impl_->scope_mutex);
    auto it = impl_->scopes.find(std::this_thread::get_id());
    // This error is returned without being reported, so it does not land in a scope.
    if (it == impl_->scopes.end() || it->second.empty())
        return std::unexpected(Error("no error scope is open"));
    // Moved out first, because pop_back destroys the scope that holds them.
    std::vector<Error> errors = std::move(it->second.back().errors);
    it->second.pop_back();
    // Removes the entry with its last scope, so threads that have ended leave nothing behind in
    // the map.
    if (it->second.empty()) impl_->scopes.erase(it);
    return errors;
}

void Device::wait_for(std::uint64_t submission) const { impl_->wait_for(submission); }

const PipelineCacheStatus& Device::pipeline_cache_status() const { return impl_->pipeline_cache_status(); }

std::expected<bool, Error> Device::store_pipeline_cache() const { return impl_->store_pipeline_cache(); }

std::expected<BufferMapping, Error> Device::map_read(const Buffer& buffer) const {
    const auto& b = buffer.impl();
    // A missing buffer and one without map_read use get the same refusal, and it is reported to
    // the scopes as a validation error.
    if (!b || !(b->desc.usage & buffer_usage::map_read))
        return std::unexpected(impl_->report(detail::gpu_error(
            ErrorFilter::Validation, detail::kRefused,
            fmt::format("buffer {}", detail::quoted(b ? b->desc.label : "")),
            "the buffer was not made with map_read use", "mapping")));
    auto bytes = impl_->map_read(b);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return BufferMapping(b, *bytes);
}

}  // namespace vantrel::gpu
