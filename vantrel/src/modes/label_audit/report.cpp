/*
 * Turns audited parts into text: the Markdown report, the tab-separated table of parts, and the
 * short descriptions and crop names these share with the rest of the mode. The functions only
 * build strings, and the caller writes them to disk. They rely on each part's findings and allowed
 * lists running in parallel, where an allowed slot holding a reason means that the finding at the
 * same index is accepted.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <iterator>

#include "vantrel/base/display.hpp"
#include "vantrel/modes/label_audit/label_audit.hpp"

namespace vantrel::label_audit {

namespace {

using text_audit::FindingKind;

// Sets the row order of the summary table. A kind left out here would lose its row, though its
// findings would still be listed under their parts.
constexpr std::array<FindingKind, 8> kinds = {FindingKind::Leftover, FindingKind::Intrudes, FindingKind::Nearby,
                                              FindingKind::Border,   FindingKind::OffPanel, FindingKind::BeyondArt,
                                              FindingKind::Backdrop, FindingKind::Sizing};

// First and last column and row, both inclusive, of a half-open box.
std::string extent(std::size_t x0, std::size_t x1, std::size_t y0, std::size_t y1) {
    // The end is lowered by one for printing, so 2 to 5 reads "x 2–4". An end of 0 stays 0,
    // because subtracting from it would wrap the unsigned value.
    return fmt::format("x {}–{} y {}–{}", x0, x1 == 0 ? 0 : x1 - 1, y0, y1 == 0 ? 0 : y1 - 1);
}
std::string extent(const text_audit::PixelBox& b) { return extent(b.x0, b.x1, b.y0, b.y1); }
std::string extent(const std::optional<text_audit::PixelBox>& b) { return b ? extent(*b) : std::string("none"); }

// Elements are widened to unsigned before joining, so one vector type serves arrays of different
// element types and lengths.
template <class T, std::size_t N>
std::string bracketed(const std::array<T, N>& values) {
    std::vector<unsigned> v(values.begin(), values.end());
    return fmt::format("[{}]", fmt::join(v, ", "));
}

// True when at least one finding of kind k has the asked allowed state. It indexes allowed by the
// position of the finding, so the two lists must be equally long.
bool has_kind(const AuditedPart& p, FindingKind k, bool allowed) {
    for (std::size_t i = 0; i < p.findings.size(); ++i)
        if (text_audit::kind_of(p.findings[i]) == k && p.allowed[i].has_value() == allowed) return true;
    return false;
}

// Builds the last column of the table. "flat" appears only when there is neither a shadow nor an
// outline. The gradient is added independently of the colours, so a part without colours can read
// "-, gradient [(1, 2)]".
std::string effects_text(const AuditedPart& p) {
    std::string out;
    if (!p.colours) {
        out = "-";
    } else {
        const lettering::LetteringStyle& c = *p.colours;
        out = fmt::format("fill {}", c.fill);
        if (c.outline) out += fmt::format(", outline {} px in {}", c.outline->px, c.outline->colour);
        if (c.outer) out += fmt::format(", outer {} px in {}", c.outer->px, c.outer->colour);
        if (c.shadow)
            out += fmt::format(", shadow {}({},{}) in {}", c.shadow->swept ? "swept " : "", c.shadow->dx, c.shadow->dy,
                               c.shadow->colour);
        else if (!c.outline)
            out += ", flat";
    }
    if (p.gradient) {
        std::vector<std::string> pairs;
        for (const lettering::GradientPair& g : p.gradient->rows) pairs.push_back(fmt::format("({}, {})", g.even, g.odd));
        out += fmt::format(", gradient [{}]", fmt::join(pairs, ", "));
    }
    return out;
}

}  // namespace

// One finding without a reason is enough. A part with no findings has an empty allowed list and
// gives false.
bool has_unexplained(const AuditedPart& p) {
    return std::any_of(p.allowed.begin(), p.allowed.end(), [](const auto& a) { return !a; });
}

// Makes a key usable as a file name. Every byte other than an ASCII letter or digit becomes an
// underscore, so a multi-byte UTF-8 character turns into several, and underscores at both ends are
// cut: "--ab/c" gives "ab_c".
std::string sanitised_key(std::string_view key) {
    std::string s;
    for (const char c : key) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        s += keep ? c : '_';
    }
    const std::size_t first = s.find_first_not_of('_');
    // A key with no letter or digit gives an empty string. Leaving here also keeps npos from
    // reaching substr, which would throw.
    if (first == std::string::npos) return {};
    s = s.substr(first, s.find_last_not_of('_') - first + 1);
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        out += s[i];
        if (s[i] == '_' && i + 1 < s.size() && s[i + 1] == '_') ++i;
    }
    return out;
}

// The path is relative to the output directory. The report's links and the files written by the
// run both come from this function, so they stay in step. Different keys can give the same name,
// as "a-b" and "a_b" do.
std::string crop_name(const AuditedPart& p) { return fmt::format("crops/{}_{}.png", sanitised_key(p.key), p.part); }

// Picks the wording at compile time from the type held by the variant. The last branch takes
// whatever is not named above it, so a new finding type without ink and lettering members fails to
// compile until it gets its own branch.
std::string finding_description(const text_audit::Finding& f) {
    using namespace text_audit;
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Leftover>)
                return fmt::format("{} lettering px outside, {}", v.pixels.size(), extent(v.bounds));
            else if constexpr (std::is_same_v<T, Intrudes>)
                return fmt::format("{} px of other art erased inside, {}", v.pixels.size(), extent(v.bounds));
            else if constexpr (std::is_same_v<T, Nearby>)
                return fmt::format("{} lettering px beside it, {}", v.pixels.size(), extent(v.bounds));
            else if constexpr (std::is_same_v<T, Border>)
                return fmt::format("{} frame px inside ({}), {}", v.pixels.size(), v.sides, extent(v.bounds));
            else if constexpr (std::is_same_v<T, OffPanel>)
                return fmt::format("{} px off the panel, {}", v.pixels.size(), extent(v.bounds));
            else if constexpr (std::is_same_v<T, BeyondArt>)
                return fmt::format("overhang l/t/r/b {}", bracketed(v.overhang));
            else if constexpr (std::is_same_v<T, Backdrop>)
                return fmt::format("face {} but backdrop pattern {}", v.face, bracketed(v.pattern));
            else
                return fmt::format("ink box {} vs lettering {}", extent(v.ink), extent(v.lettering));
        },
        f);
}

std::string report_text(std::span<const AuditedPart> parts, std::uint8_t palette, std::size_t entries) {
    std::string out;
    auto w = std::back_inserter(out);
    out += "# Label audit\n\n";
    fmt::format_to(w,
                   "Every part of every sprite override in the catalogue, checked against the original art with the "
                   "renderer's notion of backdrop and lettering (`vantrel_render::text_audit`). Generated by "
                   "`vantrel label-audit`; crops in `crops/` (original with the region outlined in cyan, findings "
                   "tinted; the English as drawn; ×{{scale}}). Palette {}.\n\n",
                   palette);
    fmt::format_to(w, "{} parts in {} entries.\n\n", parts.size(), entries);
    out += "| class | parts | of which allowed |\n|---|---|---|\n";
    for (const FindingKind k : kinds) {
        // Counts parts, not findings: a part with two findings of one kind, one of them allowed,
        // adds 1 to each column. The second column is therefore a subset of the first, but such a
        // part still has something unexplained.
        std::size_t with = 0, allowed = 0;
        for (const AuditedPart& p : parts) {
            const bool any = has_kind(p, k, false) || has_kind(p, k, true);
            with += any;
            allowed += has_kind(p, k, true);
        }
        fmt::format_to(w, "| {} | {} | {} |\n", text_audit::finding_name(k), with, allowed);
    }
    out += "\n";
    // The unexplained findings come first. A part with findings of both sorts appears in both
    // sections, each time with only the matching ones.
    for (const bool allowed_section : {false, true}) {
        fmt::format_to(w, "## {}\n\n", allowed_section ? "Allowed" : "Unexplained");
        for (const AuditedPart& p : parts) {
            // Skips parts with nothing for this section. With no findings at all, none_of is true
            // on the empty list, so such parts appear in neither section.
            if (std::none_of(p.allowed.begin(), p.allowed.end(),
                             [&](const auto& a) { return a.has_value() == allowed_section; }))
                continue;
            const std::string style =
                p.boxed ? fmt::format("boxed, backdrop {}", bracketed(p.backdrop)) : std::string("plain");
            fmt::format_to(w, "### {} part {} — {}\n\n{}×{} sprite, region [{}, {}, {}, {}], {} — [crop]({})\n\n", p.key,
                           p.part, vantrel::quoted(p.text), p.width, p.height, p.region.x, p.region.y, p.region.w,
                           p.region.h, style, crop_name(p));
            for (std::size_t i = 0; i < p.findings.size(); ++i) {
                if (p.allowed[i].has_value() != allowed_section) continue;
                const std::string_view kind = text_audit::finding_name(text_audit::kind_of(p.findings[i]));
                if (allowed_section)
                    fmt::format_to(w, "- {}: {} — allowed: {}\n", kind, finding_description(p.findings[i]),
                                   *p.allowed[i]);
                else
                    fmt::format_to(w, "- **{}**: {}\n", kind, finding_description(p.findings[i]));
            }
            out += "\n";
        }
    }
    return out;
}

// Unlike the report, this has a row for each part, with or without findings. The header and the
// row format must keep the same six columns in the same order.
std::string parts_tsv(std::span<const AuditedPart> parts) {
    std::string out = "key\tpart\tregion\tink\tstyle\teffects\n";
    auto w = std::back_inserter(out);
    for (const AuditedPart& p : parts) {
        // The ink box is written as x0, x1, y0, y1 with its ends unchanged, while the region
        // beside it is x, y, width, height. A reader of the table must not treat the two alike.
        const std::string ink =
            p.ink ? fmt::format("[{}, {}, {}, {}]", p.ink->x0, p.ink->x1, p.ink->y0, p.ink->y1) : std::string("-");
        fmt::format_to(w, "{}\t{}\t[{}, {}, {}, {}]\t{}\t{}\t{}\n", p.key, p.part, p.region.x, p.region.y, p.region.w,
                       p.region.h, ink, p.boxed ? "boxed" : "plain", effects_text(p));
    }
    return out;
}

}  // namespace vantrel::label_audit
