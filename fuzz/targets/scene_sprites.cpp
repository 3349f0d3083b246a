// The built-in sprite list's text: any text reads or is refused with the file and line named.
#include "vantrel/play/stage_data/scene_sprites.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const auto s = play::parse_scene_sprites(fuzz::text(fuzz::input(data, size)), "scene-sprites.txt");
    if (!s) fuzz::check(s.error().short_form().starts_with("scene-sprites.txt line "));
    return 0;
}
