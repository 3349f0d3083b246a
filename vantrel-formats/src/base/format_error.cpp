/*
 * Builds, compares and prints the error value of the format code. The static factories each wrap
 * one alternative of the variant v_, and what(), message() and debug() reach it again through
 * std::visit. Each alternative keeps a what pointer to text it does not own, so that text has to
 * outlive the error and its copies. message() words a sentence, while debug() spells out the
 * alternative and its fields.
 */
#include "vantrel/formats/format_error.hpp"

#include <cstring>

#include <fmt/format.h>

#include "vantrel/base/display.hpp"
#include "vantrel/base/hex.hpp"

namespace vantrel {

namespace {
// Identical pointers, two nulls included, match without reading any text. Past that test, strcmp
// needs both pointers to be non-null.
bool same_text(const char* a, const char* b) { return a == b || std::strcmp(a, b) == 0; }
}  // namespace

bool FormatError::Truncated::operator==(const Truncated& o) const {
    return same_text(what, o.what) && offset == o.offset && need == o.need && len == o.len;
}
bool FormatError::BadMagic::operator==(const BadMagic& o) const {
    return same_text(what, o.what) && found == o.found;
}
bool FormatError::Invalid::operator==(const Invalid& o) const {
    return same_text(what, o.what) && detail == o.detail;
}

FormatError FormatError::truncated(const char* what, std::uint64_t offset, std::uint64_t need,
                                   std::uint64_t len) {
    return FormatError(Truncated{what, offset, need, len});
}
FormatError FormatError::bad_magic(const char* what, std::vector<std::uint8_t> found) {
    return FormatError(BadMagic{what, std::move(found)});
}
FormatError FormatError::bad_magic(const char* what, const std::uint8_t* found, std::size_t n) {
    return FormatError(BadMagic{what, std::vector<std::uint8_t>(found, found + n)});
}
FormatError FormatError::invalid(const char* what, std::string detail) {
    return FormatError(Invalid{what, std::move(detail)});
}

std::string_view FormatError::what() const {
    // The generic lambda compiles only while each alternative has a what member.
    return std::visit([](const auto& v) { return std::string_view(v.what); }, v_);
}

std::string FormatError::message() const {
    struct Visitor {
        std::string operator()(const Truncated& t) const {
            // The position prints in hex and the sizes in decimal: need 4 at offset 16 of an
            // 18-byte input gives "need 4 bytes at offset 0x10, input is 18 bytes".
            return fmt::format("{}: need {} bytes at offset {:#x}, input is {} bytes", t.what,
                               t.need, t.offset, t.len);
        }
        std::string operator()(const BadMagic& b) const {
            return fmt::format("{}: bad magic {}", b.what, byte_list(b.found));
        }
        std::string operator()(const Invalid& i) const {
            return fmt::format("{}: {}", i.what, i.detail);
        }
    };
    return std::visit(Visitor{}, v_);
}

std::string FormatError::debug() const {
    struct Visitor {
        std::string operator()(const Truncated& t) const {
            return fmt::format("Truncated {{ what: {}, offset: {}, need: {}, len: {} }}",
                               vantrel::quoted(t.what), t.offset, t.need, t.len);
        }
        std::string operator()(const BadMagic& b) const {
            // The brackets stand in the format string and the bytes print in decimal, so 0x49
            // shows as 73 here but as 49 in message().
            return fmt::format("BadMagic {{ what: {}, found: [{}] }}", vantrel::quoted(b.what),
                               fmt::join(b.found, ", "));
        }
        std::string operator()(const Invalid& i) const {
            return fmt::format("Invalid {{ what: {}, detail: {} }}", vantrel::quoted(i.what),
                               vantrel::quoted(i.detail));
        }
    };
    return std::visit(Visitor{}, v_);
}

std::string to_string(const FormatError& e) { return e.message(); }

}  // namespace vantrel
