#pragma once
// The one error type of every reader of the source game's formats.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantrel {

class FormatError {
public:
    // A read of `need` bytes at `offset` does not fit in the `len` bytes the reader holds.
    struct Truncated {
        const char* what;
        std::uint64_t offset;
        std::uint64_t need;
        std::uint64_t len;
        bool operator==(const Truncated&) const;
    };
    // The bytes where the format's signature belongs are not the signature.
    struct BadMagic {
        const char* what;
        std::vector<std::uint8_t> found;
        bool operator==(const BadMagic&) const;
    };
    // Any other violation of the format.
    struct Invalid {
        const char* what;
        std::string detail;
        bool operator==(const Invalid&) const;
    };
    using Variant = std::variant<Truncated, BadMagic, Invalid>;

    // `what` is always a string literal of the code: it is stored as a pointer, never copied.
    static FormatError truncated(const char* what, std::uint64_t offset, std::uint64_t need,
                                 std::uint64_t len);
    static FormatError bad_magic(const char* what, std::vector<std::uint8_t> found);
    static FormatError bad_magic(const char* what, const std::uint8_t* found, std::size_t n);
    static FormatError invalid(const char* what, std::string detail);

    const Variant& variant() const { return v_; }
    template <class T> bool is() const { return std::holds_alternative<T>(v_); }
    template <class T> const T& as() const { return std::get<T>(v_); }
    std::string_view what() const;

    // The message a user reads, e.g. "PE: need 4 bytes at offset 0x3c, input is 40 bytes".
    std::string message() const;
    // The variant with each field by name, in declaration order.
    std::string debug() const;

    bool operator==(const FormatError&) const = default;

private:
    explicit FormatError(Variant v) : v_(std::move(v)) {}
    Variant v_;
};

std::string to_string(const FormatError& e);

}  // namespace vantrel
