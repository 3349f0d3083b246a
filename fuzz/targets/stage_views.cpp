// The executable's stage intro records and weather table: every stage's intro and the weather
// overlay of every stage, with and without the wide view.
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/play/stage_intro.hpp"
#include "vantrel/front/weather/weather.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const fuzz::Bytes in = fuzz::input(data, size);
    auto image = PeImage::parse(in);
    if (!image) return 0;
    for (std::uint64_t stage = 0; stage <= 20; ++stage) {
        if (auto intro = play::StageIntroTables::load(*image, stage); intro && *intro) {
            fuzz::check(stage < 20 && (*intro)->kind == play::stage_intro_kind(stage));
        }
    }
    if (auto overlay = weather::WeatherTables::load(*image, 3, true)) {
        fuzz::check(overlay->shown == weather::Shown::Off && overlay->drops.empty());
        for (std::uint64_t stage = 0; stage < 22; ++stage)
            fuzz::check(weather::stage_weather_kind(stage).has_value() == (stage < 20));
    }
    return 0;
}
