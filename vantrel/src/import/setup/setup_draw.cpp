// The setup screen's frame: a CPU canvas the size of the window, laid out on the 640 × 480
// design area scaled uniformly and centred.

#include <algorithm>
#include <cmath>

#include "vantrel/base/files.hpp"
#include "vantrel/base/numeric.hpp"
#include "vantrel/import/setup/setup_screen.hpp"
#include "vantrel/text/layout.hpp"

namespace vantrel::setup {
namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

constexpr Rgb kGold{240, 192, 64};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kGrey{140, 140, 140};
constexpr Rgb kDim{90, 90, 90};
constexpr Rgb kPanel{16, 24, 40};
constexpr Rgb kSelected{30, 60, 150};
constexpr Rgb kAlarm{255, 110, 90};

// Lines break before a word that would take the line to this many characters.
constexpr std::size_t kWrapLimit = 71;

class Canvas {
public:
    // Pixels are four bytes each, starting as opaque black. The smaller of the two ratios is the
    // scale, so the whole design area fits and the rest becomes equal margins: a 1280 × 720 window
    // gives min(2, 1.5) = 1.5, with 160 pixels free at the left and right and none above or below.
    Canvas(std::uint32_t w, std::uint32_t h, const std::optional<text::FontChain>& fonts)
        : w_(w), h_(h), pixels_(std::size_t{w} * h * 4, 0), fonts_(fonts) {
        for (std::size_t i = 3; i < pixels_.size(); i += 4) pixels_[i] = 255;
        s_ = std::min(static_cast<double>(w) / 640.0, static_cast<double>(h) / 480.0);
        ox_ = (static_cast<double>(w) - 640.0 * s_) / 2.0;
        oy_ = (static_cast<double>(h) - 480.0 * s_) / 2.0;
    }

    double scale() const { return s_; }
    // Design units to window pixels, margin included: at 1280 × 720, x = 616 lands on 616 × 1.5 +
    // 160 = 1084. The result may lie outside the canvas, so callers clip or go through set and
    // blend.
    std::int64_t col(double x) const { return saturate_round<std::int32_t>(x * s_ + ox_); }
    std::int64_t row(double y) const { return saturate_round<std::int32_t>(y * s_ + oy_); }

    // Takes two corners in design units, not a size. The right and bottom edges are excluded, so
    // rectangles that share an edge do not overlap, and a rectangle whose end is not past its
    // start paints nothing.
    void fill(double x0, double y0, double x1, double y1, Rgb c) {
        const std::int64_t r0 = std::max<std::int64_t>(row(y0), 0), r1 = std::min<std::int64_t>(row(y1), h_);
        const std::int64_t c0 = std::max<std::int64_t>(col(x0), 0), c1 = std::min<std::int64_t>(col(x1), w_);
        for (std::int64_t y = r0; y < r1; ++y)
            for (std::int64_t x = c0; x < c1; ++x) set(x, y, c);
    }

    // Draws into a box given by corner and size in design units. Without fonts the frame is still
    // drawn, only without its text.
    void text(std::string_view s, double x, double y, double width, double height, double size, Rgb c,
              std::uint8_t align) {
        if (!fonts_ || s.empty()) return;
        const std::int64_t left = col(x), top = row(y);
        // The pixel size is the difference of two rounded edges, not a rounded width, so the box
        // ends on the same pixel as a fill to that edge. At least one pixel keeps the mask from
        // having an empty side in a tiny window.
        const std::int64_t pw = std::max<std::int64_t>(col(x + width) - left, 1);
        const std::int64_t ph = std::max<std::int64_t>(row(y + height) - top, 1);
        const text::RasterizedText mask = text::rasterize_text(
            s, static_cast<std::size_t>(pw), static_cast<std::size_t>(ph), align, false, *fonts_, std::nullopt,
            std::nullopt, static_cast<float>(size * s_), false);
        for (std::int64_t j = 0; j < ph; ++j)
            for (std::int64_t i = 0; i < pw; ++i) {
                // The mask is row by row, pw bytes wide, and its coverage serves as the alpha of
                // the text colour.
                const std::uint8_t cov = mask.coverage[static_cast<std::size_t>(j * pw + i)];
                if (cov > 0) blend(left + i, top + j, c, cov);
            }
    }

    // Scales the picture to 308 × 66 design units, centred across the 640 wide area since 166 +
    // 308 + 166 = 640. Its own alpha is used to blend it over the background.
    void board(const image::RgbaImage& board) {
        const auto bw = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::trunc(308.0 * s_)), 1);
        const auto bh = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::trunc(66.0 * s_)), 1);
        const image::RgbaImage sized = image::resize_rgba(board, bw, bh);
        const std::int64_t left = col(166.0), top = row(22.0);
        for (std::uint32_t j = 0; j < bh; ++j)
            for (std::uint32_t i = 0; i < bw; ++i) {
                const std::uint8_t* p = &sized.pixels[(std::size_t{j} * bw + i) * 4];
                if (p[3] > 0) blend(left + i, top + j, Rgb{p[0], p[1], p[2]}, p[3]);
            }
    }

    // A triangle filled one pixel row at a time, 8 units wide and about 4.8 high, with its tip at
    // the top when `up` is set and at the bottom otherwise.
    void arrow(double top_y, bool up) {
        const std::int64_t c0 = col(616.0);
        const std::int64_t width = std::max<std::int64_t>(col(624.0) - c0, 1);
        const std::int64_t r0 = row(top_y);
        const std::int64_t n = std::max<std::int64_t>(row(top_y + 4.8) - r0, 1);
        const double w = static_cast<double>(width);
        const double centre = static_cast<double>(c0) + w / 2.0;
        for (std::int64_t i = 0; i < n; ++i) {
            // The middle of row i as a fraction of the height. With five rows it runs 0.1, 0.3,
            // 0.5, 0.7, 0.9; an up arrow uses it directly as its share of the full width, so at 8
            // pixels wide the last row spans 7.2 pixels before rounding.
            const double f = (static_cast<double>(i) + 0.5) / static_cast<double>(n);
            const double t = up ? f : 1.0 - f;
            const std::int64_t from = saturate_round<std::int32_t>(centre - t * w / 2.0);
            const std::int64_t to = saturate_round<std::int32_t>(centre + t * w / 2.0);
            for (std::int64_t x = from; x < to; ++x) set(x, r0 + i, kGrey);
        }
    }

    // Callable only on an rvalue, because it moves the pixels out and leaves the canvas without
    // its buffer.
    std::vector<std::uint8_t> take() && { return std::move(pixels_); }

private:
    bool inside(std::int64_t x, std::int64_t y) const { return x >= 0 && y >= 0 && x < w_ && y < h_; }

    // The alpha byte is left alone here and in blend, so the frame stays opaque as the constructor
    // made it.
    void set(std::int64_t x, std::int64_t y, Rgb c) {
        if (!inside(x, y)) return;
        std::uint8_t* p = &pixels_[static_cast<std::size_t>((y * w_ + x) * 4)];
        p[0] = c.r, p[1] = c.g, p[2] = c.b;
    }

    void blend(std::int64_t x, std::int64_t y, Rgb c, std::uint8_t a) {
        if (!inside(x, y)) return;
        std::uint8_t* p = &pixels_[static_cast<std::size_t>((y * w_ + x) * 4)];
        // Weighted mean in unsigned int, where 255 × 255 fits easily. Alpha 255 gives exactly the
        // source and 0 the old value; source 200 over 100 at alpha 51 gives (10200 + 20400) / 255
        // = 120.
        const auto mix = [a](std::uint8_t src, std::uint8_t dst) {
            return static_cast<std::uint8_t>((unsigned{src} * a + unsigned{dst} * (255u - a)) / 255u);
        };
        p[0] = mix(c.r, p[0]), p[1] = mix(c.g, p[1]), p[2] = mix(c.b, p[2]);
    }

    std::int64_t w_, h_;
    std::vector<std::uint8_t> pixels_;
    // A reference, not a copy: the font chain must outlive the canvas.
    const std::optional<text::FontChain>& fonts_;
    double s_ = 1.0, ox_ = 0.0, oy_ = 0.0;
};

// Files that are not disc images are dimmed, archives included; folders and places fall through to
// white.
Rgb label_colour(const SetupEntry& e) {
    if (std::holds_alternative<setup_entry::UseHere>(e)) return kGold;
    if (std::holds_alternative<setup_entry::Parent>(e)) return kGrey;
    if (const auto* f = std::get_if<setup_entry::File>(&e)) return f->file_class == FileClass::ImageFile ? kWhite : kDim;
    return kWhite;
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx), so "é" with its two bytes
// counts as one.
std::size_t scalar_count(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

}  // namespace

// Splits at single spaces, so two spaces in a row give an empty word and the spacing survives
// within a line. Each break replaces one space with a newline. A word longer than the limit is not
// split and stands on a line of its own.
std::string wrap_message(std::string_view message) {
    std::string out;
    std::size_t line = 0;
    bool first = true;
    while (true) {
        const std::size_t sp = message.find(' ');
        const std::string_view word = message.substr(0, sp);
        const std::size_t n = scalar_count(word);
        if (first) {
            out += word;
            line = n;
            // The 1 is the space that would join the word: a line of 60 characters and a word of
            // 10 make 71, which reaches the limit and breaks, while a word of 9 still fits.
            first = false;
        } else if (line + 1 + n >= kWrapLimit) {
            out += '\n';
            out += word;
            line = n;
        } else {
            out += ' ';
            out += word;
            line += 1 + n;
        }
        if (sp == std::string_view::npos) break;
        message.remove_prefix(sp + 1);
    }
    return out;
}

// Right edge of the progress bar in design units, from 122 when nothing is done to 518 at the end:
// 1 of 4 gives 122 + 99 = 221. A zero total shows an empty bar and avoids dividing by zero.
float bar_end(std::uint64_t done, std::uint64_t total) {
    if (total == 0) return 122.0f;
    return 122.0f + 396.0f * (static_cast<float>(done) / static_cast<float>(total));
}

// Builds the whole frame anew from the current state, back to front: panels and highlights are
// painted before the text that lies on them, as later drawing covers earlier drawing.
std::vector<std::uint8_t> SetupScreen::draw_frame() const {
    Canvas c(width_, height_, fonts_);
    c.board(board_);
    const auto t = [this](std::string_view key) { return strings_.get(key); };
    c.text(t("setup_title"), 0, 96, 640, 24, 15, kGold, text::kAlignCentre);
    c.text(t("setup_intro"), 36, 124, 568, 14, 8, kWhite, text::kAlignCentre);
    c.text(t("setup_intro2"), 36, 140, 568, 14, 8, kGrey, text::kAlignCentre);

    if (std::holds_alternative<setup_state::Browsing>(state_)) {
        const std::string header = folder_ ? native_path_text(*folder_) : std::string(t("setup_places"));
        c.text(header, 36, 162, 568, 14, 8, kGold, text::kAlignLeft);
        c.fill(32, 182, 608, 426, kPanel);
        const auto n = static_cast<std::int64_t>(entries_.size());
        // Draws only the window of rows that starts at scroll_; k is the place on screen, 16 units
        // per row from 184, and i the index into entries_.
        for (std::int64_t k = 0; k < kVisibleRows && scroll_ + k < n; ++k) {
            const std::int64_t i = scroll_ + k;
            const SetupEntry& e = entries_[static_cast<std::size_t>(i)];
            const double r = 184.0 + 16.0 * static_cast<double>(k);
            if (i == cursor_) c.fill(34, r, 606, r + 16, kSelected);
            const std::string tag = entry_tag(e, strings_);
            // A label with a tag gets 420 units instead of 560, because the tag is set against the
            // right side of the same row.
            c.text(entry_label(e, strings_), 42, r + 2, tag.empty() ? 560 : 420, 12, 8, label_colour(e),
                   text::kAlignLeft);
            if (!tag.empty()) c.text(tag, 454, r + 2, 144, 12, 7, kGrey, text::kAlignRight);
        }
        if (n == 0) c.text(t("setup_empty"), 36, 188, 568, 12, 8, kDim, text::kAlignCentre);
        // The arrows appear only when rows lie hidden above or below the visible ones.
        if (scroll_ > 0) c.arrow(186, true);
        if (scroll_ + kVisibleRows < n) c.arrow(416, false);
        c.text(t("setup_keys"), 0, 428, 640, 12, 7, kGrey, text::kAlignCentre);
        c.text(t(ps_labels_ ? "setup_pad_ps" : "setup_pad"), 0, 442, 640, 12, 7, kGrey, text::kAlignCentre);
        c.text(t("setup_mouse"), 0, 456, 640, 12, 7, kDim, text::kAlignCentre);
    } else if (const auto* importing = std::get_if<setup_state::Importing>(&state_)) {
        // Read once per frame, so the bar and the file name below it come from the same report.
        // Without a progress object a default report stands in.
        const ImportProgress p = importing->progress ? importing->progress->read() : ImportProgress{};
        c.text(t(importing->checking ? "setup_checking" : "setup_importing"), 0, 220, 640, 18, 11, kWhite,
               text::kAlignCentre);
        c.fill(120, 250, 520, 264, kPanel);
        c.fill(122, 252, bar_end(p.done, p.total), 262, kGold);
        c.text(p.file, 0, 272, 640, 12, 8, kGrey, text::kAlignCentre);
    } else if (const auto* failed = std::get_if<setup_state::Failed>(&state_)) {
        c.fill(60, 200, 580, 320, kPanel);
        c.text(t("setup_failed"), 60, 210, 520, 18, 11, kAlarm, text::kAlignCentre);
        c.text(wrap_message(failed->message), 76, 236, 488, 56, 8, kWhite, text::kAlignCentre);
        c.text(t("setup_back"), 60, 300, 520, 12, 7, kGrey, text::kAlignCentre);
    } else {
        c.text(t("setup_done"), 0, 240, 640, 18, 11, kWhite, text::kAlignCentre);
    }
    return std::move(c).take();
}

}  // namespace vantrel::setup
