/*
 * Serialises a DibImage as a device-independent bitmap: header, optional channel masks, palette,
 * then the colour and mask rows exactly as supplied.
 */
#include "vantrel/testkit/dib.hpp"

namespace vantrel::testkit {

Bytes build_dib(const DibImage& s) {
    ByteWriter w;
    w.u32(s.header_size).i32(s.width).i32(s.height).u16(1).u16(s.bit_count).u32(s.compression);
    w.u32(static_cast<std::uint32_t>(s.colour_rows.size() + s.mask_rows.size()));
    w.u32(0).u32(0).u32(s.colours_used).u32(0);
    if (s.header_size > 40) w.zeros(s.header_size - 40);
    if (s.compression == 3) w.u32(0x00FF0000).u32(0x0000FF00).u32(0x000000FF);
    // Palette entries are stored blue, green, red and a zero byte, so the red-first triple is
    // written backwards.
    for (const auto& c : s.palette) w.u8(c[2]).u8(c[1]).u8(c[0]).u8(0);
    w.bytes(s.colour_rows).bytes(s.mask_rows);
    return w.take();
}

}  // namespace vantrel::testkit
