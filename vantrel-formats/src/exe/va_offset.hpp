#pragma once
// Address arithmetic on the executable's tables. The sums are done in 64 bits: an address the
// table data pushes past the 32-bit space lies in no section, and is reported as such rather
// than wrapped onto the start of the image.

#include <cstdint>
#include <expected>

#include <fmt/format.h>

#include "vantrel/formats/format_error.hpp"

namespace vantrel::exe {

inline std::expected<std::uint32_t, FormatError> va_plus(std::uint32_t base,
                                                         std::uint64_t offset) {
    const std::uint64_t va = std::uint64_t{base} + offset;
    if (va > 0xFFFFFFFFu)
        return std::unexpected(
            FormatError::invalid("PE", fmt::format("VA {:#x} not in any section", va)));
    return static_cast<std::uint32_t>(va);
}

}  // namespace vantrel::exe
