// The executable's sound tables: volumes, announcement sequences, call pairs, stage rows and
// rail-joint rows; the loader reads every input.
#include "vantrel/audio/sound_tables.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    auto image = PeImage::parse(fuzz::input(data, size));
    if (!image) return 0;
    if (auto t = audio::SoundTables::load(*image)) {
        fuzz::check(t->call_pairs.size() >= audio::kMinCallPairs && t->call_pairs.size() <= audio::kMaxCallPairs);
        for (const auto& s : t->sequences) fuzz::check(s.size() <= audio::kSequenceSteps);
        for (const auto& r : t->rail_joint_rows) fuzz::check(r.period >= 1);
    }
    return 0;
}
