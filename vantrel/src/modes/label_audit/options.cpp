/*
 * Turns the label audit's command words into an Options value in one left-to-right pass. The first
 * bad word, missing value or unreadable number ends the pass with an error, so no half-filled
 * Options leaves here. When a setting is repeated the last one wins, except for the keys of
 * --only, which add up.
 */
#include <fmt/format.h>

#include "vantrel/base/files.hpp"
#include "vantrel/base/parse_number.hpp"
#include "vantrel/modes/label_audit/label_audit.hpp"

namespace vantrel::label_audit {

std::expected<Options, Error> parse_options(std::span<const std::string> args) {
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        // Steps i onto the value, so the loop does not read it again as an option. Whatever
        // follows is taken as it is: "--out --no-crops" names a path.
        const auto value = [&]() -> std::expected<std::string_view, Error> {
            if (i + 1 >= args.size()) return std::unexpected(Error(fmt::format("{} needs a value\n{}", word, usage)));
            return std::string_view(args[++i]);
        };
        if (word == "--no-crops") {
            o.crops = Crops::None;
        } else if (word == "--all-crops") {
            o.crops = Crops::All;
        } else if (word == "--out" || word == "--catalogue" || word == "--palette" || word == "--only" ||
                   word == "--dump") {
            auto v = value();
            if (!v) return std::unexpected(std::move(v.error()));
            if (word == "--out") {
                o.out = path_from_text(*v);
            } else if (word == "--catalogue") {
                o.catalogue = path_from_text(*v);
            } else if (word == "--only") {
                o.only.emplace_back(*v);
            } else if (word == "--palette") {
                auto n = parse_int<std::uint8_t>(*v);
                if (!n) return std::unexpected(Error(n.error()));
                o.palette = *n;
            } else {
                // The number is read as hexadecimal with or without the prefix, so "0x1f" and "1f"
                // both give 31.
                std::string_view digits = *v;
                if (digits.starts_with("0x")) digits.remove_prefix(2);
                auto n = parse_int<std::uint16_t>(digits, 16);
                if (!n) return std::unexpected(Error(n.error()));
                o.dump = *n;
            }
        } else {
            return std::unexpected(Error(fmt::format("unknown option {}\n{}", word, usage)));
        }
    }
    return o;
}

}  // namespace vantrel::label_audit
