// The x86 subset interpreter of the stack-table code on its own: the first byte chooses how
// many entries are asked for, the rest is the code.
#include <vector>

#include "vantrel/formats/stack_tables.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    if (size < 1) return 0;
    const std::size_t entries = std::size_t{data[0]} * 2;
    std::vector<std::size_t> offsets;
    auto values = run_stack_table_code(fuzz::input(data + 1, size - 1), entries, offsets);
    if (values) fuzz::check(values->size() == entries);
    for (std::size_t o : offsets) fuzz::check(o < size - 1);
    return 0;
}
