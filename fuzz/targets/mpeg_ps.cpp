// MPEG program streams: the packet reader, the stream list and the demultiplexer.
#include <vector>

#include "vantrel/mpeg/ps.hpp"
#include "vantrel_fuzz/fuzz.hpp"

// Reads packets until the end or first error, then separately lists the stream ids and
// demultiplexes by that list, so damage met by the reader does not skip the later stages.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel::mpeg::ps;
    const vantrel::fuzz::Bytes in = vantrel::fuzz::input(data, size);
    PackReader reader(in);
    for (;;) {
        auto packet = reader.next_packet();
        if (!packet || !*packet) break;
        vantrel::fuzz::check((*packet)->offset < size);
    }
    auto ids = stream_ids(in);
    if (!ids) return 0;
    if (auto streams = demux_streams(in, *ids)) {
        std::size_t total = 0;
        for (const ElementaryStream& s : *streams) total += s.data.size();
        // Summed over all streams, so payload bytes delivered twice can push the total past the
        // input size.
        vantrel::fuzz::check(total <= size);
    }
    return 0;
}
