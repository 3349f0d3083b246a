/*
 * Builds a cabinet file in memory from directories and members. A member holds its data either
 * plain or as deflated chunks, each behind its length. build() then writes the headers,
 * descriptor, file table, file group and member data in that order. Offsets to later parts are
 * written before those parts, so table_bytes() works out the table's size in advance. Optional
 * fields replace single written values, so a test can make them disagree with the contents.
 */
#include "vantrel/testkit/cabinet_writer.hpp"

#include <algorithm>
#include <stdexcept>

#include <zlib.h>

namespace vantrel::testkit {

// Makes one raw deflate stream; the negative window bits leave out zlib's header and checksum.
// With a dictionary, matches may reach back into those bytes, so a reader needs the same bytes in
// its window.
Bytes deflate_raw(std::span<const std::uint8_t> data, int level,
                  std::span<const std::uint8_t> dictionary) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    if (!dictionary.empty() &&
        deflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size())) != Z_OK)
        throw std::runtime_error("deflateSetDictionary");
    // deflate is called just once, so the buffer must hold the whole result from the start;
    // deflateBound gives the worst case.
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    // Released before the result is tested, so that a failed deflate frees its state too.
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

// Each chunk is a complete deflate stream behind a 16-bit length. Chunks beyond the given sizes
// take kCabinetChunk bytes, and the last is cut to what is left. Empty data gives no chunks at
// all.
Bytes cabinet_chunks(std::span<const std::uint8_t> data, std::span<const std::size_t> chunk_sizes,
                     int level, ChunkLinks links) {
    ByteWriter w;
    std::size_t at = 0;
    for (std::size_t k = 0; at < data.size(); ++k) {
        const std::size_t n = std::min(k < chunk_sizes.size() ? chunk_sizes[k] : kCabinetChunk, data.size() - at);
        // A size of 0 would never move `at` forward, and the loop would not end.
        if (n == 0) throw std::invalid_argument("empty chunk");
        // Independent chunks get an empty dictionary. Linked ones get up to 32768 bytes before
        // them, as far back as deflate can reach: at 40000 the dictionary starts at 7232.
        const std::size_t dict_from = links == ChunkLinks::Independent ? at : at > 32768 ? at - 32768 : 0;
        const Bytes chunk =
            deflate_raw(data.subspan(at, n), level, data.subspan(dict_from, at - dict_from));
        if (chunk.size() > 0xffff) throw std::runtime_error("chunk longer than 65535 bytes");
        w.u16(static_cast<std::uint16_t>(chunk.size())).bytes(chunk);
        at += n;
    }
    return w.take();
}

CabinetMember CabinetMember::plain(std::uint32_t directory, std::string_view name, Bytes data) {
    CabinetMember m;
    m.directory = directory;
    m.name = ascii(name);
    // Read before the move below, which empties data.
    m.expanded_size = static_cast<std::uint32_t>(data.size());
    m.stored = std::move(data);
    return m;
}

CabinetMember CabinetMember::deflated(std::uint32_t directory, std::string_view name,
                                      std::span<const std::uint8_t> data,
                                      std::span<const std::size_t> chunk_sizes, int level,
                                      ChunkLinks links) {
    CabinetMember m;
    m.directory = directory;
    m.name = ascii(name);
    m.flags = 4;
    m.expanded_size = static_cast<std::uint32_t>(data.size());
    m.stored = cabinet_chunks(data, chunk_sizes, level, links);
    m.compressed_size = static_cast<std::uint32_t>(m.stored.size());
    return m;
}

namespace {
// Layout of the file table: the directory-name offsets, the descriptor offsets, the names and
// then the descriptors of 0x57 bytes (the fields read lie within the first 42).
constexpr std::size_t kFileDescriptorSize = 0x57;
}  // namespace

// Must count exactly what build() writes into the table: 4 bytes per offset, each name with its
// closing zero, the descriptors and the tail. One directory "a" and one member "b" without a tail
// take 8 + 2 + 2 + 87 = 99 bytes. A change to the table's layout has to be made in both places.
std::uint32_t CabinetWriter::table_bytes() const {
    std::size_t n = 4 * (directories.size() + members.size());
    for (const auto& d : directories) n += d.size() + 1;
    for (const auto& m : members) n += m.name.size() + 1 + kFileDescriptorSize;
    return static_cast<std::uint32_t>(n + table_tail.size());
}

Bytes CabinetWriter::build() const {
    // The file group follows the table: an offset list (name, group, next), the group (its name,
    // fields no reader here takes, the first and last member) and the name, at offsets from the
    // descriptor as the descriptor's own are.
    const std::uint32_t table_end = kTableOffset + table_bytes();
    const std::uint32_t list_at = table_end - kDescriptorOffset;
    const std::uint32_t group_at = list_at + 12;
    const std::uint32_t group_name_at = group_at + 4 + 0x48 + 8;
    // With no members, size() - 1 would wrap round, so the index stays 0.
    const auto last_index = static_cast<std::uint32_t>(members.empty() ? 0 : members.size() - 1);
    ByteWriter group;
    group.u32(group_name_at).u32(group_at).u32(0);
    group.u32(group_name_at).zeros(0x48).u32(0).u32(last_index);
    group.bytes(ascii(group_name)).u8(0);

    ByteWriter table;
    // Reserves the offset slots, directories first; each is filled in once its name or descriptor
    // is placed. These offsets count from the start of the table.
    table.zeros(4 * (directories.size() + members.size()));
    for (std::size_t i = 0; i < directories.size(); ++i) {
        table.put_u32(4 * i, static_cast<std::uint32_t>(table.size()));
        table.bytes(directories[i]).u8(0);
    }
    std::vector<std::uint32_t> name_at;
    for (const auto& m : members) {
        name_at.push_back(static_cast<std::uint32_t>(table.size()));
        table.bytes(m.name).u8(0);
    }
    const std::uint32_t data_start = table_end + static_cast<std::uint32_t>(group.size());
    std::uint32_t data_at = data_start;
    std::vector<std::uint32_t> member_at;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const auto& m = members[i];
        const auto desc = table.size();
        table.put_u32(4 * (directories.size() + i), static_cast<std::uint32_t>(desc));
        // An override changes only the offset written for this member; data_at still follows the
        // stored bytes, so later members keep their real places.
        member_at.push_back(m.data_offset.value_or(data_at));
        // The fields up to the data offset take 4 + 4 + 2 + 4 + 4 + 20 + 4 = 42 bytes, and zeros
        // fill the rest of the 0x57.
        table.u32(m.name_offset.value_or(name_at[i]))
            .u32(m.directory)
            .u16(m.flags)
            .u32(m.expanded_size)
            .u32(m.compressed_size)
            .zeros(20)
            .u32(member_at.back())
            .zeros(kFileDescriptorSize - 42);
        data_at += static_cast<std::uint32_t>(m.stored.size());
    }
    table.bytes(table_tail);

    ByteWriter out;
    const auto true_table = static_cast<std::uint32_t>(table.size());
    // These 20 bytes and the 40 of the volume header come directly before the descriptor, so
    // kDescriptorOffset has to be 60 for the offsets to hold.
    out.bytes({0x49, 0x53, 0x63, 0x28})
        .u32(version)
        .u32(0)
        .u32(kDescriptorOffset)
        .u32(CabinetWriter::kDescriptorSize);
    // The volume header: where the data starts, then the first and last member of this volume
    // with the offset and sizes of each.
    const bool any = !members.empty();
    out.u32(data_start)
        .u32(0)
        .u32(0)
        .u32(last_index)
        .u32(any ? member_at.front() : 0)
        .u32(any ? members.front().expanded_size : 0)
        .u32(any ? members.front().compressed_size : 0)
        .u32(any ? member_at.back() : 0)
        .u32(any ? members.back().expanded_size : 0)
        .u32(any ? members.back().compressed_size : 0);
    // The descriptor: the file table's offset and size (twice), the counts, the file-group
    // offsets from 0x3e and the component offsets after them (none).
    ByteWriter d;
    // The overrides of size and counts change only these fields; the table itself still holds all
    // its entries.
    d.zeros(12)
        .u32(kTableOffset - kDescriptorOffset)
        .u32(0)
        .u32(table_size.value_or(true_table))
        .u32(table_size.value_or(true_table))
        .u32(dir_count.value_or(static_cast<std::uint32_t>(directories.size())))
        .u32(0)
        .u32(0)
        .u32(file_count.value_or(static_cast<std::uint32_t>(members.size())))
        .u32(kTableOffset - kDescriptorOffset);
    // The fields so far take 48 bytes, so 14 zeros bring the list offset to 0x3e. Fields added
    // above must not go past that, or the subtraction wraps.
    d.zeros(0x3e - d.size()).u32(list_at);
    d.zeros(CabinetWriter::kDescriptorSize - d.size());
    // The order has to match the offsets worked out above: the group at table_end, then the
    // members' data from data_start without gaps, in member order.
    out.bytes(d.data()).bytes(table.data()).bytes(group.data());
    for (const auto& m : members) out.bytes(m.stored);
    return out.take();
}

}  // namespace vantrel::testkit
