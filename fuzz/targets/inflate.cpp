// Raw DEFLATE without a cap, checked against zlib's inflater: a stream zlib decodes must decode
// to the same bytes, with the same input consumed. (zlib refuses some streams the project's
// inflater takes, incomplete Huffman codes among them; those are only decoded.)
#include <vector>

#include <zlib.h>

#include "vantrel/formats/inflate.hpp"
#include "vantrel_fuzz/fuzz.hpp"

namespace {

// zlib's decoding of the whole input as one raw stream, or false where it fails.
bool zlib_inflate(vantrel::fuzz::Bytes in, std::vector<std::uint8_t>& out, std::size_t& used) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        const std::size_t at = out.size();
        out.resize(at + 65536);
        z.next_out = out.data() + at;
        z.avail_out = 65536;
        rc = inflate(&z, Z_NO_FLUSH);
        out.resize(at + 65536 - z.avail_out);
        // Input spent and nothing more written: the stream is cut short.
        if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) rc = Z_BUF_ERROR;
    }
    used = z.total_in;
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const fuzz::Bytes in = fuzz::input(data, size);
    std::vector<std::uint8_t> out;
    auto used = inflate_stream(in, out);
    if (used) fuzz::check(*used <= size);
    std::vector<std::uint8_t> peer;
    std::size_t peer_used = 0;
    if (zlib_inflate(in, peer, peer_used)) {
        fuzz::check(used.has_value());
        fuzz::check(out == peer);
        fuzz::check(used && *used == peer_used);
    }
    return 0;
}
