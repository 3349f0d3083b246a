// The setup screen's state machine: listing, actions, pointer and wheel, gamepads, the import's
// start and end.

#include <algorithm>
#include <cmath>
#include <iostream>
#include <system_error>

#include "vantrel/base/files.hpp"
#include "vantrel/base/numeric.hpp"
#include "vantrel/storage/config/config_file.hpp"
#include "vantrel/storage/home/data_folder.hpp"
#include "vantrel/storage/home/home_folder.hpp"
#include "vantrel/storage/home/user_folders.hpp"
#include "vantrel/english/locale/fonts.hpp"
#include "vantrel/storage/settings/settings_sources.hpp"
#include "vantrel/import/setup/setup_screen.hpp"

namespace vantrel::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A held pad input repeats first after this delay and then at kRepeatInterval: pressed at 0 ms, it
// fires again at 400 ms and 490 ms at the earliest, depending on when update() runs.
constexpr auto kRepeatDelay = 400ms;
constexpr auto kRepeatInterval = 90ms;
// Two clicks on a row within this make a double click.
constexpr std::chrono::nanoseconds kDoubleClick{449'999'999};
// Axis values from -0.5 to 0.5, both ends included, count as centred, since handle_pad_input
// compares strictly.
constexpr float kStickHalf = 0.5f;

// The user's own folder: USERPROFILE, or HOME where the system has no USERPROFILE.
std::optional<fs::path> user_folder(const SetupServices& services) {
    // Without an environment service there is no user folder, and the constructor then falls back
    // to the list of places.
    if (!services.env) return std::nullopt;
    if (auto p = services.env("USERPROFILE")) return p;
    return services.env("HOME");
}

// Tells the sources that start_import can take from those that choose() has to answer in another
// way, an archive with its own message and the rest as a folder to open or an unknown file.
bool is_import_kind(const ImportSource& s) {
    return std::holds_alternative<import_source::InstalledGame>(s) ||
           std::holds_alternative<import_source::PcDiscFolder>(s) ||
           std::holds_alternative<import_source::DreamcastFolder>(s) ||
           std::holds_alternative<import_source::DiscImage>(s);
}

// Gives nothing at the top of a path, where parent_path() returns the root itself, and for a
// relative path of one element, where it returns an empty path. The Back action passes that
// nothing on to list_folder, which then shows the places.
std::optional<fs::path> parent_folder(const fs::path& folder) {
    const fs::path parent = folder.parent_path();
    if (parent.empty() || parent == folder) return std::nullopt;
    return parent;
}

// The last element of a folder path, also when it ends in a separator.
fs::path last_part(const fs::path& folder) {
    fs::path name = folder.filename();
    // A path such as "games/abc/" has an empty filename, so the name comes from its parent_path(),
    // "games/abc". A bare root has no relative part and keeps the empty name, which list_folder
    // takes as nothing to look for.
    if (name.empty() && folder.has_relative_path()) name = folder.parent_path().filename();
    return name;
}

// The path an import reads.
fs::path source_path(const ImportSource& s) {
    // The alternatives are tried in turn, and a source of a kind not listed here gives an empty
    // path. start_import keeps the result in its state, so that a failure can be logged with the
    // path it concerns.
    if (const auto* g = std::get_if<import_source::InstalledGame>(&s)) return g->root;
    if (const auto* c = std::get_if<import_source::PcDiscFolder>(&s)) return c->cabinet;
    if (const auto* d = std::get_if<import_source::DreamcastFolder>(&s)) return d->folder;
    if (const auto* i = std::get_if<import_source::DiscImage>(&s)) return i->image;
    return {};
}

}  // namespace

// Binds the screen's outside needs to the real system. The screen reaches the clock, drives,
// environment, pads and import through these functions, so a caller can hand the constructor
// others instead.
SetupServices default_setup_services(const ImportManifests& manifests) {
    SetupServices s;
    s.now = [] { return Clock::now(); };
    s.drive_present = [](char letter) {
        // The error_code overload keeps a drive that cannot be queried from throwing; such a drive
        // counts as absent. The letter 'C' is looked up as "C:\".
        std::error_code ec;
        const fs::file_status st = fs::status(fs::path(std::string{letter, ':', '\\'}), ec);
        return !ec && fs::is_directory(st);
    };
    // The manifests are captured by value because this function runs later, on the import's
    // thread, when the caller's reference may no longer be valid.
    s.import = [manifests](const ImportSource& source, const ProgressSink& sink) {
        return import_game_data(source, sink, manifests);
    };
    s.config_file = [] { return config_path(); };
    s.set_data_dir = [](const fs::path& dir) { set_data_dir_override(dir); };
    s.env = [](std::string_view name) { return env_path(name); };
    s.open_pads = [] { return platform::open_sdl_pads(); };
    return s;
}

std::unique_ptr<SetupScreen> make_setup_screen(std::uint32_t width, std::uint32_t height, bool fullscreen,
                                               std::string_view language,
                                               const std::optional<fs::path>& locale_dir, image::RgbaImage board,
                                               const ImportManifests& manifests) {
    // A failure to load the fonts does not stop the setup: the chain stays empty and the screen is
    // built without it.
    auto fonts = locale::fonts();
    std::optional<text::FontChain> chain;
    if (fonts) chain = std::move(*fonts);
    return std::make_unique<SetupScreen>(width, height, fullscreen, locale::UiStrings(language, locale_dir),
                                         std::move(chain), std::move(board), default_setup_services(manifests));
}

// Both sizes are raised to at least 1, so that the scale row_at divides by is above zero. Missing
// pads are logged and the screen goes on without them. No window exists yet; attach_window
// supplies it later, and until then redraw_ just records that a frame is due.
SetupScreen::SetupScreen(std::uint32_t width, std::uint32_t height, bool fullscreen, locale::UiStrings strings,
                         std::optional<text::FontChain> fonts, image::RgbaImage board, SetupServices services)
    : width_(std::max<std::uint32_t>(width, 1)), height_(std::max<std::uint32_t>(height, 1)),
      fullscreen_(fullscreen), strings_(std::move(strings)), fonts_(std::move(fonts)), board_(std::move(board)),
      services_(std::move(services)), state_(setup_state::Browsing{}) {
    if (services_.open_pads) {
        auto pads = services_.open_pads();
        if (pads) pads_ = std::move(*pads);
        else err() << "setup screen: no controllers (" << pads.error() << ")\n";
    }
    if (services_.env) {
        const auto pad = services_.env(LAUNCHER_PAD_VARIABLE);
        ps_labels_ = pad && path_text(*pad) == "playstation";
    }
    redraw_ = true;
    const auto user = user_folder(services_);
    std::error_code ec;
    // The first listing is the user's folder, but only when the path is absolute and a directory;
    // otherwise the places are shown. The error_code form makes an unreadable path count as no
    // directory instead of throwing.
    if (user && user->is_absolute() && fs::is_directory(*user, ec)) list_folder(*user);
    else list_folder(std::nullopt);
}

SetupScreen::~SetupScreen() = default;

std::ostream& SetupScreen::err() const { return services_.err != nullptr ? *services_.err : std::cerr; }

// The screen takes ownership of the window and asks for a first frame, because whatever was due
// before had no window to go to.
void SetupScreen::attach_window(std::unique_ptr<SetupWindow> window) {
    window_ = std::move(window);
    if (window_) {
        redraw_ = true;
        window_->request_redraw();
    }
}

// Shows a folder, or the list of places when target is empty. It is the one way the listing
// changes after construction too, and it keeps entries_, folder_, cursor_ and scroll_ in step with
// each other.
void SetupScreen::list_folder(const std::optional<fs::path>& target) {
    std::vector<SetupEntry> rows;
    if (target) {
        rows = folder_rows(*target);
    } else {
        const auto user = user_folder(services_);
        rows = place_rows(user, services_.drive_present, services_.drive_letters);
    }
    // The folder being left is saved before folder_ is overwritten, because the search below needs
    // its name. Going back from "games/abc" to "games" thus puts the cursor on the row "abc"
    // instead of on the first row.
    const std::optional<fs::path> previous = folder_;
    entries_ = std::move(rows);
    folder_ = target;
    cursor_ = 0;
    if (previous) {
        const fs::path left = last_part(*previous);
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            const auto* f = std::get_if<setup_entry::Folder>(&entries_[i]);
            if (f != nullptr && !left.empty() && f->name == left) {
                cursor_ = static_cast<std::int64_t>(i);
                break;
            }
        }
    }
    // This has to follow the cursor search, since the scroll position is worked out from cursor_
    // and the new number of rows.
    clamp_scroll_after_listing();
    redraw_ = true;
}

void SetupScreen::clamp_scroll_after_listing() {
    const auto n = static_cast<std::int64_t>(entries_.size());
    // Leaves up to seven rows above the cursor for context: cursor 20 in a long list gives scroll
    // 13, and cursor 3 gives 0. The second bound keeps the last page full, and is 0 for a list
    // that fits on one page.
    scroll_ = std::min(std::max<std::int64_t>(0, cursor_ - 7), std::max<std::int64_t>(0, n - kVisibleRows));
}

// Scrolls by the least amount that brings the cursor into view: it becomes the top row when it was
// above the page and the bottom row when it was below. A cursor already on the page leaves the
// scroll alone, apart from the final limit at the list's end.
void SetupScreen::set_cursor_visible_rows() {
    const auto n = static_cast<std::int64_t>(entries_.size());
    if (cursor_ < scroll_) scroll_ = cursor_;
    else if (cursor_ >= scroll_ + kVisibleRows) scroll_ = cursor_ - (kVisibleRows - 1);
    scroll_ = std::min(scroll_, std::max<std::int64_t>(0, n - kVisibleRows));
}

// Keyboard and pad actions both end up here, and what they do depends on the state. While an
// import runs or after it is done they are ignored, so the listing cannot change under it.
void SetupScreen::key(const SetupAction& action) {
    if (auto* failed = std::get_if<setup_state::Failed>(&state_)) {
        (void)failed;
        // On a failure message these three just dismiss it, so Quit takes a second press to leave
        // the setup. Other actions leave the message up.
        if (action.kind == SetupActionKind::Activate || action.kind == SetupActionKind::Back ||
            action.kind == SetupActionKind::Quit) {
            state_ = setup_state::Browsing{};
            redraw_ = true;
        }
        return;
    }
    if (!std::holds_alternative<setup_state::Browsing>(state_)) return;
    const auto n = static_cast<std::int64_t>(entries_.size());
    // Kept at 0 for an empty list, so that the cursor moves below never yield -1.
    const std::int64_t last = std::max<std::int64_t>(n - 1, 0);
    switch (action.kind) {
        case SetupActionKind::Up: cursor_ = std::max<std::int64_t>(cursor_ - 1, 0); break;
        case SetupActionKind::Down: cursor_ = std::min(cursor_ + 1, last); break;
        case SetupActionKind::PageUp: cursor_ = std::max<std::int64_t>(cursor_ - kPageRows, 0); break;
        case SetupActionKind::PageDown: cursor_ = std::min(cursor_ + kPageRows, last); break;
        case SetupActionKind::First: cursor_ = 0; break;
        case SetupActionKind::Last: cursor_ = last; break;
        // Returns at once because activate() may have replaced the listing or the state, and the
        // functions it calls set the scroll position and redraw_ themselves.
        case SetupActionKind::Activate: activate(); return;
        case SetupActionKind::Back:
            // In the list of places there is nothing further up, and Back leaves the list as it
            // is. From a top folder the parent is empty, which leads to that list.
            if (folder_) {
                const auto parent = parent_folder(*folder_);
                list_folder(parent);
            }
            break;
        case SetupActionKind::Quit: quit_ = true; break;
        case SetupActionKind::Type: {
            // An empty list has no row to start from.
            if (n == 0) break;
            const std::string c = first_lower_char(action.typed);
            if (c.empty()) break;
            // The search starts one row below the cursor and wraps, so typing the same letter
            // again steps through the matches. With 5 rows and the cursor on 3 it visits 4, 0, 1,
            // 2 and finally 3 itself; without a match the cursor stays.
            for (std::int64_t step = 1; step <= n; ++step) {
                const std::int64_t i = (cursor_ + step) % n;
                const SetupEntry& e = entries_[static_cast<std::size_t>(i)];
                // These two rows are commands and not names in the folder, so typing a letter
                // skips them.
                if (std::holds_alternative<setup_entry::UseHere>(e) || std::holds_alternative<setup_entry::Parent>(e))
                    continue;
                if (unicode_lower(entry_label(e, strings_)).starts_with(c)) {
                    cursor_ = i;
                    break;
                }
            }
            break;
        }
    }
    if (std::holds_alternative<setup_state::Browsing>(state_)) set_cursor_visible_rows();
    redraw_ = true;
}

void SetupScreen::activate() {
    if (entries_.empty() || cursor_ < 0 || cursor_ >= static_cast<std::int64_t>(entries_.size())) return;
    // The row is copied because list_folder replaces entries_, which would leave a reference into
    // the old listing dangling.
    const SetupEntry entry = entries_[static_cast<std::size_t>(cursor_)];
    if (const auto* u = std::get_if<setup_entry::UseHere>(&entry)) {
        start_import(u->source);
    } else if (std::holds_alternative<setup_entry::Parent>(entry)) {
        // Goes through the Back action, so that the parent row and the Back key find the parent in
        // the same way.
        key(SetupAction{SetupActionKind::Back, {}});
    } else if (const auto* p = std::get_if<setup_entry::Place>(&entry)) {
        list_folder(p->path);
    } else if (const auto* f = std::get_if<setup_entry::Folder>(&entry)) {
        list_folder(folder_.value_or(fs::path()) / f->name);
    } else if (const auto* file = std::get_if<setup_entry::File>(&entry)) {
        choose(folder_.value_or(fs::path()) / file->name);
    }
}

// Takes a path from a dropped file or from a file row and decides what becomes of it: an import, a
// new listing or a failure message. A drop during an import is ignored, since replacing the state
// would discard the running worker.
void SetupScreen::choose(const fs::path& path) {
    if (std::holds_alternative<setup_state::Importing>(state_) || std::holds_alternative<setup_state::Done>(state_))
        return;
    // A new choice clears an earlier failure message first, so a folder opened below is shown and
    // not hidden behind it.
    state_ = setup_state::Browsing{};
    // A file dropped or listed a moment ago may be gone by now.
    if (auto missing = missing_import_source(path)) {
        fail(missing->message(), path, missing->message());
        redraw_ = true;
        return;
    }
    const ImportSource source = classify_import_source(path);
    if (is_import_kind(source)) {
        start_import(source);
    } else if (const auto* a = std::get_if<import_source::Archive>(&source)) {
        std::string text(strings_.get("setup_archive"));
        // The placeholder is five characters long, hence the 5. With the extension "zip", "{ext}"
        // becomes "zip"; a translation without the placeholder is shown unchanged.
        if (const auto at = text.find("{ext}"); at != std::string::npos) text.replace(at, 5, a->extension);
        fail(std::move(text), path, fmt::format("a .{} archive, not a disc image", a->extension));
    } else {
        std::error_code ec;
        // A folder that is no game source is simply opened, so dropping one on the window works as
        // a way to browse to it.
        if (fs::is_directory(path, ec)) list_folder(path);
        else fail(std::string(strings_.get("setup_unknown")), path, "neither a disc image nor a game folder");
    }
    redraw_ = true;
}

void SetupScreen::start_import(const ImportSource& source) {
    // The record is shared by the worker, which writes progress into it, and the Importing state.
    // The worker gets its own reference before the state takes over this one, so either may be
    // dropped first.
    auto progress = std::make_shared<SharedProgress>();
    auto worker = std::make_unique<ImportWorker>(services_.import, source, progress);
    state_ = setup_state::Importing{std::move(progress), std::move(worker),
                                    std::holds_alternative<import_source::InstalledGame>(source), source_path(source)};
    redraw_ = true;
}

// Called from update() once the worker reports that it has finished; the state must still be
// Importing, or std::get throws.
void SetupScreen::finish_import() {
    auto& importing = std::get<setup_state::Importing>(state_);
    // These are copied out because fail() and the final assignment replace state_, which destroys
    // the Importing value that the reference points into.
    const bool checking = importing.checking;
    const fs::path path = importing.path;
    ImportWorker::Outcome outcome = importing.worker->take();
    redraw_ = true;
    // There are two levels of failure: an empty result means that the import threw, while a result
    // holding an Error means that it ended with a reason to show.
    if (!outcome.result) {
        fail("the import stopped unexpectedly", path, "the import stopped unexpectedly");
        return;
    }
    if (!*outcome.result) {
        const Error& error = outcome.result->error();
        fail(error.short_form(), path, error.long_form());
        return;
    }
    err() << fmt::format("setup screen: {} {}\n", checking ? "checked the game folder" : "imported and verified into",
                         path_text(**outcome.result));
    // Only a check of an installed game sets the data folder, for this run through set_data_dir
    // and for later ones through data_dir in the config file. If that write fails, a warning is
    // logged and the setup still counts as done.
    if (checking) {
        const fs::path& root = **outcome.result;
        if (services_.set_data_dir) services_.set_data_dir(root);
        const std::optional<fs::path> config = services_.config_file ? services_.config_file() : std::nullopt;
        if (config) {
            const toml::value<std::string> node(path_text(root));
            auto stored = update_config_file(*config, "data_dir", &node, err());
            if (!stored)
                err() << fmt::format("warning: could not write data_dir to {}: {}\n", path_text(*config),
                                     stored.error().short_form());
        }
    }
    state_ = setup_state::Done{};
}

// The screen shows one text and the log gets another, usually more detailed one. The log is
// written and flushed before the state changes.
void SetupScreen::fail(std::string shown, const fs::path& path, std::string_view logged) {
    err() << fmt::format("setup screen: {}: {}\n", path_display_text(path), logged);
    err().flush();
    state_ = setup_state::Failed{std::move(shown)};
}

// Turns one pad input into actions but does not run them; update() does that after the whole batch
// is read. A repeating press also becomes the held one, replacing the one before, while a press
// that does not repeat leaves held_ alone.
void SetupScreen::handle_pad_input(const PadInput& input, Clock::time_point now, std::vector<SetupAction>& actions) {
    const auto press = [&](SetupActionKind kind, bool repeats) {
        actions.push_back(SetupAction{kind, {}});
        if (repeats) {
            held_ = SetupAction{kind, {}};
            repeat_at_ = now + kRepeatDelay;
        }
    };
    switch (input.kind) {
        case PadInput::Kind::ButtonDown:
            if (const auto a = pad_button_action(input.button)) press(a->kind, a->repeats);
            break;
        case PadInput::Kind::ButtonUp:
        case PadInput::Kind::Disconnected: held_.reset(); break;
        case PadInput::Kind::Axis: {
            if (input.axis != platform::PadAxis::LeftY) break;
            const bool held_vertical = held_ && (held_->kind == SetupActionKind::Up || held_->kind == SetupActionKind::Down);
            if (input.value > kStickHalf) {
                // A stick kept beyond the threshold can report many values; as long as the same
                // direction is held they add no further press, and the repeat timer does the rest.
                if (!(held_ && held_->kind == SetupActionKind::Up)) press(SetupActionKind::Up, true);
            } else if (input.value < -kStickHalf) {
                // The direction is compared, so a stick thrown straight from one side to the other
                // starts a new press without passing the centre.
                if (!(held_ && held_->kind == SetupActionKind::Down)) press(SetupActionKind::Down, true);
            } else if (held_vertical) {
                held_.reset();
            }
            break;
        }
    }
}

// Runs once per turn of the event loop: it reads the pads, adds a due repeat, carries out the
// actions and then looks at the import. An import started by one of those actions is therefore
// seen in the same turn.
void SetupScreen::update() {
    if (pads_) {
        const Clock::time_point now = services_.now();
        std::vector<SetupAction> actions;
        for (const PadInput& input : pad_edges_.poll(*pads_)) handle_pad_input(input, now, actions);
        if (held_ && now >= repeat_at_) {
            actions.push_back(*held_);
            // The next repeat counts from now and not from the time it was due, so a late turn
            // yields one repeat and not a burst to catch up.
            repeat_at_ = now + kRepeatInterval;
        }
        for (const SetupAction& a : actions) key(a);
    }
    if (auto* importing = std::get_if<setup_state::Importing>(&state_)) {
        if (importing->worker->finished()) finish_import();
        else redraw_ = true;
    }
    if (redraw_ && window_) window_->request_redraw();
}

// Maps a window position to a row by undoing the scaling of a 640 by 480 layout centred in the
// window. At 1280 by 720 the scale is 1.5 and the left margin 160, so (400, 300) becomes (160,
// 200), the second row shown, and the result is scroll_ + 1.
std::optional<std::int64_t> SetupScreen::row_at(double x, double y) const {
    const double w = width_, h = height_;
    const double s = std::min(w / 640.0, h / 480.0);
    const double dx = (x - (w - 640.0 * s) / 2.0) / s;
    const double dy = (y - (h - 480.0 * s) / 2.0) / s;
    if (!(dx >= 36.0 && dx < 604.0 && dy >= 184.0)) return std::nullopt;
    const double k = std::floor((dy - 184.0) / 16.0);
    // Fifteen rows, 0 to 14, can be hit. Testing this before the cast keeps a far-off position
    // from being converted to an integer.
    if (k > 14.0) return std::nullopt;
    const std::int64_t row = scroll_ + static_cast<std::int64_t>(k);
    if (row >= static_cast<std::int64_t>(entries_.size())) return std::nullopt;
    return row;
}

void SetupScreen::click() {
    if (std::holds_alternative<setup_state::Failed>(state_)) {
        state_ = setup_state::Browsing{};
        redraw_ = true;
        return;
    }
    if (!std::holds_alternative<setup_state::Browsing>(state_)) return;
    const auto row = row_at(pointer_x_, pointer_y_);
    if (!row) return;
    const Clock::time_point now = services_.now();
    // The second click must hit the same row in time. Forgetting the first click before activating
    // makes a third one start a new pair.
    if (last_click_ && last_click_->row == *row && now - last_click_->at <= kDoubleClick) {
        cursor_ = *row;
        last_click_.reset();
        activate();
        return;
    }
    cursor_ = *row;
    last_click_ = Click{*row, now};
    redraw_ = true;
}

void SetupScreen::wheel(const platform::ScrollDelta& delta) {
    if (!std::holds_alternative<setup_state::Browsing>(state_)) return;
    std::int64_t steps = 0;
    // A wheel line moves three rows and 40 pixels move one. The sign is turned because a positive
    // delta scrolls towards the top: -1 line gives +3 rows, and 120 pixels give -3.
    if (delta.unit == platform::ScrollDelta::Unit::Lines) steps = 3 * saturate_round<std::int32_t>(-delta.y);
    else steps = saturate_round<std::int32_t>(-delta.y / 40.0);
    const auto n = static_cast<std::int64_t>(entries_.size());
    scroll_ = std::clamp<std::int64_t>(scroll_ + steps, 0, std::max<std::int64_t>(0, n - kVisibleRows));
    // On an empty list the cursor stays on row 0.
    const std::int64_t top = std::max<std::int64_t>(std::min(scroll_ + kPageRows, n - 1), scroll_);
    // The cursor is pulled along into the scrolled page, so that the next key press does not make
    // the list jump back to it.
    cursor_ = std::clamp(cursor_, scroll_, top);
    redraw_ = true;
}

void SetupScreen::present_frame() {
    const std::vector<std::uint8_t> canvas = draw_frame();
    // A frame that could not be presented is asked for again, as otherwise the window would keep
    // its old content. The caller must have checked window_.
    if (!window_->present(canvas, width_, height_)) {
        redraw_ = true;
        window_->request_redraw();
    }
}

void SetupScreen::window_event(const platform::WindowEvent& event) {
    using E = platform::WindowEvent;
    // The window sees each event first, and one it handles goes no further. The redraw flag is
    // picked up by the next update().
    if (window_ && window_->filter_event(event)) {
        redraw_ = true;
        return;
    }
    if (const auto* r = event.get<E::Resized>()) {
        const std::uint32_t w = std::max<std::uint32_t>(r->size.width, 1);
        const std::uint32_t h = std::max<std::uint32_t>(r->size.height, 1);
        // The window is resized only on a real change, but a redraw is due either way.
        if (w != width_ || h != height_) {
            width_ = w;
            height_ = h;
            if (window_) window_->resize(w, h);
        }
        redraw_ = true;
    } else if (event.get<E::CloseRequested>() != nullptr) {
        quit_ = true;
    } else if (const auto* d = event.get<E::DroppedFile>()) {
        choose(d->path);
    } else if (const auto* k = event.get<E::Keyboard>()) {
        if (const auto a = key_action(k->event)) key(*a);
    } else if (const auto* m = event.get<E::CursorMoved>()) {
        pointer_x_ = m->x;
        pointer_y_ = m->y;
        if (std::holds_alternative<setup_state::Browsing>(state_)) {
            const auto row = row_at(pointer_x_, pointer_y_);
            // Hovering moves the cursor, but a pointer outside the rows leaves it where the keys
            // put it.
            if (row && *row != cursor_) {
                cursor_ = *row;
                redraw_ = true;
            }
        }
    } else if (const auto* b = event.get<E::MouseInput>()) {
        if (b->button == platform::MouseButton::Left && b->state == platform::ElementState::Pressed) click();
    } else if (const auto* w = event.get<E::MouseWheel>()) {
        wheel(w->delta);
    } else if (event.get<E::RedrawRequested>() != nullptr) {
        // Cleared before drawing, because present_frame() sets it again when presenting fails.
        redraw_ = false;
        if (window_) present_frame();
    }
}

}  // namespace vantrel::setup
