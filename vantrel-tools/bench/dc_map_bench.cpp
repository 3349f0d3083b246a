// The two heavy steps of `dreamcast map` at the real releases' scale: the sprite alignment of
// 1,365 PC pictures against 1,365 Dreamcast ones (a dense score table of about 15 MB), and the
// pairing of PC data of 0x36000 + 0xA000 bytes with a Dreamcast copy laid out in other runs.
// Runs each once and prints its time and the process's peak memory so far. The inputs are
// synthetic.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "dreamcast/exe_pairing.hpp"
#include "dreamcast/sprite_alignment.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/synth_pe.hpp"

namespace {

using vantrel::testkit::Bytes;
using namespace vantrel::tools;

constexpr std::size_t kSprites = 1365;

std::uint32_t next(std::uint32_t& s) {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

long peak_kib() {
#ifndef _WIN32
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
#else
    return -1;
#endif
}

// Sizes from a small set, as sprites come, so that many pairs in the band are compared.
SpritePicture picture(std::uint32_t id, bool rgba) {
    static constexpr std::uint8_t kSizes[][2] = {{1, 1}, {2, 1}, {2, 2}, {4, 2}, {1, 2}, {3, 1}};
    const auto& size = kSizes[id % 6];
    std::uint32_t s = id * 7919 + 1;
    std::vector<std::uint8_t> px(std::size_t{size[0]} * size[1] * 256);
    for (auto& v : px) v = static_cast<std::uint8_t>(next(s) % 4 == 0 ? 0 : 1 + next(s) % 200);
    if (!rgba) return {px, std::nullopt, size[0], size[1]};
    std::vector<std::uint8_t> out(px.size() * 4);
    for (std::size_t i = 0; i < px.size(); ++i) {
        out[4 * i] = px[i];
        out[4 * i + 3] = px[i] != 0 ? 255 : 0;
    }
    return {std::nullopt, out, size[0], size[1]};
}

Bytes noise(std::size_t n, std::uint32_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Runs of zeros between noisy stretches, like tables with padding.
        b[i] = (i / 256) % 5 == 0 ? 0 : static_cast<std::uint8_t>(next(seed) >> 16);
    }
    return b;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main() {
    std::vector<SpritePicture> pc, dc;
    for (std::uint32_t i = 0; i < kSprites; ++i) pc.push_back(picture(i, false));
    // The Dreamcast's list: the same sprites, a third in direct colour, with one of its own
    // inserted every 50 and one PC sprite dropped every 70.
    for (std::uint32_t i = 0; i < kSprites; ++i) {
        if (i % 50 == 0) dc.push_back(picture(100000 + i, true));
        if (i % 70 == 0) continue;
        dc.push_back(picture(i, i % 3 == 0));
    }
    dc.resize(kSprites, picture(200000, false));
    auto t = std::chrono::steady_clock::now();
    const SpriteAlignment a = align_sprites(pc, dc);
    std::size_t matched = 0;
    for (const auto& m : a) matched += m.has_value();
    std::printf("alignment: %zu x %zu pictures, %zu matched, %.3f s, peak %ld KiB\n", pc.size(), dc.size(), matched,
                seconds_since(t), peak_kib());

    const Bytes rdata = noise(0x36000, 5), data = noise(0xA000, 6);
    vantrel::testkit::SynthPe pc_pe;
    pc_pe.section(".text", 0x401000, Bytes(0x1000, 0x90));
    pc_pe.section(".rdata", 0x44E000, rdata);
    pc_pe.section(".data", 0x484000, data);
    // The Dreamcast: .rdata in three runs out of order, .data after its own bytes.
    Bytes dc_rdata;
    const std::size_t r1 = 0x12000, r2 = 0x10000;
    dc_rdata.insert(dc_rdata.end(), rdata.begin() + r1 + r2, rdata.end());
    dc_rdata.insert(dc_rdata.end(), 0x40, 0xA5);
    dc_rdata.insert(dc_rdata.end(), rdata.begin() + r1, rdata.begin() + r1 + r2);
    dc_rdata.insert(dc_rdata.end(), 0x100, 0xA5);
    dc_rdata.insert(dc_rdata.end(), rdata.begin(), rdata.begin() + r1);
    Bytes dc_data(0x8800, 0xA5);
    dc_data.insert(dc_data.end(), data.begin(), data.end());
    vantrel::testkit::SynthPe dc_pe;
    dc_pe.machine(0x1A6).image_base(0x10000);
    dc_pe.section(".text", 0x11000, Bytes(0x1000, 0x09));
    dc_pe.section(".data", 0x90000, dc_data);
    dc_pe.section(".rdata", 0x200000, dc_rdata);
    const Bytes pc_file = pc_pe.bytes(), dc_file = dc_pe.bytes();
    const auto pc_image = vantrel::PeImage::parse(pc_file);
    const auto dc_image = vantrel::PeImage::parse(dc_file);
    if (!pc_image || !dc_image) return 1;
    t = std::chrono::steady_clock::now();
    std::ostringstream log;
    const ExePairing p = pair_executables(*pc_image, *dc_image, {}, std::nullopt, log);
    std::uint64_t mapped = 0;
    for (const auto& s : p.segs) mapped += s.len;
    std::printf("pairing: %#zx + %#zx bytes, %zu segments, %#llx bytes mapped, %.3f s, peak %ld KiB\n", rdata.size(),
                data.size(), p.segs.size(), static_cast<unsigned long long>(mapped), seconds_since(t), peak_kib());
    std::fputs(log.str().c_str(), stdout);
    return 0;
}
