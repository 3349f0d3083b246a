/*
 * Supplies made-up frame and overlay words plus three car records, and pokes the words into a
 * built PE image; the cars are only returned to the caller.
 */
#include "vantrel/testkit/synth_opening.hpp"

namespace vantrel::testkit {

SynthOpeningTables SynthOpeningTables::sample() {
    SynthOpeningTables t;
    for (std::uint32_t i = 0; i < t.frames.size(); ++i) t.frames[i] = 0x00010000u * (i + 1) + 1100 + i;
    t.first_overlay = {0xAB000000u + 100, 0x00CD0000u + 200};
    t.second_overlay = {0x00010000u + 300, 0xFFFF0000u + 320};
    return t;
}

std::vector<CarRecord> SynthOpeningTables::sample_cars() {
    std::vector<CarRecord> cars(3);
    for (std::size_t k = 0; k < cars.size(); ++k) {
        cars[k].id = static_cast<std::int32_t>(901 + k);
        cars[k].values = {2.5f * static_cast<float>(k), 0.0f};
    }
    // The first values are 0, 2.5 and 5; only the middle car has a second value other than zero.
    cars[1].values[1] = 7.5f;
    return cars;
}

void SynthOpeningTables::write(BuiltPe& pe) const {
    for (std::uint32_t i = 0; i < frames.size(); ++i) pe.poke_u32(0x457A20 + 4 * i, frames[i]);
    // The four overlay words sit 16 bytes apart, each at offset 4, and the bytes around them are
    // left alone.
    pe.poke_u32(0x457980 + 4, first_overlay[0]);
    pe.poke_u32(0x457990 + 4, first_overlay[1]);
    pe.poke_u32(0x4579A0 + 4, second_overlay[0]);
    pe.poke_u32(0x4579B0 + 4, second_overlay[1]);
}

}  // namespace vantrel::testkit
