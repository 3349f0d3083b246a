// The `pe` report over any bytes: PE32 headers, sections, the Rich block, imports, exports,
// the resource walk and version strings, or the NE summary, and the findings of damage. Output
// goes nowhere.
#include <ostream>
#include <streambuf>

#include "pe/pe_file.hpp"
#include "pe/pe_report.hpp"
#include "vantrel_fuzz/fuzz.hpp"

namespace {
struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const fuzz::Bytes in = fuzz::input(data, size);
    NullBuffer buffer;
    std::ostream out(&buffer);
    (void)tools::write_pe_report("fuzz.exe", in, out);
    // The findings of damage the reader lets through.
    for (const std::string& line : tools::pe_damage("fuzz.exe", in)) fuzz::check(line.starts_with("fuzz.exe: "));
    // The version-resource reader on its own, as any resource's data reaches it.
    (void)tools::version_strings(in);
    return 0;
}
