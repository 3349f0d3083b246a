#pragma once
// Parts files (`partsRC.rom`, `partsR<n>.rom`, `partsTR<n>.rom`): ROM2 archives whose members
// each hold one model, an i16 model number and a packed part block of parts. A part is a
// vertex list with 8.8 fixed-point positions and texture values and a triangle index list.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "vantrel/formats/format_error.hpp"
#include "vantrel/formats/texture_rom.hpp"

namespace vantrel {

// Ten bytes in the file: five i16 in 8.8 fixed point.
struct PartVertex {
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::int16_t z = 0;
    std::int16_t s = 0;  // texture coordinates, in units of the texture rectangle
    std::int16_t t = 0;
    bool operator==(const PartVertex&) const = default;
};

struct Part {
    std::int16_t rect = 0;  // the rect_id of the texture rectangle the texture values refer to
    std::vector<PartVertex> vertices;
    std::vector<std::uint16_t> indices;  // each below vertices.size(); three per triangle
    bool operator==(const Part&) const = default;
};

struct Parts {
    std::int16_t model = 0;  // the model number the model is found under
    std::vector<Part> parts;

    // One member of a parts file.
    static std::expected<Parts, FormatError> parse(std::span<const std::uint8_t> entry);
};

// The parts of an unpacked body: a u16 part count, then the parts back to back.
std::expected<std::vector<Part>, FormatError> parse_part_blocks(std::span<const std::uint8_t> body);

// (x, y, z) in model units: each value / 256.
std::array<float, 3> vertex_position(const PartVertex& v);

// The index list read as whole triangles; one or two indices left over are not part of any.
class PartTriangles {
public:
    explicit PartTriangles(std::span<const std::uint16_t> indices) : indices_(indices) {}

    std::size_t size() const { return indices_.size() / 3; }
    std::array<std::uint16_t, 3> operator[](std::size_t i) const {
        return {indices_[3 * i], indices_[3 * i + 1], indices_[3 * i + 2]};
    }

    class Iterator {
    public:
        using value_type = std::array<std::uint16_t, 3>;
        using difference_type = std::ptrdiff_t;
        Iterator() = default;
        Iterator(const PartTriangles* owner, std::size_t i) : owner_(owner), i_(i) {}
        value_type operator*() const { return (*owner_)[i_]; }
        Iterator& operator++() {
            ++i_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator t = *this;
            ++i_;
            return t;
        }
        bool operator==(const Iterator& o) const { return i_ == o.i_; }

    private:
        const PartTriangles* owner_ = nullptr;
        std::size_t i_ = 0;
    };
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, size()}; }

private:
    std::span<const std::uint16_t> indices_;
};

PartTriangles part_triangles(const Part& part);

// One (first, second) texture coordinate per vertex, in vertex order, inside `rect`.
std::vector<std::array<float, 2>> vertex_uvs(const Part& part, const TexRect& rect);

}  // namespace vantrel
