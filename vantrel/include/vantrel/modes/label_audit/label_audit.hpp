#pragma once
// `vantrel label-audit`: every part of every sprite override of a text catalogue checked
// against the source game's art with the renderer's text audit, written as report.md, parts.tsv
// and picture crops of the parts that need a look. Known, accepted findings are marked allowed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/formats/cg_art.hpp"
#include "vantrel/lettering/painting.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/text/translated_part.hpp"
#include "vantrel/text_audit/audit.hpp"

namespace vantrel::label_audit {

inline constexpr std::string_view usage =
    "usage: vantrel label-audit [--out <dir>] [--catalogue <en.toml>] [--palette <n>]\n"
    "    [--no-crops | --all-crops] [--only <key>]... [--dump <tbl>]";

enum class Crops : std::uint8_t { Flagged, None, All };

struct Options {
    std::filesystem::path out = "out/explain/label_audit";
    std::optional<std::filesystem::path> catalogue;
    std::uint8_t palette = 4;
    Crops crops = Crops::Flagged;
    std::vector<std::string> only;
    std::optional<std::uint16_t> dump;
};

std::expected<Options, Error> parse_options(std::span<const std::string> args);

// --- the allowed findings ---------------------------------------------------------------
struct AllowedRow {
    std::size_t part = 0;
    text_audit::FindingKind kind{};
    std::vector<std::string> keys;
    std::string_view reason;
};
const std::vector<AllowedRow>& allowed_rows();
// The reason of the first row naming the part index, the kind and the key.
std::optional<std::string_view> allowed_reason(std::string_view key, std::size_t part, text_audit::FindingKind kind);

// --- one audited part -------------------------------------------------------------------
struct AuditedPart {
    std::string key;
    std::size_t part = 0;
    std::string text;
    lettering::Region region;              // in pixels of the art window
    std::size_t width = 0, height = 0;     // the art window, in pixels
    bool boxed = false;
    std::array<std::uint8_t, 4> backdrop{};
    std::optional<lettering::InkBox> ink;
    std::optional<lettering::LetteringStyle> colours;  // the text effects
    std::optional<lettering::LetteringGradient> gradient;
    std::vector<text_audit::Finding> findings;
    std::vector<std::optional<std::string_view>> allowed;  // one per finding: its reason
};

bool has_unexplained(const AuditedPart& p);

// Letters and digits kept, the rest "_", trimmed, then "__" → "_" in one pass.
std::string sanitised_key(std::string_view key);
// "crops/{sanitised key}_{part}.png".
std::string crop_name(const AuditedPart& p);

std::string finding_description(const text_audit::Finding& f);
std::string report_text(std::span<const AuditedPart> parts, std::uint8_t palette, std::size_t entries);
std::string parts_tsv(std::span<const AuditedPart> parts);

// --- crops ------------------------------------------------------------------------------
// 768 ÷ width held to 2 … 8.
std::size_t crop_scale(std::size_t width);

struct CropPicture {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};
// The art and the art with the English drawn over it side by side at `scale`; the findings
// marked and the region outlined on the left copy. `parts` are rendered at `scale`.
CropPicture render_crop(std::span<const std::uint8_t> art, std::size_t width, std::size_t height,
                        const Palette& palette, std::size_t scale, const AuditedPart& part,
                        std::span<const text::TranslatedPart> parts);

// --- dump -------------------------------------------------------------------------------
std::expected<std::string, Error> dump_text(const sprites::SpriteBank& bank, std::uint16_t tbl);

// The command, with the arguments after "label-audit". Progress goes to `err`, the dump to `out`.
std::expected<void, Error> run_label_audit(std::span<const std::string> args);

}  // namespace vantrel::label_audit
