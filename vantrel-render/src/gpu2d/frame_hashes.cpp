// SipHash-1-3 with both keys 0, and the hashes that tell the compositor which bins changed. A
// record's hash covers its patched words and the identities of its blobs, and for the kinds
// that look colours up in a palette (slots and translated parts) the hash of that palette, so a
// palette change reaches exactly the bins that show it.

#include <bit>
#include <cstdlib>
#include <cstring>

#include "vantrel/gpu2d/gpu_compositor.hpp"

namespace vantrel::gpu2d {

namespace {

// Hashes byte streams with SipHash-1-3 and builds a chain of change keys for a frame from them.
// patch_records runs first: it flattens the draw records and puts each blob's upload offset into
// the word that refers to it. hash_frame takes those words and hashes the palettes, then the
// records, then the frame-wide settings, and folds record and frame hashes into one hash per bin.
// A changed record therefore shows in the bins that list it, while a change of canvas settings or
// tile bank shows in all bins.
void sip_round(std::array<std::uint64_t, 4>& v) {
    v[0] += v[1];
    v[1] = std::rotl(v[1], 13);
    v[1] ^= v[0];
    v[0] = std::rotl(v[0], 32);
    v[2] += v[3];
    v[3] = std::rotl(v[3], 16);
    v[3] ^= v[2];
    v[0] += v[3];
    v[3] = std::rotl(v[3], 21);
    v[3] ^= v[0];
    v[2] += v[1];
    v[1] = std::rotl(v[1], 17);
    v[1] ^= v[2];
    v[2] = std::rotl(v[2], 32);
}

}  // namespace

void SipHasher13::compress(std::uint64_t m) {
    v_[3] ^= m;
    sip_round(v_);
    v_[0] ^= m;
}

// Bytes are taken as one stream, so how it is cut into calls does not matter: 3 bytes and then 5
// give the same state as 8 at once. A partial word left by an earlier call is filled first, whole
// words follow, and up to 7 bytes wait in tail_ for the next call or for finish.
void SipHasher13::write(std::span<const std::uint8_t> bytes) {
    length_ += bytes.size();
    std::size_t i = 0;
    while (i < bytes.size() && tail_bytes_ != 0) {
        tail_ |= std::uint64_t{bytes[i++]} << (8 * tail_bytes_);
        if (++tail_bytes_ == 8) {
            compress(tail_);
            tail_ = 0;
            tail_bytes_ = 0;
        }
    }
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t m = 0;
        for (std::size_t k = 0; k < 8; ++k) m |= std::uint64_t{bytes[i + k]} << (8 * k);
        compress(m);
    }
    for (; i < bytes.size(); ++i) tail_ |= std::uint64_t{bytes[i]} << (8 * tail_bytes_++);
}

void SipHasher13::write_u32(std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    write(b);
}

void SipHasher13::write_u64(std::uint64_t v) {
    std::uint8_t b[8];
    for (std::size_t k = 0; k < 8; ++k) b[k] = static_cast<std::uint8_t>(v >> (8 * k));
    write(b);
}

// Works on a copy of the state, so the hasher can take more bytes afterwards. The last word holds
// the waiting tail in its low bytes and the total length modulo 256 in its top byte, which a tail
// of at most 7 bytes leaves free.
std::uint64_t SipHasher13::finish() const {
    std::array<std::uint64_t, 4> v = v_;
    const std::uint64_t last = (length_ & 0xFF) << 56 | tail_;
    v[3] ^= last;
    sip_round(v);
    v[0] ^= last;
    v[2] ^= 0xFF;
    for (int r = 0; r < 3; ++r) sip_round(v);
    return v[0] ^ v[1] ^ v[2] ^ v[3];
}

std::uint64_t siphash13(std::span<const std::uint8_t> bytes) {
    SipHasher13 h;
    h.write(bytes);
    return h.finish();
}

std::vector<std::uint32_t> patch_records(const sprites::GpuFrame& frame, std::span<const std::uint32_t> offsets) {
    std::vector<std::uint32_t> out;
    out.reserve(frame.records.size() * sprites::record_words);
    for (const sprites::DrawRecord& r : frame.records) out.insert(out.end(), r.begin(), r.end());
    for (const sprites::BlobEntry& e : frame.blob_entries) {
        // A bad index would write outside the vector or read past the offsets. hash_frame later
        // indexes by the same record and blob numbers without a check and relies on this one.
        if (e.record >= frame.records.size() || e.blob >= frame.blobs.size() || e.blob >= offsets.size() ||
            e.word >= sprites::record_words)
            std::abort();
        out[std::size_t{e.record} * sprites::record_words + e.word] = offsets[e.blob];
    }
    return out;
}

FrameHashes hash_frame(const sprites::GpuFrame& frame, std::span<const std::uint32_t> patched,
                       const sprites::BinTable& bins) {
    FrameHashes h;
    // Each palette is hashed once per frame, whatever the number of records that name it.
    h.palettes.resize(256, 0);
    const std::size_t palette_count = std::min<std::size_t>(frame.palettes.size(), 256);
    for (std::size_t p = 0; p < palette_count; ++p) {
        SipHasher13 s;
        // A leading 1 or 0 keeps set and unset palettes apart. The colours of an unset palette are
        // left out, so changing them dirties nothing.
        if (frame.palettes[p].set == 1) {
            s.write_u64(1);
            s.write_u64(256);
            s.write({reinterpret_cast<const std::uint8_t*>(frame.palettes[p].colours.data()), 1024});
        } else {
            s.write_u64(0);
        }
        h.palettes[p] = s.finish();
    }
    const auto palette_hash = [&](std::uint32_t p) { return p < palette_count ? h.palettes[p] : 0; };

    // Blob references are grouped by record in the order of blob_entries, so that order is part of
    // a record's hash.
    std::vector<std::vector<std::uint32_t>> refs(frame.records.size());
    for (const sprites::BlobEntry& e : frame.blob_entries) refs[e.record].push_back(e.blob);
    h.records.reserve(frame.records.size());
    for (std::size_t r = 0; r < frame.records.size(); ++r) {
        SipHasher13 s;
        s.write_u64(sprites::record_words);
        s.write({reinterpret_cast<const std::uint8_t*>(patched.data() + r * sprites::record_words),
                 sprites::record_words * 4});
        s.write_u64(refs[r].size());
        for (const std::uint32_t b : refs[r]) {
            s.write_u64(reinterpret_cast<std::uintptr_t>(frame.blobs[b].address()));
            s.write_u64(frame.blobs[b].byte_length());
        }
        const sprites::DrawRecord& rec = frame.records[r];
        if (rec[0] == static_cast<std::uint32_t>(sprites::DrawKind::Slot))
            s.write_u64(palette_hash(rec[sprites::record_param + 12]));
        else if (rec[0] == static_cast<std::uint32_t>(sprites::DrawKind::Part))
            s.write_u64(palette_hash(rec[sprites::record_param + 7]));
        h.records.push_back(s.finish());
    }

    SipHasher13 f;
    f.write_u32(frame.width);
    f.write_u32(frame.height);
    f.write_u32(frame.scale);
    if (frame.bd_on == 0) {
        f.write_u64(0);
    } else {
        f.write_u64(1);
        f.write_u64(4);
        for (const std::uint32_t v : {frame.bd_rgb, frame.bd_x0, frame.bd_x1, frame.bd_y1}) f.write_u32(v);
    }
    f.write_u64(frame.bank ? frame.bank->unique_id : 0);
    h.frame = f.finish();

    const std::size_t count = std::size_t{bins.bins_x} * bins.bins_y;
    h.bins.reserve(count);
    // Record hashes go in by entry order, so swapping two records changes the bin even when
    // neither of them changed. A bin with no entries still carries the frame hash.
    for (std::size_t b = 0; b < count; ++b) {
        SipHasher13 s;
        s.write_u64(h.frame);
        for (std::uint32_t e = bins.starts[b]; e < bins.starts[b + 1]; ++e) s.write_u64(h.records[bins.entries[e]]);
        h.bins.push_back(s.finish());
    }
    return h;
}

}  // namespace vantrel::gpu2d
