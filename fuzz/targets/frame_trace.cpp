// Frame traces: the reader over any text, and the report over whatever rows it kept.
#include "frame_report/frame_report.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel::tools::frame_report;
    auto rows = parse_frame_trace(vantrel::fuzz::text(vantrel::fuzz::input(data, size)));
    if (!rows) return 0;
    (void)file_report("t.tsv", *rows, 59.94);
    return 0;
}
