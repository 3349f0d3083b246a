#pragma once
// The per-frame selection of a route scene: what of the route is visible around the camera,
// handed to a sink in the order the world renderer's frame geometry takes it. The frame
// geometry is the sink of a run; tests record what arrives.

#include <array>
#include <cstdint>
#include <optional>

#include "vantrel/formats/scenery.hpp"
#include "vantrel/play/scene/route_scene.hpp"
#include "vantrel/world/geometry.hpp"
#include "vantrel/world/view.hpp"

namespace vantrel::scene {

class VisibleSink {
public:
    virtual ~VisibleSink() = default;
    virtual void clear(const world::WorldAssets& assets) = 0;
    virtual void set_far(std::optional<float> far) = 0;
    virtual void set_origin(const std::array<float, 3>& origin) = 0;
    virtual void push_background(const world::Corners& corners, const world::QuadColours& colours,
                                 std::uint16_t z) = 0;
    virtual void push_textured_background(std::size_t page, const world::Corners& corners,
                                          const world::Corners& uvs, std::uint16_t z) = 0;
    virtual void push_lines(std::span<const std::array<float, 3>> points, const world::Rgba& colour) = 0;
    virtual void add_instance(const world::WorldAssets& assets, std::uint32_t id, const world::Mat4& transform,
                              bool measured) = 0;
};

// The frame geometry as a sink.
class GeometrySink final : public VisibleSink {
public:
    explicit GeometrySink(world::FrameGeometry& geometry) : g_(geometry) {}
    void clear(const world::WorldAssets& assets) override { g_.clear(assets); }
    void set_far(std::optional<float> far) override { g_.far = far; }
    void set_origin(const std::array<float, 3>& origin) override { g_.origin = origin; }
    void push_background(const world::Corners& c, const world::QuadColours& colours, std::uint16_t z) override {
        g_.push_background(c, colours, z);
    }
    void push_textured_background(std::size_t page, const world::Corners& c, const world::Corners& uvs,
                                  std::uint16_t z) override {
        g_.push_textured_background(page, c, uvs, z);
    }
    void push_lines(std::span<const std::array<float, 3>> points, const world::Rgba& colour) override {
        g_.push_lines(points, colour);
    }
    void add_instance(const world::WorldAssets& assets, std::uint32_t id, const world::Mat4& transform,
                      bool measured) override {
        g_.add_instance(assets, id, transform, measured);
    }

private:
    world::FrameGeometry& g_;
};

// A corner's colour from its 16-bit code: bit 15 a direct 4-bit colour, high byte 3 a ramp
// entry, anything else grey 0.5; each component then raised to 2.2, alpha 1.
world::Rgba corner_colour(std::uint16_t code, const ColourTable& ramp);
// The four corner codes of a 64-bit colour word, corner 0 in the low bits.
world::QuadColours quad_colours(std::uint64_t word, const ColourTable& ramp);
// The 8 bytes that travel with a quad record, read as its colour word.
std::uint64_t colour_word(const QuadRecord& record);

// What update_visible does, into any sink.
void select_visible(const Scene& scene, VisibleSink& sink, std::uint64_t track_index, float t, bool track_lines,
                    float width_factor);
void select_traffic(const Scene& scene, VisibleSink& sink, std::uint64_t track_index, float t,
                    const std::vector<engine::TrafficPose>& traffic);

}  // namespace vantrel::scene
