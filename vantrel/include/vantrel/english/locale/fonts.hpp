#pragma once
// The built-in font chain of the catalogue code: the font stored in the program, parsed once
// for the whole process.

#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "vantrel/base/error.hpp"
#include "vantrel/text/font.hpp"

namespace vantrel::locale {

// A font chain made once, on the first call of `get` anywhere: concurrent first callers wait
// for the one that parses. A failure is kept as its text and returned on every call.
class FontOnce {
public:
    using Parse = std::function<std::expected<text::FontChain, std::string>()>;
    explicit FontOnce(Parse parse) : parse_(std::move(parse)) {}

    // A copy of the chain (new references to the same fonts), or the kept error.
    std::expected<text::FontChain, Error> get() const;

private:
    Parse parse_;
    mutable std::once_flag once_;
    mutable std::optional<std::expected<text::FontChain, std::string>> result_;
};

// The built-in chain, or the error its parse gave.
std::expected<text::FontChain, Error> fonts();

}  // namespace vantrel::locale
