// The text decoders: whatever the bytes, the text they give is well-formed UTF-8.
#include "vantrel/formats/text_decode.hpp"
#include "vantrel_fuzz/fuzz.hpp"

namespace {

// Decodes the text a second time as UTF-8: an ill-formed sequence would set had_errors or change
// the text, and either one fails.
void check_utf8(const std::string& text) {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    const vantrel::DecodedText again = vantrel::decode_utf8(bytes);
    vantrel::fuzz::check(!again.had_errors && again.text == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const fuzz::Bytes in = fuzz::input(data, size);
    for (TextEncoding e : {TextEncoding::ShiftJis, TextEncoding::Utf8, TextEncoding::Utf16Le,
                           TextEncoding::Utf16Be}) {
        const DecodedText d = decode_text(in, e);
        check_utf8(d.text);
        check_utf8(decode_with_bom(in, e).text);
        // Trimming must cut between whole characters: removing only part of a three-byte one such
        // as U+3000 would leave ill-formed UTF-8.
        check_utf8(trim_end_white_space(d.text));
    }
    const DecodedText u = decode_utf8(in);
    // Bytes that decode without error must come through unchanged; had_errors excuses a
    // difference.
    fuzz::check(u.had_errors || u.text == fuzz::text(in));
    return 0;
}
