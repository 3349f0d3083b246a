// REPLAY.DAT, and what the writer makes of a file read back in.
#include "vantrel/formats/replay_file.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    auto file = ReplayFile::read(fuzz::input(data, size));
    if (!file) return 0;
    const std::vector<std::uint8_t> written = ReplayFile::write(*file);
    auto again = ReplayFile::read(written);
    fuzz::check(again.has_value());
    // Floats compare by value, so a NaN sample never equals itself: compare the bytes.
    fuzz::check(ReplayFile::write(*again) == written);
    return 0;
}
