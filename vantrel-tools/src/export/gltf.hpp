#pragma once
// The glTF 2.0 writer of the model and route exports: a scene as one compact JSON text and one
// external binary buffer. The document keeps every finished JSON object as text, one list per
// glTF array, so the output (key order, number forms, escaping) is fixed by this writer alone.
//
// Buffer layout: the buffer views back to back, each starting at a multiple of 4 (zero bytes
// before it), no padding after the last. Positions are three little-endian f32, texture
// coordinates two, indices one little-endian u32; nothing is interleaved.
//
// Arrays that would be empty are left out of the text, as glTF requires every array it names
// to have at least one element: a document without textures has no "textures" or "images", one
// without nodes a scene without "nodes", an empty buffer no "buffers" (its file is still
// written, empty). For the same reason a primitive with nothing to draw (no positions, or an
// empty index list) is left out of its mesh, and a mesh left without primitives is not written:
// the nodes given it have no mesh.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/base/error.hpp"

namespace vantrel::tools::exports {

inline constexpr std::uint32_t kArrayBuffer = 34962;         // vertex attributes
inline constexpr std::uint32_t kElementArrayBuffer = 34963;  // indices
inline constexpr std::uint32_t kModeLineStrip = 3;
inline constexpr std::uint32_t kModeTriangles = 4;

// One mesh primitive as the caller builds it.
struct Primitive {
    std::optional<std::size_t> material;
    std::vector<std::array<float, 3>> positions;
    std::optional<std::vector<std::array<float, 2>>> uvs;  // one pair per position
    std::optional<std::vector<std::uint32_t>> indices;
    std::uint32_t mode = kModeTriangles;
};

// A document under construction. Every add returns the glTF index of what it added; indices
// stay valid, as nothing is removed or reordered. Textures and the one sampler are made at
// write time, texture i for image i.
struct GltfDoc {
    std::vector<std::uint8_t> buffer;
    std::vector<std::string> buffer_views;
    std::vector<std::string> accessors;
    std::vector<std::string> images;
    std::vector<std::string> materials;
    std::vector<std::string> meshes;
    std::vector<std::string> nodes;
    // By the index add_mesh returned: the mesh written, none for one without a primitive.
    std::vector<std::optional<std::size_t>> mesh_slots;

    std::size_t add_buffer_view(std::span<const std::uint8_t> bytes, std::uint32_t target);
    std::size_t add_color_material(std::string_view name, float red, float green, float blue);
    // One image (the URI) and one material that samples it through its texture.
    std::size_t add_texture_material(std::string_view name, std::string_view image_uri);
    // The index to hand to add_node; it is the glTF index only while no mesh was left out.
    std::size_t add_mesh(std::string_view name, std::vector<Primitive> primitives);
    // A root node turned by `yaw` radians about the vertical axis.
    void add_node(std::string_view name, std::optional<std::size_t> mesh,
                  std::array<float, 3> translation, float yaw);
};

struct GltfOutput {
    std::string json;
    std::vector<std::uint8_t> buffer;
};

GltfOutput write_gltf(GltfDoc doc, std::string_view buffer_uri);

// Creates `folder` with its parents and writes STEM.bin, then STEM.gltf, each replacing an
// existing file, so that a scene file is never without its buffer: when STEM.gltf cannot be
// written, STEM.bin is removed again, and an earlier STEM.gltf with it. The first failure is the
// file system's error as it stands.
std::expected<void, Error> write_gltf_files(const std::filesystem::path& folder,
                                            std::string_view stem, GltfDoc doc);

// Backslashes doubled, then quotes escaped; characters below U+0020 as \u00XX; all other text
// (UTF-8 included) unchanged.
std::string json_escape(std::string_view text);
// The shortest positional decimal that reads back as the same f32; infinities and NaN as 0.
std::string json_number(float value);

}  // namespace vantrel::tools::exports
