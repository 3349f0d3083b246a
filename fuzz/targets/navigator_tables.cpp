// The navigator's tables of the executable: stage rows, animation scripts and the cue list.
#include "vantrel/engine/navigator.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel_fuzz/fuzz.hpp"

namespace {
struct NullSink {
    void tick(std::uint64_t, const vantrel::engine::NavigatorRow&, std::int32_t) {}
    void show(std::uint64_t, const vantrel::engine::NavigatorRow&, std::int32_t) {}
    void hide(std::uint64_t, const vantrel::engine::NavigatorRow&) {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const fuzz::Bytes in = fuzz::input(data, size);
    auto image = PeImage::parse(in);
    if (!image) return 0;
    fuzz::Tail tail(in);
    auto cues = engine::NavigatorTables::load_cues(*image);
    if (!cues) (void)engine::to_string(cues.error());
    auto tables = engine::NavigatorTables::load_stage(*image, tail.u8() % 21);
    if (!tables) {
        (void)engine::to_string(tables.error());
        return 0;
    }
    // The scripts as read drive the stepping: any counts and frames must step without fault.
    engine::Navigator nav;
    NullSink sink;
    for (int tick = 0; tick < 400; ++tick) {
        if (tick % 50 == 0) nav.announce(static_cast<std::int8_t>(tail.u8()) % 22, *tables);
        engine::step_announcements(nav, *tables, sink);
    }
    return 0;
}
