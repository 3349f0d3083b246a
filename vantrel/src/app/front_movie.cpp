// The intro movie as a front-end screen: its start from the reader kept in the background, its
// ticks on the audio clock (or a tick clock without sound), its end or skip, and the screen
// that follows it.

#include <fmt/format.h>

#include <algorithm>
#include <iostream>

#include "vantrel/app/app.hpp"
#include "vantrel/play/jobs.hpp"
#include "vantrel/world/view.hpp"

namespace vantrel::app {

namespace {

constexpr std::uint32_t kTitleMusic = 0x19e0002;
constexpr double kSilentTickSeconds = 0.033;  // the front end's tick, not 1/30 s

// Every slot without its keep mark hidden, and the layer's fans and widgets gone.
void clear_for_movie(sprites::SpriteLayer& layer) {
    front::hide_all_slots(layer);
    layer.fans.clear();
    layer.widgets.clear();
}

bool has_ended(const movie::MoviePlayer& p) { return p.video_ended && !p.pending; }

// The movie's clock now: the stream's position, or the tick clock.
double movie_clock(const movie::MoviePlayer& p) { return p.clock_at(p.seconds_since_start()); }

}  // namespace

void keep_movie_loader(App& app) {
    if (app.movie_loader || !app.resources) return;
    app.movie_loader = std::make_unique<movie::MovieReader>(movie::MovieReader::start(app.resources->dirs.data));
}

void release_movie_loader(App& app) {
    if (app.movie_loader) play::release(std::move(app.movie_loader));
}

AppState start_movie(App& app, std::optional<front::Attract> resume) {
    play::RunResources& r = app.held_resources();
    clear_for_movie(r.layer);
    std::expected<movie::MoviePlayer, Error> opened = std::unexpected(Error("the movie reader panicked"));
    if (app.movie_loader) {
        std::unique_ptr<movie::MovieReader> reader = std::move(app.movie_loader);
        opened = movie::MoviePlayer::join_reader(std::move(*reader));
    } else {
        opened = movie::MoviePlayer::open_komachi(r.dirs.data);
    }
    if (!opened) {
        std::cerr << fmt::format("movie: {}\n", opened.error().short_form());
        front::SoundCodes sounds;
        AppState next = play_movie_state(app, std::move(resume), false, "", sounds);
        app.play_ui_sounds(sounds);
        return next;
    }
    auto player = std::make_unique<movie::MoviePlayer>(std::move(*opened));
    bool with_sound = false;
    const auto format = player->audio_format();
    if (r.sound && r.sound->output() && format && format->first) {
        auto stream = std::make_shared<audio::ExternalStream>(format->second);
        player->attach_stream(stream);  // fed once on the way
        r.sound->set_external_stream(std::move(stream));
        with_sound = true;
    } else {
        player->pump_audio();
    }
    if (!has_ended(*player)) player->decode_until(movie_clock(*player));
    std::cerr << fmt::format("movie: Komachi.DAT, {}\n", with_sound ? "with sound" : "silent (no sound device)");
    return app_state::Movie{std::move(player), std::move(resume)};
}

AppState movie_tick(App& app, app_state::Movie movie, const front::MenuInput& controls, front::SoundCodes& sounds) {
    movie::MoviePlayer& p = *movie.player;
    if (!p.has_stream()) p.silent_clock += kSilentTickSeconds;
    // The player's tick: the audio topped up and, until the presents pick the pictures, the
    // picture due at the clock decoded.
    p.poll();
    const bool skipped = controls.confirm != 0;
    if (!skipped && !p.finished()) return movie;
    const std::string text = p.status_text();
    movie.player.reset();
    return play_movie_state(app, std::move(movie.resume), skipped, text, sounds);
}

AppState play_movie_state(App& app, std::optional<front::Attract> resume, bool skipped, std::string_view message,
                          front::SoundCodes& sounds) {
    play::RunResources& r = app.held_resources();
    if (r.sound && r.sound->output()) r.sound->set_external_stream(nullptr);
    // A reader still there (none normally: the start took it) is joined as it goes.
    app.movie_loader.reset();
    keep_movie_loader(app);
    std::cerr << fmt::format("movie: {} ({})\n", skipped ? "skipped" : "ended", message);
    if (!resume) {
        sounds.push_back(kTitleMusic);
        const std::vector<front::TitleItem> items = front::Title::items(app.menu_context(), app.front.tables);
        const auto it = std::find_if(items.begin(), items.end(),
                                     [](const front::TitleItem& i) { return i.code == front::title_item::movie; });
        const auto index = it == items.end() ? 0 : static_cast<std::int32_t>(it - items.begin());
        return front::TitleState(index, static_cast<std::uint16_t>(app.front.tables.origin_x));
    }
    front::Attract a = std::move(*resume);
    if (a.state == front::attract_state::cleared && skipped) r.layer.fans.clear();
    // The movie step goes on at entry 2 after a skip, else at the next entry; any other step
    // resumes as it was.
    front::Attract::resume_after_cleared(a, skipped, r.layer);
    return a;
}

MovieRect movie_viewport(const App& app, const movie::MoviePlayer& movie, std::uint32_t width, std::uint32_t height) {
    std::uint64_t cw = 0, ch = 0;
    if (app.resources) {
        cw = app.resources->layer.canvas_width();
        ch = app.resources->layer.canvas_height();
    } else {
        const std::uint64_t m = std::max<std::uint32_t>(app.options.settings.effective_scale, 1);
        cw = m * 640;
        ch = m * 480;
    }
    const world::ViewportRect c =
        world::fit_viewport(width, height, cw, ch, app.options.settings.ui_scaling == UiScaling::Integer);
    const auto aspect = static_cast<float>(static_cast<double>(movie.width) * movie.pixel_aspect /
                                           static_cast<double>(std::max<std::uint64_t>(movie.height, 1)));
    const auto W = static_cast<float>(width), H = static_cast<float>(height);
    MovieRect r;
    if (app.options.settings.hud_layout == HudLayoutMode::Enhanced) {
        if (aspect < W / H) {
            r.h = H;
            r.w = H * aspect;
        } else {
            r.w = W;
            r.h = W / aspect;
        }
        r.x = (W - r.w) / 2;
        r.y = (H - r.h) / 2;
        return r;
    }
    const float s = c.height / 480.0f;
    const float design_w = c.height * 640.0f / 480.0f;
    r.h = 288.0f * s;
    r.w = aspect * r.h;
    r.x = c.x + (c.width - design_w) / 2 + (design_w - r.w) / 2;
    r.y = c.y + 96.0f * s;
    return r;
}

}  // namespace vantrel::app
