#pragma once
// The two-byte Shift_JIS index, written by gen_sjis_table.py.

#include <cstddef>
#include <cstdint>

namespace vantrel::detail {

// 60 lead bytes (0x81..0x9F, 0xE0..0xFC) times 188 trail bytes (0x40..0x7E, 0x80..0xFC).
inline constexpr std::size_t kSjisPointerCount = 11280;
// Code point per pointer; 0 marks an unassigned pointer and the user-defined block.
extern const std::uint16_t kSjisIndex[kSjisPointerCount];

}  // namespace vantrel::detail
