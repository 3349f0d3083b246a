/*
 * Builds a glTF 2.0 scene as JSON text plus one binary buffer and writes the two as a pair of
 * files. GltfDoc keeps finished JSON objects in lists, one list per glTF array, and its add
 * methods return positions that later calls refer to. Materials therefore have to be added before
 * the meshes that use them, and meshes before their nodes. Vertex and index data go into the
 * shared buffer along the way. write_gltf then joins the lists into the document, and
 * write_gltf_files puts it on disk.
 */
#include "export/gltf.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "vantrel/base/display.hpp"
#include "vantrel/base/files.hpp"
#include "data/output_file.hpp"

namespace vantrel::tools::exports {

namespace {

// glTF buffers are little-endian, and shifting gives that order on any host: 0x01020304 is stored
// as 04 03 02 01.
void put_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Packs the vectors without gaps, 12 bytes for three floats and 8 for two. The buffer views give
// no stride, so readers rely on this tight packing.
template <std::size_t N>
std::vector<std::uint8_t> float_bytes(std::span<const std::array<float, N>> values) {
    std::vector<std::uint8_t> out;
    out.reserve(values.size() * N * 4);
    for (const auto& v : values)
        for (float f : v) put_le32(out, std::bit_cast<std::uint32_t>(f));
    return out;
}

// Expects raw text: a string that is already escaped would have its backslashes doubled.
std::string quoted_json(std::string_view text) { return "\"" + json_escape(text) + "\""; }

template <std::size_t N>
std::string number_array(const std::array<float, N>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < N; ++i) {
        if (i) out += ',';
        out += json_number(values[i]);
    }
    return out + "]";
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        out += items[i];
    }
    return out;
}

// `"key":[items]`, preceded by a comma, or nothing when there are no items.
std::string array_member(std::string_view key, const std::vector<std::string>& items) {
    // The glTF schema does not allow these arrays to be empty, so the key is dropped with them.
    if (items.empty()) return {};
    return fmt::format(",\"{}\":[{}]", key, joined(items));
}

}  // namespace

std::string json_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (static_cast<unsigned char>(c) < 0x20)
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        else out += c;
    }
    return out;
}

std::string json_number(float value) {
    // JSON cannot express NaN or infinity, and one such token would make the whole document
    // unreadable.
    if (!std::isfinite(value)) return "0";
    return display_float(value);
}

// Pads to a multiple of four first, since glTF wants 4-byte components aligned. With 10 bytes in
// the buffer, two zeros are added and the view starts at 12; its length leaves the padding out.
std::size_t GltfDoc::add_buffer_view(std::span<const std::uint8_t> bytes, std::uint32_t target) {
    while (buffer.size() % 4 != 0) buffer.push_back(0);
    const std::size_t offset = buffer.size();
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
    buffer_views.push_back(fmt::format(R"({{"buffer":0,"byteOffset":{},"byteLength":{},"target":{}}})",
                                       offset, bytes.size(), target));
    return buffer_views.size() - 1;
}

// The factors are written as given. glTF expects them between 0 and 1, which is up to the caller.
std::size_t GltfDoc::add_color_material(std::string_view name, float red, float green, float blue) {
    materials.push_back(fmt::format(
        R"({{"name":{},"pbrMetallicRoughness":{{"baseColorFactor":[{},{},{},1],"metallicFactor":0,"roughnessFactor":1}}}})",
        quoted_json(name), json_number(red), json_number(green), json_number(blue)));
    return materials.size() - 1;
}

std::size_t GltfDoc::add_texture_material(std::string_view name, std::string_view image_uri) {
    images.push_back(fmt::format(R"({{"uri":{}}})", quoted_json(image_uri)));
    // The image's position doubles as the texture index, because write_gltf makes texture i from
    // image i. The two lists must keep that one-to-one order.
    const std::size_t image = images.size() - 1;
    materials.push_back(fmt::format(
        R"({{"name":{},"pbrMetallicRoughness":{{"baseColorTexture":{{"index":{}}},"metallicFactor":0,"roughnessFactor":1}},)"
        R"("alphaMode":"MASK","alphaCutoff":0.5,"doubleSided":false}})",
        quoted_json(name), image));
    return materials.size() - 1;
}

// Returns a slot in mesh_slots, not a glTF mesh index. The slot is meant for add_node, which
// translates it.
std::size_t GltfDoc::add_mesh(std::string_view name, std::vector<Primitive> primitives) {
    std::vector<std::string> objects;
    for (const Primitive& p : primitives) {
        // Nothing to draw: glTF has no empty accessor or view, so the primitive is left out.
        if (p.positions.empty() || (p.indices && p.indices->empty())) continue;
        const std::size_t positions_view =
            add_buffer_view(float_bytes(std::span<const std::array<float, 3>>(p.positions)), kArrayBuffer);
        // The object is left open so that the bounds can be added before the closing brace. 5126
        // is glTF's code for float, and 5125 below its code for unsigned int.
        std::string accessor = fmt::format(R"({{"bufferView":{},"componentType":5126,"count":{},"type":"VEC3")",
                                           positions_view, p.positions.size());
        if (!p.positions.empty()) {
            // A NaN component never replaces the running value, so all-NaN columns keep the
            // starting extremes.
            std::array<float, 3> lo, hi;
            lo.fill(std::numeric_limits<float>::max());
            // The lowest float is -max(). numeric_limits::min() is the smallest positive normal
            // value and would be wrong for a column of negative numbers.
            hi.fill(-std::numeric_limits<float>::max());
            // glTF requires these bounds on positions. Vertices (1, 0, 2) and (-3, 5, 2) give min
            // [-3,0,2] and max [1,5,2].
            for (const auto& v : p.positions)
                for (std::size_t c = 0; c < 3; ++c) {
                    if (v[c] < lo[c]) lo[c] = v[c];
                    if (v[c] > hi[c]) hi[c] = v[c];
                }
            accessor += fmt::format(R"(,"min":{},"max":{})", number_array(lo), number_array(hi));
        }
        accessors.push_back(accessor + "}");
        std::string attributes = fmt::format(R"("POSITION":{})", accessors.size() - 1);
        // glTF wants all attributes of a primitive to have the same count, so the caller must
        // supply one pair per position.
        if (p.uvs) {
            const std::size_t view =
                add_buffer_view(float_bytes(std::span<const std::array<float, 2>>(*p.uvs)), kArrayBuffer);
            accessors.push_back(fmt::format(R"({{"bufferView":{},"componentType":5126,"count":{},"type":"VEC2"}})",
                                            view, p.uvs->size()));
            attributes += fmt::format(R"(,"TEXCOORD_0":{})", accessors.size() - 1);
        }
        std::string object = fmt::format(R"({{"attributes":{{{}}},"mode":{})", attributes, p.mode);
        if (p.indices) {
            std::vector<std::uint8_t> bytes;
            bytes.reserve(p.indices->size() * 4);
            for (std::uint32_t i : *p.indices) put_le32(bytes, i);
            const std::size_t view = add_buffer_view(bytes, kElementArrayBuffer);
            accessors.push_back(fmt::format(R"({{"bufferView":{},"componentType":5125,"count":{},"type":"SCALAR"}})",
                                            view, p.indices->size()));
            object += fmt::format(R"(,"indices":{})", accessors.size() - 1);
        }
        if (p.material) object += fmt::format(R"(,"material":{})", *p.material);
        objects.push_back(object + "}");
    }
    // A mesh has at least one primitive: one with none is not written, and nodes that name it
    // stand without a mesh.
    if (objects.empty()) {
        mesh_slots.push_back(std::nullopt);
    } else {
        meshes.push_back(fmt::format(R"({{"name":{},"primitives":[{}]}})", quoted_json(name), joined(objects)));
        mesh_slots.push_back(meshes.size() - 1);
    }
    return mesh_slots.size() - 1;
}

void GltfDoc::add_node(std::string_view name, std::optional<std::size_t> mesh,
                       std::array<float, 3> translation, float yaw) {
    std::string node = fmt::format(R"({{"name":{})", quoted_json(name));
    if (mesh && *mesh < mesh_slots.size()) mesh = mesh_slots[*mesh];
    if (mesh) node += fmt::format(R"(,"mesh":{})", *mesh);
    // A turn about the Y axis as a quaternion x, y, z, w uses half the angle, in radians. A
    // quarter turn gives about [0,0.7071,0,0.7071].
    const float half = yaw * 0.5f;
    node += fmt::format(R"(,"translation":{},"rotation":[0,{},0,{}]}})", number_array(translation),
                        json_number(std::sin(half)), json_number(std::cos(half)));
    nodes.push_back(std::move(node));
}

GltfOutput write_gltf(GltfDoc doc, std::string_view buffer_uri) {
    std::vector<std::string> textures, scene_nodes;
    for (std::size_t i = 0; i < doc.images.size(); ++i)
        textures.push_back(fmt::format(R"({{"sampler":0,"source":{}}})", i));
    // All the nodes are listed as roots of the one scene, so the document has no hierarchy.
    for (std::size_t i = 0; i < doc.nodes.size(); ++i) scene_nodes.push_back(fmt::format("{}", i));

    std::string json = R"({"asset":{"version":"2.0","generator":"vantrel-tools"},"scene":0,"scenes":[{)";
    if (!scene_nodes.empty()) json += fmt::format(R"("nodes":[{}])", joined(scene_nodes));
    json += "}]";
    json += array_member("nodes", doc.nodes);
    json += array_member("meshes", doc.meshes);
    json += array_member("materials", doc.materials);
    json += array_member("textures", textures);
    json += array_member("images", doc.images);
    // Written even without textures, as a fixed entry that the textures name as sampler 0. The
    // codes select nearest filtering and repeat wrapping.
    json += R"(,"samplers":[{"magFilter":9728,"minFilter":9728,"wrapS":10497,"wrapT":10497}])";
    json += array_member("accessors", doc.accessors);
    json += array_member("bufferViews", doc.buffer_views);
    if (!doc.buffer.empty())
        json += fmt::format(R"(,"buffers":[{{"uri":{},"byteLength":{}}}])", quoted_json(buffer_uri),
                            doc.buffer.size());
    json += "}";
    // The byte length was put into the JSON above, so the buffer may be moved out but must not
    // change after that.
    return GltfOutput{std::move(json), std::move(doc.buffer)};
}

std::expected<void, Error> write_gltf_files(const std::filesystem::path& folder, std::string_view stem,
                                            GltfDoc doc) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(system_error(ec).context("creating " + path_display_text(folder)));
    // The scene names the buffer by its bare file name, which readers resolve against the scene's
    // own folder, so the two files must stay together.
    const std::string bin_name = std::string(stem) + ".bin";
    const GltfOutput out = write_gltf(std::move(doc), bin_name);
    // The buffer goes first, so that a scene file on disk always has its buffer beside it. When
    // the scene cannot be written, the buffer goes again, and with it a scene of an earlier run
    // of that name, which the new buffer may no longer fit.
    const std::filesystem::path bin = folder / path_from_text(bin_name);
    const std::filesystem::path gltf = folder / path_from_text(std::string(stem) + ".gltf");
    auto buffer = write_output_file(bin, out.buffer);
    if (!buffer) return buffer;
    auto json = write_output_file(gltf, out.json);
    if (!json) {
        remove_output_file(bin);
        // symlink_status does not follow links, so a link or folder of that name is left alone.
        // Errors of the removal go into ec and are dropped, and the caller gets the original write
        // error.
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(gltf, ec))) std::filesystem::remove(gltf, ec);
    }
    return json;
}

}  // namespace vantrel::tools::exports
