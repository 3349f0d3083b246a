/*
 * Builds synthetic data files in memory as byte vectors. The lower functions each serialise one
 * kind of record through a ByteWriter. The synth functions call them in loops, and all but
 * synth_tex_rom hand the resulting member list to Rom2::write, while a texture file is written
 * flat, without that container. synth_data_roms collects the results in a map keyed by file name.
 * Contents follow from the member index or model number, so a test can tell from the data which
 * member it was given.
 */
#include "vantrel/testkit/data_files.hpp"

#include "vantrel/formats/rom2.hpp"

namespace vantrel::testkit {

namespace {
constexpr std::size_t kEffectCount = 406;
constexpr std::size_t kBgmCount = 18;
}  // namespace

Bytes effect_member(std::uint32_t rate, std::span<const std::uint8_t> samples,
                    std::uint32_t loop_start, std::uint32_t loop_end) {
    ByteWriter w;
    // The four 32-bit header words come before the samples. The second is the sample length in
    // bytes, and the loop bounds are written as passed, with no check against that length.
    w.u32(rate)
        .u32(static_cast<std::uint32_t>(samples.size()))
        .u32(loop_start)
        .u32(loop_end)
        .bytes(samples);
    return w.take();
}

Bytes part_body(std::span<const Part> parts) {
    ByteWriter w;
    w.u16(static_cast<std::uint16_t>(parts.size()));
    for (const Part& p : parts) {
        w.i16(p.rect).u16(static_cast<std::uint16_t>(p.vertices.size()));
        for (const PartVertex& v : p.vertices) w.i16(v.x).i16(v.y).i16(v.z).i16(v.s).i16(v.t);
        w.u16(static_cast<std::uint16_t>(p.indices.size()));
        // The index width follows from the vertex count, not from the largest index: 255 vertices
        // give one-byte indices and 256 give two-byte ones. A reader therefore needs the vertex
        // count before it can step over the indices.
        const bool wide = p.vertices.size() >= 256;
        for (std::uint16_t i : p.indices) {
            if (wide)
                w.u16(i);
            else
                w.u8(static_cast<std::uint8_t>(i));
        }
    }
    return w.take();
}

Bytes stored_part_block(std::span<const std::uint8_t> body) {
    ByteWriter w;
    // The block header is 8 bytes: the 32-bit size, the letter 's' and three zero bytes. The size
    // counts the body alone, so a body of 100 bytes gives a block of 108.
    w.u32(static_cast<std::uint32_t>(body.size())).u8('s').u8(0).u16(0).bytes(body);
    return w.take();
}

Bytes parts_entry(std::int16_t model, std::span<const std::uint8_t> block) {
    ByteWriter w;
    w.i16(model).bytes(block);
    return w.take();
}

Bytes tex_rom(std::span<const TexRect> rects, std::span<const TexPage> pages) {
    ByteWriter w;
    w.u16(static_cast<std::uint16_t>(rects.size())).u16(static_cast<std::uint16_t>(pages.size()));
    // A rectangle takes 8 bytes. Its sides are stored less one, so that a side of 256 still fits
    // in a byte.
    for (const TexRect& r : rects)
        w.u16(r.rect_id).u16(r.page).u8(r.u).u8(r.v).u8(r.w_minus_1).u8(r.h_minus_1);
    for (const TexPage& p : pages) {
        // The texel count is not written, so a page must hold exactly width times height texels or
        // whatever follows it is read from the wrong place.
        w.u16(p.width).u16(p.height);
        for (std::uint16_t t : p.texels) w.u16(t);
    }
    return w.take();
}

Bytes synth_effect_rom() {
    std::vector<Bytes> members;
    for (std::size_t i = 0; i < kEffectCount; ++i) {
        // The fill byte wraps at 256 but the length does not. Members 44 and 300 both get the
        // value 44, and their lengths of 45 and 301 keep them apart.
        const Bytes samples = repeat(static_cast<std::uint8_t>(i), i + 1);
        // Members 0, 10, 20 and so on loop over their whole length; the others get an end of 0,
        // equal to their start.
        const bool loops = i % 10 == 0;
        members.push_back(effect_member(static_cast<std::uint32_t>(11025 + i), samples, 0,
                                        loops ? static_cast<std::uint32_t>(samples.size()) : 0));
    }
    return Rom2::write(std::span<const Bytes>(members));
}

Bytes synth_bgm_rom() {
    std::vector<Bytes> members;
    for (std::size_t i = 0; i < kBgmCount; ++i) {
        ByteWriter w;
        // Member i holds i + 1 pairs of opposite values. Member 2 is 0, 0, 100, -100, 200, -200,
        // and the largest value, 1700, stays well within 16 bits.
        for (std::size_t f = 0; f <= i; ++f)
            w.i16(static_cast<std::int16_t>(100 * f))
                .i16(static_cast<std::int16_t>(-100 * static_cast<int>(f)));
        members.push_back(w.take());
    }
    return Rom2::write(std::span<const Bytes>(members));
}

Bytes synth_parts_rom(std::int16_t models, std::int16_t height) {
    std::vector<Bytes> members;
    // Model numbers start at 1 while members are counted from 0, so model m is member m - 1 and
    // uses rectangle m.
    for (std::int16_t m = 1; m <= models; ++m) {
        // A unit quad standing on the ground, facing -z, with its texture corners at 0 and 256.
        Part quad;
        quad.rect = m;
        quad.vertices = {{-128, 0, 0, 0, 256},
                         {128, 0, 0, 256, 256},
                         {128, height, 0, 256, 0},
                         {-128, height, 0, 0, 0}};
        quad.indices = {0, 1, 2, 0, 2, 3};
        const Part parts[] = {quad};
        members.push_back(parts_entry(m, stored_part_block(part_body(parts))));
    }
    return Rom2::write(std::span<const Bytes>(members));
}

Bytes synth_tex_rom(std::uint16_t models) {
    std::vector<TexRect> rects;
    for (std::uint16_t m = 1; m <= models; ++m)
        rects.push_back({m, 0, static_cast<std::uint8_t>(m * 16), 0, 63, 63});
    TexPage page;
    page.width = 4;
    page.height = 4;
    // Texel 0 is zero and the others repeat their index in the highest and lowest four bits: 5
    // gives 0x5005 and 15 gives 0xF00F, the largest that occurs.
    for (std::uint16_t i = 0; i < 16; ++i)
        page.texels.push_back(static_cast<std::uint16_t>(i == 0 ? 0 : 0x1000 * i + i));
    const TexPage pages[] = {page};
    return tex_rom(rects, pages);
}

std::map<std::string, Bytes> synth_data_roms() {
    constexpr std::int16_t kModels = 8;
    std::map<std::string, Bytes> out;
    out.emplace("effect.rom", synth_effect_rom());
    out.emplace("bgm.rom", synth_bgm_rom());
    for (const char* name : {"partsRC.rom", "partsTR1.rom", "partsTR2.rom"})
        out.emplace(name, synth_parts_rom(kModels));
    for (const char* name : {"tex.rom", "texRC.rom", "texTR1.rom", "texTR2.rom"})
        out.emplace(name, synth_tex_rom(kModels));
    // The route scenes' own pair for scene number 1, the synthetic stage's: two models more,
    // and models twice as tall, so that a scene shows which file a model came from.
    out.emplace("partsR1.rom", synth_parts_rom(kModels + 2, 512));
    out.emplace("texR1.rom", synth_tex_rom(kModels + 2));
    return out;
}

}  // namespace vantrel::testkit
