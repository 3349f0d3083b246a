#pragma once
// The InstallShield 5 cabinet of the PC disc (DATA1.CAB): its file table and its members,
// read from a plain file or from a file of a disc image's ISO 9660 volume.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "vantrel/disc/disc_image.hpp"
#include "vantrel/formats/format_error.hpp"

namespace vantrel::disc {

// The bytes of a cabinet: exact positional reads of a plain file or of a file of a volume.
class CabinetSource {
public:
    explicit CabinetSource(DiscFile file) : source_(std::move(file)) {}
    explicit CabinetSource(IsoFile file) : source_(std::move(file)) {}

    // A plain file fails with "disc image" "read at {:#x}: {}"; a volume's file with Truncated
    // "ISO 9660 file" past its recorded size, or the image's errors.
    std::expected<void, FormatError> read(std::uint64_t offset, std::span<std::uint8_t> out) const;

    // The error `read` would give because the source cannot hold the range, judged without
    // reading; nothing when it can. Sizes from the cabinet are checked with it before any
    // memory is set aside for them.
    std::optional<FormatError> short_read_error(std::uint64_t offset, std::uint64_t n) const;

private:
    std::variant<DiscFile, IsoFile> source_;
};

// One member. `path` is the member's directory ("\" turned into "/"), "/" and its name, or the
// name alone in the root directory. It is data, not a path to open: whoever writes members out
// decides where, by its own list of names.
struct CabinetFile {
    std::string path;
    std::uint32_t expanded_size = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t data_offset = 0;   // absolute, in the cabinet file
    std::uint16_t flags = 0;         // 1, 2: split or obfuscated; 4: compressed; 8: skipped

    bool operator==(const CabinetFile&) const = default;
};

struct Cabinet {
    std::vector<CabinetFile> files;  // in file-table order

    // Reads the header, the descriptor and the file table. Errors: "InstallShield cabinet",
    // "InstallShield file table" and those of the source.
    static std::expected<Cabinet, FormatError> open(const CabinetSource& source);

    // The member's bytes, exactly `expanded_size` of them. A compressed member is a run of
    // chunks (u16 length, raw DEFLATE) inflated into one buffer, so a chunk may refer back into
    // the output of the chunks before it; inflation stops as soon as the member passes its
    // expanded size.
    static std::expected<std::vector<std::uint8_t>, FormatError> extract(
        const CabinetSource& source, const CabinetFile& file);
};

}  // namespace vantrel::disc
