#pragma once
// The reader behind the `pe` report: the PE32 headers of any Windows program, and reads at
// relative addresses (RVAs) that reach to the end of the section holding them. Unlike the
// game's own `PeImage` it validates the headers of a general-purpose file and reports failures
// as the small set of kinds below, which the report prints.
//
// Nothing a header says is taken as a reservation: tables are read item by item inside the
// file, and every offset sum is formed in 64 bits.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::tools {

enum class PeFileError : std::uint8_t {
    Null,        // an address of 0
    Bounds,      // outside the file, a section or a table
    ZeroFill,    // in a section's memory beyond its file data
    Overlay,     // in the file data after the image
    Misaligned,
    BadMagic,    // not the MZ or PE signature, or an unknown optional-header magic
    PeMagic,     // a PE32+ (64-bit) file
    Insanity,
    Invalid,     // a header field no linker writes
    Overflow,
    Encoding,
    Aliasing,
};

std::string_view pe_file_error_text(PeFileError e);

struct PeFileSection {
    std::string name;  // the 8 bytes as UTF-8 (U+FFFD for bad bytes), trailing NULs removed
    std::uint32_t virtual_size = 0;
    std::uint32_t rva = 0;
    std::uint32_t raw_size = 0;
    std::uint32_t raw_offset = 0;
    std::uint32_t characteristics = 0;
};

struct PeDataDirectory {
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
};

class PeFile {
public:
    static std::expected<PeFile, PeFileError> parse(std::span<const std::uint8_t> bytes);

    std::span<const std::uint8_t> data;  // borrowed: the caller keeps the bytes alive
    std::uint32_t e_lfanew = 0;
    std::uint16_t machine = 0;
    std::uint32_t timestamp = 0;
    std::uint16_t characteristics = 0;
    std::uint8_t linker_major = 0, linker_minor = 0;
    std::uint32_t entry = 0;
    std::uint32_t image_base = 0;
    std::uint16_t os_major = 0, os_minor = 0;
    std::uint16_t subsystem = 0;
    std::uint32_t directory_count = 0;  // the header's field as written
    std::vector<PeFileSection> sections;

    // Entry `index` when the count declares it and the optional header holds it.
    std::expected<PeDataDirectory, PeFileError> directory(std::size_t index) const;
    // The file bytes from `rva` to the end of the section's file data (cut at the end of the
    // file); the first section in table order that holds the address answers.
    std::expected<std::span<const std::uint8_t>, PeFileError> at_rva(std::uint32_t rva) const;
    // Exactly `len` bytes at `rva`, inside one section's file data.
    std::expected<std::span<const std::uint8_t>, PeFileError> at_rva(std::uint32_t rva,
                                                                     std::uint64_t len) const;
    std::expected<std::uint32_t, PeFileError> u32_at_rva(std::uint32_t rva) const;
    // The NUL-terminated bytes at `rva` (without the NUL), as UTF-8 with U+FFFD for bad bytes.
    std::expected<std::string, PeFileError> c_string_at_rva(std::uint32_t rva) const;

private:
    std::vector<PeDataDirectory> directories_;  // those the optional header holds
};

// An import library and the names it takes: "#n" for an ordinal, "<rva 0x…>" where only the
// FirstThunk entry is left and its name does not read.
struct PeImport {
    std::string library;
    std::vector<std::string> names;
};

// The import descriptors up to the one whose FirstThunk is 0.
std::expected<std::vector<PeImport>, PeFileError> read_imports(const PeFile& pe);
// The exported names, in the order of the export-name table; unreadable names left out.
std::expected<std::vector<std::string>, PeFileError> read_export_names(const PeFile& pe);

// One data entry of the resource tree: its path ("#16/#1/#1033", or names) and size.
struct PeResourceLeaf {
    std::string path;
    std::uint32_t size = 0;
    std::span<const std::uint8_t> data;  // empty when its RVA does not read
    bool is_version = false;             // below type 16 at the root
};

// The data entries of the first five levels of the tree, in walk order. At most
// `resource_walk_entry_budget` entries are visited, however the directories point.
std::expected<std::vector<PeResourceLeaf>, PeFileError> read_resource_leaves(const PeFile& pe);

// The strings of a version resource's tables that match one of its translations, in
// translation order: (key, value).
std::vector<std::pair<std::string, std::string>> version_strings(std::span<const std::uint8_t> resource);

}  // namespace vantrel::tools
