// Number parsing: every integer width at the radix the first byte picks, and both floats.
#include <charconv>

#include "vantrel/base/parse_number.hpp"
#include "vantrel_fuzz/fuzz.hpp"

namespace {

template <class I>
void parse_all(std::string_view text, unsigned radix) {
    auto v = vantrel::parse_int<I>(text, radix);
    if (!v || radix != 10) return;
    // A decimal that parses reads the same through the standard library, less its '+'.
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    I expected{};
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), expected);
    vantrel::fuzz::check(r.ec == std::errc() && r.ptr == digits.data() + digits.size() && expected == *v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    if (size < 1) return 0;
    const unsigned radix = data[0] < 128 ? 10 : 2 + data[0] % 35;
    const std::string_view text = fuzz::text(fuzz::input(data + 1, size - 1));
    parse_all<std::int8_t>(text, radix);
    parse_all<std::uint8_t>(text, radix);
    parse_all<std::int16_t>(text, radix);
    parse_all<std::uint16_t>(text, radix);
    parse_all<std::int32_t>(text, radix);
    parse_all<std::uint32_t>(text, radix);
    parse_all<std::int64_t>(text, radix);
    parse_all<std::uint64_t>(text, radix);
    (void)parse_f64(text);
    (void)parse_f32(text);
    return 0;
}
