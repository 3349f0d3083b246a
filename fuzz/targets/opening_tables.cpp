// The executable's attract opening tables: the cards, the cars behind their pointer, and the
// demo drive's two caption places.
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/play/opening_state.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const fuzz::Bytes in = fuzz::input(data, size);
    auto image = PeImage::parse(in);
    if (!image) return 0;
    if (auto tables = play::read_opening_tables(*image)) {
        fuzz::check(tables->cars.size() <= play::kOpeningCarsMax);
        for (const play::OpeningCar& car : tables->cars) fuzz::check(car.model != 0);
    }
    for (const auto& blocks : {play::opening_va::first_overlay, play::opening_va::second_overlay}) {
        if (auto place = play::read_demo_overlay(*image, blocks); !place)
            fuzz::check(place.error().what() == "demo overlay");
    }
    return 0;
}
