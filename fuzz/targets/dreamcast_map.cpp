// The Dreamcast map text: whatever parses writes back to a text that parses to the same map,
// with any header; the lookups answer for any value.
#include "vantrel/dreamcast/dreamcast_map.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const fuzz::Bytes in = fuzz::input(data, size);
    auto map = dreamcast::DreamcastMap::parse(fuzz::text(in));
    if (!map) return 0;
    // The first line of the input doubles as a header: it comes back only as comments.
    const std::string_view text = fuzz::text(in);
    const std::string_view header = text.substr(0, std::min<std::size_t>(text.find('\n'), 80));
    auto back = dreamcast::DreamcastMap::parse(map->write(header));
    fuzz::check(back && *back == *map);
    fuzz::Tail tail(in);
    const std::uint32_t v = tail.u32();
    (void)map->pc_to_dc(v);
    (void)map->translate_ptr(v);
    const auto id = static_cast<std::uint16_t>(v);
    if (auto dc = map->dc_sprite_id(id)) (void)map->pc_sprite_id(*dc);
    return 0;
}
