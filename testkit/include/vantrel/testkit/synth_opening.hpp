#pragma once
// The synthetic executable's attract opening tables: the fifteen card words at 0x457A20 and
// the demo drive's two caption places, each an x block and a y block of 16 bytes whose word at
// +4 holds the value (0x457980 and 0x457990, 0x4579A0 and 0x4579B0). The opening's cars are
// traffic model 11's first car list (0x4573DC is that model's first word). Synthetic values
// throughout; the words carry high halves the readers drop.

#include <array>
#include <cstdint>
#include <vector>

#include "vantrel/formats/route.hpp"
#include "vantrel/testkit/synth_pe.hpp"

namespace vantrel::testkit {

inline constexpr std::size_t kOpeningCarModel = 11;

struct SynthOpeningTables {
    std::array<std::uint32_t, 15> frames{};
    std::array<std::uint32_t, 2> first_overlay{}, second_overlay{};  // x, y words

    static SynthOpeningTables sample();
    // Three cars (model ids 901 to 903, offsets 0, 2.5 and 5, the second with span 7.5).
    static std::vector<CarRecord> sample_cars();
    void write(BuiltPe& pe) const;
};

}  // namespace vantrel::testkit
