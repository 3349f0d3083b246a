// PowerVR texture chunks, twiddled and vector-quantised, decoded to RGBA.
#include "vantrel/formats/pvr_texture.hpp"
#include "vantrel_fuzz/fuzz.hpp"

// Parses one texture and checks that both decoded forms cover the full square.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const auto bytes = fuzz::input(data, size);
    auto texture = PvrTexture::parse(bytes);
    if (!texture) return 0;
    // Width stands for both sides: 256 gives 65536 texels, hence 262144 bytes of RGBA.
    const std::size_t texels = std::size_t{texture->width} * texture->width;
    fuzz::check(texture->texel_values().size() == texels);
    fuzz::check(texture->to_rgba().size() == texels * 4);
    return 0;
}
