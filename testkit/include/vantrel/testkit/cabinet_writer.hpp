#pragma once
// Synthetic InstallShield 5 cabinets: header, descriptor, file table and member data, with
// every field that a reader checks open to a test that wants it wrong.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/testkit/bytes.hpp"

namespace vantrel::testkit {

// Raw DEFLATE (no zlib header) of `data` by zlib at `level`, with `dictionary` as the preset
// dictionary: the compressor may then refer back into it.
Bytes deflate_raw(std::span<const std::uint8_t> data, int level,
                  std::span<const std::uint8_t> dictionary = {});

// A compressed member's stored bytes: `data` cut into chunks of the given input sizes (the
// rest, if any, in a last chunk), each a u16 length and raw DEFLATE whose preset dictionary is
// the data before the chunk, so that a chunk may copy from the previous chunk's output.
Bytes cabinet_chunks(std::span<const std::uint8_t> data, std::span<const std::size_t> chunk_sizes,
                     int level = 9);

struct CabinetMember {
    std::uint32_t directory = 0;
    Bytes name;                     // stored with a zero byte after it
    std::uint16_t flags = 0;
    std::uint32_t expanded_size = 0;
    std::uint32_t compressed_size = 0;
    Bytes stored;                   // the bytes placed at the member's data offset
    std::optional<std::uint32_t> name_offset;  // instead of where the name was put
    std::optional<std::uint32_t> data_offset;  // instead of where `stored` was put

    static CabinetMember plain(std::uint32_t directory, std::string_view name, Bytes data);
    static CabinetMember deflated(std::uint32_t directory, std::string_view name,
                                  std::span<const std::uint8_t> data,
                                  std::span<const std::size_t> chunk_sizes, int level = 9);
};

class CabinetWriter {
public:
    std::uint32_t version = 0x01000004;
    std::vector<Bytes> directories;   // names as stored (no terminator), e.g. "data\\route"
    std::vector<CabinetMember> members;

    // Descriptor fields written instead of the true ones.
    std::optional<std::uint32_t> table_size;
    std::optional<std::uint32_t> dir_count;
    std::optional<std::uint32_t> file_count;
    // Bytes appended to the file table after its names and descriptors (counted in its size).
    Bytes table_tail;

    // Where the file table starts in the cabinet (the descriptor follows the 20-byte header).
    static constexpr std::uint32_t kDescriptorOffset = 20;
    static constexpr std::uint32_t kTableOffset = kDescriptorOffset + 48;

    // The file table's true size, tail included.
    std::uint32_t table_bytes() const;
    Bytes build() const;
};

}  // namespace vantrel::testkit
