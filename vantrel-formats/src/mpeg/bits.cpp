#include "vantrel/mpeg/bits.hpp"

namespace vantrel::mpeg {

std::optional<std::uint8_t> BitReader::next_start_code() {
    // Round up to a byte boundary; a saturated position stays past the end.
    std::uint64_t i = pos_ / 8 + ((pos_ & 7) != 0 ? 1 : 0);
    if ((pos_ & 7) != 0) pos_ = i > kMaxPos / 8 ? kMaxPos : i * 8;
    // A prefix needs its value byte too, so three or fewer bytes left never hold one.
    while (i < len_ && len_ - i > 3) {
        const std::uint8_t third = data_[i + 2];
        if (third > 1) {
            i += 3;  // no prefix can begin at i, i + 1 or i + 2
        } else if (third == 1 && data_[i] == 0 && data_[i + 1] == 0) {
            pos_ = (i + 4) * 8;
            return data_[i + 3];
        } else {
            i += 1;
        }
    }
    return std::nullopt;
}

}  // namespace vantrel::mpeg
