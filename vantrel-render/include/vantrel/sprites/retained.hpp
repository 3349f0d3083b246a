#pragma once
// The per-frame entry of the 2D pipeline. In CPU mode the compositor keeps what it drew last
// frame (its draw items with their canvas rectangles, and a copy of the palettes), diffs each
// new frame against it and recomposes only the damaged rectangles with `compose_layer`,
// recording them so that only they are uploaded. In GPU mode it builds a `GpuFrame` and keeps
// it, with a serial that moves only when the frame changed.
//
// VANTREL_COMPOSE ("cpu" or "gpu") sets the process-wide permission at program start;
// VANTREL_VERIFY_COMPOSE=1 makes every partial compose prove itself against a full one (and a
// GPU frame keep its CPU canvas for the overlay's check).

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "vantrel/paper/paper_fill.hpp"
#include "vantrel/sprites/canvas_rect.hpp"
#include "vantrel/sprites/gpu_frame.hpp"
#include "vantrel/sprites/hires.hpp"
#include "vantrel/sprites/slot_draw.hpp"
#include "vantrel/sprites/sprite_layer.hpp"
#include "vantrel/text/translated_part.hpp"

namespace vantrel::sprites {

class SpriteBank;

// Only the difference between Cpu and the other two has an effect.
enum class ComposeMode : std::uint8_t { Cpu = 0, Gpu = 1, Auto = 2 };

// Exactly "cpu" or "gpu"; anything else, unset or unreadable, is Auto.
ComposeMode compose_mode_from_env();

// The process-wide permission for GPU composition, read by each compositor when it is made.
// False until first set.
void set_gpu_compose_allowed(bool allowed);
bool gpu_compose_allowed();

// What of the canvas changed since the overlay last took it.
struct CanvasDirty {
    enum class Kind : std::uint8_t { Clean, Whole, Rects };
    Kind kind = Kind::Whole;
    std::vector<PixelRect> rects;  // with Rects: merged, at most max_damage_rects

    static CanvasDirty clean() { return {Kind::Clean, {}}; }
    static CanvasDirty whole() { return {Kind::Whole, {}}; }
    bool operator==(const CanvasDirty&) const = default;
};

// More merged rectangles than this, or twice their area above the canvas's, make a full
// redraw (and a whole upload): partial work then costs no less than a full compose.
inline constexpr std::size_t max_damage_rects = 48;

// What decides an item's pixels besides its palettes. Shared references are compared by
// identity; holding them also keeps their addresses from being reused by new objects.
struct SlotContent {
    Slot slot;
    bool framed = false;  // in the layer's framed list, on a wide canvas only
    std::int32_t shift = 0;
    std::shared_ptr<const paper::PaperFill> paper;
    HiresImagePtr hires;
    text::PartList parts;
};
struct WidgetContent {
    std::int32_t shift = 0;
    Widget widget;
};
struct FanContent {
    std::int32_t shift = 0;
    Fan fan;
};
using ItemContent = std::variant<SlotContent, WidgetContent, FanContent>;

// One drawn thing of a frame, in draw order. The key (pass, kind, index) orders a frame's
// items: pass 0 … 3 for layers 3 … 0 and 4 for fans; kind 0 slot, 1 widget, 2 fan; index
// 206 − slot for slots, the ordinal among the layer's widgets (capped at 65535) or among the
// fans.
struct RetainedItem {
    std::uint8_t pass = 0;
    std::uint8_t kind = 0;
    std::uint16_t index = 0;
    std::optional<PixelRect> bounds;  // none when nothing of it is on the canvas
    ItemContent content;
    std::array<std::optional<std::uint8_t>, 3> palettes;  // the palette numbers it reads
};

// One entry per palette number: none for an unset palette.
using PaletteCopy = std::vector<std::optional<std::array<std::uint32_t, 256>>>;

// The item list of a snapshot's layer with its slot draws, over the full target.
std::vector<RetainedItem> retained_items(const SpriteLayer& layer, const SlotDraws& draws,
                                         const ComposeTarget& target);

// Whether two items' contents draw alike (palettes and bounds aside).
bool item_content_equal(const ItemContent& a, const ItemContent& b);

// The rectangles that changed between two frames' items: items gone or new, and items whose
// content, palettes or bounds changed (old and new bounds both).
std::vector<PixelRect> collect_damage(std::span<const RetainedItem> old_items, std::span<const RetainedItem> new_items,
                                      const PaletteCopy& old_palettes, std::span<const Palette> new_palettes);

// Empty rectangles dropped, then pairs that overlap or fill at least four fifths of their
// bounding box merged until none does.
std::vector<PixelRect> merge_rects(std::vector<PixelRect> rects);

// How a damaged rectangle is cut into bands of rows and how many worker threads share them.
// A large rectangle gets about four bands per worker, so that the workers done with the light
// bands (a screen's lower part is mostly plain fill) go on to take bands of the busy part
// rather than wait for the one worker that drew it.
struct BandPlan {
    std::size_t bands = 1;
    std::size_t height = 0;   // rows per band; the last band may be shorter
    std::size_t workers = 1;  // 1: every band on the calling thread
    bool operator==(const BandPlan&) const = default;
};
BandPlan plan_bands(PixelRect rect, std::size_t parallelism);

// Calls band(worker, k) once for every band k of the plan: on the calling thread with one
// worker, else on `plan.workers` scoped threads that take the bands in turn, top first, from
// a shared counter, all joined before it returns. `worker` (below plan.workers) says which
// thread runs the call. An exception never leaves a worker's thread: it marks the call
// failed, and the program stops once every worker has ended.
void for_each_band(const BandPlan& plan, const std::function<void(std::size_t worker, std::size_t band)>& band);

// The last CPU compose and what it was composed under.
struct RetainedState {
    std::vector<RetainedItem> items;
    PaletteCopy palettes;
    std::uint64_t generation = 0;
    std::uint64_t width = 0, height = 0, scale = 0;
    std::uint32_t backdrop = 0;
    std::int8_t shake_x = 0, shake_y = 0;
};

class RetainedCompositor {
public:
    // A zeroed canvas of width × height pixels, everything dirty; the mode from the
    // process-wide permission and VANTREL_VERIFY_COMPOSE read now.
    RetainedCompositor(std::size_t width, std::size_t height);

    // One frame. `backdrop`: bit 0 on, bits 8–31 the clear colour R, G, B from the low end.
    void compose(const SpriteLayer& layer, const SpriteBank& bank, std::uint32_t backdrop);
    // Switches mode; leaving one drops what was kept and starts again from a zeroed canvas,
    // all dirty.
    void set_gpu(bool on);

    std::span<const std::uint8_t> canvas() const { return canvas_; }
    std::uint64_t width() const { return width_; }
    std::uint64_t height() const { return height_; }
    bool gpu() const { return gpu_; }
    bool verify() const { return verify_; }
    std::uint64_t instance_id() const { return instance_id_; }
    std::uint64_t serial() const { return serial_; }
    const std::optional<GpuFrame>& gpu_frame() const { return gpu_frame_; }
    const CanvasDirty& dirty() const { return dirty_; }
    // The overlay takes what changed and leaves Clean.
    CanvasDirty take_dirty();

    // Clears and recomposes one rectangle of the whole canvas: on the calling thread, or in
    // bands taken in turn by scoped worker threads when it is large (see plan_bands and
    // for_each_band). A band that fails stops the program once every worker has ended.
    static void redraw_rect(const SpriteLayer& layer, const SpriteBank& bank, const SlotDraws& draws, PixelRect rect,
                            std::span<std::uint8_t> canvas, std::size_t width, std::size_t height, std::size_t scale);

    // Tests only: the next partial compose leaves out its merged rectangle `index`, so that
    // the verification has a stale pixel to find.
    void drop_damage_for_test(std::size_t index) { drop_for_test_ = index; }

private:
    void compose_gpu(const SpriteLayer& layer, const SpriteBank& bank, const SlotDraws& draws,
                     const ComposeTarget& target, std::uint32_t backdrop);
    void compose_cpu(const SpriteLayer& layer, const SpriteBank& bank, const SlotDraws& draws,
                     const ComposeTarget& target, std::uint32_t backdrop);
    void redraw_full(const SpriteLayer& layer, const SpriteBank& bank, const SlotDraws& draws,
                     const ComposeTarget& target, std::uint32_t backdrop);
    void verify_partial(const SpriteLayer& layer, const SpriteBank& bank, const SlotDraws& draws,
                        const ComposeTarget& target, std::uint32_t backdrop, std::span<const PixelRect> redrawn) const;

    std::vector<std::uint8_t> canvas_;
    GpuBuildCache caches_;
    std::optional<RetainedState> retained_;
    std::optional<GpuFrame> gpu_frame_;
    CanvasDirty dirty_ = CanvasDirty::whole();
    std::uint64_t instance_id_ = 0;
    std::uint64_t width_ = 0, height_ = 0;
    std::uint64_t serial_ = 0;
    bool verify_ = false;
    bool gpu_ = false;
    std::optional<std::size_t> drop_for_test_;
};

}  // namespace vantrel::sprites
