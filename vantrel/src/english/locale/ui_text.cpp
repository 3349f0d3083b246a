/*
 * Keeps the rasterised translation and the canvas size in step with the window. prepare_ui_text
 * does the slow rasterising ahead of time and leaves the bank untouched; rebuild_ui_text later
 * installs that result if its multiple still fits, or renders anew. It then writes the scale and
 * the extra menu width to the sprite layer and reports whether either changed.
 */
#include "vantrel/english/locale/ui_text.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <iostream>

#include "vantrel/base/display.hpp"
#include "vantrel/english/locale/translation.hpp"

namespace vantrel::app {

namespace {
constexpr std::uint64_t kMaxCanvasWidth = 8192;
}

// Gives the canvas pixels beyond 640 per multiple that fill the window's width. For 1920x1080 at
// multiple 2, u is 960: integer scaling fits once, so 1920 - 1280 = 640; otherwise 1920 * 960 /
// 1080 rounds to 1707, which leaves 427.
std::uint64_t wide_margin(std::uint64_t multiple, const UiTextWindow& window, UiScaling scaling) {
    if (!window.wide_menus) return 0;
    const std::uint64_t k = std::max<std::uint64_t>(multiple, 1);
    const std::uint64_t u = k * 480;
    std::uint64_t wanted = 0;
    // The height test also keeps window.height / u at 1 or more, so the outer division never meets
    // a zero.
    if (window.height >= u && scaling == UiScaling::Integer) {
        wanted = window.width / (window.height / u);
    } else if (window.height == 0) {
        wanted = 1;
    } else {
        // Halves away from zero; the product fits a double exactly.
        const double exact = static_cast<double>(window.width) * static_cast<double>(u) / window.height;
        wanted = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::llround(exact)), 1);
    }
    // A window narrower than 4:3 gets no margin; the plain unsigned subtraction would wrap.
    return wanted > k * 640 ? wanted - k * 640 : 0;
}

std::expected<PreparedText, Error> prepare_ui_text(const Settings& settings, const play::GameDirs& dirs,
                                                   const sprites::SpriteBank& bank, std::uint32_t window_height) {
    const std::uint64_t m = settings.ui_scale_for(window_height);
    auto bytes = play::read_game_exe(dirs);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto image = PeImage::parse(*bytes);
    if (!image) return std::unexpected(Error(image.error()));
    const locale::TranslationSettings ts{settings.lang, settings.locale_dir, settings.font, settings.display_font, m,
                                         settings.sources};
    auto parts = locale::rebuild_translation(ts, *image, bank);
    if (!parts) return std::unexpected(std::move(parts.error()));
    // A rebuild that succeeds without a table is passed on as an empty one, still tagged with the
    // multiple it was made for.
    return PreparedText{m, parts->value_or(text::TranslationTable{})};
}

std::expected<bool, Error> rebuild_ui_text(const Settings& settings, const play::GameDirs& dirs,
                                           sprites::SpriteBank& bank, sprites::SpriteLayer& layer,
                                           const UiTextWindow& window, std::optional<PreparedText> prepared) {
    const std::uint64_t m = settings.ui_scale_for(window.height);
    const auto& parts = bank.translation();
    // Text is redone only where the bank already holds a translation made for another multiple.
    // Without graphics, one of multiple 0 is left alone.
    const bool rasterise =
        parts && !(window.no_graphics && parts->multiple == 0) && parts->multiple != m;
    if (rasterise) {
        const auto started = std::chrono::steady_clock::now();
        auto bytes = play::read_game_exe(dirs);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        auto image = PeImage::parse(*bytes);
        if (!image) return std::unexpected(Error(image.error()));
        locale::TranslationSettings ts{settings.lang, settings.locale_dir, settings.font, settings.display_font, m,
                                         settings.sources};
        const bool had_fonts = bank.body_font() != nullptr;
        std::expected<std::size_t, Error> installed;
        // The window may have changed height since the text was prepared, so the multiple is
        // compared again before the parts are used.
        if (prepared && prepared->multiple == m) {
            installed = locale::install_translation(ts, *image, bank,
                                                    {locale::PartsSource::Prebuilt{std::move(prepared->parts)}});
            if (installed) std::cerr << fmt::format("ui: text for canvas multiple {} built during the GPU set-up\n", m);
        } else {
            // A stale table is freed first, so that it does not sit in memory beside the one being
            // rendered.
            prepared.reset();
            installed = locale::install_translation(ts, *image, bank, {locale::PartsSource::Render{}});
            const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now() - started);
            if (installed)
                std::cerr << fmt::format("ui: text rasterised for canvas multiple {} in {}\n", m,
                                         display_duration(elapsed, 2));
        }
        if (!installed) return std::unexpected(std::move(installed.error()));
        // A bank that had fonts before the install must have them after it.
        if (had_fonts && bank.body_font() == nullptr)
            if (auto fonts = locale::install_fonts(bank); !fonts) return std::unexpected(std::move(fonts.error()));
    }
    // Multiple 0 is measured as 1 here, while layer.scale keeps the 0.
    const std::uint64_t k = std::max<std::uint64_t>(m, 1);
    std::uint64_t margin = wide_margin(m, window, settings.ui_scaling);
    if (k * 640 + margin > kMaxCanvasWidth) {
        // The canvas is a texture: wider than the largest one every device takes, the window
        // would show nothing.
        const std::uint64_t kept = kMaxCanvasWidth > k * 640 ? kMaxCanvasWidth - k * 640 : 0;
        // The warning comes only when the layer is about to change, so repeated calls with the
        // same window stay quiet.
        if (layer.wide != kept || layer.scale != m)
            std::cerr << fmt::format("warning: wide menus would make the canvas {} pixels wide; it is kept at {}\n",
                                     k * 640 + margin, kMaxCanvasWidth);
        margin = kept;
    }
    // Compared before the two assignments, which would otherwise hide the change.
    const bool changed = layer.multiple() != k || layer.scale != m || layer.wide != margin;
    layer.scale = m;
    layer.wide = margin;
    return changed;
}

}  // namespace vantrel::app
