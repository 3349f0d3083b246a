/*
 * Builds and redraws the HUD that the route view lays over its picture. build_view_hud loads the
 * game's art and tables, installs the translation and palettes and prepares an empty canvas. After
 * that, compose_view_hud follows the window size, and tick_view_hud or draw_view_hud redraws the
 * layer from the inputs. All of them work on one ViewHud, whose layer decides the canvas size and
 * whose compositor holds the finished pixels.
 */
#include "vantrel/modes/view/view_hud.hpp"

#include "vantrel/english/locale/ui_text.hpp"
#include "vantrel/formats/cg_art.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/tbl_rom.hpp"
#include "vantrel/hud/hud_draw.hpp"
#include "vantrel/hud/hud_sprites.hpp"
#include "vantrel/english/locale/translation.hpp"

namespace vantrel::view {

namespace {

// The drive as the HUD sees it with the test values: running, at the view's speed.
hud::DriveView drive_view(const ViewHudInputs& in) {
    hud::DriveView v;
    v.phase = engine::DrivePhase::Driving;
    v.raw_phase = 2;
    v.clock = in.clock;
    v.scheduled = in.scheduled;
    v.dist_to_stop = in.remaining;
    v.dist_to_stop_r = in.remaining_r;
    v.speed = in.speed;
    v.power = in.power;
    v.brake = in.brake;
    v.running = 1;
    v.ready = 1;
    return v;
}

// Takes multiple and margin from the layer and replaces the compositor only when the canvas size
// has changed. A new compositor is empty until compose runs, and pointers handed out earlier by
// shot_layer no longer hold.
void sync_canvas(ViewHud& hud) {
    hud.multiple = hud.layer.multiple();
    hud.margin = hud.layer.wide;
    if (!hud.compositor || hud.compositor->width() != hud.layer.canvas_width() ||
        hud.compositor->height() != hud.layer.canvas_height())
        hud.compositor =
            std::make_unique<sprites::RetainedCompositor>(hud.layer.canvas_width(), hud.layer.canvas_height());
}

}  // namespace

std::expected<ViewHud, Error> build_view_hud(const play::GameDirs& dirs, const Settings& settings, bool hud_upscale) {
    auto exe = play::read_game_exe(dirs);
    if (!exe) return std::unexpected(std::move(exe.error()));
    auto image = PeImage::parse(*exe);
    if (!image) return std::unexpected(Error(std::move(image.error())));
    auto cg_bytes = play::find_data_file(dirs, "cg.rom");
    if (!cg_bytes) return std::unexpected(std::move(cg_bytes.error()));
    auto tbl_bytes = play::find_data_file(dirs, "tbl.rom");
    if (!tbl_bytes) return std::unexpected(std::move(tbl_bytes.error()));
    auto cg = CgArt::parse(*cg_bytes);
    if (!cg) return std::unexpected(Error(std::move(cg.error())));
    auto entries = read_tbl_rom(*tbl_bytes);
    if (!entries) return std::unexpected(Error(std::move(entries.error())));

    // Made from the first parse while exe still owns its bytes; the next statement moves them into
    // the ViewHud.
    auto made = hud::Hud::make(*image, 0, 0);
    if (!made) return std::unexpected(Error(hud::to_string(made.error())));
    ViewHud v{std::move(*exe), sprites::SpriteBank::load(*cg, std::move(*entries)), {}, nullptr,
              std::move(*made), settings, dirs, 1, 0, {}};
    const locale::TranslationSettings ts{settings.lang, settings.locale_dir, settings.font, settings.display_font,
                                         settings.effective_scale, settings.sources};
    auto image_again = PeImage::parse(v.exe_bytes);  // the image reads from the bytes kept here
    if (!image_again) return std::unexpected(Error(std::move(image_again.error())));
    // Changes v.bank in place, so the bank must already be in its final object.
    auto installed = locale::install_translation(ts, *image_again, v.bank, locale::PartsSource{locale::PartsSource::Render{}});
    if (!installed) return std::unexpected(std::move(installed.error()));
    v.bank.hires = hud_upscale;

    // A scale of 0 is raised to 1, since the canvas size depends on it.
    v.layer.scale = std::max<std::uint32_t>(settings.effective_scale, 1);
    if (auto palettes = hud::install_palettes(*image_again, v.layer); !palettes)
        return std::unexpected(Error(palettes.error()));
    v.hud.reset(v.layer);
    // Comes last, when the layer has its scale and reset state. The canvas is sized here but not
    // yet composed.
    sync_canvas(v);
    return v;
}

std::expected<void, Error> compose_view_hud(ViewHud& hud, std::uint32_t width, std::uint32_t height) {
    app::UiTextWindow window;
    window.width = width;
    window.height = height;
    auto changed = app::rebuild_ui_text(hud.settings, hud.dirs, hud.bank, hud.layer, window, std::nullopt);
    if (!changed) return std::unexpected(std::move(changed.error()));
    // Nothing is composed when the text rebuild reports no change, so calling this on every frame
    // costs little. After a change the canvas may have a new size, so it is synced before the
    // compose.
    if (*changed) {
        sync_canvas(hud);
        hud.compositor->compose(hud.layer, hud.bank, 0);
    }
    return {};
}

void draw_view_hud(ViewHud& hud) {
    // The layer is cleared first, or sprites of the previous tick would stay. The lamp is added
    // after the rest of the HUD, and the compose comes last because it turns the finished layer
    // into pixels.
    hud.layer.clear();
    const hud::DriveView view = drive_view(hud.inputs);
    const hud::HudFrame frame = hud.hud.frame_of(view, hud::HudTickInput{}, false);
    hud::draw_hud(hud.hud.sprites, frame, hud.layer);
    hud::draw_cab_signal_lamp(hud.hud.sprites, frame, hud.layer);
    sync_canvas(hud);
    hud.compositor->compose(hud.layer, hud.bank, 0);
}

// The inputs move first, so the canvas shows the state after the tick.
void tick_view_hud(ViewHud& hud, float speed) {
    tick_hud_inputs(hud.inputs, speed);
    draw_view_hud(hud);
}

HudCanvas hud_canvas(const ViewHud& hud) { return {hud.multiple, hud.margin, hud.settings.ui_scaling}; }

// Hands out plain pointers into hud. It must outlive the returned layer, and a later size change
// replaces the compositor, so take the layer after the last draw.
shot::ShotLayer shot_layer(ViewHud& hud) { return {hud.compositor.get(), &hud.layer, &hud.bank, 0}; }

}  // namespace vantrel::view
