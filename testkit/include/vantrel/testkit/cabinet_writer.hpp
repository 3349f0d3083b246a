#pragma once
// Synthetic InstallShield 5 cabinets laid out as the installer writes them: the common header,
// the volume header, the cabinet descriptor with its file-group offsets, the file table, one
// file group holding every member, and the member data. Every field that a reader checks is
// open to a test that wants it wrong.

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

// How the chunks of a compressed member relate. The installer compresses each chunk afresh;
// a continued chunk takes the data before it as a preset dictionary, so that it may copy from
// the previous chunk's output (a reader that keeps its window across chunks reads both).
enum class ChunkLinks { Independent, Continued };

// The input size of the chunks the installer writes.
inline constexpr std::size_t kCabinetChunk = 0x8000;

// A compressed member's stored bytes: `data` cut into chunks of the given input sizes, the
// rest in chunks of kCabinetChunk bytes, each a u16 length and raw DEFLATE.
Bytes cabinet_chunks(std::span<const std::uint8_t> data, std::span<const std::size_t> chunk_sizes,
                     int level = 9, ChunkLinks links = ChunkLinks::Independent);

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
                                  std::span<const std::size_t> chunk_sizes, int level = 9,
                                  ChunkLinks links = ChunkLinks::Independent);
};

class CabinetWriter {
public:
    // Version 5 in bits 12-15, as the installer's cabinets have it.
    std::uint32_t version = 0x01005000;
    std::vector<Bytes> directories;   // names as stored (no terminator), e.g. "data\\route"
    std::vector<CabinetMember> members;
    // The one file group, from the first member to the last.
    std::string group_name = "Program_Executable_Files";

    // Descriptor fields written instead of the true ones.
    std::optional<std::uint32_t> table_size;
    std::optional<std::uint32_t> dir_count;
    std::optional<std::uint32_t> file_count;
    // Bytes appended to the file table after its names and descriptors (counted in its size).
    Bytes table_tail;

    // The 20-byte common header, then the 40-byte volume header, then the descriptor; the file
    // table follows the descriptor.
    static constexpr std::uint32_t kDescriptorOffset = 20 + 40;
    static constexpr std::uint32_t kDescriptorSize = 0x276;
    static constexpr std::uint32_t kTableOffset = kDescriptorOffset + kDescriptorSize;

    // The file table's true size, tail included.
    std::uint32_t table_bytes() const;
    Bytes build() const;
};

}  // namespace vantrel::testkit
