#include "vantrel/english/locale/fonts.hpp"

namespace vantrel::locale {

std::expected<text::FontChain, Error> FontOnce::get() const {
    std::call_once(once_, [this] { result_ = parse_(); });
    if (!*result_) return std::unexpected(Error(result_->error()));
    return **result_;
}

std::expected<text::FontChain, Error> fonts() {
    // The render library keeps the parsed built-in font; copies of a chain share its fonts, so
    // this holds no second copy of them.
    static const FontOnce once([]() -> std::expected<text::FontChain, std::string> { return text::builtin_chain(); });
    return once.get();
}

}  // namespace vantrel::locale
