#pragma once
// The `play` command: one stage straight from the command line, headless to a picture of a
// given tick, or in a window of its own until the run is over; and the two loaders the game's
// own start shares with it (the front end's art, the save of a run).

#include <expected>
#include <filesystem>
#include <optional>

#include "vantrel/base/error.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/front/front_tables.hpp"
#include "vantrel/modes/command/options.hpp"
#include "vantrel/storage/home/game_dirs.hpp"
#include "vantrel/play/run_setup.hpp"
#include "vantrel/storage/save/save.hpp"
#include "vantrel/sprites/sprite_bank.hpp"

namespace vantrel::play {

// With `save_file`: its first 858 bytes over zeros, used when its header is the factory
// image's, else the factory image; a save without a path, never written back. Without one:
// `Save::open` at `home` (none: a save that is never written).
std::expected<Save, Error> load_save_for_run(const PeImage& image, const std::optional<std::filesystem::path>& home,
                                             const std::optional<std::filesystem::path>& save_file);

// The difficulty a run of the play command takes when none was given: the save's (the top two
// bits of byte 7), or with `replay` the first difficulty holding a kept replay of `key`.
std::uint64_t play_difficulty(const Save& save, bool replay, std::int32_t key);

// What the windowed command returns once its loop has ended and the save was written: the
// error the run deferred wins over the loop's, which wins over the save's.
std::expected<void, Error> play_window_outcome(std::optional<Error> deferred, std::optional<Error> loop,
                                               std::optional<Error> save);

// The run's parameters from the command's options.
RunSetup play_setup(const entry::PlayOptions& options);

struct FrontEndArt {
    sprites::SpriteBank bank;
    front::FrontTables tables;
};
// cg.rom and tbl.rom into a sprite bank, the front-end tables with the port's cells, the
// translation (`translation`: the catalogue's art rendered now; otherwise only its fonts),
// and the built-in font chain as the bank's fallback.
std::expected<FrontEndArt, Error> load_front_end_art(const GameDirs& dirs, const PeImage& image,
                                                     const Settings& settings, bool translation);

std::expected<void, Error> run_play_command(const entry::PlayOptions& options);

}  // namespace vantrel::play
