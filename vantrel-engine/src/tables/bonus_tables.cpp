/*
 * Reads the bonus station list and the bonus camera keys from the game image, returning the first
 * failed read as the error, and answers whether a station is its stage's bonus station.
 */
#include "vantrel/engine/bonus_tables.hpp"

#include "tables/table_read.hpp"

namespace vantrel::engine {

std::expected<BonusTables, FormatError> BonusTables::load(const PeImage& image) {
    BonusTables t;
    VANTREL_ENGINE_TRY(stations, image.table_at_va(kBonusStationsVa, 40, "bonus stations"));
    VANTREL_ENGINE_CHECK(detail::read_each(stations, 2, t.stations, detail::u16_reader()));

    VANTREL_ENGINE_TRY(camera, image.table_at_va(kBonusCameraVa, 4 * 7 * kBonusCameraKeys,
                                                 "bonus camera"));
    std::array<float, 7 * kBonusCameraKeys> values{};
    VANTREL_ENGINE_CHECK(detail::read_each(camera, 4, values, detail::f32_reader()));
    for (std::size_t k = 0; k < kBonusCameraKeys; ++k) {
        std::array<float, BonusCamera::kValues> key{};
        for (std::size_t j = 0; j < key.size(); ++j) key[j] = values[7 * k + j];
        t.camera_keys[k] = BonusCamera::from_values(key);
    }
    return t;
}

bool BonusTables::is_bonus_station(std::uint64_t stage, std::uint64_t station) const {
    if (stage >= stations.size()) return false;
    const std::uint16_t entry = stations[stage];
    // An entry with the high bit set matches nothing: 0xFFFF is refused even for station 65535,
    // while 0x0004 matches station 4 alone. A stage past the list has no bonus station either.
    return (entry & 0x8000u) == 0 && entry == station;
}

}  // namespace vantrel::engine
