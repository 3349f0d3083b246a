// The retained compositor: one frame at a time, recomposing on the CPU only what changed, or
// building the GPU frame.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <string>
#include <string_view>
#include <utility>

#include "vantrel/perf/frame_trace.hpp"
#include "vantrel/sprites/compositor.hpp"
#include "vantrel/sprites/retained.hpp"
#include "vantrel/sprites/sprite_bank.hpp"

namespace vantrel::sprites {

namespace {

// 0 never names a compositor.
std::atomic<std::uint64_t> next_instance{1};

bool verify_from_env() {
#if defined(_WIN32)
    const wchar_t* value = _wgetenv(L"VANTREL_VERIFY_COMPOSE");
    // Only the exact text 1 turns checking on. The constructor reads it, so a later change does
    // not reach a compositor already made.
    return value != nullptr && std::wstring_view(value) == L"1";
#else
    const char* value = std::getenv("VANTREL_VERIFY_COMPOSE");
    return value != nullptr && std::string_view(value) == "1";
#endif
}

// Bit 0 switches the backdrop on and bits 8 to 31 hold its colour: 0x33221101 is on with colour
// 0x332211.
bool backdrop_on(std::uint32_t word) { return (word & 1) != 0; }
std::uint32_t backdrop_colour(std::uint32_t word) { return word >> 8; }

// Two backdrops that are off are equal whatever their colour bits, which spares a full redraw.
bool backdrops_differ(std::uint32_t a, std::uint32_t b) {
    if (backdrop_on(a) != backdrop_on(b)) return true;
    return backdrop_on(a) && backdrop_colour(a) != backdrop_colour(b);
}

// Beyond these bounds a partial redraw (or upload) costs no less than a whole one.
bool too_much(std::span<const PixelRect> rects, std::uint64_t width, std::uint64_t height) {
    if (rects.size() > max_damage_rects) return true;
    std::uint64_t total = 0;
    for (const PixelRect& r : rects)
        if (!r.empty()) total += std::uint64_t{r.x1 - r.x0} * (r.y1 - r.y0);
    // Half the canvas is the limit: of 100 × 100 pixels, 5000 still pass and 5001 are too much.
    // Overlaps would count twice, but the callers pass merged rectangles.
    return 2 * total > width * height;
}

std::string rect_list(std::span<const PixelRect> rects) {
    std::string out = "[";
    for (std::size_t k = 0; k < rects.size(); ++k)
        out += fmt::format("{}[{}, {}, {}, {}]", k == 0 ? "" : ", ", rects[k].x0, rects[k].y0, rects[k].x1, rects[k].y1);
    return out + "]";
}

std::string pixel_text(const std::uint8_t* p) { return fmt::format("[{}, {}, {}, {}]", p[0], p[1], p[2], p[3]); }

[[noreturn]] void broken_invariant(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace

RetainedCompositor::RetainedCompositor(std::size_t width, std::size_t height)
    : canvas_(width * height * 4, 0),
      instance_id_(next_instance.fetch_add(1, std::memory_order_relaxed)),
      width_(width),
      height_(height),
      verify_(verify_from_env()),
      gpu_(gpu_compose_allowed()) {}

// Hands over the damage gathered since the last call and starts afresh, so a caller that drops the
// result loses those updates.
CanvasDirty RetainedCompositor::take_dirty() { return std::exchange(dirty_, CanvasDirty::clean()); }

void RetainedCompositor::set_gpu(bool on) {
    if (gpu_ == on) return;
    gpu_ = on;
    // Without retained state the next CPU compose redraws everything, and without a GPU frame the
    // next GPU compose counts as new.
    retained_.reset();
    gpu_frame_.reset();
    canvas_.assign(width_ * height_ * 4, 0);
    dirty_ = CanvasDirty::whole();
}

void RetainedCompositor::compose(const SpriteLayer& layer, const SpriteBank& bank, std::uint32_t backdrop) {
    const perf::PhaseGuard phase(perf::Phase::Compose);
    perf::count(perf::Counter::Composes, 1);
    // The diff, the draws and the painting work from this one snapshot, and l is obtained from it,
    // so it is held until the call ends.
    const LayerSnapshot snapshot = layer.snapshot(bank);
    const SpriteLayer& l = snapshot.get();
    const std::size_t scale = l.multiple();
    const std::size_t w = l.canvas_width(), h = l.canvas_height();
    const ComposeTarget target{{0, 0, w, h}, w, h, scale, 0};
    const SlotDraws draws = prepare_slot_draws(l, bank, target);
    if (gpu_)
        compose_gpu(l, bank, draws, target, backdrop);
    else
        compose_cpu(l, bank, draws, target, backdrop);
}

void RetainedCompositor::compose_gpu(const SpriteLayer& l, const SpriteBank& bank, const SlotDraws& draws,
                                     const ComposeTarget& target, std::uint32_t backdrop) {
    GpuFrame frame = build_gpu_frame(l, bank, draws, target, caches_, backdrop);
    // The first frame and one that differs from the last raise the serial; an equal frame leaves
    // it as it was.
    if (!gpu_frame_ || !gpu_frames_equal(frame, *gpu_frame_)) {
        ++serial_;
        perf::count(perf::Counter::FullComposes, 1);
    }
    gpu_frame_ = std::move(frame);
    width_ = target.canvas_width;
    height_ = target.canvas_height;
    // From here the old items no longer describe the canvas, so a later CPU compose must start
    // with a full redraw.
    retained_.reset();
    if (verify_) {
        // The overlay's self-check compares the GPU's result with this canvas.
        canvas_.assign(width_ * height_ * 4, 0);
        compose_layer(l, bank, draws, target, canvas_);
        if (backdrop_on(backdrop)) put_backdrop(l, canvas_, backdrop_colour(backdrop), target.clip);
    } else {
        // Swapping with an empty vector gives the memory back, where clear() would keep the
        // capacity. set_gpu allocates the canvas again when composition returns to the CPU.
        std::vector<std::uint8_t>().swap(canvas_);
    }
}

void RetainedCompositor::redraw_full(const SpriteLayer& l, const SpriteBank& bank, const SlotDraws& draws,
                                     const ComposeTarget& target, std::uint32_t backdrop) {
    perf::count(perf::Counter::FullComposes, 1);
    const std::size_t w = target.canvas_width, h = target.canvas_height;
    if (width_ != w || height_ != h || canvas_.size() != w * h * 4) {
        canvas_.assign(w * h * 4, 0);
        width_ = w;
        height_ = h;
    }
    redraw_rect(l, bank, draws, target.clip, canvas_, w, h, target.scale);
    // The backdrop goes on after the layer, because redraw_rect clears and recomposes the
    // rectangle.
    if (backdrop_on(backdrop)) put_backdrop(l, canvas_, backdrop_colour(backdrop), target.clip);
    dirty_ = CanvasDirty::whole();
}

void RetainedCompositor::compose_cpu(const SpriteLayer& l, const SpriteBank& bank, const SlotDraws& draws,
                                     const ComposeTarget& target, std::uint32_t backdrop) {
    const std::size_t w = target.canvas_width, h = target.canvas_height;
    std::vector<RetainedItem> items = retained_items(l, draws, target);
    // The item diff does not cover these changes, such as a new bank generation or another
    // backdrop, so they force a full redraw. The test of retained_ stands first because the others
    // read through it.
    bool full = !retained_ || retained_->generation != bank.generation() || retained_->shake_x != l.shake[0] ||
                retained_->shake_y != l.shake[1] || retained_->width != w || retained_->height != h ||
                retained_->scale != target.scale || backdrops_differ(retained_->backdrop, backdrop);
    if (!full) {
        std::vector<PixelRect> rects =
            merge_rects(collect_damage(retained_->items, items, retained_->palettes, l.palettes));
        if (rects.empty()) {
            // Nothing to redraw, upload or verify.
        } else if (too_much(rects, w, h)) {
            full = true;
        } else {
            // Leaves one rectangle out of both the redraw and the dirty list, so that
            // verify_partial has stale pixels to find. An index past the end drops nothing, and
            // the request is spent either way.
            if (drop_for_test_ && *drop_for_test_ < rects.size())
                rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(*drop_for_test_));
            drop_for_test_.reset();
            for (const PixelRect& r : rects) {
                redraw_rect(l, bank, draws, r, canvas_, w, h, target.scale);
                if (backdrop_on(backdrop)) put_backdrop(l, canvas_, backdrop_colour(backdrop), r);
            }
            // Damage piles up until take_dirty, as several composes may run before it is called.
            // Whole already covers the new rectangles; otherwise old and new are merged again, and
            // if that is too much the mark becomes whole.
            switch (dirty_.kind) {
                case CanvasDirty::Kind::Clean:
                    dirty_ = {CanvasDirty::Kind::Rects, rects};
                    break;
                case CanvasDirty::Kind::Whole:
                    break;
                case CanvasDirty::Kind::Rects:
                    dirty_.rects.insert(dirty_.rects.end(), rects.begin(), rects.end());
                    dirty_.rects = merge_rects(std::move(dirty_.rects));
                    if (too_much(dirty_.rects, w, h)) dirty_ = CanvasDirty::whole();
                    break;
            }
            if (verify_) verify_partial(l, bank, draws, target, backdrop, rects);
        }
    }
    if (full) redraw_full(l, bank, draws, target, backdrop);

    // The palette copy is reused: an entry is written only when it differs.
    PaletteCopy palettes = retained_ ? std::move(retained_->palettes) : PaletteCopy(layer_palettes);
    palettes.resize(l.palettes.size());
    for (std::size_t p = 0; p < l.palettes.size(); ++p) {
        const Palette& q = l.palettes[p];
        // As in collect_damage, a value other than 1 counts as not set; it is stored as an empty
        // entry.
        if (q.set != 1)
            palettes[p].reset();
        else if (!palettes[p] || *palettes[p] != q.colours)
            palettes[p] = q.colours;
    }
    // This comes last because the diff above reads the old items. It follows full, partial and
    // empty redraws alike, so the next diff compares with this frame.
    retained_ = RetainedState{std::move(items), std::move(palettes), bank.generation(), w, h, target.scale, backdrop,
                              l.shake[0], l.shake[1]};
}

// Composes the whole frame anew and compares it byte for byte with the partly redrawn canvas. A
// difference stops the program with the place, both pixels and the redrawn rectangles.
void RetainedCompositor::verify_partial(const SpriteLayer& l, const SpriteBank& bank, const SlotDraws& draws,
                                        const ComposeTarget& target, std::uint32_t backdrop,
                                        std::span<const PixelRect> redrawn) const {
    std::vector<std::uint8_t> full(target.canvas_width * target.canvas_height * 4, 0);
    compose_layer(l, bank, draws, target, full);
    if (backdrop_on(backdrop)) put_backdrop(l, full, backdrop_colour(backdrop), target.clip);
    const auto [at, _] = std::mismatch(full.begin(), full.end(), canvas_.begin(), canvas_.end());
    if (at == full.end()) return;
    const auto i = static_cast<std::size_t>(at - full.begin());
    // Dividing by 4 drops the channel: at width 320, byte 5127 lies in pixel 1281, at (1, 4),
    // whose four bytes start at 5124.
    const std::size_t px = i / 4;
    const std::size_t first = px * 4;
    broken_invariant(fmt::format("partial compose differs at pixel ({}, {}): full {}, partial {}; redrawn {}",
                                 px % target.canvas_width, px / target.canvas_width, pixel_text(full.data() + first),
                                 pixel_text(canvas_.data() + first), rect_list(redrawn)));
}

}  // namespace vantrel::sprites
