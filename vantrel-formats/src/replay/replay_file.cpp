/*
 * Reads a replay file into a tree of groups, kept replays, tracks and records, and writes such a
 * tree back to bytes. Reading checks a text line first, then moves one Reader through the binary
 * part: a level reads its own fields and a count, then passes the same Reader down, so the order
 * of the reads is the file format. The first failure is handed up through the levels and no
 * partial tree is returned. Writing repeats the same field order, so a change on one side needs
 * its counterpart on the other.
 */
#include "vantrel/formats/replay_file.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <limits>
#include <string_view>

#include "vantrel/formats/reader.hpp"

namespace vantrel {

namespace {

constexpr const char* kReplayFileWhat = "REPLAY.DAT";
constexpr std::string_view kReplayFileMagic = "RPLY1.3";
constexpr std::size_t kMagicShown = 16;

// White space that may end the magic line; vertical tab is not among it.
bool is_line_space(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Position reads the Reader lacks, with the same failure and the same rule that the
// position moves only on success.
std::expected<std::uint8_t, FormatError> read_u8(Reader& r) {
    // u8_at takes an explicit offset, so the position has to be advanced here.
    auto v = r.u8_at(r.pos());
    if (v) r.set_pos(r.pos() + 1);
    return v;
}
std::expected<std::int32_t, FormatError> read_i32(Reader& r) {
    auto v = r.read_u32();
    if (!v) return std::unexpected(std::move(v.error()));
    // The bit pattern is kept: 0xFFFFFFFF becomes -1.
    return static_cast<std::int32_t>(*v);
}
std::expected<float, FormatError> read_f32(Reader& r) {
    auto v = r.read_u32();
    if (!v) return std::unexpected(std::move(v.error()));
    // The bits are reinterpreted, not converted: 0x3F800000 gives 1.0, where a numeric cast would
    // give 1065353216.
    return std::bit_cast<float>(*v);
}

// Expands to a declaration and a return from the enclosing function, so it must stand as a
// statement of its own inside braces. The variable remains the expected, and its value is taken
// with *.
#define VANTREL_TRY(var, expr)                                   \
    auto var = (expr);                                           \
    if (!var) return std::unexpected(std::move(var.error()))

// A record takes 35 bytes in the file with no padding after its one-byte fields. It is read field
// by field, so the layout of ReplayRecord in memory does not matter.
std::expected<ReplayRecord, FormatError> read_record(Reader& r) {
    ReplayRecord rec;
    VANTREL_TRY(index, r.read_u32());
    VANTREL_TRY(valid, read_u8(r));
    VANTREL_TRY(distance, read_f32(r));
    VANTREL_TRY(tick, r.read_u32());
    VANTREL_TRY(value, read_i32(r));
    VANTREL_TRY(speed, read_f32(r));
    VANTREL_TRY(power, read_u8(r));
    VANTREL_TRY(brake, read_u8(r));
    VANTREL_TRY(a, r.read_u32());
    VANTREL_TRY(b, r.read_u32());
    VANTREL_TRY(c, r.read_u32());
    rec.index = *index;
    // Any non-zero byte counts as true. The writer puts out 1, so a stored 2 comes back as 1 after
    // reading and writing.
    rec.valid = *valid != 0;
    rec.distance = *distance;
    rec.tick = *tick;
    rec.value = *value;
    rec.speed = *speed;
    rec.power_notch = *power;
    rec.brake_notch = *brake;
    rec.buttons_a = *a;
    rec.buttons_b = *b;
    rec.buttons_c = *c;
    return rec;
}

std::expected<ReplayTrack, FormatError> read_track(Reader& r) {
    ReplayTrack track;
    VANTREL_TRY(stage, r.read_u32());
    VANTREL_TRY(recording, r.read_bool());
    VANTREL_TRY(mark, read_i32(r));
    VANTREL_TRY(n, r.count());
    track.stage = *stage;
    track.recording = *recording;
    track.mark = *mark;
    // The count was checked against the bytes left, so this reservation is bounded by them.
    track.records.reserve(*n);
    for (std::uint32_t i = 0; i < *n; ++i) {
        VANTREL_TRY(rec, read_record(r));
        track.records.push_back(*rec);
    }
    return track;
}

std::expected<KeptReplay, FormatError> read_kept(Reader& r) {
    KeptReplay kept;
    VANTREL_TRY(stage, r.read_u32());
    VANTREL_TRY(is_kept, r.read_bool());
    VANTREL_TRY(n, r.count());
    kept.stage = *stage;
    kept.kept = *is_kept;
    kept.tracks.reserve(*n);
    for (std::uint32_t i = 0; i < *n; ++i) {
        VANTREL_TRY(track, read_track(r));
        kept.tracks.push_back(std::move(*track));
    }
    return kept;
}

std::expected<ReplayGroup, FormatError> read_group(Reader& r) {
    ReplayGroup group;
    VANTREL_TRY(difficulty, r.read_u32());
    VANTREL_TRY(active, r.read_bool());
    VANTREL_TRY(n, r.count());
    group.difficulty = *difficulty;
    group.active = *active;
    group.replays.reserve(*n);
    for (std::uint32_t i = 0; i < *n; ++i) {
        VANTREL_TRY(kept, read_kept(r));
        group.replays.push_back(std::move(*kept));
    }
    return group;
}

#undef VANTREL_TRY

// Collects the output bytes. The larger writes all end in u8, and the shifts fix the low byte
// first whatever the byte order of the host.
class Out {
public:
    void u8(std::uint8_t v) { bytes.push_back(v); }
    void u16(std::uint16_t v) {
        u8(static_cast<std::uint8_t>(v));
        u8(static_cast<std::uint8_t>(v >> 8));
    }
    void u32(std::uint32_t v) {
        // 0x12345678 goes out as 78 56 34 12.
        for (int s = 0; s < 32; s += 8) u8(static_cast<std::uint8_t>(v >> s));
    }
    // A flag fills a whole 32-bit word, unlike the valid field of a record, which is a single
    // byte.
    void flag(bool v) { u32(v ? 1 : 0); }
    void f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
    void count(std::size_t n) {
        // A list longer than the u32 escape can say cannot be held in memory.
        assert(n <= std::numeric_limits<std::uint32_t>::max());
        // 0xFFFF itself announces the long form, so a length of exactly 65535 needs it too: 65534
        // takes two bytes, FE FF, and 65535 takes six, FF FF FF FF 00 00.
        if (n < 0xFFFF) {
            u16(static_cast<std::uint16_t>(n));
        } else {
            u16(0xFFFF);
            u32(static_cast<std::uint32_t>(n));
        }
    }
    std::vector<std::uint8_t> bytes;
};

}  // namespace

std::expected<ReplayFile, FormatError> ReplayFile::read(std::span<const std::uint8_t> bytes) {
    const auto lf = std::find(bytes.begin(), bytes.end(), std::uint8_t{'\n'});
    // The length includes the line feed, so it is also the offset where the binary part begins.
    // Without a line feed the whole input counts as the line.
    const std::size_t line_len =
        lf == bytes.end() ? bytes.size() : static_cast<std::size_t>(lf - bytes.begin()) + 1;
    // Trimming serves the comparison alone; line_len keeps its value. "RPLY1.3\r\n" has a line_len
    // of 9 and is compared as 7 characters.
    std::size_t kept = line_len;
    while (kept > 0 && is_line_space(bytes[kept - 1])) --kept;
    const std::string_view line(reinterpret_cast<const char*>(bytes.data()), kept);
    if (line != kReplayFileMagic)
        return std::unexpected(
            FormatError::bad_magic(kReplayFileWhat, bytes.data(), std::min(line_len, kMagicShown)));

    Reader r(bytes, kReplayFileWhat);
    r.set_pos(line_len);
    auto changed = r.read_bool();
    if (!changed) return std::unexpected(std::move(changed.error()));
    auto n = r.count();
    if (!n) return std::unexpected(std::move(n.error()));
    ReplayFile file;
    file.changed = *changed;
    file.groups.reserve(*n);
    for (std::uint32_t i = 0; i < *n; ++i) {
        auto group = read_group(r);
        if (!group) return std::unexpected(std::move(group.error()));
        file.groups.push_back(std::move(*group));
    }
    return file;
}

std::vector<std::uint8_t> ReplayFile::write(const ReplayFile& file) {
    Out o;
    for (char c : kReplayFileMagic) o.u8(static_cast<std::uint8_t>(c));
    o.u8('\r');
    // The line feed is required, because the reader finds the start of the binary part by it.
    o.u8('\n');
    o.flag(file.changed);
    o.count(file.groups.size());
    for (const ReplayGroup& g : file.groups) {
        o.u32(g.difficulty);
        o.flag(g.active);
        o.count(g.replays.size());
        for (const KeptReplay& k : g.replays) {
            o.u32(k.stage);
            o.flag(k.kept);
            o.count(k.tracks.size());
            for (const ReplayTrack& t : k.tracks) {
                o.u32(t.stage);
                o.flag(t.recording);
                // Stored as its bit pattern, the reverse of read_i32.
                o.u32(static_cast<std::uint32_t>(t.mark));
                o.count(t.records.size());
                for (const ReplayRecord& rec : t.records) {
                    o.u32(rec.index);
                    o.u8(rec.valid ? 1 : 0);
                    o.f32(rec.distance);
                    o.u32(rec.tick);
                    o.u32(static_cast<std::uint32_t>(rec.value));
                    o.f32(rec.speed);
                    o.u8(rec.power_notch);
                    o.u8(rec.brake_notch);
                    o.u32(rec.buttons_a);
                    o.u32(rec.buttons_b);
                    o.u32(rec.buttons_c);
                }
            }
        }
    }
    // bytes is a member of o, which a plain return would copy; the move hands over the buffer.
    return std::move(o.bytes);
}

}  // namespace vantrel
