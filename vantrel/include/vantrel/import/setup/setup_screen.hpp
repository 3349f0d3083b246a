#pragma once
// The first-start setup screen: a small file browser over the user's folders, in the game's
// window, that picks a disc image, a copy of the disc or an installed game and imports it on a
// worker thread behind a progress bar.
//
// Everything outside the screen comes in through `SetupServices` (the clock, the drive query,
// the import, the configuration file, the gamepads, the environment), so the whole screen runs
// without a window; the window itself is reached only through `SetupWindow`.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/image/rgba.hpp"
#include "vantrel/import/import.hpp"
#include "vantrel/english/locale/ui_strings.hpp"
#include "vantrel/platform/pads.hpp"
#include "vantrel/platform/window.hpp"
#include "vantrel/import/setup/setup_input.hpp"
#include "vantrel/text/font.hpp"

namespace vantrel::setup {

using Clock = std::chrono::steady_clock;

enum class FileClass : std::uint8_t { ImageFile, ArchiveFile, OtherFile };

namespace setup_entry {
struct UseHere {
    ImportSource source;  // an InstalledGame or a PcDiscFolder
    bool operator==(const UseHere&) const = default;
};
struct Parent {
    bool operator==(const Parent&) const = default;
};
struct Place {
    std::string label;
    std::filesystem::path path;
    bool operator==(const Place&) const = default;
};
struct Folder {
    std::filesystem::path name;  // one path element, as the folder holds it
    bool operator==(const Folder&) const = default;
};
struct File {
    std::filesystem::path name;
    FileClass file_class = FileClass::OtherFile;
    bool operator==(const File&) const = default;
};
}  // namespace setup_entry

using SetupEntry = std::variant<setup_entry::UseHere, setup_entry::Parent, setup_entry::Place, setup_entry::Folder,
                                setup_entry::File>;

// The row's text: the catalogue's for `UseHere`, ".." for `Parent`, a folder's name with "/".
std::string entry_label(const SetupEntry& entry, const locale::UiStrings& strings);
// The right-hand column's text; empty when the row has none.
std::string entry_tag(const SetupEntry& entry, const locale::UiStrings& strings);

// Rows per page, and the rows a page key moves.
inline constexpr std::int64_t kVisibleRows = 15;
inline constexpr std::int64_t kPageRows = 14;

// What the import worker shares with the screen: the latest progress event, replaced whole.
class SharedProgress {
public:
    void replace(const ImportProgress& progress);
    ImportProgress read() const;

private:
    mutable std::mutex lock_;
    ImportProgress value_;
};

using ImportFunction =
    std::function<std::expected<std::filesystem::path, Error>(const ImportSource&, const ProgressSink&)>;

// One import on a thread of its own. The result is taken by `take` once `finished` says so,
// so joining never waits; a worker dropped before its end is detached.
class ImportWorker {
public:
    struct Outcome {
        std::optional<std::expected<std::filesystem::path, Error>> result;  // none: the import threw
    };

    ImportWorker(ImportFunction import, ImportSource source, std::shared_ptr<SharedProgress> progress);
    ~ImportWorker();
    ImportWorker(const ImportWorker&) = delete;
    ImportWorker& operator=(const ImportWorker&) = delete;

    bool finished() const;
    // Joins the finished thread and gives its outcome; only after `finished`.
    Outcome take();

private:
    struct Slot {
        std::atomic<bool> finished{false};
        Outcome outcome;
    };
    std::shared_ptr<Slot> slot_;
    std::thread thread_;
};

namespace setup_state {
struct Browsing {};
struct Importing {
    std::shared_ptr<SharedProgress> progress;
    std::unique_ptr<ImportWorker> worker;
    bool checking = false;  // an installed game, checked where it lies
    std::filesystem::path path;  // what is imported, as the log names it
};
struct Failed {
    std::string message;
};
struct Done {};
}  // namespace setup_state

using SetupState = std::variant<setup_state::Browsing, setup_state::Importing, setup_state::Failed, setup_state::Done>;

// The window as the screen uses it, once it is open. The real one holds the window, its GPU
// context and the overlay.
class SetupWindow {
public:
    virtual ~SetupWindow() = default;
    // The GPU context's own filter (full screen keys, pointer visibility); true when it took
    // the event.
    virtual bool filter_event(const platform::WindowEvent& event) = 0;
    virtual void resize(std::uint32_t width, std::uint32_t height) = 0;
    virtual void request_redraw() = 0;
    // Uploads the canvas (w × h RGBA) and presents it; false when no window image could be had.
    virtual bool present(std::span<const std::uint8_t> canvas, std::uint32_t width, std::uint32_t height) = 0;
};

// Whether the system names its folders from drive letters.
bool has_drive_letters();

using PadOpener = std::function<std::expected<std::unique_ptr<platform::PadBackend>, std::string>()>;

struct SetupServices {
    std::function<Clock::time_point()> now;
    // Whether the drive's root folder ("C:\") can be queried; asked only with drive letters.
    std::function<bool(char letter)> drive_present;
    bool drive_letters = has_drive_letters();
    ImportFunction import;
    std::function<std::optional<std::filesystem::path>()> config_file;
    std::function<void(const std::filesystem::path&)> set_data_dir;
    // An environment variable as a path: absent when unset.
    std::function<std::optional<std::filesystem::path>(std::string_view name)> env;
    PadOpener open_pads;
    std::ostream* err = nullptr;  // warnings; standard error when null
};

// The process's own: the steady clock, the system's drives, import_game_data with the
// program's manifests (the ones `vantrel import` checks against), config_path,
// set_data_dir_override, the process environment, the SDL gamepads and standard error.
SetupServices default_setup_services(const ImportManifests& manifests);

class SetupScreen {
public:
    // Lists the first folder: USERPROFILE (HOME where it is unset) when it names an existing
    // folder by an absolute path, else the places list. `fonts` none: no text is drawn.
    SetupScreen(std::uint32_t width, std::uint32_t height, bool fullscreen, locale::UiStrings strings,
                std::optional<text::FontChain> fonts, image::RgbaImage board, SetupServices services);
    ~SetupScreen();
    SetupScreen(const SetupScreen&) = delete;
    SetupScreen& operator=(const SetupScreen&) = delete;

    // The window, once the application has opened it; none takes it away.
    void attach_window(std::unique_ptr<SetupWindow> window);
    bool has_window() const { return window_ != nullptr; }
    SetupWindow* window() const { return window_.get(); }

    void window_event(const platform::WindowEvent& event);
    // Gamepads, the held action's repeat, the import's end and the redraw request.
    void update();
    // One action as the table of actions says.
    void key(const SetupAction& action);
    void activate();
    void choose(const std::filesystem::path& path);
    void start_import(const ImportSource& source);
    // Target none: the places list.
    void list_folder(const std::optional<std::filesystem::path>& target);
    // The frame of the current state: w × h RGBA, opaque.
    std::vector<std::uint8_t> draw_frame() const;

    // The row under a window position, if any.
    std::optional<std::int64_t> row_at(double x, double y) const;

    const std::vector<SetupEntry>& entries() const { return entries_; }
    const std::optional<std::filesystem::path>& folder() const { return folder_; }
    std::int64_t cursor() const { return cursor_; }
    std::int64_t scroll() const { return scroll_; }
    const SetupState& state() const { return state_; }
    bool done() const { return std::holds_alternative<setup_state::Done>(state_); }
    bool quit() const { return quit_; }
    bool redraw_requested() const { return redraw_; }
    bool has_gamepads() const { return pads_ != nullptr; }
    bool ps_labels() const { return ps_labels_; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    bool fullscreen() const { return fullscreen_; }
    const locale::UiStrings& strings() const { return strings_; }
    const std::optional<text::FontChain>& fonts() const { return fonts_; }
    const image::RgbaImage& board() const { return board_; }

    // For a test: the screen's state set directly (a failure shown, an import in progress).
    void set_state_for_test(SetupState state) { state_ = std::move(state); }

private:
    void set_cursor_visible_rows();
    void clamp_scroll_after_listing();
    void handle_pad_input(const PadInput& input, Clock::time_point now, std::vector<SetupAction>& actions);
    void finish_import();
    // The failure shown on the screen, and written to the log with what it concerns.
    void fail(std::string shown, const std::filesystem::path& path, std::string_view logged);
    void present_frame();
    void click();
    void wheel(const platform::ScrollDelta& delta);
    std::ostream& err() const;

    std::uint32_t width_, height_;
    bool fullscreen_;
    locale::UiStrings strings_;
    std::optional<text::FontChain> fonts_;
    image::RgbaImage board_;
    SetupServices services_;
    std::unique_ptr<platform::PadBackend> pads_;
    PadEdges pad_edges_;
    bool ps_labels_ = false;
    std::vector<SetupEntry> entries_;
    std::optional<std::filesystem::path> folder_;
    std::int64_t cursor_ = 0;
    std::int64_t scroll_ = 0;
    SetupState state_;
    std::optional<SetupAction> held_;
    Clock::time_point repeat_at_{};
    double pointer_x_ = -1.0, pointer_y_ = -1.0;
    struct Click {
        std::int64_t row;
        Clock::time_point at;
    };
    std::optional<Click> last_click_;
    bool redraw_ = false;
    bool quit_ = false;
    std::unique_ptr<SetupWindow> window_;
};

// The screen as the application core makes it on a first start: the language's texts (from
// `locale_dir` when given), the built-in fonts or none when they cannot be loaded (the error is
// dropped), the board, and the process's own services with the program's manifests.
std::unique_ptr<SetupScreen> make_setup_screen(std::uint32_t width, std::uint32_t height, bool fullscreen,
                                               std::string_view language,
                                               const std::optional<std::filesystem::path>& locale_dir,
                                               image::RgbaImage board, const ImportManifests& manifests);

// The rows of a folder, without the screen: `UseHere` when the folder is an installed game or
// a copy of the disc, `Parent`, then its folders and files in the screen's order.
std::vector<SetupEntry> folder_rows(const std::filesystem::path& folder);
// The places list: Home (the given user folder) with its Downloads, Desktop and Documents,
// then the drives from A: to Z: that `drive_present` confirms, or the root folder "/" on a
// system without drive letters.
std::vector<SetupEntry> place_rows(const std::optional<std::filesystem::path>& user_folder,
                                   const std::function<bool(char letter)>& drive_present, bool drive_letters);

// The sort key of a name: Unicode lower case (simple mappings), UTF-8; malformed bytes stay.
std::string unicode_lower(std::string_view text);
// The first character of a text, lowered (a whole scalar, UTF-8); empty for an empty text.
std::string first_lower_char(std::string_view text);

// The failure message's lines: words appended while a line stays below 71 characters.
std::string wrap_message(std::string_view message);

// The bar's right edge in design units: 122 + 396 × done ÷ total, the quotient in single
// precision; 122 while total is 0.
float bar_end(std::uint64_t done, std::uint64_t total);

}  // namespace vantrel::setup
