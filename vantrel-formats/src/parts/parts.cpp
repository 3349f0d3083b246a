/*
 * Reads a parts entry, a 16-bit model value followed by a packed block, into vertices and index
 * lists, and converts those vertices to float positions and texture coordinates. Parsing first
 * unpacks the block, then walks its parts one after the other, each starting where the previous
 * one ended. The first error ends the parse and no partial result is returned.
 */
#include "vantrel/formats/parts.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vantrel/formats/part_block.hpp"
#include "vantrel/formats/reader.hpp"

namespace vantrel {

namespace {

constexpr const char* kEntryWhat = "parts entry";
constexpr const char* kPartWhat = "part";
constexpr std::size_t kVertexBytes = 10;
// Below this many vertices a part stores its indices as single bytes.
constexpr std::size_t kWideIndexVertices = 256;
// The smallest part: rect, vertex count and index count with no vertices and no indices.
constexpr std::size_t kMinPartBytes = 6;
constexpr float kFixed8 = 1.0f / 256.0f;

}  // namespace

std::expected<Parts, FormatError> Parts::parse(std::span<const std::uint8_t> entry) {
    if (entry.size() < 2)
        return std::unexpected(FormatError::truncated(kEntryWhat, 0, 2, entry.size()));
    Parts out;
    // Signed, so the bytes FF FF give -1.
    out.model = static_cast<std::int16_t>(load_le16(entry.data()));
    auto body = unpack_parts(entry.subspan(2));
    if (!body) return std::unexpected(std::move(body.error()));
    auto parts = parse_part_blocks(*body);
    if (!parts) return std::unexpected(std::move(parts.error()));
    out.parts = std::move(*parts);
    return out;
}

std::expected<std::vector<Part>, FormatError> parse_part_blocks(
    std::span<const std::uint8_t> body) {
    const Reader r(body, kPartWhat);
    auto count = r.u16_at(0);
    if (!count) return std::unexpected(std::move(count.error()));

    // The count has been read by now, so the body holds at least two bytes and the subtraction
    // below cannot wrap.
    std::vector<Part> parts;
    // Every part takes at least six bytes, so a damaged count cannot reserve more parts than
    // the body could hold.
    parts.reserve(std::min<std::size_t>(*count, (body.size() - 2) / kMinPartBytes));
    std::size_t p = 2;
    for (std::size_t k = 0; k < *count; ++k) {
        auto rect = r.i16_at(p);
        if (!rect) return std::unexpected(std::move(rect.error()));
        auto vcount = r.u16_at(p + 2);
        if (!vcount) return std::unexpected(std::move(vcount.error()));
        const std::size_t v = *vcount;
        auto vbytes = r.slice_at(p + 4, kVertexBytes * v);
        if (!vbytes) return std::unexpected(std::move(vbytes.error()));
        // With v = 3 the vertices take 30 bytes, so the index count sits at p + 34 and the indices
        // start at p + 36. Three narrow indices then put the next part at p + 39.
        const std::size_t at_n = p + 4 + kVertexBytes * v;
        auto ncount = r.u16_at(at_n);
        if (!ncount) return std::unexpected(std::move(ncount.error()));
        const std::size_t n = *ncount;
        // The vertex count alone picks the width, so 256 vertices use two-byte indices although
        // their highest index, 255, would fit in one.
        const bool wide = v >= kWideIndexVertices;
        auto ibytes = r.slice_at(at_n + 2, wide ? 2 * n : n);
        if (!ibytes) return std::unexpected(std::move(ibytes.error()));

        Part part;
        part.rect = *rect;
        part.vertices.resize(v);
        for (std::size_t i = 0; i < v; ++i) {
            const std::uint8_t* q = vbytes->data() + kVertexBytes * i;
            auto field = [q](int f) { return static_cast<std::int16_t>(load_le16(q + 2 * f)); };
            part.vertices[i] = {field(0), field(1), field(2), field(3), field(4)};
        }
        part.indices.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint16_t index = wide ? load_le16(ibytes->data() + 2 * i) : (*ibytes)[i];
            // This check lets users of a parsed part index its vertices directly. A part without
            // vertices can therefore have no indices either.
            if (index >= v)
                return std::unexpected(FormatError::invalid(
                    kPartWhat,
                    fmt::format("group {}: index {} out of range for {} vertices", k, index, v)));
            part.indices[i] = index;
        }
        parts.push_back(std::move(part));
        p = at_n + 2 + ibytes->size();
    }
    // The parts must fill the body exactly; p cannot be past the end, as each slice was checked
    // before p moved over it.
    if (p != body.size())
        return std::unexpected(FormatError::invalid(
            kPartWhat, fmt::format("{} trailing bytes after offset {:#x}", body.size() - p, p)));
    return parts;
}

// Coordinates are fixed point with 8 fraction bits: 384 becomes 1.5 and -128 becomes -0.5.
std::array<float, 3> vertex_position(const PartVertex& v) {
    return {static_cast<float>(v.x) * kFixed8, static_cast<float>(v.y) * kFixed8,
            static_cast<float>(v.z) * kFixed8};
}

PartTriangles part_triangles(const Part& part) {
    return PartTriangles(part.indices);
}

std::vector<std::array<float, 2>> vertex_uvs(const Part& part, const TexRect& rect) {
    // Single precision in this order. The height is h_minus_1 itself, not h_minus_1 + 1, as
    // the source game maps it, so t = 256 lands one unit short of the rectangle's bottom edge.
    const float u = rect.u;
    const float v = rect.v;
    // The addition is done in int, so a stored 255 gives a width of 256.
    const float w = static_cast<float>(rect.w_minus_1 + 1);
    const float h = rect.h_minus_1;
    std::vector<std::array<float, 2>> out;
    out.reserve(part.vertices.size());
    for (const PartVertex& vx : part.vertices) {
        const float s = static_cast<float>(vx.s) / 256.0f;
        const float t = static_cast<float>(vx.t) / 256.0f;
        // With u = 64, w = 32 and vx.s = 128, s is 0.5 and the result is (64 + 16) / 256 = 0.3125.
        out.push_back({(u + w * s) / 256.0f, (v + h * t) / 256.0f});
    }
    return out;
}

}  // namespace vantrel
