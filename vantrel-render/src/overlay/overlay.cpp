// The overlay: the canvas texture, its uploads and GPU compositions, the self-check and the draw.

#include "vantrel/overlay/overlay.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vantrel/embedded/overlay_fs_code.hpp"
#include "vantrel/embedded/overlay_vs_code.hpp"
#include "vantrel/perf/frame_trace.hpp"

namespace vantrel::overlay {
namespace {

[[noreturn]] void stop(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

// A GPU call that cannot fail with the overlay's own, checked sizes: a failure is a broken
// invariant of this code or a lost device, neither of which a frame can carry on after.
template <class T>
T take(std::expected<T, Error> value, const char* what) {
    if (!value) stop(fmt::format("overlay: {}: {}", what, value.error().short_form()));
    return std::move(*value);
}
void take(std::expected<void, Error> value, const char* what) {
    if (!value) stop(fmt::format("overlay: {}: {}", what, value.error().short_form()));
}

void say(const char* line) {
    std::fputs(line, stderr);
    std::fflush(stderr);
}

}  // namespace

// Places a cw × ch canvas in the target, centred. k is the largest whole factor that fits both
// ways: 640 × 480 in 1920 × 1080 has k = 2, giving 1280 × 960 at (320, 60). Other scalings, and
// integer scaling in a target smaller than the canvas, take the path by height below.
TargetRect fit_target_rect(std::uint32_t cw, std::uint32_t ch, std::uint8_t scaling, std::uint32_t target_width,
                           std::uint32_t target_height) {
    const std::uint32_t k = std::min(target_width / std::max(cw, 1u), target_height / std::max(ch, 1u));
    if (scaling == scaling_integer && k >= 1) {
        // In 64 bits: cw × k never exceeds the target's width, but the sums below may wrap.
        const std::uint64_t w = std::uint64_t{cw} * k, h = std::uint64_t{ch} * k;
        return {static_cast<float>((target_width - w) / 2), static_cast<float>((target_height - h) / 2),
                static_cast<float>(w), static_cast<float>(h)};
    }
    // Fills the height and keeps the aspect: 640 × 480 in 1920 × 1080 gives 1440 × 1080 at x =
    // 240. In a target only 1000 wide x becomes -220, so the sides are cut off equally.
    const float h = static_cast<float>(target_height);
    const float w = static_cast<float>(cw) * h / static_cast<float>(std::max(ch, 1u));
    return {(static_cast<float>(target_width) - w) * 0.5f, 0.0f, w, h};
}

OverlaySampling sampling_mode(bool plain_bilinear, std::uint8_t scaling, const TargetRect& rect, std::uint32_t width,
                              std::uint32_t height) {
    if (plain_bilinear) return OverlaySampling::PlainBilinear;
    if (scaling == scaling_smooth) return OverlaySampling::SharpBilinear;
    if (scaling == scaling_integer) {
        // Integer scaling may still arrive with a fractional rectangle, when fit_target_rect fell
        // back to the height. Factors 2 and 2 give Nearest; 2.25, or anything below 1, gives
        // SharpBilinear.
        const float w = static_cast<float>(width), h = static_cast<float>(height);
        const float fx = rect.w / w, fy = rect.h / h;
        const bool whole = rect.w >= w && fx == std::floor(fx) && rect.h >= h && fy == std::floor(fy);
        return whole ? OverlaySampling::Nearest : OverlaySampling::SharpBilinear;
    }
    return OverlaySampling::Nearest;
}

// Rounds a row of four-byte pixels up to a multiple of 256, as a copy from texture to buffer
// needs. Width 64 is exactly 256 bytes and stays; width 100 is 400 bytes and becomes 512.
std::uint32_t check_row_bytes(std::uint32_t width) {
    const std::uint32_t row = width * 4;
    return width % 64 == 0 ? row : (row & ~0xFFu) + 256;
}

// Makes the parts that outlive a canvas, then the first canvas. layout_, params_ and storage_ must
// be set before make_canvas, which reads all three. Any failure is returned with context and not
// fatal, unlike failures in later calls.
std::expected<Overlay, Error> Overlay::create(const gpu::Device& device, gpu::TextureFormat target_format,
                                              std::uint64_t multiple) {
    const auto fail = [](Error e) { return std::unexpected(std::move(e).context("creating the overlay")); };
    Overlay o;
    auto vs = device.create_shader_module("overlay shader vs", embedded::overlay_vs_code());
    if (!vs) return fail(std::move(vs.error()));
    auto fs = device.create_shader_module("overlay shader fs", embedded::overlay_fs_code());
    if (!fs) return fail(std::move(fs.error()));
    using gpu::BindingKind;
    const std::uint32_t frag = gpu::shader_stage::fragment;
    // Binding 0 is the canvas and 1 the parameters; the bind group in make_canvas must keep the
    // same numbers and kinds.
    auto layout = device.create_bind_group_layout(
        {"overlay", {{0, BindingKind::SampledTexture, frag}, {1, BindingKind::UniformBuffer, frag}}});
    if (!layout) return fail(std::move(layout.error()));
    o.layout_ = *layout;
    auto params = device.create_buffer(
        {"overlay params", sizeof(OverlayParams), gpu::buffer_usage::uniform | gpu::buffer_usage::copy_dst});
    if (!params) return fail(std::move(params.error()));
    o.params_ = *params;
    auto pipeline_layout = device.create_pipeline_layout({"overlay", {o.layout_}});
    if (!pipeline_layout) return fail(std::move(pipeline_layout.error()));
    gpu::RenderPipelineDesc d;
    d.label = "overlay";
    d.layout = *pipeline_layout;
    d.vertex_module = *vs;
    d.fragment_module = *fs;
    // A strip of four vertices makes the one quad that draw asks for; there is no vertex buffer.
    d.topology = gpu::Topology::TriangleStrip;
    d.cull = gpu::CullMode::None;
    d.colour_format = target_format;
    d.blend = gpu::BlendState::premultiplied_over();
    auto pipeline = device.create_render_pipeline(d);
    if (!pipeline) return fail(std::move(pipeline.error()));
    o.pipeline_ = *pipeline;
    o.storage_ = gpu2d::gpu_can_compose(device);
    const std::uint64_t m = std::max<std::uint64_t>(multiple, 1);
    // Keeps m × 640 within 32 bits; the height, m × 480, is smaller and so is covered too. A
    // multiple of 0 counts as 1.
    if (m > std::numeric_limits<std::uint32_t>::max() / 640)
        return fail(Error(fmt::format("a canvas multiple of {} is too large", m)));
    auto made = o.make_canvas(device, static_cast<std::uint32_t>(m * 640), static_cast<std::uint32_t>(m * 480));
    if (!made) return fail(std::move(made.error()));
    return o;
}

// Makes a texture of the given size with its views and bind group. The members are replaced only
// once every step has succeeded, so a failure leaves the former canvas whole.
std::expected<void, Error> Overlay::make_canvas(const gpu::Device& device, std::uint32_t width, std::uint32_t height) {
    using namespace gpu::texture_usage;
    gpu::TextureDesc d;
    d.label = "overlay canvas";
    d.width = width;
    d.height = height;
    // An sRGB format cannot be bound as storage, so a canvas the GPU writes is plain Rgba8Unorm
    // that also permits an sRGB view for sampling. copy_src is there for the read-back in
    // check_gpu_compose.
    if (storage_) {
        d.format = gpu::TextureFormat::Rgba8Unorm;
        d.usage = copy_src | copy_dst | texture_binding | storage_binding;
        d.view_formats = {gpu::TextureFormat::Rgba8UnormSrgb};
    } else {
        d.format = gpu::TextureFormat::Rgba8UnormSrgb;
        d.usage = copy_dst | texture_binding;
    }
    auto texture = device.create_texture(d);
    if (!texture) return std::unexpected(std::move(texture.error()));
    gpu::TextureView storage_view;
    // Without storage support the view stays empty, which compose_gpu takes as its sign to refuse.
    if (storage_) {
        gpu::TextureViewDesc v;
        v.usage = storage_binding;
        auto view = device.create_view(*texture, v);
        if (!view) return std::unexpected(std::move(view.error()));
        storage_view = *view;
    }
    gpu::TextureViewDesc s;
    s.format = gpu::TextureFormat::Rgba8UnormSrgb;
    s.usage = texture_binding;
    auto sampled = device.create_view(*texture, s);
    if (!sampled) return std::unexpected(std::move(sampled.error()));
    auto group = device.create_bind_group(
        {"overlay", layout_, {gpu::BindGroupEntry::sampled(0, *sampled), gpu::BindGroupEntry::uniform(1, params_)}});
    if (!group) return std::unexpected(std::move(group.error()));
    texture_ = *texture;
    storage_view_ = storage_view;
    bind_group_ = *group;
    width_ = width;
    height_ = height;
    // The new texture holds no picture yet. Forgetting both records makes the next refresh upload
    // or compose it in full.
    canvas_owner_.reset();
    gpu_composed_.reset();
    return {};
}

// Returns true if the canvas was made anew, and its content is then gone until the next refresh. A
// side of 0 is raised to 1; a failure to make the texture ends the process.
bool Overlay::ensure_canvas(const gpu::Device& device, std::uint32_t width, std::uint32_t height) {
    width = std::max(width, 1u);
    height = std::max(height, 1u);
    if (width == width_ && height == height_) return false;
    take(make_canvas(device, width, height), "making the canvas texture");
    return true;
}

// Brings the texture up to the compositor's state, by GPU composition or by uploading what
// changed. canvas_owner_ names the compositor whose CPU canvas the texture holds, gpu_composed_
// the GPU composition it holds; at most one is set. When the GPU refuses, this call uploads
// nothing: it switches the compositor to the CPU, and as compose_gpu has cleared the owner, the
// next matching refresh uploads everything.
void Overlay::refresh(const gpu::Device& device, const gpu::Queue& queue, sprites::RetainedCompositor& compositor) {
    using Kind = sprites::CanvasDirty::Kind;
    if (compositor.gpu()) {
        if (!compose_gpu(device, queue, compositor)) {
            say("2d: the GPU cannot compose the 2D layer; composing it on the CPU\n");
            compositor.set_gpu(false);
        }
        return;
    }
    // Taken before the size test. On a mismatch these changes are not uploaded, so the owner is
    // cleared there and the next refresh of the right size sends the whole canvas.
    const sprites::CanvasDirty dirty = compositor.take_dirty();
    if (compositor.width() != width_ || compositor.height() != height_) {
        canvas_owner_.reset();
        return;
    }
    // Only here is the rest of the texture known to match this compositor's canvas, so sending the
    // changed parts is enough.
    if (canvas_owner_ == compositor.instance_id()) {
        switch (dirty.kind) {
            case Kind::Clean:
                break;
            case Kind::Whole:
                upload_rect(queue, compositor.canvas(), {0, 0, width_, height_});
                break;
            case Kind::Rects:
                for (const auto& r : dirty.rects) upload_rect(queue, compositor.canvas(), r);
                break;
        }
        return;
    }
    upload_canvas(queue, compositor.canvas());
    // Must follow upload_canvas, which clears the owner.
    canvas_owner_ = compositor.instance_id();
}

// Sends the whole canvas whatever has changed. The compositor is const, so unlike refresh it
// neither takes the dirty state nor falls back to the CPU: a refusal by the GPU is reported as
// false. A CPU canvas of another size is left out and still returns true.
bool Overlay::refresh_whole(const gpu::Device& device, const gpu::Queue& queue,
                            const sprites::RetainedCompositor& compositor) {
    if (compositor.gpu()) {
        if (compose_gpu(device, queue, compositor)) return true;
        say("2d: the GPU cannot compose the 2D layer (VANTREL_COMPOSE=cpu)\n");
        return false;
    }
    if (compositor.width() == width_ && compositor.height() == height_) {
        upload_canvas(queue, compositor.canvas());
        canvas_owner_ = compositor.instance_id();
    }
    return true;
}

void Overlay::upload_canvas(const gpu::Queue& queue, std::span<const std::uint8_t> bytes) {
    const perf::PhaseGuard phase(perf::Phase::Upload2d);
    perf::count(perf::Counter::Upload2dKb, bytes.size());
    take(queue.write_texture(texture_, 0, 0, 0, width_, height_, bytes, width_ * 4), "uploading the canvas");
    canvas_owner_.reset();
    gpu_composed_.reset();
}

void Overlay::upload_rect(const gpu::Queue& queue, std::span<const std::uint8_t> canvas, sprites::PixelRect rect) {
    // Must come first: y1 - 1 below needs at least one row.
    if (rect.empty()) return;
    const perf::PhaseGuard phase(perf::Phase::Upload2d);
    if (rect.x1 > width_ || rect.y1 > height_)
        stop(fmt::format("overlay: rectangle [{}, {}, {}, {}] outside the {}×{} canvas", rect.x0, rect.y0, rect.x1,
                         rect.y1, width_, height_));
    // The span runs from the rectangle's first pixel to just past its last, with the full canvas
    // stride between rows. In a canvas 640 wide, [10, 2, 20, 4] runs from byte 5160 to 7760,
    // though only 20 pixels are written. x1 and y1 are exclusive.
    const std::size_t from = (rect.y0 * width_ + rect.x0) * 4, to = ((rect.y1 - 1) * width_ + rect.x1) * 4;
    if (to > canvas.size())
        stop(fmt::format("overlay: rectangle [{}, {}, {}, {}] beyond the canvas's {} bytes", rect.x0, rect.y0, rect.x1,
                         rect.y1, canvas.size()));
    const std::size_t w = rect.x1 - rect.x0, h = rect.y1 - rect.y0;
    perf::count(perf::Counter::Upload2dKb, w * h * 4);
    take(queue.write_texture(texture_, 0, static_cast<std::uint32_t>(rect.x0), static_cast<std::uint32_t>(rect.y0),
                             static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), canvas.subspan(from, to - from),
                             width_ * 4),
         "uploading a canvas rectangle");
}

// Composes the compositor's frame into the texture, unless that very frame is there already. False
// means that the GPU could not do it, and the caller decides what follows.
bool Overlay::compose_gpu(const gpu::Device& device, const gpu::Queue& queue,
                          const sprites::RetainedCompositor& compositor) {
    // Cleared before any return, so that a later CPU refresh starts with a full upload.
    canvas_owner_.reset();
    const auto& frame = compositor.gpu_frame();
    // No frame, or one of another size, leaves nothing to compose and is no failure; false here
    // would make refresh give up the GPU.
    if (!frame || frame->width != width_ || frame->height != height_) return true;
    const std::pair<std::uint64_t, std::uint64_t> key{compositor.instance_id(), compositor.serial()};
    if (gpu_composed_ == key) return true;
    if (!storage_view_) return false;
    bool done = false;
    {
        const perf::PhaseGuard phase(perf::Phase::Upload2d);
        if (!gpu_compositor_) {
            auto made = gpu2d::GpuCompositor::create(device);
            if (!made) return false;
            gpu_compositor_ = std::move(*made);
        }
        // True only while the texture still holds an earlier composition of the same compositor; a
        // new canvas or a full upload clears gpu_composed_ and so ends it.
        const bool reuse = gpu_composed_ && gpu_composed_->first == compositor.instance_id();
        done = gpu_compositor_->dispatch(device, queue, *frame, storage_view_, reuse);
    }
    if (!done) return false;
    // Recorded only after a successful dispatch, so a failed one is not mistaken for a finished
    // frame. The phase guard above has closed by now, which keeps the check's read-back out of the
    // upload time.
    gpu_composed_ = key;
    if (compositor.gpu() && compositor.verify() && !compositor.canvas().empty())
        check_gpu_compose(device, queue, compositor.canvas());
    return true;
}

// Reads the texture back and compares it byte for byte with the CPU canvas; the first differing
// pixel ends the process with both values. It waits for the GPU, so it runs only when the
// compositor asks for verification.
void Overlay::check_gpu_compose(const gpu::Device& device, const gpu::Queue& queue, std::span<const std::uint8_t> cpu) {
    const std::uint32_t w = width_, h = height_;
    const std::uint32_t row = check_row_bytes(w);
    auto buffer = device.create_buffer(
        {"2d check", std::uint64_t{row} * h, gpu::buffer_usage::map_read | gpu::buffer_usage::copy_dst});
    if (!buffer) stop(fmt::format("creating the 2d check buffer: {}", buffer.error().short_form()));
    gpu::CommandEncoder encoder = device.create_command_encoder("2d check");
    encoder.copy_texture_to_buffer(texture_, 0, 0, 0, w, h, *buffer, 0, row);
    auto commands = encoder.finish();
    if (!commands) stop(fmt::format("recording the 2d check: {}", commands.error().short_form()));
    gpu::submit_one(queue, std::move(*commands));
    // map_read waits for the copy; a failure there is the wait's or the map's own.
    auto mapping = device.map_read(*buffer);
    if (!mapping) stop(fmt::format("map the 2d check buffer: {}", mapping.error().short_form()));
    const std::span<const std::uint8_t> mapped = mapping->bytes();
    if (mapped.size() < std::size_t{row} * h) stop("2d check mapped");
    const std::size_t line = std::size_t{w} * 4;
    if (cpu.size() < line * h)
        stop(fmt::format("2d check: a canvas of {} bytes for {}×{} pixels", cpu.size(), w, h));
    const std::uint8_t* gpu_bytes = mapped.data();
    std::vector<std::uint8_t> changed;
    if (change_for_test_ && *change_for_test_ < line * h) {
        changed.assign(mapped.begin(), mapped.end());
        changed[*change_for_test_ / line * row + *change_for_test_ % line] ^= 0x01;
        gpu_bytes = changed.data();
    }
    for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t* gpu_row = gpu_bytes + y * row;
        const std::uint8_t* cpu_row = cpu.data() + y * line;
        // Only the line bytes of pixels are compared; the padding up to row has no counterpart in
        // the CPU canvas. A mismatch at byte 13 belongs to pixel 3.
        const auto [c, g] = std::mismatch(cpu_row, cpu_row + line, gpu_row);
        if (c == cpu_row + line) continue;
        const std::size_t x = static_cast<std::size_t>(c - cpu_row) / 4;
        const std::span<const std::uint8_t, 4> cpu_px(cpu_row + x * 4, 4), gpu_px(gpu_row + x * 4, 4);
        stop(fmt::format("GPU 2D compose differs at pixel ({}, {}): CPU {}, GPU {}", x, y, cpu_px, gpu_px));
    }
    std::fprintf(stderr, "2d: GPU compose checked (%u\u00d7%u)\n", w, h);
    std::fflush(stderr);
}

// Draws the canvas into rect of the target. The parameters are queued before the commands are
// submitted, so the pass sees this call's sizes and mode.
void Overlay::draw(const gpu::Device& device, const gpu::Queue& queue, const gpu::TextureView& target,
                   const TargetRect& rect) {
    const perf::PhaseGuard phase(perf::Phase::Render);
    OverlayParams p;
    p.tex = {static_cast<float>(width_), static_cast<float>(height_)};
    p.dst = {rect.w, rect.h};
    p.mode = static_cast<std::uint32_t>(sampling_mode(plain_bilinear, scaling, rect, width_, height_));
    std::array<std::uint8_t, sizeof(OverlayParams)> bytes{};
    std::memcpy(bytes.data(), &p, sizeof p);
    take(queue.write_buffer(params_, 0, bytes), "writing the overlay params");
    gpu::CommandEncoder encoder = device.create_command_encoder("overlay");
    {
        gpu::RenderPassDesc d;
        d.label = "overlay";
        d.colour.view = target;
        // Keeps what the target already shows, as the overlay is blended over it.
        d.colour.load = gpu::LoadOp::Load;
        gpu::RenderPass pass = encoder.begin_render_pass(d);
        // The viewport alone places and scales the quad, so the rectangle needs no vertex data.
        pass.set_viewport(rect.x, rect.y, rect.w, rect.h, 0.0f, 1.0f);
        pass.set_pipeline(pipeline_);
        pass.set_bind_group(0, bind_group_);
        pass.draw(4, 1);
        pass.end();
    }
    gpu::submit_one(queue, take(encoder.finish(), "recording the overlay draw"));
}

}  // namespace vantrel::overlay
