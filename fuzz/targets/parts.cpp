// Parts files: a ROM2 archive of models, each parsed with its part block.
#include "vantrel/formats/parts.hpp"
#include "vantrel/formats/rom2.hpp"
#include "vantrel/formats/texture_rom.hpp"
#include "vantrel_fuzz/fuzz.hpp"

// Parses the input as an archive, each entry as a model, and holds every part to its own vertex
// count.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    auto archive = Rom2::parse(fuzz::input(data, size));
    if (!archive) return 0;
    const TexRect rect{1, 0, 16, 32, 63, 127};
    for (std::size_t i = 0; i < archive->count(); ++i) {
        auto parts = Parts::parse(*archive->entry(i));
        // A refused model is skipped, not fatal, so the entries after it still get parsed.
        if (!parts) continue;
        for (const Part& part : parts->parts) {
            // Indices count from zero: with 4 vertices, 3 passes and 4 fails.
            for (std::uint16_t index : part.indices) fuzz::check(index < part.vertices.size());
            for (auto t : part_triangles(part)) (void)t;
            fuzz::check(vertex_uvs(part, rect).size() == part.vertices.size());
        }
    }
    return 0;
}
