// The two record readers run inside other readers: the hexadecimal byte field of the
// Dreamcast map (the whole input as text), and the station triples of the HUD tables (the
// first two bytes give the index range, the rest is split into the two tables).
#include "vantrel/formats/reader.hpp"
#include "vantrel/formats/record_steps.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const fuzz::Bytes in = fuzz::input(data, size);
    if (auto bytes = parse_hex_bytes(fuzz::text(in))) fuzz::check(bytes->size() <= size / 2);
    if (size < 2) return 0;
    const std::size_t first = data[0], end = data[1];
    const fuzz::Bytes rest = in.subspan(2);
    const std::size_t half = rest.size() * 2 / 3;
    const Reader pairs(rest.first(half), "pair table");
    const Reader singles(rest.subspan(half), "single table");
    auto triples = read_station_triples(pairs, singles, first, end);
    if (triples) fuzz::check(triples->size() == (end > first ? end - first : 0));
    return 0;
}
