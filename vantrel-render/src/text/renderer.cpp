// The text renderer: a raster cache over the layout, and the measurements of legends and widgets.

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <utility>
#include <variant>

#include "vantrel/text/layout.hpp"
#include "vantrel/text/renderer.hpp"

namespace vantrel::text {
namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return std::rotl(x, b); }

// SipHash with one compression and three finalisation rounds, over a byte stream.
class SipHash13 {
public:
    // Seeds the four state words from both key halves, so the same bytes hash differently under
    // another key.
    SipHash13(std::uint64_t k0, std::uint64_t k1)
        : v0_(k0 ^ 0x736f6d6570736575ull), v1_(k1 ^ 0x646f72616e646f6dull),
          v2_(k0 ^ 0x6c7967656e657261ull), v3_(k1 ^ 0x7465646279746573ull) {}

    // Bytes gather little-endian in tail_ and go through compress at each eighth one, so the
    // result does not depend on how the input is split between calls. After 11 bytes one word is
    // compressed and three bytes wait in the low 24 bits.
    void bytes(const void* data, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < n; ++i) {
            tail_ |= std::uint64_t{p[i]} << (8 * (length_ % 8));
            ++length_;
            if (length_ % 8 == 0) {
                compress(tail_);
                tail_ = 0;
            }
        }
    }
    template <class T>
    void value(const T& v) {
        // Hashes the object's raw bytes, so T must be trivially copyable and free of padding, or
        // equal values could hash apart.
        unsigned char b[sizeof(T)];
        std::memcpy(b, &v, sizeof(T));
        bytes(b, sizeof(T));
    }

    std::uint64_t finish() {
        // At most seven bytes wait in tail_, so its top byte is free for the low byte of the
        // length. This changes the state, so a hasher gives one result and takes no more input.
        compress(tail_ | (std::uint64_t{length_ & 0xFF} << 56));
        v2_ ^= 0xFF;
        round();
        round();
        round();
        return v0_ ^ v1_ ^ v2_ ^ v3_;
    }

private:
    void round() {
        v0_ += v1_; v1_ = rotl(v1_, 13); v1_ ^= v0_; v0_ = rotl(v0_, 32);
        v2_ += v3_; v3_ = rotl(v3_, 16); v3_ ^= v2_;
        v0_ += v3_; v3_ = rotl(v3_, 21); v3_ ^= v0_;
        v2_ += v1_; v1_ = rotl(v1_, 17); v1_ ^= v2_; v2_ = rotl(v2_, 32);
    }
    void compress(std::uint64_t m) {
        v3_ ^= m;
        round();
        v0_ ^= m;
    }

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;
    std::uint64_t length_ = 0;
};

std::uint64_t random_word() {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
}

std::size_t to_size(std::uint64_t v) {
    // Where size_t has 32 bits, a plain cast would turn 2^32 + 10 into 10 and rasterise at the
    // wrong size.
    if (v > std::numeric_limits<std::size_t>::max()) throw std::bad_alloc();
    return static_cast<std::size_t>(v);
}

}  // namespace

// Two hashers built separately hold different keys and disagree on the same RasterKey, so a hash
// means nothing outside the table that uses this hasher or a copy of it.
RasterKeyHash::RasterKeyHash() : k0_(random_word()), k1_(random_word()) {}

std::size_t RasterKeyHash::operator()(const RasterKey& key) const {
    SipHash13 h(k0_, k1_);
    // The text's length first, so that no two keys give the same byte stream.
    h.value(static_cast<std::uint64_t>(key.text.size()));
    h.bytes(key.text.data(), key.text.size());
    h.value(key.width);
    h.value(key.height);
    // The flag keeps an absent cap height apart from 0.0, whose bits are also 0.
    h.value(static_cast<std::uint8_t>(key.cap_height_bits.has_value()));
    h.value(key.cap_height_bits.value_or(0));
    h.value(key.align);
    h.value(key.vertical);
    return static_cast<std::size_t>(h.finish());
}

TextRenderer::TextRenderer(std::shared_ptr<const TextFont> font) : font_(std::move(font)) {}

TextRaster TextRenderer::raster(std::string_view text, std::uint64_t width, std::uint64_t height,
                                std::optional<float> cap_height, std::uint8_t align, bool vertical) const {
    // The key owns a copy of the text, because a cache entry can outlive the caller's view.
    RasterKey key{std::string(text), width, height, std::nullopt, align, static_cast<std::uint8_t>(vertical)};
    if (cap_height) key.cap_height_bits = std::bit_cast<std::uint32_t>(*cap_height);
    {
        // The lock covers the lookup but not the rasterising below, so a slow text does not hold
        // up other threads. The price is that two threads may rasterise the same key at once.
        std::lock_guard lock(mutex_);
        if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    }
    auto laid = rasterize_text(text, to_size(width), to_size(height), align, vertical, *font_, cap_height,
                               std::nullopt, std::nullopt, false);
    auto fresh = std::make_shared<const std::vector<std::uint8_t>>(std::move(laid.coverage));
    std::lock_guard lock(mutex_);
    // When another thread stored this key meanwhile, its raster stays and ours is dropped.
    return cache_.try_emplace(std::move(key), std::move(fresh)).first->second;
}

std::size_t TextRenderer::cached_rasters() const {
    std::lock_guard lock(mutex_);
    return cache_.size();
}

// Scales the font so that its H is cap_height tall, then returns the widest line's sum of
// advances. If H is 70 pixels tall at size 100, a cap height of 14 gives size 20.
float TextRenderer::text_width(std::string_view text, float cap_height) const {
    const GlyphRaster h = font_->rasterize_glyph(U'H', 100.0f);
    // Without a drawn H there is no scale, and the division below would be by zero.
    if (h.height == 0) return 0.0f;
    const float size = cap_height * 100.0f / static_cast<float>(h.height);
    float widest = 0.0f;
    for (std::string_view line : collect_line_breaks(text)) {
        float w = 0.0f;
        for (char32_t c : decode_utf8(line)) w += font_->char_advance(c, size);
        widest = std::fmax(widest, w);
    }
    return widest;
}

// Measures ink with the baseline at 0 and y growing downwards, treating the text as one line. With
// H 70 tall at size 100 and cap_height 14, a glyph from ymin -20 to 50 gives top -10 and bottom 4.
InkBounds TextRenderer::vertical_bounds(std::string_view text, float cap_height) const {
    const GlyphRaster h = font_->rasterize_glyph(U'H', 100.0f);
    if (h.height == 0 || text.empty()) return {0.0f, 0.0f};
    float top = std::numeric_limits<float>::max();
    float bottom = -std::numeric_limits<float>::max();
    bool ink = false;
    for (char32_t c : decode_utf8(text)) {
        const GlyphRaster g = font_->rasterize_glyph(c, 100.0f);
        // A glyph without ink, such as a space, must not stretch the bounds.
        if (g.height == 0) continue;
        ink = true;
        top = std::fmin(top, -static_cast<float>(std::int64_t{g.ymin} + g.height));
        bottom = std::fmax(bottom, -static_cast<float>(g.ymin));
    }
    if (!ink) return {0.0f, 0.0f};
    const auto h100 = static_cast<float>(h.height);
    return {top * cap_height / h100, bottom * cap_height / h100};
}

// Returns one width per item, in the items' order, so the two can be walked together.
std::vector<float> layout_item_widths(std::span<const sprites::LegendItem> items, float text_size,
                                      float mark_size, const TextRenderer& renderer) {
    using sprites::GlyphShape;
    using sprites::LegendItem;
    const float s = text_size;
    const float m = mark_size;
    std::vector<float> widths;
    widths.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i].value;
        if (const auto* text = std::get_if<LegendItem::Text>(&item)) {
            widths.push_back(renderer.text_width(text->text, s));
        } else if (const auto* gap = std::get_if<LegendItem::Gap>(&item)) {
            widths.push_back(s * gap->value);
        } else {
            const auto& glyph = std::get<LegendItem::Glyph>(item);
            // A glyph gets more space before a word than before anything else. With s = 20 and m =
            // 16 it takes 7 + 16 = 23, or 3 + 16 = 19 at the end of the list.
            const bool word_follows =
                i + 1 < items.size() && std::holds_alternative<LegendItem::Text>(items[i + 1].value);
            const float space = (word_follows ? 0.35f : 0.15f) * s;
            float body = m;
            // A pill grows with its label but keeps a minimum width. At m = 20, a label 30 wide
            // gives 11 + 30 = 41, while one 10 wide gives 21 and is raised to 26.
            if (std::holds_alternative<GlyphShape::Pill>(glyph.shape.value))
                body = std::fmax(0.55f * m + renderer.text_width(glyph.label, 0.42f * m), 1.3f * m);
            widths.push_back(space + body);
        }
    }
    return widths;
}

}  // namespace vantrel::text
