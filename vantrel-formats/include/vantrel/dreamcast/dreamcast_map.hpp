#pragma once
// The Dreamcast map: how the Dreamcast release's data corresponds to the PC release's, in
// identifiers and addresses only (sprite-id runs, byte runs of the executables, fields to
// translate, tables filled by rule). A plain value that owns its lists; read from and written
// as a line-based text.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantrel/formats/format_error.hpp"

namespace vantrel::dreamcast {

// A PC executable section into which Dreamcast data is laid.
struct MapSection {
    std::string name;  // as the PC section table spells it (".rdata")
    std::uint32_t pc_vaddr = 0;
    std::uint32_t size = 0;
    bool operator==(const MapSection&) const = default;
};

// PC id pc_id + k and Dreamcast id dc_id + k name the same sprite for every k below len.
struct SpriteRun {
    std::uint16_t pc_id = 0;
    std::uint16_t dc_id = 0;
    std::uint16_t len = 0;
    bool operator==(const SpriteRun&) const = default;
};

struct MapQuantise {
    std::uint16_t id = 0;
    std::uint32_t palette_addr = 0;  // a palette of the PC executable
    bool operator==(const MapQuantise&) const = default;
};

// The len bytes at the Dreamcast address dc_offset are the bytes at the PC address pc_addr.
struct MapSeg {
    std::uint32_t pc_addr = 0;
    std::uint32_t len = 0;
    std::uint32_t dc_offset = 0;
    bool operator==(const MapSeg&) const = default;
};

// A row of the Dreamcast table, by index.
struct DcRow {
    std::uint16_t index = 0;
    bool operator==(const DcRow&) const = default;
};
// A row the Dreamcast table lacks, standing in with one value.
struct Placeholder {
    std::int16_t value = 0;
    bool operator==(const Placeholder&) const = default;
};
using LayoutRow = std::variant<DcRow, Placeholder>;

// A PC slot-layout table rebuilt row by row from the Dreamcast table at dc_offset.
struct MapLayout {
    std::uint32_t pc_addr = 0;
    std::uint32_t dc_offset = 0;
    std::vector<LayoutRow> rows;
    bool operator==(const MapLayout&) const = default;
};

struct MapCode {
    std::uint32_t dc_addr = 0;
    std::uint32_t pc_addr = 0;
    bool operator==(const MapCode&) const = default;
};

// A table the PC code at pc_addr builds on its stack, in table order.
struct MapStack {
    std::uint32_t pc_addr = 0;
    std::vector<std::int32_t> values;
    bool operator==(const MapStack&) const = default;
};

// Four 32-bit entries at pc_addr, all set to value.
struct MapMode {
    std::uint32_t pc_addr = 0;
    std::int32_t value = 0;
    bool operator==(const MapMode&) const = default;
};

struct MapConst {
    std::uint32_t pc_addr = 0;
    std::vector<std::uint8_t> bytes;
    bool operator==(const MapConst&) const = default;
};

struct DreamcastMap {
    std::vector<MapSection> sections;
    std::uint16_t pc_sprites = 0;  // ids at or above it are `extra` entries
    std::vector<SpriteRun> sprites;
    std::vector<std::uint16_t> extra;  // extra[k] is the Dreamcast sprite PC id pc_sprites + k
    std::vector<MapQuantise> quantise;
    std::vector<std::uint16_t> own_palette;
    std::vector<MapSeg> segs;           // ascending, not overlapping (checked by parse)
    std::vector<std::uint32_t> ptrs;    // PC addresses of 32-bit pointer fields, non-decreasing
    std::vector<std::uint32_t> sprs;    // PC addresses of 16-bit sprite-id fields, non-decreasing
    std::vector<MapLayout> layouts;
    std::vector<MapCode> codes;         // ascending by dc_addr (the writer's promise, unchecked)
    std::vector<MapStack> stacks;
    std::vector<MapMode> modes;
    std::vector<MapConst> consts;

    bool operator==(const DreamcastMap&) const = default;

    // Every failure is `Invalid` "dreamcast map"; no partial map comes back.
    static std::expected<DreamcastMap, FormatError> parse(std::string_view text);

    // The map as text, each line of `header` first as a "# " comment. Checks nothing; the
    // text parses back to the same map while every section name is one word without "#".
    std::string write(std::string_view header) const;

    // The Dreamcast address of a PC address inside a segment.
    std::optional<std::uint32_t> pc_to_dc(std::uint32_t pc_addr) const;
    // The PC address a Dreamcast pointer value stands for: through the first segment whose
    // Dreamcast range holds it, else through an equal code address.
    std::optional<std::uint32_t> translate_ptr(std::uint32_t value) const;
    std::optional<std::uint16_t> dc_sprite_id(std::uint16_t pc_id) const;
    std::optional<std::uint16_t> pc_sprite_id(std::uint16_t dc_id) const;
};

}  // namespace vantrel::dreamcast
