// The InstallShield cabinet: its file table and every member extracted.
#include "vantrel/disc/cabinet.hpp"
#include "vantrel_fuzz/fuzz.hpp"

// Opens the input as a cabinet through a DiscFile and extracts each listed member; a refused
// member is skipped, an extracted one must have its table entry's size.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel::disc;
    static vantrel::fuzz::MemoryFile memory;
    auto file = DiscFile::open(memory.write(vantrel::fuzz::input(data, size)));
    // A failure here is the harness's, not a refusal of the input, so it must not pass as a run.
    if (!file) std::abort();
    const CabinetSource source(*file);
    auto cabinet = Cabinet::open(source);
    if (!cabinet) return 0;
    for (const CabinetFile& f : cabinet->files)
        if (auto bytes = Cabinet::extract(source, f)) vantrel::fuzz::check(bytes->size() == f.expanded_size);
    return 0;
}
