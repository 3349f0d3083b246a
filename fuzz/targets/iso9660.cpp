// ISO 9660: a directory record on its own (the whole input), and a volume on an image of
// 2048-byte sectors (the input), walked by path and read file by file.
#include "vantrel/disc/disc_image.hpp"
#include "vantrel/disc/iso9660.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel::disc;
    const vantrel::fuzz::Bytes in = vantrel::fuzz::input(data, size);
    (void)IsoDirRecord::parse(in, false);
    (void)IsoDirRecord::parse(in, true);
    static vantrel::fuzz::MemoryFile memory;
    auto file = DiscFile::open(memory.write(in));
    if (!file) std::abort();
    const DiscTrack track{*file, 0, 2048, 0, 0};
    auto volume = IsoVolume::open(track);
    if (!volume) return 0;
    for (const char* path : {"", "A.TXT", "DIR/B.BIN", "DIR/SUB/C", "DIR"}) {
        auto found = volume->find(path);
        if (!found || !*found || (*found)->is_dir) continue;
        (void)volume->read_file(**found);
        std::uint8_t head[16];
        (void)read_iso_file(volume->file(**found), 0, head);
    }
    return 0;
}
