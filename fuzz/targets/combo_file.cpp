// The combo file: what parses writes back and parses again to the same combos.
#include "vantrel/input/combos.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const auto combos = input::parse_combo_text(fuzz::text(fuzz::input(data, size)));
    if (!combos) return 0;
    fuzz::check(combos->power.size() == 6 && combos->brake.size() == 10);
    const auto again = input::parse_combo_text(input::write_combo_file(*combos));
    fuzz::check(again && *again == *combos);
    return 0;
}
