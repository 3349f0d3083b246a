// effect.rom and bgm.rom: both readers read every input.
#include "vantrel/formats/sound_members.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const fuzz::Bytes in = fuzz::input(data, size);
    // A refused input is no failure; once read, no member's data may be longer than the whole
    // input it was read from.
    if (auto effects = read_effect_rom(in))
        for (const EffectEntry& e : *effects) fuzz::check(e.data.size() <= size);
    (void)read_bgm_rom(in);
    (void)EffectEntry::parse(in);
    return 0;
}
