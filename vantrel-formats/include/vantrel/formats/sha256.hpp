#pragma once
// SHA-256 (FIPS 180-4) over a whole byte slice held in memory.

#include <array>
#include <cstdint>
#include <span>

namespace vantrel {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> bytes);

}  // namespace vantrel
