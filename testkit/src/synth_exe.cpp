/*
 * Builds a made-up PE image for tests from the tables held in SynthExe. The constructor fills in a
 * default game, callers change fields or queue pokes, and build() lays it all out and records the
 * addresses it handed out. Two buffers work together there: one mirrors .text to the end of .data
 * at known addresses, the other collects variable-length data and returns addresses to store in
 * the first. Both must be filled before the PE is assembled; the remaining tables are then poked
 * into the finished image, where the last write wins.
 */
#include "vantrel/testkit/synth_exe.hpp"

#include <bit>
#include <map>
#include <stdexcept>

#include <fmt/format.h>

#include "vantrel/formats/text_decode.hpp"

namespace vantrel::testkit {

namespace {

// The encoder is the decoder run backwards: every two-byte pair is decoded once and the first
// pair giving a character is kept (the duplicate NEC-selected IBM rows and the user-defined
// rows are left out, as the Encoding Standard's encoder leaves them out).
const std::map<char32_t, std::uint16_t>& sjis_pairs() {
    // Built on the first call and shared afterwards, since it decodes thousands of pairs.
    static const std::map<char32_t, std::uint16_t> pairs = [] {
        std::map<char32_t, std::uint16_t> m;
        for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
            // Leads 0xA0 to 0xDF are skipped because Shift_JIS uses that range for single bytes,
            // the half-width katakana that sjis() encodes itself.
            if (lead >= 0xA0 && lead < 0xE0) continue;
            for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
                if (trail == 0x7F) continue;
                // The pointer is the pair's index in rows of 188 trails, with the gaps at lead
                // 0xA0 to 0xDF and trail 0x7F closed up: 0x88 0x9F gives 7 * 188 + 0x5E = 1410.
                const unsigned pointer = (lead - (lead < 0xA0 ? 0x81 : 0xC1)) * 188 +
                                         trail - (trail < 0x7F ? 0x40 : 0x41);
                // These pointers are leads 0xED to 0xF9. Without the skip, characters found in no
                // other row would gain an encoding here.
                if (pointer >= 8272 && pointer <= 10715) continue;
                const std::uint8_t b[2] = {static_cast<std::uint8_t>(lead),
                                           static_cast<std::uint8_t>(trail)};
                const DecodedText d = decode_shift_jis(b);
                if (d.had_errors) continue;
                // One character of one to four UTF-8 bytes.
                const auto* u = reinterpret_cast<const unsigned char*>(d.text.data());
                char32_t cp = 0;
                // Rebuilds the code point from its UTF-8 bytes. Results of any other length are
                // dropped, so one-byte characters never enter the map; sjis() handles ASCII before
                // it looks here.
                if (d.text.size() == 2) cp = ((u[0] & 0x1Fu) << 6) | (u[1] & 0x3Fu);
                else if (d.text.size() == 3)
                    cp = ((u[0] & 0x0Fu) << 12) | ((u[1] & 0x3Fu) << 6) | (u[2] & 0x3Fu);
                else continue;
                m.emplace(cp, static_cast<std::uint16_t>(lead << 8 | trail));
            }
        }
        return m;
    }();
    return pairs;
}

// Reads one character and moves i past it; i must be inside s on entry. The first byte gives the
// length, and each further byte adds six bits: E9 A7 85 goes 0x9, 0x267, 0x99C5. Input that ends
// within a character throws before i moves.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (i + n > s.size()) throw std::invalid_argument("sjis: truncated UTF-8");
    char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1Fu) : n == 3 ? (b & 0x0Fu) : (b & 0x07u);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
    i += n;
    return cp;
}

// Negative values arrive cast to unsigned, so their two's complement bytes are written. Keep width
// at 4 or less: a shift by 32 would be undefined.
void put_le(Bytes& out, std::uint32_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The pool: data appended 4-aligned, addressed from `base`.
class Pool {
public:
    explicit Pool(std::uint32_t base) : base_(base) {}
    // Padding goes in front of the new data, not after it: 5 bytes at base are followed by the
    // next item at base + 8. The addresses are 4-aligned only if base is. Adding nothing returns
    // an address that the next item may share.
    std::uint32_t add(std::span<const std::uint8_t> b) {
        while (bytes_.size() % 4 != 0) bytes_.push_back(0);
        const auto va = static_cast<std::uint32_t>(base_ + bytes_.size());
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return va;
    }
    // Empties the pool by moving its bytes out, so it has to come after the last add().
    Bytes take() { return std::move(bytes_); }

private:
    std::uint32_t base_;
    Bytes bytes_;
};

// The fixed part of the image as one flat buffer from .text's start to .data's end.
class Fixed {
public:
    // Offsets are taken from .text's start. Both writers use at(), so an address past the end
    // throws, and one below the start wraps to a huge index and throws too; slice() does no such
    // check.
    Fixed() : bytes_(kSynthDataEnd - kSynthTextVa, 0) {}
    void u32(std::uint32_t va, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_.at(va - kSynthTextVa + i) = static_cast<std::uint8_t>(v >> (8 * i));
    }
    void bytes(std::uint32_t va, std::span<const std::uint8_t> b) {
        for (std::size_t i = 0; i < b.size(); ++i) bytes_.at(va - kSynthTextVa + i) = b[i];
    }
    Bytes slice(std::uint32_t from, std::uint32_t to) const {
        return Bytes(bytes_.begin() + (from - kSynthTextVa), bytes_.begin() + (to - kSynthTextVa));
    }

private:
    Bytes bytes_;
};

constexpr std::uint32_t kStageRoutes = 1;

// An instruction: its opcode prefix followed by the immediate, `width` bytes little-endian.
void write_instruction(Fixed& fixed, std::uint32_t va, std::initializer_list<std::uint8_t> prefix,
                       std::int32_t value, std::size_t width) {
    // The processor sign-extends an imm8, so only -128 to 127 survive the trip: -60 is stored as
    // 0xC4 and read back as -60, while 200 would come back as -56.
    if (width == 1 && (value < -128 || value > 127))
        throw std::invalid_argument(fmt::format("synth exe: {} does not fit the imm8 at {:#x}", value, va));
    Bytes b(prefix);
    put_le(b, static_cast<std::uint32_t>(value), width);
    fixed.bytes(va, b);
}

void write_input_tables(Fixed& fixed, const SynthInputTables& t) {
    for (std::size_t k = 0; k < t.control_modes.size(); ++k)
        fixed.bytes(kSynthControlModesVa + 14 * static_cast<std::uint32_t>(k), t.control_modes[k]);
    for (std::size_t i = 0; i < 4; ++i)
        write_instruction(fixed, kSynthStickThresholdVas[i], {0x3D}, t.stick_thresholds[i], 4);
    // The last threshold sits in the short compare, which has a one-byte immediate, and the first
    // nine in the compare with four bytes. The default -60 fits the short form; -160 in that place
    // would throw. The power thresholds below are split the same way.
    for (std::size_t i = 0; i < 10; ++i) {
        if (i < 9) write_instruction(fixed, kSynthBrakeThresholdVas[i], {0x3D}, t.brake_thresholds[i], 4);
        else write_instruction(fixed, kSynthBrakeThresholdVas[i], {0x83, 0xF8}, t.brake_thresholds[i], 1);
    }
    for (std::size_t i = 0; i < 5; ++i) {
        if (i < 4) write_instruction(fixed, kSynthPowerThresholdVas[i], {0x3D}, t.power_thresholds[i], 4);
        else write_instruction(fixed, kSynthPowerThresholdVas[i], {0x83, 0xF8}, t.power_thresholds[i], 1);
    }
    write_instruction(fixed, kSynthEbDebounceVa, {0x83, 0xF8}, t.eb_debounce, 1);
    write_instruction(fixed, kSynthPowerValidLimitVa, {0x81, 0xFB}, t.power_valid_limit, 4);
    write_instruction(fixed, kSynthBrakeMarginVa, {0x83, 0xC0}, t.brake_margin, 1);
    for (std::size_t i = 0; i < t.calibration.size(); ++i)
        fixed.u32(kSynthCalibrationVa + 4 * static_cast<std::uint32_t>(i),
                  static_cast<std::uint32_t>(t.calibration[i]));
}

SynthInputTables default_input_tables() {
    SynthInputTables t;
    // Keys (DirectInput codes): the step keys of each mode, then record 0's menu keys with
    // V for the horn and Escape for both cancel and pause, as a window reports Escape.
    t.control_modes = {{
        {0xD0, 0xC8, 0xCD, 0xCB, 0xC8, 0xD0, 0xCB, 0xCD, 0x1C, 0x2F, 0x1C, 0x01, 0x01, 0x13},
        {0x1F, 0x11, 0x20, 0x1E, 0xC8, 0xD0, 0xCB, 0xCD, 0x1C, 0x2F, 0x1C, 0x01, 0x01, 0x13},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xC8, 0xD0, 0xCB, 0xCD, 0x1C, 0x2F, 0x1C, 0x01, 0x01, 0x13},
        {0xC8, 0xD0, 0xFF, 0xFF, 0xC8, 0xD0, 0xCB, 0xCD, 0x1C, 0x2F, 0x1C, 0x01, 0x01, 0x13},
        // Pad buttons.
        {0x10, 0x11, 0x12, 0x13, 0x11, 0x10, 0x13, 0x12, 0x03, 0x02, 0x03, 0x02, 0x01, 0x13},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x05, 0x04, 0x05, 0x06, 0x13},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x05, 0x04, 0x05, 0x04, 0x06, 0x13},
    }};
    t.stick_thresholds = {-400, 450, -420, 470};
    t.brake_thresholds = {-960, -860, -760, -660, -560, -460, -360, -260, -160, -60};
    t.power_thresholds = {880, 690, 490, 290, 90};
    t.power_valid_limit = 940;
    t.brake_margin = 40;
    t.eb_debounce = 4;
    t.calibration = {0, -110, -300, -470, -720, -990, 0, 40, 110, 160, 230, 280, 330, 360, 390, 420, 420};
    return t;
}

}  // namespace

std::vector<SynthSheetTable> default_sheet_tables() {
    const struct {
        std::uint32_t va;
        std::uint16_t sheet;
        std::size_t count;
    } tables[] = {{0x47C778, 0x513, 5},  {0x47C584, 0x4FA, 37}, {0x47C664, 0x4FB, 37}, {0x48BBB0, 0x544, 29},
                  {0x48C584, 0x54D, 1},  {0x48C58A, 0x54D, 1},  {0x486184, 0x53F, 1},  {0x48618A, 0x53F, 1},
                  {0x47C538, 0x50B, 5}};
    std::vector<SynthSheetTable> out;
    // Cells run eight to a line, and their third byte cycles through 2, 3 and 4: cell 10 gets the
    // rect {2, 2, 3, 1}.
    for (const auto& t : tables) {
        SynthSheetTable table{t.va, {}};
        for (std::size_t i = 0; i < t.count; ++i)
            table.cells.push_back({t.sheet, {static_cast<std::uint8_t>(i % 8), static_cast<std::uint8_t>(1 + i / 8),
                                             static_cast<std::uint8_t>(2 + i % 3), 1}});
        out.push_back(std::move(table));
    }
    return out;
}

// Encodes without a terminator, which build() adds when it stores a string. A character that has
// no Shift_JIS form throws instead of being replaced.
Bytes sjis(std::string_view utf8) {
    Bytes out;
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t cp = next_code_point(utf8, i);
        if (cp < 0x80) {
            out.push_back(static_cast<std::uint8_t>(cp));
        } else if (cp >= 0xFF61 && cp <= 0xFF9F) {
            // Half-width katakana are single bytes in code point order, so U+FF71 becomes 0xB1.
            // The pair map holds two-byte forms only and could not supply them.
            out.push_back(static_cast<std::uint8_t>(cp - 0xFF61 + 0xA1));
        } else {
            const auto& m = sjis_pairs();
            const auto it = m.find(cp);
            if (it == m.end())
                throw std::invalid_argument(fmt::format("sjis: U+{:04X} has no Shift_JIS form",
                                                        static_cast<std::uint32_t>(cp)));
            out.push_back(static_cast<std::uint8_t>(it->second >> 8));
            out.push_back(static_cast<std::uint8_t>(it->second));
        }
    }
    return out;
}

TimetableRow timetable_row(std::int32_t time, std::int32_t position, std::int32_t leg_start,
                           std::int32_t stop_flag, std::int32_t brake_load,
                           std::int32_t home_signal, std::int32_t approach, std::int32_t spare,
                           std::int32_t forced_stop) {
    return TimetableRow{{time, position, leg_start, stop_flag, brake_load, home_signal, approach,
                         spare, forced_stop}};
}

SynthExe::SynthExe() {
    input = default_input_tables();
    // Numbering starts at 1, so the constructor gives slot 0 no name; build() stores a zero
    // pointer for a slot without one.
    for (std::size_t i = 1; i < kComNameCount; ++i) com_names[i] = ascii(fmt::format("SYN{:02}.COM", i));
    for (std::size_t k = 0; k < kModelSetRows; ++k)
        model_set_rows[k] = {static_cast<std::int32_t>(k), -1, -1, -1};
    for (std::size_t s = 0; s < kStageCount; ++s) {
        SynthStage& st = stages[s];
        st.scene_kind = static_cast<std::uint32_t>(s);
        // Neighbouring stages share a model row: stages 4 and 5 both use row 2.
        st.model_row = static_cast<std::uint32_t>(s / 2);
        st.segments = {{kStageRoutes, 0}};
        // Kind 5 runs through tunnels (class 3), kinds 6 and 7 over bridges and cuttings.
        st.track_classes[5] = 3;
        st.track_classes[6] = 1;
        st.track_classes[7] = 2;
        // Two stations 1000 m apart: depart 9:00:00, arrive 9:01:30 (ticks of 1/30 s).
        const std::vector<TimetableRow> rows = {
            timetable_row(972000, 0, 1000, 1, 100, 150, 400, 0, 50),
            timetable_row(974700, 1000, 0, 1, 100, -1, 400, 0, 50),
        };
        for (auto& t : st.timetables) t = rows;
        st.station_names = {sjis(fmt::format("試験駅{}-1", s)), sjis(fmt::format("試験駅{}-2", s))};
    }
    traffic_models[kOpeningCarModel].list_a = SynthOpeningTables::sample_cars();
}

// Only queues a copy of the bytes. build() applies the queue after all the table writers and in
// call order, so a poke overrides the tables and a later poke overrides an earlier one.
SynthExe& SynthExe::poke(std::uint32_t va, std::span<const std::uint8_t> bytes) {
    pokes_.emplace_back(va, Bytes(bytes.begin(), bytes.end()));
    return *this;
}

// Queues data for the pool, where build() chooses its address, stores that at pointer_va and lists
// it in `pointed` in call order. pointer_va must lie between .text's start and .data's end, or
// build() throws.
SynthExe& SynthExe::point_at(std::uint32_t pointer_va, Bytes data) {
    pointed_.emplace_back(pointer_va, std::move(data));
    return *this;
}

SynthExe& SynthExe::poke_u32(std::uint32_t va, std::uint32_t v) {
    Bytes b;
    put_le(b, v, 4);
    pokes_.emplace_back(va, std::move(b));
    return *this;
}

// Leaves the object unchanged, so it can be called again after further edits. Inside, the order
// matters: pool data first, then the sections, then the writers that need a finished image.
BuiltExe SynthExe::build() const {
    BuiltExe out;
    Fixed fixed;
    // The base must match where the pool's bytes are placed below: straight after the fixed .data,
    // or at the start of a section of their own. Otherwise the stored pointers would miss their
    // data.
    Pool pool(pool_in_data ? kSynthDataEnd : kSynthPoolVa);

    // Marks the image as made up for tests wherever its bytes end up.
    pool.add(ascii("VANTREL SYNTHETIC TEST IMAGE - NOT GAME DATA"));

    auto add_string = [&](const Bytes& s) {
        Bytes z = s;
        z.push_back(0);
        return pool.add(z);
    };

    for (std::size_t i = 0; i < kComNameCount; ++i) {
        const std::uint32_t va = com_names[i] ? add_string(*com_names[i]) : 0;
        out.com_names[i] = va;
        fixed.u32(kComNamesVa + 4 * static_cast<std::uint32_t>(i), va);
    }
    write_input_tables(fixed, input);
    for (std::size_t k = 0; k < kModelSetRows; ++k)
        for (std::size_t j = 0; j < 4; ++j)
            fixed.u32(kModelSetTableVa + static_cast<std::uint32_t>(16 * k + 4 * j),
                      static_cast<std::uint32_t>(model_set_rows[k][j]));

    for (std::uint32_t s = 0; s < kStageCount; ++s) {
        const SynthStage& st = stages[s];
        SynthStageAddresses& a = out.stages[s];
        fixed.u32(kSceneKindVa + 4 * s, st.scene_kind);
        fixed.u32(kModelSetRowVa + 4 * s, st.model_row);

        Bytes b;
        for (const StageSegment& g : st.segments) {
            put_le(b, static_cast<std::uint32_t>(g.com_index), 4);
            put_le(b, static_cast<std::uint32_t>(g.first_station), 4);
        }
        // A pair of -1 and 0, as long as a segment, ends the list.
        put_le(b, 0xFFFFFFFFu, 4);
        put_le(b, 0, 4);
        a.segments = pool.add(b);
        fixed.u32(kSegmentListsVa + 4 * s, a.segments);

        b.assign(st.track_classes.begin(), st.track_classes.end());
        a.track_classes = pool.add(b);
        fixed.u32(kTrackClassesVa + 4 * s, a.track_classes);

        for (std::uint32_t d = 0; d < kDifficultyCount; ++d) {
            b.clear();
            for (const TimetableRow& r : st.timetables[d])
                for (std::int32_t v : r.values) put_le(b, static_cast<std::uint32_t>(v), 4);
            // The closing row is full length: -1 in its first field and 32 zero bytes for the
            // other eight, 36 bytes in all.
            put_le(b, 0xFFFFFFFFu, 4);
            b.resize(b.size() + 32, 0);
            a.timetables[d] = pool.add(b);
            fixed.u32(kTimetablesVa + 16 * s + 4 * d, a.timetables[d]);
        }

        b.clear();
        for (const Bytes& name : st.station_names) {
            const std::uint32_t va = add_string(name);
            a.station_name_strings.push_back(va);
            put_le(b, va, 4);
        }
        // A stage without names still gets a word of its own, a null pointer. With nothing added,
        // its table address could be that of the next pool item.
        if (b.empty()) put_le(b, 0, 4);
        a.station_names = pool.add(b);
        fixed.u32(kStationNamesVa + 4 * s, a.station_names);

        auto add_records = [&](const auto& records) {
            Bytes r;
            for (const auto& e : records)
                for (std::int16_t v : e.values) put_le(r, static_cast<std::uint16_t>(v), 2);
            // sizeof does not evaluate its operand, so records[0] is fine even for an empty list.
            // The end record is 99 followed by zeros up to that size.
            const std::size_t size = sizeof(records[0].values);
            put_le(r, 99, 2);
            r.resize(r.size() + size - 2, 0);
            return pool.add(r);
        };
        a.course_events = add_records(st.course_events);
        a.limit_events = add_records(st.limit_events);
        a.traffic_spawns = add_records(st.traffic_spawns);
        fixed.u32(kCourseEventsVa + 4 * s, a.course_events);
        fixed.u32(kLimitEventsVa + 4 * s, a.limit_events);
        fixed.u32(kTrafficSpawnsVa + 4 * s, a.traffic_spawns);
    }

    auto add_car_list = [&](const std::vector<CarRecord>& list) -> std::uint32_t {
        // An empty list becomes a null pointer with no pool data, unlike the event lists, which
        // keep their end record.
        if (list.empty()) return 0;
        Bytes b;
        for (const CarRecord& c : list) {
            put_le(b, static_cast<std::uint32_t>(c.id), 4);
            for (std::uint32_t w : c.words) put_le(b, w, 4);
            for (float f : c.values) put_le(b, std::bit_cast<std::uint32_t>(f), 4);
        }
        b.resize(b.size() + 28, 0);
        return pool.add(b);
    };
    for (std::uint32_t i = 0; i < kTrafficModelCount; ++i) {
        const SynthTrafficModel& m = traffic_models[i];
        out.car_lists_a[i] = add_car_list(m.list_a);
        out.car_lists_b[i] = add_car_list(m.list_b);
        fixed.u32(kTrafficModelTableVa + 12 * i, out.car_lists_a[i]);
        fixed.u32(kTrafficModelTableVa + 12 * i + 4, out.car_lists_b[i]);
        fixed.u32(kTrafficModelTableVa + 12 * i + 8, m.value);
    }

    // Room in the pool for what the scene tables point at; written once the image is built.
    out.scene.sets_per_variant = scene_sets_per_variant;
    // The size is worked out before data_va receives the real address, and after sets_per_variant
    // is set. This and the next two blocks are reserved as zeros because their writers run on the
    // built image, when the pool can no longer grow.
    out.scene.data_va = pool.add(Bytes(out.scene.end_va() - out.scene.data_va, 0));
    out.hud_pool = pool.add(Bytes(hud.pool_size(), 0));
    out.front_pool = pool.add(Bytes(front.pool_size(), 0));
    for (const auto& [pointer_va, data] : pointed_) {
        const std::uint32_t va = pool.add(data);
        out.pointed.push_back(va);
        fixed.u32(pointer_va, va);
    }

    Bytes pool_bytes = pool.take();
    // Rounds up to 0x200 and adds another 0x200, so at least that many zero bytes follow the data:
    // 0x345 bytes grow to 0x600, and so do 0x400.
    pool_bytes.resize((pool_bytes.size() + 0x1FF) / 0x200 * 0x200 + 0x200, 0);
    auto whole = [](std::string name, std::uint32_t va, Bytes data) {
        SynthSection s;
        s.name = std::move(name);
        s.va = va;
        // Both sizes have to be read before the move empties data.
        s.virtual_size = static_cast<std::uint32_t>(data.size());
        s.raw_size = static_cast<std::uint32_t>(data.size());
        s.bytes = std::move(data);
        return s;
    };
    SynthPe pe;
    pe.section(whole(".text", kSynthTextVa, fixed.slice(kSynthTextVa, kSynthRdataVa)));
    pe.section(whole(".rdata", kSynthRdataVa, fixed.slice(kSynthRdataVa, kSynthDataVa)));
    std::uint32_t pool_end = 0;
    if (pool_in_data) {
        Bytes data = fixed.slice(kSynthDataVa, kSynthDataEnd);
        // The fixed slice ends at kSynthDataEnd, the base the pool was given, so appending here
        // makes its addresses true.
        data.insert(data.end(), pool_bytes.begin(), pool_bytes.end());
        pool_end = static_cast<std::uint32_t>(kSynthDataVa + data.size());
        pe.section(whole(".data", kSynthDataVa, std::move(data)));
    } else {
        pe.section(whole(".data", kSynthDataVa, fixed.slice(kSynthDataVa, kSynthDataEnd)));
        pool_end = static_cast<std::uint32_t>(kSynthPoolVa + pool_bytes.size());
        pe.section(whole(".synth", kSynthPoolVa, std::move(pool_bytes)));
    }
    // An empty section at the next 0x1000 boundary after the pool: an end of 0x500600 puts it at
    // 0x501000.
    if (dreamcast_marker) pe.section(".vtrdc", (pool_end + 0xFFF) / 0x1000 * 0x1000, {});
    out.pe = pe.build();
    front.write(out.pe, out.front_pool);
    // The sheet tables' cells are the front-end tables' cells at the same addresses: theirs win.
    for (const SynthSheetTable& t : sheet_tables)
        for (std::size_t i = 0; i < t.cells.size(); ++i) {
            // A cell takes six bytes, the sheet number and then the four rect bytes, which is the
            // stride used for its address.
            Bytes b;
            put_le(b, t.cells[i].sheet, 2);
            b.insert(b.end(), t.cells[i].rect.begin(), t.cells[i].rect.end());
            out.pe.poke(t.va + 6 * static_cast<std::uint32_t>(i), b);
        }
    write_scene_tables(out.pe, out.scene);
    hud.write(out.pe, out.hud_pool, dreamcast_marker);
    intro.write(out.pe, dreamcast_marker);
    weather.write(out.pe);
    attract.write(out.pe);
    ending.write(out.pe);
    opening.write(out.pe);
    bonus.write(out.pe);
    // Keep this last, or a table writer could undo a caller's poke.
    for (const auto& [va, bytes] : pokes_) out.pe.poke(va, bytes);
    return out;
}

}  // namespace vantrel::testkit
