// The App's interface text: the canvas multiple applied to its layer and compositor, and a
// language installed.

#include <fmt/format.h>

#include <iostream>

#include "vantrel/app/app.hpp"
#include "vantrel/english/locale/translation.hpp"

namespace vantrel::app {

// Settles the interface text for the current canvas, and composes the layer again where the result
// asks for it. Without resources it succeeds and does nothing, so the redraw path can call it
// unconditionally.
std::expected<void, Error> recompose_ui(App& app) {
    if (!app.resources) return {};
    play::RunResources& r = *app.resources;
    UiTextWindow window;
    window.width = app.options.size.width;
    window.height = app.options.size.height;
    window.wide_menus = app.options.settings.switches.wide_menus;
    window.no_graphics = r.graphics == nullptr;
    // With graphics up, their size replaces the size from the options, which may no longer match
    // the window.
    if (r.graphics) {
        const auto [w, h] = play::graphics_size(*r.graphics);
        window.width = w;
        window.height = h;
    }
    // Read before the rebuild, because the comparison below detects a bank that the rebuild
    // changed.
    const std::uint64_t generation = r.bank.generation();
    // Taken out of the app, so text prepared at start-up is used for one rebuild and later calls
    // pass nothing.
    auto prepared = std::exchange(app.prepared_text, std::nullopt);
    auto changed = rebuild_ui_text(app.options.settings, r.dirs, r.bank, r.layer, window, std::move(prepared));
    if (!changed) return std::unexpected(std::move(changed.error()));
    app.options.settings.effective_scale = static_cast<std::uint32_t>(r.layer.scale);
    const std::size_t w = r.layer.canvas_width(), h = r.layer.canvas_height();
    if (!app.compositor || app.compositor->width() != w || app.compositor->height() != h ||
        r.bank.generation() != generation) {
        // A new bank generation at the same size keeps the compositor and just composes into it
        // again.
        if (!app.compositor || app.compositor->width() != w || app.compositor->height() != h)
            app.compositor.emplace(w, h);
        app.compositor->compose(r.layer, r.bank, 0);
    }
    return {};
}

std::expected<void, Error> apply_language(App& app, bool from_port_settings) {
    play::RunResources& r = app.held_resources();
    auto bytes = play::read_game_exe(r.dirs);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto image = PeImage::parse(*bytes);
    if (!image) return std::unexpected(Error(image.error()));
    const Settings& s = app.options.settings;
    // The scale passed here is the one recompose_ui last copied from the layer, if it has run.
    const locale::TranslationSettings ts{s.lang, s.locale_dir, s.font, s.display_font, s.effective_scale,
                                         s.sources};
    auto installed = locale::install_translation(ts, *image, r.bank, {locale::PartsSource::Render{}});
    if (!installed) return std::unexpected(std::move(installed.error()));
    if (from_port_settings && locale::is_japanese(s.lang))
        if (auto f = locale::install_fonts(r.bank); !f) return std::unexpected(std::move(f.error()));
    // Replaced after the steps that can fail, so on an error the app keeps its former strings.
    app.ui_strings = locale::UiStrings(s.lang, s.locale_dir);
    return {};
}

}  // namespace vantrel::app
