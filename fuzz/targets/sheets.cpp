// Cue and .gdi sheets: both parsers, the text decoding and the file-name rule read every input.
#include "vantrel/disc/sheet.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel::disc;
    const vantrel::fuzz::Bytes in = vantrel::fuzz::input(data, size);
    (void)decode_sheet_text(in);
    if (auto cue = CueSheet::parse(in)) (void)sheet_file_name(cue->file);
    if (auto gdi = GdiSheet::parse(in)) (void)sheet_file_name(gdi->file);
    const std::string name = sheet_file_name(vantrel::fuzz::text(in));
    vantrel::fuzz::check(name.find('/') == std::string::npos && name.find('\\') == std::string::npos);
    vantrel::fuzz::check(name != "." && name != "..");
    return 0;
}
