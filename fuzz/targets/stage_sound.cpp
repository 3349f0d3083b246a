// A stage's sound record: the HUD's station list, the stage music id and the navigator tables,
// for the stage the input's length picks (0 to 20, 20 being out of range).
#include "vantrel/audio/stage_sound.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    auto image = PeImage::parse(fuzz::input(data, size));
    if (!image) return 0;
    const std::uint64_t stage = size % 21;
    const auto r = audio::StageSound::load_stage(*image, stage);
    fuzz::check(stage < 20 || !r.has_value());
    if (r) fuzz::check(r->stage == stage && r->navigator.scripts.size() == engine::kNavigatorStages);
    return 0;
}
